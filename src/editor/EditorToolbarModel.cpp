/*
 * Turns one snapshot of the editor's state into the visibility, enabled flags and texts of its
 * toolbar. from() first reads three conditions, blocked, cropping and framing, which the controls
 * then combine in different ways. It next settles what occupies the export button's place, and the
 * help text follows from that result.
 */
#include "editor/EditorToolbarModel.h"

namespace qf {

EditorToolbarModel EditorToolbarModel::from(const VideoEditorState::Values& state) {
  EditorToolbarModel model;
  const bool blocked = state.isExportBlockingEdits();
  const bool cropping = state.isAdjustingSourceCrop;
  const bool framing = state.isEditingCustomFrame;

  model.crop.enabled = !blocked && !state.isProjectInitializing && !framing && !cropping && state.hasHistory;
  model.removeCrop.visible = state.hasCrop && !cropping;
  // Set whether or not the control is visible, so a hidden control can still read as enabled.
  model.removeCrop.enabled = !blocked;
  // Without a history the two buttons stand in place, inert.
  model.undo.enabled = state.hasHistory && !blocked && !cropping && state.canUndo;
  model.redo.enabled = state.hasHistory && !blocked && !cropping && state.canRedo;
  model.closeProject.enabled = !state.isPreviewFrozenForExport;
  model.moreOptions.enabled = !blocked && !framing && !cropping;
  model.layouts.enabled = !blocked && !framing && !cropping;

  model.showsProjectUnavailable = state.projectSessionLoadErrorMessage.has_value();
  // Has to come after the load error and before the button: an error outranks a running export, so
  // exactly one of the three shows.
  model.showsExportingIndicator = !model.showsProjectUnavailable && state.isExportRunning;
  model.exportButton.visible = !model.showsProjectUnavailable && !model.showsExportingIndicator;
  model.exportButton.enabled = state.isEditable && !framing && !cropping;
  // The one text that names what stands in the way.
  if (model.showsExportingIndicator) model.exportHelp = kExportingHelp;
  else if (framing) model.exportHelp = "Finish selecting the fixed area before exporting.";
  else if (cropping) model.exportHelp = "Apply or cancel crop before exporting.";
  else model.exportHelp = "Export video";

  model.save.enabled = state.hasProjectURL;
  model.saveAs.enabled = state.hasProjectURL;
  model.showsZoomItems = state.zoomRegionCount > 0;
  model.zoomSwitchTitle = state.zoomEffectsEnabled ? "Disable All Zooms" : "Enable All Zooms";
  return model;
}

}  // namespace qf
