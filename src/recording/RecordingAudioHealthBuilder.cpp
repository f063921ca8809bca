/*
 * Turns the audio evidence gathered during a recording into one health snapshot, with a verdict
 * for the microphone and one for system audio. make() checks that there is a session and a usable
 * time, then treats both sources alike: sourceSummary() merges the counters, callback times,
 * signal monitor and continuity guard, and a verdict function picks the first classification that
 * applies. Nothing is kept between calls; the result depends on the request and the evidence
 * alone.
 */
#include "recording/RecordingAudioHealthBuilder.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

using Snapshot = RecordingAudioHealthSnapshot;
using Classification = Snapshot::StallClassification;

constexpr double kGapLimitSeconds = 2.0;

bool usable(std::optional<double> value) { return value && std::isfinite(*value) && *value >= 0; }

// True when buffers reached the source but failed on their way into the writer. Buffers dropped
// before the writer started, while its input was not ready or while waiting for video do not count
// by themselves; 40 received and none appended does, whatever the cause.
bool writerPathDirty(const AudioSourceCaptureDiagnostics& d) {
  return (d.receivedBufferCount > 0 && d.appendedBufferCount == 0) || d.droppedMissingWriterInputCount > 0 ||
         d.timingAdjustmentFailureCount > 0 || d.appendFailureCount > 0;
}

// Without an appended buffer there is no timeline to judge, so that case is left to the other
// checks.
bool timelineGap(const AudioSourceCaptureDiagnostics& d) {
  return d.appendedBufferCount >= 1 &&
         (d.largestAppendedBufferGapSeconds > kGapLimitSeconds || d.endGapSeconds > kGapLimitSeconds);
}

// The order of the checks is the ranking. An override of insufficientEvidence wins over writer
// trouble, and the sidecar route gets it by default; other overrides give way to writer trouble.
// So callbackStalled with one append failure reports writerPathFailure, and with an accepted input
// and no failures it stands. This function does not arrive at callbackStalled by itself.
Classification microphoneVerdict(const RecordingAudioHealthBuilder::Request& request,
                                 const RecordingAudioHealthBuilder::Evidence& evidence) {
  const auto& d = evidence.microphoneDiagnostics;
  std::optional<Classification> effective = request.microphoneClassificationOverride;
  if (!effective && request.microphoneRequested && request.recordingRoute == RecordingAudioRoute::fallbackMicrophoneSidecar)
    effective = Classification::insufficientEvidence;
  if (!request.microphoneRequested) return Classification::notRequested;
  if (request.globalStreamStoppedUnexpectedly) return Classification::globalStreamStopped;
  if (effective == Classification::insufficientEvidence) return Classification::insufficientEvidence;
  if (!d.writerInputAccepted || writerPathDirty(d)) return Classification::writerPathFailure;
  if (effective) return *effective;
  if (d.receivedBufferCount == 0) return Classification::callbackNeverStarted;
  if (evidence.microphoneMonitor.sawSignalDropout) return Classification::signalDropout;
  if (d.requested && timelineGap(d)) return Classification::timelineGap;
  return Classification::healthy;
}

// Same ranking as for the microphone, without overrides or the dropout check. No received buffers
// gives insufficientEvidence here, not callbackNeverStarted.
Classification systemAudioVerdict(const RecordingAudioHealthBuilder::Request& request,
                                  const AudioSourceCaptureDiagnostics& d) {
  if (!d.requested) return Classification::notRequested;
  if (request.globalStreamStoppedUnexpectedly) return Classification::globalStreamStopped;
  if (!d.writerInputAccepted || writerPathDirty(d)) return Classification::writerPathFailure;
  if (d.receivedBufferCount == 0) return Classification::insufficientEvidence;
  if (timelineGap(d)) return Classification::timelineGap;
  return Classification::healthy;
}

