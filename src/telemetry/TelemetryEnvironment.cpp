/*
 * Supplies what the telemetry gate looks at and what the build knows of itself.
 * processEnvironment() makes a fresh map on each call; the build settings and info come from
 * compile-time macros, are built once on first use and are then shared by reference.
 */
#include "telemetry/TelemetryEnvironment.h"

#include <unistd.h>

extern char** environ;

namespace qf {

Environment processEnvironment() {
  Environment environment;
  // The list ends with a null entry, and the pointer itself may be null. No other thread may
  // change the environment during this walk.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Splits at the first equals sign, so "A=b=c" becomes "A" with the value "b=c".
    auto equals = text.find('=');
    if (equals == std::string_view::npos) environment.emplace(std::string(text), std::string());
    else environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

bool isOutsideTestHost(const Environment& environment) {
  if (environment.empty()) return true;
  return !environment.contains(kTelemetryDisabledVariable);
}

const TelemetryBuildSettings& telemetryBuildSettings() {
  static const TelemetryBuildSettings settings{QF_ANALYTICS_HOST, QF_ANALYTICS_PROJECT_KEY,
                                               QF_CRASH_REPORTING_ENDPOINT, QF_CRASH_REPORTING_KEY};
  return settings;
}

const TelemetryProperties& mainBundleInfo() {
  static const TelemetryProperties info = [] {
    TelemetryProperties values{{"applicationID", QF_BUNDLE_IDENTIFIER},
                               {"applicationVersion", QF_APP_VERSION},
                               {"buildNumber", QF_BUILD_NUMBER}};
    if (std::string_view commit = QF_BUILD_COMMIT; !commit.empty()) values.emplace("buildCommit", commit);
    return values;
  }();
  return info;
}

}  // namespace qf
