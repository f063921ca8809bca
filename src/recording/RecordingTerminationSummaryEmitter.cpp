/*
 * Delivers a termination summary to a list of sinks and supplies the two standard ones, analytics
 * and crash reporting. The emitter claims a key for each sink, session and stop generation before
 * it sends, so a repeated call finds the key taken and skips that sink. The analytics sink merges
 * the caller's extra properties into the summary, while the crash-reporting sink reads the tags to
 * choose between a breadcrumb and an error event. The coordinator's shared instance keeps the
 * emitter, and with it the claimed keys, for the life of the process.
 */
#include "recording/RecordingTerminationSummaryEmitter.h"

#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

namespace qf {
namespace {

// The fallback applies only to an absent tag; one that is present but empty is returned as it is.
std::string tagOr(const TelemetryTags& tags, std::string_view key, std::string_view fallback) {
  auto found = tags.find(key);
  return found == tags.end() ? std::string(fallback) : found->second;
}

}  // namespace

void RecordingTerminationSummaryEmitter::emitSummary(const RecordingTerminationSummaryPayload& payload,
                                              const RecordingTerminationMarker& marker,
                                              const std::vector<Sink>& sinks) {
  for (const auto& sink : sinks) {
    bool inserted = false;
    {
      // The lock covers only the claim and is released before the send. The mutex is not
      // recursive, so a sink that called back into the emitter while it was held would deadlock.
      std::lock_guard guard(lock_);
      // Insertion reports false for a key already in the set. Two markers without a generation
      // compare equal, so for one session they share a single key per sink.
      inserted = emitted_.emplace(sink.id, marker.recordingSessionID, marker.operationGeneration).second;
    }
    // Calling an empty function would throw, so a sink without one is passed over, though its key
    // is already claimed by then.
    if (inserted && sink.send) sink.send(payload.properties, payload.crashReportTags);
  }
}

StopTerminalCrashReport stopTerminalCrashReport(const TelemetryTags& tags) {
  // A missing outcome reads as empty and so leads to an error event, unless the disposition tag
  // asks for a breadcrumb. That tag can also turn a failed stop into a breadcrumb.
  auto outcome = tagOr(tags, "recording_termination_outcome", "");
  bool breadcrumb = outcome == "completed" || outcome == "cancelled" ||
                    tagOr(tags, "recording_termination_crash_report_disposition", "") == "breadcrumb";
  if (breadcrumb) {
    bool relaunch = tagOr(tags, "recording_termination_reported_from", "") == "relaunch";
    return {true,
            relaunch ? "Previous recording termination reconciled" : "Recording Stop reached a terminal outcome",
            {}};
  }
  // Fallbacks keep the fingerprint at five parts in fixed positions. With only the outcome tag set
  // to "failed", the parts after the first are "live", "live_terminal", "failed" and "unknown".
  return {false,
          "Recording Stop reached a terminal outcome",
          {"recording-stop-terminal", tagOr(tags, "recording_termination_reported_from", "live"),
           tagOr(tags, "recording_termination_kind", "live_terminal"),
           tagOr(tags, "recording_termination_outcome", "unknown"), tagOr(tags, "first_failure_reason", "unknown")}};
}

TelemetryProperties stopTerminalAnalyticsProperties(const TelemetryProperties& properties,
                                                    const TelemetryProperties& extraProperties) {
  auto merged = properties;
  merged.insert(extraProperties.begin(), extraProperties.end());  // never replaces a summary key
  return merged;
}

void reportRecordingStopTerminal(const TelemetryProperties& properties, const TelemetryProperties& extraProperties) {
  ProductAnalytics::shared().capture("recording_stop_terminal",
                                     stopTerminalAnalyticsProperties(properties, extraProperties));
}

void stopTerminalScopeConfiguration(CrashScope& scope, const TelemetryProperties& properties,
                                    const TelemetryTags& tags) {
  for (const auto& [key, value] : tags) scope.setTag(key, value);
  scope.setContext("recording_stop_terminal", properties);
}

void sendSummaryToCrashReporting(const TelemetryProperties& properties, const TelemetryTags& tags) {
  auto report = stopTerminalCrashReport(tags);
  auto& reporting = CrashReporting::shared();
  if (report.isBreadcrumb) {
    // A breadcrumb carries the properties but not the tags, which go only with error events.
    reporting.addBreadcrumb("recording.stop", report.message, properties);
    return;
  }
  CrashEvent event;
  event.level = CrashLevel::error;
  event.message = report.message;
  event.fingerprint = report.fingerprint;
  // The callback holds its own copies, so it does not depend on how long the caller's references
  // live.
  reporting.captureEvent(std::move(event), [properties, tags](CrashScope& scope) {
    stopTerminalScopeConfiguration(scope, properties, tags);
  });
}

RecordingTerminationPersistenceCoordinator& RecordingTerminationPersistenceCoordinator::shared() {
  // Built on the first call; C++ makes this initialisation happen once even if several threads
  // arrive together.
  static RecordingTerminationPersistenceCoordinator coordinator(RecordingTerminationMarkerStore::shared());
  return coordinator;
}

std::vector<RecordingTerminationSummaryEmitter::Sink> RecordingTerminationPersistenceCoordinator::defaultSinks(
    TelemetryProperties extraProperties) {
  return {{RecordingTerminationSummarySinkID::analytics,
           [extra = std::move(extraProperties)](const TelemetryProperties& properties, const TelemetryTags&) {
             reportRecordingStopTerminal(properties, extra);
           }},
          {RecordingTerminationSummarySinkID::crashReporting, sendSummaryToCrashReporting}};
}

}  // namespace qf
