/*
 * Checks the tracker against real pointer input sent by a test driver, with small windows of known
 * cursor shape as targets. The fixture joins a fake recorder, a serial queue and a worker to the
 * tracker, and gathers each published info in a list. Because events and shape answers pass
 * through the main loop, tests must run it with `waitForInfos` or `settle` before they check
 * results. The last two tests need no input and cover the counters and event names alone.
 */
#include "capture/CursorTracker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

#include "platform/screen/InputTestDriver.h"
#include "platform/screen/TestCursorWindow.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// A recorder capturing the X area (100, 100, 800, 600) of a 1920 × 1080 screen.
struct AreaRecorder : CursorTracker::Engine {
  // The corner differs from (0, 0), so a missing conversion to capture coordinates would show in
  // the expected positions.
  Rect captureContentFrame() const override { return Rect(100, 100, 800, 600); }
  Rect captureDisplayFrame() const override { return Rect(0, 0, 1920, 1080); }
  std::optional<std::string> cursorRCATraceID() const override { return "trace-1"; }
  bool isRecordingArea() const override { return true; }
};

struct TrackerFixture : ::testing::Test {
  test::InputTestDriver driver;
  std::shared_ptr<AreaRecorder> recorder = std::make_shared<AreaRecorder>();
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("com.quillframe.cursor-type-inference");
  std::shared_ptr<CursorTypeInferenceWorker> worker =
      std::make_shared<CursorTypeInferenceWorker>(queue, CursorTypeInferenceWorker::cursorNameHitTest());
  std::vector<CursorInfo> published;
  // Declared last and therefore destroyed first, while the worker, the queue and the `published`
  // list its signal writes to still exist.
  std::unique_ptr<CursorTracker> tracker;

