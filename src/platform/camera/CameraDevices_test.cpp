/*
 * Checks the bus prefix parsing, the rejection of files that are not cameras, and the description
 * of real cameras where the machine has some.
 */
#include "platform/camera/CameraDevices.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace qf;

TEST(CameraDevices, BusKindIsTheBusInfosPrefix) {
  EXPECT_EQ(CameraDevices::busKind("usb-0000:00:14.0-1"), "usb");
  EXPECT_EQ(CameraDevices::busKind("platform:vivid-000"), "platform");
  EXPECT_EQ(CameraDevices::busKind("PCI:0000:03:00.0"), "PCI");
  EXPECT_EQ(CameraDevices::busKind(""), "");
  EXPECT_EQ(CameraDevices::busKind("nobus"), "");
}

// The regular file video0 opens but fails the capability query, the missing node fails to open,
// and audio0 is passed over by its name.
TEST(CameraDevices, NodesThatAreNotCamerasAreLeftOut) {
  test::TempDir dir;
  std::ofstream(dir / "video0") << "not a device";
  std::ofstream(dir / "audio0") << "";
  EXPECT_TRUE(CameraDevices::list(dir.path()).empty());
  EXPECT_FALSE(CameraDevices::describe(dir / "video0"));
  EXPECT_FALSE(CameraDevices::describe(dir / "missing"));
}

// Describing a listed node again must give an equal value, which compares every field.
TEST(CameraDevices, ARealCaptureNodeIsDescribed) {
  const auto cameras = CameraDevices::list();
  if (cameras.empty()) GTEST_SKIP() << "no V4L2 video capture node on this machine (/dev/video*)";
  for (const auto& camera : cameras) {
    EXPECT_FALSE(camera.uniqueID.empty());
    EXPECT_TRUE(std::filesystem::exists(camera.devicePath));
    EXPECT_EQ(CameraDevices::describe(camera.devicePath), camera);
  }
}
