#pragma once
// Save As: the open project written into a new package the user picks, then handed back to the
// editor to adopt. Every refusal and failure leaves the source package as it was, removes what it
// created of the new one, and keeps the project open. Each attempt is measured (its phases, the
// volume classes of source and destination, the crash context naming the phase in progress).
//
// The editor session owns one and calls `run` for the Save As command; what it needs of the
// session comes in the `Request`, asked at the moment it is needed. Main thread; the volume
// classes are asked on a queue of their own and answer on the main thread while this lives.
#include "editing/EditorFunnelTelemetryContext.h"
#include "editing/UndoRedoManager.h"
#include "project/PackageManifest.h"
#include "project/ProjectSaveOutcome.h"
#include "project/ProjectStore.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf {

class ProjectSaveAs {
public:
  // The new package, written and read back: the editor edits it from now on.
  struct Adoption {
    ProjectStore::Paths paths;
    PackageManifest manifest;
    ProjectStore::ProjectDocument document;
  };

  struct Request {
    EditorFunnelTelemetryContext telemetryContext;
    // Why the open project cannot be saved at all (a failed load), if so.
    std::optional<std::string> loadError;
    std::optional<ProjectStore::Paths> source;
    std::string suggestedName = "Quillframe Project";
    // The save panel: a location, or none when the user cancelled.
    std::function<std::optional<std::filesystem::path>(const std::string& suggestedName)> chooseLocation;
    // The microphone sidecar was found unusable: the copy goes without it.
    bool microphoneUnusable = false;
    // Called once a location is chosen, before anything is written: stops a pending autosave and
    // flushes pending edits; answers whether an autosave was pending.
    std::function<bool()> settlePendingEdits;
    // A failed attempt gives a pending autosave back.
    std::function<void()> resumeAutosave;
    // The history, and the document as it stands once pending edits are flushed.
    UndoRedoManager* history = nullptr;
    std::function<ProjectStore::ProjectDocument()> document;
    // Writes the kept export audio review into the new package.
    std::function<void(const std::filesystem::path& packageURL)> copyAudioReview;
    // Makes the new package the editor's; called once, only on success.
    std::function<void(const Adoption&)> adopt;
  };

  // `stagingRecords`: where copies in progress are recorded (`StagedPackage`).
  ProjectSaveAs(HistoryTelemetry telemetry, std::filesystem::path stagingRecords);
  ~ProjectSaveAs();
  ProjectSaveAs(const ProjectSaveAs&) = delete;
  ProjectSaveAs& operator=(const ProjectSaveAs&) = delete;

  ProjectSaveOutcome run(const Request& request);

private:
  class Report;
  ProjectSaveOutcome attempt(const std::filesystem::path& packageURL, const PackageManifest& sourceManifest, const Request& request,
                             Report& report);

  HistoryTelemetry telemetry_;
  std::filesystem::path stagingRecords_;
  // Late volume-class answers check this before sending their events.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf
