/*
 * Checks scaleBgra on small synthetic pictures: flat levels must survive, known edges must blend
 * to worked values, and busy content must agree with interpolation in doubles. Sizes are chosen on
 * both sides of the half-size limit, so the bilinear path and the area path are both exercised.
 * The last test compares a partial run of columns with the same columns of a full scaling.
 */
#include "platform/media/BgraScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace qf;

namespace {

// A tightly packed picture: rows follow each other with no padding, so the stride is four times
// the width.
struct Picture {
  int width, height;
  std::vector<std::uint8_t> bytes;
  Picture(int w, int h, std::uint32_t fill = 0) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 4) {
    // The fill's lowest byte goes first, so 0xFFC8C8C8 gives blue, green and red 200 and alpha
    // 255.
    for (std::size_t i = 0; i < bytes.size(); i += 4)
      for (int c = 0; c < 4; ++c) bytes[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(fill >> (8 * c));
  }
  std::uint8_t* at(int x, int y) { return bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
  int stride() const { return width * 4; }
};

// The output starts with a pattern whose bytes are 120, 86, 52 and 18, so a pixel the scaler
// failed to write doesn't pass for a flat grey one.
Picture scaled(Picture& from, int width, int height) {
  Picture out(width, height, 0x12345678u);
  scaleBgra(from.bytes.data(), from.stride(), from.width, from.height, out.bytes.data(), out.stride(), width, height);
  return out;
}

}  // namespace

TEST(BgraScale, FlatOpaqueGreyKeepsItsLevelAtEveryFactor) {
  struct Case {
    int fromWidth, fromHeight, toWidth, toHeight;
  };
  // 64 × 36 to 32 × 18 is exactly half and still bilinear, while 21 × 13 takes the area path. 40 ×
  // 12 and 20 × 30 pass the limit on one axis only, which is enough to select the area path.
  // Widths such as 100 leave columns over after the blocks of eight, so the one-pixel loop runs as
  // well.
  const Case cases[] = {{64, 36, 64, 36},   {64, 36, 128, 72}, {64, 36, 100, 57},  {64, 36, 203, 111}, {64, 36, 48, 27},
                        {64, 36, 32, 18},   {64, 36, 21, 13},  {64, 36, 7, 5},     {97, 61, 1, 1},     {3, 2, 170, 93},
                        {1920, 8, 1366, 5}, {640, 4, 2560, 9}, {128, 72, 129, 73}, {128, 72, 127, 71}, {64, 36, 40, 12}, {64, 36, 20, 30}};
  for (const Case& c : cases) {
    Picture source(c.fromWidth, c.fromHeight, 0xFFC8C8C8u);
    Picture out = scaled(source, c.toWidth, c.toHeight);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        const std::uint8_t* p = out.at(x, y);
        ASSERT_EQ(p[0], 200) << c.fromWidth << "x" << c.fromHeight << " to " << c.toWidth << "x" << c.toHeight << " at " << x << "," << y;
        ASSERT_EQ(p[1], 200);
        ASSERT_EQ(p[2], 200);
        ASSERT_EQ(p[3], 255);
      }
  }
}

