/*
 * Turns the counters, flags and latencies of one recording's video lane into property maps, string
 * tags and a line of text. The writer properties are the base that the full report copies and
 * extends, while the tags are built separately and also embedded in the crash facts. Latencies
 * leave here only as coarse bucket names. Missing optional values become placeholder words, and
 * the word depends on the rendering: a missing target application is "unknown" in the writer
 * properties of a window recording but "none" in the tags and the summary.
 */
#include "recording/RecordingVideoLaneHealth.h"

#include <cmath>
#include <cstdio>

namespace qf {
namespace {

// The format must consume exactly one double. Output is cut to 63 characters plus the terminator;
// "%.1f" with 2 gives "2.0".
std::string formatScale(const char* format, double scale) {
  char text[64];
  std::snprintf(text, sizeof text, format, scale);
  return text;
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

// The tests run in ascending order, so each needs only its upper bound: 0.2 fails the 0.1 test,
// passes the 0.5 test and gives "under_0.5s". The views point at string literals and stay valid
// after the call.
std::string_view videoLaneLatencyBucket(std::optional<double> seconds) {
  // The empty check must come first, since the other two dereference the value. Without the finite
  // check, NaN would fail each comparison and end up as "5s_or_more".
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "never";
  if (*seconds < 0.1) return "under_0.1s";
  if (*seconds < 0.5) return "under_0.5s";
  if (*seconds < 1) return "under_1s";
  if (*seconds < 2) return "under_2s";
  if (*seconds < 5) return "under_5s";
  return "5s_or_more";
}

TelemetryProperties RecordingVideoLaneHealth::writerTelemetryProperties() const {
  TelemetryProperties properties{{"recording_mode", recordingMode},
                                 {"writer_session_started", writerSessionStarted},
                                 {"video_frames_appended", framesAppended},
                                 {"first_writer_frame_latency", videoLaneLatencyBucket(firstWriterFrameLatencySeconds)},
                                 {"screen_frame_startup_outcome", startupOutcome}};
  // The key is left out when no kind was requested; the tags and the summary write "none" instead.
  if (requestedWindowCaptureKind) properties["window_capture_kind"] = *requestedWindowCaptureKind;
  // The mode decides, not the presence of an ID: a window recording without one reports "unknown",
  // and any other mode omits the key even if an ID is set.
  if (recordingMode == "window") properties["target_app_bundle_id"] = targetApplicationID.value_or("unknown");
  return properties;
}

TelemetryProperties RecordingVideoLaneHealth::report() const {
  // Starting from the writer properties keeps the shared keys identical in both renderings.
  auto properties = writerTelemetryProperties();
  properties["video_lane_schema_version"] = 1;
  properties["recording_session_id"] = recordingSessionID.value_or("unknown");
  properties["attempt_number"] = attemptNumber;
  properties["backing_scale"] = backingScale;
  properties["stream_pixel_width"] = streamPixelWidth;
  properties["stream_pixel_height"] = streamPixelHeight;
  properties["screen_samples_received"] = screenSamplesReceived;
  properties["complete_frames_received"] = completeFramesReceived;
  properties["idle_frames_appended"] = idleFramesAppended;
  properties["complete_frames_dropped_backpressure"] = completeFramesDroppedForBackpressure;
  properties["incomplete_frames_received"] = incompleteFramesReceived;
  properties["invalid_screen_sample_buffers"] = invalidScreenSampleBuffers;
  properties["complete_frames_missing_image_buffer"] = completeFramesMissingImageBuffer;
  properties["first_screen_sample_latency"] = videoLaneLatencyBucket(firstScreenSampleLatencySeconds);
  properties["captured_no_video"] = capturedNoVideo();
  properties["display_crop_fallback_available"] = displayCropFallbackAvailable;
  properties["display_crop_fallback_attempted"] = displayCropFallbackAttempted;
  properties["display_crop_fallback_failure_stage"] = displayCropFallbackFailureStage.value_or("none");
  // One key for each status in the map, so an idle count of 30 becomes frame_status_idle = 30 and
  // a status that is not in the map has no key. The prefix keeps these names apart from the fixed
  // keys above.
  for (const auto& [status, count] : frameStatusCounts) properties["frame_status_" + status] = count;
  return properties;
}

TelemetryTags RecordingVideoLaneHealth::captureTargetProperties() const {
  // Tag values are text, so the flag and the scale are spelled out here. The scale has one
  // decimal, against two in the summary.
  return {{"recording_session_id", recordingSessionID.value_or("unknown")},
          {"recording_mode", recordingMode},
          {"window_capture_kind", requestedWindowCaptureKind.value_or("none")},
          {"target_app_bundle_id", targetApplicationID.value_or("none")},
          {"screen_frame_startup_outcome", startupOutcome},
          {"display_crop_fallback_attempted", displayCropFallbackAttempted ? "true" : "false"},
          {"backing_scale", formatScale("%.1f", backingScale)}};
}

std::string RecordingVideoLaneHealth::summaryText() const {
  std::string text = "schema=1";
  text += " session=" + recordingSessionID.value_or("unknown");
  text += " mode=" + recordingMode;
  text += " kind=" + requestedWindowCaptureKind.value_or("none");
  text += " targetApp=" + targetApplicationID.value_or("none");
  text += " scale=" + formatScale("%.2f", backingScale);
  text += " stream=" + std::to_string(streamPixelWidth) + "x" + std::to_string(streamPixelHeight);
  text += " screenSamples=" + std::to_string(screenSamplesReceived);
  text += " complete=" + std::to_string(completeFramesReceived);
  text += " appended=" + std::to_string(framesAppended);
  text += " invalidSamples=" + std::to_string(invalidScreenSampleBuffers);
  text += " missingImageBuffers=" + std::to_string(completeFramesMissingImageBuffer);
  // The explicit std::string is needed because two C strings cannot be joined with +.
  text += std::string(" writerSessionStarted=") + yesNo(writerSessionStarted);
  text += " firstSample=" + std::string(videoLaneLatencyBucket(firstScreenSampleLatencySeconds));
  text += " firstWriterFrame=" + std::string(videoLaneLatencyBucket(firstWriterFrameLatencySeconds));
  text += " startup=" + startupOutcome;
  text += std::string(" fallbackAttempted=") + yesNo(displayCropFallbackAttempted);
  text += " fallbackFailure=" + displayCropFallbackFailureStage.value_or("none");
  return text;
}

VideoLaneHealthFacts RecordingVideoLaneHealth::crashReportFacts() const {
  // The values go in by position, and swapping the two flags would still compile.
  return {writerSessionStarted, framesAppended, recordingMode, displayCropFallbackAttempted, captureTargetProperties()};
}

}  // namespace qf
