/*
 * Replays edits on segments and zoom regions held in slots, with the other document fields kept
 * aside. An edit finds its slot through an id index, changes or retires it, and adjusts the
 * running counts and hash sums in the same step. Retired slots stay in place so that the indexes
 * remain valid, and `document()` gathers the live ones into a plain document. With a target under
 * watch, the sums and field flags rule out most mismatches before a full document is built, so
 * every change must keep them current.
 */
#include "editing/HistoryReplayer.h"

#include "editing/EditingLog.h"

#include <algorithm>
#include <numeric>

namespace qf {

namespace {

std::uint64_t hashOf(const VideoSegment& segment) { return std::hash<VideoSegment>{}(segment); }
std::uint64_t hashOf(const ZoomRegion& region) { return std::hash<ZoomRegion>{}(region); }

}  // namespace

HistoryReplayer::HistoryReplayer(EditorDocument start) : fields_(std::move(start)) {
  auto segments = std::move(fields_.segments);
  auto zooms = std::move(fields_.zoomRegions);
  // `document()` copies these fields and appends the live slots, so entries left here would appear
  // twice.
  fields_.segments.clear();
  fields_.zoomRegions.clear();
  segments_.reserve(segments.size());
  for (const auto& segment : segments) appendSegment(segment);
  resetZooms(zooms);
}

HistoryReplayer::Key HistoryReplayer::segmentKey(std::size_t index) const {
  // Until the first split the first half is 0.0 throughout, so keys order by slot index, which is
  // the list order of the starting document.
  return {segmentsSorted_ ? segments_[index].segment.sourceStartTime : 0.0, index};
}

void HistoryReplayer::appendSegment(const VideoSegment& segment) {
  segments_.push_back({segment, true});
  const std::size_t index = segments_.size() - 1;
  segmentIndex_[segment.id].insert(segmentKey(index));
  ++current_.segmentCount;
  current_.segmentHash += hashOf(segment);
}

// The slot must be alive, or its count and hash would be taken off twice. The caller also removes
// its key from the index.
void HistoryReplayer::killSegment(std::size_t index) {
  auto& slot = segments_[index];
  slot.alive = false;
  --current_.segmentCount;
  current_.segmentHash -= hashOf(slot.segment);
}

void HistoryReplayer::setSegment(std::size_t index, const VideoSegment& segment) {
  auto& slot = segments_[index];
  // Unsigned arithmetic wraps, so the difference works even when the new hash is smaller: a sum of
  // 100 with 30 replaced by 5 gives 75.
  current_.segmentHash += hashOf(segment) - hashOf(slot.segment);
  slot.segment = segment;  // only the enabled flag and speed change, so the key stays valid
}

// Where segments share an id, the one with the lowest key is used, which is the first in document
// order.
std::optional<std::size_t> HistoryReplayer::firstSegment(const Uuid& id) const {
  auto it = segmentIndex_.find(id);
  if (it == segmentIndex_.end() || it->second.empty()) return std::nullopt;
  return it->second.begin()->second;
}

void HistoryReplayer::sortSegmentsOnce() {
  // The base document's list may be in any order; after the first split it is kept sorted.
  std::vector<SegmentSlot> alive;
  // Runs after the first split has added its halves. Splitting 0–10 at 4 leaves a dead slot and
  // two live ones, and only the live ones are carried over.
  alive.reserve(current_.segmentCount);
  for (auto& slot : segments_)
    if (slot.alive) alive.push_back(std::move(slot));
  // Equal start times keep their list order, and the slot index in the key preserves it from then
  // on.
  std::stable_sort(alive.begin(), alive.end(),
                   [](const SegmentSlot& a, const SegmentSlot& b) { return a.segment.sourceStartTime < b.segment.sourceStartTime; });
  segments_ = std::move(alive);
  // Must be set before the index is rebuilt, because `segmentKey` reads it. The old keys are
  // useless by now, as the slots have moved.
  segmentsSorted_ = true;
  segmentIndex_.clear();
  for (std::size_t i = 0; i < segments_.size(); ++i) segmentIndex_[segments_[i].segment.id].insert(segmentKey(i));
}

void HistoryReplayer::appendZoom(const ZoomRegion& region) {
  zooms_.push_back({region, true});
  zoomIndex_[region.id].insert(zooms_.size() - 1);
  ++current_.zoomCount;
  current_.zoomHash += hashOf(region);
}

void HistoryReplayer::resetZooms(const std::vector<ZoomRegion>& regions) {
  zooms_.clear();
  zoomIndex_.clear();
  // Clearing the slots bypasses the per-region subtraction, so the sums restart at zero and
  // `appendZoom` builds them up again.
  current_.zoomCount = 0;
  current_.zoomHash = 0;
  zooms_.reserve(regions.size());
  for (const auto& region : regions) appendZoom(region);
}

void HistoryReplayer::apply(const EditOperation& operation) {
  std::visit(
      [this](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, SegmentSplitPayload>) {
          if (auto it = segmentIndex_.find(p.originalSegmentId); it != segmentIndex_.end()) {
            // Every live segment with this id is retired, not just the first.
            for (const auto& key : it->second) killSegment(key.second);
            it->second.clear();
          }
          appendSegment(p.leftSegment);
          appendSegment(p.rightSegment);
          // Later splits only append. With slots 0–4 and 4–10, splitting the first at 2 adds slots
          // 2 and 3, whose keys (0, 2) and (2, 3) sort ahead of (4, 1).
          if (!segmentsSorted_) sortSegmentsOnce();
        } else if constexpr (std::is_same_v<T, SegmentDeletePayload> || std::is_same_v<T, SegmentRestorePayload>) {
          constexpr bool enable = std::is_same_v<T, SegmentRestorePayload>;
          auto index = firstSegment(p.segmentId);
          if (!index) {
            editing::defaultLog().notice("[UNDO_REDO] Missing segment " + shortId(p.segmentId) + (enable ? " for restore" : " for delete"));
            return;
          }
          auto segment = segments_[*index].segment;
          // A deleted segment keeps its slot and index entry with the flag off, which is how a
          // later restore finds it.
          segment.isEnabled = enable;
          setSegment(*index, segment);
        } else if constexpr (std::is_same_v<T, SegmentSpeedPayload>) {
          auto index = firstSegment(p.segmentId);
          if (!index) {
            editing::defaultLog().notice("[UNDO_REDO] Missing segment " + shortId(p.segmentId) + " for speed change");
            return;
          }
          auto segment = segments_[*index].segment;
          segment.playbackSpeed = p.newSpeed;
          setSegment(*index, segment);
        } else if constexpr (std::is_same_v<T, ZoomCreatePayload>) {
          appendZoom(p.region);
        } else if constexpr (std::is_same_v<T, ZoomDeletePayload>) {
          if (auto it = zoomIndex_.find(p.regionId); it != zoomIndex_.end()) {
            for (auto index : it->second) {
              zooms_[index].alive = false;
              --current_.zoomCount;
              current_.zoomHash -= hashOf(zooms_[index].region);
            }
            it->second.clear();
          }
        } else if constexpr (std::is_same_v<T, ZoomUpdatePayload>) {
          auto it = zoomIndex_.find(p.regionId);
          if (it == zoomIndex_.end() || it->second.empty()) {
            editing::defaultLog().notice("[UNDO_REDO] Missing zoom region " + shortId(p.regionId) + " for update");
            return;
          }
          // The lowest slot index is the earliest region with this id. It is updated in place, so
          // the order of regions does not change.
          const std::size_t index = *it->second.begin();
          auto& slot = zooms_[index];
          current_.zoomHash += hashOf(p.updatedRegion) - hashOf(slot.region);
          if (p.updatedRegion.id != slot.region.id) {
            // The old entry is erased first because the insertion may rehash the map and
            // invalidate `it`.
            it->second.erase(it->second.begin());
            zoomIndex_[p.updatedRegion.id].insert(index);
          }
          slot.region = p.updatedRegion;
        } else if constexpr (std::is_same_v<T, ZoomStateReplacePayload>) {
          resetZooms(p.updatedRegions);
          fields_.zoomEffectsEnabled = p.updatedEffectsEnabled;
        } else if constexpr (std::is_same_v<T, SettingsSnapshot>) {
          fields_.settings = p;
          // Without a target there is nothing to compare; `watch` works out the flags when one is
          // set.
          if (watched_) settingsMatch_ = fields_.settings == watched_->settings;
        } else if constexpr (std::is_same_v<T, LookApplyPayload>) {
          fields_.settings = p.settings;
          fields_.zoomEffectsEnabled = p.zoomEffectsEnabled;
          fields_.appliedLook = p.appliedLook;
          // A look without a layout leaves the current one standing.
          if (p.updatedLayoutState) fields_.layoutState = p.updatedLayoutState;
          refreshFieldMatches();
        } else {
          fields_.layoutState = p.updatedState;
          if (watched_) layoutMatch_ = fields_.layoutState == watched_->layoutState;
        }
      },
      operation.payload());
}

