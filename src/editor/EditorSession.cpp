/*
 * Takes a project from its address to an editable document and keeps it undoable, saved and
 * exportable until it is left. `handleProjectURL` checks the manifest and starts a media load; the
 * loader calls back into `startMedia`, then `openProjectSession`, which reads or creates the
 * document and applies it. `activeVideoLoadID_` names the current load, and late answers are
 * compared with it, so changing it abandons a load. Edits change the live fields and are passed to
 * the history and the saver. Helpers reach the session through callbacks that read its state when
 * called.
 */
#include "editor/EditorSession.h"

#include "capture/AutoZoomRegionPlanner.h"
#include "editing/HistoryLines.h"
#include "editor/EditorLog.h"
#include "model/CursorDataPackage.h"
#include "model/SegmentMapping.h"
#include "project/PackageFile.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/FileManagerReveal.h"
#include "platform/system/Files.h"
#include "platform/system/MemoryDiagnostics.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qf {

namespace fs = std::filesystem;
using Telemetry = ProjectPersistenceTelemetry;

namespace {

// Two absent paths don't count as the same, so a recorder without an output matches no recording.
bool sameURL(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  return a && b && standardizedURL(*a) == standardizedURL(*b);
}

// Telemetry gets either a lower-case UUID or the word `unknown`: an ID in another form is not
// passed on, and one ID has one spelling.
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

}  // namespace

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
  // The switch has no default, so a kind added later without a line above arrives here as
  // `unknown`, and a compiler warning about unhandled cases can still point at it.
  return R::unknown;
}

// --- lifetime ---

EditorSession::EditorSession(EditorApplicationContext& application, Options options)
    : application_(application),
      options_(std::move(options)),
      editorSessionID_(options_.editorSessionID),
      persistenceTelemetry_([capture = options_.telemetry.capture](const std::string& event, const Json& properties) {
        // The function is copied into the lambda rather than reached through the session, so these
        // reports don't depend on `this`. With no function set, the event is dropped.
        if (capture) capture(event, properties);
      }),
      segmentManager_(std::make_unique<SegmentManager>([capture = options_.telemetry.capture](std::string_view event, const Json& properties) {
        if (capture) capture(event, properties);
      })),
      camera_(EditorCameraOverlay::Context{
          .player = [this] { return options_.players ? options_.players->cameraPlayer() : nullptr; },
          .currentLoadID = [this] { return activeVideoLoadID_; },
          .isCurrent = [this](const EditorCameraOverlay::Subject& subject) {
            // The load ID alone isn't enough: restoring after an export installs a new main item
            // within the same load, and then only the item token differs.
            return !closed_ && activeVideoLoadID_ == subject.loadID && preview_.itemToken() == subject.mainItem;
          },
          .isRestoreKilled = [this] { return application_.isCameraRestoreAfterExportKilled && application_.isCameraRestoreAfterExportKilled(); },
          .reporting = options_.cameraRestoreReporting,
          .probeTimes = options_.cameraRestoreProbe}),
      audioReview_(ExportAudioReviewKeeper::Context{
          .packageURL = [this] { return projectPaths_ ? std::optional(projectPaths_->packageURL) : std::nullopt; },
          .autosaveEnabled = [this] { return application_.autosaveEnabled; },
          .openLocalFile = [this](const fs::path& file) { return options_.openLocalFile(file); }}),
      exportHandoff_(EditorExportHandoff::Context{
          .chooseLocation = options_.panels.chooseExportLocation,
          .exporter = options_.exporter,
          .editorSessionID = editorSessionID_,
          .capture = [this](std::string_view event, Json properties) { capture(event, std::move(properties)); },
          .breadcrumb = [this](std::string_view category, std::string_view message, const Json& data) {
            if (options_.telemetry.addBreadcrumb) options_.telemetry.addBreadcrumb(category, message, data);
          }}),
      preview_(EditorPreview::Context{
          .players = options_.players,
          .currentLoadID = [this] { return activeVideoLoadID_; },
          .currentScreenURL = [this] { return media_.media().screenURL; },
          .itemOutcome =
              [this](const Uuid& loadID, bool ready) {
                if (options_.diagnostics) options_.diagnostics->notePlayerItemOutcome(loadID, EditorPlayerItemOutcome{ready, std::nullopt, std::nullopt});
              },
          .recordingSessionID = [this](const fs::path& screenURL) -> std::optional<std::string> {
            // The recorder knows the session ID of its own output only. For another recording the
            // answer is none, even while the recorder has an ID.
            if (application_.recorder && application_.recorder->outputURL &&
                standardizedURL(*application_.recorder->outputURL) == standardizedURL(screenURL))
              return application_.recorder->currentRecordingSessionID;
            return std::nullopt;
          },
          .projectID = [this] {
            return application_.currentProjectManifest ? std::optional(application_.currentProjectManifest->projectId) : std::nullopt;
          },
          .capture = [this](std::string_view event, Json properties) { capture(event, std::move(properties)); },
          .telemetry = options_.telemetry}),
      media_(application_,
             EditorMediaLoader::Context{
                 .probe = options_.probeScreenMedia,
                 .currentLoadID = [this] { return activeVideoLoadID_; },
                 .isClosed = [this] { return closed_; },
                 .reload = [this](const fs::path& screenURL, const std::optional<ProjectStore::Paths>& paths,
                                  const Uuid& loadID) { loadEditorMedia(screenURL, paths, loadID); },
                 .resetForLoad = [this](const std::optional<ProjectStore::Paths>& paths) { resetForLoad(paths); },
                 .screenMissing =
                     [this] {
                       failProjectLoad(QuillframeDocumentError::of(QuillframeDocumentError::Case::missingScreenRecording),
                                       EditorInitializationFailureStage::screenResolution);
                     },
                 .mediaFound = [this](const Uuid& loadID, const EditorMediaLoader::Media& media, std::optional<std::int64_t> screenBytes,
                                      bool hasCursorData) { startMedia(loadID, media, screenBytes, hasCursorData); },
                 .measureFailed =
                     [this](const std::string& description) {
                       failProjectLoad(description, EditorInitializationFailureStage::mediaMetadata,
                                       EditorInitializationFailureReason::mediaLoadFailed);
                     },
                 .measured = [this](const Uuid& loadID, const fs::path& screenURL, const std::optional<ProjectStore::Paths>& paths,
                                    double duration) { openProjectSession(loadID, screenURL, paths, duration); }}),
      saver_(ProjectSaver::Context{
          .telemetry = &persistenceTelemetry_,
          .autosaveEnabled = [this] { return application_.autosaveEnabled; },
          .setUnsavedChanges = [this](bool unsaved) { application_.hasUnsavedChanges = unsaved; },
          .isClosed = [this] { return closed_; },
          .loadError = [this] { return projectSessionLoadErrorMessage_; },
          .paths = [this] { return projectPaths_; },
          .hasDocument = [this] { return projectDocument_.has_value(); },
          .currentDocument = [this] { return currentProjectDocument(); },
          .history = [this] { return undoRedoManager_.get(); },
          .flushPendingEdits = [this] { flushPendingEdits(); },
          .documentWritten = [this](const ProjectStore::ProjectDocument& document) { projectDocument_ = document; },
          .saveAudioReview = [this](const fs::path& packageURL) { audioReview_.saveInto(packageURL); }}) {
  // The fallback can be set this late because the audio review's callback looks in `options_` when
  // it is called instead of holding a copy of the function.
  if (!options_.openLocalFile)
    options_.openLocalFile = [](const fs::path& file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string()))); };
  // Segments live in their manager, so this observer is how their edits reach the saver. Before a
  // document exists, for example during `initializeSingleSegment` in `openProjectSession`, a
  // change isn't counted as unsaved.
  segmentManager_->setSegmentsObserver([this](const std::vector<VideoSegment>&) {
    // Programmatic replacements (opening, undo, redo) are not the user's changes.
    if (!isApplyingUndoRedo_ && projectDocument_) markUnsavedChanges("segments");
  });
}

