#include "platform/media/PixelConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

using namespace qf;

namespace {

struct Yuv {
  double y, u, v;
};

// BT.709 in double precision: the reference the integer converter must meet.
Yuv reference(double red, double green, double blue, bool fullRange) {
  const double kr = 0.2126, kb = 0.0722;
  double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
  double luma = kr * r + (1 - kr - kb) * g + kb * b;
  double cb = (b - luma) / (2 * (1 - kb));
  double cr = (r - luma) / (2 * (1 - kr));
  if (fullRange) return {luma * 255, 128 + cb * 255, 128 + cr * 255};
  return {16 + luma * 219, 128 + cb * 224, 128 + cr * 224};
}

PixelBuffer solid(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  PixelBuffer buffer = PixelBuffer::create(width, height, PixelFormat::bgra);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = buffer.mutablePlaneData(0) + y * buffer.bytesPerRow(0) + 4 * x;
      pixel[0] = blue, pixel[1] = green, pixel[2] = red, pixel[3] = 255;
    }
  return buffer;
}

}  // namespace

TEST(PixelConversion, BgraBecomesBt709Nv12InBothRanges) {
  const int colours[][3] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                            {0, 0, 255},   {128, 128, 128}, {200, 120, 40}, {17, 230, 99}};
  // 6 wide goes one pixel at a time; 38 through the 16-pixel vector loop and its tail.
  for (int width : {6, 38})
    for (bool fullRange : {false, true}) {
      for (const auto& c : colours) {
        PixelBuffer source = solid(width, 4, c[0], c[1], c[2]);
        PixelBuffer target = PixelBuffer::create(width, 4, fullRange ? PixelFormat::nv12FullRange : PixelFormat::nv12);
        ASSERT_TRUE(convertBgraToNv12(source, target));
        Yuv expected = reference(c[0], c[1], c[2], fullRange);
        SCOPED_TRACE(testing::Message() << "rgb " << c[0] << "," << c[1] << "," << c[2] << " full " << fullRange << " width " << width);
        for (int x : {0, 5, 17, width - 1}) {
          if (x >= width) continue;
          EXPECT_NEAR(target.planeData(0)[target.bytesPerRow(0) * 3 + x], expected.y, 1.0) << "x " << x;
          EXPECT_NEAR(target.planeData(1)[target.bytesPerRow(1) + (x & ~1)], expected.u, 1.0) << "x " << x;
          EXPECT_NEAR(target.planeData(1)[target.bytesPerRow(1) + (x & ~1) + 1], expected.v, 1.0) << "x " << x;
        }
      }
    }
}

TEST(PixelConversion, ChromaAveragesEachTwoByTwoBlock) {
  // Left column red, right column blue: every chroma sample is the average of both.
  PixelBuffer source = solid(2, 2, 255, 0, 0);
  for (int y = 0; y < 2; ++y) {
    std::uint8_t* pixel = source.mutablePlaneData(0) + y * source.bytesPerRow(0) + 4;
    pixel[0] = 255, pixel[1] = 0, pixel[2] = 0;
  }
  PixelBuffer target = PixelBuffer::create(2, 2, PixelFormat::nv12);
  ASSERT_TRUE(convertBgraToNv12(source, target));
  Yuv red = reference(255, 0, 0, false), blue = reference(0, 0, 255, false);
  EXPECT_NEAR(target.planeData(0)[0], red.y, 1.0);
  EXPECT_NEAR(target.planeData(0)[1], blue.y, 1.0);
  EXPECT_NEAR(target.planeData(1)[0], (red.u + blue.u) / 2, 1.0);
  EXPECT_NEAR(target.planeData(1)[1], (red.v + blue.v) / 2, 1.0);
}

