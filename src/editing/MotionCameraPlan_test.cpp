/*
 * Checks the camera plan in layers. Hand-made segments test how a pose is read at a time,
 * hand-made clips test the framing, pan and follow helpers, and whole inputs go through build to
 * test which segments come out. Further tests cover pane following, mapping pointer data through a
 * source crop, and the fit query of MotionPlan. Many comparisons are exact on doubles, so
 * reordering arithmetic in the tested code can fail them even when the result looks the same.
 */
#include "editing/MotionCameraPlan.h"
#include "editing/MotionPlan.h"
#include "layouts/LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

using Target = MotionCameraPlan::Target;
using Segment = MotionCameraPlan::Segment;

// Skips build, so a test controls each segment. The frame fills the 1000 by 500 capture, which
// makes focus fractions easy to convert by hand.
MotionCameraPlan planWith(std::vector<Segment> segments) {
  MotionCameraPlan plan;
  plan.segments = std::move(segments);
  plan.captureSize = {1000, 500};
  plan.visibleRect = Rect(0, 0, 1000, 500);
  plan.rest = Target{1, {0.5, 0.5}, 0, false};
  return plan;
}

TEST(MotionCameraPlan, PoseAtATime) {
  // The poses differ in scale, focus, progress and follow flag, so a mix-up of any field shows.
  // The segments touch at 2 and leave a gap from 3 to 4.
  const Target a{1, {0.5, 0.5}, 0, false}, b{2, {0.75, 0.5}, 1, true}, c{3, {0.25, 0.25}, 1, false};
  const auto plan = planWith({{1, 2, a, b, false}, {2, 3, b, c, true}, {4, 5, c, c, false}});
  const auto& rest = plan.rest;
  // Rest applies before the first segment, in the gap, at the exact end of the last segment and
  // for times that are not finite.
  for (double t : {-1.0, std::nan(""), double(INFINITY), 0.5, 3.5, 5.0}) EXPECT_EQ(plan.target(t), rest) << t;
  EXPECT_EQ(planWith({}).target(1), rest);
  EXPECT_EQ(plan.target(1), a);
  EXPECT_EQ(plan.target(2), b);  // the later of two touching segments governs
  // Eased at a quarter: e = 0.103515625; scale-weighted focus at the midpoint: (2/3, 0.5).
  EXPECT_DOUBLE_EQ(plan.target(1.25).progress, 0.103515625);
  EXPECT_DOUBLE_EQ(smootherstep(0.25), 0.103515625);
  const auto middle = plan.target(1.5);
  EXPECT_DOUBLE_EQ(middle.scale, 1.5);
  // Halfway between scales 1 and 2 the focus is averaged by scale: (1 * 0.5 + 2 * 0.75) / (1 + 2)
  // = 2/3, where a plain average would give 0.625.
  EXPECT_DOUBLE_EQ(middle.focus.x, 2.0 / 3.0);
  EXPECT_TRUE(middle.followsCursor);
  EXPECT_DOUBLE_EQ(plan.target(2.5).scale, 2.5);  // linear
  // Only the follow flag differs: `from` for the whole segment.
  const Target flagOnly{2, {0.5, 0.5}, 1, true};
  Target flagOff = flagOnly;
  flagOff.followsCursor = false;
  EXPECT_EQ(planWith({{0, 1, flagOff, flagOnly, false}}).target(0.5), flagOff);
}

TEST(MotionCameraPlan, CameraStateFromAPose) {
  auto plan = planWith({});
  // The focus is a quarter of the width right of centre: 0.25 * 1000 = 250. The pan is not
  // multiplied by the scale.
  EXPECT_EQ(plan.makeSample({2, {0.75, 0.5}, 1, false}).pan, (Vector{250, 0}));
  // At scale 2 the view is half the capture wide, so focus 0 spans -0.25 to 0.25 and reaches past
  // the left edge. The centred focus below spans 0.25 to 0.75 and reveals nothing.
  const auto edge = plan.makeSample({2, {0.0, 0.5}, 1, true});
  EXPECT_TRUE(edge.followsCursorWithinSafeZone);
  EXPECT_TRUE(edge.allowsBackgroundReveal);
  EXPECT_FALSE(plan.makeSample({2, {0.5, 0.5}, 1, true}).allowsBackgroundReveal);
  // At scale 1 the follow flag of the pose is ignored.
  EXPECT_FALSE(plan.makeSample({1, {0.0, 0.5}, 0, true}).followsCursorWithinSafeZone);
  // A frame without width gives the default state, not a division by zero.
  plan.visibleRect = Rect(0, 0, 0, 500);
  EXPECT_EQ(plan.makeSample({2, {0.75, 0.5}, 1, true}), MotionCameraPlan::Sample{});
}

TEST(MotionCameraPlan, PaneFollowCentreAndPlanEquality) {
  PaneFollowCameraPlan pane{{{0, 0}, {0.1, 0.1}, {0.2, 0.2}, {0.4, 0.4}}, {true, true, true, true}, 1};
  // With one second per sample, 2.5 lies halfway between 0.2 and 0.4. The long literal is the
  // exact double the interpolation yields.
  EXPECT_EQ(*pane.center(2.5), (Point{0.30000000000000004, 0.30000000000000004}));
  // When the later neighbour does not follow, the earlier centre is held; when the earlier one
  // does not, there is no centre at all.
  pane.follows[3] = false;
  EXPECT_EQ(pane.center(2.5), (Point{0.2, 0.2}));
  pane.follows[2] = false;
  EXPECT_FALSE(pane.center(2.5));
  EXPECT_FALSE(pane.center(9));
  // An interval of zero cannot place samples in time, so no centre is returned.
  EXPECT_FALSE((PaneFollowCameraPlan{pane.centers, pane.follows, 0}).center(1));

  auto a = planWith({{0, 1, {}, {}, false}});
  auto b = a;
  const Uuid x = Uuid::random(), y = Uuid::random();
  a.activeRegionIDs = {x, y};
  // Region ids compare as a set, whatever order they were listed in.
  b.activeRegionIDs = {y, x};
  EXPECT_EQ(a, b);
  b.paneFollow = pane;
  EXPECT_NE(a, b);
  b = a;
  // The smallest possible change to a time makes plans unequal: equality has no tolerance.
  b.segments[0].end = std::nextafter(1.0, 2.0);
  EXPECT_NE(a, b);
}

TEST(MotionCameraPlan, ClipFollowRuleAndMappingCheck) {
  MotionCameraPlan::Clip clip;
  clip.automatic = true;
  clip.target.scale = 2;
  clip.cursorSamples = {{1, Point{1, 1}}, {2, Point{2, 2}}};
  clip.clicks = {{1, {1, 1}}};
  EXPECT_TRUE(clip.canFollowCursor());
  // Losing the pointer position at the moment of the click is enough to rule out following,
  // although the later sample still has one.
  clip.cursorSamples[0].point.reset();
  EXPECT_FALSE(clip.canFollowCursor());
  clip.cursorSamples[0].point = Point{1, 1};
  clip.automatic = false;
  EXPECT_FALSE(clip.canFollowCursor());

  EXPECT_TRUE(MotionCameraPlan::mappingsAreValid(std::vector<SegmentMapping>{}));
  // The second mapping skips source time 5 to 6 and plays four source seconds at speed 2 in two
  // output seconds. Skipping source is allowed.
  EXPECT_TRUE(MotionCameraPlan::mappingsAreValid(std::vector{SegmentMapping{0, 0, 5, 5, 1}, SegmentMapping{6, 5, 4, 2, 2}}));
  // Source time may not run backwards: 4.9 lies inside the first mapping, which ends at 5.
  EXPECT_FALSE(MotionCameraPlan::mappingsAreValid(std::vector{SegmentMapping{0, 0, 5, 5, 1}, SegmentMapping{4.9, 5, 4, 2, 2}}));
  // The durations must agree with the speed: 4 / 2 is 2, and a millisecond off is already too
  // much.
  EXPECT_FALSE(MotionCameraPlan::mappingsAreValid(std::vector{SegmentMapping{0, 0, 4, 2.001, 2}}));
  EXPECT_FALSE(MotionCameraPlan::mappingsAreValid(std::vector{SegmentMapping{0, 0, 4, 2, 0}}));
}

TEST(MotionCameraFraming, FramedFocusClampsToTheFrame) {
  const Rect frame(0, 0, 1000, 1000);
  const Size capture{1000, 1000};
  EXPECT_EQ(MotionCameraPlan::framedFocus({600, 500}, 2, 0, 0, frame, capture), (Point{0.6, 0.5}));
  // At scale 2 the window is half the frame, so its centre stays between 0.25 and 0.75, and an aim
  // at 0.1 is clamped to 0.25.
  EXPECT_EQ(MotionCameraPlan::framedFocus({100, 500}, 2, 0, 0, frame, capture), (Point{0.25, 0.5}));
  // The reveal is a share of the window: 0.05 * 0.5 = 0.025 past the edge, hence 0.225. The next
  // two lines show it limited to the range 0 to 0.08.
  EXPECT_EQ(MotionCameraPlan::framedFocus({100, 500}, 2, 0, 0.05, frame, capture), (Point{0.225, 0.5}));
  EXPECT_EQ(MotionCameraPlan::framedFocus({100, 500}, 2, 0, 0.5, frame, capture), MotionCameraPlan::framedFocus({100, 500}, 2, 0, 0.08, frame, capture));
  EXPECT_EQ(MotionCameraPlan::framedFocus({100, 500}, 2, 0, -1, frame, capture), (Point{0.25, 0.5}));
  // The dead zone reaches 0.56 * 0.25 = 0.14 either side of the centre. An aim at 0.6 is inside,
  // so the camera stays; one at 0.8 moves it just far enough, to 0.8 - 0.14 = 0.66.
  EXPECT_EQ(MotionCameraPlan::framedFocus({600, 500}, 2, 0.56, 0, frame, capture), (Point{0.5, 0.5}));
  EXPECT_EQ(MotionCameraPlan::framedFocus({800, 500}, 2, 0.56, 0, frame, capture), (Point{0.66, 0.5}));

  MotionCameraPlan::Clip clip;
  clip.automatic = true;
  clip.target = {3, {0.5, 0.5}, 1, false};
  clip.clicks = {{1, {200, 300}}, {2, {500, 300}}};
  const auto framed = MotionCameraPlan::framingTarget(clip, Rect(0, 0, 800, 600), {800, 600});
  // The clicks are 300 apart, so the requested scale 3 is lowered to about 2.35, where they span
  // 88% of the window width.
  EXPECT_NEAR(framed.scale, 0.88 * 800 / 300, 1e-12);
  EXPECT_EQ(framed.progress, 1.0);

  // A click whose pan cannot start a minimum hold after the hold start: the pans do not fit.
  auto tuning = MotionCameraPlan::Tuning::make(MotionSpeed::normal, MotionSpeed::normal, MotionSpeed::normal, MotionStyle::steady, MotionResponse::balanced);
  MotionCameraPlan::Clip panning;
  panning.automatic = true;
  panning.target = {2, {0.5, 0.5}, 1, false};
  // The click comes just 0.2 seconds after the hold starts at 1.
  panning.clicks = {{1.2, {950, 500}}};
  EXPECT_FALSE(MotionCameraPlan::clickPanSegments(panning, tuning, 1, 5, Rect(0, 0, 1000, 1000), {1000, 1000}));
  panning.clicks = {{3.5, {950, 500}}};
  auto pans = MotionCameraPlan::clickPanSegments(panning, tuning, 1, 5, Rect(0, 0, 1000, 1000), {1000, 1000});
  ASSERT_TRUE(pans);
  // A hold, a pan that lands exactly on the click at 3.5, and a hold to the end. The click at 0.95
  // is clamped to focus 0.75.
  ASSERT_EQ(pans->size(), 3u);
  EXPECT_EQ((*pans)[1].end, 3.5);
  EXPECT_EQ((*pans)[1].to.focus, (Point{0.75, 0.5}));
}

