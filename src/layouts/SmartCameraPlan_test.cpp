/*
 * Exercises how a camera card plan, built from pointer activity samples, shrinks, hides and
 * restores the card over time. Most tests build a plan on a ten-second span from hand-made samples
 * and then probe single instants with `evaluate`, comparing state, frame and opacity. They share
 * the `card` rectangles below, whose normal, bubble and dot sizes nest in the bottom-right corner,
 * so the position of a small footprint decides how far the card must retreat. The expected times
 * follow from the default policy values.
 */
#include "layouts/SmartCameraPlan.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using State = CameraPresentationState;

// A bottom-right card on a 1000 × 600 canvas, in canvas pixels (geometry scale 1).
const SmartCameraFootprints card{Rect(800, 400, 200, 200), Rect(900, 500, 100, 100), Rect(975, 575, 25, 25)};

// Produces samples at a fixed step from `from` up to but not including `to`. The 1e-9 slack stops
// accumulated rounding from letting in a sample at `to`, so a caller can append its own sample
// there: 1.0 to 1.2 gives 1.0, 1.05, 1.1 and 1.15.
std::vector<SmartCameraActivitySample> steadyActivity(Rect footprint, double from, double to, double step = 0.05,
                                                      bool exact = false) {
  std::vector<SmartCameraActivitySample> samples;
  for (double t = from; t < to - 1e-9; t += step)
    samples.push_back({t, footprint, 0, SmartCameraActivityQuality::valid, exact});
  return samples;
}

TEST(SmartCameraPlan, NoActivityKeepsTheCardNormal) {
  auto plan = SmartCameraPlan::make(10, card, {}, {});
  ASSERT_EQ(plan.intervals.size(), 1u);
  EXPECT_EQ(plan.intervals[0].start, 0);
  EXPECT_EQ(plan.intervals[0].end, 10);
  EXPECT_EQ(plan.intervals[0].state, State::normal);
  EXPECT_EQ(plan.intervals[0].transitionDuration, 0);
  EXPECT_EQ(plan.evaluate(5, 0), (CameraPresentationSample{State::normal, card.normal, 1}));
  // A zero-length span has no intervals at all, and a plan made with a negative duration must
  // still answer `evaluate` with the normal state.
  EXPECT_TRUE(SmartCameraPlan::makeIntervals(0, card, {}, {}).empty());
  EXPECT_EQ(SmartCameraPlan::make(-1, card, {}, {}).evaluate(3, 0).state, State::normal);
}

TEST(SmartCameraPlan, ApproachingActivityContractsAfterTheThreatDelay) {
  // Near the card (inside the approach margin) but off it: the bubble is required.
  auto plan = SmartCameraPlan::make(10, card, steadyActivity(Rect(780, 400, 10, 10), 1.0, 3.0), {});
  // The footprint ends at x = 790, 10 px left of the card and so within the 18 px margin. Activity
  // starts at 1.0 and must last 0.08 s, which puts the contraction at 1.08.
  EXPECT_EQ(plan.evaluate(1.07, 0).state, State::normal);
  auto start = plan.evaluate(1.08, 0);
  EXPECT_EQ(start.state, State::bubble);
  EXPECT_EQ(start.frame, card.normal);  // the 0.2 s contraction begins at 1.08
  // Half of the 0.2 s contraction has passed, so the width is midway between 200 and 100.
  auto halfway = plan.evaluate(1.18, 0);
  EXPECT_NEAR(halfway.frame.width(), 150, 1e-6);
  EXPECT_EQ(plan.evaluate(1.5, 0).frame, card.bubble);

  // Activity that touches the card itself contracts at once, without animation.
  auto touching = SmartCameraPlan::make(10, card, steadyActivity(Rect(795, 400, 10, 10), 1.0, 3.0), {});
  // This footprint spans x 795 to 805 and overlaps the card's edge at 800. An animated contraction
  // starting at 1.08 would still show the normal frame here.
  EXPECT_EQ(touching.evaluate(1.08, 0), (CameraPresentationSample{State::bubble, card.bubble, 1}));
}

TEST(SmartCameraPlan, ExactContactContractsWithoutWaitOrAnimation) {
  // The contact lies inside the normal card but left of and above the bubble, which starts at
  // (900, 500), so the bubble is enough to clear it.
  std::vector<SmartCameraActivitySample> click{{2.0, Rect(880, 450, 10, 10), 0, SmartCameraActivityQuality::valid, true}};
  auto plan = SmartCameraPlan::make(10, card, click, {});
  auto sample = plan.evaluate(2.0, 0);
  EXPECT_EQ(sample.state, State::bubble);
  EXPECT_EQ(sample.frame, card.bubble);
}

TEST(SmartCameraPlan, HiddenRequirementHidesAtOnce) {
  // The footprint lies inside the dot's own rectangle (975 to 1000 by 575 to 600), so no visible
  // size would clear it.
  auto plan = SmartCameraPlan::make(10, card, steadyActivity(Rect(980, 580, 10, 10), 1.0, 2.0), {});
  auto sample = plan.evaluate(1.0, 0);
  EXPECT_EQ(sample.state, State::hidden);
  EXPECT_EQ(sample.opacity, 0);
  EXPECT_EQ(sample.frame, card.dot);
}

TEST(SmartCameraPlan, RestoresAfterHoldAndClearance) {
  // Contracts at 1.08 (t0); the activity ends at t1 = 1.2 (the last sample's interval runs to D
  // unless followed, so end it with an invalid sample far away).
  auto samples = steadyActivity(Rect(780, 400, 10, 10), 1.0, 1.2);
  samples.push_back({1.2, std::nullopt, 0, SmartCameraActivityQuality::invalid, false});
  auto plan = SmartCameraPlan::make(10, card, samples, {});
  // The later of two limits wins: the hold ends at 1.48 and the clearance at 1.65, so restoration
  // starts at 1.65.
  double earliest = std::max(1.08 + 0.4, 1.2 + 0.45);
  EXPECT_EQ(plan.evaluate(earliest - 0.01, 0).state, State::bubble);
  auto growing = plan.evaluate(earliest + 0.175, 0);
  // The state names the target as soon as growth begins, while the frame is still halfway through
  // the 0.35 s restoration.
  EXPECT_EQ(growing.state, State::normal);
  EXPECT_NEAR(growing.frame.width(), 150, 1e-6);
  EXPECT_EQ(plan.evaluate(earliest + 0.35, 0).frame, card.normal);
}

TEST(SmartCameraPlan, ANewEpochRestartsTheCardFromNormal) {
  auto samples = steadyActivity(Rect(980, 580, 10, 10), 1.0, 2.0);
  // The sample at 2.0 carries epoch 1. Within one epoch the 0.45 s clearance would keep the card
  // away until at least 2.45.
  samples.push_back({2.0, std::nullopt, 1, SmartCameraActivityQuality::invalid, false});
  auto plan = SmartCameraPlan::make(10, card, samples, {});
  EXPECT_EQ(plan.evaluate(1.5, 0).state, State::hidden);
  // No hold or clearance wait across epochs.
  EXPECT_EQ(plan.evaluate(2.01, 0), (CameraPresentationSample{State::normal, card.normal, 1}));
}

TEST(SmartCameraPlan, SamplesAreSweptOnlyWithinTheAnticipationWindow) {
  // Two samples on either side of the card: swept, the path crosses the card.
  auto sweep = [](double gap) {
    std::vector<SmartCameraActivitySample> samples{{1.0, Rect(500, 300, 10, 10), 0, SmartCameraActivityQuality::valid, true},
                                                   {1.0 + gap, Rect(990, 590, 10, 10), 0, SmartCameraActivityQuality::invalid, false}};
    samples[1].quality = SmartCameraActivityQuality::valid;
    samples[1].footprint = Rect(1200, 900, 10, 10);
    return SmartCameraPlan::make(10, card, samples, {}).evaluate(1.0, 0).state;
  };
  // A gap equal to the 0.25 s `maxAnticipation` still counts, and 0.3 s does not. Both samples lie
  // off the card, so only the swept path between them can make it react at 1.0.
  EXPECT_NE(sweep(0.25), State::normal);
  EXPECT_EQ(sweep(0.3), State::normal);
}

TEST(SmartCameraPlan, EvaluationClampsTimeAndAppliesTheZoomCeiling) {
  auto plan = SmartCameraPlan::make(10, card, steadyActivity(Rect(980, 580, 10, 10), 9.0, 10.0), {});
  // Times past the end take the state at 10, where activity still covers the dot; negative times
  // and NaN give the normal state.
  EXPECT_EQ(plan.evaluate(50, 0).state, State::hidden);
  EXPECT_EQ(plan.evaluate(-5, 0).state, State::normal);
  EXPECT_EQ(plan.evaluate(std::numeric_limits<double>::quiet_NaN(), 0).state, State::normal);

  SmartCameraPolicy shrinking;
  shrinking.bubbleZoomCeiling = SmartCameraPolicy::ZoomCeiling::bubble;
  auto zoomed = SmartCameraPlan::make(10, card, {}, shrinking);
  EXPECT_EQ(zoomed.evaluate(1, 1), (CameraPresentationSample{State::bubble, card.bubble, 1}));
  EXPECT_NEAR(zoomed.evaluate(1, 0.5).frame.width(), 150, 1e-9);
  // The footprint overlaps the bubble but not the dot. The bubble ceiling caps the card's size
  // under zoom and must not enlarge a card that activity has already made smaller.
  auto dotted = SmartCameraPlan::make(10, card, steadyActivity(Rect(955, 560, 10, 10), 0.0, 10.0), shrinking);
  EXPECT_EQ(dotted.evaluate(5, 1).state, State::dot);
  EXPECT_EQ(dotted.evaluate(5, 1).frame, card.dot);
}

}  // namespace
}  // namespace qf
