#pragma once
// Where the screen recorder's collaborators send their telemetry: function-valued so tests can
// watch what is reported. A default value reports to the shared analytics and crash-reporting
// layers.
#include "telemetry/TelemetryValue.h"
#include "telemetry/TypedEventInputs.h"
#include "telemetry/UnexpectedStreamStopTelemetryPayload.h"

#include <functional>
#include <string_view>

namespace qf {

struct ScreenRecorderReportHooks {
  std::function<void(std::string_view eventName, const TelemetryProperties& properties)> captureAnalyticsEvent =
      defaultCaptureAnalyticsEvent;
  std::function<void(const VideoLaneHealthFacts& health, const TelemetryProperties& context)> captureVideoLaneIssue =
      defaultCaptureVideoLaneIssue;
  std::function<void(const UnexpectedStreamStopTelemetryPayload& payload)> captureUnexpectedStreamStop =
      defaultCaptureUnexpectedStreamStop;

  static void defaultCaptureAnalyticsEvent(std::string_view eventName, const TelemetryProperties& properties);
  static void defaultCaptureVideoLaneIssue(const VideoLaneHealthFacts& health, const TelemetryProperties& context);
  static void defaultCaptureUnexpectedStreamStop(const UnexpectedStreamStopTelemetryPayload& payload);
};

}  // namespace qf
