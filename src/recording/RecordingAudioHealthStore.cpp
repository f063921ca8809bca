/*
 * Guards and performs the write of a health snapshot into a project's manifest. Binding records an
 * identifier and a standardised manifest location; a save compares both with the project open now,
 * then reads the manifest from disk and compares its identifier and session too. Once these checks
 * pass, the snapshot is kept in memory, the manifest is written, and only after a successful write
 * is the application told.
 */
#include "recording/RecordingAudioHealthStore.h"

#include "capture/AudioLog.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "recording/RecordingStopContexts.h"
#include "telemetry/CrashReporting.h"

#include <cstdio>

namespace qf {

namespace {

// The manifest writer's failures carry no domain of their own; this names them in the log.
constexpr std::string_view kProjectStoreErrorDomain = "QuillframeProjectStoreErrorDomain";

const Logger& projectLog() {
  static const Logger logger("com.quillframe", "Project");
  return logger;
}

// Text beyond 511 characters is cut off. Arguments go straight to a C format, so their types must
// match it and strings must be passed as C strings.
std::string printed(const char* format, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

void addAudioHealthBreadcrumb(std::string_view message, const TelemetryProperties& data) {
  CrashReporting::shared().addBreadcrumb("recording.audio_health", message, data);
}

}  // namespace

// Clears the old binding before asking for the open project, so when there is none the store ends
// up unbound instead of keeping the previous recording's project.
void RecordingAudioHealthStore::bindToOpenProject() {
  current_.reset();
  unbind();
  if (!access_.currentProjectPaths) return;
  if (const auto paths = access_.currentProjectPaths()) {
    boundProjectID_ = paths->projectId;
    boundManifestURL_ = standardizedFileURL(paths->manifestURL);
  }
}

// Leaves the kept snapshot in place, so current() still returns it after the recording ends.
void RecordingAudioHealthStore::unbind() {
  boundProjectID_.reset();
  boundManifestURL_.reset();
}

bool RecordingAudioHealthStore::save(const RecordingAudioHealthSnapshot& snapshot) {
  // Every mismatch ends here with the same logged reason. A refusal leaves the previously kept
  // snapshot unchanged.
  const auto refuse = [&] {
    audioLog().error("[AUDIO_HEALTH][SNAPSHOT_SAVE_FAILED] reason=recording_project_mismatch session=" +
                     snapshot.recordingSessionID);
    addAudioHealthBreadcrumb("Audio health recording project mismatch", {{"reason", "recording_project_mismatch"}});
    return false;
  };
  if (!boundProjectID_ || !boundManifestURL_ || !access_.currentProjectPaths) return refuse();
  const auto current = access_.currentProjectPaths();
  // The manifest location must match as well as the identifier, so a copy of the project elsewhere
  // with the same identifier is refused.
  if (!current || current->projectId != *boundProjectID_ || standardizedFileURL(current->manifestURL) != *boundManifestURL_)
    return refuse();
  std::error_code error;
  // The overload taking an error code reports a missing or unreachable file as false instead of
  // throwing.
  if (!std::filesystem::is_regular_file(*boundManifestURL_, error)) return refuse();
  // Starting from the manifest on disk carries its other fields through the rewrite.
  auto manifest = ProjectStore::readManifest(*boundManifestURL_);
  if (!manifest) {
    projectLog().error("[PROJECT] Failed to decode manifest: the manifest could not be read");
    return refuse();
  }
  if (manifest->projectId != *boundProjectID_ ||
      !RecordingAudioHealthSnapshot::sessionIDsMatch(manifest->recordingSessionID, snapshot.recordingSessionID))
    return refuse();

  // Kept before the write, so a failed write still leaves the recording's evidence in memory.
  current_ = snapshot;
  manifest->recordingSessionID = snapshot.recordingSessionID;
  manifest->recordingAudioHealth = snapshot.toJson();
  manifest->lastModifiedAt = currentDate();
  // Returning here skips the callback below, so the application is not handed a manifest that
  // failed to reach disk.
  if (auto written = ProjectStore::writeManifest(*manifest, *boundManifestURL_); !written) {
    const std::string message = written.error().message();
    audioLog().error("[AUDIO_HEALTH][SNAPSHOT_SAVE_FAILED] domain=" + std::string(kProjectStoreErrorDomain) +
                     " code=1 session=" + snapshot.recordingSessionID + " error=" + message);
    addAudioHealthBreadcrumb("Could not persist audio health snapshot",
                             {{"error_domain", std::string(kProjectStoreErrorDomain)}, {"error_code", 1}});
    return false;
  }
  if (access_.setCurrentProjectManifest) access_.setCurrentProjectManifest(*manifest);
  // A time of -1.0 in this line means the snapshot had none.
  audioLog().info(printed("[AUDIO_HEALTH][SNAPSHOT_PERSISTED] schema=%lld session=%s time=%.1f mic=%s recovery=%s deviceEvents=%lld",
                          static_cast<long long>(snapshot.schemaVersion), snapshot.recordingSessionID.c_str(),
                          snapshot.snapshotTimeSeconds.value_or(-1.0),
                          std::string(toString(snapshot.microphone.classification)).c_str(),
                          snapshot.microphoneRecovery ? std::string(toString(snapshot.microphoneRecovery->outcome)).c_str()
                                                      : "none",
                          static_cast<long long>(snapshot.totalDeviceEventCount)));
  return true;
}

}  // namespace qf
