#include "recorder-ui/OverlayView.h"

#include "platform/screen/DesktopWindowHints.h"
#include "platform/screen/TestWindows.h"
#include "recorder-ui/testing/RecorderStandIns.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::spinUntil;

// The shell is declared first because the overlays hold a reference to it; members are destroyed
// in reverse order, so it outlives them.
struct AreaSelectionTest : ::testing::Test {
  test::StandInRecorderShell shell;
  AreaSelectionOverlays overlays{shell};

  OverlayView* open() {
    overlays.createAreaSelectionOverlaysOnAllScreens();
    EXPECT_EQ(overlays.overlays().size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
    OverlayView* overlay = overlays.overlays().front();
    // Input is sent only after the window is exposed.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(overlay));
    return overlay;
  }
  // Presses at `from`, drags through the middle to `to` and releases there, as the pointer would.
  static void drag(OverlayView* overlay, QPoint from, QPoint to) {
    QTest::mousePress(overlay, Qt::LeftButton, {}, from);
    QTest::mouseMove(overlay, (from + to) / 2);
    QTest::mouseMove(overlay, to);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
  }
};

// Runs one selection after another on the same fixture, which also shows that each run leaves the
// coordinator ready for the next. The counters keep growing, so each case compares with the values
// taken before it.
TEST_F(AreaSelectionTest, SmallAreasReturnToTheBarLargeOnesGoToTheReadyPanel) {
  struct Case {
    QPoint from, to;
    bool ready;
  } cases[] = {
      {{100, 100}, {149, 300}, false},  // 49 × 200: too narrow to record
      {{300, 300}, {250, 250}, true},   // 50 × 50, dragged up and left
      {{100, 100}, {100, 100}, false},  // a click without movement
      {{100, 100}, {110, 105}, false},  // under the overlay's own minimum
  };
  for (const auto& c : cases) {
    const int barBefore = shell.controlBarShows;
    const std::size_t highlightsBefore = shell.highlights.size();
    OverlayView* overlay = open();
    ASSERT_TRUE(overlays.isProcessingSelection());
    // The spy has to exist before the drag. The signal itself comes from a timer after the
    // release, so the wait below can still catch it.
    QSignalSpy finished(&overlays, &AreaSelectionOverlays::selectionFinished);
    // Copied now because the release closes the overlay and schedules its deletion.
    const QPoint origin = overlay->geometry().topLeft();
    drag(overlay, c.from, c.to);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(overlays.isProcessingSelection());
    EXPECT_TRUE(overlays.overlays().empty()) << "every overlay closes";
    if (c.ready) {
      ASSERT_EQ(shell.highlights.size(), highlightsBefore + 1);
      // The expected area is in desktop coordinates with its corners ordered: (300, 300) to (250,
      // 250) gives 50 × 50 at the overlay's origin plus (250, 250).
      const Rect expected(origin.x() + std::min(c.from.x(), c.to.x()), origin.y() + std::min(c.from.y(), c.to.y()),
                          std::abs(c.to.x() - c.from.x()), std::abs(c.to.y() - c.from.y()));
      EXPECT_EQ(shell.highlights.back().first, expected);
      EXPECT_EQ(shell.highlights.back().second, AppStateTarget::area(expected));
    } else {
      EXPECT_EQ(shell.controlBarShows, barBefore + 1);
      EXPECT_EQ(shell.highlights.size(), highlightsBefore);
    }
  }
}

// Both passes must end alike: no area in the signal and one more showing of the control bar.
TEST_F(AreaSelectionTest, EscapeBeforeOrDuringADragCancels) {
  for (bool dragging : {false, true}) {
    const int barBefore = shell.controlBarShows;
    OverlayView* overlay = open();
    QSignalSpy finished(&overlays, &AreaSelectionOverlays::selectionFinished);
    if (dragging) {
      QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
      QTest::mouseMove(overlay, QPoint(400, 300));
      EXPECT_TRUE(overlay->dragInProgress());
      EXPECT_FALSE(overlay->instructionsVisible());
    } else {
      EXPECT_TRUE(overlay->instructionsVisible());
    }
    QTest::keyClick(overlay, Qt::Key_Escape);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(finished.at(0).at(0).value<std::optional<Rect>>().has_value());
    EXPECT_EQ(shell.controlBarShows, barBefore + 1);
  }
  // A second request while one runs is ignored.
  open();
  // A second request that was not ignored would have replaced this overlay with a new one.
  const auto first = overlays.overlays().front();
  overlays.createAreaSelectionOverlaysOnAllScreens();
  EXPECT_EQ(overlays.overlays().front(), first);
  // The test does not wait for the delayed step. The timer is bound to the coordinator, so it is
  // dropped if the fixture goes first.
  overlays.cancelAreaSelection();
}

TEST_F(AreaSelectionTest, WithoutACompositorTheOverlayDimsASnapshotAndLeavesTheSelectionClear) {
  ASSERT_FALSE(compositingManagerRunning()) << "the test display runs no compositing manager";
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  // Painted before open(), because the snapshot is taken while the overlay is constructed. The
  // light grey gives known pixel values to compare.
  test::TestWindow painted(**connection, {.x = 400, .y = 300, .width = 300, .height = 200, .rgb = 0xF0F0F0});
  OverlayView* overlay = open();
  EXPECT_TRUE(overlay->showsSnapshot());
  QAccessibleInterface* instructions =
      QAccessible::queryAccessibleInterface(overlay->findChild<QWidget*>("quillframe.capture.area.instructions"));
  ASSERT_NE(instructions, nullptr);
  EXPECT_EQ(instructions->text(QAccessible::Description), "Area selection");
  EXPECT_EQ(instructions->text(QAccessible::Value), "Drag with the pointer to choose an area");

  const QPoint origin = overlay->geometry().topLeft();
  // This point lies on the painted window but left of the selection, which runs from x = 500 to
  // 650. The second sample, (600, 400), lies inside both.
  const QPoint inside = QPoint(450, 350) - origin;
  QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(500, 320) - origin);
  QTest::mouseMove(overlay, QPoint(650, 480) - origin);
  const QImage image = overlay->grab().toImage();
  // The grabbed image is in device pixels, so logical positions are multiplied by the ratio.
  const QColor dimmed = image.pixelColor(inside * image.devicePixelRatio());
  const QColor clear = image.pixelColor((QPoint(600, 400) - origin) * image.devicePixelRatio());
  // 0xF0 under 40 % black is about 0x90; the selection keeps the window's own grey.
  EXPECT_NEAR(dimmed.red(), 0xF0 * 0.6, 6);
  EXPECT_NEAR(clear.red(), 0xF0, 4);
  overlay->grab().save(QString::fromStdString(::testing::TempDir() + "area-selection-overlay.png"));
  QTest::keyClick(overlay, Qt::Key_Escape);
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// The window title stands for private text, so the log line may contain only its placeholder.
TEST_F(AreaSelectionTest, LogLinesKeepTheWindowDescriptionPrivate) {
  test::LogCapture log;
  LogConfiguration verbose = LogSystem::configuration();
  verbose.verbose = true;  // the overlay's lines are debug lines
  LogSystem::configure(verbose);
  OverlayView* overlay = open();
  // Set before hiding, because hideEvent reads the title when it writes the line.
  overlay->setWindowTitle("Area over Ada's inbox");
  overlay->hide();
  const auto lines = log.linesWithTag("[LIFECYCLE] OverlayView disappeared");
  ASSERT_FALSE(lines.empty());
  // Searches the whole serialized line, so the title would be found in any of its fields, not just
  // the message.
  EXPECT_EQ(lines.back().dump().find("Ada"), std::string::npos);
  EXPECT_NE(lines.back().value("message", std::string()).find("<private>"), std::string::npos);
  // The hidden overlay is still in the list, so the selection is still running and can be
  // cancelled.
  overlays.cancelAreaSelection();
}

}  // namespace
}  // namespace qf
