#include "recording/ScreenRecorderFirstFrameWatchdog.h"

#include "platform/screen/TestWindows.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"
#include "recording/testing/LogCapture.h"
#include "support/MainLoopWait.h"


#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>
#include <mutex>

namespace qf {
namespace {

using test::spinUntil;

// The watchdog's polls on a clock the test moves by hand instead of seconds of real time: each poll
// runs when the clock reaches it, with the main loop's events handled between polls (a rebuild's
// steps come back that way). Real time passes only where real work has to happen: a stream
// delivering its frames, or stopping and starting.
class ManualPollClock {
public:
  // The returned function captures this clock by address, so the clock has to live at least as
  // long as polls can be scheduled. The tests therefore declare it before the watchdog.
  ScreenRecorderFirstFrameWatchdog::PollScheduler scheduler() {
    return [this](std::chrono::milliseconds delay, std::function<void()> poll) {
      // The due time is absolute, in seconds: a 250 ms delay asked for at 1.0 falls due at 1.25.
      // Quarter seconds add up exactly in binary, which lets the tests compare clock readings with
      // thresholds by plain equality.
      pending_.push_back({now_ + std::chrono::duration<double>(delay).count(), std::move(poll)});
    };
  }
  double now() const { return now_; }

  // Moves the clock on by `seconds`, running each poll that falls due on the way.
  void advance(double seconds) {
    // The target is fixed before the loop, because firing a poll moves now_ itself.
    const double until = now_ + seconds;
    for (;;) {
      // Events come before the search, since handling them may schedule a poll that is already
      // within the range.
      QCoreApplication::processEvents();
      auto next = earliest();
      // A poll due exactly at the target still runs, so advancing by 1.5 from 0 with
      // quarter-second polls fires six of them, the last at 1.5.
      if (next == pending_.end() || next->due > until) break;
      fire(next);
    }
    // The last poll may have left the clock short of the target, or there may have been none, so
    // the remaining time is added here. Later delays then count from the full advance.
    now_ = until;
    QCoreApplication::processEvents();
  }

