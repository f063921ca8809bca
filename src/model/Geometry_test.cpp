/*
 * Checks the rectangle functions, their JSON form, the visible-content helpers and the easing
 * curves against worked values. Most tests run a table of inputs and expected results through one
 * function. Rectangles are compared with Rect's own equality, which standardises both sides and
 * then compares exactly, so expected values have to match to the last bit.
 */
#include "model/AnimationCurves.h"
#include "model/Geometry.h"
#include "model/VisibleContentGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qf;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(Geometry, AspectFittedRectCentresTheLargestRectangleOfTheAspect) {
  struct Case {
    Size aspect;
    Rect in;
    Rect expected;
  };
  // The first two rows cover a fit limited by width and one limited by height; 1000 - 562.5 leaves
  // 437.5, half of it above. The others have a zero, NaN or infinite extent and must collapse to
  // the origin.
  const Case cases[] = {
      {{16, 9}, {0, 0, 1000, 1000}, {0, 218.75, 1000, 562.5}},
      {{9, 16}, {0, 0, 1600, 900}, {546.875, 0, 506.25, 900}},
      {{0, 9}, {10, 20, 100, 100}, {10, 20, 0, 0}},
      {{16, 9}, {10, 20, 100, 0}, {10, 20, 0, 0}},
      {{kNaN, 9}, {10, 20, 100, 100}, {10, 20, 0, 0}},
      {{16, std::numeric_limits<double>::infinity()}, {10, 20, 100, 100}, {10, 20, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(aspectFittedRect(c.aspect, c.in), c.expected);
  // The integral form rounds outward and keeps a zero-size rectangle at the origin.
  EXPECT_EQ(aspectFitRect({16, 9}, {0, 0, 1000, 1000}), Rect(0, 218, 1000, 564));
  EXPECT_EQ(aspectFitRect({0, 9}, {5, 6, 100, 100}), Rect(5, 6, 0, 0));
}

TEST(Geometry, RectanglesCompareInStandardisedForm) {
  // Exact equality holds because the double 0.2 is exactly twice the double 0.1.
  EXPECT_EQ(Rect(0.2, 0.2, -0.1, -0.1), Rect(0.1, 0.1, 0.1, 0.1));
  EXPECT_NE(Rect(0, 0, 1, 1), Rect(0, 0, 1, 2));
  // The far edge 110.2 rounds up to 111, hence width 101.
  EXPECT_EQ(Rect(10.2, 10, 100, 100).integral(), Rect(10, 10, 101, 100));
  EXPECT_EQ(interpolatedRect({0, 0, 10, 10}, {10, 20, 30, 40}, 0.5), Rect(5, 10, 20, 25));
}

TEST(Geometry, RectsApproximatelyEqualIsInclusiveAtTheTolerance) {
  EXPECT_TRUE(rectsApproximatelyEqual({0, 0, 100, 100}, {0.5, 0, 100, 100}, 0.5));
  EXPECT_FALSE(rectsApproximatelyEqual({0, 0, 100, 100}, {0.51, 0, 100, 100}, 0.5));
  EXPECT_FALSE(rectsApproximatelyEqual({0, 0, 100, 100}, {0, 0, 100, 100.6}, 0.5));
}

TEST(Geometry, EffectiveVisibleContentRect) {
  struct Case {
    std::optional<Rect> visible;
    double width, height;
    Rect expected;
  };
  // An absent, empty or fully outside rectangle falls back to the whole area. One that sticks out
  // is clipped: -10 to 90 becomes 0 to 90.
  const Case cases[] = {
      {std::nullopt, 200, 100, {0, 0, 200, 100}},
      {Rect{10, 10, 0, 50}, 200, 100, {0, 0, 200, 100}},
      {Rect{300, 10, 50, 50}, 200, 100, {0, 0, 200, 100}},
      {Rect{-10, 0, 100, 50}, 200, 100, {0, 0, 90, 50}},
      {Rect{200, 0, 50, 50}, 200, 100, {200, 0, 0, 50}},  // touching: zero width
      {Rect{10, 10, 50, 50}, 0, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(effectiveVisibleContentRect(c.visible, c.width, c.height), c.expected);
}

TEST(Geometry, PointsAndRectanglesFollowTheVisibleContent) {
  const Rect content{50, 0, 100, 100};
  // The point is placed in proportion: 200 of 200 is the far edge of the content, 50 + 100 = 150.
  EXPECT_EQ(scalePointIntoVisibleContent(content, {200, 50}, 200, 100), (Point{150, 50}));
  // Only the origin is added here, with no scaling: 10 + 50 = 60.
  EXPECT_EQ(offsetPointByVisibleContentOrigin(content, {10, 10}, 200, 100), (Point{60, 10}));
  // Doubling 200 by 100 to 400 by 200 doubles the origin and the size.
  EXPECT_EQ(scaledVisibleContentRect(content, 200, 100, 400, 200), Rect(100, 0, 200, 200));

  // Within half a point the offset leaves points alone; the proportional placement does not.
  const Rect almostWhole{0.3, 0, 200, 100};
  EXPECT_EQ(offsetPointByVisibleContentOrigin(almostWhole, {10, 10}, 200, 100), (Point{10, 10}));
  EXPECT_NE(scalePointIntoVisibleContent(almostWhole, {10, 10}, 200, 100), (Point{10, 10}));

  // A zero source size allows no proportion, so points come back unchanged and the rectangle
  // becomes the whole target.
  EXPECT_EQ(scalePointIntoVisibleContent(content, {7, 8}, 0, 0), (Point{7, 8}));
  EXPECT_EQ(offsetPointByVisibleContentOrigin(content, {7, 8}, 0, 0), (Point{7, 8}));
  EXPECT_EQ(scaledVisibleContentRect(content, 0, 0, 640, 480), Rect(0, 0, 640, 480));
}

TEST(Geometry, JsonFormsOfPointSizeAndRect) {
  const Rect rect{1.5, -2, 300, 200.25};
  const Json json = rect;
  EXPECT_EQ(json, Json::parse("[[1.5,-2.0],[300.0,200.25]]"));
  EXPECT_EQ(decodeJson<Rect>(json), rect);
  EXPECT_EQ(decodeJson<Point>(Json::parse("[3, 4]")), (Point{3, 4}));
  EXPECT_EQ(Json(Size{640, 480}), Json::parse("[640.0, 480.0]"));
  // The last two have the right outer count and must fail inside an element instead.
  for (const char* bad : {"[1]", "[1,2,3]", "{\"x\":1,\"y\":2}", "[\"1\",2]", "[[1,2],[3]]"}) {
    EXPECT_FALSE(decodeJson<Rect>(Json::parse(bad))) << bad;
  }
  EXPECT_FALSE(decodeJson<Point>(Json::parse("[1,\"2\"]")));
}

TEST(Geometry, EasingCurves) {
  struct Case {
    double t, quint, smooth;
  };
  // Both curves are symmetric about the middle, so the values at 0.25 and 0.75 add up to 1.
  const Case cases[] = {{0, 0, 0}, {0.25, 0.015625, 0.103515625}, {0.5, 0.5, 0.5}, {0.75, 0.984375, 0.896484375}, {1, 1, 1}};
  for (const auto& c : cases) {
    // EXPECT_DOUBLE_EQ allows a few units of rounding in the last place; the streamed t names the
    // failing row.
    EXPECT_DOUBLE_EQ(AnimationCurves::easeInOutQuint(c.t), c.quint) << c.t;
    EXPECT_DOUBLE_EQ(AnimationCurves::smootherstep(c.t), c.smooth) << c.t;
  }
}