// `close` returns at once if it has already run, so closing explicitly before destruction is
// allowed.
EditorSession::~EditorSession() {
  close();
  *alive_ = false;
}

void EditorSession::handleAppear() {
  if (options_.diagnostics) options_.diagnostics->finishLeftoverReceipt();
}

void EditorSession::close() {
  if (closed_) return;
  // Raised before the other steps, so a callback that asks whether the session is closed gets the
  // right answer while they run.
  closed_ = true;
  media_.stopRetrying();
  // Pending speed changes are recorded while the history and the document are still attached. This
  // has to come before the save, or the written document would lack them.
  flushPendingEdits();
  // What the debounce still held reaches the package now rather than being dropped with the editor.
  saver_.saveBeforeClosing();
  if (options_.diagnostics) options_.diagnostics->abandonActiveAttempt(std::nullopt);
  persistenceTelemetry_.endGenerationIfCurrent(activeVideoLoadID_, Telemetry::GenerationEndReason::projectClosed);
  admittedContext_.reset();
  segmentManager_->setEditorFunnelTelemetryBinding(std::nullopt);
  // The manager is shared, so dropping the pointer may not destroy it. Its persistence is turned
  // off first, and only after the last save.
  if (undoRedoManager_) undoRedoManager_->setPersistenceEnabled(false);
  setUndoRedoManager(nullptr);
  teardownPlayers();
}

// The session and the segment manager must hold the same history; otherwise the edits of one would
// be missing from the other's undo steps.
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

// Before a project is admitted, the recording and project IDs read `unknown`. `handleProjectURL`
// clears the admitted context early, so events sent during a new load don't carry the project just
// left.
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
  // A discard leaves a mark in `discardTracker_`. The address change that belongs to it is used up
  // here and starts no load, and neither does an address judged stale.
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
    // This has to happen before the new load begins: the saver asks for `projectPaths_` and the
    // current document, and both still describe the old project until `resetForLoad` or a failure
    // clears them.
    saver_.writePendingNow();
  }
  // A closed session can be used again: admitting an address reopens it.
  closed_ = false;
  admittedContext_.reset();
  segmentManager_->setEditorFunnelTelemetryBinding(std::nullopt);
  const Uuid loadID = Uuid::random();
  // From here on, answers that carry the previous load's ID no longer match.
  activeVideoLoadID_ = loadID;
  persistenceTelemetry_.beginGeneration(loadID, Telemetry::GenerationEndReason::projectSwitched);
  if (options_.diagnostics) {
    // The project ID is known this early only if the application's paths already name the
    // requested package. Otherwise it stays empty until the manifest has been read.
    std::optional<std::string> requestedProjectID;
    if (url && application_.currentProjectPaths && standardizedURL(application_.currentProjectPaths->packageURL) == standardizedURL(*url))
      requestedProjectID = application_.currentProjectPaths->projectId;
    // With no project requested before, this is an opening, and so is asking for the same package
    // again. Another package, or no address after a project, counts as a switch.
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
    // Without an address the recording comes from the application's paths, or failing that from
    // the recorder. The load gets no paths, so `openProjectSession` works out the package from
    // where the recording lies.
    if (application_.currentProjectPaths) screen = application_.currentProjectPaths->screenRecordingURL;
    else if (application_.recorder) screen = application_.recorder->outputURL;
    loadEditorMedia(screen, std::nullopt, loadID);
    return std::nullopt;
  }

  const fs::path packageURL = standardizedURL(*url);
  // The manifest must exist, have a schema version this app knows, and accept this app's version,
  // in that order. Each refusal goes through `failProjectLoad`, which gives the session a new load
  // ID, and no context is returned.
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

  // The context is handed to the caller but not admitted yet: `admittedContext_` is set in
  // `initializeProjectSession`, once the document has been applied.
  auto context = contextFor(*manifest);
  const auto paths = ProjectStore::Paths::make(packageURL, manifest->projectId);
  if (!application_.currentProjectPaths || standardizedURL(application_.currentProjectPaths->packageURL) != packageURL)
    application_.currentProjectPaths = paths;
  // The addresses are stored in standard form, as the comparison at the next admission needs. A
  // later discard must equal this whole value to be accepted.
  activeRequestedProject_ = EditorDiscardTransition{packageURL, standardizedURL(paths.screenRecordingURL), manifest->projectId};
  loadEditorMedia(paths.screenRecordingURL, paths, loadID);
  return context;
}

