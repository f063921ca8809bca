#pragma once
// One project open in the editor, below its screen: admitting the package the application
// publishes (manifest checks, paths), loading its media (screen recording still being finished,
// missing or ready), turning the package into an editing session (project.json loaded, history
// replayed or a document synthesised, edit history set up, document applied), then keeping it on
// disk: autosave 0.6 s after the last change, manual Save, Save As into a new package, and the
// flush of pending edits when the session closes. It also holds the export audio review and maps
// the export sheet to the settings an export runs with.
//
// The editor screen drives it through these operations and reads its state; the application
// provides `EditorApplicationContext` and the seams. Main thread only: the media probe answers on
// the main thread, document writes run on the project writer queue and come back to it.
#include "capture/CameraPreviewRestore.h"
#include "editing/SegmentManager.h"
#include "editing/UndoRedoManager.h"
#include "editor/EditorApplicationContext.h"
#include "editor/EditorInitialization.h"
#include "editor/EditorInitializationDiagnosticsRuntime.h"
#include "editor/EditorSessionSeams.h"
#include "editor/ExportAudioReview.h"
#include "editor/ExportSettingsMapping.h"
#include "editor/PreviewAudioComposition.h"
#include "editor/PreviewAudioMix.h"
#include "layouts/LayoutCameraAvailability.h"
#include "layouts/SelectedVariantRenderInput.h"
#include "project/EditorAudioState.h"
#include "project/EditorDiscardTransition.h"
#include "project/ProjectPersistenceTelemetry.h"
#include "project/ProjectSaveOutcome.h"
#include "project/QuillframeDocument.h"

#include <QImage>
#include <QSize>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qf {

class SaveAsReport;

struct ProjectAutosaveRevisionTracker {
  std::uint64_t currentRevision = 0;
  std::uint64_t latestPersistedRevision = 0;
};

// Why a media load can or cannot go on.
struct EditorScreenLoadContext {
  std::optional<std::filesystem::path> requestedScreenURL;
  std::optional<ProjectStore::Paths> requestedPaths;
  std::optional<std::filesystem::path> activePackageURL;
  std::optional<std::filesystem::path> activePendingBootstrapScreenURL;
  std::optional<std::filesystem::path> activeRecordingOutputURLOverride;
  bool screenFileExists = false;

  bool isMissingScreenExpected() const;
};
enum class EditorScreenLoadClassification { ready, transientBootstrap, hardFailure };
EditorScreenLoadClassification classify(const EditorScreenLoadContext& context);

class EditorSession {
public:
  static constexpr int kAutosaveIntervalMilliseconds = 600;
  // A screen recording this large shows the large-project notice while it loads.
  static constexpr std::uintmax_t kLargeProjectThresholdBytes = 1073741824;
  // How often, and how long, a recording that is still being finished is looked for again.
  static constexpr int kBootstrapRetryMilliseconds = 250;
  static constexpr int kBootstrapRetryLimit = 240;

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
    struct CameraRestoreProbeTimes {
      double firstLook = 1.5;
      double interval = 0.25;
      double giveUp = 5.0;
    } cameraRestoreProbe;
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
  struct ExportStartResult {
    std::optional<VideoExportSettings> settings;
    std::optional<std::filesystem::path> destination;
    std::optional<std::string> refusal;  // the message, when the export was refused
    // Refused because the layout shows the camera where no camera media is: the ranges, so the
    // screen can offer to show the first one's section.
    std::vector<LayoutCameraAvailability::MissingRange> missingCameraRanges;
  };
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
  enum class ExportColorSourceSummary { checking, rec709, displayP3, rec2020SDR, hdr, unknown };
  void prepareExportSheet();
  ExportColorSourceSummary exportColorSourceSummary() const { return exportColorSourceSummary_; }
  // What the sheet is told and what its two buttons do.
  bool screenRecordingHasAudioTracks() const;
  void handleExportSheetCancel();
  ExportStartResult handleExportSheetConfirm(const ExportSettings& sheet);
  ExportWatermarkConfiguration exportWatermarkConfiguration() const;
  // The layout variant the editor shows, as the layouts editing renders it; none: no layout.
  void setSelectedVariantRenderInput(std::shared_ptr<const SelectedVariantRenderInput> input) { selectedVariantRenderInput_ = std::move(input); }
  // Output ranges where the layout shows the camera and no camera media covers them.
  std::vector<LayoutCameraAvailability::MissingRange> missingCameraRanges(const SelectedVariantRenderInput* input) const;
  // None without camera media; infinity when its length cannot be told.
  std::optional<double> cameraMediaDuration() const;
  void releasePreviewPlayersForExport();
  void restorePreviewPlayersAfterExport();
  // What the camera overlay is restored from after an export, kept from the release.
  struct CameraRestoreSnapshot {
    CameraPreviewRestore::Source source = CameraPreviewRestore::Source::noCamera;
    std::optional<std::filesystem::path> cameraURL;  // the plan's
    std::optional<std::filesystem::path> probeURL;
    std::optional<CameraPreviewRestore::FileProbe> fileAtQuiesce;
    double cameraSeconds = 0;
  };
  // Watches the restored camera overlay and reports one verdict (at most about five seconds).
  void scheduleCameraRestoreProbe(const CameraRestoreSnapshot& snapshot);
  // A finished video export: its audio verdict becomes the project's review.
  void handleExportCompleted(const std::filesystem::path& exportURL, const ExportAudioHealth& health);
  void saveExportAudioReview(const ExportAudioReview& review, const std::optional<std::filesystem::path>& packageURL, bool force);
  void dismissExportAudioReview();
  void openExportedFile(const std::string& exportURL);
  // "Show in Files": the desktop's file manager shows the file selected; without one its folder
  // opens. Then the dismissal's memory lines, as after "OK".
  void revealExportedFile(const std::filesystem::path& exportURL);
  void logExportAlertDismissed();
  bool isExportBlockingEdits = false;
  bool isAdjustingSourceCrop = false;

