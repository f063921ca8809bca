#pragma once
// Where the running application lives, found once per launch. On Linux there are no disk images,
// translocation or quarantine; what matters is whether the application runs from a read-only
// volume (a mounted image or medium), where it cannot update itself. The launch check also settles
// the previous launch's relaunch record, and publishes the location for analytics.
#include "app/AppReporting.h"
#include "platform/system/UserDefaults.h"

#include <optional>
#include <string>

namespace qf {

class AppLocationGuard {
public:
  enum class Location { installed, readOnlyVolume };
  static std::string_view telemetryValue(Location location);  // "installed", "read_only_volume"

  // The file system under `path`; none when it cannot be read.
  struct Volume {
    bool isReadOnly = false;
  };
  static std::optional<Volume> volume(const std::string& path);
  // A path whose volume cannot be read counts as installed.
  static Location classify(const std::string& path);
  static Location classify(const std::optional<Volume>& volume);

  // Once per process, main thread: verifies the previous relaunch, classifies the running
  // executable, registers "app_location" and logs a location that is not installed.
  static void checkAtLaunch(UserDefaults& defaults, const AppReporting& reporting,
                            const std::string& executablePath);
  static std::optional<Location> lastLocation();
};

}  // namespace qf
