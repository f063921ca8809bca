/*
 * Drives the timeline pane in a shown window with synthetic mouse, wheel and key events, then
 * checks the edit, the view model and the widgets. Most tests build a PaneFixture, which joins one
 * SegmentManager, one view model and an undo history on disk to the pane. An input goes to the
 * scroll host or its viewport, changes the segments or the model, and is read back from there,
 * from block rectangles or from the history's text. Times become pixels through the scroll host,
 * so layout and zoom must be settled before a test computes a point.
 */
#include "editor/TimelinePane.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "platform/system/Files.h"
#include "support/TempDir.h"

namespace qf {
namespace {

// Keeps the event loop turning while it waits, because the timers and animated scrolls under test
// advance there; a plain sleep would freeze them.
void waitSeconds(double seconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int countOf(const std::string& text, const std::string& word) {
  int count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// A 1366-wide window holding the real pane over a 12 s recording with an edit history on disk.
struct PaneFixture {
  // The order matters. The history gets its base document before the segments are attached to it,
  // and the model gets the segments once they are filled. `initial` is copied into the base
  // document first because the later replaceSegments call moves it away.
  explicit PaneFixture(std::vector<VideoSegment> initial) {
    history->loadHistory(std::nullopt, 12);
    EditorDocument base;
    base.segments = initial;
    base.totalSourceDuration = 12;
    history->setBaseDocument(base);
    segments.setUndoRedoManager(history);
    segments.replaceSegments(std::move(initial));
    model.setSegmentManager(&segments);
    pane.resize(1366, 220);
    pane.show();
    // Positions are computed from the laid-out viewport, so the window has to be on screen before
    // the zoom is fitted and a test asks for a point.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&pane));
    model.zoomToFit();
    QCoreApplication::processEvents();
  }

  QWidget* viewport() const { return pane.scrollHost()->viewport(); }
  double pps() const { return model.pixelsPerSecond(); }
  // A point on the video lane at output time `t`.
  QPoint laneAt(double t) const {
    // Rounds to the nearest pixel, so the time under the point can be up to half a pixel either
    // side of `t`.
    return {static_cast<int>(std::lround(pane.scrollHost()->xForTime(t))), pane.scrollHost()->rowTop(0) + TimelineScrollHost::kLaneHeight / 2};
  }
  // Rounded up, so that the time under the point is not below `t`.
  QPoint rulerAt(double t) const { return {static_cast<int>(std::ceil(pane.scrollHost()->xForTime(t))), TimelineScrollHost::kRulerHeight / 2}; }
  // A history file that can't be read gives an empty text, which countOf reports as 0 entries.
  std::string historyText() const { return readFile(dir / "history.jsonl").value_or(""); }
  // Looked up by object name; null when the viewport has no such child.
  QLabel* cutError() const { return viewport()->findChild<QLabel*>("timeline.cutError"); }

  // Declared first because the history's path is built from it, and so that the folder outlives
  // the history.
  test::TempDir dir;
  std::shared_ptr<UndoRedoManager> history =
      std::make_shared<UndoRedoManager>(dir / "history.jsonl", UndoRedoManager::atomicWrite(), UndoRedoManager::exclusiveWrite(), nullptr);
  SegmentManager segments{[](std::string_view, const Json&) {}};
  TimelineViewModel model{TimelineProject::forRecording("screen.mov", 12), {.captureEvent = [](std::string_view, const TelemetryProperties&) {}}};
  // Declared last, so it is destroyed before the model and the segments it was given by reference.
  TimelinePane pane{model, segments};
};

TEST(TimelinePane, CutModeSplitsWhereClickedRefusesShortPiecesAndEscapeLeavesIt) {
  PaneFixture f({{Uuid::random(), 0, 12, true, 1}});
  QTest::mouseClick(f.pane.controls()->scissorsButton(), Qt::LeftButton);
  ASSERT_TRUE(f.segments.isScissorsModeActive());
  EXPECT_EQ(f.pane.controls()->scissorsButton()->toolTip(), "Exit Cut Mode (Esc)");

  QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.laneAt(3.0));
  ASSERT_EQ(f.segments.enabledSegments().size(), 2u);
  // The click lands on a whole pixel, so the cut can miss 3.0 by a fraction of a pixel's worth of
  // time, which is 1 / pps seconds.
  EXPECT_NEAR(f.segments.enabledSegments()[0].sourceEndTime, 3.0, 1.0 / f.pps());
  EXPECT_EQ(countOf(f.historyText(), "segmentSplit"), 1);
  EXPECT_TRUE(f.pane.scrollHost()->blockRect(f.segments.enabledSegments()[1].id).has_value());

  // The second piece starts at about 3.0, so a cut at 3.3 would leave a piece of 0.3 s, under the
  // 0.5 s minimum. Neither the segments nor the history may change.
  QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.laneAt(3.3));
  EXPECT_EQ(f.segments.enabledSegments().size(), 2u);
  EXPECT_EQ(countOf(f.historyText(), "segmentSplit"), 1);
  ASSERT_TRUE(f.cutError()->isVisible());
  EXPECT_EQ(f.cutError()->text(), "Segment too short (minimum 0.5s)");
  // Brackets the message's lifetime: still there 1.5 s after the refused cut, gone after 2.3 s in
  // all.
  waitSeconds(1.5);
  EXPECT_TRUE(f.cutError()->isVisible());
  waitSeconds(0.8);
  EXPECT_FALSE(f.cutError()->isVisible());

  QTest::keyClick(f.pane.scrollHost(), Qt::Key_Escape);
  EXPECT_FALSE(f.segments.isScissorsModeActive());
  EXPECT_FALSE(f.pane.controls()->scissorsButton()->isChecked());
  // Outside cut mode a click selects instead of cutting.
  QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.laneAt(6));
  // The count stays at 2, and 6 s falls in the second piece, which runs from about 3 to 12.
  EXPECT_EQ(f.segments.enabledSegments().size(), 2u);
  EXPECT_EQ(f.model.selectedSegmentID(), f.segments.enabledSegments()[1].id);
}

TEST(TimelinePane, DeletingABlockClosesTheGapAndUndoBringsItBack) {
  const Uuid first = Uuid::random(), second = Uuid::random(), third = Uuid::random();
  // In output time the blocks lie at 0 to 4, 4 to 6 (4 s at double speed) and 6 to 10.
  PaneFixture f({{first, 0, 4, true, 1}, {second, 4, 8, true, 2}, {third, 8, 12, true, 1}});
  // Copied by value, since the deletion below moves the block and the old position is needed for
  // both comparisons.
  const QRectF before = *f.pane.scrollHost()->blockRect(third);
  QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.pane.scrollHost()->blockRect(second)->center().toPoint());
  EXPECT_EQ(f.model.selectedSegmentID(), second);
  // Clicking the selected block again deselects it; once more selects it.
  QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.pane.scrollHost()->blockRect(second)->center().toPoint());
  EXPECT_EQ(f.model.selectedSegmentID(), std::nullopt);
  QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.pane.scrollHost()->blockRect(second)->center().toPoint());

  QTest::keyClick(f.pane.scrollHost(), Qt::Key_Delete);
  EXPECT_EQ(f.segments.enabledSegments().size(), 2u);
  EXPECT_EQ(countOf(f.historyText(), "segmentDelete"), 1);
  EXPECT_EQ(f.model.selectedSegmentID(), std::nullopt);
  // A segment that is no longer in the edit has no block, so the optional is empty.
  EXPECT_FALSE(f.pane.scrollHost()->blockRect(second));
  // The 4 s segment at 2x lasted 2 output seconds.
  EXPECT_NEAR(before.left() - f.pane.scrollHost()->blockRect(third)->left(), 2 * f.pps(), 1.0);

  // undo() hands back the earlier document, and the test applies it to the segments itself. The
  // blocks then return to their first layout, with the third starting at 6 s again.
  auto undone = f.history->undo();
  ASSERT_TRUE(undone.document);
  f.segments.replaceSegments(undone.document->segments);
  ASSERT_TRUE(f.pane.scrollHost()->blockRect(second));
  EXPECT_NEAR(f.pane.scrollHost()->blockRect(third)->left(), before.left(), 0.5);

  // Backspace deletes too.
  QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.pane.scrollHost()->blockRect(first)->center().toPoint());
  QTest::keyClick(f.pane.scrollHost(), Qt::Key_Backspace);
  // The rectangle is asked for again because deleting the first block moved the second one to the
  // left.
  QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.pane.scrollHost()->blockRect(second)->center().toPoint());
  QTest::keyClick(f.pane.scrollHost(), Qt::Key_Delete);
  ASSERT_EQ(f.segments.enabledSegments().size(), 1u);

  // The last block's menu offers the deletion disabled.
  bool sawDisabledItem = false;
  // Armed before the event is sent, because the flag is checked as soon as sendEvent returns: the
  // callback has to run in the event loop the open menu spins. Closing the menu ends that loop. If
  // no menu is up, the flag stays false and the test fails.
  QTimer::singleShot(200, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (auto* action : menu->actions())
        if (action->text() == "Delete Segment") sawDisabledItem = !action->isEnabled();
      menu->close();
    }
  });
  const QPoint at = f.pane.scrollHost()->blockRect(third)->center().toPoint();
  // The event carries the same point twice, in viewport coordinates for finding the block and in
  // screen coordinates for placing the menu.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, f.viewport()->mapToGlobal(at));
  QApplication::sendEvent(f.viewport(), &menuEvent);
  EXPECT_TRUE(sawDisabledItem);
  EXPECT_EQ(f.segments.enabledSegments().size(), 1u);
}

TEST(TimelinePane, RulerDragMovesThePlayheadAndHoverShowsTheTimecode) {
  PaneFixture f({{Uuid::random(), 0, 12, true, 1}});
  QTest::mousePress(f.viewport(), Qt::LeftButton, {}, f.rulerAt(2));
  // rulerAt rounds up to a whole pixel, so the playhead may land up to one pixel's time after the
  // wanted second.
  EXPECT_NEAR(f.model.currentTime(), 2, 1 / f.pps());
  // Steps of 0.5 are exact in binary, so the loop does reach 6, after eight moves.
  for (double t = 2.5; t <= 6; t += 0.5) {
    QTest::mouseMove(f.viewport(), f.rulerAt(t));
    EXPECT_NEAR(f.model.currentTime(), t, 1 / f.pps());
  }
  QTest::mouseRelease(f.viewport(), Qt::LeftButton, {}, f.rulerAt(6));
  EXPECT_NEAR(f.model.currentTime(), 6, 1 / f.pps());

  // With the button up, a move previews instead of scrubbing: the hover time goes to 4 while the
  // playhead stays at 6, as the last check confirms.
  QTest::mouseMove(f.viewport(), f.rulerAt(4));
  auto* ghost = f.viewport()->findChild<QLabel*>("timeline.ghostLabel");
  ASSERT_TRUE(ghost);
  EXPECT_TRUE(ghost->isVisible());
  EXPECT_EQ(ghost->text().left(5), "00:04");
  EXPECT_NEAR(*f.model.hoverTime(), 4, 1 / f.pps());
  // Leaving the timeline puts the preview back on the playhead.
  EXPECT_TRUE(f.viewport()->findChild<QLabel*>("timeline.ghostLabel")->isVisible());
  // Sent by hand, so the test doesn't depend on where the real pointer is.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(f.viewport(), &leave);
  EXPECT_FALSE(f.model.hoverTime());
  EXPECT_FALSE(ghost->isVisible());
  EXPECT_NEAR(f.model.currentTime(), 6, 1 / f.pps());
}

