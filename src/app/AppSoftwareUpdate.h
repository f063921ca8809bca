#pragma once
// The process's update bridge: the build's feed (none in distribution builds), the busy state
// read from the delegate's recording controller and export engine, the kill switch read anew at
// each decision.
#include "settings/SoftwareUpdateBridge.h"

#include <memory>

namespace qf {

// What keeps the application busy now, through `AppDelegate::shared()`; idle without one.
UpdatePromptPolicy::BusyState currentUpdateBusyState();

std::unique_ptr<SoftwareUpdateBridge> makeSoftwareUpdateBridge();

}  // namespace qf