EditorDocument HistoryReplayer::document() const {
  EditorDocument result = fields_;
  std::vector<std::size_t> order;
  order.reserve(current_.segmentCount);
  for (std::size_t i = 0; i < segments_.size(); ++i)
    if (segments_[i].alive) order.push_back(i);
  // Before the first split, slot order is already the document's order, and sorting by start time
  // would change it.
  if (segmentsSorted_) std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return segmentKey(a) < segmentKey(b); });
  result.segments.reserve(order.size());
  for (auto i : order) result.segments.push_back(segments_[i].segment);
  result.zoomRegions.reserve(current_.zoomCount);
  for (const auto& slot : zooms_)
    if (slot.alive) result.zoomRegions.push_back(slot.region);
  return result;
}

// Adding hashes makes the order irrelevant but still counts duplicates: two equal regions give
// twice their hash, where an exclusive or would give zero.
HistoryReplayer::Fingerprint HistoryReplayer::fingerprint(const EditorDocument& document) {
  Fingerprint result{document.segments.size(), 0, document.zoomRegions.size(), 0};
  for (const auto& segment : document.segments) result.segmentHash += hashOf(segment);
  for (const auto& region : document.zoomRegions) result.zoomHash += hashOf(region);
  return result;
}

// Only the pointer is kept, so the target must outlive the watch and stay unchanged, or its
// fingerprint and the flags go stale. Null ends the watch.
void HistoryReplayer::watch(const EditorDocument* target) {
  watched_ = target;
  if (target) watchedFingerprint_ = fingerprint(*target);
  refreshFieldMatches();
}

