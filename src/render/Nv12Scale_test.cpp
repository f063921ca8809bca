/*
 * Checks the NV12 scaler on made-up frames in three ways: against a slow bilinear reference in
 * doubles, against its own output for a clipped range of columns, and for reads outside the given
 * bounds. A last test covers the size limit that callers check before scaling. The tests share one
 * path: a frame is built, `scale` runs the scaler into freshly allocated planes without row
 * padding, and the samples are compared one by one or by their maximum.
 */
#include "render/Nv12Scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace qf {
namespace {

// An NV12 frame of noise with a few hard edges, as screen content has.
PixelBuffer noiseFrame(int width, int height, unsigned seed) {
  PixelBuffer frame = PixelBuffer::create(width, height, PixelFormat::nv12);
  // The generator's sequence is fixed by the standard, so a seed gives the same noise on every run
  // and a failure repeats.
  std::mt19937 random(seed);
  for (int plane = 0; plane < 2; ++plane) {
    const int rows = plane == 0 ? height : (height + 1) / 2;
    // Chroma rows hold whole U, V pairs: a width of 641 gives 321 pairs, 642 bytes.
    const int bytes = plane == 0 ? width : (width + 1) / 2 * 2;
    // Cells of 7 bytes by 5 rows, with every third cell along a row or column solid 255, give the
    // hard edges. Rows are found by the frame's stride, which can exceed the bytes in use.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < bytes; ++x)
        frame.mutablePlaneData(plane)[static_cast<std::ptrdiff_t>(y) * frame.bytesPerRow(plane) + x] =
            static_cast<std::uint8_t>((x / 7 + y / 5) % 3 == 0 ? 255 : random() % 256);
  }
  return frame;
}

struct Scaled {
  int columns = 0, rows = 0;
  std::vector<std::uint8_t> luma, chroma;
  int lumaAt(int x, int y) const { return luma[static_cast<std::size_t>(y) * columns + x]; }
  // A chroma row is the column count rounded up to even. With 301 columns it is 302 bytes, so byte
  // 1 of pair 2 in row 1 is at 302 + 4 + 1 = 307.
  int chromaAt(int pair, int byte, int y) const { return chroma[static_cast<std::size_t>(y) * ((columns + 1) / 2 * 2) + pair * 2 + byte]; }
};

// `first` and `columns` choose the output columns, and the planes are only as wide as those. They
// are filled with 0xAA beforehand, so a sample the scaler failed to write shows up as a wrong
// value instead of a plausible zero.
Scaled scale(const PixelBuffer& frame, const Rect& source, const Rect& bounds, int width, int height, int first, int columns) {
  Scaled out{columns, height, std::vector<std::uint8_t>(static_cast<std::size_t>(columns) * height, 0xAA),
             std::vector<std::uint8_t>(static_cast<std::size_t>((columns + 1) / 2 * 2) * ((height + 1) / 2), 0xAA)};
  scaleNv12Bilinear(frame, source, bounds, width, height, first, columns,
                    {out.luma.data(), columns, out.chroma.data(), (columns + 1) / 2 * 2});
  return out;
}

// The bilinear sample of a plane (`bytes` per sample, byte `byte`) at centre position (x, y) in
// its own samples, clamped to samples [lowX, highX] × [lowY, highY]; in doubles.
double reference(const PixelBuffer& frame, int plane, int bytes, int byte, double x, double y, int lowX, int highX, int lowY, int highY) {
  auto sample = [&](int sx, int sy) {
    return double(frame.planeData(plane)[static_cast<std::ptrdiff_t>(sy) * frame.bytesPerRow(plane) + sx * bytes + byte]);
  };
  // The position is clamped before it is split, so beyond an edge the fraction is 0 and the edge
  // sample counts alone. At `highX` both neighbours are that same sample.
  x = std::clamp(x, double(lowX), double(highX));
  y = std::clamp(y, double(lowY), double(highY));
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const int x1 = std::min(x0 + 1, highX), y1 = std::min(y0 + 1, highY);
  const double fx = x - x0, fy = y - y0;
  return (sample(x0, y0) * (1 - fx) + sample(x1, y0) * fx) * (1 - fy) + (sample(x0, y1) * (1 - fx) + sample(x1, y1) * fx) * fy;
}

// Every output sample is the bilinear sample of the source at its centre, within the rounding of
// 8-bit weights (two levels), for reductions to half, enlargements, fractional parts, odd sizes
// and clipped columns.
TEST(Nv12Scale, EverySampleIsTheBilinearSampleAtItsCentre) {
  struct Case {
    Rect source;
    int width, height, first, columns;
  };
  const PixelBuffer frame = noiseFrame(640, 360, 7);
  const Rect whole{0, 0, 640, 360};
  // The cases include a reduction to exactly half, odd output sizes, and a single column. The
  // clipped ones start at even columns (118 and 36), as the scaler requires for its chroma pairs.
  for (const Case c : {Case{{0, 0, 640, 360}, 576, 324, 0, 576}, Case{{0, 0, 640, 360}, 320, 180, 0, 320},
                       Case{{13.4, 7.75, 401.2, 225.9}, 333, 187, 0, 333}, Case{{100.5, 50.25, 120.3, 70.1}, 641, 377, 0, 641},
                       Case{{100.5, 50.25, 120.3, 70.1}, 641, 377, 118, 301}, Case{{0, 0, 640, 360}, 577, 323, 36, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " from " << c.source.minX() << "," << c.source.minY() << " "
                                      << c.source.width() << "x" << c.source.height() << " columns " << c.first << "+" << c.columns);
    ASSERT_TRUE(canScaleNv12Bilinear(c.source, c.width, c.height));
    // The intersection keeps the bounds inside the frame, which the scaler expects of them.
    const Rect bounds = c.source.integral().intersection(whole).value();
    const Scaled out = scale(frame, c.source, bounds, c.width, c.height, c.first, c.columns);
    const double sx = c.source.width() / c.width, sy = c.source.height() / c.height;
    // The far edges of the bounds are exclusive while the reference takes inclusive samples: 640
    // becomes 639.
    const int lowX = int(bounds.minX()), highX = int(bounds.maxX()) - 1, lowY = int(bounds.minY()), highY = int(bounds.maxY()) - 1;
    // The worst error of both planes is kept, so a failing case reports one number and not one
    // line per sample.
    double worst = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.columns; ++x) {
        // Halving 640 columns to 320 makes `sx` 2, so column 0 reads at 0.5 × 2 − 0.5 = 0.5,
        // midway between samples 0 and 1.
        const double expected = reference(frame, 0, 1, 0, c.source.minX() + (c.first + x + 0.5) * sx - 0.5, c.source.minY() + (y + 0.5) * sy - 0.5,
                                          lowX, highX, lowY, highY);
        worst = std::max(worst, std::abs(out.lumaAt(x, y) - expected));
      }
    for (int y = 0; y < (c.height + 1) / 2; ++y)
      for (int pair = 0; pair < (c.columns + 1) / 2; ++pair)
        for (int byte = 0; byte < 2; ++byte) {
          // In chroma samples the origin and the first column are halved but the step stays the
          // same, since source and output both have half as many. An origin of 100.5 becomes 50.25
          // and column 118 becomes pair 59.
          const double expected = reference(frame, 1, 2, byte, c.source.minX() / 2 + (c.first / 2 + pair + 0.5) * sx - 0.5,
                                            c.source.minY() / 2 + (y + 0.5) * sy - 0.5, lowX / 2, highX / 2, lowY / 2, highY / 2);
          worst = std::max(worst, std::abs(out.chromaAt(pair, byte, y) - expected));
        }
    EXPECT_LE(worst, 2.0);
  }
}

// Columns scaled apart are the same bytes as those columns of the whole scale, so a zoomed card
// clipped to the canvas looks as it would whole.
TEST(Nv12Scale, ClippedColumnsAreThoseOfTheWholeScale) {
  const PixelBuffer frame = noiseFrame(320, 180, 3);
  const Rect source{20.5, 10.25, 150.5, 84.75};
  const Rect bounds{20, 10, 152, 86};
  const Scaled whole = scale(frame, source, bounds, 301, 169, 0, 301);
  // Column 94 is even and begins pair 47. The 117 columns need 59 pairs and the 169 rows need 85
  // chroma rows, which are the limits of the loops below.
  const Scaled part = scale(frame, source, bounds, 301, 169, 94, 117);
  for (int y = 0; y < 169; ++y)
    for (int x = 0; x < 117; ++x) ASSERT_EQ(part.lumaAt(x, y), whole.lumaAt(94 + x, y)) << x << "," << y;
  for (int y = 0; y < 85; ++y)
    for (int pair = 0; pair < 59; ++pair)
      for (int byte = 0; byte < 2; ++byte) ASSERT_EQ(part.chromaAt(pair, byte, y), whole.chromaAt(47 + pair, byte, y)) << pair << "," << y;
}

// Nothing outside the bounds is read, however far the source reaches past them: a frame white
// outside a black crop scales to black.
TEST(Nv12Scale, SamplingStaysInsideTheBounds) {
  PixelBuffer frame = PixelBuffer::create(256, 128, PixelFormat::nv12);
  const Rect bounds{32, 16, 160, 96};
  for (int plane = 0; plane < 2; ++plane)
    for (int y = 0; y < (plane == 0 ? 128 : 64); ++y)
      for (int x = 0; x < 256; ++x) {
        // Brings chroma positions back to luma pixels: bytes 32 and 33 are both pair 16, which
        // starts at column 32. Both planes then share one test for the crop.
        const int px = plane == 0 ? x : x / 2 * 2, py = plane == 0 ? y : y * 2;
        const bool inside = px >= 32 && px < 192 && py >= 16 && py < 112;
        frame.mutablePlaneData(plane)[static_cast<std::ptrdiff_t>(y) * frame.bytesPerRow(plane) + x] = inside ? 0 : 255;
      }
  // The first source reaches a fraction of a pixel past the bounds on all four sides, the second
  // matches them exactly.
  for (const Rect source : {Rect{31.6, 15.7, 160.8, 96.6}, Rect{32, 16, 160, 96}}) {
    for (const int width : {80, 160, 479}) {
      const int height = width * 96 / 160;
      const Scaled out = scale(frame, source, bounds, width, height, 0, width);
      // A white sample weighted only 1/256 along a row would already give (255 + 128) >> 8 = 1, so
      // a maximum of 0 rules out even the faintest leak.
      EXPECT_EQ(*std::max_element(out.luma.begin(), out.luma.end()), 0) << width;
      EXPECT_EQ(*std::max_element(out.chroma.begin(), out.chroma.end()), 0) << width;
    }
  }
}

// Exactly half passes, as 1920 equals 2 × 960. One axis is enough to refuse: 1080 rows into 500
// exceeds the limit of 1000 although the width is unchanged. An output without width is refused as
// well.
TEST(Nv12Scale, ReductionsPastHalfAreLeftToTheAreaFilter) {
  EXPECT_TRUE(canScaleNv12Bilinear({0, 0, 1920, 1080}, 960, 540));
  EXPECT_TRUE(canScaleNv12Bilinear({0, 0, 100, 100}, 1000, 1000));
  EXPECT_FALSE(canScaleNv12Bilinear({0, 0, 3840, 2160}, 1600, 900));
  EXPECT_FALSE(canScaleNv12Bilinear({0, 0, 1920, 1080}, 1920, 500));
  EXPECT_FALSE(canScaleNv12Bilinear({0, 0, 1920, 1080}, 0, 540));
}

}  // namespace
}  // namespace qf
