/*
 * Checks the path that build produces and the positions read back from it, using small hand-made
 * recordings. The helpers fix the motion level at balanced and keep the default thresholds, so
 * expected values follow from a factor of 0.35, or 0.9 at 900 pt/s and above. Some tests compare
 * stored runs, intervals and response times directly, while others ask for positions and compare
 * them with the raw path. Limits such as the 0.35 s gap are tested on both sides.
 */
#include "capture/CursorTimeBasedTrajectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

CursorDataPoint at(double t, double x, double y, std::string type = "arrow", std::optional<bool> inside = true) {
  return CursorDataPoint(t, x, y, std::move(type), inside);
}

RecordedPointerEvent pointer(uint64_t sequence, double t, RecordedPointerEventPhase phase, Point location, bool inside = true,
                             int64_t button = 0) {
  RecordedPointerEvent event;
  event.sequence = sequence;
  event.timestamp = t;
  event.phase = phase;
  event.buttonNumber = button;
  event.locationInCapture = location;
  event.isInsideCaptureRegion = inside;
  return event;
}

// By default clicks come from the plain time list and pointer events are ignored; tests about held
// buttons pass false to reverse that.
CursorTimeBasedTrajectory build(const std::vector<CursorDataPoint>& events, std::vector<double> clicks = {},
                                std::vector<RecordedPointerEvent> pointerEvents = {}, bool ignorePointerEvents = true,
                                std::optional<std::vector<SegmentMapping>> mappings = std::nullopt, bool disabled = false) {
  return CursorTimeBasedTrajectory::build(events, MotionLevel::balanced, disabled, clicks, pointerEvents, ignorePointerEvents,
                                          mappings);
}

// A pointer moving right at 1000 pt/s, one sample every 50 ms.
std::vector<CursorDataPoint> steadyMove(double until = 0.4) {
  std::vector<CursorDataPoint> events;
  // The small allowance keeps the last sample when k * 0.05 rounds just above the limit; 0.4 gives
  // nine samples. At this speed the boosted factor applies, so the filtered path trails by roughly
  // 1000 * 0.0072 = 7 pt.
  for (int k = 0; k * 0.05 <= until + 1e-9; ++k) events.push_back(at(k * 0.05, 1000 * (k * 0.05), 0));
  return events;
}

void expectNear(std::optional<Point> actual, Point expected, double tolerance = 1e-9) {
  // A fatal assertion leaves this helper before an empty optional is dereferenced.
  ASSERT_TRUE(actual.has_value());
  EXPECT_NEAR(actual->x, expected.x, tolerance);
  EXPECT_NEAR(actual->y, expected.y, tolerance);
}

TEST(CursorTimeBasedTrajectory, EmptyInputGivesNoPositions) {
  const auto trajectory = build({});
  EXPECT_TRUE(trajectory.events.empty());
  EXPECT_EQ(trajectory.position(0), std::nullopt);
  EXPECT_EQ(trajectory.position(5), std::nullopt);
}

TEST(CursorTimeBasedTrajectory, AnOutOfOrderSampleIsDroppedNotThePath) {
  // The sample at 0.5 arrives after 1 and is dropped, while the second one at 2 replaces the
  // first. Replacement is not counted, so the counter stays at 1.
  const auto trajectory = build({at(0, 0, 0), at(1, 10, 0), at(0.5, 99, 99), at(2, 20, 0), at(2, 25, 0)});
  ASSERT_EQ(trajectory.events.size(), 3u);
  EXPECT_EQ(trajectory.droppedOutOfOrderSamples, 1);
  EXPECT_EQ(trajectory.events[1].timestamp, 1.0);
  EXPECT_EQ(trajectory.events[2].x, 25);  // of two samples at one time the later survives
}

