/*
 * Asks the system whether the file system under the executable is mounted read-only and reduces
 * the answer to one of two locations. The launch check settles the relaunch record first, then
 * classifies the path, stores the result for lastLocation and sends it to analytics. Until that
 * check has run, lastLocation is empty.
 */
#include "app/AppLocationGuard.h"

#include "app/AppLog.h"
#include "app/AppRelaunch.h"

#include <sys/statvfs.h>

#include <atomic>

namespace qf {

namespace {
std::atomic<bool> gCheckRan{false};
std::optional<AppLocationGuard::Location> gLastLocation;  // main thread only
}  // namespace

std::string_view AppLocationGuard::telemetryValue(Location location) {
  return location == Location::readOnlyVolume ? "read_only_volume" : "installed";
}

std::optional<AppLocationGuard::Volume> AppLocationGuard::volume(const std::string& path) {
  struct statvfs facts {};
  // statvfs fails for a missing path, for example. The empty result stays distinct from a writable
  // volume here; classify is where the two become one.
  if (statvfs(path.c_str(), &facts) != 0) return std::nullopt;
  return Volume{(facts.f_flag & ST_RDONLY) != 0};
}

AppLocationGuard::Location AppLocationGuard::classify(const std::optional<Volume>& found) {
  return found && found->isReadOnly ? Location::readOnlyVolume : Location::installed;
}

AppLocationGuard::Location AppLocationGuard::classify(const std::string& path) { return classify(volume(path)); }

void AppLocationGuard::checkAtLaunch(UserDefaults& defaults, const AppReporting& reporting,
                                     const std::string& executablePath) {
  // exchange sets the flag and returns its old value in one step, so a second call leaves before
  // it touches the defaults, the reporting or the stored location.
  if (gCheckRan.exchange(true)) return;
  verifyRelaunchOutcome(defaults, secondsSince1970(), reporting, currentBundleVersion());
  const Location location = classify(executablePath);
  gLastLocation = location;
  reporting.superProperties({{"app_location", std::string(telemetryValue(location))}});
  if (location == Location::installed) return;
  appLog(AppLogCategory::appDelegate).info("[APP_LOCATION]", {{"location", telemetryValue(location)}});
}

std::optional<AppLocationGuard::Location> AppLocationGuard::lastLocation() { return gLastLocation; }

}  // namespace qf
