/*
 * Holds the editor's segment list and takes split, delete, restore and speed edits through the
 * same path: check the request, change a copy, store and publish it, then see to the history
 * record. Splits, deletes and restores are recorded at once, while speed changes wait in a map
 * keyed by segment until a timer, a direct flush or the destructor records them. An edit stands
 * even when its record fails, so an error of kind historyNotSaved does not mean the list is
 * unchanged. Time queries work from the current list when asked, so an edit has no cached mapping
 * to refresh.
 */
#include "editing/SegmentManager.h"

#include "platform/system/Clock.h"
#include "editing/EditingLog.h"
#include "editing/SegmentListInvariants.h"
#include "model/SegmentTimeMap.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace qf {

namespace {

// Gives the fewest digits that read back as the same double, whatever the locale: 0.5 becomes
// "0.5", not "0.500000". A failed conversion gives an empty string.
std::string shortestDecimal(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

// Stable, so segments with equal starts keep the order they came in.
std::vector<VideoSegment> sortedByStart(std::vector<VideoSegment> segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const VideoSegment& a, const VideoSegment& b) { return a.sourceStartTime < b.sourceStartTime; });
  return segments;
}

}  // namespace

std::string SegmentManager::SegmentError::description() const {
  switch (kind) {
    case Case::segmentTooShort: return "Segment too short (minimum " + shortestDecimal(minimumSeconds) + "s)";
    case Case::cannotDeleteLastSegment: return "Cannot delete the only remaining segment";
    case Case::invalidCutPosition: return "Invalid cut position";
    case Case::segmentNotFound: return "Segment not found";
    case Case::invalidPlaybackSpeed: return "Playback speed must be a finite number above zero";
    case Case::shorterThanAFrame: return "At this speed the segment would last less than one frame";
    case Case::historyNotSaved:
      return "The change was made, but the edit history could not be saved" + (history ? ": " + history->description() : std::string());
  }
  return {};
}

SegmentManager::SegmentManager(AnalyticsCapture analytics) : analytics_(std::move(analytics)) {}

// The timer is stopped before the pending changes are written directly. With no history attached,
// or one already released, the flush returns early and the pending changes go with the manager.
SegmentManager::~SegmentManager() {
  cancelScheduledSpeedFlush();
  (void)flushPendingSpeedChanges();  // a failure is logged; nobody is left to tell
}

// Observers run inside the call that changed the list, before that edit is recorded, so one that
// looks at the undo list will not find the new operation yet.
void SegmentManager::publish() {
  if (segmentsObserver_) segmentsObserver_(segments_);
  notifyChangeObservers();
}

// Tokens start at 1 and count up, so a removed observer's token is not handed to a later one.
std::uint64_t SegmentManager::addChangeObserver(std::function<void()> observer) {
  changeObservers_.emplace_back(nextChangeObserverToken_, std::move(observer));
  return nextChangeObserverToken_++;
}

// An unknown or already removed token changes nothing.
void SegmentManager::removeChangeObserver(std::uint64_t token) {
  std::erase_if(changeObservers_, [token](const auto& entry) { return entry.first == token; });
}

void SegmentManager::notifyChangeObservers() {
  // A listener may remove itself or another while it is told: each is looked up when its turn comes.
  std::vector<std::uint64_t> tokens;
  // Only the tokens present now are gathered, so an observer added during this round is first told
  // in the next one.
  for (const auto& entry : changeObservers_) tokens.push_back(entry.first);
  for (const auto token : tokens) {
    auto it = std::find_if(changeObservers_.begin(), changeObservers_.end(), [token](const auto& entry) { return entry.first == token; });
    if (it == changeObservers_.end() || !it->second) continue;
    // Called through a copy: an observer that removes itself would otherwise destroy the function
    // while it is still running.
    auto observer = it->second;
    observer();
  }
}

// Publishes even when the new list equals the old one, and does not check it against the
// invariants.
void SegmentManager::setSegments(std::vector<VideoSegment> segments) {
  segments_ = std::move(segments);
  publish();
}

