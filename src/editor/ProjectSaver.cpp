/*
 * Counts document changes as revisions and writes them by two routes. Edits go through schedule(),
 * a restarting timer and autosave(), which checkpoints the history on the main thread and queues
 * the document; finishAutosaveWrite() then settles the result back on the main thread. Save and
 * closing go through write(), which does the same work before it returns. Both routes write the
 * history before the document, and both compare the current revision with the latest persisted
 * one, so a late result cannot hide newer edits or undo a newer save.
 */
#include "editor/ProjectSaver.h"

#include "editor/EditorLog.h"
#include "platform/system/MainThread.h"
#include "project/EditorDiscardTransition.h"

#include <fmt/format.h>

#include <algorithm>

namespace qf {

namespace fs = std::filesystem;
using Telemetry = ProjectPersistenceTelemetry;

namespace {

constexpr std::string_view kNotSavedTitle = "Project Wasn\u2019t Saved";
constexpr std::string_view kNotSavedMessage =
    "Quillframe could not save your latest changes. They are kept while the project is open and will be saved again. ";
// A write the package refused is tried again after this long, so a full disk that frees up or a
// folder that comes back gets the kept changes without another edit.
constexpr int kAutosaveRetryMilliseconds = 5000;

// File errors are the system's own (posix); the program's own refusals and encodings are other.
Telemetry::Failure failureOf(const ProjectStore::Failure& failure) {
  // A file error keeps its errno as the code and a store refusal its enum value; whatever else the
  // variant holds is reported as other with code 0.
  if (const auto* file = std::get_if<FileError>(&failure.value)) return {Telemetry::FailureDomainCategory::posix, file->errnoValue};
  if (const auto* store = std::get_if<ProjectStore::StoreError>(&failure.value)) return {Telemetry::FailureDomainCategory::other, static_cast<int>(*store)};
  return {Telemetry::FailureDomainCategory::other, 0};
}

Telemetry::Failure failureOf(const HistoryError& error) {
  if (error.kind == HistoryError::Case::fileError) return {Telemetry::FailureDomainCategory::posix, error.fileErrno};
  return {Telemetry::FailureDomainCategory::other, error.code()};
}

}  // namespace

// The timer fires once per start, and its reason is read when it fires, so the log names the
// latest change. The connection ends with the timer, which is a member, so the captured `this`
// cannot outlive the saver.
ProjectSaver::ProjectSaver(Context context) : context_(std::move(context)) {
  pending_.setSingleShot(true);
  pending_.setInterval(kAutosaveIntervalMilliseconds);
  QObject::connect(&pending_, &QTimer::timeout, [this] { autosave(pendingReason_); });
}

ProjectSaver::~ProjectSaver() { *alive_ = false; }

ProjectPersistenceTelemetry& ProjectSaver::telemetry() const { return *context_.telemetry; }

void ProjectSaver::markUnsavedChanges(const std::string& reason) {
  // The change is counted and flagged even when schedule() declines, so saveBeforeClosing() and
  // Save still know there is something to write.
  ++revision_.currentRevision;
  context_.setUnsavedChanges(true);
  schedule(reason);
}

bool ProjectSaver::cancelPending() {
  // Read before stop(), after which the timer is always inactive.
  const bool wasPending = pending_.isActive();
  pending_.stop();
  return wasPending;
}

void ProjectSaver::writePendingNow() {
  // Does nothing unless the debounce was running; changes that are waiting for a retry are not
  // written here.
  if (!cancelPending()) return;
  autosave(pendingReason_);
}

void ProjectSaver::saveBeforeClosing() {
  // cancelPending() stands first so that the timer is stopped whatever the revisions say. The
  // comparison catches changes with no timer running, such as current 7 against persisted 6 while
  // a failed write waits for its retry.
  const bool unsaved = cancelPending() || revision_.currentRevision > revision_.latestPersistedRevision;
  if (unsaved && context_.autosaveEnabled() && context_.hasDocument() && context_.paths() && !context_.loadError()) {
    // Uses write() rather than autosave() so the document is written before this returns, not left
    // in a queue. It is still recorded as an autosave, and a failure shows no dialog because the
    // outcome is dropped.
    auto attempt = telemetry().beginAutosave(revision_.currentRevision);
    (void)write(nullptr, attempt);
  }
}

void ProjectSaver::noteHistoryFailure(const HistoryError& error) {
  // The edit stays in memory; the next autosave or Save writes the whole history again.
  errorMessage_ = "Your latest change could not be written to the project. It is kept while the project is open and will be saved again. " +
                  error.description();
  EditorLog::project().error(fmt::format("[PROJECT] Edit could not be written to the history: {}", error.description()));
}

void ProjectSaver::adoptedSavedCopy() {
  // All changes counted so far are in the new package, so a late failure from an earlier autosave
  // finds its revision already persisted.
  revision_.latestPersistedRevision = std::max(revision_.currentRevision, revision_.latestPersistedRevision);
  errorMessage_.reset();
}

// The retry goes through schedule(), so it writes about 5000 + 600 ms after the failure, and not
// at all if autosave was turned off or the editor closed meanwhile. The weak handle keeps the
// callback from touching a destroyed saver.
void ProjectSaver::retryLater() {
  QTimer::singleShot(kAutosaveRetryMilliseconds, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) schedule("retry after failed autosave");
  });
}

