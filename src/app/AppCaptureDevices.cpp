/*
 * Creates the device manager with its selection mode set to the opposite of the kill switch:
 * switch off passes true, switch on passes false. A camera is restored only when an ID is given.
 */
#include "app/AppCaptureDevices.h"

#include "app/RemoteKillSwitch.h"

namespace qf {

std::unique_ptr<DeviceManager> makeDeviceManager(UserDefaults& defaults, const std::optional<std::string>& lastUsedCameraID,
                                                 DeviceManager::Discovery discovery) {
  const bool selectionFixEnabled = !isKilled(defaults, RemoteKillSwitch::microphoneSelection);
  auto manager = std::make_unique<DeviceManager>(defaults, defaultSystemInputDeviceUID, selectionFixEnabled,
                                                 std::move(discovery));
  if (lastUsedCameraID) manager->restorePreferredCamera(*lastUsedCameraID);
  return manager;
}

}  // namespace qf
