/*
 * Checks the frame sampler and the timeline lookups on short hand-made recordings. The sampler
 * cases share an exit at 0.2 s where they can and ask for single times, so each expected opacity
 * follows from the fade, hold and fade-in lengths. The last test covers the lookups by index and
 * time and the enumeration texts.
 */
#include "capture/CursorSmoothingEngine.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using CursorSmoothingEngine::ClickMode;
using CursorSmoothingEngine::CursorVisibilityState;
using Sample = CursorTimeBasedTrajectory::Sample;

CursorDataPoint at(double t, double x, double y, bool inside = true, std::optional<bool> excluded = std::nullopt) {
  return CursorDataPoint(t, x, y, InferredCursorType::arrow, inside, excluded);
}

// Smoothing is off by default, so exit points are raw positions and can be compared exactly. The
// same clicks serve as hold clicks, with a hold of 0 s.
Sample sampleAt(const std::vector<CursorDataPoint>& events, double t, std::vector<double> clicks = {},
                bool smoothingDisabled = true, const CursorSmoothingEngine::Timeline* timeline = nullptr) {
  return CursorTimeBasedTrajectory::sample(events, MotionLevel::balanced, smoothingDisabled, clicks,
                                           CursorSmoothingAdaptiveConfig::defaultConfig(), clicks, timeline, t, 0);
}

// Inside at (100, 100) until 0.1 s, then the first sample outside at 0.2 s, and `then` after it.
std::vector<CursorDataPoint> leaving(std::vector<CursorDataPoint> then) {
  // The fade counts from the outside event at 0.2 s, although the last inside event is at 0.1 s.
  std::vector<CursorDataPoint> events{at(0, 100, 100), at(0.1, 100, 100), at(0.2, -5, 100, false)};
  events.insert(events.end(), then.begin(), then.end());
  return events;
}

TEST(CursorFrameSampler, NoEventsAndTimesBeforeTheFirst) {
  const auto none = sampleAt({}, 1.0);
  EXPECT_TRUE(none.isHidden);
  EXPECT_EQ(none.visibility, CursorVisibilityState::noEvents);
  EXPECT_EQ(none.opacity, 1);

  const auto early = sampleAt({at(1, 30, 40), at(2, 50, 40)}, 0.5);
  EXPECT_FALSE(early.isHidden);
  EXPECT_EQ(early.point, (Point{30, 40}));
  EXPECT_EQ(early.phase, ClickMode::none);
  const auto earlyOutside = sampleAt({at(1, -30, 40, false)}, 0.5);
  EXPECT_TRUE(earlyOutside.isHidden);
  EXPECT_EQ(earlyOutside.visibility, CursorVisibilityState::hiddenOutsideCapture);
}

