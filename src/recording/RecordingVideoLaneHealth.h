#pragma once
// The evidence of one recording's video lane: what was captured and at what size, which screen
// samples arrived in which frame status, what reached the movie writer, how the first-frame
// watchdog ended and whether the display-crop fallback was tried. Built once by the capture
// engine after its writer finished; an immutable value with four renderings (analytics report,
// writer facts, crash-report tags, one log line). Any thread.
#include "telemetry/TelemetryValue.h"
#include "telemetry/TypedEventInputs.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// "never" (absent, not finite, negative), "under_0.1s" … "5s_or_more"; each bound starts the next bucket.
std::string_view videoLaneLatencyBucket(std::optional<double> seconds);

struct RecordingVideoLaneHealth {
  std::optional<std::string> recordingSessionID;
  std::int64_t attemptNumber = 0;
  std::string recordingMode = "unknown";
  std::optional<std::string> requestedWindowCaptureKind;
  std::optional<std::string> targetApplicationID;
  double backingScale = 1;
  std::int64_t streamPixelWidth = 0;
  std::int64_t streamPixelHeight = 0;
  std::int64_t screenSamplesReceived = 0;
  std::int64_t completeFramesReceived = 0;
  std::int64_t framesAppended = 0;
  std::int64_t idleFramesAppended = 0;
  std::int64_t completeFramesDroppedForBackpressure = 0;
  std::int64_t incompleteFramesReceived = 0;
  std::int64_t invalidScreenSampleBuffers = 0;
  std::int64_t completeFramesMissingImageBuffer = 0;
  std::map<std::string, std::int64_t> frameStatusCounts;
  bool writerSessionStarted = false;
  std::optional<double> firstScreenSampleLatencySeconds;
  std::optional<double> firstWriterFrameLatencySeconds;
  std::string startupOutcome = "pending";
  bool displayCropFallbackAvailable = false;
  bool displayCropFallbackAttempted = false;
  std::optional<std::string> displayCropFallbackFailureStage;

  // The writer never started and no frame was appended.
  bool capturedNoVideo() const { return !writerSessionStarted && framesAppended == 0; }
  // What the capture engine reports as a lane issue.
  bool isUnhealthy() const { return displayCropFallbackAttempted || capturedNoVideo(); }

  TelemetryProperties writerTelemetryProperties() const;
  TelemetryProperties report() const;
  TelemetryTags captureTargetProperties() const;
  std::string summaryText() const;
  // The facts the crash reporter's video-lane event takes.
  VideoLaneHealthFacts crashReportFacts() const;

  bool operator==(const RecordingVideoLaneHealth&) const = default;
};

}  // namespace qf
