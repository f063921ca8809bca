#include "recording/RecordingDrainedTimer.h"

#include "support/MainLoopWait.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qf {
namespace {

using namespace std::chrono_literals;

// The drains are held by the test and returned when it chooses, as a busy queue would.
struct DrainedTimerFixture : ::testing::Test {
  bool captureRunning = true;
  std::vector<std::function<void()>> drains;
  int worked = 0;
  RecordingDrainedTimer timer;

  RecordingDrainedTimer::Hooks hooks() {
    return {.captureRunning = [this] { return captureRunning; },
            .drain = [this](std::function<void()> done) { drains.push_back(std::move(done)); },
            .work = [this] { ++worked; }};
  }
};

// The work runs once its tick's drain returned, never before, and never after the timer stopped,
// however late that drain comes back.
TEST_F(DrainedTimerFixture, WorkRunsAfterItsDrainAndNotAfterTheStop) {
  timer.start(10ms, hooks());
  ASSERT_TRUE(test::spinUntil([&] { return drains.size() >= 2; }));
  EXPECT_EQ(worked, 0) << "work before its drain returned";
  drains[0]();
  EXPECT_EQ(worked, 1);
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  drains[1]();
  EXPECT_EQ(worked, 1) << "a drain that returned after the stop ran its work";
}

// A tick that finds the capture over ends the timer without draining.
TEST_F(DrainedTimerFixture, ATickAfterTheCaptureEndedStopsTheTimer) {
  timer.start(10ms, hooks());
  captureRunning = false;
  ASSERT_TRUE(test::spinUntil([&] { return !timer.isRunning(); }));
  EXPECT_TRUE(drains.empty());
  EXPECT_EQ(worked, 0);
}

}  // namespace
}  // namespace qf
