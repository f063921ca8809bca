/*
 * Carries out the timeline's clicks, deletes and cuts. Gestures arrive in output time while
 * segments are found and split in source time, so tapLane, isValidCutAt and cutAt convert first.
 * The selection lives in the view model and the segments in the segment manager; a delete changes
 * the manager first and the selection afterwards, so a failed delete leaves the selection as it
 * was.
 */
#include "editor/TimelineSegmentEdits.h"

#include "editing/EditingLog.h"
#include "platform/system/Clock.h"

namespace qf {
namespace {

using editing::formatLine;
const Logger& log() { return editing::defaultLog(); }
// Returns a temporary string; the c_str() pointers taken from it in the log calls stay valid until
// the whole logging statement ends.
std::string shortID(const std::optional<Uuid>& id) { return id ? id->toString().substr(0, 8) : "nil"; }
const char* onOff(bool flag) { return flag ? "ON" : "OFF"; }

}  // namespace

void TimelineSegmentEdits::tapBlock(const Uuid& id, double startTime, double duration) {
  const bool scissors = segments_.isScissorsModeActive();
  log().info(formatLine("[SEGMENT_HIT] Segment tap received id=%s start=%.3f dur=%.3f scissors=%s", shortID(id).c_str(), startTime, duration, onOff(scissors)));
  if (scissors) {
    log().debug("[SEGMENT_HIT] Ignoring tap while scissors mode is active");
    return;
  }
  log().info(formatLine("[SEGMENT_UI] Segment tapped: id=%s prevSel=%s scissors=%s", shortID(id).c_str(), shortID(model_.selectedSegmentID()).c_str(),
                        onOff(scissors)));
  if (model_.selectedSegmentID() == id) {
    model_.setSelectedSegmentID(std::nullopt);
    return;
  }
  model_.setSelectedSegmentID(id);
  model_.setSelectedClipID(std::nullopt);
}

void TimelineSegmentEdits::tapLane(double t) {
  const double s = segments_.sourceTimeForOutputTime(t);
  const auto segment = segments_.segmentContaining(s);
  if (!segment) {
    log().debug(formatLine("[SEGMENT_UI] Track tap outside segments at output=%.3f \u2192 deselecting", t));
    model_.setSelectedClipID(std::nullopt);
    return;
  }
  if (model_.selectedSegmentID() == segment->id) {
    log().debug(formatLine("[SEGMENT_HIT] Track background tap overlapped already-selected segment id=%s (output=%.3f, source=%.3f)",
                           shortID(segment->id).c_str(), t, s));
    return;
  }
  model_.setSelectedSegmentID(segment->id);
  model_.setSelectedClipID(std::nullopt);
  log().info(formatLine("[SEGMENT_UI] Selected segment via track tap id=%s (output=%.3f, source=%.3f)", shortID(segment->id).c_str(), t, s));
}

void TimelineSegmentEdits::deleteSelectedSegment() {
  // A copy of the selection, so the id stays usable even if the model's selection is cleared while
  // the delete runs.
  const auto selected = model_.selectedSegmentID();
  if (!selected || segments_.isScissorsModeActive()) return;
  if (auto deleted = segments_.deleteSegment(*selected); !deleted) {
    log().error(formatLine("[SEGMENT_UI] Failed to delete segment: %s", deleted.error().description().c_str()));
    return;
  }
  model_.setSelectedSegmentID(std::nullopt);
  log().info("[SEGMENT_UI] Deleted segment via keyboard shortcut");
}

bool TimelineSegmentEdits::canDeleteFromMenu() const { return segments_.enabledSegments().size() > 1 && !segments_.isScissorsModeActive(); }

std::expected<void, TimelineSegmentEdits::SegmentError> TimelineSegmentEdits::deleteFromMenu(const Uuid& id) {
  auto deleted = segments_.deleteSegment(id);
  if (!deleted) {
    log().error(formatLine("[SEGMENT_UI] Context delete failed: %s", deleted.error().description().c_str()));
    return deleted;
  }
  // The menu can belong to a block other than the selected one, whose selection then has to
  // survive.
  if (model_.selectedSegmentID() == id) model_.setSelectedSegmentID(std::nullopt);
  log().info(formatLine("[SEGMENT_UI] Deleted segment via context menu id=%s", shortID(id).c_str()));
  return {};
}

// Both pieces are measured in source time, so speed matters: in a lone segment 0-10 s at 2x,
// output 0.2 s is source 0.4 s, under the 0.5 s minimum, and the cut is refused.
bool TimelineSegmentEdits::isValidCutAt(double t) const {
  const double s = segments_.sourceTimeForOutputTime(t);
  const auto segment = segments_.segmentContaining(s);
  return segment && segment->sourceEndTime - s >= SegmentManager::kMinimumSegmentSeconds &&
         s - segment->sourceStartTime >= SegmentManager::kMinimumSegmentSeconds;
}

// Does not call isValidCutAt; the segment manager's own answer decides, and its error goes back to
// the caller. The latency logged at the end covers the time conversion and the split.
std::expected<void, TimelineSegmentEdits::SegmentError> TimelineSegmentEdits::cutAt(double t) {
  const double started = hostTimeSeconds();
  const double s = segments_.sourceTimeForOutputTime(t);
  auto split = segments_.splitAtSourceTime(s);
  if (!split) {
    log().info(formatLine("[SEGMENT_UI] Cut failed: %s", split.error().description().c_str()));
    return split;
  }
  log().info(formatLine("[SEGMENT_UI] Cut performed at outputTime=%.2f", t));
  log().info(formatLine("[PERF_TRACE] Split operation total UI latency: %.4fs", hostTimeSeconds() - started));
  return {};
}

}  // namespace qf
