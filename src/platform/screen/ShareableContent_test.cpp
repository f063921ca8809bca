/*
 * Loads snapshots from a live X server and compares them with what the tests know is there. The
 * window test creates its windows on one connection while load() opens another, so whatever it
 * finds has passed through the server. The windows have to stay alive across both loads, since
 * they vanish from the screen with their objects. The expected primary frame ties the tests to a
 * 1920 by 1080 test display.
 */
#include "platform/screen/ShareableContent.h"

#include "platform/screen/TestWindows.h"
#include "platform/screen/X11Connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace qf {
namespace {

// ADD_FAILURE records the failure without leaving the function, so null comes back and the caller
// has to assert on the pointer before using it.
std::unique_ptr<X11Connection> openTestDisplay() {
  auto connection = X11Connection::open();
  if (!connection) ADD_FAILURE() << "no X display: " << connection.error().message();
  return connection ? std::move(*connection) : nullptr;
}

// Linux cuts this name to 15 characters, so the test compares with the kernel's own value and not
// with the executable's file name.
std::string ownProcessName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ShareableContent, ListsTheRootAsADisplayWithScaleOne) {
  auto content = ShareableContent::load({});
  ASSERT_TRUE(content) << content.error().message();
  ASSERT_FALSE(content->displays.empty());
  const ShareableDisplay& primary = content->displays.front();
  EXPECT_TRUE(primary.isPrimary);
  EXPECT_EQ(primary.frame, QRectF(0, 0, 1920, 1080));
  EXPECT_EQ(primary.scale, 1.0);
  EXPECT_NE(primary.displayID, 0u);
  // Compares addresses: the lookup has to return the element inside the snapshot's own vector, not
  // an equal copy.
  EXPECT_EQ(content->display(primary.displayID), &primary);
}

TEST(ShareableContent, DescribesWindowsWithOwnerNameClassFrameAndStacking) {
  auto connection = openTestDisplay();
  ASSERT_TRUE(connection);
  test::TestWindow lower(*connection, {.x = 100, .y = 120, .width = 320, .height = 200, .rgb = 0x123456,
                                       .title = "Lower ✓ window", .windowClass = "QfLower"});
  test::TestWindow upper(*connection, {.x = 300, .y = 200, .width = 160, .height = 90, .rgb = 0x654321,
                                       .title = "Upper", .windowClass = "QfUpper", .setPid = false});
  test::TestWindow hidden(*connection, {.x = 10, .y = 10, .width = 50, .height = 50, .title = "Hidden", .map = false});
  // The two windows overlap (x 300 to 420, y 200 to 290), and raising this one fixes the stacking
  // order checked below.
  upper.raise();

  auto content = ShareableContent::load({.onScreenWindowsOnly = true});
  ASSERT_TRUE(content) << content.error().message();
  const ShareableWindow* lowerInfo = content->window(lower.id());
  const ShareableWindow* upperInfo = content->window(upper.id());
  ASSERT_TRUE(lowerInfo);
  ASSERT_TRUE(upperInfo);
  EXPECT_EQ(content->window(hidden.id()), nullptr);

  EXPECT_EQ(lowerInfo->frame, QRectF(100, 120, 320, 200));
  EXPECT_EQ(lowerInfo->title, "Lower ✓ window");
  EXPECT_EQ(lowerInfo->windowClass, "QfLower");
  EXPECT_TRUE(lowerInfo->isOnScreen);
  EXPECT_EQ(lowerInfo->topLevelWindowID, lower.id());
  ASSERT_TRUE(lowerInfo->owningApplication);
  EXPECT_EQ(lowerInfo->owningApplication->processID, getpid());
  EXPECT_EQ(lowerInfo->owningApplication->applicationName, ownProcessName());
  EXPECT_EQ(lowerInfo->owningApplication->applicationID, "QfLower");
  EXPECT_FALSE(upperInfo->owningApplication) << "no _NET_WM_PID, no owner";

  // Topmost first.
  auto position = [&](std::uint32_t id) {
    return std::find_if(content->windows.begin(), content->windows.end(), [&](auto& w) { return w.windowID == id; });
  };
  // Both are iterators into one vector, so the smaller is nearer the front, which means higher on
  // the screen.
  EXPECT_LT(position(upper.id()), position(lower.id()));

  // Of the three test windows only the lower one counts here: the upper has no pid and the hidden
  // one is not listed.
  auto ownApplications = std::count_if(content->applications.begin(), content->applications.end(),
                                       [](const RunningApplication& a) { return a.processID == getpid(); });
  EXPECT_EQ(ownApplications, 1);

  auto everything = ShareableContent::load({.onScreenWindowsOnly = false});
  ASSERT_TRUE(everything);
  const ShareableWindow* hiddenInfo = everything->window(hidden.id());
  ASSERT_TRUE(hiddenInfo);
  EXPECT_FALSE(hiddenInfo->isOnScreen);
}

TEST(ShareableContent, ReportsAnUnreachableDisplayAsCannotConnect) {
  auto content = ShareableContent::load({}, ":4999");
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().code, ScreenCaptureError::Code::cannotConnect);
}

}  // namespace
}  // namespace qf
