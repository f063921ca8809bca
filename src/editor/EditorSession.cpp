#include "editor/EditorSession.h"

#include "capture/AutoZoomRegionPlanner.h"
#include "editing/HistoryLines.h"
#include "editor/EditorLog.h"
#include "model/CursorDataPackage.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/DetachedThread.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qf {

namespace fs = std::filesystem;
using Telemetry = ProjectPersistenceTelemetry;

namespace {

constexpr std::string_view kNotSavedTitle = "Project Wasn\u2019t Saved";
// A write the package refused is tried again after this long, so a full disk that frees up or a
// folder that comes back gets the kept changes without another edit.
constexpr int kAutosaveRetryMilliseconds = 5000;

bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

bool sameURL(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  return a && b && standardizedURL(*a) == standardizedURL(*b);
}

std::string pathOrNil(const std::optional<fs::path>& path) { return path ? path->string() : std::string("nil"); }

std::string normalizedTelemetryID(const std::optional<std::string>& text) {
  if (!text) return "unknown";
  auto uuid = Uuid::fromString(*text);
  return uuid ? uuid->toLowerString() : std::string("unknown");
}

EditorFunnelTelemetryContext makeContext(const std::string& editorSessionID, const std::optional<std::string>& recordingSessionID,
                                         const std::optional<std::string>& projectID) {
  return {normalizedTelemetryID(editorSessionID), normalizedTelemetryID(recordingSessionID), normalizedTelemetryID(projectID)};
}

Telemetry::ContextSnapshot snapshotOf(const EditorFunnelTelemetryContext& context) {
  return {context.editorSessionID, context.recordingSessionID, context.projectID};
}

// File errors are the system's own (posix); the program's own refusals and encodings are other.
Telemetry::Failure failureOf(const ProjectStore::Failure& failure) {
  if (const auto* file = std::get_if<FileError>(&failure.value)) return {Telemetry::FailureDomainCategory::posix, file->errnoValue};
  if (const auto* store = std::get_if<ProjectStore::StoreError>(&failure.value)) return {Telemetry::FailureDomainCategory::other, static_cast<int>(*store)};
  return {Telemetry::FailureDomainCategory::other, 0};
}

Telemetry::Failure failureOf(const HistoryError& error) {
  if (error.kind == HistoryError::Case::fileError) return {Telemetry::FailureDomainCategory::posix, error.fileErrno};
  return {Telemetry::FailureDomainCategory::other, error.code()};
}

std::string sizeLabel(std::uintmax_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1e6;
  if (megabytes >= 1000) return fmt::format("{:.2f} GB", megabytes / 1000);
  return fmt::format("{:.0f} MB", megabytes);
}

// The screen recording's facts, read with FFmpeg on a thread of its own.
ScreenMediaProbe ffmpegProbe() {
  return [](const fs::path& screenURL, std::function<void(ScreenMediaFacts)> answer) {
    startDetachedThread("editor.media-probe", [screenURL, answer = std::move(answer)] {
      ScreenMediaFacts facts;
      MovieAsset asset(screenURL);
      if (auto duration = asset.loadDuration()) facts.durationSeconds = duration->seconds();
      else facts.error = "The screen recording could not be read: " + duration.error().message;
      if (auto tracks = asset.loadTracks()) {
        for (const auto& track : *tracks) {
          if (track.mediaType != MediaType::video || track.width <= 0 || track.height <= 0) continue;
          facts.videoSize = Size{static_cast<double>(track.width), static_cast<double>(track.height)};
          break;
        }
      }
      std::error_code ec;
      if (auto bytes = fs::file_size(screenURL, ec); !ec) facts.fileBytes = bytes;
      postToMainThread([answer, facts] { answer(facts); });
    });
  };
}

}  // namespace

// --- media load classification ---

bool EditorScreenLoadContext::isMissingScreenExpected() const {
  if (!requestedScreenURL) return false;
  if (!sameURL(requestedScreenURL, activePendingBootstrapScreenURL) && !sameURL(requestedScreenURL, activeRecordingOutputURLOverride))
    return false;
  if (!requestedPaths || !activePackageURL) return true;
  return standardizedURL(requestedPaths->packageURL) == standardizedURL(*activePackageURL);
}

EditorScreenLoadClassification classify(const EditorScreenLoadContext& context) {
  if (!context.requestedScreenURL) return EditorScreenLoadClassification::hardFailure;
  if (context.screenFileExists) return EditorScreenLoadClassification::ready;
  return context.isMissingScreenExpected() ? EditorScreenLoadClassification::transientBootstrap : EditorScreenLoadClassification::hardFailure;
}

EditorInitializationFailureReason failureReason(const QuillframeDocumentError& error) {
  using C = QuillframeDocumentError::Case;
  using R = EditorInitializationFailureReason;
  switch (error.kind) {
    case C::unsupportedSchemaVersion: return R::newerSchemaVersionRequired;
    case C::requiresNewerApp: return R::newerAppRequired;
    case C::requiresNewerCropVersion: return R::newerCropVersionRequired;
    case C::requiresNewerLayoutVersion: return R::newerLayoutVersionRequired;
    case C::invalidExtension: return R::invalidExtension;
    case C::invalidPackage: return R::invalidPackage;
    case C::missingManifest: return R::missingManifest;
    case C::corruptedManifest: return R::corruptedManifest;
    case C::corruptedProjectDocument: return R::corruptedProjectDocument;
    case C::missingScreenRecording: return R::missingScreenRecording;
  }
  return R::unknown;
}

// --- lifetime ---

EditorSession::EditorSession(EditorApplicationContext& application, Options options)
    : application_(application),
      options_(std::move(options)),
      editorSessionID_(options_.editorSessionID),
      persistenceTelemetry_([capture = options_.telemetry.capture](const std::string& event, const Json& properties) {
        if (capture) capture(event, properties);
      }),
      segmentManager_(std::make_unique<SegmentManager>([capture = options_.telemetry.capture](std::string_view event, const Json& properties) {
        if (capture) capture(event, properties);
      })) {
  if (!options_.probeScreenMedia) options_.probeScreenMedia = ffmpegProbe();
  if (!options_.openLocalFile)
    options_.openLocalFile = [](const fs::path& file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string()))); };
  pendingProjectSaveWorkItem_.setSingleShot(true);
  pendingProjectSaveWorkItem_.setInterval(kAutosaveIntervalMilliseconds);
  QObject::connect(&pendingProjectSaveWorkItem_, &QTimer::timeout, [this] { autosaveProject(pendingAutosaveReason_); });
  bootstrapRetry_.setSingleShot(true);
  segmentManager_->setSegmentsObserver([this](const std::vector<VideoSegment>&) {
    // Programmatic replacements (opening, undo, redo) are not the user's changes.
    if (!isApplyingUndoRedo_ && projectDocument_) markUnsavedChanges("segments");
  });
}

