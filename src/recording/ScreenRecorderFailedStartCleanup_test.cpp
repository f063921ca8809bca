/*
 * Drives the cleanup of failed starts against real display streams and a host whose queue drain
 * can be held open, and checks the outcome, the order of steps and the reports. The first three
 * tests use a recording host that lists its calls in order, so an expected vector proves that the
 * drain precedes the writer's cancel. The last two hold the drain callback and shorten the
 * time-outs, which makes a hung teardown reproducible within a second. Outcomes arrive through
 * callbacks: a test spins until one is set where it comes later, and asserts at once where the
 * call must answer before it returns.
 */
#include "recording/ScreenRecorderFailedStartCleanup.h"

#include "platform/screen/ShareableContent.h"
#include "platform/system/SerialQueue.h"
#include "recording/MainThread.h"
#include "recording/testing/LogCapture.h"
#include "support/MainLoopWait.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::spinUntil;

// Counts delivered samples. The stream calls it on the callback queue while the test thread reads
// the count, so the counter is atomic.
class Frames : public ScreenStreamOutput {
public:
  void streamDidOutputSample(std::uint64_t, const StreamSample&, StreamOutputType) override { ++samples; }
  std::atomic<int> samples{0};
};

// Records what the cleanup asks of its host, in order. "drain" is noted when the drain is
// requested, not when it ends.
class TestHost : public ScreenRecorderFailedStartCleanup::Host {
public:
  bool hasStream() const override { return holdsStream; }
  void releaseWriterObjects() override { events.push_back("release"); }
  void drainCaptureQueues(std::function<void()> done) override {
    events.push_back("drain");
    // The same serial queue carries the stream's samples, so this block runs only after those
    // queued before it. The hop to the main thread then keeps the host's promise about where
    // `done` runs.
    queue->async([done] { postToMainThread(done); });
  }

  // Set to true to play a newer recording that already owns a stream when the teardown settles.
  bool holdsStream = false;
  std::vector<std::string> events;
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.failed-start.callbacks");
};

// A started display stream with a screen output, as a start that failed after startCapture leaves it.
struct StartedStream {
  std::shared_ptr<Frames> frames = std::make_shared<Frames>();
  std::shared_ptr<ScreenStream> stream;
  // Waits for a first sample before returning, so the tests tear down a stream that is really
  // delivering and not one that has merely accepted the start.
  explicit StartedStream(const std::shared_ptr<SerialQueue>& queue) {
    auto content = ShareableContent::load({});
    EXPECT_TRUE(content);
    StreamConfiguration configuration;
    configuration.width = 320;
    configuration.height = 240;
    configuration.sourceRect = QRectF(0, 0, 320, 240);
    stream = ScreenStream::create(ContentFilter::display(content->displays.front()), configuration, {});
    EXPECT_TRUE(stream->addStreamOutput(frames, StreamOutputType::screen, queue));
    EXPECT_TRUE(stream->startCapture());
    EXPECT_TRUE(spinUntil([&] { return frames->samples > 0; }));
  }
};

TEST(FailedStartCleanupTest, WithTheCleanupSwitchedOffAStartedStreamIsStillStopped) {
  test::LogCapture log;
  TestHost host;
  StartedStream started(host.queue);
  ScreenRecorderFailedStartCleanup cleanup(host);
  int cancelled = 0;
  std::optional<FailedStartTeardownOutcome> outcome;
  cleanup.tearDownFailedStart({started.stream, {StreamOutputType::screen}, true, [&] { ++cancelled; }, "S"},
                              /*killSwitchOn=*/true, [&](FailedStartTeardownOutcome o) { outcome = o; });
  // Asserted without spinning: with the switch on, the outcome is given before
  // `tearDownFailedStart` returns, and no elapsed time is measured.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "kill_switch_legacy");
  EXPECT_FALSE(outcome->elapsedMs);
  EXPECT_EQ(cancelled, 1);
  // The stop itself may still be under way when the outcome is given, so this has to be waited
  // for.
  EXPECT_TRUE(spinUntil([&] { return !started.stream->isRunning(); }, 10)) << "the running stream is not left behind";
  EXPECT_EQ(log.linesWithTag("[REC_START_CLEANUP] kill switch on").size(), 1u);
}

