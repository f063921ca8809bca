/*
 * Builds a shared palette for a set of RGBA frames with libimagequant and maps pixels to its
 * entries. `make` gathers all frames in one histogram, pins the colours of large flat areas and
 * copies the resulting palette out. `map` then looks up each pixel through `NearestColor`, either
 * directly or with error diffusion that leaves flat and busy areas undithered. Alpha plays no part
 * in the mapping.
 */
#include "export/GIFPalette.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_map>

namespace qf {

namespace {

// One deleter for the four libimagequant handle types, so that each early return in `make` frees
// what was created so far.
struct QuantizerRelease {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
  void operator()(liq_image* image) const { liq_image_destroy(image); }
  void operator()(liq_result* result) const { liq_result_destroy(result); }
  void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};

// Packs a pixel as 0xRRGGBB. Alpha is ignored, so pixels that differ only in alpha count as equal.
std::uint32_t packed(const std::uint8_t* rgba) {
  return static_cast<std::uint32_t>(rgba[0]) << 16 | static_cast<std::uint32_t>(rgba[1]) << 8 | rgba[2];
}

// Colours of runs of at least four equal pixels that together cover a noticeable share of the
// frames, most covering first.
std::vector<liq_color> flatColors(std::span<const std::uint8_t* const> frames, int width, int height, int limit) {
  // For one frame of 1000 × 500 pixels this asks for 1000 pixels in qualifying runs.
  constexpr double share = 0.002;
  std::unordered_map<std::uint32_t, std::size_t> counts;
  for (const std::uint8_t* frame : frames) {
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = frame + static_cast<std::size_t>(y) * width * 4;
      for (int x = 0; x < width;) {
        const std::uint32_t color = packed(row + x * 4);
        int end = x + 1;
        while (end < width && packed(row + end * 4) == color) ++end;
        // Runs end at the row's edge, and the whole length is counted: a run of 5 adds 5, a run of
        // 3 adds nothing.
        if (end - x >= 4) counts[color] += static_cast<std::size_t>(end - x);
        x = end;
      }
    }
  }
  const double minimum = share * static_cast<double>(width) * height * static_cast<double>(frames.size());
  std::vector<std::pair<std::size_t, std::uint32_t>> ranked;
  for (const auto& [color, count] : counts)
    if (static_cast<double>(count) >= minimum) ranked.emplace_back(count, color);
  // Equal counts are ordered by colour value, so the result does not depend on the hash map's
  // iteration order.
  std::sort(ranked.begin(), ranked.end(), std::greater<>());
  ranked.resize(std::min(ranked.size(), static_cast<std::size_t>(std::max(limit, 0))));
  std::vector<liq_color> colors;
  for (const auto& [count, color] : ranked)
    colors.push_back({static_cast<unsigned char>(color >> 16), static_cast<unsigned char>(color >> 8),
                      static_cast<unsigned char>(color), 255});
  return colors;
}

// The nearest palette entry of an RGB colour, exact. Entries are sorted by green and searched
// outwards from the colour's green, stopping where green alone is farther than the best so far; a
// small cache answers the colours seen before, which in screen pictures is most pixels.
class NearestColor {
public:
  explicit NearestColor(const std::vector<std::uint8_t>& rgb) : count_(static_cast<int>(rgb.size() / 3)) {
    order_.resize(static_cast<std::size_t>(count_));
    // The palette position is stored with the entry, because the sort below moves entries away
    // from it.
    for (int i = 0; i < count_; ++i)
      order_[i] = {rgb[i * 3 + 1], rgb[i * 3], rgb[i * 3 + 2], static_cast<std::uint8_t>(i)};
    std::sort(order_.begin(), order_.end(), [](const Entry& a, const Entry& b) { return a.g < b.g; });
    // For each green level, records the first sorted entry with at least that green, or `count_`
    // if there is none. With greens 10, 10 and 200, levels 0 to 10 give 0, 11 to 200 give 2 and
    // the rest give 3. `k` only moves forward, so the entries are walked once.
    int k = 0;
    for (int g = 0; g < 256; ++g) {
      while (k < count_ && order_[k].g < g) ++k;
      firstAtLeast_[g] = static_cast<std::uint16_t>(k);
    }
    cache_.fill(kEmpty);
  }