EditorSession::~EditorSession() {
  close();
  *alive_ = false;
}

void EditorSession::handleAppear() {
  if (options_.diagnostics) options_.diagnostics->finishLeftoverReceipt();
}

void EditorSession::close() {
  if (closed_) return;
  closed_ = true;
  bootstrapRetry_.stop();
  flushPendingEdits();
  // What the debounce still held reaches the package now rather than being dropped with the editor.
  const bool unsaved = pendingProjectSaveWorkItem_.isActive() || projectAutosaveRevision_.currentRevision > projectAutosaveRevision_.latestPersistedRevision;
  pendingProjectSaveWorkItem_.stop();
  if (unsaved && application_.autosaveEnabled && projectDocument_ && projectPaths_ && !projectSessionLoadErrorMessage_) {
    auto attempt = persistenceTelemetry_.beginAutosave(projectAutosaveRevision_.currentRevision);
    (void)saveProjectImpl(nullptr, attempt);
  }
  if (options_.diagnostics) options_.diagnostics->abandonActiveAttempt(std::nullopt);
  persistenceTelemetry_.endGenerationIfCurrent(activeVideoLoadID_, Telemetry::GenerationEndReason::projectClosed);
  admittedContext_.reset();
  segmentManager_->setEditorFunnelTelemetryBinding(std::nullopt);
  if (undoRedoManager_) undoRedoManager_->setPersistenceEnabled(false);
  setUndoRedoManager(nullptr);
  teardownPlayers();
}

void EditorSession::setUndoRedoManager(std::shared_ptr<UndoRedoManager> manager) {
  undoRedoManager_ = std::move(manager);
  segmentManager_->setUndoRedoManager(undoRedoManager_);
}

void EditorSession::capture(std::string_view event, Json properties) const {
  if (options_.telemetry.capture) options_.telemetry.capture(event, editorTelemetryContext().analyticsProperties(std::move(properties)));
}

EditorFunnelTelemetryContext EditorSession::contextFor(const PackageManifest& manifest) const {
  return makeContext(editorSessionID_, manifest.recordingSessionID, manifest.projectId);
}

EditorFunnelTelemetryContext EditorSession::editorTelemetryContext() const {
  if (admittedContext_) return *admittedContext_;
  return makeContext(editorSessionID_, std::nullopt, std::nullopt);
}

// --- admission ---

std::optional<EditorFunnelTelemetryContext> EditorSession::handleProjectURL(const std::optional<fs::path>& url) {
  const std::optional<fs::path> current =
      application_.currentProjectURL ? application_.currentProjectURL
      : application_.currentProjectPaths ? std::optional(application_.currentProjectPaths->packageURL)
                                         : std::nullopt;
  switch (EditorDiscardTransition::matches(discardTracker_, url, current)) {
    case EditorProjectURLDisposition::discardClearConsumed: return std::nullopt;
    case EditorProjectURLDisposition::stale:
      EditorLog::project().info("[PROJECT] Ignored stale editor project URL callback while a different project is current.");
      return std::nullopt;
    case EditorProjectURLDisposition::apply: break;
  }
  // The project being left keeps the edits made just before the switch.
  if (projectDocument_) {
    flushPendingEdits();
    if (pendingProjectSaveWorkItem_.isActive()) {
      pendingProjectSaveWorkItem_.stop();
      autosaveProject(pendingAutosaveReason_);
    }
  }
  closed_ = false;
  admittedContext_.reset();
  segmentManager_->setEditorFunnelTelemetryBinding(std::nullopt);
  const Uuid loadID = Uuid::random();
  activeVideoLoadID_ = loadID;
  persistenceTelemetry_.beginGeneration(loadID, Telemetry::GenerationEndReason::projectSwitched);
  if (options_.diagnostics) {
    std::optional<std::string> requestedProjectID;
    if (url && application_.currentProjectPaths && standardizedURL(application_.currentProjectPaths->packageURL) == standardizedURL(*url))
      requestedProjectID = application_.currentProjectPaths->projectId;
    const bool switching = activeRequestedProject_ && (!url || standardizedURL(*url) != activeRequestedProject_->packageURL);
    options_.diagnostics->beginAttempt(loadID, normalizedTelemetryID(editorSessionID_), requestedProjectID,
                                       switching ? EditorInitializationTransitionContext::projectSwitch
                                                 : EditorInitializationTransitionContext::editorOpening,
                                       url ? std::optional(standardizedURL(*url)) : std::nullopt);
  }
  isAdjustingSourceCrop = false;

  if (!url) {
    activeRequestedProject_.reset();
    std::optional<fs::path> screen;
    if (application_.currentProjectPaths) screen = application_.currentProjectPaths->screenRecordingURL;
    else if (application_.recorder) screen = application_.recorder->outputURL;
    loadEditorMedia(screen, std::nullopt, loadID);
    return std::nullopt;
  }

  const fs::path packageURL = standardizedURL(*url);
  const auto manifest = ProjectStore::readManifest(packageURL / "manifest.json");
  if (!manifest) {
    failProjectLoad(QuillframeDocumentError::of(QuillframeDocumentError::Case::missingManifest), EditorInitializationFailureStage::projectAdmission);
    return std::nullopt;
  }
  if (manifest->schemaVersion > PackageManifest::kHighestSchemaVersion) {
    failProjectLoad(QuillframeDocumentError::unsupportedSchemaVersion(manifest->schemaVersion), EditorInitializationFailureStage::projectAdmission);
    return std::nullopt;
  }
  if (!PackageManifest::isSupportedByCurrentApp(*manifest)) {
    failProjectLoad(QuillframeDocumentError::requiresNewerApp(manifest->minimumAppVersion), EditorInitializationFailureStage::projectAdmission);
    return std::nullopt;
  }
  application_.currentProjectManifest = manifest;
  if (activeVideoLoadID_ != loadID) return std::nullopt;
  if (options_.diagnostics) options_.diagnostics->noteProjectContext(loadID, manifest->projectId, manifest->recordingSessionID);

  auto context = contextFor(*manifest);
  const auto paths = ProjectStore::Paths::make(packageURL, manifest->projectId);
  if (!application_.currentProjectPaths || standardizedURL(application_.currentProjectPaths->packageURL) != packageURL)
    application_.currentProjectPaths = paths;
  activeRequestedProject_ = EditorDiscardTransition{packageURL, standardizedURL(paths.screenRecordingURL), manifest->projectId};
  loadEditorMedia(paths.screenRecordingURL, paths, loadID);
  return context;
}

