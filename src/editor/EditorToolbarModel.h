#pragma once
// What the editor's toolbar and its "More Options" menu show for a state of the screen: which
// controls are there, which are enabled, and the texts that change with the state. Plain values,
// so the rules are checked without a window; the editor view only applies them to its widgets.
#include "editor/VideoEditorState.h"

#include <string>

namespace qf {

struct EditorToolbarModel {
  struct Control {
    bool visible = true;
    bool enabled = true;
    bool operator==(const Control&) const = default;
  };

  static constexpr const char* kTitle = "Quillframe Editor";
  static constexpr const char* kCropHelp = "Crop the recording throughout the video";
  static constexpr const char* kCloseProjectHelp = "Close Project";
  static constexpr const char* kMoreOptionsHelp = "More Options";
  static constexpr const char* kLayoutsHelp = "Choose the authored layout format";
  static constexpr const char* kExportingHelp = "An export is currently in progress.";
  static constexpr const char* kExportingText = "Exporting...";
  static constexpr const char* kProjectUnavailableText = "Project unavailable";

  Control crop;
  Control removeCrop;
  Control undo;
  Control redo;
  Control closeProject;
  Control moreOptions;
  Control layouts;
  // The export button; in its place the exporting indicator or "Project unavailable".
  Control exportButton;
  bool showsExportingIndicator = false;
  bool showsProjectUnavailable = false;
  std::string exportHelp;

  // "More Options".
  Control save;
  Control saveAs;
  // "Disable All Zooms" / "Enable All Zooms" and "Delete All Zooms…", only with zoom regions.
  bool showsZoomItems = false;
  std::string zoomSwitchTitle;

  static EditorToolbarModel from(const VideoEditorState::Values& state);
  bool operator==(const EditorToolbarModel&) const = default;
};

}  // namespace qf
