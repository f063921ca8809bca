#pragma once
// Stores a recording's pointer-health snapshot in the manifest of the project package the
// recording was bound to ("recordingPointerHealth"), and only there: a snapshot of another
// recording, another project or a manifest that cannot be read is refused and nothing is written.
// The pointer capture calls it (through its persist hook) after the cursor data save. Main thread;
// the write itself runs on the project writer queue and is waited for.
#include "project/PackageManifest.h"
#include "project/ProjectStore.h"
#include "recording/PointerHealth.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qf::PointerHealthManifestStore {

// The project and manifest the recording was bound to when it started.
struct Binding {
  std::optional<std::string> projectID;
  std::optional<std::filesystem::path> manifestURL;
};

// The written manifest, or nothing when the snapshot was refused or the write failed (each logged).
std::optional<PackageManifest> persist(const PointerHealthSnapshot& snapshot, const Binding& binding,
                                       const std::optional<ProjectStore::Paths>& currentProject);

}  // namespace qf::PointerHealthManifestStore
