/*
 * Checks both results of makeDeviceManager against a temporary defaults file and a fixed list of
 * one camera, so no real device is involved.
 */
#include "app/AppCaptureDevices.h"

#include "app/RemoteKillSwitch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(AppCaptureDevices, TheKillSwitchChoosesTheMicrophoneModeAndTheLastCameraIsHandedBack) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  const CaptureDeviceInfo camera{.uniqueID = "usb-stand-in", .localizedName = "Camera stand-in", .hasVideo = true};
  const DeviceManager::Discovery discovery{.cameras = [&] { return std::vector{camera}; }, .microphones = {}};
  auto manager = makeDeviceManager(defaults, std::string("usb-stand-in"), discovery);
  EXPECT_TRUE(manager->selectionFixEnabled());
  ASSERT_TRUE(manager->selectedCamera());
  EXPECT_EQ(manager->selectedCamera()->uniqueID, "usb-stand-in");

  // The mode is passed in at construction, so the switch is set first and a second manager is
  // made. It gets no camera ID, and the listed camera must then stay unselected.
  defaults.setBool(killSwitchOverrideKey(RemoteKillSwitch::microphoneSelection), true);
  auto killed = makeDeviceManager(defaults, std::nullopt, discovery);
  EXPECT_FALSE(killed->selectionFixEnabled());
  EXPECT_FALSE(killed->selectedCamera());
}
