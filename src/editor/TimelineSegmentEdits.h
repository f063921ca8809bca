#pragma once
// What the timeline's gestures do to the segments: select the segment under a click, delete the
// selected one (Delete or Backspace) or a block's own (its menu), and cut in scissors mode. Each
// edit goes to the segment manager, which records it in the history.
#include <expected>
#include <optional>

#include "editing/SegmentManager.h"
#include "editor/TimelineViewModel.h"

namespace qf {

class TimelineSegmentEdits {
public:
  using SegmentError = SegmentManager::SegmentError;

  TimelineSegmentEdits(TimelineViewModel& model, SegmentManager& segments) : model_(model), segments_(segments) {}

  // A click on a block: selects it, or clears the selection when it is the selected one. Ignored
  // in scissors mode.
  void tapBlock(const Uuid& id, double startTime, double duration);
  // A click on the video lane outside the blocks at output time `t`.
  void tapLane(double t);
  // Delete or Backspace: nothing without a selection or in scissors mode.
  void deleteSelectedSegment();
  // The block menu's item is enabled while more than one segment is kept and the mode is off.
  bool canDeleteFromMenu() const;
  std::expected<void, SegmentError> deleteFromMenu(const Uuid& id);

  // Whether a cut at output time `t` would be accepted: inside a kept segment, both pieces at
  // least 0.5 s of source time.
  bool isValidCutAt(double t) const;
  std::expected<void, SegmentError> cutAt(double t);

private:
  TimelineViewModel& model_;
  SegmentManager& segments_;
};

}  // namespace qf
