/*
 * Checks how one preview moment becomes a card rectangle, zoom centre and scale, and how two pane
 * layouts blend during a morph. The pose is a template over a layout engine, so a stub engine
 * takes its place and hands back the panes a test puts in, which lets the expected rectangles be
 * worked out by hand. The pose tests start from a shared context without a layout, add an adapter,
 * a transition plan or both, and ask for the pose at one source time and one output time. The last
 * test calls the blend directly.
 */
#include "model/PreviewCardPose.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qf;

namespace {

// A small layout engine for the pose: presentations carry their panes directly, sections switch
// at source time 10 and one morph runs over output times 20 to 30 (boundary 25).
struct TestLayout {
  struct PresentationSpec {
    bool split = false;
    bool cameraHidden = false;
    bool fill = false;
    Point focal{0.5, 0.5};
    double scale = 1;
    LayoutPaneGeometry panes;
  };
  struct RenderAdapter {
    PresentationSpec before, after;
    std::optional<Rect> stageScreen;
  };
  struct TransitionPlan {
    PresentationSpec outgoing, incoming;
  };
  struct RenderSample {
    LayoutPaneGeometry panes;
    double morphProgress;
    bool isMorphing, isJoinedMorph;
  };
  struct CameraPlan {};

  static PresentationSpec presentation(const RenderAdapter& adapter, double sourceTime) { return sourceTime < 10 ? adapter.before : adapter.after; }
  static StageLayoutGeometry stageGeometry(const RenderAdapter& adapter, Rect canvas, Rect content, double, double) {
    return {canvas, content, adapter.stageScreen, std::nullopt};
  }
  static std::optional<LayoutMorph<PresentationSpec>> morph(const TransitionPlan& plan, double t) {
    if (t < 20 || t > 30) return std::nullopt;
    // Each half of the window covers half of the progress, and both ends belong to the morph: 20
    // gives 0, 22 gives 0.2, 25 gives 0.5 and 30 gives 1.
    const double raw = t < 25 ? 0.5 * (t - 20) / 5 : 0.5 + 0.5 * (t - 25) / 5;
    return LayoutMorph<PresentationSpec>{plan.outgoing, plan.incoming, raw, AnimationCurves::smootherstep(raw)};
  }
  // Ignores the request, so the rectangles a test sets are the ones the pose receives.
  static LayoutPaneGeometry resolvePanes(const PresentationSpec& presentation, const LayoutPaneRequest&) { return presentation.panes; }
  static RenderSample renderSample(const PresentationSpec&, const LayoutPaneGeometry& panes, double progress, bool morphing, bool joined) {
    return {panes, progress, morphing, joined};
  }
  static bool isSplitWithCameraShown(const PresentationSpec& p) { return p.split && !p.cameraHidden; }
  static bool fillsScreen(const PresentationSpec& p) { return p.fill; }
  static Point screenFocalPoint(const PresentationSpec& p) { return p.focal; }
  static double screenScale(const PresentationSpec& p) { return p.scale; }
};

using Pose = PreviewCardPose<TestLayout>;

// Sets neither an adapter nor a plan; each test adds what it needs. The three sizes are all 16:9.
Pose::Context context() {
  Pose::Context c;
  c.sourceSize = {1920, 1080};
  c.originalCaptureSize = {1440, 810};
  c.canvasPlan = RenderPlan::make(AspectRatioOption::auto_, std::nullopt, {1920, 1080}, 5, 10);
  c.presenterSourceSize = {1280, 720};
  return c;
}

}  // namespace

TEST(PreviewCardPose, WithoutALayoutTheCardFitsTheContent) {
  auto c = context();
  // A plan alone must not start a morph: output time 25 is the middle of the stub's window, yet
  // without an adapter the pose stays plain.
  c.transitionPlan = TestLayout::TransitionPlan{};
  PreviewZoomRenderState frame;
  frame.zoom = 2;
  frame.zoomProgress = 1;
  const auto pose = Pose::make(c, frame, 5, 25);
  EXPECT_FALSE(pose.presentation || pose.stageGeometry || pose.renderSample);
  EXPECT_FALSE(pose.isMorphing);
  EXPECT_EQ(pose.paneRect, c.canvasPlan.videoContentRect);
  EXPECT_EQ(pose.transform.baseCardRect, aspectFittedRect({1920, 1080}, c.canvasPlan.videoContentRect));
  EXPECT_EQ(pose.transform.zoomReferenceCenter, (Point{960, 540}));
  EXPECT_EQ(pose.transform.fullBleedGain, 1);
  EXPECT_EQ(pose.transform.scale, 2);
  EXPECT_EQ(pose.frameState, frame);
}

