#pragma once
// What the application knows about the open project and tells the editor session: the project it
// has open (URL, paths, manifest), the autosave switch and the unsaved-changes flag, the recorder's
// view of a recording still being finished, and how the open-failure alert reaches the user. The
// application owns one and keeps it current; the session reads and writes it on the main thread.
#include "model/ZoomRegion.h"
#include "project/PackageManifest.h"
#include "project/ProjectStore.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qf {

struct EditorApplicationContext {
  std::optional<std::filesystem::path> currentProjectURL;
  std::optional<ProjectStore::Paths> currentProjectPaths;
  std::optional<PackageManifest> currentProjectManifest;
  bool autosaveEnabled = true;
  bool hasUnsavedChanges = false;
  bool keyboardOverlayFeatureEnabled = true;
  bool editorWindowVisible = true;

  // The recorder's side, present while it holds a recording.
  struct Recorder {
    std::optional<std::filesystem::path> outputURL;
    std::optional<std::string> currentRecordingSessionID;
    std::optional<std::filesystem::path> pendingBootstrapScreenURL;
    std::optional<std::filesystem::path> recordingOutputURLOverride;
    std::vector<ZoomRegion> generatedZoomRegions;
    // Microphone sidecars marked unusable for preview and export (standardised paths).
    std::set<std::filesystem::path> unusableMicrophoneSidecars;
  };
  std::optional<Recorder> recorder;

  // Shows "Unable to Open Project" with the error's description on the editor window.
  std::function<void(const std::string& title, const std::string& informativeText)> presentOpenProjectError;
  // The remote switch that turns off restoring the camera preview after an export.
  std::function<bool()> isCameraRestoreAfterExportKilled;
  // Called after Save As adopted a new package, so the recent-project list can be refreshed.
  std::function<void(const std::filesystem::path& packageURL)> noteRecentProject;

  // Makes `paths` the open project with `manifest`; the saved copy starts clean with autosave on.
  void setCurrentProject(const ProjectStore::Paths& paths, const PackageManifest& manifest, bool autosave) {
    currentProjectURL = paths.packageURL;
    currentProjectPaths = paths;
    currentProjectManifest = manifest;
    autosaveEnabled = autosave;
    hasUnsavedChanges = false;
  }
};

}  // namespace qf
