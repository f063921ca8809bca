#pragma once
// The editor screen's own state: what the toolbar, the notices and the key handling read (whether
// editing is allowed, whether a crop or a fixed zoom area is being edited, what the history can
// undo, the export's phase as announced to accessibility clients, which panes are shown). The
// project's document lives in the editor session; this is only the screen around it.
//
// One object, owned by the editor view. Writers go through `update`; each observer runs once per
// distinct change, after the change, and never for the initial value. Main thread only.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// The export's phase for accessibility clients, in the order its states follow one another.
enum class EditorExportAccessibilityState { idle, exporting, completed, failed, cancelRequested, cancelled };

// The export control's accessibility value for a phase ("Ready to export", "Exporting", ...).
std::string_view exportAccessibilityValue(EditorExportAccessibilityState state);

class VideoEditorState {
public:
  struct Values {
    bool isProjectInitializing = true;
    // A project is open with its document and history: it can be saved and exported.
    bool isEditable = false;
    // Why the project could not be opened; editing stays off while it is set.
    std::optional<std::string> projectSessionLoadErrorMessage;
    // An export is being prepared or written (a cancelling one no longer counts).
    bool isExportRunning = false;
    bool isPreviewFrozenForExport = false;
    bool isAdjustingSourceCrop = false;
    bool isEditingCustomFrame = false;
    bool hasHistory = false;
    bool canUndo = false;
    bool canRedo = false;
    // The source crop has a rectangle or an aspect lock other than free.
    bool hasCrop = false;
    std::size_t zoomRegionCount = 0;
    bool zoomEffectsEnabled = true;
    bool hasProjectURL = false;
    bool isPlayingFullScreen = false;
    bool isTimelineVisible = true;
    bool isPropertiesInspectorVisible = true;
    std::optional<std::string> cropStatusMessage;
    EditorExportAccessibilityState exportAccessibilityState = EditorExportAccessibilityState::idle;

    // The edit gate: no edits while the project failed to open or an export runs.
    bool isExportBlockingEdits() const { return projectSessionLoadErrorMessage.has_value() || isExportRunning; }
    bool operator==(const Values&) const = default;
  };

  const Values& values() const { return values_; }

  // Applies `change`; when the values differ afterwards, every observer runs once.
  void update(const std::function<void(Values&)>& change);
  // `observer` gets the values before and after each distinct change.
  void observe(std::function<void(const Values& before, const Values& after)> observer);

private:
  Values values_;
  std::vector<std::function<void(const Values&, const Values&)>> observers_;
  bool notifying_ = false;
};

}  // namespace qf