TEST(FailedStartCleanupTest, ABoundedTeardownRemovesOutputsStopsDrainsThenCancelsAndIsAnnouncedToOneStart) {
  test::LogCapture log;
  TestHost host;
  StartedStream started(host.queue);
  ScreenRecorderFailedStartCleanup cleanup(host);
  std::optional<FailedStartTeardownOutcome> outcome;
  cleanup.tearDownFailedStart(
      {started.stream, {StreamOutputType::screen}, true, [&] { host.events.push_back("cancel"); }, "S"}, false,
      [&](FailedStartTeardownOutcome o) { outcome = o; });
  // Here the teardown is asynchronous: the host's drain passes through its queue and back to the
  // main thread, so the main loop must spin for the outcome to arrive.
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->text, "completed");
  ASSERT_TRUE(outcome->elapsedMs);
  EXPECT_GE(*outcome->elapsedMs, 0);
  EXPECT_EQ(outcome->outputRemovalFailures, 0);
  EXPECT_FALSE(started.stream->isRunning());
  // A second removal is the probe: it can fail with `outputNotFound` only if the teardown already
  // took the output off the stream.
  EXPECT_EQ(started.stream->removeStreamOutput(StreamOutputType::screen).error().code,
            ScreenCaptureError::Code::outputNotFound)
      << "the output was removed";
  EXPECT_EQ(host.events, (std::vector<std::string>{"drain", "cancel", "release"}))
      << "the writer is cancelled only after the drain, and released by the settlement while no stream is held";
  EXPECT_EQ(log.linesWithTag("[REC_START_CLEANUP] failed start torn down").size(), 1u);

  // Two optionals in one: the outer says whether the callback ran, the inner holds the refusal. A
  // start that may go on is therefore set outside and empty inside.
  std::optional<std::optional<std::string>> refusal;
  cleanup.waitForFailedStartCleanup(false, "next", [&](std::optional<std::string> r) { refusal = r; });
  // Nothing is pending any more, so the gate answers before the call returns.
  ASSERT_TRUE(refusal);
  EXPECT_FALSE(*refusal);
  EXPECT_EQ(cleanup.priorFailedStartCleanup(), "completed");
  cleanup.waitForFailedStartCleanup(false, "after", [&](std::optional<std::string> r) { refusal = r; });
  EXPECT_EQ(cleanup.priorFailedStartCleanup(), "none") << "announced to one start only";
}