// --- media load ---

void EditorSession::loadEditorMedia(const std::optional<fs::path>& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID) {
  EditorLog::appDelegate().notice("--- [CHECKPOINT 5A] EDITOR LOADER: Starting media load.");
  // `failProjectLoad` keeps the first message and stops early while one is set, so a load has to
  // start without one for its own failure to be reported.
  projectSessionLoadErrorMessage_.reset();
  activeVideoLoadID_ = loadID;
  media_.load(screenURL, paths, loadID);
}

void EditorSession::resetForLoad(const std::optional<ProjectStore::Paths>& paths) {
  // Pending work is cancelled before the paths change, so an autosave that was waiting for the old
  // project can't run against the new package.
  teardownPendingWork();
  projectPaths_ = paths;
  projectDocument_.reset();
  setUndoRedoManager(nullptr);
  audioReview_.clear();
  persistenceOutcome_.reset();
  saver_.clearError();
  // `preview_` learns that readiness is unknown again, neither true nor false, until the new
  // load's item answers.
  preview_.resetReady();
}

// The files beside the recording were found: the camera overlay and the preview item start
// loading while the screen recording is measured.
void EditorSession::startMedia(const Uuid& loadID, const EditorMediaLoader::Media& media, std::optional<std::int64_t> screenBytes, bool hasCursorData) {
  if (options_.diagnostics) options_.diagnostics->noteMediaFacts(loadID, screenBytes, hasCursorData);
  camera_.load(media.cameraURL, media.microphoneURL.has_value(), loadID);
  // Precondition: the loader has found the screen recording, as its path is read without a check.
  // The microphone path may be absent, and the item is then built without a sidecar.
  preview_.startLoadItem(*media.screenURL, media.microphoneURL, loadID);
}

// --- session start ---

void EditorSession::openProjectSession(const Uuid& loadID, const fs::path& screenURL, const std::optional<ProjectStore::Paths>& paths,
                                       double duration) {
  if (activeVideoLoadID_ != loadID) return;
  // The length and the single segment are set before the document is read. A new project takes
  // them as its starting state, while a saved one replaces the segment in `applyDocument`.
  // `seedZoomRegions` also plans against this length.
  totalDuration_ = duration;
  segmentManager_->initializeSingleSegment(duration);
  // A load begun from a bare recording has no paths; its package is then looked for around the
  // recording file.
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
  auto package = PackageFile::readCursorData(paths.cursorDataURL);
  // Unreadable cursor data and a package without click times both give an empty list, so the
  // project opens without proposed zooms instead of failing.
  if (!package || !package->insideClickTimestamps) return {};
  std::vector<AutoZoomRegionPlanner::Candidate> candidates;
  // Only the click time is known here; the candidate's other two fields are left empty for the
  // planner.
  for (double timestamp : *package->insideClickTimestamps) candidates.push_back({timestamp, std::nullopt, std::nullopt});
  std::vector<ZoomRegion> regions;
  for (const auto& draft : AutoZoomRegionPlanner::plan(candidates, totalDuration_))
    regions.push_back(ZoomRegion::make(draft.startTime, draft.duration, ZoomRegion::kProposedZoomLevel, ZoomType::auto_, std::nullopt,
                                       FollowStyle::balanced, draft.normalizedTargetRect));
  return regions;
}