  // Runs polls one at a time until `done`, for at most `limitSeconds` of the clock. While no poll
  // is due, work in flight (a stream stopping or starting) has yet to ask for the next one: the
  // main loop runs in real time until it does.
  bool runUntil(const std::function<bool()>& done, double limitSeconds = 60) {
    // The limit is in clock time and is checked before a poll is fired, so the last poll may carry
    // the clock slightly past it. Time spent waiting for real work does not count against it.
    const double until = now_ + limitSeconds;
    while (now_ <= until) {
      QCoreApplication::processEvents();
      // Checked after the events and before the next poll, so the clock stops at the reading where
      // the condition became true. The exact comparisons with now() depend on that.
      if (done()) return true;
      auto next = earliest();
      if (next == pending_.end()) {
        // The wait ends when the condition holds or a poll has been scheduled. If neither happens
        // in the time the helper allows, the condition gets one last evaluation instead of looping
        // forever.
        if (!spinUntil([&] { return done() || !pending_.empty(); })) return done();
        continue;
      }
      fire(next);
    }
    return done();
  }

private:
  // One scheduled call. It is removed when fired, so repeated polling needs the callee to schedule
  // itself again.
  struct Poll {
    double due;
    std::function<void()> run;
  };
  // Gives the end iterator when nothing is pending, which both callers check. Among equal due
  // times the one scheduled first wins, because min_element returns the first smallest element.
  std::vector<Poll>::iterator earliest() {
    return std::ranges::min_element(pending_, {}, &Poll::due);
  }
  void fire(std::vector<Poll>::iterator next) {
    now_ = std::max(now_, next->due);
    // The callable is moved out and its entry erased before it runs: a poll usually schedules its
    // successor, and that push_back could otherwise reallocate the vector underneath the function
    // being executed.
    auto run = std::move(next->run);
    pending_.erase(next);
    run();
  }
  // Clock reading in seconds since construction; it never goes backwards.
  double now_ = 0;
  std::vector<Poll> pending_;
};

// The recorder's sample path, reduced to what the watchdog reads: the writer session starts at
// the first complete screen frame.
class FirstFrameOutput : public ScreenStreamOutput {
public:
  // Counts screen samples of any status but latches the stream and size of the first complete one.
  // A suspended window thus raises the callback count without starting the writer session, which
  // is the silent case the watchdog has to notice.
  void streamDidOutputSample(std::uint64_t streamID, const StreamSample& sample, StreamOutputType type) override {
    if (type != StreamOutputType::screen) return;
    ++screenSamples;
    if (sample.frameInfo && sample.frameInfo->status == FrameStatus::complete && sample.pixelBuffer) {
      std::lock_guard lock(mutex);
      // Later frames leave the latch alone, so after a rebuild the stored ID tells which of the
      // two streams delivered first.
      if (!firstCompleteStreamID) {
        firstCompleteStreamID = streamID;
        firstWidth = sample.pixelBuffer.width();
        firstHeight = sample.pixelBuffer.height();
      }
    }
  }
  bool started() {
    std::lock_guard lock(mutex);
    return firstCompleteStreamID.has_value();
  }
  // Atomic because the host reads it without taking the mutex that guards the fields below.
  std::atomic<std::int64_t> screenSamples{0};
  std::mutex mutex;
  std::optional<std::uint64_t> firstCompleteStreamID;
  int firstWidth = 0;
  int firstHeight = 0;
};

// Hands the watchdog plain fields that a test can change between polls to imitate a pause, a stop,
// a new session or a replaced stream. It also records what the watchdog reports back, so that
// calls can be counted.
class TestHost : public ScreenRecorderFirstFrameWatchdog::Host {
public:
  bool isStopping() const override { return stopping; }
  bool isPaused() const override { return paused; }
  std::shared_ptr<ScreenStream> stream() const override { return current; }
  const std::optional<std::string>& currentRecordingSessionID() const override { return session; }
  const std::optional<StreamConfiguration>& activeStreamConfiguration() const override { return configuration; }
  bool writerSessionStarted() const override { return output->started(); }
  std::int64_t screenCallbackCount() const override { return output->screenSamples; }
  void screenFrameStartupFoundNoVideoFrames(const std::optional<std::string>& sessionID) override {
    noVideoReports.push_back(sessionID);
  }
  RebuildOutputs rebuildOutputs() const override {
    // In field order: no stop delegate, the same sink and queue as the first stream, the screen
    // switch, then no system audio and no microphone. Sharing the sink is what lets a frame of the
    // rebuilt stream count as the session start.
    return {{}, output, queue, addScreenOnRebuild, false, false};
  }
  void adoptRebuiltStream(std::shared_ptr<ScreenStream> stream, const StreamConfiguration& adopted,
                          const QRectF& sourceRect) override {
    // Replacing the pointer drops the host's hold on the old stream, so a test that wants to
    // inspect that stream afterwards keeps its own copy.
    current = std::move(stream);
    configuration = adopted;
    adoptedSourceRect = sourceRect;
    ++adoptions;
  }

  // Starts `filter` as the recording's stream; the screen output is withheld when `silent`.
  void startStream(const ContentFilter& filter, StreamConfiguration config, bool silent = false) {
    // Without the screen output the capture starts normally yet delivers nothing to the sink,
    // which imitates a silent lane on a display that does have frames. A failed assertion leaves
    // this helper but does not end the calling test.
    configuration = config;
    current = ScreenStream::create(filter, config, {});
    if (!silent) {
      ASSERT_TRUE(current->addStreamOutput(output, StreamOutputType::screen, queue));
    }
    auto started = current->startCapture();
    ASSERT_TRUE(started) << started.error().message();
  }

  // Stops the stream before draining, so the queue is not being refilled by a running capture
  // while it empties.
  ~TestHost() override {
    if (current) (void)current->stopCapture();
    queue->drain();
  }

  bool stopping = false;
  bool paused = false;
  bool addScreenOnRebuild = true;
  std::shared_ptr<ScreenStream> current;
  // An arbitrary identifier; the tests need it only to stay equal, or to change when a new session
  // is imitated.
  std::optional<std::string> session = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  std::optional<StreamConfiguration> configuration;
  std::shared_ptr<FirstFrameOutput> output = std::make_shared<FirstFrameOutput>();
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.watchdog.callbacks");
  std::vector<std::optional<std::string>> noVideoReports;
  QRectF adoptedSourceRect;
  int adoptions = 0;
};

// Needs a reachable X11 display with shareable content. A failed assertion in SetUp keeps the test
// body from running, so the tests can use the connection and display unchecked.
class FirstFrameWatchdogTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = X11Connection::open();
    ASSERT_TRUE(opened) << opened.error().message();
    connection = std::move(*opened);
    auto loaded = ShareableContent::load({});
    ASSERT_TRUE(loaded) << loaded.error().message();
    display = loaded->displays.front();
  }

