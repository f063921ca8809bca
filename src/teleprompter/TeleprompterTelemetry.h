#pragma once
// Where the speaker notes report what matters for reliability: every "notes_" event goes to
// product analytics, to a crash-reporting breadcrumb in "notes" and, reduced to a small allow-list
// of low-cardinality fields, to one "[NOTES_OUTCOME]" log line. Persistence failures also become
// a crash-reporting error grouped by stage and code. The outlets are hooks, so a test builds the
// store with recording hooks and the application with the real ones. Main thread.
#include "telemetry/TelemetryValue.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace qf {

struct TeleprompterTelemetry {
  using Fields = std::map<std::string, std::string>;

  std::function<void(const std::string& event, const TelemetryProperties&)> analytics;
  std::function<void(const std::string& category, const std::string& message, const TelemetryProperties&)> breadcrumb;
  std::function<void(const TelemetryProperties&)> failure;
  std::function<void(const std::string& event, const Fields&)> local;

  // The shared analytics, crash reporting and log.
  static TeleprompterTelemetry standard();

  void report(const std::string& event, const TelemetryProperties& properties) const;
  // The allow-listed fields of a known event; none for an unknown one.
  static std::optional<Fields> outcomeFields(const std::string& event, const TelemetryProperties& properties);
  // "enabled=true outcome=applied": sorted by key, joined by spaces.
  static std::string renderFields(const Fields& fields);
  static void logOutcome(const std::string& event, const Fields& fields);
  static void captureFailure(const TelemetryProperties& properties);
};

}  // namespace qf