void ProjectSaver::schedule(const std::string& reason) {
  if (!context_.autosaveEnabled() || context_.isClosed()) return;
  UndoRedoManager* history = context_.history();
  // Refused before the timer starts. autosave() checks again because the history can change during
  // the wait.
  if (history && history->hasIncompatibleHistory()) {
    if (auto attempt = telemetry().beginAutosave(revision_.currentRevision))
      telemetry().recordAutosaveResult(*attempt, Telemetry::WriteStage::historyValidation, {Telemetry::FailureDomainCategory::persistencePolicy, 4});
    EditorLog::project().error("[PROJECT] Autosave refused incompatible history");
    return;
  }
  pendingReason_ = reason;
  // Starting a running timer restarts it: edits at 0 and 400 ms lead to one write at 1000 ms.
  pending_.start();
}

void ProjectSaver::autosave(const std::string& reason) {
  // Taken before the write is queued: this is the revision the result will speak for, however many
  // edits follow.
  const std::uint64_t revision = revision_.currentRevision;
  const auto attempt = telemetry().beginAutosave(revision);
  auto record = [&](Telemetry::WriteStage stage, Telemetry::Failure failure) {
    if (attempt) telemetry().recordAutosaveResult(*attempt, stage, failure);
  };
  if (context_.loadError()) return record(Telemetry::WriteStage::preflight, {Telemetry::FailureDomainCategory::persistencePolicy, 2});
  const auto projectPaths = context_.paths();
  if (!context_.hasDocument() || !projectPaths) return record(Telemetry::WriteStage::preflight, {Telemetry::FailureDomainCategory::persistencePolicy, 3});
  UndoRedoManager* history = context_.history();
  if (history && history->hasIncompatibleHistory()) {
    record(Telemetry::WriteStage::historyValidation, {Telemetry::FailureDomainCategory::persistencePolicy, 4});
    context_.setUnsavedChanges(true);
    EditorLog::project().error("[PROJECT] Autosave refused incompatible history");
    return;
  }
  const ProjectStore::ProjectDocument document = context_.currentDocument();
  if (history) {
    // A history that cannot be written ends the attempt here, leaving project.json as it was
    // rather than ahead of its history.
    if (auto written = history->saveCheckpoint(projectPaths->historyURL); !written) {
      record(Telemetry::WriteStage::historyExport, failureOf(written.error()));
      context_.setUnsavedChanges(true);
      EditorLog::project().error(fmt::format("[PROJECT] Autosave could not preserve history: {}", written.error().description()));
      errorMessage_ = std::string(kNotSavedMessage) + written.error().description();
      retryLater();
      return;
    }
  }
  context_.documentWritten(document);
  const auto paths = *projectPaths;
  const auto packageURL = standardizedURL(paths.packageURL);
  auto alive = std::weak_ptr<bool>(alive_);
  ProjectDocumentWriteSerializer::shared().enqueue<ProjectStore::Failure>(
      [document, url = paths.projectDocumentURL]() { return ProjectStore::persistProjectDocument(document, url); },
      [this, alive, packageURL, paths, attempt, revision, reason](ProjectStore::Result<void> result) {
        // The liveness check must run inside the posted call. On the writer queue the saver could
        // be destroyed on the main thread right after the check passed.
        postToMainThread([this, alive, result, packageURL, paths, attempt, revision, reason] {
          if (!alive.expired()) finishAutosaveWrite(result, packageURL, paths, attempt, revision, reason);
        });
      });
}

void ProjectSaver::finishAutosaveWrite(const ProjectStore::Result<void>& result, const fs::path& packageURL, const ProjectStore::Paths& paths,
                                       std::optional<Telemetry::AutosaveAttempt> attempt, std::uint64_t revision, const std::string& reason) {
  // The session may have moved to another package while the write was queued, for instance by Save
  // As. A result for the old package must not change the new one's revisions, flag or message.
  const auto projectPaths = context_.paths();
  if (!projectPaths || standardizedURL(projectPaths->packageURL) != packageURL) return;
  if (!result) {
    if (attempt) telemetry().recordAutosaveResult(*attempt, Telemetry::WriteStage::documentWrite, failureOf(result.error()));
    // If revision 5 fails after a Save has persisted 6, its content is already covered, so the
    // failure is recorded and logged but neither shown nor retried.
    if (revision_.latestPersistedRevision < revision) {
      context_.setUnsavedChanges(true);
      // Shown, not only logged: the user must know the package is behind what they see.
      errorMessage_ = std::string(kNotSavedMessage) + result.error().message();
      retryLater();
    }
    EditorLog::project().error(fmt::format("[PROJECT] Autosave failed: {}", result.error().message()));
    return;
  }
  ProjectStore::touchManifest(paths.manifestURL);
  if (attempt) telemetry().acknowledgeRevision(*attempt, revision_.currentRevision);
  // Results can arrive after a newer Save, so the mark only moves forward.
  revision_.latestPersistedRevision = std::max(revision_.latestPersistedRevision, revision);
  // If edit 6 came while 5 was being written, 5 is now persisted but the project stays unsaved and
  // any message stays up until a later write catches up.
  if (revision_.currentRevision == revision) {
    context_.setUnsavedChanges(false);
    errorMessage_.reset();
  }
  EditorLog::project().debug(fmt::format("[PROJECT] Autosaved project ({})", reason));
}

