/*
 * Puts a snapshot into a project's manifest after a row of checks that go from cheap to costly:
 * the ids and paths are present, the open project is the bound one, the file exists and decodes,
 * and its content names the same project and recording. A failed check leaves through refuse, and
 * since writing is the last step, the manifest is then untouched.
 */
#include "recording/PointerHealthManifestStore.h"

#include "platform/system/Log.h"

namespace qf::PointerHealthManifestStore {

namespace {

const Logger& log() {
  static const Logger logger("com.quillframe", "CursorRecording");
  return logger;
}

std::optional<PackageManifest> refuse(const PointerHealthSnapshot& snapshot) {
  log().error("[POINTER_HEALTH][SNAPSHOT_SAVE_FAILED]", {{"reason", "recording_project_mismatch"}, {"session", snapshot.recordingSessionID}});
  return std::nullopt;
}

// Resolves links and dot segments, so that two spellings of one path compare equal; the end of the
// path need not exist.
std::filesystem::path standardized(const std::filesystem::path& path) { return std::filesystem::weakly_canonical(path).lexically_normal(); }

}  // namespace

std::optional<PackageManifest> persist(const PointerHealthSnapshot& snapshot, const Binding& binding,
                                       const std::optional<ProjectStore::Paths>& currentProject) {
  // "unknown" is the snapshot's default id and names no recording. The dereferences below rely on
  // the other three tests.
  if (snapshot.recordingSessionID == "unknown" || !binding.projectID || !binding.manifestURL || !currentProject) return refuse(snapshot);
  if (currentProject->projectId != *binding.projectID ||
      standardized(currentProject->manifestURL) != standardized(*binding.manifestURL))
    return refuse(snapshot);
  // With an error code, a failed lookup reads as "not a file" and is refused instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(*binding.manifestURL, error)) return refuse(snapshot);
  auto manifest = ProjectStore::readManifest(*binding.manifestURL);
  if (!manifest) {
    static const Logger projectLog("com.quillframe", "Project");
    projectLog.error("[PROJECT]", {{"message", "Failed to decode manifest"}});
    return refuse(snapshot);
  }
  // The path alone is not enough, as the file there may describe another project or recording.
  if (manifest->projectId != *binding.projectID || manifest->recordingSessionID != snapshot.recordingSessionID) return refuse(snapshot);

  // Changes the manifest just read and writes it back whole, which keeps its other fields.
  manifest->recordingPointerHealth = Json(snapshot);
  manifest->lastModifiedAt = currentDate();
  if (auto written = ProjectStore::writeManifest(*manifest, *binding.manifestURL); !written) {
    log().error("[POINTER_HEALTH][SNAPSHOT_SAVE_FAILED]", {{"error", written.error().message()}, {"session", snapshot.recordingSessionID}});
    return std::nullopt;
  }
  log().debug("[POINTER_HEALTH][SNAPSHOT_PERSISTED]", {{"schema", snapshot.schemaVersion}, {"session", snapshot.recordingSessionID},
                                                       {"tap", toString(snapshot.tapStatus)}, {"events", snapshot.recordedEventCount},
                                                       {"discarded", snapshot.discardedCapturedEventCount}});
  return manifest;
}

}  // namespace qf::PointerHealthManifestStore
