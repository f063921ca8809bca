#pragma once
// One project open in the editor, below its screen: admitting the package the application
// publishes (manifest checks, paths), turning it into an editing session (project.json loaded,
// history replayed or a document synthesised, edit history set up, document applied), the edits
// of the session's own state, and the flush of pending edits when the session closes.
//
// The session is a coordinator: each other behaviour is a collaborator it owns and wires to the
// rest, with its own state and header -- the media of a load (`EditorMediaLoader`), keeping the
// project on disk (`ProjectSaver`), Save As (`ProjectSaveAs`), the export hand-off
// (`EditorExportHandoff`), the export sheet's colour line (`ExportSourceColorProbe`), the export
// audio review (`ExportAudioReviewKeeper`), the preview (`EditorPreview`, whose sound is
// `PreviewSound`) and the camera overlay (`EditorCameraOverlay`). A collaborator asks the session
// only through the functions of its `Context`; new editor behaviour comes as another collaborator
// of this kind.
//
// The editor screen drives it through these operations and reads its state; the application
// provides `EditorApplicationContext` and the seams. Main thread only, and no state crosses
// threads: worker threads (media probe, preview builds, analyses) work on copies and answer on the
// main thread, document writes run on the project writer queue and come back to it, and late
// answers check a liveness token of the object that asked before touching it.
#include "capture/CameraPreviewRestore.h"
#include "editing/SegmentManager.h"
#include "editing/UndoRedoManager.h"
#include "editor/EditorApplicationContext.h"
#include "editor/EditorCameraOverlay.h"
#include "editor/EditorExportHandoff.h"
#include "editor/EditorInitialization.h"
#include "editor/EditorInitializationDiagnosticsRuntime.h"
#include "editor/EditorMediaLoader.h"
#include "editor/EditorPreview.h"
#include "editor/EditorSessionSeams.h"
#include "editor/ExportAudioReviewKeeper.h"
#include "editor/ExportSettingsMapping.h"
#include "editor/ExportSourceColorProbe.h"
#include "editor/PreviewAudioComposition.h"
#include "editor/PreviewAudioMix.h"
#include "editor/ProjectSaveAs.h"
#include "editor/ProjectSaver.h"
#include "layouts/LayoutCameraAvailability.h"
#include "layouts/SelectedVariantRenderInput.h"
#include "project/EditorAudioState.h"
#include "project/EditorDiscardTransition.h"
#include "project/ProjectPersistenceTelemetry.h"
#include "project/ProjectSaveOutcome.h"
#include "project/QuillframeDocument.h"
#include "project/StagedPackage.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qf {

class EditorSession {
public:
  static constexpr int kAutosaveIntervalMilliseconds = ProjectSaver::kAutosaveIntervalMilliseconds;
  static constexpr std::uintmax_t kLargeProjectThresholdBytes = EditorMediaLoader::kLargeProjectThresholdBytes;
  static constexpr int kBootstrapRetryMilliseconds = EditorMediaLoader::kBootstrapRetryMilliseconds;
  static constexpr int kBootstrapRetryLimit = EditorMediaLoader::kBootstrapRetryLimit;

  struct Options {
    ScreenMediaProbe probeScreenMedia;        // none: FFmpeg on a worker thread
    std::shared_ptr<EditorPreviewPlayers> players;  // none: no preview (the session alone)
    std::shared_ptr<EditorExportStarter> exporter;  // none: exports are mapped but not run
    EditorSavePanels panels;
    OpenLocalFile openLocalFile;               // none: the desktop's default application
    HistoryTelemetry telemetry = HistoryTelemetry::product();
    // The receipts of opening attempts; none keeps no receipts.
    std::shared_ptr<EditorInitializationDiagnosticsRuntime> diagnostics;
    std::string editorSessionID = Uuid::random().toLowerString();
    // Where the camera restore verdict after an export is reported.
    CameraPreviewRestore::Reporting cameraRestoreReporting = CameraPreviewRestore::Reporting::shared();
    // When the camera restore probe looks: first after `firstLook`, then every `interval` until
    // `giveUp` seconds after it started.
    using CameraRestoreProbeTimes = EditorCameraOverlay::ProbeTimes;
    CameraRestoreProbeTimes cameraRestoreProbe;
    // Where Save As records the copies it is making, so a start after a kill removes them.
    std::filesystem::path unfinishedCopies = StagedPackage::defaultRecordFolder();
  };

  EditorSession(EditorApplicationContext& application, Options options);
  // Closes the session first (pending edits are written).
  ~EditorSession();
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  // --- opening ---
  // The editor screen was shown: a receipt a previous process left finished is filed now.
  void handleAppear();
  // The application published a project URL (or none). Answers the telemetry context of an
  // admitted package.
  std::optional<EditorFunnelTelemetryContext> handleProjectURL(const std::optional<std::filesystem::path>& url);
  void loadEditorMedia(const std::optional<std::filesystem::path>& screenURL, const std::optional<ProjectStore::Paths>& paths,
                       const Uuid& loadID);
  void openProjectSession(const Uuid& loadID, const std::filesystem::path& screenURL, const std::optional<ProjectStore::Paths>& paths,
                          double duration);
  void initializeProjectSession(const std::filesystem::path& packageURL, const Uuid& loadID, double duration);
  // A failure of the current load: the session is emptied and "Unable to Open Project" is shown.
  void failProjectLoad(const std::string& description, EditorInitializationFailureStage stage,
                       std::optional<EditorInitializationFailureReason> reason);
  void failProjectLoad(const QuillframeDocumentError& error, EditorInitializationFailureStage stage);
  void failProjectLoad(const std::string& description, EditorInitializationFailureStage stage,
                       std::optional<EditorInitializationFailureReason> reason, const EditorInitializationErrorDetail& detail);
  // The recording controller is about to remove a package.
  void handleDiscardTransition(const EditorDiscardTransition& transition);
  // The editor goes away: pending edits reach the history and the package, then the session ends.
  void close();

  // --- the document ---
  void applyDocument(const EditorDocument& document);
  EditorDocument makeEditorDocument() const;
  SegmentManager& segmentManager() { return *segmentManager_; }

  // Edits of the session's own state, each recorded in the history and autosaved.
  void addZoomRegion(const ZoomRegion& region);
  void removeZoomRegion(const Uuid& id);
  void updateSettings(const SettingsSnapshot& settings);
  // Replaces every zoom region and the zoom switch at once, as one history entry; `reason` names
  // the change in the log. Answers false, changing nothing, when both already stand so.
  bool replaceZoomState(const std::vector<ZoomRegion>& regions, bool effectsEnabled, const std::string& reason);
  bool undo();
  bool redo();
  // Counts a change and schedules the autosave.
  void markUnsavedChanges(const std::string& reason);

  // --- saving ---
  void scheduleProjectAutosave(const std::string& reason);
  void autosaveProject(const std::string& reason);
  ProjectSaveOutcome saveProject();
  ProjectSaveOutcome saveProjectAs();

  // --- export ---
  // Checks, maps and hands the export over; a refusal is reported and answered with its message.
  using ExportStartResult = EditorExportHandoff::StartResult;
  ExportStartResult startExport(const ExportSettings& sheet);
  // What the export sheet and the project's present state map to export settings (the preview
  // draws the same look).
  ExportMappingInput exportMappingInput(const ExportSettings& sheet) const;
  static std::string defaultExportFileName(const ExportSettings& sheet, Date now);
  // The GIF's own settings and the intermediate video's: the sheet's GIF size and rate, no sound.
  static GIFExporter::Settings gifExporterSettings(const ExportSettings& sheet);
  std::expected<VideoExportSettings, ExportMappingRefusal> makeGIFIntermediateSettings(const ExportSettings& sheet) const;
  static std::filesystem::path forcedExportExtension(const std::filesystem::path& url, const ExportSettings& sheet);
  // The export sheet: its colour line starts at checking while the sources are probed; a sheet
  // opened again makes older probes' answers inert.
  using ExportColorSourceSummary = ExportSourceColorProbe::Summary;
  void prepareExportSheet();
  ExportColorSourceSummary exportColorSourceSummary() const { return colorProbe_.summary(); }
  // What the sheet is told and what its two buttons do.
  bool screenRecordingHasAudioTracks() const;
  void handleExportSheetCancel();
  ExportStartResult handleExportSheetConfirm(const ExportSettings& sheet);
  ExportWatermarkConfiguration exportWatermarkConfiguration() const;
  // A layout the screen presents in place of the stored document (a gesture's draft); none: the
  // stored document's selected format is drawn.
  void setSelectedVariantRenderInput(std::shared_ptr<const SelectedVariantRenderInput> input) { selectedVariantRenderInput_ = std::move(input); }
  // What preview and export draw of the layout: the screen's draft, else the stored document's
  // selected format; none without a layout.
  std::shared_ptr<const SelectedVariantRenderInput> selectedVariantRenderInput() const;
  // Output ranges where the layout shows the camera and no camera media covers them.
  std::vector<LayoutCameraAvailability::MissingRange> missingCameraRanges(const SelectedVariantRenderInput* input) const;
  // None without camera media; infinity when its length cannot be told.
  std::optional<double> cameraMediaDuration() const;
  void releasePreviewPlayersForExport();
  void restorePreviewPlayersAfterExport();
  // What the camera overlay is restored from after an export, kept from the release.
  using CameraRestoreSnapshot = EditorCameraOverlay::RestoreSnapshot;
  // Watches the restored camera overlay and reports one verdict (at most about five seconds).
  void scheduleCameraRestoreProbe(const CameraRestoreSnapshot& snapshot);
  // A finished video export: its audio verdict becomes the project's review.
  void handleExportCompleted(const std::filesystem::path& exportURL, const ExportAudioHealth& health);
  void saveExportAudioReview(const ExportAudioReview& review, const std::optional<std::filesystem::path>& packageURL, bool force);
  void dismissExportAudioReview();
  void openExportedFile(const std::string& exportURL);
  // "Show in File Manager": the desktop's file manager shows the file selected; without one its
  // folder opens. Then the dismissal's memory lines, as after "OK". False when neither could be
  // done, so the window can say where the file is instead.
  bool revealExportedFile(const std::filesystem::path& exportURL);
  void logExportAlertDismissed();
  bool isExportBlockingEdits = false;
  bool isAdjustingSourceCrop = false;

  // --- preview sound ---
  // Rebuilds the current item's mix from the audio state; `reason` names the caller in the log.
  void applyPreviewAudioMix(const std::optional<std::string>& reason = std::nullopt) { preview_.sound().applyMix(reason); }
  // Changes the audio state as the inspector does; the mix follows, and turning auto-duck on
  // starts the speech analysis.
  void updateEditorAudioState(const std::function<void(EditorAudioState&)>& change) { preview_.sound().updateAudioState(change); }
  void handleAutoDuckChange(bool enabled) { preview_.sound().autoDuckChanged(enabled); }
  // The inspector's Swap: system and microphone tracks exchange roles.
  void swapPreviewAudioRoles() { preview_.sound().swapAudioRoles(); }
  // Finds the speech of the microphone track (once per file) for the preview ducking.
  void preparePreviewDucking() { preview_.sound().prepareDucking(); }
  using PreviewPlayerItemReadyAction = EditorPreview::ItemReadyAction;

  // --- observed state ---
  const Uuid& activeVideoLoadID() const { return activeVideoLoadID_; }
  bool isProjectInitializing() const { return media_.status().initializing; }
  bool showLargeProjectLoading() const { return media_.status().showLargeProjectLoading; }
  const std::optional<std::string>& largeProjectSizeLabel() const { return media_.status().largeProjectSizeLabel; }
  const std::optional<std::string>& projectSessionLoadErrorMessage() const { return projectSessionLoadErrorMessage_; }
  // An edit that the package could not take: kept in memory, written again with the next save.
  const std::optional<std::string>& persistenceErrorMessage() const { return saver_.errorMessage(); }
  const std::optional<ProjectStore::Paths>& projectPaths() const { return projectPaths_; }
  const std::optional<ProjectStore::ProjectDocument>& projectDocument() const { return projectDocument_; }
  std::shared_ptr<UndoRedoManager> undoRedoManager() const { return undoRedoManager_; }
  const std::vector<ZoomRegion>& zoomRegions() const { return zoomRegions_; }
  bool zoomEffectsEnabled() const { return zoomEffectsEnabled_; }
  const SettingsSnapshot& settings() const { return settings_; }
  const EditorAudioState& editorAudioState() const { return preview_.sound().audioState(); }
  EditorAudioState& editorAudioState() { return preview_.sound().audioState(); }
  double totalDuration() const { return totalDuration_; }
  const std::optional<Size>& sourceVideoSize() const { return media_.media().sourceVideoSize; }
  bool hasCameraTrack() const { return media_.media().cameraURL.has_value(); }
  const std::optional<ExportAudioReview>& exportAudioReview() const { return audioReview_.review(); }
  const std::optional<std::string>& exportAudioReviewError() const { return audioReview_.error(); }
  bool showsAudioReviewNotice() const { return exportAudioReview() && exportAudioReview()->needsAttention(); }
  const ProjectAutosaveRevisionTracker& autosaveRevision() const { return saver_.revision(); }
  bool hasPendingAutosave() const { return saver_.hasPendingAutosave(); }
  std::optional<EditorProjectPersistenceOutcome> persistenceOutcome() const { return persistenceOutcome_; }
  const std::optional<EditorFunnelTelemetryContext>& admittedTelemetryContext() const { return admittedContext_; }
  EditorFunnelTelemetryContext editorTelemetryContext() const;
  const std::optional<EditorDiscardTransition>& activeRequestedProject() const { return activeRequestedProject_; }
  bool isApplyingUndoRedo() const { return isApplyingUndoRedo_; }
  // True once the session is editable: document applied, history set up, initialising over.
  bool isEditable() const { return projectDocument_ && undoRedoManager_ && !isProjectInitializing() && !projectSessionLoadErrorMessage_; }
  const std::optional<bool>& previewReady() const { return preview_.ready(); }
  // The preview item as built, and the mix last applied to it.
  const std::optional<PreviewPlayerBuildResult>& previewBuild() const { return preview_.build(); }
  const std::optional<PreviewAudioMixPlan>& previewAudioMixPlan() const { return preview_.sound().mixPlan(); }
  bool isApplyingLoadOnlyStateChanges() const { return preview_.isApplyingLoadOnlyStateChanges(); }
  // While the players are released for an export the preview shows a still of where it stood.
  bool isPreviewFrozenForExport() const { return preview_.isFrozenForExport(); }
  const std::optional<QImage>& exportPreviewSnapshot() const { return preview_.exportSnapshot(); }
  const std::optional<QSize>& exportPreviewSnapshotSize() const { return preview_.exportSnapshotSize(); }

private:
  void resetForLoad(const std::optional<ProjectStore::Paths>& paths);
  void teardownPendingWork();
  void teardownSession();
  void teardownPlayers();
  void startMedia(const Uuid& loadID, const EditorMediaLoader::Media& media, std::optional<std::int64_t> screenBytes, bool hasCursorData);
  void failProjectPersistence(const std::string& description, std::optional<EditorInitializationFailureReason> reason);
  void finishInitialization();
  std::vector<ZoomRegion> seedZoomRegions(const ProjectStore::Paths& paths) const;
  void recordEditOperation(const EditOperation& operation);
  void noteHistoryResult(const std::expected<void, HistoryError>& result);
  void flushPendingEdits();
  // The open project as it stands: the history's base (or the loaded one) and the current document.
  ProjectStore::ProjectDocument currentProjectDocument() const;
  void adoptSavedAsPackage(const ProjectSaveAs::Adoption& adoption);
  EditorFunnelTelemetryContext contextFor(const PackageManifest& manifest) const;
  // What the export hand-off is told of the project as it stands.
  EditorExportHandoff::Project exportProject() const;
  void capture(std::string_view event, Json properties) const;
  void setUndoRedoManager(std::shared_ptr<UndoRedoManager> manager);
  // The document's audio switches and gains are the preview's and the export's levels too.
  void syncAudioStateFromSettings();