  // Captures the display at its full size with at least 1/30 s between frames.
  StreamConfiguration displayConfiguration() const {
    StreamConfiguration configuration;
    configuration.width = display.width();
    configuration.height = display.height();
    configuration.minimumFrameInterval = MediaTime(1, 30);
    return configuration;
  }

  // A window of ours as the shareable content lists it, hidden or not.
  ShareableWindow windowInfo(const test::TestWindow& window) {
    ShareableWindow info;
    info.windowID = info.topLevelWindowID = window.id();
    const auto& options = window.options();
    info.frame = QRectF(options.x, options.y, options.width, options.height);
    // The owner is given as a process other than this one although the test itself made the
    // window, because a window of the own application gets no fallback.
    info.owningApplication = RunningApplication{4242, "client", "QuillframeTest"};
    return info;
  }

  // Fills in what the fallback requires: one window, single-window capture, and this process among
  // the excluded applications. No screen is picked, so the display is found from the window's
  // position.
  std::optional<WindowCaptureDisplayCropFallback> fallbackFor(const ShareableWindow& window) {
    DisplayCropFallbackInput input;
    input.selectedWindows = {window};
    input.isSingleWindowCapture = true;
    input.excludedApplications = {RunningApplication{getpid(), "quillframe", "Quillframe"}};
    input.ownProcessID = getpid();
    input.displays = {display};
    return prepareWindowCaptureDisplayCropFallback(input);
  }

  std::unique_ptr<X11Connection> connection;
  ShareableDisplay display;
};

// The display covers x from 1440 to 3360. A window at 1540 lands at 1540 - 1440 = 100. One at
// 1439.5 sticks out by half a point, which is tolerated, and is cut to a width of 2239.5 - 1440 =
// 799.5. At 1430 it sticks out by 10 and gets nothing. On the right, 3000 + 360.5 = 3360.5 is cut
// back to a width of 360.
TEST(DisplayCropFallbackTest, RectangleIsTheWindowInDisplayPointsWithinOnePointOfSlack) {
  const QRectF display(1440, 0, 1920, 1080);
  struct Case {
    QRectF window;
    std::optional<QRectF> expected;
  } cases[] = {
      {{1540, 100, 800, 600}, QRectF(100, 100, 800, 600)},
      {{1439.5, 100, 800, 600}, QRectF(0, 100, 799.5, 600)},
      {{1430, 100, 800, 600}, std::nullopt},
      {{3000, 500, 362, 100}, std::nullopt},  // passes the right edge by 2 points
      {{3000, 500, 360.5, 100}, QRectF(1560, 500, 360, 100)},
      {{1500, 100, 0, 600}, std::nullopt},
      {{1500, 100, 800, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window.x());
    EXPECT_EQ(displayCropSourceRect(c.window, display), c.expected);
  }
}

TEST(DisplayCropFallbackTest, OnlyASingleWindowOfAnotherApplicationWithTheOwnApplicationLeftOutGetsOne) {
  // Two displays side by side: the first ends at x 1920, where the second begins. The window spans
  // 2000 to 2300 and so lies wholly on the second, at 2000 - 1920 = 80 in that display's own
  // points.
  ShareableDisplay primary{.displayID = 7, .name = "screen", .frame = QRectF(0, 0, 1920, 1080)};
  ShareableDisplay second{.displayID = 9, .name = "second", .frame = QRectF(1920, 0, 1280, 1024)};
  ShareableWindow window{.windowID = 11, .frame = QRectF(2000, 50, 300, 200),
                         .owningApplication = RunningApplication{500, "editor", "Editor"}};
  const RunningApplication own{100, "quillframe", "Quillframe"};
  // Meets every condition for a fallback. The variants below each change one field of a copy, so a
  // refusal has a single possible cause.
  DisplayCropFallbackInput base{.selectedWindows = {window}, .isSingleWindowCapture = true, .excludedApplications = {own},
                                .ownProcessID = 100, .pickedScreenDisplayID = std::nullopt, .displays = {primary, second}};

  auto fallback = prepareWindowCaptureDisplayCropFallback(base);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->filter.kind(), ContentFilter::Kind::display);
  EXPECT_EQ(fallback->filter.targetDisplay().displayID, 9u) << "the first display the window intersects";
  EXPECT_EQ(fallback->filter.excludedProcessIDs(), std::set<std::int64_t>{100});
  EXPECT_EQ(fallback->sourceRect, QRectF(80, 50, 300, 200));

  auto picked = base;
  picked.pickedScreenDisplayID = 7;  // the picked screen wins, and the window does not fit it
  EXPECT_FALSE(prepareWindowCaptureDisplayCropFallback(picked));

  auto grouped = base;
  grouped.isSingleWindowCapture = false;
  EXPECT_FALSE(prepareWindowCaptureDisplayCropFallback(grouped));

  auto ownWindow = base;
  ownWindow.selectedWindows.front().owningApplication = own;
  EXPECT_FALSE(prepareWindowCaptureDisplayCropFallback(ownWindow));

  auto notExcluded = base;
  notExcluded.excludedApplications.clear();
  EXPECT_FALSE(prepareWindowCaptureDisplayCropFallback(notExcluded));

  auto offScreen = base;
  // Both displays end by x 3200, so a window at 5000 meets neither of them.
  offScreen.selectedWindows.front().frame = QRectF(5000, 50, 300, 200);
  EXPECT_FALSE(prepareWindowCaptureDisplayCropFallback(offScreen));
}

