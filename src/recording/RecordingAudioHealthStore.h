#pragma once
// Where a recording's audio health goes: the manifest of the project that was open when the
// recording began. The store binds to that project at the start, and each save checks that the
// application still has the same project open, at the same manifest, for the same recording
// session before it writes; anything else is refused and logged, never written into another
// project. The last snapshot made is kept in memory even when the write fails, so the stop can
// hand it to the controller.
//
//   RecordingAudioHealthStore store;
//   store.setProjectAccess({currentPaths, setManifest});  // once, from the application
//   store.bindToOpenProject();                             // recording start
//   store.save(snapshot);                                  // whenever the health changes
//   store.unbind();                                        // recording end
//
// Main thread.
#include "model/RecordingAudioHealthSnapshot.h"
#include "project/PackageManifest.h"
#include "project/ProjectStore.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qf {

class RecordingAudioHealthStore {
public:
  // The open project as the application knows it. Without it nothing is saved.
  struct ProjectAccess {
    std::function<std::optional<ProjectStore::Paths>()> currentProjectPaths;
    std::function<void(const PackageManifest&)> setCurrentProjectManifest;
  };

  void setProjectAccess(ProjectAccess access) { access_ = std::move(access); }

  // Binds to the project open now (none when none is); forgets the last snapshot.
  void bindToOpenProject();
  void unbind();
  const std::optional<std::string>& boundProjectID() const { return boundProjectID_; }
  const std::optional<std::filesystem::path>& boundManifestURL() const { return boundManifestURL_; }

  // Writes `snapshot` into the bound project's manifest and tells the application the new
  // manifest; false when refused (another project, another session, no manifest) or the write failed.
  bool save(const RecordingAudioHealthSnapshot& snapshot);
  // The snapshot last kept, whether or not its write succeeded.
  const std::optional<RecordingAudioHealthSnapshot>& current() const { return current_; }
  // Keeps `snapshot` as the current one without writing it.
  void keep(RecordingAudioHealthSnapshot snapshot) { current_ = std::move(snapshot); }

private:
  ProjectAccess access_;
  std::optional<RecordingAudioHealthSnapshot> current_;
  std::optional<std::string> boundProjectID_;
  std::optional<std::filesystem::path> boundManifestURL_;
};

}  // namespace qf
