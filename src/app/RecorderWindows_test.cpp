// The recorder's floating windows on the test display: the recording control keeps its bottom
// edge where it was placed while its content grows and shrinks.
#include "app/RecorderWindows.h"

#include "support/MainLoopWait.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace qf {
namespace {

// Puts three sizes through the same window after its first placement, so an error in one fit
// carries into the next.
TEST(RecorderWindows, TheRecordingControlKeepsItsBottomEdgeAsItsContentChangesSize) {
  RecorderWindows windows;
  auto* content = new QWidget;
  content->setFixedSize(320, 60);
  windows.createRecordingControl(content);
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  windows.fitToContent();
  windows.showRecordingControl(screen);
  QWidget* window = windows.recordingControl();
  ASSERT_TRUE(test::spinUntil([&] { return window->isVisible(); }));
  const QRect placed = window->geometry();
  // QRect::bottom() is y + height - 1, while this sum lies one past the last row, hence the + 1
  // below: a 1080-row screen at 0 gives 1079 + 1 - 20 = 1060.
  const int bottom = placed.y() + placed.height();
  EXPECT_EQ(bottom, screen->geometry().bottom() + 1 - 20);
  EXPECT_EQ(placed.x(), screen->geometry().x() + (screen->geometry().width() - placed.width()) / 2);

  // With the bottom at 1060, heights 140, 50 and 90 put the top at 920, 1010 and 970. The left
  // edge stays put, so a new width is not centred again.
  for (const QSize size : {QSize(420, 140), QSize(300, 50), QSize(360, 90)}) {
    SCOPED_TRACE(size.width());
    content->setFixedSize(size);
    windows.fitRecordingControl();
    const QRect fitted = window->geometry();
    EXPECT_EQ(fitted.size(), size);
    EXPECT_EQ(fitted.y() + fitted.height(), bottom);
    EXPECT_EQ(fitted.x(), placed.x());
    ASSERT_TRUE(windows.recordingControlPlacedFrame().has_value());
    EXPECT_EQ(*windows.recordingControlPlacedFrame(), fitted);
  }
}

}  // namespace
}  // namespace qf