void HistoryReplayer::refreshFieldMatches() {
  if (!watched_) return;
  settingsMatch_ = fields_.settings == watched_->settings;
  lookMatch_ = fields_.appliedLook == watched_->appliedLook;
  layoutMatch_ = fields_.layoutState == watched_->layoutState;
}

bool HistoryReplayer::equalsWatched() const {
  if (!watched_) return false;
  const auto& w = watchedFingerprint_;
  if (current_.segmentCount != w.segmentCount || current_.segmentHash != w.segmentHash || current_.zoomCount != w.zoomCount ||
      current_.zoomHash != w.zoomHash)
    return false;
  if (!settingsMatch_ || !lookMatch_ || !layoutMatch_ || fields_.zoomEffectsEnabled != watched_->zoomEffectsEnabled ||
      fields_.totalSourceDuration != watched_->totalSourceDuration)
    return false;
  // Hashes can collide and ignore order, so a full comparison has the last word. It is reached
  // only once every cheap check agrees.
  return document() == *watched_;
}

// Builds slots and indexes for the whole document on each call, so a long run of edits is better
// applied to one replayer.
void HistoryReplayer::applyTo(const EditOperation& operation, EditorDocument& document) {
  HistoryReplayer replayer(std::move(document));
  replayer.apply(operation);
  document = replayer.document();
}

}  // namespace qf
