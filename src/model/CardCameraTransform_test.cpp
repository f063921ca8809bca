/*
 * Checks the card placement with hand-worked geometry for resting, zoomed, panned, overridden,
 * fill and follow cases. The cases start from one shared set of parameters and change only what
 * they examine. Derived pixel values are compared with a tolerance, while values that pass through
 * untouched are compared exactly. The last test covers the identity of background items, which the
 * same header declares.
 */
#include "model/CardCameraTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qf;

namespace {

// The content area is 1728 by 888, wider in shape than the 16:9 source, so fitting leaves bars at
// the sides and filling overflows vertically. Scale equals the zoom level unless a case turns that
// off.
CardCameraTransform::Parameters preview(double zoomLevel = 1, double progress = 0) {
  CardCameraTransform::Parameters parameters;
  parameters.plan = {{1920, 1080}, {96, 96, 1728, 888}, 24};
  parameters.scaleEqualsZoomLevel = true;
  parameters.sourceSize = {1920, 1080};
  parameters.panSpaceSize = {1920, 1080};
  parameters.zoomLevel = zoomLevel;
  parameters.zoomProgress = progress;
  return parameters;
}

// The expected figures are rounded to two decimals, which the tolerance of 0.01 allows for.
void expectRectNear(const Rect& actual, const Rect& expected, const char* what) {
  EXPECT_TRUE(rectsApproximatelyEqual(actual, expected, 0.01)) << what << ": " << actual.minX() << " " << actual.minY() << " " << actual.width()
                                                               << " " << actual.height();
}

}  // namespace

TEST(CardCameraTransform, RestingCardFitsTheContent) {
  const auto t = CardCameraTransform::make(preview());
  // The height limits the fit: 888 · 16/9 = 1578.67 wide, and half of the remaining 149.33 added
  // to 96 gives a left edge of 170.67.
  expectRectNear(t.baseCardRect, {170.67, 96, 1578.67, 888}, "base");
  EXPECT_EQ(t.fullBleedCardRect, Rect(0, 0, 1920, 1080));
  EXPECT_EQ(t.fullBleedGain, 1);
  EXPECT_EQ(t.scale, 1);
  EXPECT_EQ(t.unscaledCardOffset, (Vector{0, 0}));
  EXPECT_EQ(t.zoomReferenceCenter, (Point{960, 540}));
  EXPECT_EQ(t.cornerRadiusPixels, 24);
  EXPECT_EQ(t.scaledCardRect(), t.baseCardRect);
}

TEST(CardCameraTransform, ScaleFromZoomLevelGainAndProgress) {
  struct Case {
    const char* what;
    bool scaleEqualsZoom;
    double zoom, progress, extra;
    double scale, gain;
  };
  // A content rectangle 1600 wide in a 1920 canvas gives a full-bleed gain of 1.2.
  const Case cases[] = {
      {"scale equals zoom", true, 2, 0.3, 1, 2, 1},
      {"gain at full progress", false, 2, 1, 1, 2.4, 1.2},
      {"gain at no progress", false, 2, 0, 1, std::sqrt(5.32), 1.2},
      {"no zoom keeps gain 1", false, 1, 1, 1, 1, 1},
      {"zero zoom is no zoom", true, 0, 1, 1, 1, 1},
      {"negative zoom is no zoom", true, -2, 1, 1, 1, 1},
      {"NaN zoom is no zoom", true, std::numeric_limits<double>::quiet_NaN(), 1, 1, 1, 1},
      {"extra scale multiplies", true, 2, 1, 1.5, 3, 1},
      {"extra scale below 1 is ignored", true, 2, 1, 0.5, 2, 1},
  };
  for (const auto& c : cases) {
    auto parameters = preview(c.zoom, c.progress);
    // The content has the source's 16:9 shape, so the resting card fills it exactly and the gain
    // is 1920/1600.
    parameters.plan = {{1920, 1080}, {160, 90, 1600, 900}, 0};
    parameters.scaleEqualsZoomLevel = c.scaleEqualsZoom;
    parameters.extraScale = c.extra;
    // A pan is set in each case to show that it has no effect unless the zoom is above 1.
    parameters.panOffset = {100, 50};
    const auto t = CardCameraTransform::make(parameters);
    EXPECT_NEAR(t.scale, c.scale, 1e-9) << c.what;
    EXPECT_NEAR(t.fullBleedGain, c.gain, 1e-9) << c.what;
    // Written as a negation so that the NaN case is included, which a test for at most 1 would
    // miss.
    if (!(c.zoom > 1)) {
      EXPECT_EQ(t.unscaledCardOffset, (Vector{0, 0})) << c.what;
    }
  }
}