  EditorApplicationContext& application_;
  Options options_;
  std::string editorSessionID_;

  Uuid activeVideoLoadID_ = Uuid::random();
  std::optional<EditorDiscardTransition> activeRequestedProject_;
  EditorDiscardTransitionTracker discardTracker_;
  std::optional<EditorFunnelTelemetryContext> admittedContext_;
  ProjectPersistenceTelemetry persistenceTelemetry_;

  std::optional<std::string> projectSessionLoadErrorMessage_;
  std::optional<ProjectStore::Paths> projectPaths_;
  std::optional<ProjectStore::ProjectDocument> projectDocument_;
  std::shared_ptr<UndoRedoManager> undoRedoManager_;
  std::unique_ptr<SegmentManager> segmentManager_;
  std::optional<EditorProjectPersistenceOutcome> persistenceOutcome_;

  std::vector<ZoomRegion> zoomRegions_;
  bool zoomEffectsEnabled_ = true;
  std::optional<LayoutDocumentState> layoutState_;
  std::optional<SavedLook> appliedLook_;
  SettingsSnapshot settings_ = SettingsSnapshot::defaultSnapshot();
  SettingsSnapshot lastAppliedSettingsSnapshot_ = SettingsSnapshot::defaultSnapshot();
  bool isApplyingUndoRedo_ = false;
  double totalDuration_ = 0;
  std::optional<CameraRestoreSnapshot> cameraRestoreSnapshot_;
  bool lastExportSucceeded_ = false;
  std::shared_ptr<const SelectedVariantRenderInput> selectedVariantRenderInput_;

  // The collaborators; each reaches the session only through the context it was given here.
  ProjectSaveAs saveAs_{options_.telemetry, options_.unfinishedCopies};
  EditorCameraOverlay camera_;
  ExportAudioReviewKeeper audioReview_;
  ExportSourceColorProbe colorProbe_;
  EditorExportHandoff exportHandoff_;
  EditorPreview preview_;
  EditorMediaLoader media_;
  ProjectSaver saver_;
  bool closed_ = false;
  // Late callbacks (probe answers, write completions) check this before touching the session.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf
