#include "recording/RecordingFunnelTelemetry.h"

#include "platform/system/Uuid.h"
#include "telemetry/PrivacyFilters.h"

#include <system_error>

namespace qf::RecordingFunnelTelemetry {

namespace {

// Candidates are tried in order; empty ones and texts that don't parse as a UUID are skipped.
// Parsing and printing again gives one lower-case spelling, so the same identifier matches across
// events however its source wrote it.
std::string firstNormalizedID(const std::vector<std::optional<std::string>>& candidates) {
  for (const auto& candidate : candidates)
    if (candidate)
      if (auto uuid = Uuid::fromString(*candidate)) return uuid->toLowerString();
  return "unknown";
}

// The writer facts of the video lane's record, when the diagnostics carry one.
void addWriterFacts(TelemetryProperties& properties, const RecordingDiagnostics& diagnostics) {
  // The lane's record is free-form JSON, so anything but an object is ignored before the lookups
  // by key.
  if (!diagnostics.videoLaneHealth || !diagnostics.videoLaneHealth->is_object()) return;
  const Json& lane = *diagnostics.videoLaneHealth;
  // The keys are copied under their own names, and this list is what limits which parts of the
  // record leave in the event.
  for (const char* key : {"recording_mode", "writer_session_started", "video_frames_appended", "first_writer_frame_latency",
                          "screen_frame_startup_outcome", "window_capture_kind", "target_app_bundle_id"}) {
    // A key the lane didn't write stays out of the event, with no default in its place.
    auto found = lane.find(key);
    if (found == lane.end()) continue;
    // The integer test has to come before the general number test, which is true of integers too:
    // 42 would otherwise be sent as 42.0. Null, array and object values match no branch and are
    // dropped.
    if (found->is_boolean()) properties[key] = TelemetryValue(found->get<bool>());
    else if (found->is_number_integer()) properties[key] = TelemetryValue(found->get<std::int64_t>());
    else if (found->is_number()) properties[key] = TelemetryValue(found->get<double>());
    else if (found->is_string()) properties[key] = TelemetryValue(found->get<std::string>());
  }
}

// The prefix keeps two sources apart in one map: "mic" gives mic_end_gap_seconds and "system"
// gives system_end_gap_seconds.
void addSource(TelemetryProperties& p, const std::string& prefix, const AudioSourceCaptureDiagnostics& source) {
  // -1 can't be confused with a real callback time, whereas 0 would read as a callback at the very
  // start.
  p[prefix + "_first_callback_at_seconds"] = TelemetryValue(source.firstReceivedAtRecordingSeconds.value_or(-1.0));
  p[prefix + "_last_callback_at_seconds"] = TelemetryValue(source.lastReceivedAtRecordingSeconds.value_or(-1.0));
  p[prefix + "_largest_callback_gap_seconds"] = TelemetryValue(source.largestCallbackGapSeconds);
  p[prefix + "_callback_gaps_over_two_seconds"] = TelemetryValue(source.callbackGapOverTwoSecondsCount);
  p[prefix + "_callback_end_gap_seconds"] = TelemetryValue(source.callbackEndGapSeconds);
  p[prefix + "_tail_infill_buffers_planned"] = TelemetryValue(source.tailInfillBuffersPlanned);
  p[prefix + "_tail_infill_buffers_appended"] = TelemetryValue(source.tailInfillBuffersAppended);
  p[prefix + "_tail_infill_append_failures"] = TelemetryValue(source.tailInfillAppendFailureCount);
  p[prefix + "_tail_infill_seconds_appended"] = TelemetryValue(source.tailInfillSecondsAppended);
  p[prefix + "_largest_buffer_gap_seconds"] = TelemetryValue(source.largestAppendedBufferGapSeconds);
  p[prefix + "_end_gap_seconds"] = TelemetryValue(source.endGapSeconds);
  p[prefix + "_capture_issue_reason"] = TelemetryValue(source.missingCaptureReason());
}

}  // namespace

std::string_view movieEventName(const RecordingDiagnostics& diagnostics) {
  // Interruption is asked first because an interrupted recording may also have recovered media;
  // with both true the event is recording_interrupted.
  if (diagnostics.wasInterrupted()) return "recording_interrupted";
  if (diagnostics.didRecoverPartialMedia) return "recording_partial_recovered";
  return "recording_completed";
}

TelemetryProperties failedProperties(const RecordingDiagnostics& d, double durationSeconds,
                                     const std::vector<std::optional<std::string>>& sessionCandidates,
                                     const std::vector<std::optional<std::string>>& projectCandidates) {
  // Kept in a variable because two properties depend on it: the identifier itself and the flag
  // telling whether one was found.
  const std::string session = firstNormalizedID(sessionCandidates);
  // Absent errors read differently by key: a missing writer error is "unknown", since the
  // recording did fail, while a missing stream stop error is "none". The domain and code of a
  // stream error are sent as they are; the two error texts pass through the redaction.
  TelemetryProperties p{
      {"recording_funnel_schema_version", TelemetryValue(std::int64_t{1})},
      {"recording_session_id", TelemetryValue(session)},
      {"project_id", TelemetryValue(firstNormalizedID(projectCandidates))},
      {"has_recording_session_id", TelemetryValue(session != "unknown")},
      {"duration_seconds", TelemetryValue(durationSeconds)},
      {"writer_status", TelemetryValue(static_cast<std::int64_t>(d.finalWriterStatus))},
      {"writer_error", TelemetryValue(d.writerError ? redactSensitiveTextStrict(*d.writerError) : std::string("unknown"))},
      {"termination_reason", TelemetryValue(std::string(toString(d.terminationReason)))},
      {"stream_stop_error", TelemetryValue(d.streamStopError ? redactSensitiveTextStrict(*d.streamStopError) : std::string("none"))},
      {"stream_stop_error_domain", TelemetryValue(d.streamStopErrorDomain.value_or("none"))},
      {"stream_stop_error_code", TelemetryValue(d.streamStopErrorCode.value_or(-1))},
  };
  addWriterFacts(p, d);
  return p;
}

TelemetryProperties microphoneArtifactProperties(const RecordingDiagnostics& d, const MicrophoneArtifact& artifact) {
  std::error_code error;
  // The pointer-like test comes first, so the path is read only when there is one. The overload
  // taking an error code doesn't throw, and a lookup that fails counts as a file that doesn't
  // exist.
  const bool exists = artifact.microphoneURL && std::filesystem::exists(*artifact.microphoneURL, error);
  std::int64_t size = 0;
  if (exists) {
    // The file can vanish between the two calls. file_size then returns the largest unsigned value
    // and sets the error, so the size is taken over only without an error and otherwise stays 0.
    const auto bytes = std::filesystem::file_size(*artifact.microphoneURL, error);
    if (!error) size = static_cast<std::int64_t>(bytes);
  }
  // The session identifier is passed on as the diagnostics hold it, without the UUID check and
  // lower-casing of failedProperties.
  return {
      {"attempt_number", TelemetryValue(artifact.attemptNumber)},
      {"recording_session_id", TelemetryValue(d.recordingSessionID.value_or("unknown"))},
      {"include_mic", TelemetryValue(artifact.microphoneRequested)},
      {"mic_output_url_set", TelemetryValue(artifact.microphoneURL.has_value())},
      {"mic_artifact_exists", TelemetryValue(exists)},
      {"mic_artifact_size_bytes", TelemetryValue(size)},
      {"screen_recorder_mic_writer_input_present", TelemetryValue(d.microphoneAudio.writerInputAccepted)},
      {"screen_recorder_stream_capture_mic", TelemetryValue(artifact.streamCapturedMicrophone)},
      {"mic_received_buffers", TelemetryValue(d.microphoneAudio.receivedBufferCount)},
      {"mic_appended_buffers", TelemetryValue(d.microphoneAudio.appendedBufferCount)},
      {"mic_capture_issue_reason", TelemetryValue(d.microphoneAudio.missingCaptureReason())},
  };
}

TelemetryProperties movieProperties(const RecordingDiagnostics& d, const MovieFacts& facts, const TelemetryProperties& artifact) {
  // A key missing from the check's properties gives a default-built value instead of an exception,
  // so an empty map is accepted.
  const auto artifactValue = [&](std::string_view key) {
    auto found = artifact.find(key);
    return found != artifact.end() ? found->second : TelemetryValue();
  };
  // Sizes are divided by 1024 * 1024, so 3,145,728 bytes are sent as 3.0.
  TelemetryProperties p{
      {"recording_session_id", TelemetryValue(d.recordingSessionID.value_or("unknown"))},
      {"duration_seconds", TelemetryValue(facts.durationSeconds)},
      {"file_size_mb", TelemetryValue(static_cast<double>(facts.movieSizeBytes) / (1024.0 * 1024.0))},
      {"camera_used", TelemetryValue(facts.cameraUsed)},
      {"mic_requested", TelemetryValue(facts.microphoneRequested)},
      {"mic_artifact_exists", artifactValue("mic_artifact_exists")},
      {"mic_artifact_size_bytes", artifactValue("mic_artifact_size_bytes")},
      {"screen_recorder_stream_capture_mic", TelemetryValue(facts.streamCapturedMicrophone)},
      {"screen_recorder_mic_writer_input_present", TelemetryValue(d.microphoneAudio.writerInputAccepted)},
      {"mic_received_buffers", TelemetryValue(d.microphoneAudio.receivedBufferCount)},
      {"mic_appended_buffers", TelemetryValue(d.microphoneAudio.appendedBufferCount)},
      {"system_received_buffers", TelemetryValue(d.systemAudio.receivedBufferCount)},
      {"system_appended_buffers", TelemetryValue(d.systemAudio.appendedBufferCount)},
      {"interrupted", TelemetryValue(d.wasInterrupted())},
      {"termination_reason", TelemetryValue(std::string(toString(d.terminationReason)))},
      {"did_recover_partial_media", TelemetryValue(d.didRecoverPartialMedia)},
      {"stream_stop_error_domain", TelemetryValue(d.streamStopErrorDomain.value_or("none"))},
      {"stream_stop_error_code", TelemetryValue(d.streamStopErrorCode.value_or(-1))},
  };
  // The source keys are added after the list above and share no name with it, so neither
  // overwrites the other.
  addSource(p, "mic", d.microphoneAudio);
  addSource(p, "system", d.systemAudio);
  addWriterFacts(p, d);
  // Without a count the key is left out, because 0 would claim a recording without clicks.
  if (facts.mouseDownCount) p["mouse_down_count"] = TelemetryValue(*facts.mouseDownCount);
  return p;
}

}  // namespace qf::RecordingFunnelTelemetry