  // Components must lie in 0 to 255: they are packed into the key, and green also indexes a table
  // of 256.
  int find(int r, int g, int b) {
    const auto rgb = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
    // The top 14 bits of the product choose one of 16384 slots. Two colours that share a slot
    // overwrite each other, which costs a new search but never gives a wrong answer, since the
    // full colour is compared.
    std::uint32_t& slot = cache_[(rgb * 2654435761u) >> (32 - kCacheBits)];
    if (slot != kEmpty && (slot >> 8) == rgb) return static_cast<int>(slot & 0xff);
    const int index = search(r, g, b);
    // The colour fills the upper 24 bits and the index the lower 8.
    slot = rgb << 8 | static_cast<std::uint32_t>(index);
    return index;
  }

private:
  struct Entry {
    std::uint8_t g, r, b, index;
  };
  static constexpr int kCacheBits = 14;
  static constexpr std::uint32_t kEmpty = 0xffffffffu;  // index 255 never occurs: palettes hold at most 255 colours

  int search(int r, int g, int b) const {
    // The start value is above the largest possible distance, 3 × 255² = 195075, so the first
    // entry looked at is always taken.
    int best = 1 << 30, bestIndex = 0;
    auto consider = [&](const Entry& e) {
      const int dr = e.r - r, dg = e.g - g, db = e.b - b;
      const int d = dr * dr + dg * dg + db * db;
      if (d < best) best = d, bestIndex = e.index;
    };
    // `up` starts at the first entry with at least this green and `down` just below it, so the two
    // sides together cover each entry once.
    int up = firstAtLeast_[g], down = up - 1;
    while (up < count_ || down >= 0) {
      if (up < count_) {
        const int dg = order_[up].g - g;
        // Further entries on this side differ at least as much in green, so none can beat the
        // best. With a best of 50, a green difference of 8 (64) ends the side.
        if (dg * dg >= best) up = count_;
        else consider(order_[up++]);
      }
      if (down >= 0) {
        const int dg = g - order_[down].g;
        if (dg * dg >= best) down = -1;
        else consider(order_[down--]);
      }
    }
    return bestIndex;
  }

  int count_;
  std::vector<Entry> order_;
  std::array<std::uint16_t, 256> firstAtLeast_{};
  std::array<std::uint32_t, 1u << kCacheBits> cache_;
};

}  // namespace

std::expected<GIFPalette, std::string> GIFPalette::make(std::span<const std::uint8_t* const> frames, int width, int height,
                                                        int maximumColors, int speed) {
  if (frames.empty() || width < 1 || height < 1) return std::unexpected("no frames");
  std::unique_ptr<liq_attr, QuantizerRelease> attr(liq_attr_create());
  if (!attr) return std::unexpected("cannot create the quantiser");
  const int colors = std::clamp(maximumColors, 2, 256);
  // Above 2 colours one is held back, so a request for 256 gives indices 0 to 254. `NearestColor`
  // needs this, because white with index 255 would look like an empty cache slot.
  liq_set_max_colors(attr.get(), colors > 2 ? colors - 1 : colors);
  liq_set_speed(attr.get(), std::clamp(speed, 1, 10));
  std::unique_ptr<liq_histogram, QuantizerRelease> histogram(liq_histogram_create(attr.get()));
  if (!histogram) return std::unexpected("cannot create the histogram");
  for (const std::uint8_t* frame : frames) {
    // The image handle lives for one pass of the loop; the histogram gathers the colours of all
    // frames.
    std::unique_ptr<liq_image, QuantizerRelease> image(liq_image_create_rgba(attr.get(), frame, width, height, 0));
    if (!image || liq_histogram_add_image(histogram.get(), attr.get(), image.get()) != LIQ_OK)
      return std::unexpected("cannot read the frame");
  }
  // At most a quarter of the palette, so gradients and pictures keep most of it.
  for (const liq_color& color : flatColors(frames, width, height, std::min(32, colors / 4)))
    liq_histogram_add_fixed_color(histogram.get(), color, 0);
  liq_result* raw = nullptr;
  if (liq_histogram_quantize(histogram.get(), attr.get(), &raw) != LIQ_OK || !raw) return std::unexpected("quantisation failed");
  std::unique_ptr<liq_result, QuantizerRelease> result(raw);
  // The palette belongs to `result`, so its colours are copied before that is released.
  const liq_palette* palette = liq_get_palette(result.get());
  GIFPalette made;
  made.rgb_.reserve(palette->count * 3);
  for (unsigned i = 0; i < palette->count; ++i) {
    made.rgb_.push_back(palette->entries[i].r);
    made.rgb_.push_back(palette->entries[i].g);
    made.rgb_.push_back(palette->entries[i].b);
  }
  return made;
}