// --- media load ---

void EditorSession::loadEditorMedia(const std::optional<fs::path>& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID) {
  EditorLog::appDelegate().notice("--- [CHECKPOINT 5A] EDITOR LOADER: Starting media load.");
  isProjectInitializing_ = true;
  projectSessionLoadErrorMessage_.reset();
  activeVideoLoadID_ = loadID;
  sourceVideoSize_.reset();
  showLargeProjectLoading_ = false;
  largeProjectSizeLabel_.reset();

  EditorScreenLoadContext context;
  context.requestedScreenURL = screenURL;
  context.requestedPaths = paths;
  context.activePackageURL = application_.currentProjectPaths ? std::optional(application_.currentProjectPaths->packageURL) : application_.currentProjectURL;
  if (application_.recorder) {
    context.activePendingBootstrapScreenURL = application_.recorder->pendingBootstrapScreenURL;
    context.activeRecordingOutputURLOverride = application_.recorder->recordingOutputURLOverride;
  }
  context.screenFileExists = screenURL && entryExists(*screenURL);
  const auto classification = classify(context);
  const auto package = paths ? std::optional(paths->packageURL) : std::nullopt;
  const auto override = context.activePendingBootstrapScreenURL ? context.activePendingBootstrapScreenURL : context.activeRecordingOutputURLOverride;

  if (classification == EditorScreenLoadClassification::transientBootstrap) {
    EditorLog::appDelegate().info(fmt::format(
        "[EDITOR_BOOTSTRAP] missingScreen expected=YES classification=transient package={} screen={} override={} preserveState=YES",
        pathOrNil(package), pathOrNil(screenURL), pathOrNil(override)));
    isProjectInitializing_ = false;
    showLargeProjectLoading_ = false;
    largeProjectSizeLabel_.reset();
    retryTransientBootstrap(*screenURL, paths, loadID, 0);
    return;
  }

  resetForLoad(paths);
  if (classification == EditorScreenLoadClassification::hardFailure) {
    EditorLog::appDelegate().info(fmt::format(
        "[EDITOR_BOOTSTRAP] missingScreen expected={} classification=hardFailure package={} screen={} override={} destructiveReset=YES",
        context.isMissingScreenExpected() ? "YES" : "NO", pathOrNil(package), pathOrNil(screenURL), pathOrNil(override)));
    failProjectLoad(QuillframeDocumentError::of(QuillframeDocumentError::Case::missingScreenRecording), EditorInitializationFailureStage::screenResolution);
    return;
  }
  continueReadyLoad(*screenURL, paths, loadID);
}

// The recording that writes the screen file is still being finished: the load is tried again
// until the file is there, the load has been replaced, or the recorder stops announcing it.
void EditorSession::retryTransientBootstrap(const fs::path& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID,
                                            int attempt) {
  if (attempt >= kBootstrapRetryLimit) return;
  bootstrapRetry_.disconnect();
  QObject::connect(&bootstrapRetry_, &QTimer::timeout, [this, screenURL, paths, loadID, attempt] {
    if (activeVideoLoadID_ != loadID || closed_) return;
    if (entryExists(screenURL)) {
      EditorLog::appDelegate().info(fmt::format("[EDITOR_BOOTSTRAP] missingScreen resolved after retries={} screen={}", attempt + 1, screenURL.string()));
      loadEditorMedia(screenURL, paths, loadID);
      return;
    }
    retryTransientBootstrap(screenURL, paths, loadID, attempt + 1);
  });
  bootstrapRetry_.start(kBootstrapRetryMilliseconds);
}

void EditorSession::resetForLoad(const std::optional<ProjectStore::Paths>& paths) {
  teardownPendingWork();
  projectPaths_ = paths;
  projectDocument_.reset();
  setUndoRedoManager(nullptr);
  exportAudioReview_.reset();
  exportAudioReviewError_.reset();
  persistenceOutcome_.reset();
  persistenceErrorMessage_.reset();
  previewReady_.reset();
}

void EditorSession::continueReadyLoad(const fs::path& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID) {
  std::error_code ec;
  if (const auto bytes = fs::file_size(screenURL, ec); !ec && bytes >= kLargeProjectThresholdBytes) {
    showLargeProjectLoading_ = true;
    largeProjectSizeLabel_ = sizeLabel(bytes);
  }
  screenURL_ = screenURL;
  const fs::path folder = screenURL.parent_path();
  const fs::path cameraURL = paths ? paths->cameraRecordingURL : folder / "camera.mov";
  const fs::path microphoneURL = paths ? paths->microphoneRecordingURL : folder / "microphone.m4a";
  const auto cursorURL = paths ? std::optional(paths->cursorDataURL) : std::nullopt;
  const bool cameraExists = entryExists(cameraURL);
  bool microphoneExists = entryExists(microphoneURL);
  if (application_.recorder && application_.recorder->unusableMicrophoneSidecars.contains(standardizedURL(microphoneURL))) microphoneExists = false;
  EditorLog::appDelegate().notice(fmt::format("--- [CHECKPOINT 5B] EDITOR DISCOVERY: Camera file exists: {}. Mic file exists: {}", cameraExists,
                                              microphoneExists));
  hasCameraTrack_ = cameraExists;
  cameraURL_ = cameraExists ? std::optional(cameraURL) : std::nullopt;
  microphoneURL_ = microphoneExists ? std::optional(microphoneURL) : std::nullopt;

  if (options_.diagnostics) {
    const auto bytes = fs::file_size(screenURL, ec);
    options_.diagnostics->noteMediaFacts(loadID, ec ? std::nullopt : std::optional(static_cast<std::int64_t>(bytes)), cursorURL && entryExists(*cursorURL));
  }
  loadedCursorClickCount_.reset();
  if (cursorURL) {
    if (auto bytes = readFile(*cursorURL, 256ull * 1024 * 1024); bytes) {
      if (auto json = parseJson(*bytes); json) {
        if (auto package = CursorDataPackage::decode(*json); package && package->clickTimestamps)
          loadedCursorClickCount_ = static_cast<std::int64_t>(package->clickTimestamps->size());
      }
    }
  }

  loadCameraOverlay(cameraURL_, microphoneExists, loadID);
  startBootstrapPreviewItem(screenURL, microphoneURL_, loadID);

  options_.probeScreenMedia(screenURL, [this, alive = std::weak_ptr<bool>(alive_), loadID, screenURL, paths](ScreenMediaFacts facts) {
    if (alive.expired() || activeVideoLoadID_ != loadID) return;
    if (!facts.durationSeconds) {
      failProjectLoad(facts.error.value_or("The screen recording could not be read."), EditorInitializationFailureStage::mediaMetadata,
                      EditorInitializationFailureReason::mediaLoadFailed);
      return;
    }
    if (facts.videoSize && facts.videoSize->width > 0 && facts.videoSize->height > 0) sourceVideoSize_ = facts.videoSize;
    const double seconds = *facts.durationSeconds;
    openProjectSession(loadID, screenURL, paths, std::isfinite(seconds) && seconds > 0 ? seconds : 1.0);
  });
}

// --- session start ---

void EditorSession::openProjectSession(const Uuid& loadID, const fs::path& screenURL, const std::optional<ProjectStore::Paths>& paths,
                                       double duration) {
  if (activeVideoLoadID_ != loadID) return;
  totalDuration_ = duration;
  segmentManager_->initializeSingleSegment(duration);
  const auto packageURL = paths ? std::optional(paths->packageURL) : ProjectStore::enclosingPackageURL(screenURL);
  if (!packageURL) {
    EditorLog::project().error(fmt::format("[PROJECT] Unable to determine package URL for {}", screenURL.filename().string()));
    // Without a package nothing the user edits could be kept: the load ends with a message
    // instead of leaving an editor whose changes go nowhere.
    failProjectLoad("This recording is not inside a Quillframe project, so it cannot be edited. Open the project that holds it.",
                    EditorInitializationFailureStage::projectPersistence, EditorInitializationFailureReason::invalidPackage);
    return;
  }
  initializeProjectSession(*packageURL, loadID, duration);
}

std::vector<ZoomRegion> EditorSession::seedZoomRegions(const ProjectStore::Paths& paths) const {
  // The recorder's proposals belong to the recording it just made; any other package plans its
  // own from its own clicks.
  if (application_.recorder && sameURL(application_.recorder->outputURL, paths.screenRecordingURL)) return application_.recorder->generatedZoomRegions;
  auto bytes = readFile(paths.cursorDataURL, 256ull * 1024 * 1024);
  if (!bytes) return {};
  auto json = parseJson(*bytes);
  if (!json) return {};
  auto package = CursorDataPackage::decode(*json);
  if (!package || !package->insideClickTimestamps) return {};
  std::vector<AutoZoomRegionPlanner::Candidate> candidates;
  for (double timestamp : *package->insideClickTimestamps) candidates.push_back({timestamp, std::nullopt, std::nullopt});
  std::vector<ZoomRegion> regions;
  for (const auto& draft : AutoZoomRegionPlanner::plan(candidates, totalDuration_))
    regions.push_back(ZoomRegion::make(draft.startTime, draft.duration, ZoomRegion::kProposedZoomLevel, ZoomType::auto_, std::nullopt,
                                       FollowStyle::balanced, draft.normalizedTargetRect));
  return regions;
}

void EditorSession::initializeProjectSession(const fs::path& packageURL, const Uuid& loadID, double duration) {
  const auto manifest = ProjectStore::readManifest(packageURL / "manifest.json");
  if (!manifest) {
    failProjectLoad(QuillframeDocumentError::of(QuillframeDocumentError::Case::missingManifest), EditorInitializationFailureStage::projectManifestReload);
    return;
  }
  if (manifest->schemaVersion > PackageManifest::kHighestSchemaVersion) {
    failProjectLoad(QuillframeDocumentError::unsupportedSchemaVersion(manifest->schemaVersion), EditorInitializationFailureStage::projectManifestReload);
    return;
  }
  if (!PackageManifest::isSupportedByCurrentApp(*manifest)) {
    failProjectLoad(QuillframeDocumentError::requiresNewerApp(manifest->minimumAppVersion), EditorInitializationFailureStage::projectManifestReload);
    return;
  }
  application_.currentProjectManifest = manifest;
  if (options_.diagnostics) options_.diagnostics->admitProject(loadID, manifest->projectId, manifest->recordingSessionID);
  const auto paths = ProjectStore::Paths::make(packageURL, manifest->projectId);
  projectPaths_ = paths;
  // A long history parses while the project document loads; the manager uses it only if the file
  // is unchanged when it reads it.
  HistoryPrefetch historyPrefetch(paths.historyURL);

  const auto review = readExportAudioReview(packageURL);
  exportAudioReview_ = review.review;
  exportAudioReviewError_ = review.unreadable ? std::optional<std::string>("The saved audio review could not be read. Listen to your export before sharing.")
                                              : std::nullopt;
  if (!application_.currentProjectPaths || standardizedURL(application_.currentProjectPaths->packageURL) != standardizedURL(packageURL))
    application_.currentProjectPaths = paths;

  std::optional<ProjectStore::ProjectDocument> loaded;
  auto result = ProjectStore::loadProjectDocument(paths.projectDocumentURL);
  if (auto* corrupted = std::get_if<ProjectStore::ProjectDocumentLoadResult::Corrupted>(&result.value)) {
    const auto& error = corrupted->error;
    if (error.document && error.document->crop && error.document->crop->kind == SourceCropValidationError::Kind::unsupportedVersion)
      return failProjectPersistence(QuillframeDocumentError::requiresNewerCropVersion(error.document->crop->version).errorDescription(),
                                    EditorInitializationFailureReason::newerCropVersionRequired);
    return failProjectPersistence(QuillframeDocumentError::of(QuillframeDocumentError::Case::corruptedProjectDocument).errorDescription(),
                                  EditorInitializationFailureReason::corruptedProjectDocument);
  }
  if (auto* document = std::get_if<ProjectStore::ProjectDocumentLoadResult::Loaded>(&result.value)) {
    if (!ProjectStore::documentFitsSchema(manifest->schemaVersion, document->document))
      return failProjectPersistence(ProjectStore::Failure{ProjectStore::StoreError::corruptedProjectDocument}.message(),
                                    EditorInitializationFailureReason::corruptedProjectDocument);
    loaded = document->document;
  }

  auto manager = std::make_shared<UndoRedoManager>(
      paths.historyURL, UndoRedoManager::atomicWrite(), UndoRedoManager::exclusiveWrite(),
      [](std::string_view stage, const HistoryError& error, bool checkpointRequired) {
        EditorLog::project().error(fmt::format("[PROJECT] History persistence failed stage={} checkpointRequired={} error={}", stage,
                                               checkpointRequired, error.description()));
      },
      options_.telemetry);

  EditorDocument base, current;
  EditorProjectPersistenceOutcome outcome;
  const bool autosave = application_.autosaveEnabled;
  if (loaded) {
    manager->setBaseDocument(loaded->baseDocument);
    (void)manager->loadHistory(loaded->currentDocument, duration, &historyPrefetch);
    base = manager->baseDocument().value_or(loaded->baseDocument);
    current = loaded->currentDocument;
    projectDocument_ = ProjectStore::ProjectDocument{base, current};
    EditorLog::project().info(fmt::format("[PROJECT] Loaded existing project document ({})", paths.projectId));
    outcome = EditorProjectPersistenceOutcome::loadedExisting;
  } else {
    if (zoomRegions_.empty()) zoomRegions_ = seedZoomRegions(paths);
    base = makeEditorDocument();
    base.totalSourceDuration = duration;
    manager->setBaseDocument(base);
    auto replayed = manager->loadHistory(std::nullopt, duration, &historyPrefetch);
    if (manager->hasIncompatibleHistory())
      return failProjectPersistence(QuillframeDocumentError::of(QuillframeDocumentError::Case::corruptedProjectDocument).errorDescription(),
                                    EditorInitializationFailureReason::corruptedProjectDocument);
    current = replayed.value_or(base);
    projectDocument_ = ProjectStore::ProjectDocument{base, current};
    if (autosave) {
      if (auto saved = ProjectStore::saveProjectDocument(*projectDocument_, paths.projectDocumentURL); !saved)
        return failProjectPersistence(saved.error().message(), std::nullopt);
      ProjectStore::touchManifest(paths.manifestURL);
      EditorLog::project().info(fmt::format("[PROJECT] Created project document ({})", paths.projectId));
      outcome = EditorProjectPersistenceOutcome::persistedNew;
    } else {
      outcome = replayed ? EditorProjectPersistenceOutcome::replayedInMemory : EditorProjectPersistenceOutcome::synthesizedInMemory;
      EditorLog::project().info(fmt::format("[PROJECT] {} memory without modifying the original package ({})",
                                            replayed ? "Replayed legacy history into" : "Synthesized project document in", paths.projectId));
    }
  }

  EditorLog::project().info("[PROJECT] Applying restored current document as reopen source of truth");
  if (manager->hasIncompatibleHistory())
    return failProjectPersistence(QuillframeDocumentError::of(QuillframeDocumentError::Case::corruptedProjectDocument).errorDescription(),
                                  EditorInitializationFailureReason::corruptedProjectDocument);
  applyDocument(current);
  const bool persistence = autosave && !manager->hasIncompatibleHistory();
  manager->setPersistenceEnabled(persistence);
  EditorLog::defaultLog().info(fmt::format("[UNDO_REDO] Persistence {}", persistence ? "ENABLED" : "DISABLED"));
  setUndoRedoManager(manager);
  persistenceOutcome_ = outcome;

  if (activeVideoLoadID_ != loadID || projectSessionLoadErrorMessage_) return;
  const auto context = contextFor(*manifest);
  admittedContext_ = context;
  segmentManager_->setEditorFunnelTelemetryBinding(EditorFunnelTelemetryBinding{context});
  (void)persistenceTelemetry_.isCurrentLoad(loadID, snapshotOf(context));
  if (options_.diagnostics) {
    if (!options_.players || options_.players->currentItemLoadID() != loadID || previewReady_ != true)
      options_.diagnostics->resetPlayerOutcome(loadID);
    options_.diagnostics->noteProjectPersistence(loadID, outcome);
  }

  std::int64_t autoZooms = 0;
  for (const auto& region : current.zoomRegions)
    if (region.origin != ZoomOrigin::manual) ++autoZooms;
  Json properties{{"zoom_count", current.zoomRegions.size()},
                  {"auto_zoom_count", autoZooms},
                  {"project_persistence", std::string(toString(outcome))},
                  {"project_edited", current != base}};
  if (loadedCursorClickCount_) properties["click_count"] = *loadedCursorClickCount_;
  capture("editor_project_loaded", std::move(properties));
  EditorLog::project().info(fmt::format("[PROJECT] Session initialized for {}", paths.projectId));
  finishInitialization();
}

void EditorSession::failProjectPersistence(const std::string& description, std::optional<EditorInitializationFailureReason> reason) {
  failProjectLoad(description, EditorInitializationFailureStage::projectPersistence, reason);
  EditorLog::project().error(fmt::format("[PROJECT] Failed to initialize project: {}", description));
  finishInitialization();
}

void EditorSession::finishInitialization() {
  isProjectInitializing_ = false;
  showLargeProjectLoading_ = false;
  largeProjectSizeLabel_.reset();
}

// --- teardown ---

void EditorSession::teardownPendingWork() {
  pendingProjectSaveWorkItem_.stop();
  bootstrapRetry_.stop();
}

void EditorSession::teardownSession() {
  teardownPendingWork();
  if (undoRedoManager_) {
    undoRedoManager_->setPersistenceEnabled(false);
    EditorLog::defaultLog().info("[UNDO_REDO] Persistence DISABLED");
  }
  // Pending speed changes belong to the package that is going away; they are dropped with it.
  segmentManager_->cancelScheduledSpeedFlush();
  setUndoRedoManager(nullptr);
  projectDocument_.reset();
  projectPaths_.reset();
}

void EditorSession::teardownPlayers() {
  if (options_.players) options_.players->clearItems();
  previewReady_.reset();
  previewBuild_.reset();
  previewAudioMixPlan_.reset();
  ++previewItemToken_;
}

void EditorSession::failProjectLoad(const QuillframeDocumentError& error, EditorInitializationFailureStage stage) {
  failProjectLoad(error.errorDescription(), stage, failureReason(error),
                  EditorInitializationErrorDetail::make("QuillframeDocumentError", static_cast<std::int64_t>(error.kind)));
}

void EditorSession::failProjectLoad(const std::string& description, EditorInitializationFailureStage stage,
                                    std::optional<EditorInitializationFailureReason> reason) {
  failProjectLoad(description, stage, reason, EditorInitializationErrorDetail::make("Quillframe.EditorSession", 0));
}

void EditorSession::failProjectLoad(const std::string& description, EditorInitializationFailureStage stage,
                                    std::optional<EditorInitializationFailureReason> reason, const EditorInitializationErrorDetail& detail) {
  persistenceTelemetry_.endGenerationIfCurrent(activeVideoLoadID_, Telemetry::GenerationEndReason::projectRejected);
  admittedContext_.reset();
  segmentManager_->setEditorFunnelTelemetryBinding(std::nullopt);
  if (projectSessionLoadErrorMessage_) return;
  if (options_.diagnostics)
    options_.diagnostics->recordProjectFailure(activeVideoLoadID_, stage, reason.value_or(EditorInitializationFailureReason::unknown), detail);
  EditorLog::project().error(fmt::format("[PROJECT] Project load failed stage={} reason={}", toString(stage),
                                         toString(reason.value_or(EditorInitializationFailureReason::unknown))));
  const Uuid failureLoadID = Uuid::random();
  activeVideoLoadID_ = failureLoadID;
  teardownSession();
  projectSessionLoadErrorMessage_ = description;
  isAdjustingSourceCrop = false;
  teardownPlayers();
  isProjectInitializing_ = false;
  showLargeProjectLoading_ = false;
  largeProjectSizeLabel_.reset();
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_), failureLoadID] {
    if (alive.expired() || activeVideoLoadID_ != failureLoadID || !projectSessionLoadErrorMessage_) return;
    if (application_.editorWindowVisible && application_.presentOpenProjectError)
      application_.presentOpenProjectError("Unable to Open Project", *projectSessionLoadErrorMessage_);
  });
}

void EditorSession::handleDiscardTransition(const EditorDiscardTransition& transition) {
  if (!activeRequestedProject_ || !(*activeRequestedProject_ == transition)) {
    EditorLog::project().info("[PROJECT] Ignored discard transition that did not match the active editor project.");
    return;
  }
  discardTracker_.pendingClear = transition;
  persistenceTelemetry_.endGenerationIfCurrent(activeVideoLoadID_, Telemetry::GenerationEndReason::projectClosed);
  if (options_.diagnostics) options_.diagnostics->abandonActiveAttempt(EditorInitializationTransitionContext::intentionalDiscard);
  activeRequestedProject_.reset();
  admittedContext_.reset();
  segmentManager_->setEditorFunnelTelemetryBinding(std::nullopt);
  activeVideoLoadID_ = Uuid::random();
  teardownSession();
  projectSessionLoadErrorMessage_.reset();
  isAdjustingSourceCrop = false;
  teardownPlayers();
  isProjectInitializing_ = false;
  showLargeProjectLoading_ = false;
  largeProjectSizeLabel_.reset();
}

// --- the document ---

void EditorSession::applyDocument(const EditorDocument& document) {
  isApplyingUndoRedo_ = true;
  EditorLog::defaultLog().info(fmt::format("[UNDO_REDO] applyDocument called - current UI has {} zoom regions, incoming doc has {}",
                                           zoomRegions_.size(), document.zoomRegions.size()));
  segmentManager_->replaceSegments(document.segments);
  zoomRegions_ = document.zoomRegions;
  zoomEffectsEnabled_ = document.zoomEffectsEnabled;
  layoutState_ = document.layoutState;
  appliedLook_ = document.appliedLook;
  settings_ = document.settings;
  syncAudioStateFromSettings();
  lastAppliedSettingsSnapshot_ = settings_;
  EditorLog::defaultLog().info(
      fmt::format("[UNDO_REDO] Applied document with {} segments, {} zoom regions", document.segments.size(), document.zoomRegions.size()));
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) isApplyingUndoRedo_ = false;
  });
}

void EditorSession::syncAudioStateFromSettings() {
  const EditorAudioState before = editorAudioState_;
  editorAudioState_.isSystemEnabled = settings_.audioSystemEnabled;
  editorAudioState_.isMicEnabled = settings_.audioMicEnabled;
  editorAudioState_.systemGainPercent = settings_.audioSystemGainPercent;
  editorAudioState_.micGainPercent = settings_.audioMicGainPercent;
  editorAudioState_.autoDuckEnabled = settings_.audioAutoDuckEnabled;
  // A role the preview item lacks stays off, whichever of the document and the item came first.
  if (previewBuild_) disableUnmappedAudioRoles();
  afterAudioStateChange(before);
}

EditorDocument EditorSession::makeEditorDocument() const {
  EditorDocument document;
  document.appliedLook = appliedLook_;
  document.layoutState = layoutState_;
  document.segments = segmentManager_->segments();
  document.zoomRegions = zoomRegions_;
  document.zoomEffectsEnabled = zoomEffectsEnabled_;
  document.settings = settings_;
  document.totalSourceDuration = totalDuration_;
  return document;
}

