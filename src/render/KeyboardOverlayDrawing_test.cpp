/*
 * Checks the overlay's scale, sizes and placement by arithmetic, and its painting by sampling
 * single pixels of the rendered picture. Text widths depend on the desktop's font, so expected
 * widths are built from the layout's own key widths or from basicOverlaySize, while heights and
 * margins are compared with fixed numbers. Sample points are chosen clear of the glyphs, so the
 * colour read there belongs to a fill alone.
 */
#include "render/KeyboardOverlayDrawing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "model/KeyboardOverlayTimeline.h"

namespace qf {
namespace {

// The widths reach both limits and a value between them: 1280 gives 0.72, raised to 1.05, 1920
// gives 1.08 unchanged, and 3840 gives 2.16, cut to 2.1. At 1.08 the margin would be 24 + 16 *
// 0.08 = 25.28, so its floor of 28 shows. The basic style keeps 1 and 18 even at 3840.
TEST(KeyboardOverlayScale, GrowsWithTheCanvasWithinItsLimits) {
  struct Case {
    KeyboardOverlayStyle style;
    double width;
    double factor;
    double margin;
  };
  for (const Case c : {Case{KeyboardOverlayStyle::keycapsDark, 1920, 1.08, 28}, Case{KeyboardOverlayStyle::keycapsDark, 3840, 2.1, 41.6},
                       Case{KeyboardOverlayStyle::solidKeycaps, 1280, 1.05, 28}, Case{KeyboardOverlayStyle::basicDark, 3840, 1, 18}}) {
    const auto scale = KeyboardOverlayScale::make(c.style, c.width);
    EXPECT_NEAR(scale.factor, c.factor, 1e-9) << c.width;
    EXPECT_NEAR(scale.margin, c.margin, 1e-9) << c.width;
  }
}

// The single-key table has height 42 and padding 5, so the plate is 42 * 1.08 + 2 * 5 * 1.08 =
// 56.16 high, raised to 57.
TEST(GroupedOverlayLayout, OneKeyOnA1920CanvasHasA57PixelPlate) {
  const auto layout = GroupedOverlayLayout::make({"A"}, 1.08);
  EXPECT_NEAR(layout.metrics.keyHeight, 45.36, 1e-9);
  EXPECT_EQ(layout.overlaySize.height, 57);
  ASSERT_EQ(layout.keyWidths.size(), 1u);
  EXPECT_NEAR(layout.keyWidths[0], 44 * 1.08, 1e-9);  // a narrow letter takes the narrowest keycap
  EXPECT_EQ(layout.overlaySize.width, std::ceil(2 * 5 * 1.08 + 44 * 1.08));
  // A group: keycaps at least 42 wide and 44 high, two separators between three keys.
  const auto group = GroupedOverlayLayout::make({"\u21E7", "\u2318", "K"}, 1.0);
  EXPECT_EQ(group.overlaySize.height, std::ceil(44 + 16));
  double keys = 0;
  for (double w : group.keyWidths) {
    keys += w;
    EXPECT_GE(w, 42);
  }
  // Paddings of 8 on both sides, two separators of 9, and a spacing of 4 before and after each
  // separator.
  EXPECT_EQ(group.overlaySize.width, std::ceil(16 + keys + 2 * 9 + 4 * 4));
}

TEST(KeyboardOverlayImage, IsPlacedByItsMarginAndNothingWhenHidden) {
  const std::vector<std::string> tokens{"\u2303", "\u21E7", "K"};
  const auto basic = renderKeyboardOverlayImage(tokens, true, true, KeyboardOverlayPosition::bottomRight, KeyboardOverlayStyle::basicDark,
                                                KeyboardOverlayAccentPreset::sameAsKeycap, "", 1, 1920, 1080);
  ASSERT_TRUE(basic);
  const Size size = basicOverlaySize(tokens, 1920);
  EXPECT_EQ(basic->image.width(), size.width);
  // 34.56 + 28 = 62.56 is above the floor of 44, so the pill is 63 high.
  EXPECT_EQ(basic->image.height(), std::ceil(std::max(1920 * 0.018 + 28, 44.0)));
  EXPECT_DOUBLE_EQ(basic->topLeft.x, 1920 - size.width - 18);
  EXPECT_DOUBLE_EQ(basic->topLeft.y, 1080 - size.height - 18);
  // A narrow canvas keeps the 16 px font and the 44 px pill.
  EXPECT_EQ(basicOverlaySize(tokens, 640).height, 44);

  const auto keycaps = renderKeyboardOverlayImage({"A"}, true, false, KeyboardOverlayPosition::topLeft, KeyboardOverlayStyle::keycapsDark,
                                                  KeyboardOverlayAccentPreset::sameAsKeycap, "", 1, 1920, 1080);
  ASSERT_TRUE(keycaps);
  EXPECT_EQ(keycaps->image.height(), 57);
  EXPECT_DOUBLE_EQ(keycaps->topLeft.x, 28);
  EXPECT_DOUBLE_EQ(keycaps->topLeft.y, 28);

  // Hidden with tokens, then visible without them: either condition alone must give no picture.
  EXPECT_FALSE(renderKeyboardOverlayImage(tokens, false, true, KeyboardOverlayPosition::center, KeyboardOverlayStyle::basicDark,
                                          KeyboardOverlayAccentPreset::sameAsKeycap, "", 1, 1920, 1080));
  EXPECT_FALSE(renderKeyboardOverlayImage({}, true, true, KeyboardOverlayPosition::center, KeyboardOverlayStyle::basicDark,
                                          KeyboardOverlayAccentPreset::sameAsKeycap, "", 1, 1920, 1080));
}

TEST(KeyboardOverlayImage, BasicPillsAreBlackOrWhiteWithRoundedCorners) {
  struct Case {
    KeyboardOverlayStyle style;
    QColor fill;  // premultiplied over nothing
  };
  for (const Case c : {Case{KeyboardOverlayStyle::basicDark, QColor::fromRgbF(0, 0, 0, 0.78f)},
                       Case{KeyboardOverlayStyle::basicLight, QColor::fromRgbF(1, 1, 1, 0.92f)}}) {
    const auto image = renderKeyboardOverlayImage({"A"}, true, false, KeyboardOverlayPosition::center, c.style,
                                                  KeyboardOverlayAccentPreset::sameAsKeycap, "", 1, 1920, 1080);
    ASSERT_TRUE(image);
    // Text starts at x = 24 and the pill's side is straight at half height, so x = 4 reads the
    // plain fill.
    const QColor inside = image->image.pixelColor(4, image->image.height() / 2);
    // pixelColor undoes the premultiplication, so the channels compare directly with the
    // unmultiplied fill. The tolerance leaves room for 8-bit rounding, where one step is about
    // 0.004.
    EXPECT_NEAR(inside.alphaF(), c.fill.alphaF(), 0.01);
    EXPECT_NEAR(inside.redF(), c.fill.redF(), 0.01);
    // Radius 12: the very corner is empty.
    EXPECT_EQ(image->image.pixelColor(0, 0).alpha(), 0);
  }
}

TEST(KeyboardOverlayImage, KeycapGroupsLeadWithTheAccentAndPressingLowersTheFaces) {
  const std::vector<std::string> tokens{"\u21E7", "\u2318", "K"};
  const auto theme = KeyboardOverlayTheme::make(KeyboardOverlayStyle::keycapsDark, KeyboardOverlayAccentPreset::red, "");
  const auto released = renderKeyboardOverlayImage(tokens, true, false, KeyboardOverlayPosition::center, KeyboardOverlayStyle::keycapsDark,
                                                   KeyboardOverlayAccentPreset::red, "", 1, 1920, 1080);
  ASSERT_TRUE(released);
  const auto layout = GroupedOverlayLayout::make(tokens, 1.08);
  const auto& m = layout.metrics;
  // The first keycap's face, near its left edge and halfway down: the accent colour.
  const QColor first = released->image.pixelColor(int(m.containerHorizontalPadding + 4), int(m.containerVerticalPadding + m.keyHeight / 2));
  // Four pixels into the keycap lies past the face's inset of about 1 and short of the text, which
  // has a padding of 11 * 1.08 = 11.88.
  EXPECT_NEAR(first.redF(), theme.accentFace.red, 0.02);
  EXPECT_NEAR(first.greenF(), theme.accentFace.green, 0.02);
  // The second keycap is neutral.
  const double secondX = m.containerHorizontalPadding + layout.keyWidths[0] + 2 * m.interItemSpacing + m.separatorWidth + 4;
  // secondX steps over the first keycap, a spacing, the separator and another spacing, the same
  // walk the painting makes, then goes 4 pixels in.
  const QColor second = released->image.pixelColor(int(secondX), int(m.containerVerticalPadding + m.keyHeight / 2));
  EXPECT_NEAR(second.redF(), theme.neutralFace.red, 0.02);
  // Pressed, the body shows through at 0.28 of its colour where released it was opaque: the row
  // just below the face's released bottom edge.
  const int bodyRow = int(m.containerVerticalPadding + m.keyHeight - m.faceBottomInset / 2);
  // At 1.08 the body ends at 8.64 + 47.52 = 56.16. The released face ends at 52.92 and the pressed
  // one at 54.0, so row 54 lies below both and shows the body in either state. What changes there
  // is the body's alpha, not the face's edge.
  const auto pressed = renderKeyboardOverlayImage(tokens, true, true, KeyboardOverlayPosition::center, KeyboardOverlayStyle::keycapsDark,
                                                  KeyboardOverlayAccentPreset::red, "", 1, 1920, 1080);
  ASSERT_TRUE(pressed);
  const int x = int(m.containerHorizontalPadding + layout.keyWidths[0] / 2);
  EXPECT_NE(released->image.pixelColor(x, bodyRow), pressed->image.pixelColor(x, bodyRow));
}

// The same pixel beside the text is read at opacities outside the range and within it; 3.0 must
// match 1.0, and -1.0 must leave the pixel empty.
TEST(KeyboardOverlayImage, OpacityIsHeldBetweenNothingAndFull) {
  auto alphaAt = [](double opacity) {
    const auto image = renderKeyboardOverlayImage({"A"}, true, false, KeyboardOverlayPosition::center, KeyboardOverlayStyle::basicDark,
                                                  KeyboardOverlayAccentPreset::sameAsKeycap, "", opacity, 1920, 1080);
    return image->image.pixelColor(4, image->image.height() / 2).alphaF();
  };
  EXPECT_NEAR(alphaAt(3.0), alphaAt(1.0), 1e-6);
  EXPECT_NEAR(alphaAt(-1.0), 0.0, 1e-6);
  // The painter's opacity multiplies the fill's own alpha: 0.78 * 0.5 = 0.39.
  EXPECT_NEAR(alphaAt(0.5), 0.78 * 0.5, 0.01);
}

TEST(KeyboardOverlayViewLayout, ThePreviewShowsTheExportsOverlayInPoints) {
  const auto exported = renderKeyboardOverlayImage({"A"}, true, false, KeyboardOverlayPosition::bottomRight, KeyboardOverlayStyle::keycapsDark,
                                                   KeyboardOverlayAccentPreset::sameAsKeycap, "", 1, 1920, 1080);
  ASSERT_TRUE(exported);
  // A 960 by 540 area at 0.5 points per pixel stands for the whole 1920 by 1080 canvas, so the two
  // results can be compared directly. The margin of 28 pixels becomes 14 points.
  const auto view = keyboardOverlayViewLayout({"A"}, KeyboardOverlayStyle::keycapsDark, KeyboardOverlayPosition::bottomRight, {960, 540}, 1920, 0.5);
  ASSERT_TRUE(view);
  EXPECT_DOUBLE_EQ(view->size.width, exported->image.width() * 0.5);
  EXPECT_DOUBLE_EQ(view->size.height, exported->image.height() * 0.5);
  EXPECT_DOUBLE_EQ(view->topLeft.x, 960 - view->size.width - 14);
  EXPECT_DOUBLE_EQ(view->topLeft.y, 540 - view->size.height - 14);
  // The inspector's sample (0.7 points per pixel, 640 pixels wide) uses the smallest scale.
  EXPECT_DOUBLE_EQ(KeyboardOverlayScale::make(KeyboardOverlayStyle::keycapsDark, 640).factor, 1.05);
  // The layout refuses an empty token list just as the rendering does.
  EXPECT_FALSE(keyboardOverlayViewLayout({}, KeyboardOverlayStyle::keycapsDark, KeyboardOverlayPosition::center, {960, 540}, 1920, 0.5));
}

}  // namespace
}  // namespace qf
