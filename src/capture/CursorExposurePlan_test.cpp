/*
 * Checks trails built from a synthetic cursor that moves at constant speed, so every expected time
 * and weight can be worked out by hand. Each test changes the fixture's samples, mappings, clicks
 * or pointer events and then calls plan(), which rebuilds the trajectory from them before asking
 * for one frame. Some tests compare the trail with the path drawn from that same trajectory. The
 * others introduce one disturbance at a time and expect the empty plan.
 */
#include "capture/CursorExposurePlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qf {
namespace {

// Steady motion at 600 pt/s for 4 s, one sample per 1/60 s.
std::vector<CursorDataPoint> steadyMotion(std::function<void(CursorDataPoint&)> edit = nullptr) {
  std::vector<CursorDataPoint> events;
  for (int k = 0; k <= 240; ++k) {
    // Sample k is at x = 10 * k, so 60 samples a second give 600 pt/s, and k = 240 falls at 4 s.
    CursorDataPoint point(k / 60.0, 10 * k, 50, InferredCursorType::arrow, true);
    if (edit) edit(point);
    events.push_back(point);
  }
  return events;
}

struct ExposureFixture : ::testing::Test {
  std::vector<CursorDataPoint> events = steadyMotion();
  std::vector<SegmentMapping> mappings;
  std::vector<RecordedPointerEvent> pointerEvents;
  std::vector<double> clicks;
  CursorSmoothingEngine::Timeline timeline;
  PointerEventCapability capability = PointerEventCapability::exact;

  CursorExposurePlan plan(MotionBlurStrength strength, double t) {
    // Kept in a member because the inputs point to it, and because a test may read the drawn path
    // from it after the call. Each call replaces it, so edits to the other members take effect
    // without further setup.
    timeline = CursorSmoothingEngine::Timeline::withTrajectory(CursorTimeBasedTrajectory::build(
        events, MotionLevel::balanced, false, clicks, pointerEvents, capability != PointerEventCapability::exact,
        mappings.empty() ? std::nullopt : std::optional(mappings)));
    CursorExposurePlan::Inputs inputs;
    inputs.strength = strength;
    inputs.segmentMappings = mappings;
    inputs.pointerEvents = pointerEvents;
    inputs.pointerEventCapability = capability;
    inputs.clickTimestamps = clicks;
    inputs.cursorSmoothingTimeline = &timeline;
    return CursorExposurePlan::build(inputs, t);
  }
};

RecordedPointerEvent press(uint64_t sequence, double t, RecordedPointerEventPhase phase) {
  RecordedPointerEvent event;
  event.sequence = sequence;
  event.timestamp = t;
  event.phase = phase;
  event.locationInCapture = {10, 10};
  event.isInsideCaptureRegion = true;
  return event;
}

TEST_F(ExposureFixture, SteadyMotionGivesAWeightedTrailOnTheDrawnPath) {
  const double t = 1.0;
  const auto subtle = plan(MotionBlurStrength::subtle, t);
  ASSERT_EQ(subtle.trail.size(), 3u);
  EXPECT_EQ(subtle.trailOpacity, 0.22);
  const double exposure = 1.0 / 120;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // At t = 1 the times are about 0.9917, 0.9944 and 0.9972; t itself is not among them.
    const double expectedTime = t - exposure + exposure * static_cast<double>(i) / 3;
    EXPECT_NEAR(subtle.trail[i].sourceTime, expectedTime, 1e-12);
    EXPECT_NEAR(subtle.trail[i].weight, (i + 1) / 6.0, 1e-12);
    EXPECT_EQ(subtle.trail[i].opacity, 1);
    const auto drawn = timeline.timeBasedTrajectory->position(expectedTime);
    ASSERT_TRUE(drawn);
    EXPECT_NEAR(subtle.trail[i].point.x, drawn->x, 1e-9);
  }
  // The cursor moves right, so the oldest sample has the smallest x.
  EXPECT_LT(subtle.trail[0].point.x, subtle.trail[2].point.x);

  const auto strong = plan(MotionBlurStrength::strong, t);
  ASSERT_EQ(strong.trail.size(), 7u);
  EXPECT_EQ(strong.trailOpacity, 0.52);
  double sum = 0;
  for (const auto& sample : strong.trail) sum += sample.weight;
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // The weights divide by 1 + 2 + ... + 7 = 28, and the oldest sample has the smallest share.
  EXPECT_NEAR(strong.trail[0].weight, 1 / 28.0, 1e-12);
}

TEST_F(ExposureFixture, NoTrailForOffOrUnusableTimes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(plan(MotionBlurStrength::off, 1.0), CursorExposurePlan::empty());
  EXPECT_EQ(plan(MotionBlurStrength::strong, -1.0), CursorExposurePlan::empty());
  EXPECT_EQ(plan(MotionBlurStrength::strong, nan), CursorExposurePlan::empty());
  // These mappings cover output 0–2 only, so 5.0 has no source time.
  mappings = {{0, 0, 1, 1, 1}, {2, 1, 1, 1, 1}};
  EXPECT_EQ(plan(MotionBlurStrength::strong, 5.0), CursorExposurePlan::empty());  // past the edit's end
}