void EditorSession::recordEditOperation(const EditOperation& operation) {
  if (undoRedoManager_) noteHistoryResult(undoRedoManager_->recordOperation(operation));
}

void EditorSession::noteHistoryResult(const std::expected<void, HistoryError>& result) {
  if (result) return;
  // The edit stays in memory; the next autosave or Save writes the whole history again.
  persistenceErrorMessage_ =
      "Your latest change could not be written to the project. It is kept while the project is open and will be saved again. " +
      result.error().description();
  EditorLog::project().error(fmt::format("[PROJECT] Edit could not be written to the history: {}", result.error().description()));
}

void EditorSession::flushPendingEdits() {
  segmentManager_->cancelScheduledSpeedFlush();
  // A recorded speed change is a change of the document: it counts for the save that follows.
  if (!segmentManager_->pendingSpeedChanges().empty() && projectDocument_) ++projectAutosaveRevision_.currentRevision;
  if (auto flushed = segmentManager_->flushPendingSpeedChanges(); !flushed && flushed.error().history)
    noteHistoryResult(std::unexpected(*flushed.error().history));
}

void EditorSession::addZoomRegion(const ZoomRegion& region) {
  zoomRegions_.push_back(region);
  recordEditOperation(EditOperation(ZoomCreatePayload{region}));
  markUnsavedChanges("zoom region added");
}

void EditorSession::removeZoomRegion(const Uuid& id) {
  auto it = std::find_if(zoomRegions_.begin(), zoomRegions_.end(), [&](const ZoomRegion& region) { return region.id == id; });
  if (it == zoomRegions_.end()) return;
  const ZoomRegion removed = *it;
  zoomRegions_.erase(it);
  recordEditOperation(EditOperation(ZoomDeletePayload{id, removed}));
  markUnsavedChanges("zoom region removed");
}

void EditorSession::updateSettings(const SettingsSnapshot& settings) {
  if (settings == settings_) return;
  settings_ = settings;
  // The audio switches and gains are the preview's and the export's levels too.
  syncAudioStateFromSettings();
  recordEditOperation(EditOperation(settings));
  markUnsavedChanges("settings changed");
}

bool EditorSession::undo() {
  if (!undoRedoManager_ || !undoRedoManager_->canUndo()) return false;
  flushPendingEdits();
  auto step = undoRedoManager_->undo();
  if (step.persistenceError) noteHistoryResult(std::unexpected(*step.persistenceError));
  if (!step.document) return false;
  applyDocument(*step.document);
  markUnsavedChanges("undo");
  return true;
}

bool EditorSession::redo() {
  if (!undoRedoManager_ || !undoRedoManager_->canRedo()) return false;
  auto step = undoRedoManager_->redo();
  if (step.persistenceError) noteHistoryResult(std::unexpected(*step.persistenceError));
  if (!step.document) return false;
  applyDocument(*step.document);
  markUnsavedChanges("redo");
  return true;
}

void EditorSession::markUnsavedChanges(const std::string& reason) {
  ++projectAutosaveRevision_.currentRevision;
  application_.hasUnsavedChanges = true;
  scheduleProjectAutosave(reason);
}

// --- autosave ---

void EditorSession::scheduleProjectAutosave(const std::string& reason) {
  if (!application_.autosaveEnabled || closed_) return;
  if (undoRedoManager_ && undoRedoManager_->hasIncompatibleHistory()) {
    if (auto attempt = persistenceTelemetry_.beginAutosave(projectAutosaveRevision_.currentRevision))
      persistenceTelemetry_.recordAutosaveResult(*attempt, Telemetry::WriteStage::historyValidation, {Telemetry::FailureDomainCategory::persistencePolicy, 4});
    EditorLog::project().error("[PROJECT] Autosave refused incompatible history");
    return;
  }
  pendingAutosaveReason_ = reason;
  pendingProjectSaveWorkItem_.start();
}

void EditorSession::autosaveProject(const std::string& reason) {
  const std::uint64_t revision = projectAutosaveRevision_.currentRevision;
  const auto attempt = persistenceTelemetry_.beginAutosave(revision);
  auto record = [&](Telemetry::WriteStage stage, Telemetry::Failure failure) {
    if (attempt) persistenceTelemetry_.recordAutosaveResult(*attempt, stage, failure);
  };
  if (projectSessionLoadErrorMessage_) return record(Telemetry::WriteStage::preflight, {Telemetry::FailureDomainCategory::persistencePolicy, 2});
  if (!projectDocument_ || !projectPaths_) return record(Telemetry::WriteStage::preflight, {Telemetry::FailureDomainCategory::persistencePolicy, 3});
  if (undoRedoManager_ && undoRedoManager_->hasIncompatibleHistory()) {
    record(Telemetry::WriteStage::historyValidation, {Telemetry::FailureDomainCategory::persistencePolicy, 4});
    application_.hasUnsavedChanges = true;
    EditorLog::project().error("[PROJECT] Autosave refused incompatible history");
    return;
  }
  ProjectStore::ProjectDocument document{projectDocument_->baseDocument, makeEditorDocument()};
  if (undoRedoManager_) {
    if (auto base = undoRedoManager_->baseDocument()) document.baseDocument = *base;
    if (auto written = undoRedoManager_->saveCheckpoint(projectPaths_->historyURL); !written) {
      record(Telemetry::WriteStage::historyExport, failureOf(written.error()));
      application_.hasUnsavedChanges = true;
      EditorLog::project().error(fmt::format("[PROJECT] Autosave could not preserve history: {}", written.error().description()));
      persistenceErrorMessage_ = "Quillframe could not save your latest changes. They are kept while the project is open and will be saved again. " +
                                 written.error().description();
      QTimer::singleShot(kAutosaveRetryMilliseconds, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) scheduleProjectAutosave("retry after failed autosave");
      });
      return;
    }
  }
  projectDocument_ = document;
  const auto paths = *projectPaths_;
  const auto packageURL = standardizedURL(paths.packageURL);
  auto alive = std::weak_ptr<bool>(alive_);
  ProjectDocumentWriteSerializer::shared().enqueue<ProjectStore::Failure>(
      [document, url = paths.projectDocumentURL]() { return ProjectStore::persistProjectDocument(document, url); },
      [this, alive, packageURL, paths, attempt, revision, reason](ProjectStore::Result<void> result) {
        postToMainThread([this, alive, result, packageURL, paths, attempt, revision, reason] {
          if (!alive.expired()) finishAutosaveWrite(result, packageURL, paths, attempt, revision, reason);
        });
      });
}

