#pragma once
// Keeps the open project on disk: counts the changes, writes them 0.6 s after the last one
// (autosave: history checkpoint on the main thread, project.json on the project writer queue),
// writes at once for Save and when the editor closes with changes the debounce still held, and
// tries a refused write again after a while. A write the package refuses keeps the changes in
// memory and leaves a message the editor shows until a write succeeds.
//
// The editor session owns one; what it writes and where is asked of the session at the moment of
// the write, through `Context`. Main thread; the project writer queue answers on the main thread
// while this lives.
#include "editing/UndoRedoManager.h"
#include "project/ProjectPersistenceTelemetry.h"
#include "project/ProjectSaveOutcome.h"
#include "project/ProjectStore.h"

#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf {

struct ProjectAutosaveRevisionTracker {
  std::uint64_t currentRevision = 0;
  std::uint64_t latestPersistedRevision = 0;
};

class ProjectSaver {
public:
  static constexpr int kAutosaveIntervalMilliseconds = 600;

  struct Context {
    // The session's persistence telemetry: its load generations frame these attempts.
    ProjectPersistenceTelemetry* telemetry = nullptr;
    std::function<bool()> autosaveEnabled;
    std::function<void(bool unsaved)> setUnsavedChanges;
    std::function<bool()> isClosed;
    // Why the open project cannot be saved (a failed load), if so.
    std::function<std::optional<std::string>()> loadError;
    std::function<std::optional<ProjectStore::Paths>()> paths;
    // A document was loaded or written (none before a project is open).
    std::function<bool()> hasDocument;
    // The document as it stands now (the history's base with the current edits).
    std::function<ProjectStore::ProjectDocument()> currentDocument;
    std::function<UndoRedoManager*()> history;
    // Edits held back (the speed changes of a drag) reach the history.
    std::function<void()> flushPendingEdits;
    // A write succeeded: the document is what the package now holds.
    std::function<void(const ProjectStore::ProjectDocument&)> documentWritten;
    // Save writes the kept export audio review along with the project.
    std::function<void(const std::filesystem::path& packageURL)> saveAudioReview;
  };

  explicit ProjectSaver(Context context);
  ~ProjectSaver();
  ProjectSaver(const ProjectSaver&) = delete;
  ProjectSaver& operator=(const ProjectSaver&) = delete;

  // A change of the document: counted, the project marked unsaved, the autosave scheduled.
  void markUnsavedChanges(const std::string& reason);
  // Counts a change without scheduling (edits flushed right before a write).
  void countChange() { ++revision_.currentRevision; }
  void schedule(const std::string& reason);
  void autosave(const std::string& reason);
  ProjectSaveOutcome save();
  // Stops a scheduled autosave; answers whether one was pending.
  bool cancelPending();
  // A scheduled autosave is written now (the project is being left).
  void writePendingNow();
  // The editor closes: what the debounce still held, or what was never written, is saved now.
  void saveBeforeClosing();
  // An edit the history could not take is kept in memory and written with the next save.
  void noteHistoryFailure(const HistoryError& error);
  // A Save As wrote everything into the package the editor now edits.
  void adoptedSavedCopy();
  void clearError() { errorMessage_.reset(); }

  const ProjectAutosaveRevisionTracker& revision() const { return revision_; }
  bool hasPendingAutosave() const { return pending_.isActive(); }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }

private:
  ProjectSaveOutcome write(ProjectPersistenceTelemetry::ManualSaveAttempt* manual,
                           std::optional<ProjectPersistenceTelemetry::AutosaveAttempt> autosave);
  void finishAutosaveWrite(const ProjectStore::Result<void>& result, const std::filesystem::path& packageURL, const ProjectStore::Paths& paths,
                           std::optional<ProjectPersistenceTelemetry::AutosaveAttempt> attempt, std::uint64_t revision, const std::string& reason);
  void retryLater();
  ProjectPersistenceTelemetry& telemetry() const;

  Context context_;
  ProjectAutosaveRevisionTracker revision_;
  QTimer pending_;
  std::string pendingReason_;
  std::optional<std::string> errorMessage_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf
