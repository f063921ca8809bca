/*
 * Tests the GIF writer by reading a file back with giflib and replaying it as a viewer would, and
 * tests palettes directly on pixel buffers. One writer test compares the stored rectangles,
 * transparency and replayed pictures with what was drawn; the other checks that a frame of the
 * wrong size is refused. The palette tests check that flat colours survive exactly, that
 * undithered pixels get a nearest entry, and that dithering keeps local averages.
 */
#include "export/GIFFileWriter.h"
#include "export/GIFPalette.h"

#include "support/TempDir.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <random>

using namespace qf;

namespace {

using Color = std::array<std::uint8_t, 3>;

// An opaque canvas of tightly packed RGBA, the layout the quantizer and the palettes are given
// here. Coordinates are not checked, so callers stay inside the picture.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  Picture(int width, int height, Color fill) : width(width), height(height), rgba(static_cast<std::size_t>(width) * height * 4) {
    this->fill(0, 0, width, height, fill);
  }
  void fill(int left, int top, int w, int h, Color color) {
    for (int y = top; y < top + h; ++y)
      for (int x = left; x < left + w; ++x) set(x, y, color);
  }
  void set(int x, int y, Color color) {
    std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    p[0] = color[0], p[1] = color[1], p[2] = color[2], p[3] = 255;
  }
  Color at(int x, int y) const {
    const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2]};
  }
};

struct Decoded {
  // colorCount is the table's stored size, a power of two of at least 2, so a table with one
  // colour reads as 2.
  int left, top, width, height, colorCount;
  bool transparent;
  Picture shown;  // the whole picture once this image is drawn over the ones before
};

// Reads the file back with giflib and draws each image over the picture so far, as a viewer does
// for images that leave the picture in place and have a transparent colour.
std::vector<Decoded> decode(const std::filesystem::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  std::vector<Decoded> images;
  // An unreadable file gives an empty list, which the caller's size check turns into a failure.
  if (!gif || DGifSlurp(gif) != GIF_OK) return images;
  Picture shown(gif->SWidth, gif->SHeight, {0, 0, 0});
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, i, &control);
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[y * d.Width + x];
        if (index == control.TransparentColor) continue;
        const GifColorType c = d.ColorMap->Colors[index];
        shown.set(d.Left + x, d.Top + y, {c.Red, c.Green, c.Blue});
      }
    // The picture is copied, so each entry keeps it as it stood after its own image.
    images.push_back({d.Left, d.Top, d.Width, d.Height, d.ColorMap->ColorCount,
                      control.TransparentColor != NO_TRANSPARENT_COLOR, shown});
  }
  DGifCloseFile(gif, &error);
  return images;
}

// Skips every fourth byte, alpha, and divides by the colour bytes alone: a 64 × 32 picture has
// 8192 bytes, of which 6144 count. Both pictures must have the same size.
double meanAbsoluteError(const Picture& a, const Picture& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i)
    if (i % 4 != 3) sum += std::abs(a.rgba[i] - b.rgba[i]);
  return sum / (static_cast<double>(a.rgba.size()) * 3 / 4);
}

constexpr Color kRed{200, 30, 20}, kBlue{20, 40, 210}, kGreen{30, 190, 60};

}  // namespace

// Each picture differs from the one before by a known area: a 4 × 3 block at (10, 5), then a ramp
// in rows 24 to 31. The base is added twice to give a frame without changes. The cases share one
// writer, so their order is part of the test.
TEST(GIFFileWriter, EachFrameStoresOnlyWhatChangesThePicture) {
  test::TempDir dir;
  constexpr int W = 64, H = 32;
  Picture base(W, H, kRed);
  base.fill(W / 2, 0, W / 2, H, kBlue);
  Picture block = base;
  block.fill(10, 5, 4, 3, kGreen);
  Picture gradient = block;  // a smooth ramp along the bottom rows
  for (int y = 24; y < H; ++y)
    for (int x = 0; x < W; ++x) gradient.set(x, y, {static_cast<std::uint8_t>(x * 4), 90, static_cast<std::uint8_t>(255 - x * 4)});

  struct Case {
    const char* name;
    const Picture& picture;
    std::array<int, 4> rectangle;  // left, top, width, height
    bool transparent;
    // Flat pictures have to come back exactly; the ramp passes through quantization and may be off
    // by one level on average.
    double maximumError;  // mean per channel, of the picture shown against the frame's own
  } cases[] = {
      {"the first frame covers the picture", base, {0, 0, W, H}, false, 0},
      {"an unchanged frame is one transparent pixel", base, {0, 0, 1, 1}, true, 0},
      {"a small change is stored alone", block, {10, 5, 4, 3}, false, 0},
      {"a ramp is stored with the rows it covers", gradient, {0, 24, W, H - 24}, false, 1.0},
  };
  auto writer = GIFFileWriter::create(dir / "changes.gif", W, H, 0);
  ASSERT_TRUE(writer);
  for (const Case& c : cases) {
    auto frame = GIFFrame::quantize(c.picture.rgba.data(), W, H, W * 4, {.dithering = false});
    ASSERT_TRUE(frame) << c.name;
    (*writer)->addFrame(*frame, 10);
  }
  // The file is complete only once finish has written the trailer and closed it, so decoding waits
  // for this.
  ASSERT_TRUE((*writer)->finish());

  const auto images = decode(dir / "changes.gif");
  ASSERT_EQ(images.size(), std::size(cases));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Decoded& image = images[i];
    EXPECT_EQ((std::array<int, 4>{image.left, image.top, image.width, image.height}), c.rectangle);
    EXPECT_EQ(image.transparent, c.transparent);
    EXPECT_LE(meanAbsoluteError(image.shown, c.picture), c.maximumError);
  }
  // The green block's table holds its one colour, not the frame's whole palette.
  EXPECT_EQ(images[2].colorCount, 2);
}

