#include "editing/ZoomPanEngine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

using namespace ZoomPanEngine;

ZoomRegion region(double start, double duration, double level, ZoomType type = ZoomType::auto_, std::optional<Rect> rect = std::nullopt,
                  FollowStyle style = FollowStyle::tight) {
  return ZoomRegion{Uuid::random(), start, duration, level, type, std::nullopt, style, rect};
}

Evaluation at(const std::vector<ZoomRegion>& regions, double t, const std::vector<CursorDataPoint>& samples = {}, State state = {},
              bool clamps = false, double duration = 100, Size capture = {1000, 500}) {
  return evaluate(regions, t, duration, capture, std::nullopt, samples, state, false, std::nullopt, clamps, std::nullopt, std::nullopt);
}

TEST(ZoomPanEngine, RampsFollowTheLevelAndTheQuinticEase) {
  const std::vector regions{region(0, 10, 4)};  // tight: 0.6 s in, 0.4 s out
  struct Case {
    double time, zoom;
  };
  const Case cases[] = {
      {0.15, std::sqrt(1 + 0.015625 * 3)},  // a quarter of the zoom-in: 16 · 0.25⁵
      {0.3, std::sqrt(1 + 0.5 * 3)},        // half way
      {5, 2.0},                             // zoom level 4 fully ramped
      {9.8, std::sqrt(1 + 0.5 * 3)},        // half way through the 0.4 s zoom-out
      {10, 1.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(at(regions, c.time).zoom, c.zoom, 1e-12) << c.time;
  // 0.5 s region: both ramps are halved to 0.3 s and 0.2 s.
  const std::vector shortRegion{region(0, 0.5, 4)};
  EXPECT_NEAR(at(shortRegion, 0.15).zoom, std::sqrt(1 + 0.5 * 3), 1e-12);
  EXPECT_NEAR(at(shortRegion, 0.4).zoom, std::sqrt(1 + 0.5 * 3), 1e-12);
}

TEST(ZoomPanEngine, WhichRegionIsInForce) {
  EXPECT_EQ(at({region(9.5, 3, 4)}, 9.8, {}, {}, false, 10).zoom, 1.0);  // starts in the last 0.7 s
  const auto early = region(1, 5, 4), late = region(3, 5, 9);
  EXPECT_EQ(activeRegion(std::vector{early, late}, 4, 99)->id, late.id);
  // 0.3 s before an automatic region: no zoom yet, but the pan already follows the pointer.
  const std::vector samples{CursorDataPoint(0, 900, 250, "arrow", true)};
  auto before = at({region(1, 5, 4)}, 0.7, samples);
  EXPECT_EQ(before.zoom, 1.0);
  EXPECT_EQ(before.pan, (Vector{0, 0}));
  EXPECT_GT(before.state.pan.dx, 0);
  // Outside every region the follow restarts from the centre.
  auto outside = at({region(1, 5, 4)}, 20, samples, before.state);
  EXPECT_EQ(outside.state, (State{{0, 0}, 20, true, 0}));
}

TEST(ZoomPanEngine, CustomRegionCentresItsTargetRectangle) {
  // Centre (0.75, 0.5) of a 1000 × 500 capture at zoom level 4 (scale 2): the view spans x 500–1000.
  const std::vector regions{region(0, 10, 4, ZoomType::custom, Rect(0.625, 0.25, 0.25, 0.5))};
  auto mid = at(regions, 5);
  EXPECT_EQ(mid.zoom, 2.0);
  EXPECT_EQ(mid.pan, (Vector{250, 0}));
  const double centreX = 1000 / 2.0 + mid.pan.dx;
  const double halfWidth = 1000 / mid.zoom / 2;
  EXPECT_EQ(centreX - halfWidth, 500);
  EXPECT_EQ(centreX + halfWidth, 1000);
  // Without a rectangle a custom region is neutral.
  EXPECT_EQ(at({region(0, 10, 4, ZoomType::custom)}, 5).zoom, 1.0);
  // Read relative to the content when the content is smaller than the capture.
  EXPECT_EQ(targetPan(Rect(0, 0, 500, 500), Rect(0.5, 0.5, 0, 0), {1000, 500}), (Vector{500, 0}));
}

TEST(ZoomPanEngine, PanBoundWithAndWithoutOverscroll) {
  const std::vector samples{CursorDataPoint(0, 1000, 250, "arrow", true)};
  const std::vector regions{region(0, 10, 4)};
  State state{{10000, 0}, 4.95, true, 1};  // far beyond the edge already
  EXPECT_NEAR(at(regions, 5, samples, state, true).pan.dx, 250, 1e-9);
  EXPECT_NEAR(at(regions, 5, samples, state, false).pan.dx, 290, 1e-9);
}

TEST(ZoomPanEngine, FollowMovesThroughTheDeadZoneAtTheFrameRateCorrectedRate) {
  const std::vector regions{region(0, 10, 4)};  // tight, scale 2 at t = 5: dead zone 500 · 0.05 / 2 = 12.5
  const State settled{{0, 0}, 4.95, true, 1};
  // Inside the dead zone nothing moves.
  EXPECT_EQ(at(regions, 5, {CursorDataPoint(0, 510, 250, "arrow", true)}, settled).state.pan, (Vector{0, 0}));
  // Far outside: the step puts the pointer on the inner radius, scaled by α (k = progress 1 → α = fast rate 0.4).
  const std::vector far{CursorDataPoint(0, 700, 250, "arrow", true)};
  auto one = at(regions, 5, far, settled);
  EXPECT_NEAR(one.state.pan.dx, (200 - 12.5) * 0.4, 1e-9);
  // Twice the reference step: 1 − (1 − α)².
  State twoSteps = settled;
  twoSteps.lastEvaluatedTime = 4.9;
  EXPECT_NEAR(at(regions, 5, far, twoSteps).state.pan.dx, (200 - 12.5) * (1 - 0.6 * 0.6), 1e-9);
  // A jump of more than 0.5 s, or backwards, does not move the pan.
  State stale = settled;
  stale.lastEvaluatedTime = 4.4;
  EXPECT_EQ(at(regions, 5, far, stale).state.pan, (Vector{0, 0}));
  stale.lastEvaluatedTime = 5.5;
  EXPECT_EQ(at(regions, 5, far, stale).state.pan, (Vector{0, 0}));
}

TEST(ZoomPanEngine, TimeStepAndPointerLookup) {
  EXPECT_EQ(timeStep({}, 3, false), (Step{{0, 0}, 0, 0.05}));
  EXPECT_EQ(timeStep({{5, 6}, 2.9, true, 0.5}, 3, false).deltaTime, 3 - 2.9);
  EXPECT_EQ(timeStep({{5, 6}, 2.9, true, 0.5}, 3, true).deltaTime, 0);

  const std::vector samples{CursorDataPoint(1, 0, 0, "arrow", true), CursorDataPoint(2, 100, 50, "arrow", true),
                            CursorDataPoint(3, 500, 500, "arrow", false), CursorDataPoint(4, 10, 10, "arrow")};
  EXPECT_EQ(cursorPoint(samples, 0.5), (Point{0, 0}));        // before the first: the first
  EXPECT_EQ(cursorPoint(samples, 1.5), (Point{50, 25}));      // interpolated
  EXPECT_EQ(cursorPoint(samples, 2.5), (Point{100, 50}));     // next unusable: holds
  EXPECT_EQ(cursorPoint(samples, 3.5), (Point{100, 50}));     // walks back past the unusable one
  EXPECT_EQ(cursorPoint(samples, 9), (Point{10, 10}));        // unknown flag, non-negative: usable
  EXPECT_FALSE(cursorPoint({}, 1));
}

}  // namespace
}  // namespace qf
