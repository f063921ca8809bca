/*
 * Forwards the recorder's default reports to the shared telemetry objects, whose headers stay out
 * of the hooks header.
 */
#include "recording/ScreenRecorderReportHooks.h"

#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

namespace qf {

void ScreenRecorderReportHooks::defaultCaptureAnalyticsEvent(std::string_view eventName,
                                                             const TelemetryProperties& properties) {
  // Looked up on each report, so merely constructing the hooks does not call shared().
  ProductAnalytics::shared().capture(eventName, properties);
}

void ScreenRecorderReportHooks::defaultCaptureVideoLaneIssue(const VideoLaneHealthFacts& health,
                                                             const TelemetryProperties& context) {
  CrashReporting::shared().captureVideoLaneIssue(health, context);
}

void ScreenRecorderReportHooks::defaultCaptureUnexpectedStreamStop(const UnexpectedStreamStopTelemetryPayload& payload) {
  // Hooks are replaced one by one: overriding only the other two still sends stream stops here.
  CrashReporting::shared().captureUnexpectedStreamStop(payload);
}

}  // namespace qf
