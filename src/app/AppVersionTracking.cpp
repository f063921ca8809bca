/*
 * Compares the launched version and build with the stored pair, replaces that pair, and reports a
 * difference. The comparison returns the event's properties or nothing, and the tracking function
 * passes them to the queue for sending.
 */
#include "app/AppVersionTracking.h"

#include "platform/system/SerialQueue.h"

namespace qf {

namespace {
constexpr std::string_view kLastVersionKey = "QFLastLaunchedAppVersion";
constexpr std::string_view kLastBuildKey = "QFLastLaunchedAppBuild";
}  // namespace

std::optional<Json> appVersionChangeProperties(const std::string& version, const std::string& build,
                                               UserDefaults& defaults) {
  const auto lastVersion = defaults.stringValue(kLastVersionKey);
  const auto lastBuild = defaults.stringValue(kLastBuildKey);
  // Both old values are read before this overwrite. Writing ahead of the early returns makes the
  // next launch compare with this one, so a change is reported once.
  defaults.setString(kLastVersionKey, version);
  defaults.setString(kLastBuildKey, build);
  // One missing key is not a first launch: with version "1.0" stored and no build, the event
  // carries from_build "unknown".
  if (!lastVersion && !lastBuild) return std::nullopt;
  if (lastVersion == version && lastBuild == build) return std::nullopt;
  return Json{{"from_version", lastVersion.value_or("unknown")},
              {"from_build", lastBuild.value_or("unknown")},
              {"to_version", version},
              {"to_build", build}};
}

void trackAppVersionChange(const Bundle& bundle, UserDefaults& defaults, const AppReporting& reporting,
                           SerialQueue& queue) {
  const auto properties = appVersionChangeProperties(bundle.string("applicationVersion").value_or("unknown"),
                                                     bundle.string("buildNumber").value_or("unknown"), defaults);
  if (!properties) return;
  // The properties are copied into the task, but reporting is held by reference and must outlive
  // the queued work.
  queue.async([&reporting, properties = *properties] { reporting.sendEvent("app_version_changed", properties); });
}

}  // namespace qf