void EditorSession::initializeProjectSession(const fs::path& packageURL, const Uuid& loadID, double duration) {
  // The manifest is read and checked again: measuring took time in between, and a load that began
  // without an address hasn't been through the checks in `handleProjectURL`.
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

  audioReview_.readFrom(packageURL);
  if (!application_.currentProjectPaths || standardizedURL(application_.currentProjectPaths->packageURL) != standardizedURL(packageURL))
    application_.currentProjectPaths = paths;

  std::optional<ProjectStore::ProjectDocument> loaded;
  // There are three results. A corrupted document ends the load, a loaded one is used, and in the
  // remaining case `loaded` stays empty and a document is made further down.
  auto result = ProjectStore::loadProjectDocument(paths.projectDocumentURL);
  if (auto* corrupted = std::get_if<ProjectStore::ProjectDocumentLoadResult::Corrupted>(&result.value)) {
    const auto& error = corrupted->error;
    // A crop written in an unsupported version gets its own reason, so the user is told about a
    // newer version instead of a damaged project.
    if (error.document && error.document->crop && error.document->crop->kind == SourceCropValidationError::Kind::unsupportedVersion)
      return failProjectPersistence(QuillframeDocumentError::requiresNewerCropVersion(error.document->crop->version).errorDescription(),
                                    EditorInitializationFailureReason::newerCropVersionRequired);
    return failProjectPersistence(QuillframeDocumentError::of(QuillframeDocumentError::Case::corruptedProjectDocument).errorDescription(),
                                  EditorInitializationFailureReason::corruptedProjectDocument);
  }
  if (auto* document = std::get_if<ProjectStore::ProjectDocumentLoadResult::Loaded>(&result.value)) {
    // A document that could be read is still refused when it doesn't fit the schema version named
    // by the manifest.
    if (!ProjectStore::documentFitsSchema(manifest->schemaVersion, document->document))
      return failProjectPersistence(ProjectStore::Failure{ProjectStore::StoreError::corruptedProjectDocument}.message(),
                                    EditorInitializationFailureReason::corruptedProjectDocument);
    loaded = document->document;
  }

  // The manager stays local until the document has been applied. An early return drops it, and no
  // edit can reach it before its history is loaded.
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
    // The base is read back from the manager so that both start from the same one; the saved base
    // stands in if the manager has none.
    base = manager->baseDocument().value_or(loaded->baseDocument);
    current = loaded->currentDocument;
    projectDocument_ = ProjectStore::ProjectDocument{base, current};
    EditorLog::project().info(fmt::format("[PROJECT] Loaded existing project document ({})", paths.projectId));
    outcome = EditorProjectPersistenceOutcome::loadedExisting;
  } else {
    if (zoomRegions_.empty()) zoomRegions_ = seedZoomRegions(paths);
    // With no saved document, the base is put together from the live fields, including the single
    // segment set when the recording was measured.
    base = makeEditorDocument();
    base.totalSourceDuration = duration;
    manager->setBaseDocument(base);
    auto replayed = manager->loadHistory(std::nullopt, duration, &historyPrefetch);
    // This check has to come before the save below, or a new document would be written next to a
    // history it can't be used with.
    if (manager->hasIncompatibleHistory())
      return failProjectPersistence(QuillframeDocumentError::of(QuillframeDocumentError::Case::corruptedProjectDocument).errorDescription(),
                                    EditorInitializationFailureReason::corruptedProjectDocument);
    // A package may have a history but no document. The replayed state is then the current one and
    // the base stays the starting point; with nothing replayed the two are equal.
    current = replayed.value_or(base);
    projectDocument_ = ProjectStore::ProjectDocument{base, current};
    // With autosave on, the document is written at once and the manifest is touched only after
    // that succeeded. With it off, neither file is written here, and the outcome tells whether the
    // state was replayed or newly made.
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
  // This covers the path with a saved document too, which had no such check so far, and it comes
  // before the live fields are changed.
  if (manager->hasIncompatibleHistory())
    return failProjectPersistence(QuillframeDocumentError::of(QuillframeDocumentError::Case::corruptedProjectDocument).errorDescription(),
                                  EditorInitializationFailureReason::corruptedProjectDocument);
  // Applied before the manager is attached, so putting the segments in place isn't recorded as an
  // edit. Persistence is set in between, so the manager has its final setting when edits begin to
  // reach it.
  applyDocument(current);
  const bool persistence = autosave && !manager->hasIncompatibleHistory();
  manager->setPersistenceEnabled(persistence);
  EditorLog::defaultLog().info(fmt::format("[UNDO_REDO] Persistence {}", persistence ? "ENABLED" : "DISABLED"));
  setUndoRedoManager(manager);
  persistenceOutcome_ = outcome;

  // The context is admitted and the loaded event sent only for a load that is still current and
  // has no error.
  if (activeVideoLoadID_ != loadID || projectSessionLoadErrorMessage_) return;
  const auto context = contextFor(*manifest);
  admittedContext_ = context;
  segmentManager_->setEditorFunnelTelemetryBinding(EditorFunnelTelemetryBinding{context});
  (void)persistenceTelemetry_.isCurrentLoad(loadID, snapshotOf(context));
  if (options_.diagnostics) {
    // An outcome already noted is kept only if the players hold this load's item and it is ready.
    // `ready` is an optional, so an answer that hasn't come yet also differs from `true` and
    // resets the outcome.
    if (!options_.players || options_.players->currentItemLoadID() != loadID || preview_.ready() != true)
      options_.diagnostics->resetPlayerOutcome(loadID);
    options_.diagnostics->noteProjectPersistence(loadID, outcome);
  }

  std::int64_t autoZooms = 0;
  // Every origin other than manual counts as automatic: three regions, one of them manual, give
  // `zoom_count` 3 and `auto_zoom_count` 2.
  for (const auto& region : current.zoomRegions)
    if (region.origin != ZoomOrigin::manual) ++autoZooms;
  Json properties{{"zoom_count", current.zoomRegions.size()},
                  {"auto_zoom_count", autoZooms},
                  {"project_persistence", std::string(toString(outcome))},
                  {"project_edited", current != base}};
  // An unknown click count is left out of the event, so it can't be read as a recording with 0
  // clicks.
  if (media_.media().cursorClickCount) properties["click_count"] = *media_.media().cursorClickCount;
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
  media_.endLoading();
}

// --- teardown ---

void EditorSession::teardownPendingWork() {
  // Stops both kinds of work that could start on their own later: the waiting autosave and the
  // search for an unfinished recording.
  saver_.cancelPending();
  media_.stopRetrying();
}

void EditorSession::teardownSession() {
  // The steps go from the outside in: timers stop first, then the history's persistence, and only
  // then do the manager, document and paths go. Nothing scheduled can then find the session half
  // taken apart.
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

void EditorSession::teardownPlayers() { preview_.clear(); }

// The overloads lead to the last one. A document error supplies its text, its mapped reason and
// its kind as a number; a plain message passes through the next overload, which uses detail code
// 0.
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
  // Ending the telemetry generation and withdrawing the context come before the early return, so
  // they happen even when an earlier failure has already been reported.
  persistenceTelemetry_.endGenerationIfCurrent(activeVideoLoadID_, Telemetry::GenerationEndReason::projectRejected);
  admittedContext_.reset();
  segmentManager_->setEditorFunnelTelemetryBinding(std::nullopt);
  // The first failure wins: later ones don't replace its message or report again.
  if (projectSessionLoadErrorMessage_) return;
  // Diagnostics need the ID of the load that failed, so this has to come before the ID is changed
  // below.
  if (options_.diagnostics)
    options_.diagnostics->recordProjectFailure(activeVideoLoadID_, stage, reason.value_or(EditorInitializationFailureReason::unknown), detail);
  EditorLog::project().error(fmt::format("[PROJECT] Project load failed stage={} reason={}", toString(stage),
                                         toString(reason.value_or(EditorInitializationFailureReason::unknown))));
  const Uuid failureLoadID = Uuid::random();
  // With this new ID, answers still on their way for the failed load no longer match and are
  // dropped.
  activeVideoLoadID_ = failureLoadID;
  teardownSession();
  projectSessionLoadErrorMessage_ = description;
  isAdjustingSourceCrop = false;
  teardownPlayers();
  media_.endLoading();
  // The alert waits for a later turn of the event loop. If a new load or a discard has changed the
  // ID or cleared the message by then, or the editor window isn't visible, no alert is shown.
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_), failureLoadID] {
    if (alive.expired() || activeVideoLoadID_ != failureLoadID || !projectSessionLoadErrorMessage_) return;
    if (application_.editorWindowVisible && application_.presentOpenProjectError)
      application_.presentOpenProjectError("Unable to Open Project", *projectSessionLoadErrorMessage_);
  });
}