TEST(MotionCameraFollow, PointerLookupAndFollowSteps) {
  const std::vector<MotionCameraPlan::CursorAimEvent> aims{{1, Point{0, 0}}, {2, Point{100, 50}}, {3, std::nullopt}, {4, Point{7, 7}}};
  EXPECT_EQ(MotionCameraPlan::cursorPoint(aims, 1), (Point{0, 0}));
  EXPECT_EQ(MotionCameraPlan::cursorPoint(aims, 1.5), (Point{50, 25}));
  // Towards a sample without a point the last known position is held, not blended. After that
  // sample, and after the very last one, the pointer is unknown.
  EXPECT_EQ(MotionCameraPlan::cursorPoint(aims, 2.5), (Point{100, 50}));
  EXPECT_FALSE(MotionCameraPlan::cursorPoint(aims, 3.5));
  EXPECT_FALSE(MotionCameraPlan::cursorPoint(aims, 4.5));

  auto tuning = MotionCameraPlan::Tuning::make(MotionSpeed::normal, MotionSpeed::normal, MotionSpeed::normal, MotionStyle::steady, MotionResponse::balanced);
  const Rect frame(0, 0, 1000, 1000);
  MotionCameraPlan::Clip clip;
  clip.automatic = true;
  const Target pose{2, {0.5, 0.5}, 1, true};
  clip.target = pose;
  clip.cursorSamples = {{0, Point{510, 500}}, {5, Point{510, 500}}};  // inside the dead zone
  // Holds are stepped at 60 per second and a partial step counts as one: 1.01 seconds is 60.6
  // steps, so 61 segments.
  for (auto [length, count] : {std::pair{1.0, 60u}, std::pair{1.01, 61u}}) {
    auto hold = MotionCameraPlan::followHold({{1, 1 + length, pose, pose, false}}, clip, tuning, frame, {1000, 1000}, {0, 0});
    ASSERT_EQ(hold.segments.size(), count);
    EXPECT_TRUE(hold.segments.back().linear);
    EXPECT_EQ(hold.segments.back().to.focus, (Point{0.5, 0.5}));
    EXPECT_EQ(hold.velocity, (Vector{0, 0}));
  }
  // Far away: the camera moves, but never faster than 6 · panSpeedFactor windows per second.
  clip.cursorSamples = {{0, Point{990, 500}}, {5, Point{990, 500}}};
  auto chase = MotionCameraPlan::followHold({{1, 2, pose, pose, false}}, clip, tuning, frame, {1000, 1000}, {0, 0});
  for (const auto& s : chase.segments) EXPECT_LE(2 * 1000 / 1000.0 * (s.to.focus.x - s.from.focus.x), 6 * (s.end - s.start) + 1e-12);
  EXPECT_GT(chase.segments.back().to.focus.x, 0.5);
  // With no response the camera never moves, however far away the pointer is.
  tuning.followResponse = 0;
  auto still = MotionCameraPlan::followHold({{1, 2, pose, pose, false}}, clip, tuning, frame, {1000, 1000}, {0, 0});
  EXPECT_EQ(still.segments.back().to.focus, (Point{0.5, 0.5}));

  auto out = MotionCameraPlan::followZoomOut(pose, clip, tuning, 2, 2.7, frame, {1000, 1000}, 1.0, {0.5, 0.5}, {0, 0});
  ASSERT_FALSE(out.empty());
  // The zoom-out has to finish exactly at rest with the follow flag off, or the pose would jump
  // when the last segment ends.
  EXPECT_EQ(out.back().to, (Target{1.0, {0.5, 0.5}, 0, false}));
}