// Compared with the bounded teardown above, "release" is missing from the events: the writer
// objects the host now holds belong to the newer recording, and letting them go would break it.
TEST(FailedStartCleanupTest, AStartThatNeverRequestedCaptureIsNotStoppedAndANewerStreamKeepsItsWriter) {
  TestHost host;
  host.holdsStream = true;  // a newer recording holds a stream by the time the teardown settles
  auto content = ShareableContent::load({});
  ASSERT_TRUE(content);
  auto frames = std::make_shared<Frames>();
  auto stream = ScreenStream::create(ContentFilter::display(content->displays.front()), {}, {});
  ASSERT_TRUE(stream->addStreamOutput(frames, StreamOutputType::screen, host.queue));
  ScreenRecorderFailedStartCleanup cleanup(host);
  std::optional<FailedStartTeardownOutcome> outcome;
  cleanup.tearDownFailedStart({stream, {StreamOutputType::screen}, false, [&] { host.events.push_back("cancel"); }, "S"},
                              false, [&](FailedStartTeardownOutcome o) { outcome = o; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->text, "completed");
  EXPECT_EQ(host.events, (std::vector<std::string>{"drain", "cancel"}));
  // Stopping a stream that was never started gives `notRunning`, so the teardown may finish as
  // "completed" without having tried a stop.
  EXPECT_EQ(stream->stopCapture().error().code, ScreenCaptureError::Code::notRunning) << "never started, never stopped";

  // Without any stream at all, the drain and the cancel still run.
  host.events.clear();
  // Cleared so that the next spin waits for the second teardown and does not pass on the first
  // one's outcome.
  outcome.reset();
  cleanup.tearDownFailedStart({nullptr, {}, false, [&] { host.events.push_back("cancel"); }, "T"}, false,
                              [&](FailedStartTeardownOutcome o) { outcome = o; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->text, "completed");
  EXPECT_EQ(host.events, (std::vector<std::string>{"drain", "cancel"}));
}

// A host whose capture queues stay busy until the test lets them drain: a teardown that hangs.
class HeldDrainHost : public ScreenRecorderFailedStartCleanup::Host {
public:
  bool hasStream() const override { return false; }
  void releaseWriterObjects() override { ++releases; }
  // Keeps the callback without running it, which leaves the teardown pending for as long as the
  // test wants.
  void drainCaptureQueues(std::function<void()> done) override { held = std::move(done); }
  // The callback is taken out before it runs, so a second call, or one with nothing held, does
  // nothing.
  void letDrain() {
    if (auto done = std::exchange(held, nullptr)) done();
  }

  std::function<void()> held;
  int releases = 0;
};

using Phase = FailedStartCleanupReport::Phase;
// Durations are reported in whole milliseconds, rounded; a timer's interval is rounded the same way.
constexpr std::int64_t kRoundingMs = 2;
using Outcome = FailedStartCleanupReport::Outcome;

// A teardown that outlives its time-out: reported as timed out; a start made meanwhile waits the
// rest of the abandon age, reports the wait and abandons it; its late return is reported too.
TEST(FailedStartCleanupTest, AHungTeardownIsWaitedForAbandonedAndItsLateReturnReported) {
  HeldDrainHost host;
  std::vector<FailedStartCleanupReport> reports;
  ScreenRecorderFailedStartCleanup cleanup(host, [&](const FailedStartCleanupReport& r) { reports.push_back(r); });
  // Times out at 200 ms and may be abandoned at 600 ms, which leaves room for a start to arrive in
  // between.
  cleanup.setTimeouts(0.2, 0.6);
  std::optional<FailedStartTeardownOutcome> outcome;
  cleanup.tearDownFailedStart({nullptr, {}, true, [] {}, "failed"}, false,
                              [&](FailedStartTeardownOutcome o) { outcome = o; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->text, "timed_out");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].phase, Phase::teardown);
  EXPECT_EQ(reports[0].outcome, Outcome::timedOut);
  EXPECT_EQ(reports[0].startWasRequested, true);
  EXPECT_EQ(reports[0].generation, 1u);
  EXPECT_EQ(reports[0].recordingSessionID, "failed");

  std::optional<std::optional<std::string>> refusal;
  cleanup.waitForFailedStartCleanup(false, "next", [&](std::optional<std::string> r) { refusal = r; });
  EXPECT_FALSE(refusal) << "the start waits for the pending teardown";
  ASSERT_TRUE(spinUntil([&] { return refusal.has_value(); }));
  EXPECT_FALSE(*refusal);
  EXPECT_EQ(cleanup.priorFailedStartCleanup(), "abandoned_deadline");
  // The wait and the abandon each add a report, in that order, before the start is let through.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1].phase, Phase::held);
  EXPECT_EQ(reports[1].outcome, Outcome::timedOut);
  EXPECT_EQ(reports[1].generation, 1u);
  EXPECT_EQ(reports[1].recordingSessionID, "failed");
  EXPECT_EQ(reports[1].startingRecordingSessionID, "next");
  ASSERT_TRUE(reports[1].pendingAgeMs);
  // At least 198 ms after rounding. If the start arrives at an age of 210 ms, the gate has to hold
  // it for about 390 ms more, and the sum checked next comes to 600.
  EXPECT_GE(*reports[1].pendingAgeMs, 200 - kRoundingMs) << "it had timed out at 0.2 s";
  // The start waited until the teardown's age reached the abandon age, however late it began to wait.
  EXPECT_GE(*reports[1].pendingAgeMs + cleanup.startGateWaitMs(), 600 - kRoundingMs);
  EXPECT_EQ(reports[2].phase, Phase::abandon);
  EXPECT_EQ(reports[2].outcome, Outcome::abandoned);
  EXPECT_EQ(reports[2].abandonReason, "deadline");
  EXPECT_EQ(reports[2].generation, 1u);
  EXPECT_EQ(reports[2].startingRecordingSessionID, "next");
  EXPECT_EQ(host.releases, 1) << "abandoning without a stream releases the writer objects";

  host.letDrain();
  ASSERT_TRUE(spinUntil([&] { return reports.size() == 4u; }));
  EXPECT_EQ(reports[3].phase, Phase::abandonedReturned);
  EXPECT_EQ(reports[3].outcome, Outcome::completed);
  EXPECT_EQ(reports[3].generation, 1u);
  ASSERT_TRUE(reports[3].elapsedMs);
  // The held drain is let go only after the abandon, so the elapsed time covers the whole hang;
  // 550 leaves 50 ms of slack below the 600 ms mark.
  EXPECT_GE(*reports[3].elapsedMs, 550) << "returned after it was abandoned at 0.6 s";
}

// A teardown that returns after its time-out but before the next start: a late settlement, and
// the next start finds it completed.
TEST(FailedStartCleanupTest, ATeardownThatEndsLateIsReportedAsALateSettlement) {
  HeldDrainHost host;
  std::vector<FailedStartCleanupReport> reports;
  ScreenRecorderFailedStartCleanup cleanup(host, [&](const FailedStartCleanupReport& r) { reports.push_back(r); });
  // The abandon age is put far out of reach, so the only way this teardown can end is by returning
  // late.
  cleanup.setTimeouts(0.1, 10);
  std::optional<FailedStartTeardownOutcome> outcome;
  cleanup.tearDownFailedStart({nullptr, {}, false, [] {}, "late"}, false,
                              [&](FailedStartTeardownOutcome o) { outcome = o; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->text, "timed_out");
  host.letDrain();
  ASSERT_TRUE(spinUntil([&] { return reports.size() == 2u; }));
  EXPECT_EQ(reports[1].phase, Phase::lateSettlement);
  EXPECT_EQ(reports[1].outcome, Outcome::completed);
  EXPECT_EQ(reports[1].recordingSessionID, "late");
  // The late settlement releases the writer objects once, as a teardown that ended in time would
  // with no stream held.
  EXPECT_EQ(host.releases, 1);

  std::optional<std::optional<std::string>> refusal;
  cleanup.waitForFailedStartCleanup(false, "next", [&](std::optional<std::string> r) { refusal = r; });
  // Answered at once, because the late settlement already cleared the pending teardown; the start
  // sees "completed" and not "timed_out".
  ASSERT_TRUE(refusal);
  EXPECT_EQ(cleanup.priorFailedStartCleanup(), "completed");
  EXPECT_EQ(reports.size(), 2u) << "nothing waited, nothing abandoned";
}

}  // namespace
}  // namespace qf