ProjectSaveOutcome ProjectSaver::save() {
  auto attempt = telemetry().beginManualSave();
  return write(attempt.get(), std::nullopt);
}

// save() passes a manual attempt and saveBeforeClosing() an autosave attempt; `fail` and the
// success path report to whichever is present.
ProjectSaveOutcome ProjectSaver::write(Telemetry::ManualSaveAttempt* manual, std::optional<Telemetry::AutosaveAttempt> autosave) {
  auto fail = [&](std::string message, Telemetry::WriteStage stage, Telemetry::Failure failure) {
    if (manual) telemetry().finishManualSave(*manual, Telemetry::SaveOutcome::failed, stage, failure, std::nullopt, std::nullopt);
    if (autosave) telemetry().recordAutosaveResult(*autosave, stage, failure);
    return ProjectSaveOutcome::failed(std::string(kNotSavedTitle), std::move(message));
  };
  if (const auto loadError = context_.loadError())
    return fail(*loadError, Telemetry::WriteStage::preflight, {Telemetry::FailureDomainCategory::persistencePolicy, 2});
  const auto projectPaths = context_.paths();
  if (!projectPaths)
    return fail("Quillframe could not find the active project. The project remains open; try Save As or try saving again.",
                Telemetry::WriteStage::preflight, {Telemetry::FailureDomainCategory::persistencePolicy, 3});
  // Stopped only after the checks above, so those refusals leave a scheduled autosave running. The
  // flush must come before the document is read, or edits still held back would be missing from
  // it.
  const bool autosaveWasPending = cancelPending();
  context_.flushPendingEdits();

  const ProjectStore::ProjectDocument document = context_.currentDocument();

  // Failures from here on come after the timer was stopped, so a pending autosave is given back.
  // When closing, saveBeforeClosing() has already stopped it and nothing is rescheduled.
  auto writeFailure = [&](const std::string& description, Telemetry::WriteStage stage, Telemetry::Failure failure) {
    EditorLog::project().error(fmt::format("[PROJECT] Manual save failed: {}", description));
    auto outcome = fail("Quillframe kept the project open so your changes are not discarded. " + description, stage, failure);
    if (autosaveWasPending) schedule("restore after incomplete Save");
    return outcome;
  };
  UndoRedoManager* history = context_.history();
  if (history) {
    // Validation comes before the checkpoint, so a history that fails it is not written over by
    // this save.
    if (auto valid = history->validateExistingHistory(); !valid)
      return writeFailure(valid.error().description(), Telemetry::WriteStage::historyValidation, failureOf(valid.error()));
    if (auto written = history->saveCheckpoint(projectPaths->historyURL); !written)
      return writeFailure(written.error().description(), Telemetry::WriteStage::historyExport, failureOf(written.error()));
  }
  if (auto saved = ProjectStore::saveProjectDocument(document, projectPaths->projectDocumentURL); !saved)
    return writeFailure(saved.error().message(), Telemetry::WriteStage::documentWrite, failureOf(saved.error()));

  ProjectStore::touchManifest(projectPaths->manifestURL);
  // Optional in the context, unlike the callbacks that are called without a check, and reached
  // only once the document is written.
  if (context_.saveAudioReview) context_.saveAudioReview(projectPaths->packageURL);
  const bool autosaveOn = context_.autosaveEnabled();
  if (history) {
    // After a successful save, the history's own persistence is set to follow the autosave switch
    // as it stands now.
    history->setPersistenceEnabled(autosaveOn);
    EditorLog::defaultLog().info(fmt::format("[UNDO_REDO] Persistence {}", autosaveOn ? "ENABLED" : "DISABLED"));
  }
  // Reads the revision after the flush, so changes counted by flushPendingEdits() are included.
  revision_.latestPersistedRevision = std::max(revision_.latestPersistedRevision, revision_.currentRevision);
  context_.setUnsavedChanges(false);
  context_.documentWritten(document);
  errorMessage_.reset();
  EditorLog::project().info("[PROJECT] Manual save completed");
  if (manual)
    telemetry().finishManualSave(*manual, Telemetry::SaveOutcome::succeeded, Telemetry::WriteStage::completed, std::nullopt, revision_.currentRevision,
                                 revision_.currentRevision);
  if (autosave) telemetry().acknowledgeRevision(*autosave, revision_.currentRevision);
  return ProjectSaveOutcome::saved();
}

}  // namespace qf