void EditorSession::handleDiscardTransition(const EditorDiscardTransition& transition) {
  // The whole transition must equal the active one. A late discard for a project already left
  // would otherwise tear down the project that replaced it.
  if (!activeRequestedProject_ || !(*activeRequestedProject_ == transition)) {
    EditorLog::project().info("[PROJECT] Ignored discard transition that did not match the active editor project.");
    return;
  }
  // Kept for `handleProjectURL`, which uses it to recognise the address change that follows from
  // this discard.
  discardTracker_.pendingClear = transition;
  persistenceTelemetry_.endGenerationIfCurrent(activeVideoLoadID_, Telemetry::GenerationEndReason::projectClosed);
  if (options_.diagnostics) options_.diagnostics->abandonActiveAttempt(EditorInitializationTransitionContext::intentionalDiscard);
  activeRequestedProject_.reset();
  admittedContext_.reset();
  segmentManager_->setEditorFunnelTelemetryBinding(std::nullopt);
  // The ID changes as it does for a failure, which cuts off late answers, but here no message is
  // kept because the user meant to leave.
  activeVideoLoadID_ = Uuid::random();
  teardownSession();
  projectSessionLoadErrorMessage_.reset();
  isAdjustingSourceCrop = false;
  teardownPlayers();
  media_.endLoading();
}

// --- the document ---

void EditorSession::applyDocument(const EditorDocument& document) {
  // The segments observer checks this flag, so it must be up before `replaceSegments`. It falls on
  // a later turn of the event loop and so covers notifications during the rest of this turn as
  // well.
  isApplyingUndoRedo_ = true;
  EditorLog::defaultLog().info(fmt::format("[UNDO_REDO] applyDocument called - current UI has {} zoom regions, incoming doc has {}",
                                           zoomRegions_.size(), document.zoomRegions.size()));
  segmentManager_->replaceSegments(document.segments);
  zoomRegions_ = document.zoomRegions;
  zoomEffectsEnabled_ = document.zoomEffectsEnabled;
  layoutState_ = document.layoutState;
  appliedLook_ = document.appliedLook;
  settings_ = document.settings;
  // Has to follow the assignment of `settings_`, which is where it reads the audio values.
  syncAudioStateFromSettings();
  lastAppliedSettingsSnapshot_ = settings_;
  EditorLog::defaultLog().info(
      fmt::format("[UNDO_REDO] Applied document with {} segments, {} zoom regions", document.segments.size(), document.zoomRegions.size()));
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) isApplyingUndoRedo_ = false;
  });
}

// Copies one way, from the document's settings to the preview's audio state. The state's track IDs
// come from the built item and are left alone.
void EditorSession::syncAudioStateFromSettings() {
  preview_.sound().applyDocumentAudioState([&settings = settings_](EditorAudioState& state) {
    state.isSystemEnabled = settings.audioSystemEnabled;
    state.isMicEnabled = settings.audioMicEnabled;
    state.systemGainPercent = settings.audioSystemGainPercent;
    state.micGainPercent = settings.audioMicGainPercent;
    state.autoDuckEnabled = settings.audioAutoDuckEnabled;
  });
}

// The reverse of `applyDocument`: a field added to the document has to be handled in both, or undo
// and reopening lose it. `totalSourceDuration` is the exception, since it comes from the measured
// recording and isn't read back when a document is applied.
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
  // Without a history the operation isn't recorded, but the callers still change the live fields
  // and mark the project as unsaved.
  if (undoRedoManager_) noteHistoryResult(undoRedoManager_->recordOperation(operation));
}

void EditorSession::noteHistoryResult(const std::expected<void, HistoryError>& result) {
  // A history failure doesn't undo the edit: the live state stays as changed, and the saver is
  // told about the problem.
  if (!result) saver_.noteHistoryFailure(result.error());
}

void EditorSession::flushPendingEdits() {
  // The timer is stopped first because its work is done by hand here. The pending list is examined
  // before the flush, while it still shows whether there was anything to record.
  segmentManager_->cancelScheduledSpeedFlush();
  // A recorded speed change is a change of the document: it counts for the save that follows.
  if (!segmentManager_->pendingSpeedChanges().empty() && projectDocument_) saver_.countChange();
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
  // The region is copied before the erase makes the iterator invalid. The operation stores all of
  // it, because undo can't rebuild a region from its ID.
  const ZoomRegion removed = *it;
  zoomRegions_.erase(it);
  recordEditOperation(EditOperation(ZoomDeletePayload{id, removed}));
  markUnsavedChanges("zoom region removed");
}

void EditorSession::updateSettings(const SettingsSnapshot& settings) {
  // Equal settings stop here, so they leave no undo step without an effect and don't mark the
  // project as unsaved.
  if (settings == settings_) return;
  settings_ = settings;
  // The audio switches and gains are the preview's and the export's levels too.
  syncAudioStateFromSettings();
  recordEditOperation(EditOperation(settings));
  markUnsavedChanges("settings changed");
}

