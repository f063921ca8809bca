/*
 * Puts two windows with differently named cursors on a real display, moves the pointer over each
 * and then over the bare root, and compares what the source reports at each stop.
 */
#include "platform/screen/CursorNameSource.h"

#include <gtest/gtest.h>

#include "platform/screen/InputTestDriver.h"
#include "platform/screen/TestCursorWindow.h"

namespace qf {
namespace {

TEST(CursorNameSource, ReadsTheNameOfTheCursorUnderThePointer) {
  test::InputTestDriver driver;
  auto source = CursorNameSource::open();
  ASSERT_TRUE(source) << "the tests need an X display with XFixes";
  test::TestCursorWindow text(driver.connection(), 100, 100, 200, 200, "xterm");
  test::TestCursorWindow link(driver.connection(), 400, 100, 200, 200, "pointer");

  driver.movePointerTo(150, 150);
  EXPECT_EQ(source->currentCursorName(), "xterm");
  EXPECT_EQ(source->topLevelWindowUnderPointer(), text.id());
  // The pointer is still at (150, 150) here: windowsAt() goes by the point it is given, so it
  // finds the other window without any pointer movement.
  EXPECT_EQ(source->windowsAt(450, 150), std::vector<xcb_window_t>{link.id()});
  EXPECT_TRUE(source->windowsAt(1000, 800).empty());

  driver.movePointerTo(450, 150);
  EXPECT_EQ(source->currentCursorName(), "pointer");
  EXPECT_EQ(source->topLevelWindowUnderPointer(), link.id());

  driver.movePointerTo(1000, 800);
  EXPECT_EQ(source->currentCursorName(), "");  // the root's default cursor has no name
  EXPECT_EQ(source->topLevelWindowUnderPointer(), std::nullopt);
}

}  // namespace
}  // namespace qf