TEST_F(FirstFrameWatchdogTest, AWindowThatNeverDeliversAFrameIsRebuiltAsADisplayCrop) {
  test::LogCapture log;
  // Never mapped: the window capture reads nothing and reports it suspended, frame after frame.
  test::TestWindow window(*connection, {.x = 300, .y = 200, .width = 320, .height = 240, .rgb = 0x2E7D32, .map = false});
  TestHost host;
  StreamConfiguration configuration;
  configuration.width = 320;
  configuration.height = 240;
  configuration.scalesToFit = true;
  configuration.minimumFrameInterval = MediaTime(1, 30);
  host.startStream(ContentFilter::desktopIndependentWindow(windowInfo(window)), configuration);
  // Held here because the host lets go of this stream on adoption, and the test later checks that
  // it was stopped.
  const auto silentStream = host.current;

  ManualPollClock clock;
  ScreenRecorderFirstFrameWatchdog watchdog(host, clock.scheduler());
  watchdog.reset();
  // Has to follow reset(), which clears the fallback, and precede start(), so that it is in place
  // when the two-second mark is reached.
  watchdog.setDisplayCropFallback(fallbackFor(windowInfo(window)));
  ASSERT_TRUE(watchdog.displayCropFallback());
  watchdog.start(false);

  // Rebuilt after 2 s of polls; the crop's first frame is real work, then the next poll sees it.
  ASSERT_TRUE(clock.runUntil([&] { return host.adoptions == 1; }));
  // Eight polls of 0.25 s give exactly 2.0. The stop and restart take real time but leave the
  // clock where it is.
  EXPECT_EQ(clock.now(), ScreenRecorderFirstFrameWatchdog::kRebuildAfterSeconds);
  // The clock must stand still until the crop's first frame is in. Running polls now could use up
  // the three seconds allowed after a rebuild before the new stream has had time to deliver
  // anything.
  ASSERT_TRUE(spinUntil([&] { return host.output->started(); }));
  ASSERT_TRUE(clock.runUntil([&] { return !watchdog.isRunning(); }));
  EXPECT_EQ(watchdog.outcome(), ScreenFrameStartupOutcome::recoveredWithDisplayCrop);
  EXPECT_TRUE(watchdog.didAttemptWindowCaptureDisplayCropFallback());
  EXPECT_FALSE(watchdog.windowCaptureFallbackFailureStage());
  EXPECT_TRUE(host.noVideoReports.empty());
  ASSERT_EQ(host.adoptions, 1);
  EXPECT_NE(host.current, silentStream);
  EXPECT_FALSE(silentStream->isRunning()) << "the silent stream is stopped";
  EXPECT_TRUE(host.current->isRunning());
  // The crop is in the display's own points; it equals the window's global rectangle here because
  // the display used lies at the global origin.
  EXPECT_EQ(host.adoptedSourceRect, QRectF(300, 200, 320, 240));
  EXPECT_EQ(host.configuration->sourceRect, QRectF(300, 200, 320, 240));
  EXPECT_FALSE(host.configuration->scalesToFit);
  EXPECT_EQ(host.current->filter().kind(), ContentFilter::Kind::display);
  {
    std::lock_guard lock(host.output->mutex);
    // Shows that the frame came from the rebuilt stream and not from a late sample of the silent
    // one. The size below confirms that the crop kept the window's 320 by 240 output.
    EXPECT_EQ(host.output->firstCompleteStreamID, host.current->id());
    EXPECT_EQ(host.output->firstWidth, 320);
    EXPECT_EQ(host.output->firstHeight, 240);
  }
  EXPECT_EQ(log.linesWithTag("[SCREEN_FRAME_STARTUP] no screen frame after 2.0s").size(), 1u);
  EXPECT_EQ(log.linesWithTag("[SCREEN_FRAME_STARTUP] recovered=YES").size(), 1u);
}