  // Leaves the tracker stopped, so each test picks the moment listening starts.
  void makeTracker(std::weak_ptr<CursorTracker::Engine> engine, CursorTracker::Options options = {}) {
    tracker = std::make_unique<CursorTracker>(std::move(engine), worker, std::move(options));
    QObject::connect(tracker.get(), &CursorTracker::infoChanged, [this](const CursorInfo& info) { published.push_back(info); });
  }
  // Runs the main loop until `count` infos have been published or two seconds have passed.
  bool waitForInfos(size_t count) {
    QElapsedTimer timer;
    timer.start();
    while (published.size() < count && timer.elapsed() < 2000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(1ms);
    }
    return published.size() >= count;
  }
  // The order matters: draining the queue lets the worker's answers be posted, and only then can
  // the main loop deliver them. Also used to give unwanted events a chance to show up.
  void settle() {
    queue->drain();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
};

TEST_F(TrackerFixture, MovesAndClicksArriveInCaptureCoordinatesWithTheirShapes) {
  test::TestCursorWindow text(driver.connection(), 300, 300, 200, 200, "xterm");
  makeTracker(recorder);
  tracker->start();
  driver.movePointerTo(150, 160);
  ASSERT_TRUE(waitForInfos(1));
  // Root (150, 160) minus the frame corner (100, 100).
  EXPECT_EQ(published.back().location, (Point{50, 60}));
  EXPECT_EQ(published.back().inferredType, InferredCursorType::arrow);  // a refresh never changes its own event
  EXPECT_GE(published.back().handledUptimeSec, published.back().eventUptimeSec);

  driver.movePointerTo(350, 320);
  ASSERT_TRUE(waitForInfos(2));
  driver.click(1);  // a click waits for the shape under it
  // A click is two events, press and release, so two moves and one click make four infos.
  ASSERT_TRUE(waitForInfos(4));
  EXPECT_EQ(published[2].location, (Point{250, 220}));
  EXPECT_EQ(published[2].inferredType, InferredCursorType::iBeam);
  EXPECT_EQ(published[3].inferredType, InferredCursorType::iBeam);

  driver.movePointerTo(700, 650);  // back over the root
  // The driver's button 3 is the right button, which the tracker must accept for the count to
  // reach seven: three moves and two clicks of two events each.
  driver.click(3);
  ASSERT_TRUE(waitForInfos(7)) << [&] {
    std::string text;
    for (const auto& i : published) text += "(" + std::to_string(i.location.x) + "," + std::to_string(i.location.y) + ") ";
    return text;
  }();
  EXPECT_EQ(published.back().location, (Point{600, 550}));
  // Both the press and the release look up the shape over the root, which replaces the I-beam left
  // from the text window.
  EXPECT_EQ(published.back().inferredType, InferredCursorType::arrow);

  const auto snapshot = tracker->diagnosticsSnapshot();
  EXPECT_EQ(snapshot.moveEvents, 3);
  // Each move either asks for a shape or reuses the known one. How the three split depends on how
  // fast they arrive, so only the sum is fixed.
  EXPECT_EQ(snapshot.moveAXRefreshes + snapshot.cachedTypeReuses, snapshot.moveEvents);
  EXPECT_GE(snapshot.moveAXRefreshes, 1);  // the first move always asks
  // Two presses and two releases each wait for a lookup of their own; refreshes for moves may add
  // to the four.
  EXPECT_GE(snapshot.executedAXRequests, 4);
  EXPECT_EQ(snapshot.clickAXWaitTimeouts, 0);
}

TEST_F(TrackerFixture, AMoveRefreshReachesTheNextEvent) {
  test::TestCursorWindow text(driver.connection(), 300, 300, 200, 200, "text");
  makeTracker(recorder);
  tracker->start();
  driver.movePointerTo(400, 400);
  ASSERT_TRUE(waitForInfos(1));
  // Makes sure the first move's answer has been applied before the second move is sent.
  settle();
  // The spacing is 1/30 s, about 33 ms, so after 50 ms the second move asks again and the refresh
  // count reaches 2.
  std::this_thread::sleep_for(50ms);  // past the refresh spacing
  driver.moveRelative(1, 1);
  ASSERT_TRUE(waitForInfos(2));
  // This is the answer to the first move's request; the second move's own request can't affect its
  // own info.
  EXPECT_EQ(published[1].inferredType, InferredCursorType::iBeam);
  EXPECT_EQ(tracker->diagnosticsSnapshot().moveAXRefreshes, 2);
}

TEST_F(TrackerFixture, WithTheRecorderGoneCoordinatesStayUnconverted) {
  // An empty weak pointer can't be locked, so the tracker falls back to a default frame and
  // subtracts nothing.
  makeTracker(std::weak_ptr<CursorTracker::Engine>());
  tracker->start();
  driver.movePointerTo(10, 20);
  ASSERT_TRUE(waitForInfos(1));
  EXPECT_EQ(published.back().location, (Point{10, 20}));
}

TEST_F(TrackerFixture, OwnWindowsAreNotLookedUp) {
  test::TestCursorWindow own(driver.connection(), 300, 300, 200, 200, "xterm");
  // The window is made on the driver's connection and is no Qt toplevel, so only the id passed
  // here marks it as ours.
  makeTracker(recorder, {.ownWindowIds = {own.id()}});
  tracker->start();
  driver.movePointerTo(350, 350);
  driver.click(1);
  ASSERT_TRUE(waitForInfos(3));
  // A lookup would have found the window's "xterm" cursor and given an I-beam; the arrow is the
  // value the tracker starts with.
  EXPECT_EQ(published.back().inferredType, InferredCursorType::arrow);  // the last known shape
  const auto snapshot = tracker->diagnosticsSnapshot();
  EXPECT_EQ(snapshot.ownWindowSkips, 3);  // the move's refresh, the press, the release
  EXPECT_EQ(snapshot.executedAXRequests, 0);
  EXPECT_EQ(snapshot.telemetryProperties().at("pointer_cursor_type_own_window_skips"), 3);
}

TEST_F(TrackerFixture, StartIsIdempotentAndStopEndsPublishing) {
  makeTracker(recorder);
  tracker->stop();  // no tap yet: nothing
  tracker->start();
  tracker->start();
  EXPECT_TRUE(tracker->isTapping());
  driver.movePointerTo(200, 200);
  ASSERT_TRUE(waitForInfos(1));
  tracker->stop();
  EXPECT_FALSE(tracker->isTapping());
  // Moves while nothing is listening, then settles, so an event that slipped through would be
  // counted below.
  driver.moveRelative(5, 5);
  settle();
  EXPECT_EQ(published.size(), 1u);
  // Pause and resume: a later start listens again.
  tracker->start();
  driver.moveRelative(5, 5);
  // Two in all: the move before the stop and the one after the restart. The move in between must
  // not turn up late.
  ASSERT_TRUE(waitForInfos(2));
}

TEST_F(TrackerFixture, ADisabledTapIsEnabledAgainAndCountedByCause) {
  makeTracker(recorder);
  tracker->handleTapDisabled(true);  // no tap yet: nothing
  EXPECT_EQ(tracker->diagnosticsSnapshot().tapReenables, 0);
  tracker->start();
  // Called directly in place of a real loss of input. Each call tears down the monitor and starts
  // another, hence `isTapping()` is still true afterwards.
  tracker->handleTapDisabled(true);
  tracker->handleTapDisabled(false);
  EXPECT_TRUE(tracker->isTapping());
  auto snapshot = tracker->diagnosticsSnapshot();
  EXPECT_EQ(snapshot.tapReenables, 1);
  EXPECT_EQ(snapshot.tapDisabledByUserInput, 1);
  driver.movePointerTo(220, 230);
  ASSERT_TRUE(waitForInfos(1));  // listening again
  tracker->stop();
  // After a stop there is no monitor, so this must not count or bring listening back.
  tracker->handleTapDisabled(true);
  EXPECT_EQ(tracker->diagnosticsSnapshot().tapReenables, 1);
  EXPECT_FALSE(tracker->isTapping());
}

TEST(CursorTrackerDiagnostics, TelemetryCarriesFourteenPropertiesAndSelfHitsNeverGoNegative) {
  CursorTracker::DiagnosticsSnapshot snapshot;
  snapshot.executedAXRequests = 7;
  snapshot.tapReenables = 2;
  snapshot.moveEvents = 99;  // not part of the telemetry
  const auto properties = snapshot.telemetryProperties();
  EXPECT_EQ(properties.size(), 14u);
  EXPECT_EQ(properties.at("pointer_cursor_type_ax_executed"), 7);
  EXPECT_EQ(properties.at("pointer_cursor_tracker_tap_reenables"), 2);
  EXPECT_EQ(properties.count("pointer_cursor_move_events"), 0u);

  // Puts the counter above zero before the tracker is made, so that its baseline is above zero
  // too.
  SelfHitCounter::increment();
  auto queue = std::make_shared<SerialQueue>("com.quillframe.cursor-type-inference");
  // A fixed answer stands in for the hit test, as this tracker is never started and looks nothing
  // up.
  auto worker = std::make_shared<CursorTypeInferenceWorker>(queue, [](Point) { return InferredCursorType::arrow; });
  CursorTracker tracker({}, worker);
  // The count is now 0 against a baseline of 1; the difference of -1 must be reported as 0.
  SelfHitCounter::reset();  // below the baseline the tracker took
  EXPECT_EQ(tracker.diagnosticsSnapshot().selfHits, 0);
  SelfHitCounter::increment();
  SelfHitCounter::increment();
  // Two hits since the reset minus the baseline of 1.
  EXPECT_EQ(tracker.diagnosticsSnapshot().selfHits, 1);
}

TEST(CursorTrackerNames, EventTypeNames) {
  // Fixes the first and last known numbers and the fallback, so renumbering the constants would
  // fail here.
  EXPECT_EQ(CursorTracker::eventTypeName(1), "leftDown");
  EXPECT_EQ(CursorTracker::eventTypeName(7), "rightDrag");
  EXPECT_EQ(CursorTracker::eventTypeName(25), "other(25)");
}

}  // namespace
}  // namespace qf
