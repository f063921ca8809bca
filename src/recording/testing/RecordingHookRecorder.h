/*
 * Fills telemetry hooks with lambdas that append to one shared list, so a test can check the order
 * of reports across kinds as well as their content. The lambdas hold a pointer to the recorder: it
 * must stay at the same address and outlive the hooks it handed out. Nothing locks the list, so
 * reports must not arrive from two threads at once.
 */
#pragma once
// Hooks that keep what the recording controller reports, in order.
#include "recording/RecordingTelemetryHooks.h"

#include <optional>
#include <string>
#include <vector>

namespace qf::test {

struct RecordingHookRecorder {
  struct Report {
    std::string kind;  // "analytics", "breadcrumb", "context", "start_failure"
    std::string name;  // event name, breadcrumb category, context name or failure stage
    std::string message;
    TelemetryProperties properties;
  };
  std::vector<Report> reports;

  RecordingTelemetryHooks hooks() {
    RecordingTelemetryHooks result;
    result.captureAnalyticsEvent = [this](std::string_view name, const TelemetryProperties& properties) {
      // Names come as views, so they are copied into owned strings that stay readable after the
      // call returns.
      reports.push_back({"analytics", std::string(name), {}, properties});
    };
    result.addRecordingDiagnosticBreadcrumb = [this](std::string_view category, std::string_view message,
                                                     const TelemetryProperties& data) {
      reports.push_back({"breadcrumb", std::string(category), std::string(message), data});
    };
    result.setRecordingDiagnosticContext = [this](std::string_view name, const TelemetryProperties& context) {
      reports.push_back({"context", std::string(name), {}, context});
    };
    result.captureRecordingStartFailure = [this](std::string_view stage, const std::optional<std::string>& domain,
                                                 std::optional<std::int64_t> code,
                                                 const TelemetryProperties& properties) {
      // A start failure brings no message, so domain and code are joined in its place: code 5
      // without a domain reads "none/5", and neither reads "none/none".
      reports.push_back({"start_failure", std::string(stage),
                         domain.value_or("none") + "/" + (code ? std::to_string(*code) : "none"), properties});
    };
    return result;
  }
};

}  // namespace qf::test