void SegmentManager::applyEdit(std::vector<VideoSegment> updated) {
  // Must be read before the list is replaced. Lists put in through setSegments or replaceSegments
  // may already break a rule, for example by starting at 2 instead of 0, and an edit is not blamed
  // for that.
  [[maybe_unused]] const bool heldBefore = !SegmentListInvariants::violation(segments_);
  setSegments(std::move(updated));
#ifndef NDEBUG
  if (auto broken = heldBefore ? SegmentListInvariants::violation(segments_) : std::nullopt) {
    editing::defaultLog().error("[SEGMENT_MGR] Edit broke the segment list: " + *broken);
    assert(!"a segment edit broke the segment list's invariants");
  }
#endif
}

void SegmentManager::setScissorsModeActive(bool active) {
  // Logged before the flag is stored, so the first value is still the old one. A call that changes
  // nothing is logged too, but observers are not told of it.
  editing::defaultLog().info(editing::formatLine("[SCISSORS_STATE] isScissorsModeActive changed: %s \u2192 %s", isScissorsModeActive_ ? "ON" : "OFF", active ? "ON" : "OFF"));
  const bool changed = isScissorsModeActive_ != active;
  isScissorsModeActive_ = active;
  if (changed) notifyChangeObservers();
}

// A missing or released history counts as success: the edit is made and simply has no record.
// Locking the weak pointer keeps the history alive until the operation has been handed over.
std::expected<void, SegmentManager::SegmentError> SegmentManager::record(const EditOperation& operation) {
  auto manager = undoRedoManager_.lock();
  if (!manager) return {};
  auto recorded = manager->recordOperation(operation);
  if (recorded) return {};
  const HistoryError& error = recorded.error();
  editing::defaultLog().error(editing::formatLine("[SEGMENT_MGR] Edit history not saved: domain=%s code=%d", error.domain().c_str(), error.code()));
  return std::unexpected(SegmentError{SegmentError::Case::historyNotSaved, 0, error});
}

void SegmentManager::sendTrimEvent(Json properties) {
  // Used while no binding is set; its three identifiers then go out as "unknown".
  static const EditorFunnelTelemetryContext fallback;
  const auto& context = binding_ ? binding_->context : fallback;
  if (analytics_) analytics_("editor_trim_action", context.analyticsProperties(std::move(properties)));
}

std::vector<VideoSegment> SegmentManager::enabledSegments() const {
  std::vector<VideoSegment> result;
  std::copy_if(segments_.begin(), segments_.end(), std::back_inserter(result), [](const VideoSegment& s) { return s.isEnabled; });
  return sortedByStart(std::move(result));
}

std::vector<VideoSegment> SegmentManager::disabledSegments() const {
  std::vector<VideoSegment> result;
  std::copy_if(segments_.begin(), segments_.end(), std::back_inserter(result), [](const VideoSegment& s) { return !s.isEnabled; });
  return sortedByStart(std::move(result));
}

bool SegmentManager::hasCuts() const {
  const auto enabled = std::count_if(segments_.begin(), segments_.end(), [](const VideoSegment& s) { return s.isEnabled; });
  // A split alone counts as a cut: two enabled halves give 2 > 1 although nothing is deleted. One
  // enabled segment beside a deleted one counts through the second test, 1 against 2. An empty
  // list gives false.
  return enabled > 1 || static_cast<std::size_t>(enabled) != segments_.size();
}

// A deleted segment's speed is ignored, since it does not play in the output.
bool SegmentManager::hasSpeedChanges() const {
  return std::any_of(segments_.begin(), segments_.end(), [](const VideoSegment& s) { return s.isEnabled && s.playbackSpeed != 1.0f; });
}

double SegmentManager::totalOutputDuration() const { return SegmentTimeMap(segments_).totalOutputSeconds(); }

// Deleted segments count as well. The largest end is taken rather than the last one, so the result
// does not depend on the list's order; an empty list gives 0.
double SegmentManager::totalSourceDuration() const {
  double total = 0;
  for (const auto& segment : segments_) total = std::max(total, segment.sourceEndTime);
  return total;
}

// Sets a starting point rather than making an edit: the list is published, but no operation is
// recorded, so there is nothing here to undo.
void SegmentManager::initializeSingleSegment(double sourceDuration) {
  VideoSegment segment{Uuid::random(), 0, sourceDuration, true, 1};
  editing::defaultLog().info(editing::formatLine("[SEGMENT] Created segment id=%s source=%.2f-%.2f", shortId(segment.id).c_str(), 0.0, sourceDuration));
  setSegments({segment});
  editing::defaultLog().info(editing::formatLine("[SEGMENT_MGR] Initialized with single segment duration=%.2fs, id=%s", sourceDuration, shortId(segment.id).c_str()));
}