TEST(TimelinePane, ArrowKeysStepFramesAndSeconds) {
  PaneFixture f({{Uuid::random(), 0, 12, true, 1}});
  f.pane.scrollHost()->setFocus();
  for (int i = 0; i < 30; ++i) QTest::keyClick(f.pane.scrollHost(), Qt::Key_Right);
  // Thirty steps make one second, so a step is 1/30 s. The tight tolerance also catches any drift
  // from adding the steps up.
  EXPECT_NEAR(f.model.currentTime(), 1.0, 1e-9);
  QTest::keyClick(f.pane.scrollHost(), Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_NEAR(f.model.currentTime(), 2.0, 1e-9);
  QTest::keyClick(f.pane.scrollHost(), Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(f.pane.scrollHost(), Qt::Key_Left);
  // Shift+Right went to 2, Shift+Left came back to 1, and one plain step left ends at 29/30 s.
  EXPECT_NEAR(f.model.currentTime(), 1.0 - 1.0 / 30, 1e-9);
  // The last field counts sixtieths of a second, not frames of 1/30 s: 29/30 s is 58/60 s, hence
  // 58.
  EXPECT_EQ(f.pane.controls()->findChild<QLabel*>("timeline.time")->text(), "00:00:58 / 00:12:00");
}

TEST(TimelinePane, ShiftWheelSuspendsFollowingAndThePillResumesIt) {
  // The segment runs to 60 s so that the playhead at 30 s has more than half a view of timeline on
  // each side and can be centred.
  PaneFixture f({{Uuid::random(), 0, 60, true, 1}});
  f.model.setZoomLevel(86400 / 10.0);  // as close as the zoom goes: 100 px a second
  f.model.setCurrentTime(30);
  // Following is engaged without starting playback, so the playhead stands still and its distance
  // from the centre depends on scrolling alone.
  f.model.engageFollow(FollowEngagementSource::playFromIdle);
  waitSeconds(0.5);
  const double centre = f.pane.scrollHost()->viewport()->width() / 2.0;
  EXPECT_NEAR(f.pane.scrollHost()->xForTime(30), centre, 2);
  EXPECT_FALSE(f.pane.followPill()->isVisible());

  // One wheel notch (120 units) with Shift held, which scrolls along the time axis.
  QWheelEvent wheel(QPointF(200, 60), f.viewport()->mapToGlobal(QPointF(200, 60)), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ShiftModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.viewport(), &wheel);
  EXPECT_EQ(f.model.followState(), TimelineFollowState::suspendedByUser);
  // The playhead hasn't moved in time, so a shift in its pixel position means the view itself
  // scrolled.
  EXPECT_GT(std::abs(f.pane.scrollHost()->xForTime(30) - centre), 20);
  ASSERT_TRUE(f.pane.followPill()->isVisible());
  EXPECT_EQ(f.pane.followPill()->accessibleName(), "Follow playhead");

  QTest::mouseClick(f.pane.followPill(), Qt::LeftButton);
  EXPECT_EQ(f.model.followState(), TimelineFollowState::following);
  EXPECT_EQ(f.pane.followPill()->accessibleName(), "Following playhead");
  waitSeconds(0.5);
  EXPECT_NEAR(f.pane.scrollHost()->xForTime(30), centre, 2);
  // The pill confirms the new state for a moment before hiding: it must be gone about 1.1 s after
  // the click.
  waitSeconds(0.6);
  EXPECT_FALSE(f.pane.followPill()->isVisible());
}

TEST(TimelinePane, LanesThatDoNotFitScrollWithTheirLabelsUnderAPlainWheel) {
  PaneFixture f({{Uuid::random(), 0, 12, true, 1}});
  // A starting value so the pointer isn't left null when the loop finds no "Zoom" text; the
  // accessible name check below then fails instead of crashing.
  auto* zoomLabel = f.pane.findChild<QLabel*>(QString(), Qt::FindChildrenRecursively);
  for (auto* label : f.pane.findChildren<QLabel*>())
    if (label->text() == "Zoom") zoomLabel = label;
  ASSERT_EQ(zoomLabel->accessibleName(), "Zoom lane");
  // Room for the ruler and one lane: the second lane is out of view until the wheel brings it.
  f.pane.resize(1366, f.pane.controls()->height() + TimelineScrollHost::kRulerHeight + 2 * TimelineScrollHost::kRowsPadding +
                          TimelineScrollHost::kLaneHeight + f.pane.scrollHost()->horizontalScrollBar()->sizeHint().height());
  // Lets the new size reach the layout before the label's starting position is read.
  QCoreApplication::processEvents();
  const int before = zoomLabel->y();
  EXPECT_EQ(f.pane.scrollHost()->rowsScrollOffset(), 0);
  QWheelEvent wheel(QPointF(200, 60), f.viewport()->mapToGlobal(QPointF(200, 60)), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.viewport(), &wheel);
  // As far as the rows go: the last lane's bottom meets the lanes box's.
  const int visibleRows = f.viewport()->height() - TimelineScrollHost::kRulerHeight - 2 * TimelineScrollHost::kRowsPadding;
  // If all rows fitted, the expected offset below would be zero or negative and the test would
  // prove nothing.
  ASSERT_LT(visibleRows, f.pane.scrollHost()->rowsContentHeight());
  EXPECT_EQ(f.pane.scrollHost()->rowsScrollOffset(), f.pane.scrollHost()->rowsContentHeight() - visibleRows);
  // The labels are separate widgets beside the canvas, so they have to move up by the same offset
  // to stay next to their lanes.
  EXPECT_EQ(zoomLabel->y(), before - f.pane.scrollHost()->rowsScrollOffset());
  // Without Shift the wheel must leave the time axis where it was.
  EXPECT_EQ(f.model.currentScrollViewContentOffset(), 0);
}

// Three rows want 218, but a window 300 tall allows 150, half of it. A height of 0 or NaN sets no
// limit. Growth isn't proportional: three rows add 124 to the 94 of an empty timeline, while eight
// add 172 in all.
TEST(TimelinePane, PreferredHeights) {
  const struct {
    int rows;
    double available;
    int height;
  } cases[] = {{3, 1000, 218}, {3, 300, 150}, {3, 0, 218}, {0, 1000, 94}, {8, 0, 266}, {8, std::nan(""), 266}};
  for (const auto& c : cases) EXPECT_EQ(TimelinePane::preferredHeight(c.rows, c.available), c.height) << c.rows << " " << c.available;
}

TEST(TimelinePane, TurningHoverPreviewOffWhileHoveringClearsTheMarker) {
  // Captured by reference and declared before the pane, so the pane can read the current value for
  // as long as it lives.
  bool enabled = true;
  SegmentManager segments{[](std::string_view, const Json&) {}};
  segments.replaceSegments({{Uuid::random(), 0, 12, true, 1}});
  TimelineViewModel model{TimelineProject::forRecording("screen.mov", 12), {.captureEvent = [](std::string_view, const TelemetryProperties&) {}}};
  model.setSegmentManager(&segments);
  TimelinePane pane(model, segments, {.hoverPreviewEnabled = [&] { return enabled; }});
  pane.resize(1366, 220);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  model.zoomToFit();
  auto* viewport = pane.scrollHost()->viewport();
  const auto over = [&](double t) { return QPoint(static_cast<int>(std::ceil(pane.scrollHost()->xForTime(t))), pane.scrollHost()->rowTop(0) + 20); };
  // Moves delivered to the viewport itself: the display's own pointer (moved by whatever else runs on
  // it) cannot end the hover between them.
  const auto hover = [&](QPoint at) {
    // No button is given, which makes this a hover and not a drag.
    QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
  };
  hover(over(5));
  ASSERT_TRUE(model.hoverTime());
  enabled = false;
  // The setting is read through a callback, so flipping the variable notifies nobody; this call
  // makes the host look again and drop the marker it is showing.
  pane.scrollHost()->hoverPreviewSettingChanged();
  EXPECT_FALSE(model.hoverTime());
  hover(over(6));
  EXPECT_FALSE(model.hoverTime());
  enabled = true;
  pane.scrollHost()->hoverPreviewSettingChanged();
  // Turning the setting back on doesn't restore the old marker; the next move brings a new one.
  EXPECT_FALSE(model.hoverTime());
  hover(over(7));
  ASSERT_TRUE(model.hoverTime());
  // The point is rounded up to a pixel, about 0.01 s at this zoom, so 0.02 leaves room for it.
  EXPECT_NEAR(*model.hoverTime(), 7, 0.02);
}

}  // namespace
}  // namespace qf
