#pragma once
// What decides whether telemetry may run at all, and the build's own facts it reports: the
// environment gate (QF_TELEMETRY_DISABLED stops every send for the life of the process), the
// endpoints and keys fixed at build time (CMake cache variables, empty by default, which turns
// sending off) and the build's version, number and source commit.
#include "telemetry/TelemetryValue.h"

#include <map>
#include <string>
#include <string_view>

namespace qf {

using Environment = std::map<std::string, std::string, std::less<>>;

// Present in the environment (any value, even empty), it keeps analytics, crash reporting and every
// other telemetry path silent: nothing is started, queued or sent.
inline constexpr std::string_view kTelemetryDisabledVariable = "QF_TELEMETRY_DISABLED";

// The process environment as a dictionary.
Environment processEnvironment();
// True for an empty environment; otherwise true only when kTelemetryDisabledVariable is absent
// (its value is not looked at).
bool isOutsideTestHost(const Environment& environment);

// Endpoints and keys of this build; empty strings mean the build sends nothing.
struct TelemetryBuildSettings {
  std::string analyticsHost;        // QF_ANALYTICS_HOST, e.g. "https://ingest.example.org"
  std::string analyticsProjectKey;  // QF_ANALYTICS_PROJECT_KEY
  std::string crashReportingEndpoint;  // QF_CRASH_REPORTING_ENDPOINT, the full URL events are posted to
  std::string crashReportingKey;       // QF_CRASH_REPORTING_KEY
};
const TelemetryBuildSettings& telemetryBuildSettings();

// The build's info dictionary: "applicationID", "applicationVersion",
// "buildNumber" and "buildCommit" (absent when the build did not know its commit).
const TelemetryProperties& mainBundleInfo();

}  // namespace qf