// `indices` must have room for width × height bytes, and the palette must not be empty. The lookup
// cache is built anew on each call, so nothing is shared between calls.
void GIFPalette::map(const std::uint8_t* rgba, int width, int height, float dithering, std::uint8_t* indices) const {
  NearestColor nearest(rgb_);
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (dithering <= 0) {
    // A pixel equal to the one before it reuses that index without a lookup, across row ends too.
    for (std::size_t p = 0; p < pixels; ++p)
      indices[p] = p > 0 && packed(rgba + p * 4) == packed(rgba + p * 4 - 4)
                       ? indices[p - 1]
                       : static_cast<std::uint8_t>(nearest.find(rgba[p * 4], rgba[p * 4 + 1], rgba[p * 4 + 2]));
    return;
  }
  // Summed level differences to the left and upper neighbours above which a pixel counts as busy.
  constexpr int kBusy = 32;
  // Errors are kept ×16 (the weights' denominator) and applied ×strength.
  const int strength = static_cast<int>(std::min(dithering, 1.0f) * 256 + 0.5f);
  // One spare pixel on each side lets the edge pixels pass errors outwards without a bounds check.
  // A width of 4 gives 6 × 3 = 18 values per row.
  const std::size_t stride = static_cast<std::size_t>(width + 2) * 3;
  std::vector<int> errors(stride * 2, 0);
  int* current = errors.data();
  int* next = errors.data() + stride;
  for (int y = 0; y < height; ++y) {
    // After the swap this row still holds the errors of a finished line, so it is cleared before
    // new ones are added.
    std::fill(next, next + stride, 0);
    const bool reverse = y & 1;  // serpentine, so errors do not all drift one way
    // Counted in error values, three per pixel; `step / 3` is the direction in pixels.
    const int step = reverse ? -3 : 3;
    int exactBefore = -1;  // the index of the pixel before when it took its own colour exactly
    for (int i = 0; i < width; ++i) {
      const int x = reverse ? width - 1 - i : i;
      const std::size_t p = static_cast<std::size_t>(y) * width + x;
      const std::uint8_t* px = rgba + p * 4;
      // Inside a flat area of a palette colour: the same colour, no error taken or passed on.
      if (exactBefore >= 0 && packed(px) == packed(px + step / 3 * -4)) {
        indices[p] = static_cast<std::uint8_t>(exactBefore);
        continue;
      }
      exactBefore = -1;
      const int r0 = px[0], g0 = px[1], b0 = px[2];
      // Pixels in the first column or row are compared with themselves, which adds nothing to the
      // sum.
      const std::uint8_t* left = x > 0 ? px - 4 : px;
      const std::uint8_t* above = y > 0 ? px - static_cast<std::ptrdiff_t>(width) * 4 : px;
      // A difference of 5 in each channel on both sides sums to 30 and still dithers; a difference
      // of 6 gives 36 and does not.
      const int busy = std::abs(r0 - left[0]) + std::abs(g0 - left[1]) + std::abs(b0 - left[2]) + std::abs(r0 - above[0]) +
                       std::abs(g0 - above[1]) + std::abs(b0 - above[2]);
      int* e = current + (x + 1) * 3;
      int index = nearest.find(r0, g0, b0);
      int er = 0, eg = 0, eb = 0;
      const std::uint8_t* own = rgb_.data() + index * 3;
      const bool exact = own[0] == r0 && own[1] == g0 && own[2] == b0;
      if (exact) exactBefore = index;
      // Busy and exactly matched pixels keep the nearest entry of their own colour. They drop the
      // error that reached them and pass on none.
      if (busy <= kBusy && !exact) {
        // The shift by 12 divides by 16 for the weights and by 256 for the strength. An error of
        // 10 carried ahead is stored as 70 and adds 4 at full strength, 2 at half.
        const int r = std::clamp(r0 + (e[0] * strength >> 12), 0, 255);
        const int g = std::clamp(g0 + (e[1] * strength >> 12), 0, 255);
        const int b = std::clamp(b0 + (e[2] * strength >> 12), 0, 255);
        if (r != r0 || g != g0 || b != b0) index = nearest.find(r, g, b);
        const std::uint8_t* chosen = rgb_.data() + index * 3;
        // The error is measured from the clamped colour, so no component exceeds 255 in size and
        // the excess is not carried on.
        er = r - chosen[0], eg = g - chosen[1], eb = b - chosen[2];
      }
      indices[p] = static_cast<std::uint8_t>(index);
      int* ahead = e + step;
      int* below = next + (x + 1) * 3;
      const int error[3] = {er, eg, eb};
      // Floyd–Steinberg weights 7, 3, 5 and 1 add up to 16, so the whole error is handed on.
      // `step` mirrors the pattern on reversed rows, where `ahead` points left.
      for (int c = 0; c < 3; ++c) {
        ahead[c] += error[c] * 7;
        below[c - step] += error[c] * 3;
        below[c] += error[c] * 5;
        below[c + step] += error[c];
      }
    }
    std::swap(current, next);
  }
}

}  // namespace qf