  // --- preview sound ---
  // Rebuilds the current item's mix from the audio state; `reason` names the caller in the log.
  void applyPreviewAudioMix(const std::optional<std::string>& reason = std::nullopt);
  // Changes the audio state as the inspector does; the mix follows, and turning auto-duck on
  // starts the speech analysis.
  void updateEditorAudioState(const std::function<void(EditorAudioState&)>& change);
  void handleAutoDuckChange(bool enabled);
  // The inspector's Swap: system and microphone tracks exchange roles.
  void swapPreviewAudioRoles();
  // Finds the speech of the microphone track (once per file) for the preview ducking.
  void preparePreviewDucking();
  enum class PreviewPlayerItemReadyAction { seekToZero, finishExportFreeze };

  // --- observed state ---
  const Uuid& activeVideoLoadID() const { return activeVideoLoadID_; }
  bool isProjectInitializing() const { return isProjectInitializing_; }
  bool showLargeProjectLoading() const { return showLargeProjectLoading_; }
  const std::optional<std::string>& largeProjectSizeLabel() const { return largeProjectSizeLabel_; }
  const std::optional<std::string>& projectSessionLoadErrorMessage() const { return projectSessionLoadErrorMessage_; }
  // An edit that the package could not take: kept in memory, written again with the next save.
  const std::optional<std::string>& persistenceErrorMessage() const { return persistenceErrorMessage_; }
  const std::optional<ProjectStore::Paths>& projectPaths() const { return projectPaths_; }
  const std::optional<ProjectStore::ProjectDocument>& projectDocument() const { return projectDocument_; }
  std::shared_ptr<UndoRedoManager> undoRedoManager() const { return undoRedoManager_; }
  const std::vector<ZoomRegion>& zoomRegions() const { return zoomRegions_; }
  bool zoomEffectsEnabled() const { return zoomEffectsEnabled_; }
  const SettingsSnapshot& settings() const { return settings_; }
  const EditorAudioState& editorAudioState() const { return editorAudioState_; }
  EditorAudioState& editorAudioState() { return editorAudioState_; }
  double totalDuration() const { return totalDuration_; }
  const std::optional<Size>& sourceVideoSize() const { return sourceVideoSize_; }
  bool hasCameraTrack() const { return hasCameraTrack_; }
  const std::optional<ExportAudioReview>& exportAudioReview() const { return exportAudioReview_; }
  const std::optional<std::string>& exportAudioReviewError() const { return exportAudioReviewError_; }
  bool showsAudioReviewNotice() const { return exportAudioReview_ && exportAudioReview_->needsAttention(); }
  const ProjectAutosaveRevisionTracker& autosaveRevision() const { return projectAutosaveRevision_; }
  bool hasPendingAutosave() const { return pendingProjectSaveWorkItem_.isActive(); }
  std::optional<EditorProjectPersistenceOutcome> persistenceOutcome() const { return persistenceOutcome_; }
  const std::optional<EditorFunnelTelemetryContext>& admittedTelemetryContext() const { return admittedContext_; }
  EditorFunnelTelemetryContext editorTelemetryContext() const;
  const std::optional<EditorDiscardTransition>& activeRequestedProject() const { return activeRequestedProject_; }
  bool isApplyingUndoRedo() const { return isApplyingUndoRedo_; }
  // True once the session is editable: document applied, history set up, initialising over.
  bool isEditable() const { return projectDocument_ && undoRedoManager_ && !isProjectInitializing_ && !projectSessionLoadErrorMessage_; }
  const std::optional<bool>& previewReady() const { return previewReady_; }
  // The preview item as built, and the mix last applied to it.
  const std::optional<PreviewPlayerBuildResult>& previewBuild() const { return previewBuild_; }
  const std::optional<PreviewAudioMixPlan>& previewAudioMixPlan() const { return previewAudioMixPlan_; }
  bool isApplyingLoadOnlyStateChanges() const { return isApplyingLoadOnlyStateChanges_; }
  // While the players are released for an export the preview shows a still of where it stood.
  bool isPreviewFrozenForExport() const { return isPreviewFrozenForExport_; }
  const std::optional<QImage>& exportPreviewSnapshot() const { return exportPreviewSnapshot_; }
  const std::optional<QSize>& exportPreviewSnapshotSize() const { return exportPreviewSnapshotSize_; }

private:
  void resetForLoad(const std::optional<ProjectStore::Paths>& paths);
  void teardownPendingWork();
  void teardownSession();
  void teardownPlayers();
  void retryTransientBootstrap(const std::filesystem::path& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID,
                               int attempt);
  void continueReadyLoad(const std::filesystem::path& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID);
  void failProjectPersistence(const std::string& description, std::optional<EditorInitializationFailureReason> reason);
  ProjectSaveOutcome saveProjectImpl(ProjectPersistenceTelemetry::ManualSaveAttempt* manual,
                                     std::optional<ProjectPersistenceTelemetry::AutosaveAttempt> autosave);
  void finishInitialization();
  std::vector<ZoomRegion> seedZoomRegions(const ProjectStore::Paths& paths) const;
  void recordEditOperation(const EditOperation& operation);
  void noteHistoryResult(const std::expected<void, HistoryError>& result);
  void flushPendingEdits();
  void finishAutosaveWrite(const ProjectStore::Result<void>& result, const std::filesystem::path& packageURL, const ProjectStore::Paths& paths,
                           std::optional<ProjectPersistenceTelemetry::AutosaveAttempt> attempt, std::uint64_t revision,
                           const std::string& reason);
  ProjectSaveOutcome saveProjectAsAttempt(const std::filesystem::path& packageURL, const PackageManifest& sourceManifest, SaveAsReport& report);
  EditorFunnelTelemetryContext contextFor(const PackageManifest& manifest) const;
  void exportBlocked(const std::string& reason, std::int64_t missingRangeCount);
  ExportStartResult startGIFExport(const ExportSettings& sheet);
  void capture(std::string_view event, Json properties) const;
  void setUndoRedoManager(std::shared_ptr<UndoRedoManager> manager);
  void startBootstrapPreviewItem(const std::filesystem::path& screenURL, const std::optional<std::filesystem::path>& microphoneURL,
                                 const Uuid& loadID);
  void installBootstrapPreviewItem(PreviewPlayerBuildResult result, const std::filesystem::path& screenURL, const Uuid& loadID);
  void disableUnmappedAudioRoles();
  void diagnosePreviewAudioPath(const PreviewPlayerBuildResult& result, const std::filesystem::path& screenURL);
  void reportPreviewColorOnce(const std::filesystem::path& screenURL, const std::optional<std::string>& session);
  void applyPreviewAudioMix(const std::optional<std::string>& reason, std::optional<std::uint64_t> itemToken);
  void observePreviewPlayerItem(std::uint64_t itemToken, PreviewPlayerItemReadyAction action, const std::string& reason, bool ready);
  void storePreviewDuckAnalysis(const PreviewPlayerItem& item, const std::vector<std::pair<double, double>>& segments);
  void failPreviewDuckAnalysis(const std::string& description);
  void afterAudioStateChange(const EditorAudioState& before);
  void syncAudioStateFromSettings();
  void captureExportPreviewSnapshot(const std::filesystem::path& screenURL, double playbackSeconds, const Uuid& token);
  void restorePreviewItemAfterExport(const PreviewPlayerBuildResult& result, const ExportPlaybackSnapshot& snapshot,
                                     const CameraRestoreSnapshot& camera);
  void finishExportFreeze(const Uuid& loadID, const Uuid& snapshotToken);
  void probeExportSourceColors(const std::filesystem::path& screenURL, const std::optional<std::filesystem::path>& cameraURL, const Uuid& token);
  void loadCameraOverlay(const std::optional<std::filesystem::path>& cameraURL, bool microphoneExists, const Uuid& loadID);
  // Swaps the camera item just installed for its gap-compensated version when the movie starts
  // late. After an export a position near zero is taken from the snapshot (`snapshotSeconds`).
  void swapInGapFixedCameraItem(const std::filesystem::path& cameraURL, const Uuid& loadID, std::uint64_t item,
                                std::optional<double> snapshotSeconds);
  CameraRestoreSnapshot releaseCameraForExport(const std::optional<std::filesystem::path>& mainURL);
  void restoreCameraAfterExport(const CameraRestoreSnapshot& snapshot);
  struct CameraRestoreProbe;
  void lookAtCameraRestore(std::shared_ptr<CameraRestoreProbe> probe);

