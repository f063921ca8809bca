#include "editing/MotionCameraPlanView.h"
#include "layouts/LayoutSmartCameraCompiler.h"
#include "layouts/LayoutTestSupport.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace Smart = LayoutSmartCameraCompiler;
namespace Follow = LayoutFollowCameraCompiler;

// A project whose only zoom region doubles the scale around the capture's centre from 3 s to 7 s.
MotionCameraPlan zoomPlan(Size capture) {
  MotionCameraPlan::BuildInput in;
  in.captureSize = capture;
  in.zoomLevelUnits = ZoomLevelUnits::linear;
  in.zoomRegions = {ZoomRegion{Uuid::random(), 3, 4, 2, ZoomType::custom, ZoomOrigin::manual, FollowStyle::balanced, Rect(0.25, 0.25, 0.5, 0.5)}};
  return MotionCameraPlan::build(in);
}

SourceCropGeometry wholeCapture(Size capture) {
  const Rect all(0, 0, capture.width, capture.height);
  return SourceCropGeometry{capture, all, all, capture, capture};
}

bool inside(const Rect& r, Point p) { return r.minX() <= p.x && p.x <= r.maxX() && r.minY() <= p.y && p.y <= r.maxY(); }

TEST(MotionCameraPlanView, ServesThePlansCameraState) {
  const auto plan = zoomPlan({1000, 500});
  const auto view = MotionCameraPlanView::make(plan);
  EXPECT_EQ(view->target(1), MotionCameraTarget{});  // before the zoom the screen rests
  const auto held = view->target(5);
  const auto sample = plan.sample(5);
  EXPECT_EQ(held.scale, 2);
  EXPECT_EQ(held.progress, 1);
  EXPECT_EQ(held.panX, sample.pan.dx);
  EXPECT_EQ(held.panY, sample.pan.dy);
  EXPECT_FALSE(view->paneFollowCenter(5));

  // The preview's cache key compares plans by value.
  LayoutSmartCameraCacheKey a, b;
  a.motionCameraPlan = view;
  b.motionCameraPlan = MotionCameraPlanView::make(zoomPlan({1000, 500}));
  EXPECT_NE(a, b);  // another region id
  b.motionCameraPlan = MotionCameraPlanView::make(plan);
  EXPECT_EQ(a, b);
  auto withPane = plan;
  withPane.paneFollow = PaneFollowCameraPlan{{{0.3, 0.5}}, {true}, PaneFollowCameraPlan::kInterval};
  b.motionCameraPlan = MotionCameraPlanView::make(withPane);
  EXPECT_NE(a, b);
  EXPECT_EQ(b.motionCameraPlan->paneFollowCenter(0), (Point{0.3, 0.5}));
}

TEST(MotionCameraPlanView, ASmartCameraCompileSeesTheZoom) {
  const Size capture{1200, 600};
  Smart::Inputs inputs;
  LayoutVariant v = test::variant("Wide");
  v.basePresentation = test::presentation(LayoutMode::floating);
  v.basePresentation.keepCursorClear = true;
  v.basePresentation.cameraSettings.alignment = AlignmentPosition::bottomRight;
  inputs.selectedVariantInput.variant = v;
  inputs.crop = wholeCapture(capture);
  inputs.renderPlan = RenderPlan{capture, Rect(0, 0, capture.width, capture.height), 0};
  inputs.duration = 10;
  const auto empty = Smart::compile(inputs);
  ASSERT_TRUE(empty);
  const Rect card = empty->spans.at(0).plan.footprints.normal;

  // A pointer resting, for the whole recording, where the doubled zoom carries it onto the card's
  // centre; at rest it lies clear of the card.
  const auto plan = zoomPlan(capture);
  const Point focus = plan.target(5).focus;
  ASSERT_EQ(plan.target(5).scale, 2);
  const Point pointer{capture.width * (focus.x + (card.midX() / capture.width - 0.5) / 2),
                      capture.height * (focus.y + (card.midY() / capture.height - 0.5) / 2)};
  ASSERT_FALSE(inside(card, pointer));
  inputs.cursorEvents = {CursorDataPoint(0, pointer.x, pointer.y, "arrow", true, false)};

  const auto unzoomed = Smart::compile(inputs);
  inputs.motionCameraPlan = MotionCameraPlanView::make(plan);
  const auto zoomed = Smart::compile(inputs);
  ASSERT_TRUE(unzoomed && zoomed);
  for (double t : {1.0, 5.0}) EXPECT_EQ(unzoomed->sample(t)->state, CameraPresentationState::normal) << t;
  EXPECT_EQ(zoomed->sample(1)->state, CameraPresentationState::normal);
  EXPECT_NE(zoomed->sample(5)->state, CameraPresentationState::normal);  // the card makes way for the zoomed pointer

  const auto footprint = Smart::activityFootprint(v.basePresentation, pointer, 5, 1, inputs);
  ASSERT_TRUE(footprint);
  EXPECT_NEAR(footprint->midX(), card.midX(), 1e-9);
  EXPECT_NEAR(footprint->midY(), card.midY(), 1e-9);
}

TEST(MotionCameraPlanView, AFollowCompileSeesTheZoomAndBecomesThePlansPaneFollow) {
  const Size capture{1920, 1080};
  Follow::Inputs inputs;
  LayoutVariant v = test::variant("Tall", LayoutMode::split, LayoutRatioID::vertical9x16);
  v.basePresentation.screenFraming = LayoutFraming::fill;
  v.basePresentation.splitFraction = 0.9;
  inputs.selectedVariantInput.variant = v;
  inputs.crop = wholeCapture(capture);
  inputs.renderPlan = RenderPlan{{1080, 1920}, Rect(0, 0, 1080, 1920), 0};
  inputs.duration = 10;
  const LayoutRenderAdapter adapter(inputs.selectedVariantInput);
  const double restWindow = Follow::observe(inputs, adapter, {}, 1).visibleFractionX;
  ASSERT_GT(restWindow, 0.2);
  ASSERT_LT(restWindow, 0.5);

  // The pointer stays near the right edge of the screen.
  const Point pointer{0.96 * capture.width, capture.height / 2};
  Follow::CursorTrajectoryLookup trajectory = [pointer](double) { return std::optional(pointer); };
  const auto plan = zoomPlan(capture);
  const auto followed = withPaneFollow(plan, inputs, trajectory);
  ASSERT_TRUE(followed.paneFollow);
  EXPECT_EQ(followed.segments, plan.segments);

  const auto view = MotionCameraPlanView::make(followed);
  // Unzoomed the pane's window stops at the media's right edge; zoomed to twice the size the
  // window is half as wide and reaches further right.
  EXPECT_NEAR(view->paneFollowCenter(1)->x, 1 - restWindow / 2, 1e-6);
  EXPECT_NEAR(view->paneFollowCenter(5)->x, 1 - restWindow / 4, 1e-4);
  EXPECT_EQ(view->paneFollowCenter(5)->y, 0.5);

  const auto flat = withPaneFollow(MotionCameraPlan::build({}), inputs, trajectory);
  ASSERT_TRUE(flat.paneFollow);
  EXPECT_NEAR(flat.paneFollow->center(5)->x, 1 - restWindow / 2, 1e-6);

  // A layout that follows nothing gets no pane-follow part, and a stale one is dropped.
  Follow::Inputs screenOnly = inputs;
  screenOnly.selectedVariantInput.variant = test::variant("Wide");
  EXPECT_FALSE(withPaneFollow(followed, screenOnly, trajectory).paneFollow);
}

}  // namespace
}  // namespace qf