bool EditorSession::replaceZoomState(const std::vector<ZoomRegion>& regions, bool effectsEnabled, const std::string& reason) {
  if (regions == zoomRegions_ && effectsEnabled == zoomEffectsEnabled_) return false;
  // Recorded before the fields are assigned, because the payload holds both the old and the new
  // state and the old one is lost afterwards. False from this method means nothing differed and
  // nothing was recorded.
  recordEditOperation(EditOperation(ZoomStateReplacePayload{zoomRegions_, regions, zoomEffectsEnabled_, effectsEnabled}));
  zoomRegions_ = regions;
  zoomEffectsEnabled_ = effectsEnabled;
  markUnsavedChanges(reason);
  return true;
}

bool EditorSession::undo() {
  if (!undoRedoManager_ || !undoRedoManager_->canUndo()) return false;
  // Speed changes still waiting are recorded first, so the step taken back is the latest change
  // and not the one before it.
  flushPendingEdits();
  auto step = undoRedoManager_->undo();
  // A step can bring both an error and a document. The error is noted, and the document is applied
  // all the same, so failing to store the step doesn't block the undo.
  if (step.persistenceError) noteHistoryResult(std::unexpected(*step.persistenceError));
  if (!step.document) return false;
  applyDocument(*step.document);
  // Marked by hand, because `applyDocument` has silenced the segments observer for this turn.
  markUnsavedChanges("undo");
  return true;
}

bool EditorSession::redo() {
  if (!undoRedoManager_ || !undoRedoManager_->canRedo()) return false;
  auto step = undoRedoManager_->redo();
  // Handled as in `undo`: the storage error is noted, and the result depends only on whether there
  // is a document to apply.
  if (step.persistenceError) noteHistoryResult(std::unexpected(*step.persistenceError));
  if (!step.document) return false;
  applyDocument(*step.document);
  markUnsavedChanges("redo");
  return true;
}

void EditorSession::markUnsavedChanges(const std::string& reason) { saver_.markUnsavedChanges(reason); }

// --- saving ---

void EditorSession::scheduleProjectAutosave(const std::string& reason) { saver_.schedule(reason); }

void EditorSession::autosaveProject(const std::string& reason) { saver_.autosave(reason); }

ProjectSaveOutcome EditorSession::saveProject() { return saver_.save(); }

// --- Save As ---

ProjectStore::ProjectDocument EditorSession::currentProjectDocument() const {
  // The base comes from the history if it has one, then from the document last loaded or written.
  // With neither, the current state serves as its own base, which means no edits.
  const EditorDocument current = makeEditorDocument();
  EditorDocument base = current;
  if (undoRedoManager_ && undoRedoManager_->baseDocument()) base = *undoRedoManager_->baseDocument();
  else if (projectDocument_) base = projectDocument_->baseDocument;
  return {base, current};
}

ProjectSaveOutcome EditorSession::saveProjectAs() {
  ProjectSaveAs::Request request;
  request.telemetryContext = editorTelemetryContext();
  request.loadError = projectSessionLoadErrorMessage_;
  request.source = projectPaths_;
  if (application_.currentProjectManifest) request.suggestedName = application_.currentProjectManifest->displayName;
  request.chooseLocation = options_.panels.chooseProjectLocation;
  // True only when there is a project and the recorder has marked this very sidecar as unusable.
  // The set is searched by path in standard form.
  request.microphoneUnusable = projectPaths_ && application_.recorder &&
                               application_.recorder->unusableMicrophoneSidecars.contains(standardizedURL(projectPaths_->microphoneRecordingURL));
  request.settlePendingEdits = [this] {
    // The result tells whether an autosave was waiting, so that an incomplete Save As can schedule
    // it again through `resumeAutosave`. The edits are flushed next and so become part of the
    // copied document.
    const bool autosaveWasPending = saver_.cancelPending();
    flushPendingEdits();
    return autosaveWasPending;
  };
  request.resumeAutosave = [this] { scheduleProjectAutosave("restore after incomplete Save As"); };
  // Lent as a plain pointer: the session keeps owning the history while `run` works, and the
  // pointer is null if there is none.
  request.history = undoRedoManager_.get();
  request.document = [this] { return currentProjectDocument(); };
  request.copyAudioReview = [this](const fs::path& packageURL) { audioReview_.saveInto(packageURL); };
  request.adopt = [this](const ProjectSaveAs::Adoption& adoption) { adoptSavedAsPackage(adoption); };
  return saveAs_.run(request);
}

void EditorSession::adoptSavedAsPackage(const ProjectSaveAs::Adoption& adoption) {
  const auto& paths = adoption.paths;
  isAdjustingSourceCrop = false;
  application_.setCurrentProject(paths, adoption.manifest, true);
  // The live fields stay as they are, since the copy holds the same edits. Only the paths, the
  // document record and the identities move to the new package.
  projectPaths_ = paths;
  projectDocument_ = adoption.document;
  const auto context = contextFor(adoption.manifest);
  admittedContext_ = context;
  segmentManager_->setEditorFunnelTelemetryBinding(EditorFunnelTelemetryBinding{context});
  // The load ID is kept because the media isn't loaded again. Only telemetry starts a new
  // generation under that ID, now with the new package's project ID.
  persistenceTelemetry_.beginGeneration(activeVideoLoadID_, Telemetry::GenerationEndReason::savedAs);
  (void)persistenceTelemetry_.isCurrentLoad(activeVideoLoadID_, {context.editorSessionID, context.recordingSessionID, context.projectID});
  if (application_.recorder) application_.recorder->outputURL = paths.screenRecordingURL;
  const auto packageURL = standardizedURL(paths.packageURL);
  // Without this, a later discard of the new package wouldn't match and would be ignored, and the
  // next admission would compare against the old package.
  activeRequestedProject_ = EditorDiscardTransition{packageURL, standardizedURL(paths.screenRecordingURL), paths.projectId};
  if (application_.noteRecentProject) application_.noteRecentProject(paths.packageURL);
  saver_.adoptedSavedCopy();
  application_.hasUnsavedChanges = false;
}

// --- export ---