// Bypasses applyEdit and record on purpose: a list that came from an undo or redo must not become
// a new operation in the history. Pending speed changes are not touched.
void SegmentManager::replaceSegments(std::vector<VideoSegment> segments) {
  setSegments(sortedByStart(std::move(segments)));
  editing::defaultLog().info(editing::formatLine("[SEGMENT_MGR] Replaced with %zu segments (undo/redo)", segments_.size()));
}

// Goes through the setter, so observers hear of the change.
void SegmentManager::toggleScissorsMode() {
  const bool old = isScissorsModeActive_;
  setScissorsModeActive(!old);
  editing::defaultLog().info(editing::formatLine("[SEGMENT_MGR] Scissors mode: %s \u2192 %s", old ? "ACTIVE" : "INACTIVE", isScissorsModeActive_ ? "ACTIVE" : "INACTIVE"));
}

// Replaces one enabled segment by two that meet at `t` and keep its speed. Both halves get new
// ids, so the old id finds nothing in the list afterwards; the recorded operation carries the old
// id together with both halves.
std::expected<void, SegmentManager::SegmentError> SegmentManager::splitAtSourceTime(double t) {
  const double started = hostTimeSeconds();
  editing::defaultLog().debug(editing::formatLine("[PERF_TRACE] SegmentManager.splitAtSourceTime STARTED at sourceTime=%.4f", t));
  // Both comparisons are strict, so a time on an existing boundary or inside a deleted stretch
  // finds no segment and is refused as an invalid position.
  auto it = std::find_if(segments_.begin(), segments_.end(),
                         [t](const VideoSegment& s) { return s.isEnabled && s.sourceStartTime < t && t < s.sourceEndTime; });
  if (it == segments_.end()) {
    editing::defaultLog().error(editing::formatLine("[SEGMENT_MGR] Cannot split: no enabled segment contains sourceTime=%.2f", t));
    return std::unexpected(SegmentError{SegmentError::Case::invalidCutPosition});
  }
  // Copied because applyEdit replaces the vector `it` points into, while the original's id is
  // still needed for the record.
  const VideoSegment original = *it;
  const double leftLength = t - original.sourceStartTime;
  const double rightLength = original.sourceEndTime - t;
  // The minimum applies to source length, whatever the speed: half a second at 2× passes although
  // it plays for only 0.25 s. In a segment from 0 to 10, a cut at 0.5 passes and one at 0.49 does
  // not.
  if (leftLength < kMinimumSegmentSeconds || rightLength < kMinimumSegmentSeconds) {
    editing::defaultLog().info(editing::formatLine("[SEGMENT_MGR] Split rejected: would create segment <%.2fs", kMinimumSegmentSeconds));
    return std::unexpected(SegmentError{SegmentError::Case::segmentTooShort, kMinimumSegmentSeconds});
  }
  const VideoSegment left{Uuid::random(), original.sourceStartTime, t, true, original.playbackSpeed};
  editing::defaultLog().info(editing::formatLine("[SEGMENT] Created segment id=%s source=%.2f-%.2f", shortId(left.id).c_str(), left.sourceStartTime, left.sourceEndTime));
  const VideoSegment right{Uuid::random(), t, original.sourceEndTime, true, original.playbackSpeed};
  editing::defaultLog().info(editing::formatLine("[SEGMENT] Created segment id=%s source=%.2f-%.2f", shortId(right.id).c_str(), right.sourceStartTime, right.sourceEndTime));
  auto updated = segments_;
  // `it` belongs to segments_, not to the copy, so its position is carried over as an index.
  // Inserting both halves there keeps the list in source order.
  const auto index = it - segments_.begin();
  updated.erase(updated.begin() + index);
  updated.insert(updated.begin() + index, {left, right});
  applyEdit(std::move(updated));
  // The result is kept instead of returned at once, so the log lines and the analytics event still
  // go out when the history could not be saved.
  auto recorded = record(EditOperation(SegmentSplitPayload{original.id, t, left.id, right.id, left, right}));
  editing::defaultLog().info(editing::formatLine("[PERF_TRACE] SegmentManager.splitAtSourceTime COMPLETED in %.4fs. New segments count: %zu. Boundaries: left=%.2f, right=%.2f",
                           hostTimeSeconds() - started, segments_.size(), leftLength, rightLength));
  editing::defaultLog().info(editing::formatLine("[SEGMENT_MGR] Split at sourceTime=%.2f \u2192 left=%.2fs right=%.2fs", t, leftLength, rightLength));
  sendTrimEvent(Json{{"action", "split_segment"}, {"left_duration", leftLength}, {"right_duration", rightLength}});
  return recorded;
}