void EditorSession::finishAutosaveWrite(const ProjectStore::Result<void>& result, const fs::path& packageURL, const ProjectStore::Paths& paths,
                                        std::optional<Telemetry::AutosaveAttempt> attempt, std::uint64_t revision, const std::string& reason) {
  if (!projectPaths_ || standardizedURL(projectPaths_->packageURL) != packageURL) return;
  if (!result) {
    if (attempt) persistenceTelemetry_.recordAutosaveResult(*attempt, Telemetry::WriteStage::documentWrite, failureOf(result.error()));
    if (projectAutosaveRevision_.latestPersistedRevision < revision) {
      application_.hasUnsavedChanges = true;
      // Shown, not only logged: the user must know the package is behind what they see.
      persistenceErrorMessage_ = "Quillframe could not save your latest changes. They are kept while the project is open and will be saved again. " +
                                 result.error().message();
      QTimer::singleShot(kAutosaveRetryMilliseconds, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) scheduleProjectAutosave("retry after failed autosave");
      });
    }
    EditorLog::project().error(fmt::format("[PROJECT] Autosave failed: {}", result.error().message()));
    return;
  }
  ProjectStore::touchManifest(paths.manifestURL);
  if (attempt) persistenceTelemetry_.acknowledgeRevision(*attempt, projectAutosaveRevision_.currentRevision);
  projectAutosaveRevision_.latestPersistedRevision = std::max(projectAutosaveRevision_.latestPersistedRevision, revision);
  if (projectAutosaveRevision_.currentRevision == revision) {
    application_.hasUnsavedChanges = false;
    persistenceErrorMessage_.reset();
  }
  EditorLog::project().debug(fmt::format("[PROJECT] Autosaved project ({})", reason));
}

// --- manual save ---

ProjectSaveOutcome EditorSession::saveProject() {
  auto attempt = persistenceTelemetry_.beginManualSave();
  return saveProjectImpl(attempt.get(), std::nullopt);
}

ProjectSaveOutcome EditorSession::saveProjectImpl(Telemetry::ManualSaveAttempt* manual, std::optional<Telemetry::AutosaveAttempt> autosave) {
  auto fail = [&](std::string message, Telemetry::WriteStage stage, Telemetry::Failure failure) {
    if (manual) persistenceTelemetry_.finishManualSave(*manual, Telemetry::SaveOutcome::failed, stage, failure, std::nullopt, std::nullopt);
    if (autosave) persistenceTelemetry_.recordAutosaveResult(*autosave, stage, failure);
    return ProjectSaveOutcome::failed(std::string(kNotSavedTitle), std::move(message));
  };
  if (projectSessionLoadErrorMessage_)
    return fail(*projectSessionLoadErrorMessage_, Telemetry::WriteStage::preflight, {Telemetry::FailureDomainCategory::persistencePolicy, 2});
  if (!projectPaths_)
    return fail("Quillframe could not find the active project. The project remains open; try Save As or try saving again.",
                Telemetry::WriteStage::preflight, {Telemetry::FailureDomainCategory::persistencePolicy, 3});
  const bool autosaveWasPending = pendingProjectSaveWorkItem_.isActive();
  pendingProjectSaveWorkItem_.stop();
  flushPendingEdits();

  const EditorDocument current = makeEditorDocument();
  EditorDocument base = current;
  if (undoRedoManager_ && undoRedoManager_->baseDocument()) base = *undoRedoManager_->baseDocument();
  else if (projectDocument_) base = projectDocument_->baseDocument;
  const ProjectStore::ProjectDocument document{base, current};

  auto writeFailure = [&](const std::string& description, Telemetry::WriteStage stage, Telemetry::Failure failure) {
    EditorLog::project().error(fmt::format("[PROJECT] Manual save failed: {}", description));
    auto outcome = fail("Quillframe kept the project open so your changes are not discarded. " + description, stage, failure);
    if (autosaveWasPending) scheduleProjectAutosave("restore after incomplete Save");
    return outcome;
  };
  if (undoRedoManager_) {
    if (auto valid = undoRedoManager_->validateExistingHistory(); !valid)
      return writeFailure(valid.error().description(), Telemetry::WriteStage::historyValidation, failureOf(valid.error()));
    if (auto written = undoRedoManager_->saveCheckpoint(projectPaths_->historyURL); !written)
      return writeFailure(written.error().description(), Telemetry::WriteStage::historyExport, failureOf(written.error()));
  }
  if (auto saved = ProjectStore::saveProjectDocument(document, projectPaths_->projectDocumentURL); !saved)
    return writeFailure(saved.error().message(), Telemetry::WriteStage::documentWrite, failureOf(saved.error()));

  ProjectStore::touchManifest(projectPaths_->manifestURL);
  if (exportAudioReview_) saveExportAudioReview(*exportAudioReview_, projectPaths_->packageURL, true);
  if (undoRedoManager_) {
    undoRedoManager_->setPersistenceEnabled(application_.autosaveEnabled);
    EditorLog::defaultLog().info(fmt::format("[UNDO_REDO] Persistence {}", application_.autosaveEnabled ? "ENABLED" : "DISABLED"));
  }
  projectAutosaveRevision_.latestPersistedRevision = std::max(projectAutosaveRevision_.latestPersistedRevision, projectAutosaveRevision_.currentRevision);
  application_.hasUnsavedChanges = false;
  projectDocument_ = document;
  persistenceErrorMessage_.reset();
  EditorLog::project().info("[PROJECT] Manual save completed");
  if (manual)
    persistenceTelemetry_.finishManualSave(*manual, Telemetry::SaveOutcome::succeeded, Telemetry::WriteStage::completed, std::nullopt,
                                           projectAutosaveRevision_.currentRevision, projectAutosaveRevision_.currentRevision);
  if (autosave) persistenceTelemetry_.acknowledgeRevision(*autosave, projectAutosaveRevision_.currentRevision);
  return ProjectSaveOutcome::saved();
}

}  // namespace qf