// No fallback is set, so the two-second mark passes without a rebuild and the five-second
// threshold applies.
TEST_F(FirstFrameWatchdogTest, ADisplayCaptureWithoutFramesIsDeclaredAfterTwentyUnpausedPolls) {
  test::LogCapture log;
  TestHost host;
  host.startStream(ContentFilter::display(display), displayConfiguration(), /*silent=*/true);
  ManualPollClock clock;
  ScreenRecorderFirstFrameWatchdog watchdog(host, clock.scheduler());
  watchdog.reset();
  watchdog.start(false);

  // Paused at first: nothing is counted, whatever the clock says.
  host.paused = true;
  // Six polls run while paused and add nothing to the count.
  clock.advance(1.5);
  EXPECT_TRUE(watchdog.isRunning());
  host.paused = false;
  const double unpaused = clock.now();
  // Twelve unpaused polls make 3.0 s. Had the paused ones counted, the total would be 4.5 s, still
  // short of a verdict, so the exact check further down is what proves they were left out.
  clock.advance(3.0);
  EXPECT_TRUE(watchdog.isRunning()) << "fewer than 5 s of unpaused polls";
  EXPECT_EQ(watchdog.outcome(), ScreenFrameStartupOutcome::pending);

  ASSERT_TRUE(clock.runUntil([&] { return !watchdog.isRunning(); }));
  // Eight more polls complete the twenty: the clock reads 6.5, of which 1.5 was paused.
  EXPECT_EQ(clock.now() - unpaused, ScreenRecorderFirstFrameWatchdog::kNoFallbackThresholdSeconds)
      << "twenty unpaused polls";
  EXPECT_EQ(watchdog.outcome(), ScreenFrameStartupOutcome::noVideoFrames);
  ASSERT_EQ(host.noVideoReports.size(), 1u);
  EXPECT_EQ(host.noVideoReports.front(), host.session);
  EXPECT_EQ(host.adoptions, 0);
  auto lines = log.linesWithTag("[SCREEN_FRAME_STARTUP] no_video_frames");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.front()["message"].get<std::string>().find("fallbackAttempted=NO fallbackFailureStage=none"),
            std::string::npos);
}

