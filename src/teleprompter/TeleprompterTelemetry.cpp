/*
 * Hands an event to up to three optional hooks in turn: analytics and breadcrumbs get the full
 * properties, while the log hook gets only what outcomeFields lets through. Two static tables
 * drive that filter, one naming the keys an event may log and the other the string values a key
 * may carry. standard() binds the hooks to the shared services. report() does not fire the failure
 * hook, so a persistence error has to be sent through it separately.
 */
#include "teleprompter/TeleprompterTelemetry.h"

#include "platform/system/Log.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include "platform/system/Uuid.h"

#include <set>
#include <vector>

namespace qf {

namespace {

const std::map<std::string, std::vector<std::string>, std::less<>>& localKeys() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> keys{
      {"notes_panel_visibility_changed", {"visible"}},
      {"notes_capture_exclusion_changed", {"state"}},
      {"notes_autoscroll_changed", {"enabled", "outcome"}},
      {"notes_capture_outcome", {"outcome", "visible", "autoscroll", "exclusion_verified"}},
      {"notes_persistence_failed", {"stage", "code"}},
      {"notes_persistence_recovered", {"stage", "outcome"}},
      {"notes_recovery_backup_preserved", {"stage"}},
  };
  return keys;
}

// Looked up by property key, not by event, so "outcome" accepts the same words for each event that
// logs it. A new string value must be added here or it is dropped from the log without notice.
const std::map<std::string, std::set<std::string>, std::less<>>& allowedValues() {
  static const std::map<std::string, std::set<std::string>, std::less<>> values{
      {"outcome", {"started", "resumed", "recording_failed", "applied", "unavailable", "saved"}},
      {"state", {"suspended", "resumed"}},
      {"stage", {"load", "recovery", "flush", "save"}},
      {"code", {"unsupported_schema", "stale_revision", "io_failure"}},
  };
  return values;
}

const Logger& outcomeLog() {
  static const Logger logger("com.quillframe", "ExportDiagnostics");
  return logger;
}

std::string stringOr(const TelemetryProperties& properties, std::string_view key) {
  auto it = properties.find(key);
  if (it == properties.end() || !it->second.string()) return "unknown";
  return *it->second.string();
}

}  // namespace

TeleprompterTelemetry TeleprompterTelemetry::standard() {
  TeleprompterTelemetry telemetry;
  telemetry.analytics = [](const std::string& event, const TelemetryProperties& properties) {
    ProductAnalytics::shared().capture(event, properties);
  };
  telemetry.breadcrumb = [](const std::string& category, const std::string& message, const TelemetryProperties& data) {
    CrashReporting::shared().addBreadcrumb(category, message, data);
  };
  telemetry.failure = &TeleprompterTelemetry::captureFailure;
  telemetry.local = &TeleprompterTelemetry::logOutcome;
  return telemetry;
}

// An unset hook is skipped. A known event whose fields were all filtered out still logs, because
// an empty map is not the same as nullopt.
void TeleprompterTelemetry::report(const std::string& event, const TelemetryProperties& properties) const {
  if (analytics) analytics(event, properties);
  if (breadcrumb) breadcrumb("notes", event, properties);
  if (auto fields = outcomeFields(event, properties); fields && local) local(event, *fields);
}

std::optional<TeleprompterTelemetry::Fields> TeleprompterTelemetry::outcomeFields(const std::string& event,
                                                                                   const TelemetryProperties& properties) {
  auto keys = localKeys().find(event);
  if (keys == localKeys().end()) return std::nullopt;
  Fields fields;
  for (const auto& key : keys->second) {
    auto it = properties.find(key);
    if (it == properties.end()) continue;
    // Booleans need no value check. A string under a key without an entry in allowedValues, such
    // as "visible", is dropped, and so is an unlisted one: outcome="paused" leaves no outcome
    // field.
    if (const bool* flag = it->second.boolean()) {
      fields[key] = *flag ? "true" : "false";
    } else if (const std::string* text = it->second.string()) {
      auto allowed = allowedValues().find(key);
      if (allowed != allowedValues().end() && allowed->second.contains(*text)) fields[key] = *text;
    }
  }
  return fields;
}

std::string TeleprompterTelemetry::renderFields(const Fields& fields) {
  std::string rendered;
  for (const auto& [key, value] : fields) {
    if (!rendered.empty()) rendered += ' ';
    rendered += key + "=" + value;
  }
  return rendered;
}

void TeleprompterTelemetry::logOutcome(const std::string& event, const Fields& fields) {
  outcomeLog().info("[NOTES_OUTCOME] event=" + event + " fields=" + renderFields(fields));
}

void TeleprompterTelemetry::captureFailure(const TelemetryProperties& properties) {
  auto& crashReporting = CrashReporting::shared();
  if (!crashReporting.isEnabled()) return;
  CrashEvent event;
  event.level = CrashLevel::error;
  event.message = "Notes persistence failed";
  event.extra = properties;
  // The fingerprint decides grouping: stage "save" with code "io_failure" gives notes-persistence,
  // save, io_failure. A missing or non-string part becomes "unknown", so the list keeps its three
  // parts.
  event.fingerprint = {"notes-persistence", stringOr(properties, "stage"), stringOr(properties, "code")};
  crashReporting.captureEvent(std::move(event));
}

}  // namespace qf
