// The recording's audio health: the snapshot made from the engine's lanes, its checked write into
// the manifest of the package the recording was bound to, and timed-out microphone updates that
// return late.
#include "recording/ScreenRecorder.h"

#include "capture/AudioDeviceEventLogger.h"
#include "capture/AudioLog.h"
#include "platform/system/Clock.h"
#include "recording/RecordingStopContexts.h"
#include "recording/ScreenRecorderInternal.h"
#include "telemetry/CrashReporting.h"

#include <cstdio>

namespace qf {

using namespace screen_recorder;

namespace {

using Summary = MicrophoneRecoverySummary;

// The manifest writer's failures carry no domain of their own; this names them in the log.
constexpr std::string_view kProjectStoreErrorDomain = "QuillframeProjectStoreErrorDomain";

const Logger& projectLog() {
  static const Logger logger("com.quillframe", "Project");
  return logger;
}

std::string printed(const char* format, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

void addAudioHealthBreadcrumb(std::string_view message, const TelemetryProperties& data) {
  CrashReporting::shared().addBreadcrumb("recording.audio_health", message, data);
}

}  // namespace

void ScreenRecorder::Settings::defaultSetRecordingRuntimeContext(const TelemetryProperties& context) {
  auto& reporting = CrashReporting::shared();
  if (!reporting.isEnabled()) return;
  reporting.configureScope([&](CrashScope& scope) { CrashReporting::setContext(scope, context, "recording_runtime"); });
}

std::string ScreenRecorder::audioReportScope() const { return audioReportScope_; }

RecordingAudioHealthBuilder::Request ScreenRecorder::audioHealthRequest(bool writerCompleted,
                                                                         bool globalStreamStoppedUnexpectedly) const {
  RecordingAudioHealthBuilder::Request request;
  request.recordingSessionID = attempt_.currentRecordingSessionID;
  request.recordingMode = RecordingAudioHealthSnapshot::modeFromCaptureWord(attempt_.recordingModeAtCaptureStart);
  request.recordingRoute = attempt_.captureRecordingAudioRoute;
  request.cameraRequested = attempt_.captureDiagnosticCameraRequested;
  request.microphoneRequested = attempt_.captureDiagnosticMicrophoneRequested;
  request.unifiedMicrophoneDiagnosticsActive = attempt_.captureIncludeMicrophone;
  request.writerCompleted = writerCompleted;
  request.globalStreamStoppedUnexpectedly = globalStreamStoppedUnexpectedly;
  request.microphoneClassificationOverride = liveMicrophoneStallClassification_;
  request.microphoneStallDetectedAtSeconds = liveMicrophoneStallDetectedAtSeconds_;
  request.microphoneRecoverySummary = microphoneRecoverySummary_;
  return request;
}

RecordingAudioHealthBuilder::Evidence ScreenRecorder::audioHealthEvidence(double snapshotUptimeSeconds) const {
  RecordingAudioHealthBuilder::Evidence evidence = audioSignalEvidence(snapshotUptimeSeconds);
  addAudioLaneEvidence(evidence, StreamOutputType::audio);
  addAudioLaneEvidence(evidence, StreamOutputType::microphone);
  return evidence;
}

RecordingAudioHealthBuilder::Evidence ScreenRecorder::audioSignalEvidence(double snapshotUptimeSeconds) const {
  RecordingAudioHealthBuilder::Evidence evidence;
  evidence.callbackContext = audioDeviceEventContextState_->snapshot(snapshotUptimeSeconds);
  evidence.microphoneMonitor = microphoneLane_.monitor().snapshot();
  evidence.systemAudioMonitor = systemAudioLane_.monitor().snapshot();
  auto [count, events] =
      AudioDeviceEventLogger::shared().typedEventCounts(deviceEventCountAtRecordingStart_, audioDeviceEventProviderToken_);
  evidence.totalDeviceEventCount = count;
  evidence.retainedDeviceEvents = std::move(events);
  return evidence;
}

void ScreenRecorder::addAudioLaneEvidence(RecordingAudioHealthBuilder::Evidence& evidence, StreamOutputType type) const {
  if (type == StreamOutputType::microphone) {
    evidence.microphoneDiagnostics = sample_.microphoneCaptureDiagnostics;
    evidence.microphoneContinuity = microphoneLane_.guard().snapshot();
  } else {
    evidence.systemAudioDiagnostics = sample_.systemAudioCaptureDiagnostics;
    evidence.systemAudioContinuity = systemAudioLane_.guard().snapshot();
  }
}

std::optional<RecordingAudioHealthSnapshot> ScreenRecorder::makeAudioHealthSnapshot(
    bool writerCompleted, bool globalStreamStoppedUnexpectedly, const AudioSourceCaptureDiagnostics& microphoneDiagnostics,
    const AudioSourceCaptureDiagnostics& systemAudioDiagnostics,
    std::optional<RecordingAudioHealthSnapshot::StallClassification> microphoneClassificationOverride,
    std::optional<double> microphoneStallDetectedAtSeconds, std::optional<double> microphoneStallThresholdSeconds,
    double snapshotUptimeSeconds) {
  auto request = audioHealthRequest(writerCompleted, globalStreamStoppedUnexpectedly);
  if (microphoneClassificationOverride) request.microphoneClassificationOverride = microphoneClassificationOverride;
  if (microphoneStallDetectedAtSeconds) request.microphoneStallDetectedAtSeconds = microphoneStallDetectedAtSeconds;
  request.microphoneStallThresholdSeconds = microphoneStallThresholdSeconds;
  auto evidence = audioHealthEvidence(snapshotUptimeSeconds);
  evidence.microphoneDiagnostics = microphoneDiagnostics;
  evidence.systemAudioDiagnostics = systemAudioDiagnostics;
  return RecordingAudioHealthBuilder::make(request, evidence);
}

bool ScreenRecorder::saveAudioHealthSnapshot(const RecordingAudioHealthSnapshot& snapshot) {
  const auto refuse = [&] {
    audioLog().error("[AUDIO_HEALTH][SNAPSHOT_SAVE_FAILED] reason=recording_project_mismatch session=" +
                     snapshot.recordingSessionID);
    addAudioHealthBreadcrumb("Audio health recording project mismatch", {{"reason", "recording_project_mismatch"}});
    return false;
  };
  if (!audioHealthBoundProjectID_ || !audioHealthBoundManifestURL_ || !audioHealthProjectAccess_.currentProjectPaths)
    return refuse();
  const auto current = audioHealthProjectAccess_.currentProjectPaths();
  if (!current || current->projectId != *audioHealthBoundProjectID_ ||
      standardizedFileURL(current->manifestURL) != *audioHealthBoundManifestURL_)
    return refuse();
  std::error_code error;
  if (!std::filesystem::is_regular_file(*audioHealthBoundManifestURL_, error)) return refuse();
  auto manifest = ProjectStore::readManifest(*audioHealthBoundManifestURL_);
  if (!manifest) {
    projectLog().error("[PROJECT] Failed to decode manifest: the manifest could not be read");
    return refuse();
  }
  if (manifest->projectId != *audioHealthBoundProjectID_ ||
      !RecordingAudioHealthSnapshot::sessionIDsMatch(manifest->recordingSessionID, snapshot.recordingSessionID))
    return refuse();

  // Kept before the write, so a failed write still leaves the recording's evidence in memory.
  currentRecordingAudioHealthSnapshot_ = snapshot;
  manifest->recordingSessionID = snapshot.recordingSessionID;
  manifest->recordingAudioHealth = snapshot.toJson();
  manifest->lastModifiedAt = currentDate();
  if (auto written = ProjectStore::writeManifest(*manifest, *audioHealthBoundManifestURL_); !written) {
    const std::string message = written.error().message();
    audioLog().error("[AUDIO_HEALTH][SNAPSHOT_SAVE_FAILED] domain=" + std::string(kProjectStoreErrorDomain) +
                     " code=1 session=" + snapshot.recordingSessionID + " error=" + message);
    addAudioHealthBreadcrumb("Could not persist audio health snapshot",
                             {{"error_domain", std::string(kProjectStoreErrorDomain)}, {"error_code", 1}});
    return false;
  }
  if (audioHealthProjectAccess_.setCurrentProjectManifest) audioHealthProjectAccess_.setCurrentProjectManifest(*manifest);
  audioLog().info(printed("[AUDIO_HEALTH][SNAPSHOT_PERSISTED] schema=%lld session=%s time=%.1f mic=%s recovery=%s deviceEvents=%lld",
                          static_cast<long long>(snapshot.schemaVersion), snapshot.recordingSessionID.c_str(),
                          snapshot.snapshotTimeSeconds.value_or(-1.0),
                          std::string(toString(snapshot.microphone.classification)).c_str(),
                          snapshot.microphoneRecovery ? std::string(toString(snapshot.microphoneRecovery->outcome)).c_str()
                                                      : "none",
                          static_cast<long long>(snapshot.totalDeviceEventCount)));
  return true;
}

std::optional<RecordingAudioHealthSnapshot> ScreenRecorder::sessionSnapshot(
    const MicrophoneRecoverySummary& summary, const std::optional<std::string>& recordingSessionID) const {
  for (const auto* candidate : {&currentRecordingAudioHealthSnapshot_, &microphoneRecoveryBaseSnapshot_}) {
    if (!*candidate || !RecordingAudioHealthSnapshot::sessionIDsMatch((*candidate)->recordingSessionID, recordingSessionID))
      continue;
    auto copy = **candidate;
    copy.microphoneRecovery = summary;
    return copy;
  }
  return std::nullopt;
}

bool ScreenRecorder::persistMicrophoneRecoverySummary() {
  if (!microphoneRecoverySummary_) return false;
  auto snapshot = sessionSnapshot(*microphoneRecoverySummary_, attempt_.currentRecordingSessionID);
  if (!snapshot && microphoneRecoveryBaseSnapshot_)
    snapshot = sessionSnapshot(*microphoneRecoverySummary_, microphoneRecoveryBaseSnapshot_->recordingSessionID);
  if (!snapshot) return false;
  currentRecordingAudioHealthSnapshot_ = *snapshot;
  microphoneRecoveryBaseSnapshot_ = *snapshot;
  return saveAudioHealthSnapshot(*snapshot);
}

void ScreenRecorder::recordLatePhysicalUpdateResult(const LatePhysicalUpdateResult& result,
                                                    const std::optional<std::string>& sessionID) {
  const auto terminal = [&](bool persisted) {
    MicrophoneRecoveryLatePhysicalUpdateReporter::shared().report(
        {sessionID, result.stage, result.outcome, result.errorDomainCategory, result.errorCode, persisted},
        audioReportScope());
    audioLog().log(result.outcome == Summary::LatePhysicalUpdateOutcome::succeeded ? LogLevel::info : LogLevel::error,
                   "[AUDIO_RECOVERY][LATE_PHYSICAL_UPDATE_TERMINAL] session=" + sessionID.value_or("unknown") +
                       " stage=" + std::string(toString(result.stage)) + " outcome=" + std::string(toString(result.outcome)) +
                       " errorDomainCategory=" +
                       (result.errorDomainCategory ? std::string(toString(*result.errorDomainCategory)) : "none") +
                       " errorCode=" + std::to_string(result.errorCode.value_or(0)) +
                       " snapshotPersisted=" + yesNo(persisted));
  };
  if (!microphoneRecoveryBaseSnapshot_ ||
      !RecordingAudioHealthSnapshot::sessionIDsMatch(microphoneRecoveryBaseSnapshot_->recordingSessionID, sessionID))
    return terminal(false);
  if (microphoneRecoverySummary_ && microphoneRecoverySummary_->outcome != Summary::Outcome::attempting) {
    Summary updated = *microphoneRecoverySummary_;
    updated.attemptNumber = std::max<std::int64_t>(1, updated.attemptNumber);
    updated.latePhysicalUpdateStage = result.stage;
    updated.latePhysicalUpdateOutcome = result.outcome;
    updated.latePhysicalUpdateErrorDomainCategory = result.errorDomainCategory;
    updated.latePhysicalUpdateErrorCode = result.errorCode;
    microphoneRecoverySummary_ = updated;
    return terminal(persistMicrophoneRecoverySummary());
  }
  pendingMicrophoneLatePhysicalUpdate_ = std::pair(result, sessionID);
}

void ScreenRecorder::recordLateCleanupResult(const MicrophoneCaptureConfigurationToggle::LateCleanupResult& result,
                                             const std::optional<std::string>& sessionID) {
  using Case = MicrophoneCaptureConfigurationToggle::LateCleanupResult::Case;
  const Summary::LateCleanupOutcome outcome = result.kind == Case::failed      ? Summary::LateCleanupOutcome::failed
                                              : result.kind == Case::succeeded ? Summary::LateCleanupOutcome::succeeded
                                                                               : Summary::LateCleanupOutcome::skippedOwnershipInvalidated;
  std::optional<Summary::ErrorDomainCategory> category;
  std::optional<std::int64_t> code;
  if (result.kind == Case::failed && result.error) {
    category = Summary::categorize(result.error->domain);
    code = result.error->code;
  }
  const auto terminal = [&](bool persisted) {
    MicrophoneRecoveryLateCleanupReporter::shared().report({sessionID, outcome, category, code, persisted}, audioReportScope());
    audioLog().log(outcome == Summary::LateCleanupOutcome::succeeded ? LogLevel::info : LogLevel::error,
                   "[AUDIO_RECOVERY][LATE_CLEANUP_TERMINAL] session=" + sessionID.value_or("unknown") +
                       " outcome=" + std::string(toString(outcome)) +
                       " errorDomainCategory=" + (category ? std::string(toString(*category)) : "none") +
                       " errorCode=" + std::to_string(code.value_or(0)) + " snapshotPersisted=" + yesNo(persisted));
  };
  if (!microphoneRecoveryBaseSnapshot_ ||
      !RecordingAudioHealthSnapshot::sessionIDsMatch(microphoneRecoveryBaseSnapshot_->recordingSessionID, sessionID))
    return terminal(false);
  if (microphoneRecoverySummary_ && microphoneRecoverySummary_->outcome != Summary::Outcome::attempting) {
    microphoneRecoverySummary_ = microphoneRecoverySummary_->withLateDisableCleanup(outcome, category, code);
    return terminal(persistMicrophoneRecoverySummary());
  }
  pendingMicrophoneLateCleanup_ = std::pair(result, sessionID);
}

}  // namespace qf