TEST(BgraScale, EnlargingBlendsNeighboursAndShrinkingAveragesTheArea) {
  // Black then white columns: doubled, the middle columns fall a quarter and three quarters of the way.
  Picture edge(2, 1, 0xFF000000u);
  edge.at(1, 0)[0] = edge.at(1, 0)[1] = edge.at(1, 0)[2] = 255;
  // Output 1 maps to source position 1.5 × 0.5 − 0.5 = 0.25, a weight of 64, and (255 × 64 + 128)
  // >> 8 is 64. Output 2 maps to 0.75, a weight of 192, which gives 191. The outer two fall beyond
  // the pixel centres and are clamped to the edge pixels.
  Picture wide = scaled(edge, 4, 1);
  EXPECT_EQ(wide.at(0, 0)[0], 0);
  EXPECT_EQ(wide.at(1, 0)[0], 64);
  EXPECT_EQ(wide.at(2, 0)[0], 191);
  EXPECT_EQ(wide.at(3, 0)[0], 255);

  // A 1-pixel checkerboard shrunk to a third on each axis: each output averages nine pixels, five of one kind.
  Picture checks(6, 6, 0xFF000000u);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      if ((x + y) % 2) checks.at(x, y)[1] = 90;
  // Twice 2 is less than 6, so this goes to scaleArea.
  Picture small = scaled(checks, 2, 2);
  EXPECT_EQ(small.at(0, 0)[1], 40);  // four of nine at 90
  EXPECT_EQ(small.at(1, 0)[1], 50);  // five of nine
  EXPECT_EQ(small.at(0, 0)[3], 255);
}

// Every channel of a busy picture is within two levels of bilinear interpolation worked in doubles.
TEST(BgraScale, EveryChannelMeetsBilinearInterpolation) {
  Picture source(37, 23);
  // The bytes wrap around at 256 and differ between neighbouring channels and pixels, so a swapped
  // channel or a wrong column is unlikely to go unnoticed.
  for (std::size_t i = 0; i < source.bytes.size(); ++i) source.bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  auto clamp = [](double v, int size) { return std::clamp(v, 0.0, static_cast<double>(size - 1)); };
  // The three sizes stay on the bilinear path, as the reference is only valid there; 41 × 12 only
  // just does, with 24 against 23 rows.
  for (const auto& [width, height] : {std::pair{90, 50}, std::pair{30, 20}, std::pair{41, 12}}) {
    Picture out = scaled(source, width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Uses the same mapping of pixel centres as the scaler. Clamping to zero first means the
        // cast below rounds down.
        const double sx = clamp((x + 0.5) * source.width / width - 0.5, source.width), sy = clamp((y + 0.5) * source.height / height - 0.5, source.height);
        const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
        const int x1 = std::min(x0 + 1, source.width - 1), y1 = std::min(y0 + 1, source.height - 1);
        const double fx = sx - x0, fy = sy - y0;
        for (int c = 0; c < 4; ++c) {
          const double top = source.at(x0, y0)[c] * (1 - fx) + source.at(x1, y0)[c] * fx;
          const double bottom = source.at(x0, y1)[c] * (1 - fx) + source.at(x1, y1)[c] * fx;
          // The scaler keeps weights in steps of 1/256 and stores 8-bit values after each axis, so
          // small differences from the doubles are expected.
          ASSERT_NEAR(out.at(x, y)[c], top * (1 - fy) + bottom * fy, 2.0) << width << "x" << height << " at " << x << "," << y << " channel " << c;
        }
      }
  }
}

TEST(BgraScale, AClippedRunOfColumnsEqualsThoseColumnsOfTheWhole) {
  Picture source(37, 23);
  for (std::size_t i = 0; i < source.bytes.size(); ++i) source.bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  // 90 × 50 is bilinear. 20 × 11 takes the area path because twice 11 is below 23, although its
  // width alone would pass.
  for (const auto& [width, height] : {std::pair{90, 50}, std::pair{20, 11}}) {
    Picture whole = scaled(source, width, height);
    // For a width of 90 this is columns 30 to 74. Blocks of eight start at the first requested
    // column, so with AVX2 the last five columns of the part come from the one-pixel loop but from
    // blocks in the whole, and the two must agree exactly.
    const int first = width / 3, columns = width / 2;
    Picture part(columns, height);
    // The full output size is still passed, as it sets the scale; only the buffer and its stride
    // are those of the part.
    scaleBgra(source.bytes.data(), source.stride(), source.width, source.height, part.bytes.data(), part.stride(), width, height, first, columns);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < columns; ++x)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(part.at(x, y)[c], whole.at(first + x, y)[c]) << x << "," << y;
  }
}