Snapshot::ContinuityGuardSummary continuitySummary(const AudioStreamContinuityGuard::Snapshot& guard,
                                                   const AudioSourceCaptureDiagnostics& d) {
  Snapshot::ContinuityGuardSummary s;
  // The guard's totals include the tail infill, which is reported apart, so it is taken out: 10
  // buffers with 3 in the tail leave 7, and 0.5 seconds with 0.2 leave 0.3. The floors keep a
  // mismatch between the two sources from showing as a negative amount.
  const double tailSeconds = std::max(0.0, guard.tailInfillSeconds);
  s.plannedInfillBufferCount = std::max<std::int64_t>(0, guard.infillBufferCount - d.tailInfillBuffersPlanned);
  s.plannedInfillSeconds = std::max(0.0, guard.infillSecondsTotal - tailSeconds);
  s.plannedTailInfillBufferCount = d.tailInfillBuffersPlanned;
  s.appendedTailInfillBufferCount = d.tailInfillBuffersAppended;
  s.tailInfillAppendFailureCount = d.tailInfillAppendFailureCount;
  s.plannedTailInfillSeconds = tailSeconds;
  s.appendedTailInfillSeconds = d.tailInfillSecondsAppended;
  s.formatChangeCount = guard.formatChangeCount;
  s.convertedBufferCount = guard.convertedBufferCount;
  s.droppedIncompatibleBufferCount = guard.droppedIncompatibleBufferCount;
  s.unrepairedMicroGapSeconds = guard.unrepairedMicroGapSeconds;
  return s;
}

// Seconds since the last callback: 58.5 at a snapshot time of 60 gives 1.5. A callback later than
// the snapshot gives nothing rather than a negative age.
std::optional<double> ageAt(double snapshotTime, std::optional<double> last) {
  if (!last || !std::isfinite(*last) || *last > snapshotTime) return std::nullopt;
  return snapshotTime - *last;
}

Snapshot::LiveSignalMonitorSummary monitorSummary(const AudioLiveSignalMonitor::Snapshot& m) {
  // Filled by position, so the order must follow the fields of LiveSignalMonitorSummary.
  return {m.receivedBufferCount, m.decodedBufferCount, m.undecodableBufferCount, m.formatChangeCount,
          m.silentBucketCount,   m.totalBucketCount,   m.maxSilentStreakSeconds, m.sawSignalDropout,
          m.firstDropoutAtRecordingSeconds};
}

Snapshot::SourceSummary sourceSummary(bool requested, const AudioSourceCaptureDiagnostics& d, std::int64_t contextCount,
                                      std::optional<double> contextFirst, std::optional<double> contextLast,
                                      const AudioLiveSignalMonitor::Snapshot& monitor,
                                      const AudioStreamContinuityGuard::Snapshot& guard, double snapshotTime) {
  Snapshot::SourceSummary s;
  s.requested = requested;
  // The diagnostics and the callback context each bring a count and the larger is reported: 118
  // and 120 give 120. The verdicts read the diagnostics count itself, not this one.
  s.receivedBufferCount = std::max(d.receivedBufferCount, contextCount);
  s.callbacks.receivedCount = s.receivedBufferCount;
  s.callbacks.firstCallbackSeconds = d.firstReceivedAtRecordingSeconds ? d.firstReceivedAtRecordingSeconds : contextFirst;
  s.callbacks.lastCallbackSeconds = d.lastReceivedAtRecordingSeconds ? d.lastReceivedAtRecordingSeconds : contextLast;
  s.callbacks.ageAtSnapshotSeconds = ageAt(snapshotTime, s.callbacks.lastCallbackSeconds);
  s.callbacks.largestGapSeconds = d.largestCallbackGapSeconds;
  s.callbacks.gapOverThresholdCount = d.callbackGapOverTwoSecondsCount;
  s.appendedBufferCount = d.appendedBufferCount;
  s.droppedBeforeWriterStartCount = d.droppedBeforeWriterStartCount;
  s.droppedMissingWriterInputCount = d.droppedMissingWriterInputCount;
  s.droppedInputNotReadyCount = d.droppedInputNotReadyCount;
  s.droppedBeforeVideoStartCount = d.droppedBeforeVideoStartCount;
  s.droppedWaitingForResumeVideoCount = d.droppedWaitingForResumeVideoCount;
  s.timingAdjustmentFailureCount = d.timingAdjustmentFailureCount;
  s.appendFailureCount = d.appendFailureCount;
  s.liveSignalMonitor = monitorSummary(monitor);
  s.continuityGuard = continuitySummary(guard, d);
  return s;
}

}  // namespace

std::optional<RecordingAudioHealthSnapshot> RecordingAudioHealthBuilder::make(const Request& request,
                                                                              const Evidence& evidence) {
  if (!request.recordingSessionID) return std::nullopt;
  const auto& context = evidence.callbackContext;
  // The ages below are measured from this time, so a missing, negative or non-finite one yields no
  // snapshot; 0 is accepted.
  if (!usable(context.activeRecordingSecondsAtSnapshot)) return std::nullopt;
  const double time = *context.activeRecordingSecondsAtSnapshot;

  RecordingAudioHealthSnapshot s;
  s.recordingSessionID = *request.recordingSessionID;
  s.recordingMode = request.recordingMode;
  s.recordingRoute = request.recordingRoute;
  s.cameraRequested = request.cameraRequested;
  s.recordingDurationSeconds = time;
  s.snapshotTimeSeconds = time;
  s.writerCompleted = request.writerCompleted;
  s.globalStreamStoppedUnexpectedly = request.globalStreamStoppedUnexpectedly;
  s.screenCallbacks.receivedCount = context.screenCallbackCount;
  s.screenCallbacks.firstCallbackSeconds = context.screenFirstCallbackRecordingSeconds;
  s.screenCallbacks.lastCallbackSeconds = context.screenLastCallbackRecordingSeconds;
  s.screenCallbacks.ageAtSnapshotSeconds = ageAt(time, context.screenLastCallbackRecordingSeconds);

  s.microphone = sourceSummary(request.microphoneRequested, evidence.microphoneDiagnostics, context.microphoneCallbackCount,
                               context.microphoneFirstCallbackRecordingSeconds,
                               context.microphoneLastCallbackRecordingSeconds, evidence.microphoneMonitor,
                               evidence.microphoneContinuity, time);
  s.microphone.classification = microphoneVerdict(request, evidence);
  s.microphone.stallDetectedAtSeconds = request.microphoneStallDetectedAtSeconds;
  s.microphone.stallThresholdSeconds = request.microphoneStallThresholdSeconds;
  // Runs after the classification is set, because only the two callback verdicts get the default;
  // a threshold from the request is kept.
  if (!s.microphone.stallThresholdSeconds && (s.microphone.classification == Classification::callbackNeverStarted ||
                                              s.microphone.classification == Classification::callbackStalled))
    s.microphone.stallThresholdSeconds = Snapshot::kDefaultStallThresholdSeconds;
  if (request.unifiedMicrophoneDiagnosticsActive)
    s.microphone.writerInputAccepted = evidence.microphoneDiagnostics.writerInputAccepted;

  // Whether system audio was wanted is read from its diagnostics, the same field its verdict uses;
  // the microphone takes it from the request.
  s.systemAudio = sourceSummary(evidence.systemAudioDiagnostics.requested, evidence.systemAudioDiagnostics,
                                context.systemAudioCallbackCount, context.systemAudioFirstCallbackRecordingSeconds,
                                context.systemAudioLastCallbackRecordingSeconds, evidence.systemAudioMonitor,
                                evidence.systemAudioContinuity, time);
  s.systemAudio.classification = systemAudioVerdict(request, evidence.systemAudioDiagnostics);
  s.systemAudio.writerInputAccepted = evidence.systemAudioDiagnostics.writerInputAccepted;

  s.deviceEvents = evidence.retainedDeviceEvents;
  // The total is never below the number of events in the list: 0 counted with 3 retained gives 3.
  s.totalDeviceEventCount =
      std::max(evidence.totalDeviceEventCount, static_cast<std::int64_t>(evidence.retainedDeviceEvents.size()));
  s.microphoneRecovery = request.microphoneRecoverySummary;
  return s;
}

}  // namespace qf