TEST(PreviewCardPose, LayoutPaneBecomesTheCardsRectangle) {
  auto c = context();
  TestLayout::PresentationSpec presentation;
  presentation.panes.screenPane = Rect{100, 100, 800, 600};
  presentation.panes.screenMediaRect = Rect{0, 0, 10, 10};
  presentation.fill = true;
  presentation.focal = {-3, 7};  // clamped to (0, 1)
  // The same presentation serves both sides of source time 10. The stage rectangle's centre is (50
  // + 200, 50 + 150), distinct from the pane's centre (500, 400).
  c.layoutAdapter = TestLayout::RenderAdapter{presentation, presentation, Rect{50, 50, 400, 300}};
  const auto pose = Pose::make(c, {}, 5, 0);
  EXPECT_EQ(pose.paneRect, Rect(100, 100, 800, 600));
  EXPECT_EQ(pose.renderPlan.videoContentRect, pose.paneRect);
  EXPECT_EQ(pose.renderPlan.finalCanvasSize, c.canvasPlan.finalCanvasSize);
  EXPECT_EQ(pose.renderSample->morphProgress, 0);
  // Outside a morph the media rectangle is no override; the over-wide card sits flush left.
  EXPECT_EQ(pose.transform.baseCardRect.minX(), 100);
  // At the pane's height of 600 a 16:9 card is about 1067 wide, so some 267 of it lies outside the
  // 800 wide pane.
  EXPECT_EQ(pose.transform.baseCardRect.height(), 600);
  EXPECT_EQ(pose.transform.zoomReferenceCenter, (Point{250, 200}));  // the stage's screen rectangle
}

TEST(PreviewCardPose, MorphBlendsPanesAndUsesThePane) {
  auto c = context();
  TestLayout::PresentationSpec out, in;
  out.split = true;
  out.cameraHidden = true;
  // The values are positional, so reordering the fields of LayoutPaneGeometry would change what
  // these numbers mean.
  out.panes = {Rect{0, 0, 1000, 1000}, Rect{0, 0, 1000, 1000}, 1, std::nullopt, std::nullopt, 0, 1, 0};
  in.panes = {Rect{100, 100, 500, 500}, Rect{200, 200, 300, 300}, 0, Rect{600, 600, 200, 100}, std::nullopt, 20, 1, 10};
  c.layoutAdapter = TestLayout::RenderAdapter{out, in, std::nullopt};
  c.transitionPlan = TestLayout::TransitionPlan{out, in};

  const auto pose = Pose::make(c, {}, 12, 25);  // raw progress 0.5, eased 0.5
  ASSERT_TRUE(pose.isMorphing);
  // Halfway, x goes from 0 to 100 and gives 50, and the width from 1000 to 500 gives 750. The
  // media rectangle gives 100 and 650 in the same way.
  EXPECT_EQ(pose.paneRect, Rect(50, 50, 750, 750));
  EXPECT_EQ(pose.transform.baseCardRect, Rect(100, 100, 650, 650));  // the blended media rectangle overrides
  // The adapter has no stage rectangle here, so the zoom centre falls back to the pane's, (425,
  // 425).
  EXPECT_EQ(pose.transform.zoomReferenceCenter, pose.paneRect.center());
  EXPECT_EQ(pose.renderSample->panes.screenOpacity, 1);  // fades only in the last third
  EXPECT_EQ(pose.renderSample->panes.presenterFrame, Rect(650, 625, 100, 50));  // grows out of its centre
  EXPECT_FALSE(pose.renderSample->isJoinedMorph);  // split, but its camera is hidden

  // The plan holds its own copies of the presentations, so this edit leaves the adapter alone. The
  // incoming side is not split, so the outgoing camera decides.
  c.transitionPlan->outgoing.cameraHidden = false;
  EXPECT_TRUE(Pose::make(c, {}, 12, 25).renderSample->isJoinedMorph);
}

TEST(PreviewCardPose, OpacityFadesInTheOuterThirds) {
  LayoutPaneGeometry visible, hidden;
  hidden.screenOpacity = 0;
  hidden.presenterOpacity = 0.5;
  struct Case {
    double raw, fadeOut, fadeIn;
  };
  // Raw 1/6 is halfway through the first third, hence a fade-in of 0.5; raw 5/6 is halfway through
  // the last, hence a fade-out of 0.5.
  const Case cases[] = {{0, 1, 0}, {1.0 / 6, 1, 0.5}, {0.5, 1, 1}, {2.0 / 3, 1, 1}, {5.0 / 6, 0.5, 1}, {1, 0, 1}};
  for (const auto& c : cases) {
    // Raw and eased progress must not be swapped: at raw 1/6 the eased value is only about 0.035,
    // which would give a fade-in near 0.1.
    const double t = AnimationCurves::smootherstep(c.raw);
    EXPECT_NEAR(blendMorphPanes(visible, hidden, t, c.raw).screenOpacity, c.fadeOut, 1e-12) << c.raw;
    EXPECT_NEAR(blendMorphPanes(hidden, visible, t, c.raw).screenOpacity, c.fadeIn, 1e-12) << c.raw;
    // Presenter opacity has no thirds and follows the eased value throughout, for example 0.75 at
    // the middle.
    EXPECT_NEAR(blendMorphPanes(visible, hidden, t, c.raw).presenterOpacity, 1 + t * (0.5 - 1), 1e-12) << c.raw;
  }
  LayoutPaneGeometry withCamera;
  withCamera.presenterFrame = Rect{0, 0, 100, 50};
  EXPECT_EQ(blendMorphPanes(withCamera, {}, 0.5, 0.5).presenterFrame, Rect(25, 12.5, 50, 25));  // shrinks into its centre
  EXPECT_FALSE(blendMorphPanes({}, {}, 0.5, 0.5).presenterFrame);
  LayoutPaneGeometry screenOnly;
  // A screen pane that only one side has keeps its full rectangle, unlike the presenter frame
  // above, which shrinks.
  screenOnly.screenPane = Rect{1, 2, 3, 4};
  EXPECT_EQ(blendMorphPanes(screenOnly, {}, 0.9, 0.9).screenPane, Rect(1, 2, 3, 4));
}
