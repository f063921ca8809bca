#include "platform/system/FileManagerReveal.h"

#include "support/StandInFileManager.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(FileManagerRevealTest, TheFileManagerIsAskedToShowTheFile) {
  test::StandInFileManager fileManager;
  ASSERT_TRUE(fileManager.ready()) << "this test needs dbus-daemon";
  ASSERT_TRUE(showItemsInFileManager({"/tmp/some folder/Export 1.mp4"}));
  const auto shown = fileManager.shown();
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].size(), 1);
  // Spaces must arrive as %20 while the slashes stay as they are.
  EXPECT_EQ(shown[0][0].toStdString(), "file:///tmp/some%20folder/Export%201.mp4");
}

TEST(FileManagerRevealTest, NoFileManagerOnTheBusIsAnError) {
  test::StandInFileManager bus(false);
  ASSERT_TRUE(bus.ready()) << "this test needs dbus-daemon";
  const auto shown = showItemsInFileManager({"/tmp/Export.mp4"});
  ASSERT_FALSE(shown);
  // The caller gets only this text to explain the failure, so it must say something.
  EXPECT_FALSE(shown.error().empty());
}

}  // namespace
}  // namespace qf