// Every pixel of a picture of mixed colours, extremes included, wide enough for the vector loop
// and an odd tail after it: each luma, and each chroma against its 2×2 block's mean colour. The
// weights in 1/256 steps drift up to about 1.15 levels from exact BT.709 in the most saturated
// corners (green-magenta chroma), so these allow 1.5; a misplaced sample or a wrong weight is off by far more.
TEST(PixelConversion, EveryPixelOfAMixedPictureMeetsBt709) {
  const int width = 70, height = 6;
  PixelBuffer source = PixelBuffer::create(width, height, PixelFormat::bgra);
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 4; ++x) {
      seed = seed * 1103515245u + 12345u;
      // Every third row holds only 0 and 255, where clamping would show.
      source.mutablePlaneData(0)[y * source.bytesPerRow(0) + x] =
          static_cast<std::uint8_t>(y % 3 == 2 ? ((seed >> 16) & 1) * 255 : (seed >> 16) & 255);
    }
  for (bool fullRange : {false, true}) {
    SCOPED_TRACE(testing::Message() << "full " << fullRange);
    PixelBuffer target = PixelBuffer::create(width, height, fullRange ? PixelFormat::nv12FullRange : PixelFormat::nv12);
    ASSERT_TRUE(convertBgraToNv12(source, target));
    auto pixel = [&](int x, int y) { return source.planeData(0) + y * source.bytesPerRow(0) + 4 * x; };
    int lumaOff = 0, chromaOff = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = pixel(x, y);
        if (std::abs(target.planeData(0)[y * target.bytesPerRow(0) + x] - reference(p[2], p[1], p[0], fullRange).y) > 1.5) ++lumaOff;
      }
    for (int y = 0; y < height; y += 2)
      for (int x = 0; x < width; x += 2) {
        double r = 0, g = 0, b = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const std::uint8_t* p = pixel(x + dx, y + dy);
            b += p[0], g += p[1], r += p[2];
          }
        const Yuv expected = reference(r / 4, g / 4, b / 4, fullRange);
        const std::uint8_t* cbcr = target.planeData(1) + (y / 2) * target.bytesPerRow(1) + x;
        if (std::abs(cbcr[0] - expected.u) > 1.5 || std::abs(cbcr[1] - expected.v) > 1.5) ++chromaOff;
      }
    EXPECT_EQ(lumaOff, 0);
    EXPECT_EQ(chromaOff, 0);
  }
}

TEST(PixelConversion, RefusesWhatDoesNotFit) {
  PixelBuffer source = solid(8, 8, 1, 2, 3);
  PixelBuffer smaller = PixelBuffer::create(6, 8, PixelFormat::nv12);
  PixelBuffer planar = PixelBuffer::create(8, 8, PixelFormat::i420);
  PixelBuffer shared = PixelBuffer::create(8, 8, PixelFormat::nv12);
  PixelBuffer otherHandle = shared;
  EXPECT_FALSE(convertBgraToNv12(source, smaller));
  EXPECT_FALSE(convertBgraToNv12(source, planar));
  EXPECT_FALSE(convertBgraToNv12(source, shared));  // someone else may be reading it
  EXPECT_EQ(shared.planeData(0)[0], 16);            // untouched
  PixelBuffer notBgra = PixelBuffer::create(8, 8, PixelFormat::nv12);
  PixelBuffer target = PixelBuffer::create(8, 8, PixelFormat::nv12);
  EXPECT_FALSE(convertBgraToNv12(notBgra, target));
}

// A rectangle converted alone holds what converting the whole picture gives there and leaves every
// other sample as it was; a rectangle with an odd edge or reaching outside is refused untouched.
TEST(PixelConversion, ARectangleConvertsAsTheWholePictureAndNothingElse) {
  const int width = 70, height = 10;
  PixelBuffer source = PixelBuffer::create(width, height, PixelFormat::bgra);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 4; ++x) source.mutablePlaneData(0)[y * source.bytesPerRow(0) + x] = static_cast<std::uint8_t>(x * 7 + y * 31);
  PixelBuffer whole = PixelBuffer::create(width, height, PixelFormat::nv12);
  ASSERT_TRUE(convertBgraToNv12(source, whole));
  PixelBuffer part = PixelBuffer::create(width, height, PixelFormat::nv12);
  for (int plane = 0; plane < 2; ++plane)
    std::memset(part.mutablePlaneData(plane), 0x55, static_cast<std::size_t>(part.bytesPerRow(plane)) * (plane == 0 ? height : height / 2));
  const int left = 6, top = 2, w = 42, h = 6;  // wider than one 16-pixel vector, with a tail
  ASSERT_TRUE(convertBgraToNv12(source, part, left, top, w, h));
  for (int plane = 0; plane < 2; ++plane)
    for (int y = 0; y < (plane == 0 ? height : height / 2); ++y)
      for (int x = 0; x < width; ++x) {
        const int row = plane == 0 ? y : 2 * y;
        const bool inside = x >= left && x < left + w && row >= top && row < top + h;
        const std::uint8_t got = part.planeData(plane)[y * part.bytesPerRow(plane) + x];
        ASSERT_EQ(got, inside ? whole.planeData(plane)[y * whole.bytesPerRow(plane) + x] : 0x55) << plane << ": " << x << "," << y;
      }
  for (const auto& [x, y, w2, h2] : {std::tuple{1, 0, 4, 4}, std::tuple{0, 0, 3, 4}, std::tuple{0, 2, 4, 9}, std::tuple{68, 0, 4, 2}}) {
    EXPECT_FALSE(convertBgraToNv12(source, part, x, y, w2, h2)) << x << "," << y << " " << w2 << "x" << h2;
  }
  EXPECT_EQ(part.planeData(0)[0], 0x55);
}
