/*
 * Checks which layouts ask for pane following, what is observed of the pane at one output time,
 * where the pointer lands in the crop, and which inputs make two smart camera keys unequal. The
 * follow cases start from inputsFor and then vary the variant, the duration or the camera plan.
 * FixedZoom supplies a plan of known scale, which turns the expected fractions into plain
 * arithmetic.
 */
#include "layouts/LayoutFollowCameraCompiler.h"
#include "layouts/LayoutTestSupport.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace Follow = LayoutFollowCameraCompiler;
using test::presentation;
using test::section;
using test::variant;

class FixedZoom : public MotionCameraView {
public:
  explicit FixedZoom(double scale) : scale_(scale) {}
  MotionCameraTarget target(double) const override { return {scale_, 0, 0, 1, true, false}; }
  std::optional<Point> paneFollowCenter(double) const override { return std::nullopt; }
  // Compares by scale rather than by address, so two separately allocated plans can be equal; a
  // plan of another class makes the cast null and counts as different.
  bool isEqual(const MotionCameraView& other) const override {
    auto* zoom = dynamic_cast<const FixedZoom*>(&other);
    return zoom && zoom->scale_ == scale_;
  }

private:
  double scale_;
};

PresentationSpec fillSplit() {
  PresentationSpec p = presentation(LayoutMode::split);
  p.screenFraming = LayoutFraming::fill;
  return p;
}

// The source is uncropped 16:9 and the output 9:16, with no segment mappings. The duration has to
// be set here because Inputs starts at 0, which prepare refuses.
Follow::Inputs inputsFor(LayoutVariant v, std::vector<LayoutSection> sections = {}) {
  Follow::Inputs inputs;
  inputs.selectedVariantInput.variant = std::move(v);
  inputs.selectedVariantInput.sections = std::move(sections);
  inputs.crop = SourceCropGeometry{{1920, 1080}, Rect(0, 0, 1920, 1080), Rect(0, 0, 1920, 1080), {1920, 1080}, {1920, 1080}};
  inputs.renderPlan = RenderPlan{{1080, 1920}, Rect(0, 0, 1080, 1920), 0};
  inputs.duration = 10;
  return inputs;
}

TEST(LayoutFollowCameraCompiler, OnlyStoredFillSplitsNeedFollowing) {
  LayoutVariant fit = variant("Tall", LayoutMode::split);
  EXPECT_FALSE(Follow::needsPaneFollow(inputsFor(fit)));
  LayoutVariant hidden = variant("Tall");
  hidden.basePresentation = fillSplit();
  hidden.basePresentation.cameraHidden = true;
  EXPECT_FALSE(Follow::needsPaneFollow(inputsFor(hidden)));
  EXPECT_FALSE(Follow::prepare(inputsFor(hidden), {}));

  // A section that is a fill split only through the base it resolves to does not count on its own;
  // the base itself does.
  LayoutSection a = section(0, 5);
  LayoutVariant following = variant("Tall");
  PresentationSpec followsDefault = fillSplit();
  following.sectionPresentations[a.id] = presentation(LayoutMode::screen);
  EXPECT_FALSE(Follow::needsPaneFollow(inputsFor(following, {a})));
  following.sectionPresentations[a.id] = followsDefault;
  EXPECT_TRUE(Follow::needsPaneFollow(inputsFor(following, {a})));

  LayoutVariant base = variant("Tall");
  base.basePresentation = fillSplit();
  auto inputs = inputsFor(base);
  // An empty trajectory lookup does not keep prepare from returning a request.
  EXPECT_TRUE(Follow::prepare(inputs, {}));
  inputs.duration = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(Follow::prepare(inputs, {}));
  EXPECT_EQ(Follow::panSpeedFactor(MotionSpeed::slow), 0.65);
  EXPECT_EQ(Follow::panSpeedFactor(MotionSpeed::fast), 1.3);
}

