#include "capture/CaptureSampleAdmission.h"

#include "capture/CaptureGuardTestStreams.h"
#include "platform/system/SerialQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace qf {
namespace {

constexpr auto screen = StreamOutputType::screen;
constexpr std::uint64_t s1 = 101, s2 = 202, s3 = 303;

bool admitted(CaptureSampleAdmission& admission, std::uint64_t stream) { return admission.admit(stream, screen).admitted; }

TEST(CaptureSampleAdmission, BeforeAnyActivationEverySampleIsInactiveAndOnlyTheFirstIsFlagged) {
  CaptureSampleAdmission admission;
  EXPECT_EQ(admission.admit(s1, screen), (CaptureSampleAdmission::Decision{false, true}));
  EXPECT_EQ(admission.admit(s1, StreamOutputType::audio), (CaptureSampleAdmission::Decision{false, false}));
  EXPECT_EQ(admission.admit(s2, screen), (CaptureSampleAdmission::Decision{false, false}));
  EXPECT_EQ(admission.inactiveStreamSamples(), 3);
  EXPECT_EQ(admission.swappedOutStreamSamples(), 0);
}

TEST(CaptureSampleAdmission, PauseAndStopDropTheCurrentStreamWithoutCounting) {
  CaptureSampleAdmission admission;
  admission.activate(s1, false);
  EXPECT_TRUE(admitted(admission, s1));
  admission.setPaused(true);
  EXPECT_FALSE(admitted(admission, s1));
  admission.setPaused(false);
  EXPECT_TRUE(admitted(admission, s1));
  admission.stopAccepting();
  EXPECT_FALSE(admitted(admission, s1));
  EXPECT_EQ(admission.inactiveStreamSamples(), 0);
  EXPECT_EQ(admission.swappedOutStreamSamples(), 0);
  // A stopped recording still counts samples of streams it never knew.
  EXPECT_TRUE(admission.admit(s2, screen).firstInactiveSample);
  EXPECT_EQ(admission.inactiveStreamSamples(), 1);
}

// A stop that names its moment still admits what the current stream captured before it (such
// samples may wait long for the processing queue on a loaded machine), never what came after it,
// nor anything while paused or from another stream; a later plain stop keeps that moment and the
// next activation forgets it.
TEST(CaptureSampleAdmission, AStopKeepsWhatWasCapturedBeforeIt) {
  const MediaTime stop = MediaTime::fromSeconds(100.0);
  struct Case {
    const char* what;
    std::uint64_t stream;
    double capturedAt;  // NaN: no time given
    bool paused;
    bool admitted;
  };
  const double none = std::nan("");
  const std::vector<Case> cases = {
      {"captured well before the stop", s1, 98.5, false, true},
      {"captured at the stop", s1, 100.0, false, true},
      {"captured just after the stop", s1, 100.001, false, false},
      {"without a capture time", s1, none, false, false},
      {"captured before the stop while paused since earlier", s1, 99.0, true, false},
      {"another stream, captured before the stop", s2, 99.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureSampleAdmission admission;
    admission.activate(s1, false);
    admission.stopAccepting(stop);
    admission.setPaused(c.paused);
    const MediaTime capturedAt = std::isnan(c.capturedAt) ? MediaTime::invalid() : MediaTime::fromSeconds(c.capturedAt);
    EXPECT_EQ(admission.admit(c.stream, screen, capturedAt).admitted, c.admitted);
    // The stop's later steps close the door again without a moment: what it kept stays kept.
    admission.stopAccepting();
    EXPECT_EQ(admission.admit(c.stream, screen, capturedAt).admitted, c.admitted);
    admission.activate(s1, false);
    admission.stopAccepting();
    EXPECT_FALSE(admission.admit(s1, screen, MediaTime::fromSeconds(1.0)).admitted) << "an activation forgets the moment";
  }
}

// A pause that names its moment lets what was captured before it through, as a stop does; the
// resume forgets it.
TEST(CaptureSampleAdmission, APauseKeepsWhatWasCapturedBeforeIt) {
  CaptureSampleAdmission admission;
  admission.activate(s1, false);
  admission.setPaused(true, MediaTime::fromSeconds(50.0));
  EXPECT_TRUE(admission.admit(s1, screen, MediaTime::fromSeconds(49.9)).admitted);
  EXPECT_TRUE(admission.admit(s1, screen, MediaTime::fromSeconds(50.0)).admitted);
  EXPECT_FALSE(admission.admit(s1, screen, MediaTime::fromSeconds(50.1)).admitted);
  EXPECT_FALSE(admission.admit(s1, screen).admitted) << "no capture time";
  admission.setPaused(true, MediaTime::fromSeconds(60.0));
  EXPECT_FALSE(admission.admit(s1, screen, MediaTime::fromSeconds(55.0)).admitted) << "the pause began at 50";
  admission.setPaused(false);
  admission.setPaused(true);
  EXPECT_FALSE(admission.admit(s1, screen, MediaTime::fromSeconds(49.0)).admitted) << "a pause without a moment keeps nothing";
}

TEST(CaptureSampleAdmission, SwapCountsTheOldStreamSeparatelyUntilAFreshActivation) {
  CaptureSampleAdmission admission;
  admission.activate(s1, false);
  admission.setPaused(true);
  admission.activate(s2, true);
  // Activation admits again; the swapping caller restores the recorder's pause.
  EXPECT_TRUE(admitted(admission, s2));
  admission.setPaused(true);
  EXPECT_FALSE(admitted(admission, s2));
  admission.setPaused(false);
  EXPECT_TRUE(admitted(admission, s2));

  EXPECT_FALSE(admitted(admission, s1));
  EXPECT_FALSE(admitted(admission, s1));
  EXPECT_FALSE(admitted(admission, s3));
  EXPECT_EQ(admission.swappedOutStreamSamples(), 2);
  EXPECT_EQ(admission.inactiveStreamSamples(), 1);

  // A second swap remembers only the stream just replaced; counts keep growing.
  admission.activate(s3, true);
  EXPECT_FALSE(admitted(admission, s1));
  EXPECT_FALSE(admitted(admission, s2));
  EXPECT_EQ(admission.inactiveStreamSamples(), 2);
  EXPECT_EQ(admission.swappedOutStreamSamples(), 3);

  admission.activate(s3, false);
  EXPECT_EQ(admission.inactiveStreamSamples(), 0);
  EXPECT_EQ(admission.swappedOutStreamSamples(), 0);
  EXPECT_TRUE(admission.admit(s2, screen).firstInactiveSample);
  EXPECT_EQ(admission.swappedOutStreamSamples(), 0);
}

// Real streams on the test display, delivering to one output as the engine's does.
class AdmittingOutput : public ScreenStreamOutput {
public:
  explicit AdmittingOutput(CaptureSampleAdmission& admission) : admission_(admission) {}
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.admission.video");

  void streamDidOutputSample(std::uint64_t streamID, const StreamSample&, StreamOutputType type) override {
    bool admitted = admission_.admit(streamID, type).admitted;
    std::lock_guard lock(mutex_);
    ++delivered_[streamID];
    if (admitted) ++admitted_[streamID];
    changed_.notify_all();
  }
  bool waitForDeliveries(std::uint64_t streamID, int count) {
    std::unique_lock lock(mutex_);
    int target = delivered_[streamID] + count;
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return delivered_[streamID] >= target; });
  }
  int admittedCount(std::uint64_t streamID) {
    std::lock_guard lock(mutex_);
    return admitted_[streamID];
  }

private:
  CaptureSampleAdmission& admission_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, int> delivered_;
  std::map<std::uint64_t, int> admitted_;
};