// Linear units make a region's level its scale, so the expected numbers can be read straight from
// the regions.
MotionCameraPlan::BuildInput input(std::vector<ZoomRegion> regions, Size capture = {1000, 1000}) {
  MotionCameraPlan::BuildInput in;
  in.zoomRegions = std::move(regions);
  in.captureSize = capture;
  in.zoomLevelUnits = ZoomLevelUnits::linear;
  return in;
}

// The default rectangle is centred on (0.5, 0.5), so its focus needs no clamping at any scale.
ZoomRegion custom(double start, double duration, double level, Rect rect = Rect(0.4, 0.4, 0.2, 0.2)) {
  return ZoomRegion{Uuid::random(), start, duration, level, ZoomType::custom, ZoomOrigin::manual, FollowStyle::balanced, rect};
}

TEST(MotionCameraPlanBuilder, DegenerateInputsAndTheRestPose) {
  auto none = MotionCameraPlan::build(input({}, {0, 0}));
  EXPECT_TRUE(none.segments.empty());
  // A capture without size returns before the rest pose is computed, leaving the default centre.
  EXPECT_EQ(none.rest.focus, (Point{0.5, 0.5}));
  auto in = input({}, {600, 400});
  in.visibleContentRectInCapture = Rect(0, 0, 400, 300);
  auto plan = MotionCameraPlan::build(in);
  EXPECT_TRUE(plan.segments.empty());
  // The visible content's centre is (200, 150), and as a fraction of the whole 600 by 400 capture
  // that is 1/3 and 0.375.
  EXPECT_NEAR(plan.rest.focus.x, 1.0 / 3.0, 1e-15);
  EXPECT_EQ(plan.rest.focus.y, 0.375);
  EXPECT_FALSE(plan.paneFollow);
  // Unusable regions and mappings.
  for (auto region : {custom(-1, 2, 2), custom(1, 0, 2), custom(1, 2, INFINITY), custom(1, 2, 1.0)})
    EXPECT_TRUE(MotionCameraPlan::build(input({region})).segments.empty());
  auto badMapping = input({custom(1, 3, 2)});
  // A playback speed of zero could not be converted to output time, so the whole mapping list is
  // refused.
  badMapping.segmentMappings = {SegmentMapping{0, 0, 5, 5, 0}};
  EXPECT_TRUE(MotionCameraPlan::build(badMapping).segments.empty());
}

TEST(MotionCameraPlanBuilder, ACustomRegionZoomsInHoldsAndZoomsOut) {
  auto in = input({custom(2, 4, 4)});
  auto plan = MotionCameraPlan::build(in);
  ASSERT_EQ(plan.segments.size(), 3u);
  EXPECT_EQ(plan.segments.front().start, 2);
  EXPECT_EQ(plan.segments.back().end, 6);
  EXPECT_EQ(plan.target(4).scale, 4.0);
  EXPECT_EQ(plan.target(4).focus, (Point{0.5, 0.5}));
  EXPECT_EQ(plan.activeRegionIDs.size(), 1u);
  in.zoomLevelUnits = ZoomLevelUnits::area;
  // Level 4 read as an area is scale 2, where the linear reading above gave 4.
  EXPECT_EQ(MotionCameraPlan::build(in).target(4).scale, 2.0);
}