TEST_F(FirstFrameWatchdogTest, AFrameEndsTheWatchdogAndAStopOrNewSessionLeavesTheOutcomePending) {
  {
    TestHost host;
    host.startStream(ContentFilter::display(display), displayConfiguration());
    ManualPollClock clock;
    ScreenRecorderFirstFrameWatchdog watchdog(host, clock.scheduler());
    watchdog.start(false);
    // Waits for the real frame first; otherwise twenty polls could go by on the clock before the
    // display delivers one.
    ASSERT_TRUE(spinUntil([&] { return host.output->started(); }));  // the display's first frame
    ASSERT_TRUE(clock.runUntil([&] { return !watchdog.isRunning(); }));
    EXPECT_EQ(watchdog.outcome(), ScreenFrameStartupOutcome::firstFrameArrived);
  }
  // Ways for a recording to move on under a running watchdog. The replaced stream has the same
  // filter and configuration, so only its identity tells it from the one being watched.
  struct Case {
    const char* name;
    std::function<void(TestHost&, ScreenRecorderFirstFrameWatchdog&)> interrupt;
  } cases[] = {
      {"stopping", [](TestHost& host, auto&) { host.stopping = true; }},
      {"new session", [](TestHost& host, auto&) { host.session = "another"; }},
      {"stream replaced", [](TestHost& host, auto&) { host.current = ScreenStream::create(host.current->filter(), *host.configuration, {}); }},
      {"cancelled", [](TestHost&, ScreenRecorderFirstFrameWatchdog& watchdog) { watchdog.cancel(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.startStream(ContentFilter::display(display), displayConfiguration(), /*silent=*/true);
    ManualPollClock clock;
    ScreenRecorderFirstFrameWatchdog watchdog(host, clock.scheduler());
    watchdog.start(false);
    clock.advance(1.0);
    c.interrupt(host, watchdog);
    // Together with the first second this makes 6.0 s, beyond the 5.0 s threshold, so an
    // uninterrupted watchdog would have reported missing frames by now.
    clock.advance(5.0);
    EXPECT_FALSE(watchdog.isRunning());
    EXPECT_EQ(watchdog.outcome(), ScreenFrameStartupOutcome::pending);
    EXPECT_TRUE(host.noVideoReports.empty());
  }
}

TEST_F(FirstFrameWatchdogTest, TheKillSwitchRunsNoWatchdog) {
  test::LogCapture log;
  TestHost host;
  host.startStream(ContentFilter::display(display), displayConfiguration(), /*silent=*/true);
  ManualPollClock clock;
  ScreenRecorderFirstFrameWatchdog watchdog(host, clock.scheduler());
  watchdog.start(true);
  EXPECT_FALSE(watchdog.isRunning());
  // Goes past the 5.0 s threshold, so a watchdog running in spite of the switch would show up as a
  // verdict.
  clock.advance(5.5);
  EXPECT_EQ(watchdog.outcome(), ScreenFrameStartupOutcome::pending);
  EXPECT_TRUE(host.noVideoReports.empty());
  EXPECT_EQ(log.linesWithTag("[KILL_SWITCH] screen frame startup recovery is off").size(), 1u);
}

TEST_F(FirstFrameWatchdogTest, ARebuildThatCannotStartDeclaresNoVideoFramesAtOnce) {
  test::LogCapture log;
  test::TestWindow window(*connection, {.x = 100, .y = 100, .width = 200, .height = 150, .map = false});
  TestHost host;
  StreamConfiguration configuration;
  configuration.width = 200;
  configuration.height = 150;
  host.startStream(ContentFilter::desktopIndependentWindow(windowInfo(window)), configuration);
  ManualPollClock clock;
  ScreenRecorderFirstFrameWatchdog watchdog(host, clock.scheduler());
  // A display that no longer exists: the rebuilt stream cannot start.
  ShareableDisplay gone = display;
  gone.displayID = 0xDEAD;
  gone.name = "gone";
  // Set directly instead of through the preparation function, so the rebuild is attempted with a
  // display that cannot be captured.
  watchdog.setDisplayCropFallback(WindowCaptureDisplayCropFallback{ContentFilter::display(gone), QRectF(100, 100, 200, 150)});
  watchdog.start(false);

  // Declared in the same main-thread turn that saw the failed start, not 3 s after it.
  ASSERT_TRUE(clock.runUntil([&] { return !log.linesWithTag("[SCREEN_FRAME_STARTUP] display crop fallback failed").empty(); }));
  // The clock still shows the eighth poll: the verdict came from the failed start and needed no
  // further poll.
  EXPECT_EQ(clock.now(), ScreenRecorderFirstFrameWatchdog::kRebuildAfterSeconds);
  EXPECT_FALSE(watchdog.isRunning());
  EXPECT_EQ(watchdog.outcome(), ScreenFrameStartupOutcome::noVideoFrames);
  EXPECT_EQ(watchdog.windowCaptureFallbackFailureStage(), "start_capture");
  EXPECT_EQ(host.noVideoReports.size(), 1u);
  EXPECT_EQ(log.linesWithTag("[SCREEN_FRAME_STARTUP] display crop fallback failed").size(), 1u);
  auto lines = log.linesWithTag("[SCREEN_FRAME_STARTUP] no_video_frames");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.front()["message"].get<std::string>().find("fallbackAttempted=YES fallbackFailureStage=start_capture"),
            std::string::npos);
}

// The rebuild itself succeeds, so no failure stage is recorded, and the verdict comes from the
// count that begins anew after it.
TEST_F(FirstFrameWatchdogTest, ARebuildThatStaysSilentIsDeclaredThreeSecondsLater) {
  test::TestWindow window(*connection, {.x = 500, .y = 300, .width = 160, .height = 120, .map = false});
  TestHost host;
  host.addScreenOnRebuild = false;  // the screen output withheld on the rebuild too
  StreamConfiguration configuration;
  configuration.width = 160;
  configuration.height = 120;
  host.startStream(ContentFilter::desktopIndependentWindow(windowInfo(window)), configuration);
  ManualPollClock clock;
  ScreenRecorderFirstFrameWatchdog watchdog(host, clock.scheduler());
  watchdog.setDisplayCropFallback(fallbackFor(windowInfo(window)));
  watchdog.start(false);
  ASSERT_TRUE(clock.runUntil([&] { return host.adoptions == 1; }));
  const double rebuiltAt = clock.now();
  ASSERT_TRUE(clock.runUntil([&] { return !watchdog.isRunning(); }));
  EXPECT_GE(clock.now() - rebuiltAt, 2.5);
  // Twelve polls of 0.25 s after the rebuild, 5.0 s on the clock in all.
  EXPECT_EQ(clock.now() - rebuiltAt, ScreenRecorderFirstFrameWatchdog::kAfterRebuildThresholdSeconds);
  EXPECT_EQ(watchdog.outcome(), ScreenFrameStartupOutcome::noVideoFrames);
  EXPECT_TRUE(watchdog.didAttemptWindowCaptureDisplayCropFallback());
  EXPECT_FALSE(watchdog.windowCaptureFallbackFailureStage());
  EXPECT_EQ(host.noVideoReports.size(), 1u);
}

// Latencies are differences from the recording start: 100.3 - 100.0 gives 0.3 s for the first
// sample and 100.35 - 100.0 gives 0.35 s for the writer. A small tolerance is needed because these
// decimals have no exact binary form.
TEST(VideoLaneHealthTest, RecordTakesLatenciesFromTheStartAndNamesEveryFrameStatus) {
  VideoLaneHealthInput input;
  input.recordingSessionID = "S";
  input.recordingMode = "window";
  StreamConfiguration configuration;
  configuration.width = 1280;
  configuration.height = 720;
  input.activeStreamConfiguration = configuration;
  input.recordingStartUptimeSeconds = 100.0;
  input.screenFirstCallbackUptimeSeconds = 100.3;
  input.writerSessionStartedUptimeSeconds = 100.35;
  // Raw statuses 0, 1 and 3 have names. The 7 has none and keeps its number in the key, so its
  // count is not lost.
  input.frameStatusCounters = {{0, 10}, {1, 4}, {3, 2}, {7, 1}};
  input.successfullyAppendedVideoFrameCount = 14;
  input.startupOutcome = ScreenFrameStartupOutcome::firstFrameArrived;
  auto health = makeVideoLaneHealth(input);
  EXPECT_NEAR(*health.firstScreenSampleLatencySeconds, 0.3, 1e-9);
  EXPECT_NEAR(*health.firstWriterFrameLatencySeconds, 0.35, 1e-9);
  EXPECT_TRUE(health.writerSessionStarted);
  EXPECT_EQ(health.streamPixelWidth, 1280);
  EXPECT_EQ(health.startupOutcome, "first_frame_arrived");
  EXPECT_EQ(health.frameStatusCounts, (std::map<std::string, std::int64_t>{
                                          {"complete", 10}, {"idle", 4}, {"suspended", 2}, {"unknown_7", 1}}));

  // The difference would be -1.0 s and is reported as 0. A missing writer time, by contrast, gives
  // no latency at all and marks the session as not started.
  input.screenFirstCallbackUptimeSeconds = 99.0;  // stamped before the start
  input.writerSessionStartedUptimeSeconds.reset();
  input.activeStreamConfiguration.reset();
  health = makeVideoLaneHealth(input);
  EXPECT_EQ(health.firstScreenSampleLatencySeconds, 0.0);
  EXPECT_FALSE(health.firstWriterFrameLatencySeconds);
  EXPECT_FALSE(health.writerSessionStarted);
  EXPECT_EQ(health.streamPixelWidth, 0);
}

// The recovered case is reported although 80 frames were appended, because having needed the
// fallback is enough to make the lane unhealthy.
TEST(VideoLaneHealthTest, OnlyAnUnhealthyLaneIsLoggedAndReportedAsAnIssueAfterTheColourReport) {
  struct Case {
    const char* name;
    bool writerStarted;
    bool attempted;
    std::int64_t appended;
    bool issue;
  } cases[] = {
      {"normal", true, false, 100, false},
      {"recovered", true, true, 80, true},
      {"no frames", false, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    VideoLaneHealthInput input;
    input.recordingMode = "window";
    if (c.writerStarted) input.writerSessionStartedUptimeSeconds = 1.0;
    input.displayCropFallbackAttempted = c.attempted;
    input.successfullyAppendedVideoFrameCount = c.appended;
    // One list shared by the hooks and the colour callback, so that their relative order can be
    // checked as well as their presence.
    std::vector<std::string> order;
    ScreenRecorderReportHooks hooks;
    TelemetryProperties sent;
    hooks.captureAnalyticsEvent = [&](std::string_view name, const TelemetryProperties& properties) {
      order.push_back(std::string(name));
      sent = properties;
    };
    hooks.captureVideoLaneIssue = [&](const VideoLaneHealthFacts& facts, const TelemetryProperties&) {
      order.push_back("issue");
      EXPECT_EQ(facts.displayCropFallbackAttempted, c.attempted);
    };
    VideoLaneHealthReportContext context{.writerStatus = 2, .inactiveStreamSamplesIgnored = 3};
    reportVideoLaneHealth(makeVideoLaneHealth(input), context, hooks, [&] { order.push_back("colour"); });
    std::vector<std::string> expected{"recording_video_lane_health", "colour"};
    if (c.issue) expected.push_back("issue");
    EXPECT_EQ(order, expected);
    EXPECT_EQ(sent["writer_status"], TelemetryValue(2));
    // The context carries no error domain, and the report sends the word none in its place.
    EXPECT_EQ(sent["writer_error_domain"], TelemetryValue("none"));
    EXPECT_EQ(sent["inactive_stream_samples_ignored"], TelemetryValue(3));
    EXPECT_EQ(log.linesWithTag("[VIDEO_LANE_HEALTH]").size(), c.issue ? 1u : 0u);
    // Logged once for healthy lanes too, unlike the health line above.
    EXPECT_EQ(log.linesWithTag("[CAPTURE_GENERATION]").size(), 1u);
  }
}

// The rate is 300 frames over 100 - 90 = 10 s, hence 30.0. Without a start time, or with no time
// elapsed, it is 0 and nothing is divided by zero.
TEST(StreamStatusTest, LineCarriesTheCountersAndTheEffectiveRate) {
  StreamStatusCounters counters;
  counters.hasStream = true;
  counters.writerStatus = 1;
  counters.successfullyAppendedVideoFrameCount = 300;
  counters.receivedVideoSampleBuffers = 310;
  counters.writerNotReadyTotalSeconds = 0.25;
  counters.recordingStartUptimeSeconds = 90.0;
  EXPECT_EQ(effectiveFrameRate(300, 90.0, 100.0), 30.0);
  EXPECT_EQ(effectiveFrameRate(300, std::nullopt, 100.0), 0.0);
  EXPECT_EQ(effectiveFrameRate(300, 100.0, 100.0), 0.0);
  auto line = streamStatusLine(counters, 100.0);
  EXPECT_NE(line.find("Stream=VALID, Writer=VALID (status: 1), isStopping=0"), std::string::npos) << line;
  // The total stays 0 beside 310 video buffers: the line prints the counters as given and does not
  // add them up.
  EXPECT_NE(line.find("recv(total=0,video=310,audio=0)"), std::string::npos) << line;
  // The waiting time is held in seconds and printed in milliseconds, 0.25 becoming 250.
  EXPECT_NE(line.find("writerNotReady(transitions=0,total=250ms) effFPS=30.0"), std::string::npos) << line;
}

}  // namespace
}  // namespace qf