TEST(CursorTimeBasedTrajectory, SourceRunsJoinContiguousMappingsAndSkipInvalidOnes) {
  struct Case {
    const char* name;
    std::vector<SegmentMapping> mappings;
    std::vector<CursorTimeBasedTrajectory::TimeRange> runs;
    std::vector<double> resets;
    int64_t dropped;
  };
  // The cut case jumps in source time from 1 to 3, giving two runs and two resets. The last case
  // tells an empty list of runs from having no runs value at all.
  const Case cases[] = {
      {"contiguous within 1e-9 is one run", {{0, 0, 1, 1, 1}, {1 + 1e-10, 1, 1, 1, 1}}, {{0, 2 + 1e-10}}, {0}, 0},
      {"a cut starts a run", {{0, 0, 1, 1, 1}, {3, 1, 1, 1, 1}}, {{0, 1}, {3, 4}}, {0, 3}, 0},
      {"a zero-length mapping is left out alone", {{0, 0, 1, 1, 1}, {2, 1, 0, 1, 1}, {3, 1, 1, 1, 1}}, {{0, 1}, {3, 4}}, {0, 3}, 1},
      {"nothing valid leaves no runs", {{1, 0, -1, 1, 1}}, {}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Five seconds of samples cover every run in the table, so an empty path can be blamed on the
    // mappings and not on a lack of input.
    const auto trajectory = build(steadyMove(5), {}, {}, true, c.mappings);
    ASSERT_TRUE(trajectory.sourceRuns.has_value());
    ASSERT_EQ(trajectory.sourceRuns->size(), c.runs.size());
    for (size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_NEAR((*trajectory.sourceRuns)[i].lower, c.runs[i].lower, 1e-12);
      EXPECT_NEAR((*trajectory.sourceRuns)[i].upper, c.runs[i].upper, 1e-12);
    }
    EXPECT_EQ(trajectory.resetTimes, c.resets);
    EXPECT_EQ(trajectory.droppedInvalidMappings, c.dropped);
    // With no valid run nothing of the recording is kept, even though the samples themselves are
    // fine.
    EXPECT_EQ(trajectory.events.empty(), c.runs.empty());
  }
  // An empty mapping list counts as no mappings, so source time stays unrestricted.
  EXPECT_FALSE(build(steadyMove(), {}, {}, true, std::vector<SegmentMapping>{}).sourceRuns.has_value());
}

TEST(CursorTimeBasedTrajectory, SmoothingRestartsAtGapsAndShapeChanges) {
  struct Case {
    const char* name;
    CursorDataPoint second;
    bool restarts;
  };
  // The gap limit is inclusive: exactly 0.35 s still continues and 0.36 s does not. The shape and
  // capture cases use 0.1 s so that the gap cannot be what causes their restart.
  const Case cases[] = {
      {"0.35 s continues", at(0.35, 10, 0), false},
      {"0.36 s restarts", at(0.36, 10, 0), true},
      {"a new shape restarts", at(0.1, 10, 0, "iBeam"), true},
      {"leaving the capture restarts", at(0.1, 10, 0, "arrow", false), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto trajectory = build({at(0, 0, 0), c.second});
    ASSERT_EQ(trajectory.points.size(), 2u);
    if (c.restarts) {
      EXPECT_EQ(trajectory.responseTimes[1], 0);
      EXPECT_EQ(trajectory.points[1], (Point{10, 0}));
    } else {
      // 10 pt in 0.35 s is about 29 pt/s, well below the boost speed, so the balanced factor sets
      // the time constant at about 0.0387 s. The filtered point ends near 8.9, between start and
      // target.
      EXPECT_NEAR(trajectory.responseTimes[1], -(1.0 / 60) / std::log(0.65), 1e-12);
      EXPECT_LT(trajectory.points[1].x, 10);
      EXPECT_GT(trajectory.points[1].x, 0);
    }
  }
}

TEST(CursorTimeBasedTrajectory, DisabledSmoothingFollowsTheRawPath) {
  // The click falls on a sample, which would create a landing correction if smoothing were on.
  const auto trajectory = build(steadyMove(), {0.2}, {}, true, std::nullopt, true);
  for (size_t i = 0; i < trajectory.events.size(); ++i)
    EXPECT_EQ(trajectory.points[i], (Point{trajectory.events[i].x, trajectory.events[i].y}));
  EXPECT_TRUE(trajectory.landingCorrections.empty());
  // Halfway between the samples at 0.1 and 0.15, so this checks interpolation of the raw path and
  // not just stored points.
  expectNear(trajectory.position(0.125), {125, 0});
}

TEST(CursorTimeBasedTrajectory, AHeldButtonFollowsTheRawPathUntilItsRelease) {
  using Phase = RecordedPointerEventPhase;
  const auto trajectory = build(steadyMove(), {}, {pointer(1, 0.1, Phase::down, {100, 0}), pointer(2, 0.3, Phase::up, {300, 0})},
                                false);
  // The down event supplies the click, and the up adds none.
  EXPECT_EQ(trajectory.clickTimestamps, std::vector<double>{0.1});
  ASSERT_EQ(trajectory.pressIntervals.size(), 1u);
  EXPECT_EQ(trajectory.pressIntervals[0], (CursorTimeBasedTrajectory::TimeRange{0.1, 0.3}));
  // Both ends of the press are included, because the interval is closed.
  for (double t : {0.1, 0.15, 0.2, 0.275, 0.3}) expectNear(trajectory.position(t), {1000 * t, 0}, 1e-6);
  // The filter resumes from the raw point at the release and is about 7 pt behind again by 0.35.
  EXPECT_LT(trajectory.position(0.35)->x, 350 - 1);  // smoothing again after the release

  const auto neverReleased = build(steadyMove(), {}, {pointer(1, 0.1, Phase::down, {100, 0})}, false);
  EXPECT_EQ(neverReleased.pressIntervals[0].upper, INFINITY);
  expectNear(neverReleased.position(0.4), {400, 0}, 1e-6);
  // Well past the last sample, the open press still holds the last raw position.
  expectNear(neverReleased.position(0.9), {400, 0}, 1e-6);
}

TEST(CursorTimeBasedTrajectory, APressOutsideOpensNothingButClosesTheOpenPress) {
  using Phase = RecordedPointerEventPhase;
  // The outside press at 0.2 ends the open one, so the release at 0.3 finds nothing to close. It
  // adds no click either, since clicks need a press inside the capture.
  const auto trajectory = build(steadyMove(), {},
                                {pointer(1, 0.1, Phase::down, {100, 0}), pointer(2, 0.2, Phase::down, {-5, 0}, false),
                                 pointer(3, 0.3, Phase::up, {300, 0})},
                                false);
  ASSERT_EQ(trajectory.pressIntervals.size(), 1u);
  EXPECT_EQ(trajectory.pressIntervals[0], (CursorTimeBasedTrajectory::TimeRange{0.1, 0.2}));
  EXPECT_EQ(trajectory.clickTimestamps, std::vector<double>{0.1});
}

TEST(CursorTimeBasedTrajectory, ThePathLandsOnTheClick) {
  // The two paths differ only in the click, so any difference in position before 0.2 comes from
  // the landing correction.
  const auto withClick = build(steadyMove(), {0.2});
  const auto withoutClick = build(steadyMove());
  ASSERT_EQ(withClick.landingCorrections.size(), 1u);
  // The click at 0.2 minus the default lead of 0.06.
  EXPECT_NEAR(withClick.landingCorrections[0].start, 0.14, 1e-12);
  expectNear(withClick.position(0.14), *withoutClick.position(0.14));  // the blend has not begun
  expectNear(withClick.position(0.2 - 1e-7), {200, 0}, 0.01);        // nearly the whole offset
  expectNear(withClick.position(0.2), {200, 0});
  // Without a click the path is about 7 pt short here, near 193, so the landing checks above could
  // not pass by chance.
  EXPECT_LT(withoutClick.position(0.2)->x, 199);  // what the correction makes up for
}

TEST(CursorTimeBasedTrajectory, BetweenRunsThePathDecaysTowardTheEndOfTheEarlierRun) {
  // The source jumps from 1 to 2 while the output carries on, so 1.5 lies in a cut between two
  // runs.
  const std::vector<SegmentMapping> mappings{{0, 0, 1, 1, 1}, {2, 1, 1, 1, 1}};
  std::vector<CursorDataPoint> events;
  for (int k = 0; k <= 30; ++k) events.push_back(at(k * 0.1, 10.0 * k, 0));
  const auto trajectory = build(events, {}, {}, true, mappings);
  const auto end = cursorEventIndexAtOrBefore(trajectory.events, 1.5);
  ASSERT_TRUE(end);
  EXPECT_NEAR(trajectory.events[*end].timestamp, 1.0, 1e-12);
  EXPECT_NEAR(trajectory.events[*end].x, 100, 1e-9);  // the run's end sample, interpolated at 1.0
  const Point smoothed = trajectory.points[*end];
  const auto between = trajectory.position(1.5);
  ASSERT_TRUE(between);
  // At 100 pt/s the stored point trails the run's end by nearly 4 pt. Half a second is about 13
  // time constants, so the position has all but reached 100; the upper check allows equality for
  // that reason.
  EXPECT_GT(between->x, smoothed.x);
  EXPECT_LE(between->x, 100);
  // The second run's start is a reset, which keeps the filter from carrying over the cut.
  EXPECT_TRUE(trajectory.isReset(2.0));
}

TEST(CursorTimeBasedTrajectory, LatestClickTime) {
  // The cases cover a time inside the latest click's window, one after it has closed, a zero
  // window, and a time before the first click.
  const std::vector<double> clicks{1.0, 2.0};
  EXPECT_NEAR(*CursorTimeBasedTrajectory::latestClickTime(clicks, 2.1, 0.18), 2.18, 1e-12);
  EXPECT_EQ(CursorTimeBasedTrajectory::latestClickTime(clicks, 2.2, 0.18), std::nullopt);
  EXPECT_EQ(CursorTimeBasedTrajectory::latestClickTime(clicks, 2.1, 0), std::nullopt);
  EXPECT_EQ(CursorTimeBasedTrajectory::latestClickTime(clicks, 0.5, 0.18), std::nullopt);
}

}  // namespace
}  // namespace qf
