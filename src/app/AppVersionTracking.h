#pragma once
// Which version and build were launched last ("QFLastLaunchedAppVersion", "QFLastLaunchedAppBuild"),
// and "app_version_changed" once when a launch runs another one.
#include "app/AppLog.h"
#include "app/AppReporting.h"
#include "platform/system/UserDefaults.h"

#include <optional>

namespace qf {

class SerialQueue;

// Stores the launched version and build and returns the event's properties, or none on the first
// launch and on a launch of the same version and build.
std::optional<Json> appVersionChangeProperties(const std::string& version, const std::string& build,
                                               UserDefaults& defaults);

// Writes the keys on the calling thread, then sends the event from `queue`.
void trackAppVersionChange(const Bundle& bundle, UserDefaults& defaults, const AppReporting& reporting,
                           SerialQueue& queue);

}  // namespace qf