TEST_F(ExposureFixture, TheWindowNeverStraddlesAMappingBoundary) {
  // Source time runs on unbroken across output 1.0, and only the speed differs. The first frame is
  // at about 1.0167 and its window starts 1/48 s earlier, at about 0.9958, in the other mapping.
  // At 1.3 the window starts at about 1.2792, so both ends are in the second mapping.
  mappings = {{0, 0, 1, 1, 1}, {1, 1, 1, 0.5f, 2}};  // a speed change alone
  EXPECT_EQ(plan(MotionBlurStrength::strong, 1.0 + 1.0 / 60), CursorExposurePlan::empty());
  EXPECT_EQ(plan(MotionBlurStrength::strong, 1.3).trail.size(), 7u);
  // Sped-up source times in the second mapping.
  EXPECT_NEAR(plan(MotionBlurStrength::strong, 1.3).trail[0].sourceTime, 1 + (1.3 - 1.0 / 48 - 1) * 2, 1e-9);
}

TEST_F(ExposureFixture, AtTheStartTheWindowBeginsAtZero) {
  const auto early = plan(MotionBlurStrength::subtle, 0.005);
  // The window would start at 0.005 - 1/120, which is below zero. It is clamped, and the three
  // samples share the 5 ms that remain.
  ASSERT_EQ(early.trail.size(), 3u);
  EXPECT_EQ(early.trail[0].sourceTime, 0);
  EXPECT_NEAR(early.trail[1].sourceTime, 0.005 / 3, 1e-12);
}

TEST_F(ExposureFixture, ClicksAndHeldButtonsStopTheTrail) {
  // The window runs from about 0.9792 to 1.0 and contains the click. Capability is timingOnly
  // here, so the click time alone has to stop the trail.
  clicks = {0.995};
  capability = PointerEventCapability::timingOnly;
  EXPECT_EQ(plan(MotionBlurStrength::strong, 1.0), CursorExposurePlan::empty());
  clicks = {};
  // A button held through the window counts only with exact pointer data.
  pointerEvents = {press(1, 0.5, RecordedPointerEventPhase::down), press(2, 1.5, RecordedPointerEventPhase::up)};
  EXPECT_EQ(plan(MotionBlurStrength::strong, 2.0).trail.size(), 7u);
  capability = PointerEventCapability::exact;
  // No event falls inside this window; the button pressed at 0.5 is simply still down.
  EXPECT_EQ(plan(MotionBlurStrength::strong, 1.0), CursorExposurePlan::empty());
  EXPECT_EQ(plan(MotionBlurStrength::strong, 2.0).trail.size(), 7u);  // released by then
}

TEST_F(ExposureFixture, GapsShapeChangesExitsAndExcludedWindowsStopTheTrail) {
  struct Case {
    const char* name;
    std::function<void(CursorDataPoint&)> edit;
  };
  // The window covers about 0.9917 to 1.0, and each edit touches a sample that its readings depend
  // on. Sample 59, at about 0.9833, is before the window but is the latest one known at all three
  // trail times. Sample 60, at 1.0, is the frame's own.
  const Case cases[] = {
      {"a shape change inside the window", [](CursorDataPoint& p) { if (p.timestamp > 0.99) p.inferredType = "iBeam"; }},
      {"a sample outside", [](CursorDataPoint& p) { if (std::abs(p.timestamp - 59 / 60.0) < 1e-9) p.isInsideCaptureRegion = false; }},
      {"a sample over an excluded window", [](CursorDataPoint& p) { if (std::abs(p.timestamp - 1.0) < 1e-9) p.isCaptureExcluded = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events = steadyMotion(c.edit);
    EXPECT_EQ(plan(MotionBlurStrength::subtle, 1.0), CursorExposurePlan::empty());
  }
  SCOPED_TRACE("a gap of more than 0.35 s");
  events = steadyMotion();
  // Leaves samples at 0.8 and 1.2 as neighbours, 0.4 s apart, with the frame between them.
  std::erase_if(events, [](const CursorDataPoint& p) { return p.timestamp > 0.8 && p.timestamp < 1.2; });
  EXPECT_EQ(plan(MotionBlurStrength::subtle, 1.0), CursorExposurePlan::empty());
}

TEST_F(ExposureFixture, ATrajectoryWithNoSourceRunsHasNoTrail) {
  // Output 0.5 still maps to source 1.5, so the trail is refused when the cursor is read, not when
  // the time is mapped.
  mappings = {{1, 0, -1, 1, 1}};  // nothing valid: an empty run list
  EXPECT_EQ(plan(MotionBlurStrength::subtle, 0.5), CursorExposurePlan::empty());
}

}  // namespace
}  // namespace qf