TEST(MotionCameraPlanBuilder, CutsSplitRegionsIntoEpochsAndNearbyClipsJoin) {
  // A region across a deleted stretch: two clips that each zoom in and out.
  auto across = input({custom(3, 4, 2)});
  // The region runs from 3 to 7 and source 4 to 5 is cut out. Its pieces land on output 3–4 and
  // 4–6: they touch, but lie in different epochs, so they do not join.
  across.segmentMappings = {SegmentMapping{0, 0, 4, 4, 1}, SegmentMapping{5, 4, 5, 5, 1}};
  auto cut = MotionCameraPlan::build(across);
  ASSERT_EQ(cut.segments.size(), 6u);
  EXPECT_EQ(cut.target(3.99).scale > 1, true);
  // Mappings that continue each other keep one clip.
  across.segmentMappings = {SegmentMapping{0, 0, 5, 5, 1}, SegmentMapping{5, 5, 5, 5, 1}};
  EXPECT_EQ(MotionCameraPlan::build(across).segments.size(), 3u);

  // Two regions 0.2 s apart pan from one to the other; 0.5 s apart they zoom out in between.
  auto near = input({custom(1, 3, 2, Rect(0.3, 0.4, 0.1, 0.1)), custom(4.2, 3, 2, Rect(0.6, 0.4, 0.1, 0.1))});
  auto joined = MotionCameraPlan::build(near);
  // Back at rest only before the first zoom-in and after the last zoom-out.
  EXPECT_EQ(std::count_if(joined.segments.begin(), joined.segments.end(), [](const Segment& s) { return s.from.scale == 1.0; }), 1);
  EXPECT_EQ(std::count_if(joined.segments.begin(), joined.segments.end(), [](const Segment& s) { return s.to.scale == 1.0; }), 1);
  EXPECT_GT(joined.target(4.1).scale, 1.0);
  // The first region ends at 4, so the gap grows from 0.2 to 0.5 seconds, beyond the 0.35 allowed,
  // and the camera is at rest at 4.2.
  near.zoomRegions[1].startTime = 4.5;
  auto apart = MotionCameraPlan::build(near);
  EXPECT_EQ(apart.target(4.2).scale, 1.0);
}

TEST(PaneFollowCameraPlan, SamplesAndPaneCoverage) {
  auto always = [](double) { return std::optional(PaneFollowCameraPlan::PaneFrame{{0.5, 0.5}, {0.5, 0.5}, {0, 0}}); };
  auto nowhere = [](double) { return std::optional<Point>(); };
  auto plan = PaneFollowCameraPlan::build(MotionResponse::balanced, 1, 10, always, nowhere);
  ASSERT_TRUE(plan);
  // At 60 samples a second the last index, 601, lies just past the ten-second end, so a lookup at
  // the end still has a neighbour.
  EXPECT_EQ(plan->centers.size(), 602u);
  EXPECT_EQ(plan->interval, 1.0 / 60.0);
  EXPECT_FALSE(PaneFollowCameraPlan::build(MotionResponse::balanced, 1, 0, always, nowhere));
  EXPECT_FALSE(PaneFollowCameraPlan::build(MotionResponse::balanced, 1, 10, [](double) { return std::optional<PaneFollowCameraPlan::PaneFrame>(); }, nowhere));
  auto secondHalf = PaneFollowCameraPlan::build(
      MotionResponse::balanced, 1, 10,
      [](double t) { return t < 5 ? std::nullopt : std::optional(PaneFollowCameraPlan::PaneFrame{{0.5, 0.5}, {0.3, 0.5}, {0, 0}}); }, nowhere);
  ASSERT_TRUE(secondHalf);
  // Index 10 is about 0.17 seconds, before the pane appears at 5, and holds a neutral centre;
  // index 400 is about 6.7 seconds, well after it.
  EXPECT_FALSE(secondHalf->follows[10]);
  EXPECT_EQ(secondHalf->centers[10], (Point{0.5, 0.5}));
  EXPECT_TRUE(secondHalf->follows[400]);
  // A run starts at the pointer (clamped), not at home.
  auto jump = PaneFollowCameraPlan::build(MotionResponse::balanced, 1, 1, always, [](double) { return std::optional(Point{0.95, 0.5}); });
  // Half the width is visible, so the centre can go no further right than 1 - 0.25 = 0.75.
  EXPECT_EQ(jump->centers[0], (Point{0.75, 0.5}));
  // A fully visible axis has no room to move and is pinned to 0.5; on the other, 0.2 is raised to
  // 0.25.
  EXPECT_EQ(PaneFollowCameraPlan::clampCenter({0.9, 0.2}, {1.0, 0.5}), (Point{0.5, 0.25}));
}

