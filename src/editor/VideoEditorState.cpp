/*
 * Gives each export phase its spoken text and reports changes in the screen's values to observers,
 * folding writes made by observers into further passes of one loop.
 */
#include "editor/VideoEditorState.h"

namespace qf {

std::string_view exportAccessibilityValue(EditorExportAccessibilityState state) {
  switch (state) {
    case EditorExportAccessibilityState::idle: return "Ready to export";
    case EditorExportAccessibilityState::exporting: return "Exporting";
    case EditorExportAccessibilityState::completed: return "Export completed";
    case EditorExportAccessibilityState::failed: return "Export failed";
    case EditorExportAccessibilityState::cancelRequested: return "Cancelling export";
    case EditorExportAccessibilityState::cancelled: return "Export cancelled";
  }
  return "Ready to export";
}

void VideoEditorState::update(const std::function<void(Values&)>& change) {
  const Values before = values_;
  change(values_);
  if (values_ == before) return;
  // An observer that writes again is heard after the others saw this change, not in the middle.
  if (notifying_) return;
  notifying_ = true;
  Values seen = before;
  // If an observer of canUndo turning true sets cropStatusMessage, that inner update() returns
  // early. The loop then makes a second pass, with the first pass's after as its before.
  while (!(seen == values_)) {
    const Values after = values_;
    for (const auto& observer : observers_) observer(seen, after);
    seen = after;
  }
  notifying_ = false;
}

void VideoEditorState::observe(std::function<void(const Values&, const Values&)> observer) { observers_.push_back(std::move(observer)); }

}  // namespace qf