// Only clears the enabled flag. The segment keeps its place, id and times, so the list still
// covers the recording and restoreSegment can find it again.
std::expected<void, SegmentManager::SegmentError> SegmentManager::deleteSegment(Uuid id) {
  const auto enabled = std::count_if(segments_.begin(), segments_.end(), [](const VideoSegment& s) { return s.isEnabled; });
  // Checked before the id is looked up, so with one enabled segment left even an unknown id or an
  // already deleted segment gets this error.
  if (enabled < 2) {
    editing::defaultLog().info("[SEGMENT_MGR] Delete rejected: cannot delete last segment");
    return std::unexpected(SegmentError{SegmentError::Case::cannotDeleteLastSegment});
  }
  auto it = std::find_if(segments_.begin(), segments_.end(), [&](const VideoSegment& s) { return s.id == id; });
  if (it == segments_.end()) return std::unexpected(SegmentError{SegmentError::Case::segmentNotFound});
  // Read now because applyEdit replaces the vector and leaves `it` dangling.
  const double length = it->sourceEndTime - it->sourceStartTime;
  auto updated = segments_;
  updated[static_cast<std::size_t>(it - segments_.begin())].isEnabled = false;
  applyEdit(std::move(updated));
  auto recorded = record(EditOperation(SegmentDeletePayload{id}));
  editing::defaultLog().info(editing::formatLine("[SEGMENT_MGR] Deleted segment id=%s duration=%.2fs", shortId(id).c_str(), length));
  sendTrimEvent(Json{{"action", "delete_segment"}, {"segment_duration", length}});
  return recorded;
}

// Restoring a segment that is already enabled still publishes and records an operation. Unlike
// split and delete, a restore sends no trim event.
std::expected<void, SegmentManager::SegmentError> SegmentManager::restoreSegment(Uuid id) {
  auto it = std::find_if(segments_.begin(), segments_.end(), [&](const VideoSegment& s) { return s.id == id; });
  if (it == segments_.end()) {
    editing::defaultLog().error("[SEGMENT_MGR] Restore failed: segment not found id=" + shortId(id));
    return std::unexpected(SegmentError{SegmentError::Case::segmentNotFound});
  }
  auto updated = segments_;
  updated[static_cast<std::size_t>(it - segments_.begin())].isEnabled = true;
  applyEdit(std::move(updated));
  auto recorded = record(EditOperation(SegmentRestorePayload{id}));
  editing::defaultLog().info("[SEGMENT_MGR] Restored segment id=" + shortId(id));
  return recorded;
}