TEST(SourceCropMotionInputs, CarriesPointerDataOntoTheVisibleSource) {
  // The full capture is drawn in an 800 by 450 rectangle at (100, 50), half its size. The
  // capture's centre therefore lands on 100 + 400 = 500 and 50 + 225 = 275, right on the crop's
  // edge, which counts as inside.
  SourceCropGeometry crop{{1600, 900}, Rect(100, 50, 800, 450), Rect(100, 50, 400, 300), {3200, 1800}, {800, 600}};
  auto made = SourceCropMotionInputs::make({CursorDataPoint(1, 800, 450, "arrow"), CursorDataPoint(2, -1, 10, "arrow")},
                                           {RecordedPointerEvent{1, 1, RecordedPointerEventPhase::down, 0, 1, {800, 450}, true, true, std::nullopt}}, crop);
  EXPECT_EQ(made.cameraCursorEvents[0].x, 500);
  EXPECT_EQ(made.cameraCursorEvents[0].y, 275);
  EXPECT_EQ(made.cameraCursorEvents[0].isInsideCaptureRegion, true);
  EXPECT_EQ(made.cameraCursorEvents[1].isInsideCaptureRegion, false);
  EXPECT_EQ(made.cameraPointerEvents[0].isCaptureExcluded, std::nullopt);
  auto plain = SourceCropMotionInputs::make({CursorDataPoint(1, 800, 450, "arrow")}, {}, std::nullopt);
  EXPECT_EQ(plain.cameraCursorEvents[0].x, 800);

  // Presses known only by time take their position from the pointer samples. The one at 1.0 is
  // halfway between samples at 0.9 and 1.1, giving (150, 200); the one at 2.0 comes after the last
  // sample and is left out.
  auto timing = SourceCropMotionInputs::pointerEventsForCamera(std::nullopt, PointerEventCapability::timingOnly, {2.0, 1.0},
                                                               {CursorDataPoint(0.9, 100, 100, "arrow"), CursorDataPoint(1.1, 200, 300, "arrow")},
                                                               std::nullopt);
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_EQ(timing[0].timestamp, 1.0);
  EXPECT_NEAR(timing[0].locationInCapture.x, 150, 1e-9);
  EXPECT_NEAR(timing[0].locationInCapture.y, 200, 1e-9);
  EXPECT_TRUE(SourceCropMotionInputs::pointerEventsForCamera(std::nullopt, PointerEventCapability::unavailable, {1}, {}, std::nullopt).empty());
}

}  // namespace
}  // namespace qf


namespace qf {
namespace {

TEST(MotionPlan, EmptyPlanAndTheFramingQuery) {
  EXPECT_TRUE(MotionPlan::empty().camera.segments.empty());
  EXPECT_FALSE(MotionPlan::empty().camera.paneFollow);
  struct Case {
    LayoutMode mode;
    std::optional<bool> cameraHidden;
    LayoutFraming framing;
    bool fit;
  };
  // A split layout does not count as fit while its camera shows, whatever the framing says; hiding
  // the camera makes it count. In screen mode the framing alone decides.
  const Case cases[] = {{LayoutMode::split, std::nullopt, LayoutFraming::fit, false},
                        {LayoutMode::split, true, LayoutFraming::fit, true},
                        {LayoutMode::screen, std::nullopt, LayoutFraming::fit, true},
                        {LayoutMode::screen, std::nullopt, LayoutFraming::fill, false}};
  for (const auto& c : cases) {
    SelectedVariantRenderInput input;
    input.variant = test::variant("Wide", c.mode);
    input.variant.basePresentation.cameraHidden = c.cameraHidden;
    input.variant.basePresentation.screenFraming = c.framing;
    EXPECT_EQ(MotionPlan::screenFramingIsFit(LayoutRenderAdapter(input), 1), c.fit) << static_cast<int>(c.mode);
  }
}

}  // namespace
}  // namespace qf
