#pragma once
// The recording controller's report hooks: function-valued so tests and previews can watch what
// it reports. A default value reports to the shared analytics and crash-reporting layers.
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct RecordingTelemetryHooks {
  std::function<void(std::string_view eventName, const TelemetryProperties& properties)> captureAnalyticsEvent =
      defaultCaptureAnalyticsEvent;
  std::function<void(std::string_view category, std::string_view message, const TelemetryProperties& data)>
      addRecordingDiagnosticBreadcrumb = defaultAddBreadcrumb;
  std::function<void(std::string_view name, const TelemetryProperties& context)> setRecordingDiagnosticContext =
      defaultSetDiagnosticContext;
  std::function<void(std::string_view stage, const std::optional<std::string>& errorDomain,
                     std::optional<std::int64_t> errorCode, const TelemetryProperties& properties)>
      captureRecordingStartFailure = defaultCaptureRecordingStartFailure;
  // The microphone of a finished recording found silent or dropping out in the file.
  std::function<void(std::string_view reason, const TelemetryProperties& context)> captureRecordingAudioSilence =
      defaultCaptureRecordingAudioSilence;

  static void defaultCaptureAnalyticsEvent(std::string_view eventName, const TelemetryProperties& properties);
  static void defaultAddBreadcrumb(std::string_view category, std::string_view message, const TelemetryProperties& data);
  static void defaultCaptureRecordingAudioSilence(std::string_view reason, const TelemetryProperties& context);
  static void defaultSetDiagnosticContext(std::string_view name, const TelemetryProperties& context);
  // One error event "Recording could not start", grouped by stage, error domain and code ("none"
  // when absent); nothing while crash reporting is not running.
  static void defaultCaptureRecordingStartFailure(std::string_view stage, const std::optional<std::string>& errorDomain,
                                                  std::optional<std::int64_t> errorCode,
                                                  const TelemetryProperties& properties);
};

}  // namespace qf