TEST(CardCameraTransform, PanOffsetAndOverride) {
  auto parameters = preview(2, 1);
  parameters.panOffset = {192, 108};
  auto t = CardCameraTransform::make(parameters);
  // A pan of 192 in a space 1920 wide is a tenth of the card's width, about 157.87 pixels to the
  // left.
  EXPECT_NEAR(t.unscaledCardOffset.dx, -192 * t.baseCardRect.width() / 1920, 1e-9);
  EXPECT_NEAR(t.unscaledCardOffset.dy, -108 * t.baseCardRect.height() / 1080, 1e-9);

  // A rejected override still counts as given: with a follow point the pan follows the progress.
  parameters.zoomProgress = 0.5;
  // Zero width is what makes this override unusable.
  parameters.cardRectOverride = Rect{0, 0, 0, 100};
  parameters.followPoint = Point{0.5, 0.5};
  t = CardCameraTransform::make(parameters);
  expectRectNear(t.baseCardRect, {170.67, 96, 1578.67, 888}, "override ignored");
  // Half the progress leaves half the pan, about 78.93 pixels.
  EXPECT_NEAR(t.unscaledCardOffset.dx, -0.5 * 192 * t.baseCardRect.width() / 1920, 1e-9);
  parameters.followPointAbsolute = true;
  EXPECT_EQ(CardCameraTransform::make(parameters).unscaledCardOffset, (Vector{0, 0}));

  parameters.cardRectOverride = Rect{10, 20, 300, 200};
  EXPECT_EQ(CardCameraTransform::make(parameters).baseCardRect, Rect(10, 20, 300, 200));
}

TEST(CardCameraTransform, FillModeCoversTheContentUnlessAllowedToReveal) {
  auto parameters = preview(2, 1);
  parameters.plan = {{1080, 1920}, {0, 0, 1080, 1920}, 0};  // portrait canvas, landscape source
  parameters.fillContent = true;
  parameters.fillAnchor = {0, 0};
  parameters.panOffset = {-960, 0};  // pans the card right, uncovering the left edge
  auto t = CardCameraTransform::make(parameters);
  EXPECT_NEAR(t.baseCardRect.minX(), 0, 1e-9);  // anchor 0: flush with the left edge
  EXPECT_EQ(t.baseCardRect.height(), 1920);
  // Before the covering shift the left edge would be drawn at 540. Correcting the offset by −540/2
  // brings it back to 0.
  EXPECT_NEAR(t.scaledCardRect().minX(), 0, 1e-6);

  parameters.leaveContentUncovered = true;
  EXPECT_GT(CardCameraTransform::make(parameters).scaledCardRect().minX(), 1);

  // Focal points outside [0, 1] are clamped.
  parameters.fillAnchor = {-4, 9};
  parameters.zoomLevel = 1;
  // The horizontal anchor −4 acts as 0. The vertical one has no influence here, because the card
  // already matches the content's height.
  EXPECT_NEAR(CardCameraTransform::make(parameters).baseCardRect.minX(), 0, 1e-9);
}

TEST(CardCameraTransform, FollowPointMovesTheCardUnderTheReferenceCentre) {
  auto parameters = preview(1, 0);
  parameters.fillContent = true;
  parameters.leaveContentUncovered = true;
  parameters.followPoint = Point{0.25, 0.5};
  const auto t = CardCameraTransform::make(parameters);
  const Rect drawn = t.scaledCardRect();
  // The filled card is 1728 wide from x = 96, so its quarter point rests at 528 and must move 432
  // right to reach 960. With no zoom the pull applies in full.
  EXPECT_NEAR(drawn.minX() + 0.25 * drawn.width(), 960, 1e-9);
  EXPECT_NEAR(drawn.minY() + 0.5 * drawn.height(), 540, 1e-9);
}

TEST(CardCameraTransform, AffineTransformMatchesTheScaledCardInBottomUpSpace) {
  auto parameters = preview(2, 1);
  parameters.panOffset = {100, -40};
  // The centre (300, 250) is away from the canvas centre, so an unmirrored centre would show up as
  // a wrong vertical position.
  parameters.zoomReferenceRect = Rect{100, 100, 400, 300};
  const auto t = CardCameraTransform::make(parameters);
  const Rect card = t.scaledCardRect();
  const Rect& base = t.baseCardRect;
  const double height = t.canvasRect.height();
  // The base card's bottom-left corner in bottom-up space lands on the drawn card's.
  const Point bottomLeft = t.affineTransform().apply({base.minX(), height - base.maxY()});
  EXPECT_NEAR(bottomLeft.x, card.minX(), 1e-9);
  // Flipping the axis turns the card's largest y into its lower edge, hence the height minus maxY.
  EXPECT_NEAR(bottomLeft.y, height - card.maxY(), 1e-9);
}

TEST(BackgroundItem, IdentityIsTheIdentifier) {
  const BackgroundItem a{"sunset", "Sunset", {Color::fromHex("#FF8800")}, "Wallpapers/sunset", std::nullopt};
  const BackgroundItem b{"sunset", "Renamed", {}, std::nullopt, std::nullopt};
  // Name, colours and image all differ here, yet equality and hash must agree, as hashed
  // containers require.
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<BackgroundItem>{}(a), std::hash<BackgroundItem>{}(b));
  EXPECT_NE(a, (BackgroundItem{"dawn", "Sunset", {}, std::nullopt, std::nullopt}));
}
