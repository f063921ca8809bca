/*
 * Checks the render clock with hand-computed times: the hold across a source switch, the limited
 * move toward the display time, and the mapping of player time through an edit with a cut and a
 * speed change. The policy test feeds each returned state into the next step, so its rows form one
 * sequence and depend on their order. The other tests call functions without state, so their cases
 * stand alone.
 */
#include "render/PreviewRenderClock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

using Policy = PreviewRenderClockTransitionPolicy;

TEST(PreviewRenderClockTransitionPolicyTest, SmallBackwardStepsAcrossASourceSwitchAreHeld) {
  struct Step {
    const char* source;
    double candidate;
    bool reset;
    double presented;
    std::optional<double> floor;
  };
  // The last two rows belong together: 9.80 is 30 ms behind the timeline's 9.83 and sets a floor
  // there, so the reset at 9.60 has a floor to drop. Moving or removing a row changes what the
  // following ones start from.
  const Step steps[] = {
      {"timeline", 10.00, false, 10.00, std::nullopt},
      {"player", 9.95, false, 10.00, 10.00},  // switch, 50 ms behind: held
      {"player", 9.98, false, 10.00, 10.00},  // same source, still behind the floor
      {"player", 10.02, false, 10.02, std::nullopt},
      {"timeline", 9.82, false, 9.82, std::nullopt},  // switch, 200 ms behind: jumps at once
      {"timeline", 9.83, false, 9.83, std::nullopt},
      {"player", 9.80, false, 9.83, 9.83},
      {"player", 9.60, true, 9.60, std::nullopt},  // a reset drops the floor
  };
  Policy::State state;
  for (const auto& step : steps) {
    auto [time, next] = Policy::resolve(state, step.candidate, step.source, step.reset);
    EXPECT_DOUBLE_EQ(time, step.presented) << step.source << " " << step.candidate;
    EXPECT_EQ(next.handoffFloor, step.floor) << step.source << " " << step.candidate;
    EXPECT_EQ(next.source, std::optional<std::string>(step.source));
    // Carries the floor and the presented time into the next row; without it each step would look
    // like a first call and nothing would be held.
    state = next;
  }
  // A floor and a same-source time more than the tolerance behind: presented, floor dropped.
  auto [time, next] = Policy::resolve({"player", 10.0, 10.0}, 9.85, "player", false);
  EXPECT_DOUBLE_EQ(time, 9.85);
  EXPECT_FALSE(next.handoffFloor);
}

// Builds a tick due `ahead` seconds after `now`. The period is rounded to whole units of a
// millionth of a second, so 60 Hz becomes 16667 units, or about 59.999 Hz.
PreviewDisplayTick tickAhead(double now, double ahead, double hz) {
  PreviewDisplayTick tick;
  tick.outputHostTimeSeconds = now + ahead;
  tick.outputHostTimeIsValid = true;
  tick.videoTimeScale = 1000000;
  tick.videoRefreshPeriod = std::llround(1000000 / hz);
  tick.validityFlags = PreviewDisplayTick::kHostTimeValid | PreviewDisplayTick::kRefreshPeriodValid;
  return tick;
}

TEST(PreviewRenderClockTest, PlayingFramesMoveTowardTheirDisplayTimeWithinTheLead) {
  const PreviewRenderClockSample sample{5.0, "player", 5.0, 5.0, 0};
  struct Case {
    double ahead, hz, expected;
    PreviewFrameRequestKind kind;
  };
  // The 100 ms rows reach the limit: at 60 Hz it is 2.5 periods, about 41.7 ms, while at 30 Hz 2.5
  // periods would be 83 ms and the 50 ms cap applies. The last two rows show that other request
  // kinds keep the sample's time.
  const Case cases[] = {
      {0.030, 60, 5.030, PreviewFrameRequestKind::standard},
      {0.100, 60, 5.0 + 2.5 / 60, PreviewFrameRequestKind::standard},
      {0.100, 30, 5.050, PreviewFrameRequestKind::standard},
      {0.030, 60, 5.000, PreviewFrameRequestKind::stillSeek},
      {0.030, 60, 5.000, PreviewFrameRequestKind::clockReset},
  };
  for (const auto& c : cases) {
    // The tolerance of 1e-4 absorbs the rounded refresh period, which shifts the 60 Hz limit by
    // less than a microsecond.
    EXPECT_NEAR(extrapolateRenderTime(sample, c.kind, tickAhead(100, c.ahead, c.hz), 100, true, false, 10, std::nullopt), c.expected, 1e-4)
        << c.ahead << " at " << c.hz;
  }
  // Without a tick there is no display moment to move toward, so the sample's time comes back
  // exactly.
  EXPECT_DOUBLE_EQ(extrapolateRenderTime(sample, PreviewFrameRequestKind::standard, std::nullopt, 100, true, false, 10, std::nullopt), 5.0);
  EXPECT_DOUBLE_EQ(extrapolateRenderTime({5.0, "timeline", 5, 5, 0}, PreviewFrameRequestKind::standard, tickAhead(100, 0.03, 60), 100, true,
                                         false, 10, std::nullopt),
                   5.0);
  // Never behind a presented time within the lead.
  EXPECT_NEAR(extrapolateRenderTime(sample, PreviewFrameRequestKind::standard, tickAhead(100, 0.01, 60), 100, true, false, 10, 5.03), 5.03,
              1e-9);
}

TEST(PreviewRenderClockTest, TheClockFollowsThePlayerThroughTheEditWhilePlaying) {
  // 0–2 s at 1×, then source 4–8 s at 2× (output 2–4 s).
  const std::vector<SegmentMapping> edit = {{0, 0, 2, 2, 1}, {4, 2, 4, 2, 2}};
  // Source 6 lies 2 s into the segment that runs at 2×, which is 1 s of output after its start at
  // 2, hence 3.0. Against a timeline at 2.9 the drift is 100 ms.
  auto playing = sampleRenderClock({.timelineTime = 2.9, .totalDuration = 4, .playerSourceTime = 6, .isPlaying = true}, edit);
  EXPECT_EQ(playing.source, "player");
  EXPECT_DOUBLE_EQ(playing.time, 3.0);
  EXPECT_NEAR(playing.driftMs, 100, 1e-9);
  // Source second 3 falls between the segments, so it has no output time: the timeline takes over
  // although the player is running, and the drift is NaN.
  auto inCut = sampleRenderClock({.timelineTime = 2.0, .totalDuration = 4, .playerSourceTime = 3, .isPlaying = true}, edit);
  EXPECT_EQ(inCut.source, "timeline");
  EXPECT_TRUE(std::isnan(inCut.driftMs));
  // The player time could be mapped here too, but a paused clock ignores it and clamps the
  // timeline's 7 to the 4 s duration.
  auto paused = sampleRenderClock({.timelineTime = 7, .totalDuration = 4, .playerSourceTime = 6, .isPlaying = false}, edit);
  EXPECT_EQ(paused.source, "timeline");
  EXPECT_DOUBLE_EQ(paused.time, 4.0);
  EXPECT_DOUBLE_EQ(clampToTimeline(-1, 4), 0);
  EXPECT_DOUBLE_EQ(clampToTimeline(3, 0), 0);
}

}  // namespace
}  // namespace qf