std::string EditorSession::defaultExportFileName(const ExportSettings& sheet, Date now) { return EditorExportHandoff::defaultFileName(sheet, now); }

fs::path EditorSession::forcedExportExtension(const fs::path& url, const ExportSettings& sheet) {
  return EditorExportHandoff::forcedExtension(url, sheet);
}

GIFExporter::Settings EditorSession::gifExporterSettings(const ExportSettings& sheet) { return EditorExportHandoff::gifSettings(sheet); }

std::expected<VideoExportSettings, ExportMappingRefusal> EditorSession::makeGIFIntermediateSettings(const ExportSettings& sheet) const {
  return EditorExportHandoff::gifIntermediateSettings(sheet, exportProject());
}

ExportMappingInput EditorSession::exportMappingInput(const ExportSettings& sheet) const {
  // The live state is copied when this is called, so edits made afterwards don't reach an input
  // already handed out.
  ExportMappingInput input;
  input.sheet = sheet;
  // A recording that hasn't been measured is passed on as 0 by 0, and an unknown aspect ratio
  // falls back to automatic.
  input.effectiveSourceVideoSize = media_.media().sourceVideoSize.value_or(Size{0, 0});
  input.aspectRatioOption = aspectRatioOptionFromRawValue(settings_.aspectRatioOption).value_or(AspectRatioOption::auto_);
  input.settings = settings_;
  input.watermark = exportWatermarkConfiguration();
  input.zoomRegions = zoomRegions_;
  input.zoomEffectsEnabled = zoomEffectsEnabled_;
  input.segments = segmentManager_->segments();
  // The audio comes from the preview's own state, so the export is mapped with the same switches
  // and gains as the preview.
  input.audio = preview_.sound().audioState();
  input.keyboardOverlayFeatureEnabled = application_.keyboardOverlayFeatureEnabled;
  input.selectedVariantInput = selectedVariantRenderInput();
  return input;
}

EditorExportHandoff::Project EditorSession::exportProject() const {
  EditorExportHandoff::Project project;
  project.isAdjustingSourceCrop = isAdjustingSourceCrop;
  project.isExportBlockingEdits = isExportBlockingEdits;
  project.hasCameraTrack = media_.media().cameraURL.has_value();
  project.zoomEffectsEnabled = zoomEffectsEnabled_;
  if (projectPaths_) project.cursorDataURL = projectPaths_->cursorDataURL;
  // Both functions run when the handoff asks for them, so they see the state of that moment, and
  // the camera movie is opened for its length only if the ranges are needed.
  project.mappingInput = [this](const ExportSettings& sheet) { return exportMappingInput(sheet); };
  // The shared pointer is a temporary that lives until the end of this expression, so the plain
  // pointer stays valid throughout the call.
  project.missingCameraRanges = [this] { return missingCameraRanges(selectedVariantRenderInput().get()); };
  return project;
}

EditorSession::ExportStartResult EditorSession::startExport(const ExportSettings& sheet) { return exportHandoff_.start(sheet, exportProject()); }

void EditorSession::handleExportSheetCancel() { exportHandoff_.sheetCancelled(); }

EditorSession::ExportStartResult EditorSession::handleExportSheetConfirm(const ExportSettings& sheet) {
  return exportHandoff_.sheetConfirmed(sheet, exportProject());
}

// --- camera media a layout needs ---

std::optional<double> EditorSession::cameraMediaDuration() const {
  const auto& cameraURL = media_.media().cameraURL;
  // None means there is no camera movie, which is a different answer from a camera movie of
  // unknown length.
  if (!cameraURL) return std::nullopt;
  const auto duration = MovieAsset(*cameraURL).loadDuration();
  // A length that cannot be told is passed on as infinity; the availability check decides what it covers.
  if (!duration || !std::isfinite(duration->seconds()) || duration->seconds() <= 0) return std::numeric_limits<double>::infinity();
  return duration->seconds();
}

std::shared_ptr<const SelectedVariantRenderInput> EditorSession::selectedVariantRenderInput() const {
  // An input already held is used as it stands; otherwise one is built from the live layout.
  // Without a project, the recording's own path, or an empty one, identifies the media.
  if (selectedVariantRenderInput_) return selectedVariantRenderInput_;
  const std::optional<std::string> projectID = projectPaths_ ? std::optional(projectPaths_->projectId) : std::nullopt;
  const auto media = projectPaths_ ? projectPaths_->mediaDirectoryURL : media_.media().screenURL.value_or(fs::path());
  auto input = makeSelectedVariantRenderInput(layoutState_, layoutSourceIdentity(projectID, media), settings_.sourceCropSettings,
                                              media_.media().sourceVideoSize.value_or(Size{0, 0}), layoutState_.has_value());
  // A null result means no input could be made from the layout, and `missingCameraRanges` answers
  // it with an empty list.
  return input ? std::make_shared<const SelectedVariantRenderInput>(std::move(*input)) : nullptr;
}

std::vector<LayoutCameraAvailability::MissingRange> EditorSession::missingCameraRanges(const SelectedVariantRenderInput* input) const {
  if (!input || !segmentManager_) return {};
  const auto segments = segmentManager_->segments();
  const auto mappings = SegmentMapping::build(segments);
  // The missing ranges are worked out on the edited timeline: the segments supply the mappings and
  // the total output length, while the camera's length is that of the file.
  return LayoutCameraAvailability::missingRanges(*input, mappings, cameraMediaDuration(), segmentManager_->totalOutputDuration());
}

// --- the export sheet ---

void EditorSession::prepareExportSheet() { colorProbe_.start(media_.media().screenURL, media_.media().cameraURL); }

bool EditorSession::screenRecordingHasAudioTracks() const {
  if (!media_.media().screenURL) return false;
  // A recording whose tracks can't be read counts as one without audio.
  auto tracks = MovieAsset(*media_.media().screenURL).loadTracks();
  return tracks && std::ranges::any_of(*tracks, [](const auto& track) { return track.mediaType == MediaType::audio; });
}