  EditorApplicationContext& application_;
  Options options_;
  std::string editorSessionID_;

  Uuid activeVideoLoadID_ = Uuid::random();
  std::optional<EditorDiscardTransition> activeRequestedProject_;
  EditorDiscardTransitionTracker discardTracker_;
  std::optional<EditorFunnelTelemetryContext> admittedContext_;
  ProjectPersistenceTelemetry persistenceTelemetry_;

  bool isProjectInitializing_ = false;
  bool showLargeProjectLoading_ = false;
  std::optional<std::string> largeProjectSizeLabel_;
  std::optional<std::string> projectSessionLoadErrorMessage_;
  std::optional<std::string> persistenceErrorMessage_;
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
  EditorAudioState editorAudioState_;
  bool isApplyingUndoRedo_ = false;
  double totalDuration_ = 0;
  std::optional<Size> sourceVideoSize_;
  bool hasCameraTrack_ = false;
  std::optional<std::filesystem::path> screenURL_;
  std::optional<std::filesystem::path> microphoneURL_;
  std::optional<std::int64_t> loadedCursorClickCount_;
  std::optional<bool> previewReady_;
  std::optional<ExportPlaybackSnapshot> exportPlaybackSnapshot_;
  std::optional<CameraRestoreSnapshot> cameraRestoreSnapshot_;
  bool lastExportSucceeded_ = false;
  std::optional<PreviewPlayerBuildResult> previewBuild_;
  std::optional<PreviewAudioMixPlan> previewAudioMixPlan_;
  // Each installed item gets its own token; answers for another token are about a replaced item.
  std::uint64_t previewItemToken_ = 0;
  bool isApplyingLoadOnlyStateChanges_ = false;
  bool isPreviewFrozenForExport_ = false;
  std::optional<QImage> exportPreviewSnapshot_;
  std::optional<QSize> exportPreviewSnapshotSize_;
  Uuid exportPreviewSnapshotToken_ = Uuid::random();
  Uuid exportColorProbeToken_ = Uuid::random();
  ExportColorSourceSummary exportColorSourceSummary_ = ExportColorSourceSummary::unknown;
  std::optional<std::filesystem::path> cameraURL_;
  std::shared_ptr<const SelectedVariantRenderInput> selectedVariantRenderInput_;

  std::optional<ExportAudioReview> exportAudioReview_;
  std::optional<std::string> exportAudioReviewError_;

  ProjectAutosaveRevisionTracker projectAutosaveRevision_;
  QTimer pendingProjectSaveWorkItem_;
  std::string pendingAutosaveReason_;
  QTimer bootstrapRetry_;
  bool closed_ = false;
  // Late callbacks (probe answers, write completions) check this before touching the session.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf
