/*
 * Turns the counters of the two audio lanes into one flat property map and two log lines, then
 * reports according to a verdict on the microphone. diagnoseAudioCapture copies the lanes and
 * closes the copies with the end times first; the snapshot, the properties, the logs and the
 * verdict then all read those closed copies, so their figures agree. The snapshot comes before the
 * device event count and the save, since both take it as their argument. The text and property
 * helpers only format what they are given, so calling them on a lane that has not been closed
 * would give end gaps that are not final.
 */
#include "recording/ScreenRecorderAudioDiagnosis.h"

#include "recording/ScreenRecorderLogText.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include <cmath>
#include <cstdio>

namespace qf {
namespace {

// An absent time becomes -1 rather than 0, because 0 would read as a buffer at the very start of
// the recording.
double orMinusOne(const std::optional<double>& value) { return value ? *value : -1; }

// Rounds to three decimals, so 2.5 gives "2.500". snprintf is bounded by the buffer: a huge value
// is cut to 63 characters instead of running past it.
std::string fixed3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Uses emplace, so a key that is already in `properties` keeps its value and the merged one is
// dropped. A source key "peak" under "mic_live_" becomes "mic_live_peak".
void mergePrefixed(TelemetryProperties& properties, std::string_view prefix, const TelemetryProperties& source) {
  for (const auto& [key, value] : source) properties.emplace(std::string(prefix) + key, value);
}

// The gaps here are those of appended buffers, on the written timeline; callbackSourceText prints
// the gaps between arrivals. The explicit std::string at the front makes the whole chain string
// concatenation.
std::string captureSourceText(const AudioSourceCaptureDiagnostics& d) {
  return std::string("(requested=") + logYesNo(d.requested) + " accepted=" + logYesNo(d.writerInputAccepted) +
         " recv=" + std::to_string(d.receivedBufferCount) + " appended=" + std::to_string(d.appendedBufferCount) +
         " reason=" + std::string(d.missingCaptureReason()) +
         " beforeWriter=" + std::to_string(d.droppedBeforeWriterStartCount) +
         " missingInput=" + std::to_string(d.droppedMissingWriterInputCount) +
         " notReady=" + std::to_string(d.droppedInputNotReadyCount) +
         " beforeVideo=" + std::to_string(d.droppedBeforeVideoStartCount) +
         " waitingResumeVideo=" + std::to_string(d.droppedWaitingForResumeVideoCount) +
         " timingFail=" + std::to_string(d.timingAdjustmentFailureCount) +
         " appendFail=" + std::to_string(d.appendFailureCount) + " largestGap=" + fixed3(d.largestAppendedBufferGapSeconds) +
         " endGap=" + fixed3(d.endGapSeconds) + ")";
}

// Its endGap is measured against the recording's end, while captureSourceText uses the same label
// for the gap to the last video time. With a last buffer at 4.5, a recording end of 7.1 and a
// video end of 7.0, this one shows 2.600 and the other 2.500.
std::string callbackSourceText(const AudioSourceCaptureDiagnostics& d) {
  return "(first=" + fixed3(orMinusOne(d.firstReceivedAtRecordingSeconds)) +
         " last=" + fixed3(orMinusOne(d.lastReceivedAtRecordingSeconds)) + " maxGap=" + fixed3(d.largestCallbackGapSeconds) +
         " gapCount=" + std::to_string(d.callbackGapOverTwoSecondsCount) + " endGap=" + fixed3(d.callbackEndGapSeconds) +
         " tailPlanned=" + std::to_string(d.tailInfillBuffersPlanned) +
         " tailAppended=" + std::to_string(d.tailInfillBuffersAppended) +
         " tailFailures=" + std::to_string(d.tailInfillAppendFailureCount) +
         " tailSeconds=" + fixed3(d.tailInfillSecondsAppended) + ")";
}

}  // namespace

// Used when the caller leaves captureAnalyticsEvent unassigned, so default-built services send to
// the shared analytics instance.
void AudioCaptureDiagnosisServices::defaultCaptureAnalyticsEvent(std::string_view eventName,
                                                                 const TelemetryProperties& properties) {
  ProductAnalytics::shared().capture(eventName, properties);
}

void AudioCaptureDiagnosisServices::defaultCaptureMicrophoneCaptureIncomplete(std::string_view reason,
                                                                              const TelemetryProperties& properties) {
  CrashReporting::shared().captureMicrophoneCaptureIncomplete(reason, properties);
}

// Assigns through operator[], so it replaces values already stored under the same keys, unlike
// mergePrefixed. Each key added here adds two to the total size of the diagnosis properties, one
// for each lane.
void addAudioSourceProperties(TelemetryProperties& p, std::string_view prefix, const AudioSourceCaptureDiagnostics& d) {
  auto key = [&](std::string_view name) { return std::string(prefix) + std::string(name); };
  p[key("requested")] = d.requested;
  p[key("writer_input_accepted")] = d.writerInputAccepted;
  p[key("received_buffers")] = d.receivedBufferCount;
  p[key("appended_buffers")] = d.appendedBufferCount;
  p[key("drop_before_writer")] = d.droppedBeforeWriterStartCount;
  p[key("drop_missing_input")] = d.droppedMissingWriterInputCount;
  p[key("drop_input_not_ready")] = d.droppedInputNotReadyCount;
  p[key("drop_before_video")] = d.droppedBeforeVideoStartCount;
  p[key("drop_waiting_for_resume_video")] = d.droppedWaitingForResumeVideoCount;
  p[key("timing_failures")] = d.timingAdjustmentFailureCount;
  p[key("append_failures")] = d.appendFailureCount;
  p[key("first_callback_at_seconds")] = orMinusOne(d.firstReceivedAtRecordingSeconds);
  p[key("last_callback_at_seconds")] = orMinusOne(d.lastReceivedAtRecordingSeconds);
  p[key("largest_callback_gap_seconds")] = d.largestCallbackGapSeconds;
  p[key("callback_gaps_over_two_seconds")] = d.callbackGapOverTwoSecondsCount;
  p[key("callback_end_gap_seconds")] = d.callbackEndGapSeconds;
  p[key("tail_infill_buffers_planned")] = d.tailInfillBuffersPlanned;
  p[key("tail_infill_buffers_appended")] = d.tailInfillBuffersAppended;
  p[key("tail_infill_append_failures")] = d.tailInfillAppendFailureCount;
  p[key("tail_infill_seconds_appended")] = d.tailInfillSecondsAppended;
  p[key("first_appended_pts")] = orMinusOne(d.firstAppendedPresentationTimeSeconds);
  p[key("last_appended_pts")] = orMinusOne(d.lastAppendedPresentationTimeSeconds);
  p[key("largest_buffer_gap_seconds")] = d.largestAppendedBufferGapSeconds;
  p[key("end_gap_seconds")] = d.endGapSeconds;
  p[key("capture_issue_reason")] = d.missingCaptureReason();
}

// The two telemetry functions are called without a check and must hold a target. The three audio
// health functions may be empty: the snapshot or the save is then skipped, and the device event
// count is 0.
AudioCaptureDiagnosis diagnoseAudioCapture(const AudioCaptureDiagnosisInput& input,
                                           const AudioCaptureDiagnosisServices& services) {
  const std::string session = input.recordingSessionID.value_or("unknown");
  const bool writerCompleted = input.writerStatus == 2;

  // 1. A microphone that was expected and never delivered a buffer.
  if (input.microphoneExpected && input.microphone.receivedBufferCount == 0) {
    screenRecorderLog().error("[MIC_FORMAT] no microphone samples observed requested=YES streamCaptureMic=YES micInput=YES",
                        {{"writerStatus", input.writerStatus},
                         {"writerError", input.writerError ? input.writerError->description : std::string("nil")}});
    // Independent of the verdict at the end: a microphone that was both expected and requested but
    // delivered nothing causes this event, the incomplete report and the diagnosed event.
    // "writer_error_present" tells a real error code of 0 from the 0 sent when there is no error.
    // The error's description goes to the log only.
    services.captureAnalyticsEvent(
        "mic_samples_missing",
        {{"attempt_number", input.attemptNumber},
         {"recording_session_id", session},
         {"writer_status", input.writerStatus},
         {"writer_error_present", input.writerError.has_value()},
         {"writer_error_domain", input.writerError ? input.writerError->domain : std::string("none")},
         {"writer_error_code", input.writerError ? input.writerError->code : std::int64_t(0)}});
  }

  // 2. Close both lanes with the recording's end; never a negative end.
  AudioCaptureDiagnosis result;
  result.microphone = input.microphone;
  result.systemAudio = input.systemAudio;
  // The clamp applies to the fallback alone; a context value is taken as it is. With a start of
  // 100, a now of 110 gives 10, and a now of 95 gives 0 instead of -5.
  const double recordingEnd =
      input.contextRecordingSeconds ? *input.contextRecordingSeconds
                                    : std::max(0.0, input.nowUptimeSeconds - input.cursorRecordingStartUptimeSeconds);
  // NaN marks the missing video end, since 0 would be a real time. Ordered comparisons with NaN
  // are false, which matters to code that compares this value.
  const double videoEnd = input.lastValidVideoPresentationSeconds.value_or(NAN);
  // Loops over pointers because a braced list of the lanes themselves would hold copies, and the
  // closing would be lost.
  for (auto* lane : {&result.microphone, &result.systemAudio}) {
    lane->noteRecordingEnd(recordingEnd);
    lane->noteTimelineEnd(videoEnd);
  }

  // 3, 4. Snapshot and device events.
  if (services.makeAudioHealthSnapshot)
    result.audioHealthSnapshot = services.makeAudioHealthSnapshot(writerCompleted, input.streamStoppedWithError,
                                                                  result.microphone, result.systemAudio,
                                                                  input.nowUptimeSeconds);
  // Asked even when no snapshot was made; the function then gets an empty optional and has to find
  // the count elsewhere.
  const std::int64_t deviceEvents =
      services.deviceEventsDuringRecording ? services.deviceEventsDuringRecording(result.audioHealthSnapshot) : 0;

  // 5. Properties.
  auto& p = result.properties;
  p["attempt_number"] = input.attemptNumber;
  p["recording_session_id"] = session;
  p["audio_diag_schema_version"] = 2;
  p["timeline_pause_count"] = input.timelinePauseCount;
  p["timeline_pause_bridge_consumed_while_paused"] = input.timelinePauseBridgeConsumedWhilePausedCount;
  p["timeline_pause_bridge_skips"] = input.timelinePauseBridgeSkipCount;
  // Rounded to tenths: 1.26 becomes 12.6, then 13, then 1.3.
  p["timeline_pause_offset_seconds"] = std::round(input.ptsOffsetSeconds * 10) / 10;
  addAudioSourceProperties(p, "mic_", result.microphone);
  addAudioSourceProperties(p, "system_", result.systemAudio);
  // Placed before the merges so that this fixed value wins should the live monitor bring its own
  // "observation_scope".
  p.emplace("mic_live_observation_scope", "all_received_buffers_before_continuity");
  p.emplace("mic_pairing_schema_version", 2);
  mergePrefixed(p, "mic_live_", input.microphoneLiveSignal);
  mergePrefixed(p, "system_live_", input.systemAudioLiveSignal);
  mergePrefixed(p, "mic_guard_", input.microphoneContinuityGuard);
  mergePrefixed(p, "system_guard_", input.systemAudioContinuityGuard);
  p.emplace("device_events_during_recording", deviceEvents);

  // 6. Final logs.
  const auto& mic = result.microphone;
  // Buffers that arrived but were never appended count as incomplete too, while a microphone
  // nobody requested cannot be incomplete.
  const bool microphoneIncomplete = mic.requested && (mic.appendedBufferCount == 0 || mic.hasTimelineGap());
  screenRecorderLog().log(microphoneIncomplete ? LogLevel::error : LogLevel::info,
                    "[AUDIO_CAPTURE_FINAL] schema=2 session=" + session + " mic" + captureSourceText(mic) + " system" +
                        captureSourceText(result.systemAudio));
  // The microphone alone decides the level of both final lines; a gap in system audio is printed
  // but does not raise it. This line also ignores whether the microphone was requested.
  screenRecorderLog().log(mic.hasCallbackGap() ? LogLevel::error : LogLevel::info,
                    "[AUDIO_CALLBACK_FINAL] schema=2 session=" + session + " mic" + callbackSourceText(mic) + " system" +
                        callbackSourceText(result.systemAudio));

  // 7. Save (the save also reports a microphone callback stall the snapshot shows).
  if (result.audioHealthSnapshot && services.saveAudioHealthSnapshot)
    services.saveAudioHealthSnapshot(*result.audioHealthSnapshot, writerCompleted);

  // 8, 9. Verdict and event.
  if (microphoneIncomplete) services.captureMicrophoneCaptureIncomplete(mic.missingCaptureReason(), p);
  // One requested lane is enough, and the event then carries the properties of both.
  if (mic.requested || result.systemAudio.requested) services.captureAnalyticsEvent("recording_audio_capture_diagnosed", p);
  return result;
}

}  // namespace qf