// A 4 × 4 frame goes to an 8 × 8 writer. addFrame returns nothing, so the refusal is seen in the
// frame count staying 0 and in finish returning false.
TEST(GIFFileWriter, AFrameOfAnotherSizeFailsTheFile) {
  test::TempDir dir;
  auto writer = GIFFileWriter::create(dir / "wrong.gif", 8, 8, 0);
  ASSERT_TRUE(writer);
  Picture small(4, 4, kRed);
  (*writer)->addFrame(*GIFFrame::quantize(small.rgba.data(), 4, 4, 16, {}), 10);
  EXPECT_EQ((*writer)->frameCount(), 0u);
  EXPECT_FALSE((*writer)->finish());
}

TEST(GIFPalette, FlatColoursStayExactAndPixelsMapToTheirNearestColour) {
  constexpr int W = 96, H = 64;
  Picture picture(W, H, kRed);
  picture.fill(0, 32, W, 32, kBlue);
  picture.fill(40, 0, 16, H, kGreen);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> level(0, 255);
  for (int y = 16; y < 48; ++y)  // texture across all three areas
    for (int x = 64; x < 90; ++x)
      picture.set(x, y, {static_cast<std::uint8_t>(level(random)), static_cast<std::uint8_t>(level(random)),
                         static_cast<std::uint8_t>(level(random))});

  for (const int colors : {256, 16}) {
    SCOPED_TRACE(colors);
    const std::uint8_t* frames[] = {picture.rgba.data()};
    auto palette = GIFPalette::make(frames, W, H, colors);
    ASSERT_TRUE(palette);
    // One slot stays reserved for transparency, so the limits 256 and 16 allow 255 and 15 entries.
    EXPECT_LE(palette->size(), colors - 1);
    const auto& rgb = palette->rgb();
    // Returns the squared distance to the closest entry, not its index, so two entries equally
    // near a colour both pass the check for misses.
    auto nearest = [&](Color c) {
      int bestDistance = 1 << 30;
      for (int i = 0; i < palette->size(); ++i) {
        const int dr = rgb[i * 3] - c[0], dg = rgb[i * 3 + 1] - c[1], db = rgb[i * 3 + 2] - c[2];
        bestDistance = std::min(bestDistance, dr * dr + dg * dg + db * db);
      }
      return bestDistance;
    };
    for (const Color flat : {kRed, kBlue, kGreen}) EXPECT_EQ(nearest(flat), 0) << int(flat[0]);

    std::vector<std::uint8_t> plain(W * H), dithered(W * H);
    palette->map(picture.rgba.data(), W, H, 0, plain.data());
    palette->map(picture.rgba.data(), W, H, GIFPalette::kDithering, dithered.data());
    auto colorOf = [&](std::uint8_t index) { return Color{rgb[index * 3], rgb[index * 3 + 1], rgb[index * 3 + 2]}; };
    int misses = 0, flatMoved = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const Color source = picture.at(x, y), mapped = colorOf(plain[y * W + x]);
        const int dr = mapped[0] - source[0], dg = mapped[1] - source[1], db = mapped[2] - source[2];
        misses += dr * dr + dg * dg + db * db != nearest(source);
        // Flat is judged by colour, not by position; the next line adds 1 for each such pixel that
        // dithering moved to another colour.
        const bool flat = source == kRed || source == kBlue || source == kGreen;
        flatMoved += flat && colorOf(dithered[y * W + x]) != source;
      }
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(flatMoved, 0);  // error diffusion never spills into flat areas of palette colours
  }
}

// The ramp runs through all 256 greys but the palette limit is 8, so most pixels cannot be exact;
// the test therefore compares block averages with and without dithering.
TEST(GIFPalette, DitheringKeepsTheAverageColourOfARamp) {
  constexpr int W = 256, H = 16;
  Picture ramp(W, H, {0, 0, 0});
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ramp.set(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x)});
  const std::uint8_t* frames[] = {ramp.rgba.data()};
  auto palette = GIFPalette::make(frames, W, H, 8);
  ASSERT_TRUE(palette);
  // The largest error of a 16 × 16 block's mean (what the eye averages), over the blocks that lie
  // between the palette's darkest and lightest entries: no mixing reaches beyond those.
  const auto& rgb = palette->rgb();
  int darkest = 255, lightest = 0;
  for (int i = 0; i < palette->size(); ++i) darkest = std::min<int>(darkest, rgb[i * 3]), lightest = std::max<int>(lightest, rgb[i * 3]);
  auto blockError = [&](float dithering) {
    std::vector<std::uint8_t> indices(W * H);
    palette->map(ramp.rgba.data(), W, H, dithering, indices.data());
    double largest = 0;
    for (int bx = 0; bx < W; bx += 16) {
      // With a darkest entry of 20, the blocks starting at 0 and 16 are left out, because they
      // hold pixels below it.
      if (bx < darkest || bx + 15 > lightest) continue;
      double shown = 0, source = 0;
      for (int y = 0; y < H; ++y)
        for (int x = bx; x < bx + 16; ++x) shown += rgb[indices[y * W + x] * 3], source += x;
      // The sums are complete before they are subtracted, so errors of opposite sign cancel within
      // a block. The divisor is its 256 pixels.
      largest = std::max(largest, std::abs(shown - source) / (16.0 * H));
    }
    return largest;
  };
  // Dithering has to cut the worst block error by more than a quarter: against 8 levels it must
  // stay below 6. If every block were skipped, both sides would be 0 and the check would fail.
  EXPECT_LT(blockError(GIFPalette::kDithering), blockError(0) * 0.75);
}
