#include "capture/MotionCameraBlur.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qf;
namespace T = SegmentMappingTimes;

namespace {

SegmentMapping mapping(double sourceStart, double outputStart, double sourceDuration, float speed = 1) {
  return {sourceStart, outputStart, sourceDuration, sourceDuration / speed, speed};
}

// A steady centred zoom: scale 1 at t = 0, growing by 0.5 a second.
MotionBlurCameraTarget zoom(double t) { return {1 + 0.5 * t, 0.5, 0.5}; }
MotionBlurCameraTarget rest(double) { return {1.5, 0.3, 0.6}; }

const Rect kCanvas(0, 0, 320, 180);
const Size kCapture{1280, 720};

}  // namespace

TEST(SegmentMappingTimes, MapsSourceToOutputAndFindsCuts) {
  const std::vector<SegmentMapping> none;
  EXPECT_EQ(T::outputTimeForSourceTime(none, 3.5), 3.5);
  EXPECT_FALSE(T::outputTimeForSourceTime(none, -1));
  EXPECT_FALSE(T::outputTimeForSourceTime(none, NAN));
  const std::vector<SegmentMapping> fast{mapping(10, 0, 4, 2)};
  EXPECT_EQ(T::outputTimeForSourceTime(fast, 11), 0.5);  // speed 2: 1 s of source is 0.5 s of output
  EXPECT_FALSE(T::outputTimeForSourceTime(fast, 14));

  EXPECT_TRUE(T::isContinuousOutputSpan(none, 1, 2));
  // Two runs: 0–2 s (source 0–2) then a cut to source 5 s at output 2 s.
  const std::vector<SegmentMapping> cut{mapping(0, 0, 2), mapping(5, 2, 2)};
  EXPECT_TRUE(T::isContinuousOutputSpan(cut, 2.5, 3));
  EXPECT_FALSE(T::isContinuousOutputSpan(cut, 1.99, 2.01));
  const std::vector<SegmentMapping> joined{mapping(0, 0, 2), mapping(2, 2, 2)};
  EXPECT_TRUE(T::isContinuousOutputSpan(joined, 1.99, 2.01));
  EXPECT_FALSE(T::isContinuousOutputSpan(joined, 3, 2));
  EXPECT_FALSE(T::isContinuousOutputSpan(joined, 1, 9));
}

TEST(MotionCameraBlurPlan, BlursOnlyAMovingCameraWithinOneRun) {
  using Strength = MotionBlurStrength;
  EXPECT_FALSE(MotionCameraBlurPlan::make(zoom, {}, Strength::off, std::nullopt, 0.5, kCapture, kCanvas));
  EXPECT_FALSE(MotionCameraBlurPlan::make({}, {}, Strength::strong, std::nullopt, 0.5, kCapture, kCanvas));
  EXPECT_FALSE(MotionCameraBlurPlan::make(zoom, {}, Strength::strong, std::nullopt, NAN, kCapture, kCanvas));
  EXPECT_FALSE(MotionCameraBlurPlan::make(rest, {}, Strength::strong, std::nullopt, 0.5, kCapture, kCanvas));

  const auto plan = MotionCameraBlurPlan::make(zoom, {}, Strength::strong, std::nullopt, 0.5, kCapture, kCanvas);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->transforms.size(), 11u);
  EXPECT_EQ(plan->transforms[0], (AffineTransform{1, 0, 0, 1, 0, 0}));
  // Earlier samples are less zoomed: their scale ratio falls from 1 towards s(t − 1/60) / s(t).
  EXPECT_NEAR(plan->transforms[10].a, (1 + 0.5 * (0.5 - 1.0 / 60)) / 1.25, 1e-12);
  EXPECT_LT(plan->transforms[10].a, plan->transforms[5].a);
  EXPECT_EQ(plan->clipRect, kCanvas);
  const auto subtle = MotionCameraBlurPlan::make(zoom, {}, Strength::subtle, std::nullopt, 0.5, kCapture, kCanvas);
  ASSERT_TRUE(subtle);
  EXPECT_EQ(subtle->transforms.size(), 7u);

  // The shutter would reach back across a cut.
  const std::vector<SegmentMapping> cut{mapping(0, 0, 2), mapping(5, 2, 2)};
  EXPECT_FALSE(MotionCameraBlurPlan::make(zoom, cut, Strength::strong, std::nullopt, 2.005, kCapture, kCanvas));
  EXPECT_TRUE(MotionCameraBlurPlan::make(zoom, cut, Strength::strong, std::nullopt, 2.5, kCapture, kCanvas));
  // A visible content rectangle outside the capture stands for the whole capture.
  const auto outside = MotionCameraBlurPlan::make(zoom, {}, Strength::strong, Rect(5000, 5000, 10, 10), 0.5, kCapture, kCanvas);
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->clipRect, kCanvas);
  // Only the visible part is clipped to, flipped to a bottom-left origin.
  const auto clipped = MotionCameraBlurPlan::make(zoom, {}, Strength::strong, Rect(0, 0, 640, 360), 0.5, kCapture, kCanvas);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->clipRect, Rect(0, 90, 160, 90));
}

TEST(MotionCameraBlur, AveragesTheSamplesOfAZoomAndLeavesAStillFrameAlone) {
  QImage image(320, 180, QImage::Format_ARGB32);
  image.fill(Qt::black);
  for (int y = 0; y < 180; ++y)
    for (int x = 150; x < 170; ++x) image.setPixel(x, y, qRgb(255, 255, 255));  // a bright bar left of centre…
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; x += 40) image.setPixel(x, y, qRgb(255, 255, 255));  // …and thin lines
  const QImage still = applyMotionCameraBlur(image, rest, {}, MotionBlurStrength::strong, std::nullopt, 0.5, kCapture);
  EXPECT_EQ(still, image);
  const QImage off = applyMotionCameraBlur(image, zoom, {}, MotionBlurStrength::off, std::nullopt, 0.5, kCapture);
  EXPECT_EQ(off, image);

  const QImage blurred = applyMotionCameraBlur(image, zoom, {}, MotionBlurStrength::strong, std::nullopt, 0.5, kCapture);
  ASSERT_EQ(blurred.size(), image.size());
  EXPECT_NE(blurred, image);
  // A thin line away from the centre is smeared (the zoom moves it most there) into grey.
  const int line = qRed(blurred.pixel(40, 90));
  EXPECT_GT(line, 0);
  EXPECT_LT(line, 255);
  int grey = 0;
  for (int x = 0; x < 320; ++x) {
    const int r = qRed(blurred.pixel(x, 90));
    if (r > 10 && r < 245) ++grey;
  }
  EXPECT_GT(grey, 8);
  // The centre barely moves under a centred zoom.
  EXPECT_EQ(qRed(blurred.pixel(160, 90)), 255);
}