std::expected<void, SegmentManager::SegmentError> SegmentManager::setSpeed(Uuid id, float speed) {
  // A zero, negative or non-finite speed would make every time map divide by it.
  if (!VideoSegment::isValidPlaybackSpeed(speed)) return std::unexpected(SegmentError{SegmentError::Case::invalidPlaybackSpeed});
  auto it = std::find_if(segments_.begin(), segments_.end(), [&](const VideoSegment& s) { return s.id == id; });
  if (it == segments_.end()) {
    editing::defaultLog().error("[SEGMENT_MGR] Speed change failed: segment not found id=" + shortId(id));
    return std::unexpected(SegmentError{SegmentError::Case::segmentNotFound});
  }
  const float previous = it->playbackSpeed;
  // The new speed is tried on a copy first, so a refusal leaves the list and the pending changes
  // as they were.
  VideoSegment changed = *it;
  changed.playbackSpeed = speed;
  // Both sides are in the time map's ticks, and exactly the minimum is allowed. A 0.6 s segment at
  // 18× lasts 1/30 s and passes; at 18.5× it lasts about 0.0324 s and is refused.
  if (SegmentTimeMap::piece(changed).outputLength < SegmentTimeMap::ticks(minimumOutputSeconds)) {
    editing::defaultLog().info(editing::formatLine("[SEGMENT_MGR] Speed %.2fx refused: segment id=%s would last less than one frame",
                                                   speed, shortId(id).c_str()));
    return std::unexpected(SegmentError{SegmentError::Case::shorterThanAFrame});
  }
  auto updated = segments_;
  updated[static_cast<std::size_t>(it - segments_.begin())] = changed;
  applyEdit(std::move(updated));
  // Success here means applied, not recorded: a history failure shows up only when the pending
  // change is flushed.
  queueSpeedChange(id, previous, speed);
  editing::defaultLog().info(editing::formatLine("[SEGMENT_MGR] Segment id=%s speed changed: %.1fx \u2192 %.1fx", shortId(id).c_str(), previous, speed));
  return {};
}

// Keeps one entry per segment, so dragging through many speeds becomes one record: 1 to 2 and then
// 2 to 1.5 leaves the pair (1, 1.5). Changes that end where they began keep their entry, with both
// speeds equal.
void SegmentManager::queueSpeedChange(const Uuid& id, float before, float after) {
  // Setting the speed a segment already has adds no entry and does not put off a flush that is
  // already scheduled.
  if (before == after) return;
  auto [entry, inserted] = pendingSpeedChanges_.try_emplace(id, before, after);
  if (!inserted) entry->second.second = after;  // the record runs from the speed before the first unrecorded change
  // Created at the first change and then reused, so the handler is connected once.
  if (!pendingSpeedWorkItem_) {
    pendingSpeedWorkItem_ = std::make_unique<QTimer>();
    pendingSpeedWorkItem_->setSingleShot(true);
    // The timer belongs to the manager and dies with it, so it never fires into a released one.
    QObject::connect(pendingSpeedWorkItem_.get(), &QTimer::timeout, [this] {
      auto flushed = flushPendingSpeedChanges();
      if (flushed) return;
      editing::defaultLog().error("[SEGMENT_MGR] Debounced speed changes not recorded: " + flushed.error().description());
      if (historyFailureObserver_) historyFailureObserver_(flushed.error());
    });
  }
  // Starting a running timer restarts it, so the interval counts from the latest change to any
  // segment. The default 0.35 s becomes 350 ms.
  pendingSpeedWorkItem_->start(static_cast<int>(std::lround(speedChangeDebounceInterval * 1000)));
}

// Stops the timer only. The pending entries stay, and a direct flush, a later change or the
// destructor can still get them recorded.
void SegmentManager::cancelScheduledSpeedFlush() {
  if (pendingSpeedWorkItem_) pendingSpeedWorkItem_->stop();
}

// Does not stop the timer; if it fires after a direct flush, it finds an empty map and does
// nothing.
std::expected<void, SegmentManager::SegmentError> SegmentManager::flushPendingSpeedChanges() {
  // Without a live history the entries stay pending instead of being dropped, so a history
  // attached later can still receive them.
  if (undoRedoManager_.expired() || pendingSpeedChanges_.empty()) return {};
  // Taken out before recording, so the member map is already empty while the history is being
  // written. The clear() gives the moved-from map a definite empty state.
  auto entries = std::move(pendingSpeedChanges_);
  pendingSpeedChanges_.clear();
  std::expected<void, SegmentError> result;
  // The map is unordered, so records for different segments may be written in any order.
  for (const auto& [id, speeds] : entries) {
    auto recorded = record(EditOperation(SegmentSpeedPayload{id, speeds.first, speeds.second}));
    // `result` starts as success and takes the first failure only; the loop goes on so that the
    // remaining segments are still recorded.
    if (!recorded && result) result = std::move(recorded);
  }
  editing::defaultLog().info(editing::formatLine("[SEGMENT_MGR] Recorded %zu debounced speed change(s)", entries.size()));
  return result;
}

