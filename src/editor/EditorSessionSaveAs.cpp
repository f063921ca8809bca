// Save As: the open project written into a new package the user picks, then adopted. Every
// refusal and failure leaves the source package as it was and the project open.
#include "editor/EditorLog.h"
#include "editor/EditorSession.h"
#include "export/ExportDestinationProtection.h"

#include <fmt/format.h>

#include <algorithm>

namespace qf {

namespace fs = std::filesystem;
using Telemetry = ProjectPersistenceTelemetry;

namespace {

constexpr std::string_view kNotSavedTitle = "Project Wasn\u2019t Saved";

struct SaveAsFailure {
  std::string title;
  std::string message;
};

// Compares whole path components, so a sibling whose name merely starts alike is not inside:
// against /a/P.quillframe (three components) the path /a/P.quillframe/media/Copy has five and
// matches, while /a/P.quillframe2 differs in the third. The size must be strictly greater, so the
// package itself answers false and is left to the exists check in saveProjectAsAttempt.
bool isStrictlyInsidePackage(const fs::path& candidate, const fs::path& package) {
  const auto a = standardizedURL(candidate), b = standardizedURL(package);
  std::vector<std::string> ca, cb;
  for (const auto& part : a) ca.push_back(part.string());
  for (const auto& part : b) cb.push_back(part.string());
  return ca.size() > cb.size() && std::equal(cb.begin(), cb.end(), ca.begin());
}

// A source that is not there counts as success, since a recording may lack camera, microphone or
// cursor data. A caller that needs the file has to check for it first, as is done for the screen
// recording.
std::expected<void, std::string> copyPackageFileIfPresent(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (!fs::exists(fs::status(source, ec))) return {};
  // symlink_status looks at the entry itself, so a link at the destination, even a dangling one,
  // is removed rather than followed. Without the removal copy_file would fail on an existing
  // destination.
  if (fs::exists(fs::symlink_status(destination, ec))) {
    if (!fs::remove(destination, ec)) return std::unexpected("remove " + destination.string() + ": " + ec.message());
  }
  if (!fs::copy_file(source, destination, ec)) return std::unexpected("copy " + source.filename().string() + ": " + ec.message());
  return {};
}

}  // namespace

// Makes the refusals that need no answer from the user first, then asks for a location, then
// settles pending edits and hands over to saveProjectAsAttempt. Cancelling returns before the
// autosave timer is touched, so a pending autosave stays pending.
ProjectSaveOutcome EditorSession::saveProjectAs() {
  if (projectSessionLoadErrorMessage_) return ProjectSaveOutcome::failed(std::string(kNotSavedTitle), *projectSessionLoadErrorMessage_);
  if (!projectPaths_)
    return ProjectSaveOutcome::failed(std::string(kNotSavedTitle),
                                      "Quillframe could not find the active project. The project remains open; try saving again.");
  const auto sourceManifest = ProjectStore::readManifest(projectPaths_->manifestURL);
  if (!sourceManifest)
    return ProjectSaveOutcome::failed(std::string(kNotSavedTitle),
                                      "Quillframe could not read the active project manifest. The original project remains open.");
  const std::string suggested = application_.currentProjectManifest ? application_.currentProjectManifest->displayName : "Quillframe Project";
  const auto chosen = options_.panels.chooseProjectLocation ? options_.panels.chooseProjectLocation(suggested) : std::nullopt;
  if (!chosen) return ProjectSaveOutcome::cancelled();

  // Has to be read before stop(), after which the timer is no longer active and the answer would
  // be lost. It decides below whether a failed attempt starts the autosave again.
  const bool autosaveWasPending = pendingProjectSaveWorkItem_.isActive();
  pendingProjectSaveWorkItem_.stop();
  flushPendingEdits();
  fs::path packageURL = *chosen;
  std::string extension = packageURL.extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  // The extension is compared in lower case but appended, not replaced: Demo.v2 becomes
  // Demo.v2.quillframe, while a name ending in .QUILLFRAME keeps its spelling.
  if (extension != "." + std::string(ProjectStore::kPackageExtension)) packageURL += "." + std::string(ProjectStore::kPackageExtension);
  auto outcome = saveProjectAsAttempt(packageURL, *sourceManifest);
  // After a success the edits are in the new package and there is nothing left to autosave. After
  // a failure the edits that were waiting still belong to the source project, so their timer is
  // started again.
  if (outcome.kind == ProjectSaveOutcome::Kind::failed && autosaveWasPending) scheduleProjectAutosave("restore after incomplete Save As");
  return outcome;
}

// Works in three stages: checks that create nothing, the building of the new package, and the
// adoption. The session's paths, document and revision are reassigned only in the last stage, once
// the new manifest has been read back, so an earlier return leaves the session on its source
// project.
ProjectSaveOutcome EditorSession::saveProjectAsAttempt(const fs::path& packageURL, const PackageManifest& sourceManifest) {
  const auto source = *projectPaths_;
  const std::string projectID = Uuid::random().toString();
  const std::string displayName = packageURL.stem().string();
  auto generic = [&](const std::string& description) {
    EditorLog::project().error(fmt::format("[PROJECT] Save As failed: {}", description));
    return ProjectSaveOutcome::failed(std::string(kNotSavedTitle), "Quillframe kept the original project open so your changes are not discarded. " +
                                                                       description);
  };

  // An unusable history is refused here, before the new package exists, so this failure needs no
  // cleanup.
  if (undoRedoManager_) {
    if (auto valid = undoRedoManager_->validateExistingHistory(); !valid) return generic(valid.error().description());
  }
  const bool inside = isStrictlyInsidePackage(packageURL, source.packageURL);
  std::error_code ec;
  // status follows links, so a dangling symbolic link counts as not existing here and falls to the
  // protection check below. A FIFO does exist and is refused with the name message.
  const bool exists = fs::exists(fs::status(packageURL, ec));
  if (inside || exists) {
    EditorLog::project().error(fmt::format("[PROJECT] Save As refused destination before package creation: {}", packageURL.string()));
    if (inside)
      return ProjectSaveOutcome::failed("Choose a Location Outside This Project",
                                        "Saving a project inside itself could alter the original recording. Pick a different folder.");
    return ProjectSaveOutcome::failed("Choose a New Project Name",
                                      "Quillframe will not overwrite an existing project package. Pick a new name or location.");
  }
  ExportDestinationProtection protection{source.packageURL,
                                         {source.manifestURL, source.projectDocumentURL, source.historyURL, source.screenRecordingURL,
                                          source.cameraRecordingURL, source.microphoneRecordingURL, source.cursorDataURL}};
  // validate answers the reason for a refusal, or nothing when the destination may be used.
  if (auto refused = protection.validate(packageURL)) {
    EditorLog::project().error(fmt::format("[PROJECT] Save As refused unsafe destination: {}", packageURL.string()));
    if (*refused == ExportDestinationProtectionError::destinationIsNotRegularFile)
      return ProjectSaveOutcome::failed("Choose a Different Project Location",
                                        "Quillframe cannot safely use a folder, symbolic link, or special file as the new project. Pick a new name "
                                        "or location.");
    return ProjectSaveOutcome::failed("Choose a Location Outside This Project",
                                      "Saving a project inside itself could alter the original recording. Pick a different folder.");
  }

  auto identity = ProjectStore::packageIdentity(packageURL);
  if (!identity) return generic(identity.error().message());
  const auto paths = ProjectStore::Paths::make(packageURL, projectID, *identity);
  // From here on a failure before adoption has to return through this lambda, which removes the
  // partial package before it reports. Returning through generic alone would leave a half-written
  // package at the chosen place.
  auto failAndRemove = [&](const std::string& description) {
    ProjectStore::removeOwnedPartialPackage(paths);
    return generic(description);
  };
  for (const auto& folder : {paths.mediaDirectoryURL, paths.thumbnailsDirectoryURL})
    if (auto made = createDirectoryExclusively(folder); !made) return failAndRemove(made.error().message());

  // This manifest gives the new package its project ID and name before any media is copied. It is
  // replaced further down by the copy of the source's manifest, once history and document are
  // written.
  PackageManifest first;
  first.schemaVersion = 1;
  first.minimumAppVersion = currentAppVersion();
  first.createdAt = first.lastModifiedAt = currentDate();
  first.projectId = projectID;
  first.displayName = displayName;
  first.generator = {"QuillframeRecorder", currentAppVersion(), currentAppBuild()};
  if (auto written = ProjectStore::writeManifest(first, paths.manifestURL); !written) return failAndRemove(written.error().message());

  // copyPackageFileIfPresent would take a missing recording for success, so the one required file
  // is checked here.
  if (!fs::exists(fs::status(source.screenRecordingURL, ec)))
    return failAndRemove(ProjectStore::Failure{ProjectStore::StoreError::missingScreenRecording}.message());
  // A microphone file the recorder has marked as unusable is left out of the copy. The Save As
  // still succeeds, without that sidecar.
  const bool microphoneUnusable =
      application_.recorder && application_.recorder->unusableMicrophoneSidecars.contains(standardizedURL(source.microphoneRecordingURL));
  std::vector<std::pair<fs::path, fs::path>> copies{{source.screenRecordingURL, paths.screenRecordingURL},
                                                    {source.cameraRecordingURL, paths.cameraRecordingURL},
                                                    {source.cursorDataURL, paths.cursorDataURL}};
  if (!microphoneUnusable) copies.emplace_back(source.microphoneRecordingURL, paths.microphoneRecordingURL);
  for (const auto& [from, to] : copies)
    if (auto copied = copyPackageFileIfPresent(from, to); !copied) return failAndRemove(copied.error());

  const EditorDocument current = makeEditorDocument();
  // The base is the document the undo history starts from, then the one stored with the project,
  // and with neither the current document itself. The saved pair therefore keeps the starting
  // point that belongs to the copied history.
  EditorDocument base = current;
  if (undoRedoManager_ && undoRedoManager_->baseDocument()) base = *undoRedoManager_->baseDocument();
  else if (projectDocument_) base = projectDocument_->baseDocument;
  const ProjectStore::ProjectDocument document{base, current};
  if (undoRedoManager_) {
    if (auto written = undoRedoManager_->saveCheckpoint(paths.historyURL); !written) return failAndRemove(written.error().description());
  }
  if (auto saved = ProjectStore::saveProjectDocument(document, paths.projectDocumentURL); !saved) return failAndRemove(saved.error().message());
  auto copy = PackageManifest::savedAsCopy(sourceManifest, projectID, displayName);
  copy.lastModifiedAt = currentDate();
  if (auto written = ProjectStore::writeManifest(copy, paths.manifestURL); !written) return failAndRemove(written.error().message());
  // The manifest adopted below is the one read back from disk, not the one in memory, so a file
  // that cannot be read again still fails while the new package can be removed.
  const auto readBack = ProjectStore::readManifest(paths.manifestURL);
  if (!readBack) return failAndRemove(ProjectStore::Failure{ProjectStore::StoreError::invalidPackage}.message());
  if (exportAudioReview_) saveExportAudioReview(*exportAudioReview_, packageURL, true);

  // Adoption: from here on the editor edits the new package.
  if (undoRedoManager_) {
    // The history is pointed at the new package before persistence is switched on; the other way
    // round, an operation could be written to the source's history. Persistence is enabled even if
    // it was off for the source.
    undoRedoManager_->setHistoryFileURL(paths.historyURL);
    undoRedoManager_->setPersistenceEnabled(true);
    EditorLog::defaultLog().info("[UNDO_REDO] Persistence ENABLED");
  }
  isAdjustingSourceCrop = false;
  application_.setCurrentProject(paths, *readBack, true);
  projectPaths_ = paths;
  projectDocument_ = document;
  const auto context = contextFor(*readBack);
  admittedContext_ = context;
  segmentManager_->setEditorFunnelTelemetryBinding(EditorFunnelTelemetryBinding{context});
  persistenceTelemetry_.beginGeneration(activeVideoLoadID_, Telemetry::GenerationEndReason::savedAs);
  (void)persistenceTelemetry_.isCurrentLoad(activeVideoLoadID_, {context.editorSessionID, context.recordingSessionID, context.projectID});
  if (application_.recorder) application_.recorder->outputURL = paths.screenRecordingURL;
  const auto transition = EditorDiscardTransition{standardizedURL(packageURL), standardizedURL(paths.screenRecordingURL), projectID};
  activeRequestedProject_ = transition;
  if (application_.noteRecentProject) application_.noteRecentProject(packageURL);
  // The maximum keeps the persisted revision from moving backwards: with current 7 and persisted 5
  // it becomes 7, with current 5 and persisted 7 it stays 7.
  projectAutosaveRevision_.latestPersistedRevision = std::max(projectAutosaveRevision_.currentRevision, projectAutosaveRevision_.latestPersistedRevision);
  application_.hasUnsavedChanges = false;
  persistenceErrorMessage_.reset();
  EditorLog::project().info("[PROJECT] Save As completed");
  return ProjectSaveOutcome::saved();
}

}  // namespace qf
