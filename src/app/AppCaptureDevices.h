#pragma once
// The capture devices as start-up creates them: one device manager for the life of the process,
// in explicit-preference mode unless the "microphone-selection" kill switch is on, with the
// last-used camera handed back (the camera is not opened).
#include "capture/DeviceManager.h"

#include <memory>
#include <optional>
#include <string>

namespace qf {

std::unique_ptr<DeviceManager> makeDeviceManager(UserDefaults& defaults, const std::optional<std::string>& lastUsedCameraID,
                                                 DeviceManager::Discovery discovery = DeviceManager::Discovery::system());

}  // namespace qf
