/*
 * Gathers arrival and presentation times of an audio source buffer by buffer, then turns the
 * figures into a reason for missing sound and a verdict on the whole recording. Each buffer call
 * measures against the last stored time, and the two end calls measure from that same time, so
 * they belong after the last buffer. Arrival and presentation times are separate tracks, never
 * compared with each other. make() takes the finished sources and settles a termination reason,
 * which the predicates below it combine with the writer status and stop error.
 */
#include "model/RecordingDiagnostics.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {
bool usableRecordingTime(double seconds) { return std::isfinite(seconds) && seconds >= 0; }
}  // namespace

void AudioSourceCaptureDiagnostics::noteReceivedBuffer(double recordingSeconds) {
  ++receivedBufferCount;
  // The buffer is counted before its time is checked, so one with a bad time still rules out
  // "no_buffers_received".
  if (!usableRecordingTime(recordingSeconds)) return;
  if (!lastReceivedAtRecordingSeconds) {
    firstReceivedAtRecordingSeconds = recordingSeconds;
  } else {
    // A time that runs backwards gives a gap of 0 but still becomes the new reference: arrivals at
    // 5, 3 and 6 give gaps of 0 and 3.
    const double gap = std::max(recordingSeconds - *lastReceivedAtRecordingSeconds, 0.0);
    largestCallbackGapSeconds = std::max(largestCallbackGapSeconds, gap);
    if (gap > kGapThresholdSeconds) ++callbackGapOverTwoSecondsCount;
  }
  lastReceivedAtRecordingSeconds = recordingSeconds;
}

void AudioSourceCaptureDiagnostics::noteAppendedBuffer(double presentationSeconds) {
  ++appendedBufferCount;
  // Negative presentation times are kept, unlike negative arrival times; only NaN and infinities
  // are left out.
  if (!std::isfinite(presentationSeconds)) return;
  if (!lastAppendedPresentationTimeSeconds) firstAppendedPresentationTimeSeconds = presentationSeconds;
  else largestAppendedBufferGapSeconds = std::max(largestAppendedBufferGapSeconds, std::max(presentationSeconds - *lastAppendedPresentationTimeSeconds, 0.0));
  lastAppendedPresentationTimeSeconds = presentationSeconds;
}

void AudioSourceCaptureDiagnostics::noteRecordingEnd(double recordingSeconds) {
  // With no usable arrival the end gap stays 0, so a source that delivered nothing shows by its
  // buffer count instead.
  if (usableRecordingTime(recordingSeconds) && lastReceivedAtRecordingSeconds)
    callbackEndGapSeconds = std::max(recordingSeconds - *lastReceivedAtRecordingSeconds, 0.0);
}

void AudioSourceCaptureDiagnostics::noteTimelineEnd(double presentationSeconds) {
  if (std::isfinite(presentationSeconds) && lastAppendedPresentationTimeSeconds)
    endGapSeconds = std::max(presentationSeconds - *lastAppendedPresentationTimeSeconds, 0.0);
}

bool AudioSourceCaptureDiagnostics::hasTimelineGap() const {
  // A gap between buffers and one at the end are tested separately, not added: 1.5 s of each is no
  // timeline gap.
  return requested && appendedBufferCount >= 1 && (largestAppendedBufferGapSeconds > kGapThresholdSeconds || endGapSeconds > kGapThresholdSeconds);
}

bool AudioSourceCaptureDiagnostics::hasCallbackGap() const {
  return requested && receivedBufferCount >= 1 && (largestCallbackGapSeconds > kGapThresholdSeconds || callbackEndGapSeconds > kGapThresholdSeconds);
}

std::string_view AudioSourceCaptureDiagnostics::missingCaptureReason() const {
  if (!requested) return "none";
  // One appended buffer settles it: drops and failures no longer matter, only gaps do.
  if (appendedBufferCount >= 1)
    return largestAppendedBufferGapSeconds > kGapThresholdSeconds || endGapSeconds > kGapThresholdSeconds ? "timeline_gap" : "none";
  // From here on nothing was appended and the first match wins, so a rejected input is named even
  // when no buffers arrived either.
  if (!writerInputAccepted) return "writer_input_rejected";
  if (receivedBufferCount == 0) return "no_buffers_received";
  if (appendFailureCount > 0) return "append_failed";
  if (timingAdjustmentFailureCount > 0) return "timing_adjustment_failed";
  if (droppedInputNotReadyCount > 0) return "writer_backpressure";
  if (droppedBeforeWriterStartCount > 0) return "before_writer_start";
  if (droppedBeforeVideoStartCount > 0) return "before_video_start";
  if (droppedMissingWriterInputCount > 0) return "writer_input_missing";
  return "unknown";
}

RecordingDiagnostics RecordingDiagnostics::make(MovieWriterStatus finalWriterStatus, std::optional<std::string> writerError,
                                                std::int64_t successfullyAppendedVideoFrameCount, std::optional<std::string> streamStopError,
                                                std::optional<std::string> streamStopErrorDomain, std::optional<std::int64_t> streamStopErrorCode,
                                                bool didRecoverPartialMedia, std::optional<TerminationReason> terminationReason,
                                                AudioSourceCaptureDiagnostics microphoneAudio, AudioSourceCaptureDiagnostics systemAudio,
                                                std::optional<std::string> recordingSessionID, std::optional<std::string> recordingProjectID,
                                                std::optional<FileUrl> recordingManifestURL, std::optional<Json> recordingAudioHealth,
                                                std::optional<Json> recordingPointerHealth) {
  RecordingDiagnostics d;
  d.finalWriterStatus = finalWriterStatus;
  d.writerError = std::move(writerError);
  d.successfullyAppendedVideoFrameCount = successfullyAppendedVideoFrameCount;
  d.streamStopError = std::move(streamStopError);
  d.streamStopErrorDomain = std::move(streamStopErrorDomain);
  d.streamStopErrorCode = streamStopErrorCode;
  d.didRecoverPartialMedia = didRecoverPartialMedia;
  d.microphoneAudio = std::move(microphoneAudio);
  d.systemAudio = std::move(systemAudio);
  d.recordingSessionID = std::move(recordingSessionID);
  d.recordingProjectID = std::move(recordingProjectID);
  d.recordingManifestURL = std::move(recordingManifestURL);
  d.recordingAudioHealth = std::move(recordingAudioHealth);
  d.recordingPointerHealth = std::move(recordingPointerHealth);
  // A given reason wins even over a failed writer. stoppedByError() reads the stop fields of d, so
  // they must be filled in before this point.
  if (terminationReason) d.terminationReason = *terminationReason;
  else if (d.stoppedByError()) d.terminationReason = TerminationReason::interrupted;
  else if (didRecoverPartialMedia) d.terminationReason = TerminationReason::recoveredPartial;
  else if (finalWriterStatus == MovieWriterStatus::failed || finalWriterStatus == MovieWriterStatus::cancelled) d.terminationReason = TerminationReason::failed;
  else d.terminationReason = TerminationReason::normal;
  return d;
}

bool RecordingDiagnostics::isUserStoppedStream() const {
  // An empty optional equals no value, so a code without its domain does not match.
  return streamStopErrorDomain == kStreamErrorDomain && streamStopErrorCode == kUserStoppedStreamCode;
}

bool RecordingDiagnostics::isSystemStoppedStream() const {
  // Unlike a user stop, this one still counts as an error in stoppedByError(), so with an error
  // text present make() derives interrupted from it.
  return streamStopErrorDomain == kStreamErrorDomain && streamStopErrorCode == kSystemStoppedStreamCode;
}

// The stop error counts even where make() was given another reason, such as normal.
bool RecordingDiagnostics::wasInterrupted() const { return terminationReason == TerminationReason::interrupted || stoppedByError(); }

bool RecordingDiagnostics::endedAbnormally() const {
  return didRecoverPartialMedia || terminationReason == TerminationReason::interrupted || stoppedByError();
}

bool RecordingDiagnostics::countsAsWritten() const {
  return finalWriterStatus == MovieWriterStatus::completed && successfullyAppendedVideoFrameCount >= kMinimumWrittenVideoFrames;
}

bool RecordingDiagnostics::isUsablePartialRecording() const {
  // A recovered movie passes whatever the writer status and frame count; an interrupted one needs
  // a completed writer and enough frames.
  return didRecoverPartialMedia || (countsAsWritten() && (terminationReason == TerminationReason::interrupted || stoppedByError()));
}

bool RecordingDiagnostics::hasMicrophoneIssue() const {
  const auto& mic = microphoneAudio;
  // Judges the appended timeline only, so a long callback gap alone raises no issue.
  return countsAsWritten() && mic.requested &&
         (mic.appendedBufferCount < 1 || mic.largestAppendedBufferGapSeconds > AudioSourceCaptureDiagnostics::kGapThresholdSeconds ||
          mic.endGapSeconds > AudioSourceCaptureDiagnostics::kGapThresholdSeconds);
}

std::string_view RecordingDiagnostics::outcomeSummary() const {
  if (!countsAsWritten()) return "Failure";
  return hasMicrophoneIssue() ? "Success (microphone issue)" : "Success";
}

}  // namespace qf
