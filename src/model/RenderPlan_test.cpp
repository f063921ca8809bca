/*
 * Checks the canvas and card geometry of a frame against hand-worked sizes, then how the stage
 * records compare and how camera states are read from text. The first two tests run tables of
 * cases through canvasSize and make, and odd, zero and NaN inputs stand among the ordinary ones.
 */
#include "model/RenderPlan.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qf;

TEST(RenderPlan, CanvasSizes) {
  using O = AspectRatioOption;
  struct Case {
    O option;
    std::optional<Size> target;
    Size source;
    Size expected;
  };
  const Size hd{1920, 1080};
  // For 9:16 without a target the width stays 1920 and the height is 1920 × 16 / 9 = 3413.3,
  // raised to 3414. With a target, auto_ takes the target's shape and not the source's: a 1000 ×
  // 1000 source still gives 1920 × 1080.
  const Case cases[] = {
      {O::auto_, hd, hd, {1920, 1080}},         {O::widescreen_16_9, hd, hd, {1920, 1080}}, {O::square_1_1, hd, hd, {1080, 1080}},
      {O::vertical_9_16, hd, hd, {1080, 1920}}, {O::classic_4_3, hd, hd, {1440, 1080}},     {O::portrait_4_5, hd, hd, {1080, 1350}},
      {O::portrait_2_3, hd, hd, {1080, 1620}},  {O::landscape_3_2, hd, hd, {1620, 1080}},
      {O::classic_4_3, Size{1280, 720}, hd, {960, 720}},       {O::portrait_4_5, Size{1280, 720}, hd, {720, 900}},
      {O::portrait_4_5, Size{3840, 2160}, hd, {2160, 2700}},  // 4K 4:5
      {O::vertical_9_16, std::nullopt, hd, {1920, 3414}},      {O::widescreen_16_9, std::nullopt, hd, {1920, 1080}},
      {O::auto_, std::nullopt, {1001, 777}, {1002, 778}},      {O::widescreen_16_9, std::nullopt, {1512, 982}, {1512, 852}},
      {O::auto_, hd, {1000, 1000}, {1920, 1080}},              {O::auto_, hd, {0, 1080}, {0, 0}},
      {O::square_1_1, hd, {std::numeric_limits<double>::quiet_NaN(), 1080}, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderPlan::canvasSize(c.option, c.target, c.source), c.expected) << displayName(c.option);
}

TEST(RenderPlan, PaddingAndRadiusAreLimited) {
  struct Case {
    double padding, radius;
    RenderPlan expected;
  };
  // Five percent of the shorter side is 54, so the content is 1920 − 108 by 1080 − 108. Forty
  // percent is held at 25, which is 270 a side; negative and NaN padding count as none.
  const Case cases[] = {
      {5, 10, {{1920, 1080}, {54, 54, 1812, 972}, 108}},
      {40, 80, {{1920, 1080}, {270, 270, 1380, 540}, 540}},
      {-3, -1, {{1920, 1080}, {0, 0, 1920, 1080}, 0}},
      {std::numeric_limits<double>::quiet_NaN(), 0, {{1920, 1080}, {0, 0, 1920, 1080}, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderPlan::make(AspectRatioOption::auto_, std::nullopt, {1920, 1080}, c.padding, c.radius), c.expected);
  EXPECT_EQ(RenderPlan::make(AspectRatioOption::auto_, Size{1920, 1080}, {0, 1080}, 5, 10), RenderPlan{});
}

TEST(RenderPlan, StageRecordsCompareRectanglesAsAreas) {
  const StageLayoutGeometry a{{0, 0, 100, 100}, {10, 10, 80, 80}, Rect{20, 20, -10, -10}, std::nullopt};
  StageLayoutGeometry b{{0, 0, 100, 100}, {10, 10, 80, 80}, Rect{10, 10, 10, 10}, std::nullopt};
  EXPECT_EQ(a, b);
  // An empty rectangle is still a camera pane, so it differs from having no pane.
  b.cameraRect = Rect{};
  EXPECT_NE(a, b);
  EXPECT_EQ(fromString<CameraPresentationState>("bubble"), CameraPresentationState::bubble);
  EXPECT_FALSE(fromString<CameraPresentationState>("Bubble"));
}