// With 0–5 at 1× and 6–10 at 2× enabled, output 6 is one second into the second piece, which is
// source 6 + 1 × 2 = 8.
double SegmentManager::sourceTimeForOutputTime(double u) const {
  const auto mappings = SegmentMapping::build(segments_);
  // With no enabled segment there is no output to map from, and the answer is 0.
  if (mappings.empty()) return 0;
  // Before the start the first segment's pace runs on backwards, as a drag past the left edge expects.
  if (u < 0) return mappings.front().sourceTimeAt(u);
  return SegmentMapping::sourceTimeForOutputTime(mappings, u);
}

std::optional<double> SegmentManager::outputTimeForSourceTime(double t) const {
  // Ends are included so that the very end of the last piece has an output time too; a time inside
  // a deleted stretch gives nothing.
  return SegmentMapping::outputTimeForSourceTime(SegmentMapping::build(segments_), t, {.includesSegmentEnd = true});
}

// Ranges are half-open: a shared boundary belongs to the segment that starts there, and the end of
// the last one belongs to none.
std::optional<VideoSegment> SegmentManager::segmentContaining(double t) const {
  for (const auto& segment : enabledSegments())
    if (segment.sourceStartTime <= t && t < segment.sourceEndTime) return segment;
  return std::nullopt;
}

// The set sorts the times and merges a boundary shared by two neighbours: enabled pieces 0–4 and
// 4–10 give 0, 4 and 10.
std::vector<double> SegmentManager::enabledSegmentBoundaries() const {
  std::set<double> times;
  for (const auto& segment : enabledSegments()) {
    times.insert(segment.sourceStartTime);
    times.insert(segment.sourceEndTime);
  }
  return {times.begin(), times.end()};
}

std::optional<std::vector<SegmentMapping>> SegmentManager::segmentMappings() const {
  const auto enabled = enabledSegments();
  // Source and output times are then equal, so no mapping is needed, and a deleted tail does not
  // change that. Callers must tell this apart from an empty list, which means nothing is enabled.
  if (enabled.size() == 1 && enabled[0].sourceStartTime == 0 && enabled[0].playbackSpeed == 1.0f) return std::nullopt;
  auto mappings = SegmentMapping::build(segments_);
  std::string speeds;
  for (const auto& mapping : mappings) speeds += (speeds.empty() ? "" : ", ") + editing::formatLine("%.1fx", mapping.playbackSpeed);
  editing::defaultLog().info(editing::formatLine("[SEGMENT_MGR] Generated %zu segment mappings for export (speeds: %s)", mappings.size(), speeds.c_str()));
  return mappings;
}

// Keeps the order of the regions but drops those with nothing left in the output, so indexes may
// not match the input.
std::vector<ZoomRegion> SegmentManager::remapZoomRegions(const std::vector<ZoomRegion>& regions) const {
  std::vector<ZoomRegion> result;
  for (const auto& region : regions)
    if (auto remapped = remapZoomRegion(region)) result.push_back(*remapped);
  return result;
}

// Adds up what is left of the region in each enabled piece. With 0–5 at 1× and 6–10 at 2×, a
// region from 4 to 8 keeps 4–5 (1 s) and 6–8 (1 s in output), so it starts at 4 and lasts 2.
std::optional<ZoomRegion> SegmentManager::remapZoomRegion(const ZoomRegion& region) const {
  const double a = region.startTime;
  const double b = a + region.duration;
  std::optional<double> start;
  double duration = 0;
  for (const auto& mapping : SegmentMapping::build(segments_)) {
    const double overlapStart = std::max(a, mapping.sourceStartTime);
    const double overlapEnd = std::min(b, mapping.sourceEndTime());
    // Strict, so a region that only touches a piece's edge does not count as overlapping it.
    if (overlapStart < overlapEnd) {
      const double outputStart = mapping.outputTimeAt(overlapStart);
      // The first overlap fixes the start; later ones only add length, since the pieces play back
      // to back.
      if (!start) start = outputStart;
      duration += mapping.outputTimeAt(overlapEnd) - outputStart;
    }
  }
  if (!start || !(duration > 0)) return std::nullopt;
  // Copied so that everything except the two times, such as the id and the target rectangle,
  // carries over.
  ZoomRegion result = region;
  result.startTime = *start;
  result.duration = duration;
  return result;
}

}  // namespace qf
