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

}  // namespace

// With crash reporting off the context is dropped here, not kept for a later call.
void ScreenRecorder::Settings::defaultSetRecordingRuntimeContext(const TelemetryProperties& context) {
  auto& reporting = CrashReporting::shared();
  if (!reporting.isEnabled()) return;
  reporting.configureScope([&](CrashScope& scope) { CrashReporting::setContext(scope, context, "recording_runtime"); });
}

std::string ScreenRecorder::audioReportScope() const { return audioReportScope_; }

// Gathers the attempt's own facts and the live stall and recovery state. The stall threshold is
// not filled in here; makeAudioHealthSnapshot adds it and may replace the two stall values.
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

// The signal evidence has to come first because it creates the object that the two lane calls then
// add to.
RecordingAudioHealthBuilder::Evidence ScreenRecorder::audioHealthEvidence(double snapshotUptimeSeconds) const {
  RecordingAudioHealthBuilder::Evidence evidence = audioSignalEvidence(snapshotUptimeSeconds);
  addAudioLaneEvidence(evidence, StreamOutputType::audio);
  addAudioLaneEvidence(evidence, StreamOutputType::microphone);
  return evidence;
}

// Holds the evidence that does not come from a lane's counters or continuity guard; those are left
// unset for addAudioLaneEvidence.
RecordingAudioHealthBuilder::Evidence ScreenRecorder::audioSignalEvidence(double snapshotUptimeSeconds) const {
  RecordingAudioHealthBuilder::Evidence evidence;
  evidence.callbackContext = audioDeviceEventContextState_->snapshot(snapshotUptimeSeconds);
  evidence.microphoneMonitor = audioLanes_->lane(StreamOutputType::microphone).monitor().snapshot();
  evidence.systemAudioMonitor = audioLanes_->lane(StreamOutputType::audio).monitor().snapshot();
  // The count noted at the recording's start goes in as the baseline. Total and retained events
  // come from one call, so they belong to the same reading of the logger.
  auto [count, events] =
      AudioDeviceEventLogger::shared().typedEventCounts(deviceEventCountAtRecordingStart_, audioDeviceEventProviderToken_);
  evidence.totalDeviceEventCount = count;
  evidence.retainedDeviceEvents = std::move(events);
  return evidence;
}

// Any type other than microphone lands in the system audio branch, so callers should pass only
// audio or microphone.
void ScreenRecorder::addAudioLaneEvidence(RecordingAudioHealthBuilder::Evidence& evidence, StreamOutputType type) const {
  if (type == StreamOutputType::microphone) {
    evidence.microphoneDiagnostics = audioLanes_->diagnostics(StreamOutputType::microphone);
    evidence.microphoneContinuity = audioLanes_->lane(StreamOutputType::microphone).guard().snapshot();
  } else {
    evidence.systemAudioDiagnostics = audioLanes_->diagnostics(StreamOutputType::audio);
    evidence.systemAudioContinuity = audioLanes_->lane(StreamOutputType::audio).guard().snapshot();
  }
}

// The classification and detection time replace the recorder's live stall values only when given,
// so an empty argument keeps what was detected during the recording. The threshold is assigned
// either way, empty or not.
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
  // audioHealthEvidence has just filled both fields from the lanes; the caller's diagnostics
  // replace them, so this must stay after that call or the snapshot would show the lanes' own
  // counters.
  evidence.microphoneDiagnostics = microphoneDiagnostics;
  evidence.systemAudioDiagnostics = systemAudioDiagnostics;
  return RecordingAudioHealthBuilder::make(request, evidence);
}

// Gives a copy of a snapshot of that session with the summary put in; the stored snapshots are
// left unchanged. Empty when neither candidate belongs to the session, so a summary is not written
// into another recording's snapshot.
std::optional<RecordingAudioHealthSnapshot> ScreenRecorder::sessionSnapshot(
    const MicrophoneRecoverySummary& summary, const std::optional<std::string>& recordingSessionID) const {
  // The store's current snapshot is tried first, and the recovery base serves only if that one is
  // absent or of another session. The loop takes addresses to avoid copying snapshots, which
  // relies on current() returning a reference.
  for (const auto* candidate : {&audioHealthStore_.current(), &microphoneRecoveryBaseSnapshot_}) {
    if (!*candidate || !RecordingAudioHealthSnapshot::sessionIDsMatch((*candidate)->recordingSessionID, recordingSessionID))
      continue;
    auto copy = **candidate;
    copy.microphoneRecovery = summary;
    return copy;
  }
  return std::nullopt;
}

// False means that there was no summary, that no snapshot matched, or that the save itself failed.
// Callers pass the result on as the "persisted" flag of their reports.
bool ScreenRecorder::persistMicrophoneRecoverySummary() {
  if (!microphoneRecoverySummary_) return false;
  auto snapshot = sessionSnapshot(*microphoneRecoverySummary_, attempt_.currentRecordingSessionID);
  // The attempt may no longer name the session that the recovery belongs to, so the base
  // snapshot's own session is tried next.
  if (!snapshot && microphoneRecoveryBaseSnapshot_)
    snapshot = sessionSnapshot(*microphoneRecoverySummary_, microphoneRecoveryBaseSnapshot_->recordingSessionID);
  if (!snapshot) return false;
  // Store and base are both updated before the save, so a failed save still leaves the summary in
  // memory, and the next call builds on it.
  audioHealthStore_.keep(*snapshot);
  microphoneRecoveryBaseSnapshot_ = *snapshot;
  return audioHealthStore_.save(*snapshot);
}

// Ends in one of three ways. A result for another session, or with no base snapshot, is reported
// as not persisted; with a settled summary it is merged, saved and then reported; otherwise it is
// parked, and nothing is reported from here yet.
void ScreenRecorder::recordLatePhysicalUpdateResult(const LatePhysicalUpdateResult& result,
                                                    const std::optional<std::string>& sessionID) {
  // Reports and logs the result together, so each path that ends here does both with the same
  // persisted flag. The reporter gets the optional session and error code as they are, while the
  // log line writes "unknown" and 0 for absent ones.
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
  // A summary that is still attempting has no final outcome to attach the late result to, so it
  // falls through to the pending slot.
  if (microphoneRecoverySummary_ && microphoneRecoverySummary_->outcome != Summary::Outcome::attempting) {
    Summary updated = *microphoneRecoverySummary_;
    // Raises an attempt number of 0 to 1 and leaves 2 as it is, so a summary with a late update
    // shows at least one attempt.
    updated.attemptNumber = std::max<std::int64_t>(1, updated.attemptNumber);
    updated.latePhysicalUpdateStage = result.stage;
    updated.latePhysicalUpdateOutcome = result.outcome;
    updated.latePhysicalUpdateErrorDomainCategory = result.errorDomainCategory;
    updated.latePhysicalUpdateErrorCode = result.errorCode;
    microphoneRecoverySummary_ = updated;
    // The member has to be assigned before this call, since persistMicrophoneRecoverySummary reads
    // it. The save runs before the report, which can therefore state its real result.
    return terminal(persistMicrophoneRecoverySummary());
  }
  // There is one slot: a second result arriving before this one is taken up replaces it. The
  // session is kept alongside because the current one may have changed by then.
  pendingMicrophoneLatePhysicalUpdate_ = std::pair(result, sessionID);
}

// Follows the same three ways as recordLatePhysicalUpdateResult, but first translates the toggle's
// result into the summary's own outcome, category and code.
void ScreenRecorder::recordLateCleanupResult(const MicrophoneCaptureConfigurationToggle::LateCleanupResult& result,
                                             const std::optional<std::string>& sessionID) {
  using Case = MicrophoneCaptureConfigurationToggle::LateCleanupResult::Case;
  // Whatever is neither failed nor succeeded counts as skipped, so a new kind added to the enum
  // would be reported that way until it gets a branch here.
  const Summary::LateCleanupOutcome outcome = result.kind == Case::failed      ? Summary::LateCleanupOutcome::failed
                                              : result.kind == Case::succeeded ? Summary::LateCleanupOutcome::succeeded
                                                                               : Summary::LateCleanupOutcome::skippedOwnershipInvalidated;
  std::optional<Summary::ErrorDomainCategory> category;
  std::optional<std::int64_t> code;
  // Only a failure that carries an error fills these two. A failure without one is still reported
  // as failed, with category "none" and code 0 in the log.
  if (result.kind == Case::failed && result.error) {
    category = Summary::categorize(result.error->domain);
    code = result.error->code;
  }
  const auto terminal = [&](bool persisted) {
    MicrophoneRecoveryLateCleanupReporter::shared().report({sessionID, outcome, category, code, persisted}, audioReportScope());
    // A skipped cleanup is logged as an error too; only a success goes out at info.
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
  // Keeps the untranslated result with its session, the same pair this method takes, so it can be
  // handed in again once the summary has settled.
  pendingMicrophoneLateCleanup_ = std::pair(result, sessionID);
}

}  // namespace qf
