#include "recording/ScreenRecorderFailedStartCleanup.h"

#include "platform/screen/ShareableContent.h"
#include "platform/system/SerialQueue.h"
#include "recording/MainThread.h"
#include "recording/testing/LogCapture.h"
#include "recording/testing/MainLoopWait.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::spinUntil;

class Frames : public ScreenStreamOutput {
public:
  void streamDidOutputSample(std::uint64_t, const StreamSample&, StreamOutputType) override { ++samples; }
  std::atomic<int> samples{0};
};

class TestHost : public ScreenRecorderFailedStartCleanup::Host {
public:
  bool hasStream() const override { return holdsStream; }
  void releaseWriterObjects() override { events.push_back("release"); }
  void drainCaptureQueues(std::function<void()> done) override {
    events.push_back("drain");
    queue->async([done] { postToMainThread(done); });
  }

  bool holdsStream = false;
  std::vector<std::string> events;
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.failed-start.callbacks");
};

// A started display stream with a screen output, as a start that failed after startCapture leaves it.
struct StartedStream {
  std::shared_ptr<Frames> frames = std::make_shared<Frames>();
  std::shared_ptr<ScreenStream> stream;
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
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "kill_switch_legacy");
  EXPECT_FALSE(outcome->elapsedMs);
  EXPECT_EQ(cancelled, 1);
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
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->text, "completed");
  ASSERT_TRUE(outcome->elapsedMs);
  EXPECT_GE(*outcome->elapsedMs, 0);
  EXPECT_EQ(outcome->outputRemovalFailures, 0);
  EXPECT_FALSE(started.stream->isRunning());
  EXPECT_EQ(started.stream->removeStreamOutput(StreamOutputType::screen).error().code,
            ScreenCaptureError::Code::outputNotFound)
      << "the output was removed";
  EXPECT_EQ(host.events, (std::vector<std::string>{"drain", "cancel", "release"}))
      << "the writer is cancelled only after the drain, and released by the settlement while no stream is held";
  EXPECT_EQ(log.linesWithTag("[REC_START_CLEANUP] failed start torn down").size(), 1u);

  std::optional<std::optional<std::string>> refusal;
  cleanup.waitForFailedStartCleanup(false, "next", [&](std::optional<std::string> r) { refusal = r; });
  ASSERT_TRUE(refusal);
  EXPECT_FALSE(*refusal);
  EXPECT_EQ(cleanup.priorFailedStartCleanup(), "completed");
  cleanup.waitForFailedStartCleanup(false, "after", [&](std::optional<std::string> r) { refusal = r; });
  EXPECT_EQ(cleanup.priorFailedStartCleanup(), "none") << "announced to one start only";
}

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
  EXPECT_EQ(stream->stopCapture().error().code, ScreenCaptureError::Code::notRunning) << "never started, never stopped";

  // Without any stream at all, the drain and the cancel still run.
  host.events.clear();
  outcome.reset();
  cleanup.tearDownFailedStart({nullptr, {}, false, [&] { host.events.push_back("cancel"); }, "T"}, false,
                              [&](FailedStartTeardownOutcome o) { outcome = o; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->text, "completed");
  EXPECT_EQ(host.events, (std::vector<std::string>{"drain", "cancel"}));
}

}  // namespace
}  // namespace qf
