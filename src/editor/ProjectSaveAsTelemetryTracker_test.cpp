/*
 * Feeds hand-picked uptime seconds to the tracker, so phase changes, the single finish and the
 * rounding are checked without a real clock.
 */
#include "editor/ProjectSaveAsTelemetryTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qf {
namespace {

using Tracker = ProjectSaveAsTelemetryTracker;

TEST(ProjectSaveAsTelemetryTracker, PhasesAdvanceOnceAndTheAttemptFinishesOnce) {
  Tracker tracker("A", 10.0);
  EXPECT_FALSE(tracker.advance(Tracker::Phase::preflight, 10.5)) << "already in that phase";
  auto ended = tracker.advance(Tracker::Phase::panelWait, 10.25);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->first, Tracker::Phase::preflight);
  EXPECT_EQ(ended->second, 250);
  // The total counts from construction, 12.0 − 10.0 = 2000 ms, and the phase from the last
  // accepted advance, 12.0 − 10.25 = 1750 ms. The refused advance at 10.5 moved neither start.
  auto completion = tracker.finish(Tracker::Outcome::cancelled, std::nullopt, 12.0);
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->terminalPhase, Tracker::Phase::panelWait);
  EXPECT_EQ(completion->totalDurationMilliseconds, 2000);
  EXPECT_EQ(completion->phaseDurationMilliseconds, 1750);
  EXPECT_FALSE(tracker.finish(Tracker::Outcome::failed, Tracker::ErrorFacts{"posix", 28}, 13.0));
  EXPECT_FALSE(tracker.advance(Tracker::Phase::mediaCopy, 13.0));
  EXPECT_EQ(tracker.phase(), Tracker::Phase::panelWait);
}

TEST(ProjectSaveAsTelemetryTracker, ElapsedMilliseconds) {
  // Half a millisecond rounds up to 1 and 0.4 ms down to 0; a clock that runs backwards gives 0,
  // not −1000.
  struct Case {
    double start, end;
    std::int64_t expected;
  } cases[] = {{0, 0.0005, 1}, {0, 0.0004, 0}, {2, 1, 0}, {0, std::numeric_limits<double>::infinity(), 0}, {std::nan(""), 1, 0}, {1, 2.5, 1500}};
  for (const auto& c : cases) EXPECT_EQ(Tracker::elapsedMilliseconds(c.start, c.end), c.expected) << c.start << " " << c.end;
}

}  // namespace
}  // namespace qf
