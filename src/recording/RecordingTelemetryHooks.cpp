/*
 * Default targets for the hook fields: analytics events go to the shared analytics object and the
 * rest to the shared crash reporter, so replacing a field keeps a caller away from both. The start
 * failure alone checks first whether reporting is enabled.
 */
#include "recording/RecordingTelemetryHooks.h"

#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

namespace qf {

void RecordingTelemetryHooks::defaultCaptureAnalyticsEvent(std::string_view eventName,
                                                           const TelemetryProperties& properties) {
  ProductAnalytics::shared().capture(eventName, properties);
}

void RecordingTelemetryHooks::defaultAddBreadcrumb(std::string_view category, std::string_view message,
                                                   const TelemetryProperties& data) {
  CrashReporting::shared().addBreadcrumb(category, message, data);
}

void RecordingTelemetryHooks::defaultCaptureRecordingAudioSilence(std::string_view reason,
                                                                  const TelemetryProperties& context) {
  CrashReporting::shared().captureRecordingAudioSilence(reason, context);
}

void RecordingTelemetryHooks::defaultSetDiagnosticContext(std::string_view name, const TelemetryProperties& context) {
  // The reporter takes contexts through a scope block, and its argument order differs from the
  // hook's: the name comes last.
  CrashReporting::shared().configureScope(
      [&](CrashScope& scope) { CrashReporting::setContext(scope, context, name); });
}

void RecordingTelemetryHooks::defaultCaptureRecordingStartFailure(std::string_view stage,
                                                                  const std::optional<std::string>& errorDomain,
                                                                  std::optional<std::int64_t> errorCode,
                                                                  const TelemetryProperties& properties) {
  auto& reporting = CrashReporting::shared();
  // Leaves before the strings and the property copy below are built.
  if (!reporting.isEnabled()) return;
  // With stage "capture", no domain and code -5 the parts are {"capture", "none", "-5"}.
  reporting.captureTypedEvent(
      CrashLevel::error, "Recording could not start", "recording_start_failed",
      {std::string(stage), errorDomain.value_or("none"), errorCode ? std::to_string(*errorCode) : "none"},
      [stage = std::string(stage), properties](CrashScope& scope) {
        // The block owns copies of stage and properties, so it stays valid even if run after this
        // call returned.
        CrashReporting::applyRecordingStartFailureScope(scope, stage, properties);
      });
}

}  // namespace qf