TEST(CaptureSampleAdmission, LateFramesOfAReplacedStreamNeverReachTheWriterButAreCounted) {
  CaptureSampleAdmission admission;
  auto output = std::make_shared<AdmittingOutput>(admission);
  auto first = test::makeCornerStream();
  auto second = test::makeCornerStream();
  auto stray = test::makeCornerStream();
  ASSERT_TRUE(first && second && stray);
  for (auto& stream : {first, second, stray})
    ASSERT_TRUE(stream->addStreamOutput(output, StreamOutputType::screen, output->queue));

  admission.stopAccepting();
  admission.activate(first->id(), false);
  ASSERT_TRUE(first->startCapture());
  ASSERT_TRUE(output->waitForDeliveries(first->id(), 5));

  // The engine swaps to a second stream while the first one still delivers.
  admission.activate(second->id(), true);
  admission.setPaused(false);
  ASSERT_TRUE(second->startCapture());
  ASSERT_TRUE(stray->startCapture());
  ASSERT_TRUE(output->waitForDeliveries(first->id(), 5));
  ASSERT_TRUE(output->waitForDeliveries(second->id(), 5));
  ASSERT_TRUE(output->waitForDeliveries(stray->id(), 5));
  admission.stopAccepting();
  for (auto& stream : {first, second, stray}) stream->stopCapture();
  output->queue->drain();

  const int firstAdmitted = output->admittedCount(first->id());
  EXPECT_GE(firstAdmitted, 5);
  EXPECT_GE(output->admittedCount(second->id()), 5);
  EXPECT_EQ(output->admittedCount(stray->id()), 0);
  EXPECT_GE(admission.swappedOutStreamSamples(), 5);
  EXPECT_GE(admission.inactiveStreamSamples(), 5);
}

}  // namespace
}  // namespace qf