TEST(CursorFrameSampler, LeavingTheCaptureFadesOutAtTheExitPoint) {
  const auto events = leaving({at(1.0, -60, 100, false)});
  struct Case {
    double t;
    bool hidden;
    double opacity;
    std::optional<ClickMode> phase;
  };
  // The fade lasts 0.3 s: at 0.35 s half of it has passed, and at 0.5 s it is over and the cursor
  // is hidden.
  const Case cases[] = {{0.2, false, 1.0, ClickMode::post}, {0.35, false, 0.5, ClickMode::post}, {0.5, true, 0.0, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const auto s = sampleAt(events, c.t);
    EXPECT_EQ(s.isHidden, c.hidden);
    EXPECT_NEAR(s.opacity, c.opacity, 1e-9);
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_EQ(s.exitPoint, (Point{100, 100}));  // kept while hidden too
    EXPECT_EQ(s.exitTime, 0.2);
    if (!c.hidden) {
      EXPECT_EQ(s.point, (Point{100, 100}));
    }
  }
}

TEST(CursorFrameSampler, ABriefNearExcursionIsBridged) {
  // Gone for 0.2 s and back 10 points away is within the gap, distance and speed limits.
  const auto events = leaving({at(0.4, 110, 100), at(0.5, 110, 100)});
  const auto gliding = sampleAt(events, 0.3);
  EXPECT_EQ(gliding.phase, ClickMode::pre);
  EXPECT_EQ(gliding.opacity, 1);
  EXPECT_NEAR(gliding.point.x, 105, 1e-9);
  const auto back = sampleAt(events, 0.45);
  EXPECT_EQ(back.phase, ClickMode::none);
  // After a bridged gap the cursor is drawn plainly, with no exit recorded, even though the return
  // is only 0.05 s old.
  EXPECT_EQ(back.exitPoint, std::nullopt);
  EXPECT_EQ(back.point, (Point{110, 100}));

  // Over an excluded window it is never bridged.
  auto excluded = events;
  // Index 2 is the outside event. Flagging it alone is enough, and the glide becomes a fade with 1
  // - 0.1 / 0.3 = 2/3 left at 0.3 s.
  excluded[2].isCaptureExcluded = true;
  const auto fading = sampleAt(excluded, 0.3);
  EXPECT_EQ(fading.phase, ClickMode::post);
  EXPECT_NEAR(fading.opacity, 2.0 / 3.0, 1e-9);
}

TEST(CursorFrameSampler, ReturningFarHoldsFadesAndFadesIn) {
  std::vector<CursorDataPoint> back;
  // The repeated events keep the pointer still at x 300, so only the phase and the opacity change
  // with time.
  for (double t : {0.3, 0.4, 0.5, 0.6, 0.7, 0.8}) back.push_back(at(t, 300, 100));
  const auto events = leaving(back);  // gone 0.1 s, back 200 pt away at 0.3 s
  struct Case {
    double t;
    ClickMode phase;
    double opacity;
    Point point;
  };
  // The return comes a third into the fade, leaving 2/3. The hold runs to 0.38 s, so 0.34 s shows
  // half of that, and the fade-in runs from 0.38 s to 0.5 s. At 0.505 s the lookback starts at
  // 0.305 s and no longer reaches the return.
  const Case cases[] = {
      {0.3, ClickMode::recover, 2.0 / 3.0, {100, 100}},
      {0.34, ClickMode::recover, 1.0 / 3.0, {100, 100}},
      {0.385, ClickMode::velocityBoost, 0.005 / 0.12, {300, 100}},
      {0.44, ClickMode::velocityBoost, 0.5, {300, 100}},
      {0.505, ClickMode::none, 1.0, {300, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const auto s = sampleAt(events, c.t);
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_NEAR(s.opacity, c.opacity, 1e-9);
    EXPECT_EQ(s.point, c.point);
    if (c.phase != ClickMode::none) {
      EXPECT_EQ(s.reentryTime, 0.3);
    }
  }
  // A click right at the return: drawn at once where it came back.
  const auto clicked = sampleAt(events, 0.31, {0.3002});
  // The click is 0.0002 s from the return, inside the 0.0005 s tolerance.
  EXPECT_EQ(clicked.phase, ClickMode::outsideHold);
  EXPECT_EQ(clicked.opacity, 1);
  EXPECT_EQ(clicked.point, (Point{300, 100}));
}

TEST(CursorFrameSampler, ReturningAfterTheFadeOnlyFadesIn) {
  std::vector<CursorDataPoint> back{at(0.6, 300, 100), at(0.7, 300, 100)};
  // Gone for 0.4 s, longer than the 0.3 s fade, so there is nothing left to hold. The fade-in
  // starts at 0.6 s and is half done at 0.66 s.
  const auto events = leaving(back);
  const auto s = sampleAt(events, 0.66);
  EXPECT_EQ(s.phase, ClickMode::velocityBoost);
  EXPECT_NEAR(s.opacity, 0.5, 1e-9);
}

TEST(CursorFrameSampler, ExitPointUsesSmoothingUnlessDisabled) {
  // The step is about 141 points in 0.1 s, some 1400 points per second.
  const std::vector<CursorDataPoint> events{at(0, 0, 0), at(0.1, 100, 100), at(0.2, -5, 100, false)};
  EXPECT_EQ(sampleAt(events, 0.25, {}, true).exitPoint, (Point{100, 100}));
  // One large step: the boost factor 0.9 carries the smoothed value 90 % of the way.
  const auto smoothed = sampleAt(events, 0.25, {}, false).exitPoint;
  // Stops here on an empty result, which the next line would dereference.
  ASSERT_TRUE(smoothed);
  EXPECT_NEAR(smoothed->x, 90, 1e-5);  // the boost factor is single precision
  // A click next to the last inside sample pins it to the raw position.
  EXPECT_EQ(sampleAt(events, 0.25, {0.1}, false).exitPoint, (Point{100, 100}));
}

TEST(CursorFrameSampler, ComingInWithNoEarlierInsideSampleHasADefinedExit) {
  // The return is found at index 1, but no inside event comes before it, so the sampler uses the
  // entry point as the exit.
  const std::vector<CursorDataPoint> events{at(0, -5, 5, false), at(0.1, 10, 10), at(0.2, 10, 10)};
  const auto s = sampleAt(events, 0.15);
  EXPECT_FALSE(s.isHidden);
  EXPECT_EQ(s.visibility, CursorVisibilityState::visible);
  EXPECT_EQ(s.point, (Point{10, 10}));
  EXPECT_EQ(s.exitPoint, (Point{10, 10}));
  EXPECT_EQ(s.exitTime, 0.1);
}

TEST(CursorSmoothingEngine, TimelineLookupsAndSpans) {
  const std::vector<CursorDataPoint> events{at(0, 0, 0), at(1, 10, 0), at(2, 20, 0, false)};
  // The smoothed x of 8 differs from the raw 10, so the lookups below show which of the two they
  // read.
  CursorSmoothingEngine::Timeline plainTimeline{events, {{0, 0}, {8, 0}, {20, 0}}, std::nullopt};
  EXPECT_EQ(plainTimeline.point(1), (Point{8, 0}));
  EXPECT_EQ(plainTimeline.point(3), std::nullopt);
  EXPECT_EQ(interpolatedCursorPosition(plainTimeline, 0.5), (Point{4, 0}));
  EXPECT_EQ(interpolatedCursorPosition(plainTimeline, 1.5), (Point{8, 0}));  // the next one is outside
  // The event in force is the outside one at 2 s, so there is no position.
  EXPECT_EQ(interpolatedCursorPosition(plainTimeline, 2.5), std::nullopt);

  EXPECT_TRUE(cursorEventsShareSpan(std::vector<CursorDataPoint>{}, std::vector<CursorDataPoint>{}));
  auto shifted = events;
  // Count and first timestamp stay equal; only the last one differs.
  shifted.back().timestamp = 3;
  EXPECT_FALSE(cursorEventsShareSpan(events, shifted));
  EXPECT_TRUE(cursorEventsShareSpan(events, events));

  EXPECT_EQ(nearestCursorEvent(events, 1.4)->timestamp, 1);
  EXPECT_EQ(nearestCursorEvent(events, 1.5)->timestamp, 1);  // the first of equally near ones
  // A time past the end gives the last event, however far away it is.
  EXPECT_EQ(nearestCursorEvent(events, 9)->timestamp, 2);
  EXPECT_EQ(nearestCursorEvent({}, 1), std::nullopt);

  EXPECT_EQ(CursorSmoothingEngine::toString(ClickMode::velocityBoost), "velocityBoost");
  EXPECT_EQ(CursorSmoothingEngine::clickModeFromString("outsideHold"), ClickMode::outsideHold);
  // The whole text has to match; the start of "hiddenOutsideCapture" is not enough.
  EXPECT_EQ(CursorSmoothingEngine::cursorVisibilityStateFromString("hidden"), std::nullopt);
}

}  // namespace
}  // namespace qf