ExportWatermarkConfiguration EditorSession::exportWatermarkConfiguration() const {
  ExportWatermarkConfiguration configuration;
  configuration.isEnabled = settings_.watermarkEnabled;
  if (settings_.watermarkImageURL) {
    // The limit is 64 × 1024 × 1024 = 67,108,864 bytes. If the image can't be read, the
    // configuration keeps its other values and carries no image data.
    if (auto bytes = readFile(settings_.watermarkImageURL->path, 64ull * 1024 * 1024))
      configuration.imageData = std::vector<unsigned char>(bytes->begin(), bytes->end());
  }
  // A stored position that isn't recognised falls back to the bottom right corner.
  configuration.position = fromString<WatermarkPosition>(settings_.watermarkPosition).value_or(WatermarkPosition::bottomRight);
  configuration.scalePercent = settings_.watermarkScalePercent;
  configuration.opacityPercent = settings_.watermarkOpacityPercent;
  configuration.marginPercent = settings_.watermarkMarginPercent;
  return configuration;
}

// --- the players around an export ---

void EditorSession::scheduleCameraRestoreProbe(const CameraRestoreSnapshot& snapshot) {
  // The load ID and item token are taken now; the camera overlay compares them later through
  // `isCurrent` and can tell when the item it was watching has been replaced.
  camera_.scheduleRestoreProbe(snapshot, {activeVideoLoadID_, preview_.itemToken()}, lastExportSucceeded_);
}

void EditorSession::releasePreviewPlayersForExport() {
  const auto playback = preview_.releaseForExport();
  // Only the first release of an export returns a snapshot, so a repeated call leaves the success
  // flag and the camera snapshot untouched.
  if (!playback) return;
  // An export counts as failed until `handleExportCompleted` says otherwise, so a cancelled one
  // needs no step of its own.
  lastExportSucceeded_ = false;
  cameraRestoreSnapshot_ = camera_.releaseForExport(playback->screenURL ? playback->screenURL : media_.media().screenURL,
                                                    projectPaths_ ? projectPaths_ : application_.currentProjectPaths);
}

void EditorSession::restorePreviewPlayersAfterExport() {
  // Copied out because the member is cleared below, while the callback may run much later, after
  // the item has been built on its worker thread.
  const CameraRestoreSnapshot camera = cameraRestoreSnapshot_.value_or(CameraRestoreSnapshot{});
  const auto restore = preview_.restoreAfterExport([this, camera] { scheduleCameraRestoreProbe(camera); });
  if (restore == EditorPreview::Restore::notReleased) return;
  cameraRestoreSnapshot_.reset();
  // The camera is restored at once, but with a main item its probe waits for the callback: only
  // then does the item token name the restored item.
  camera_.restoreAfterExport(camera);
  // Without a main item nothing waits for one: the camera is watched from now.
  if (restore == EditorPreview::Restore::noItem) scheduleCameraRestoreProbe(camera);
}

void EditorSession::handleExportCompleted(const fs::path& exportURL, const ExportAudioHealth& health) {
  // Has to be set before the camera probe is scheduled, because the flag's value is passed along
  // at that moment.
  lastExportSucceeded_ = true;
  audioReview_.exportCompleted(exportURL, health);
}

void EditorSession::saveExportAudioReview(const ExportAudioReview& review, const std::optional<fs::path>& packageURL, bool force) {
  audioReview_.save(review, packageURL, force);
}

void EditorSession::dismissExportAudioReview() { audioReview_.dismiss(); }

void EditorSession::openExportedFile(const std::string& exportURL) { audioReview_.openExportedFile(exportURL); }


bool EditorSession::revealExportedFile(const fs::path& exportURL) {
  const auto shown = showItemsInFileManager({exportURL});
  bool revealed = shown.has_value();
  if (!shown) {
    // No file manager answers on the session bus: the folder opens instead.
    EditorLog::exportUX().notice(fmt::format("[EXPORT_REVEAL] No file manager answered ({}); opening the folder.", shown.error()));
    revealed = options_.openLocalFile(exportURL.parent_path());
    if (!revealed) EditorLog::exportUX().notice("[EXPORT_REVEAL] Nothing could open the folder either.");
  }
  // Logged whether or not anything could be shown, since the alert is gone in both cases.
  logExportAlertDismissed();
  return revealed;
}

void EditorSession::logExportAlertDismissed() {
  // Captures nothing, so the copies held by the timers below need neither this session nor its
  // state.
  auto memoryLine = [](std::string_view when) {
    EditorLog::exportDiagnostics().info(fmt::format("[EXPORT_DIAG:MEMORY] {}: {}", when, MemoryDiagnostics::snapshot().logDescription()));
  };
  memoryLine("ALERT_DISMISSED");
  const auto& build = preview_.build();
  // An item counts only if the players name a load for it and the preview still has its build.
  // Otherwise the line reports a length of -1, which no real item has.
  const bool mainHasItem = options_.players && options_.players->currentItemLoadID().has_value() && build.has_value();
  const double mainDuration = mainHasItem && build ? build->durationSeconds : -1.0;
  // The camera overlay has no player of the session's own here.
  EditorLog::exportDiagnostics().info(fmt::format(
      "[MEMORY_LIFECYCLE] PLAYER_STATE at dismiss: mainPlayer.hasItem={} dur={:.1f}s cameraPlayer.hasItem=false dur=-1.0s", mainHasItem, mainDuration));
  // The later lines run even when the editor has closed meanwhile.
  QTimer::singleShot(3000, QCoreApplication::instance(), [memoryLine] { memoryLine("ALERT_DISMISSED+3s"); });
  QTimer::singleShot(10000, QCoreApplication::instance(), [memoryLine] {
    memoryLine("ALERT_DISMISSED+10s");
    EditorLog::exportDiagnostics().info(fmt::format("[MEMORY_LIFECYCLE] DETAILED_BREAKDOWN: {}", MemoryDiagnostics::logVMInfo()));
  });
}

}  // namespace qf