TEST(LayoutFollowCameraCompiler, ObservationOfAWideSourceInATallPane) {
  LayoutVariant v = variant("Tall", LayoutMode::split, LayoutRatioID::vertical9x16);
  v.basePresentation = fillSplit();
  v.basePresentation.splitFraction = 0.9;  // a tall screen pane close to 9:16
  v.basePresentation.screenFocalPoint = {0, 0.5};
  auto inputs = inputsFor(v);
  LayoutRenderAdapter adapter(inputs.selectedVariantInput);
  auto o = Follow::observe(inputs, adapter, {}, 1);
  ASSERT_TRUE(o.isValid);
  // The pane is 1080 by 1728, so media filling its height is 3072 wide and 1080 / 3072, about
  // 0.352, of the width shows. The focal point at x = 0 asks for the left edge, so the rest centre
  // sits half a visible width in, at about 0.176.
  double paneWidth = 1080, paneHeight = 0.9 * 1920;
  double mediaWidth = 16.0 / 9.0 * paneHeight;
  EXPECT_NEAR(o.visibleFractionX, paneWidth / mediaWidth, 1e-12);
  EXPECT_NEAR(o.restCenter.x, o.visibleFractionX / 2, 1e-12);
  EXPECT_EQ(o.visibleFractionY, 1);
  EXPECT_EQ(o.restCenter.y, 0.5);
  // 69 units of the 1920 wide source become 110.4 in the 3072 wide media, about 0.102 of the
  // pane's width.
  EXPECT_NEAR(o.cursorMarginX, 69 * mediaWidth / 1920 / paneWidth, 1e-12);

  // The adapter is reused because the plan is part of the inputs, not of the adapter; scale 2
  // halves both fractions.
  inputs.motionCameraPlan = std::make_shared<FixedZoom>(2);
  auto zoomed = Follow::observe(inputs, adapter, {}, 1);
  EXPECT_NEAR(zoomed.visibleFractionX, o.visibleFractionX / 2, 1e-12);
  EXPECT_NEAR(zoomed.visibleFractionY, 0.5, 1e-12);

  LayoutVariant screenOnly = variant("Wide");
  auto other = inputsFor(screenOnly);
  EXPECT_FALSE(Follow::observe(other, LayoutRenderAdapter(other.selectedVariantInput), {}, 1).isValid);
}

TEST(LayoutFollowCameraCompiler, CursorPointInTheCrop) {
  SourceCropGeometry crop{{1000, 500}, Rect(0, 0, 2000, 1000), Rect(500, 0, 1000, 1000), {2000, 1000}, {1000, 1000}};
  Follow::CursorTrajectoryLookup at = [](double s) -> std::optional<Point> { return s < 5 ? Point{500, 250} : Point{100, 250}; };
  // (500, 250) in the 1000 by 500 capture is (1000, 500) in the 2000 by 1000 source; less the
  // crop's left edge of 500 and over its 1000 by 1000 size, that gives 0.5 on both axes. (100,
  // 250) becomes x = 200, left of the crop.
  auto inside = Follow::normalizedCursorPoint(at, {}, crop, 1);
  ASSERT_TRUE(inside);
  EXPECT_DOUBLE_EQ(inside->x, 0.5);
  EXPECT_DOUBLE_EQ(inside->y, 0.5);
  EXPECT_FALSE(Follow::normalizedCursorPoint(at, {}, crop, 6));  // outside the crop rectangle
  std::vector<SegmentMapping> mappings{{6, 0, 4, 4, 1}};
  EXPECT_FALSE(Follow::normalizedCursorPoint(at, mappings, crop, 1));  // output 1 shows source 7
}

TEST(LayoutSmartCameraCacheKey, EqualityIgnoresOnlyTheExcludedFlag) {
  LayoutSmartCameraCacheKey a;
  a.cursorEvents = {{1, 10, 20, InferredCursorType::arrow, true, false}};
  a.motionCameraPlan = std::make_shared<FixedZoom>(2);
  LayoutSmartCameraCacheKey b = a;
  b.cursorEvents[0].isCaptureExcluded = true;
  // A second allocation with the same scale, so equality here needs the plans compared by value.
  b.motionCameraPlan = std::make_shared<FixedZoom>(2);
  EXPECT_EQ(a, b);
  b.cursorScale = 1.5;
  EXPECT_NE(a, b);
  b = a;
  b.panSpeed = MotionSpeed::fast;
  EXPECT_NE(a, b);
  b = a;
  b.motionCameraPlan = std::make_shared<FixedZoom>(3);
  EXPECT_NE(a, b);
  b = a;
  // An engaged optional differs from an empty one even when its value is all defaults.
  b.selectedInput = SelectedVariantRenderInput{};
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qf
