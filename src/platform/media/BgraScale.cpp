#include "platform/media/BgraScale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/media/AreaScale.h"
#include "platform/media/RowBlend.h"

namespace qf {
namespace {

// Where a bilinear output sample reads: samples `index` and `next`, the second weighted
// `weight` / 256. Weights of 8 bits blend a flat level to itself: (v · (256 − w) + v · w + 128) >> 8 = v.
struct Pair {
  int index = 0, next = 0;
  std::uint32_t weight = 0;
};

std::vector<Pair> pairsFor(int size, int scaled, int first, int outputs) {
  std::vector<Pair> pairs(static_cast<std::size_t>(outputs));
  const double step = static_cast<double>(size) / scaled;
  for (int i = 0; i < outputs; ++i) {
    const double position = std::clamp((first + i + 0.5) * step - 0.5, 0.0, static_cast<double>(size - 1));
    int whole = std::min(static_cast<int>(position), size - 1);
    auto weight = static_cast<std::uint32_t>(std::lround((position - whole) * 256));
    if (weight == 256) ++whole, weight = 0;
    pairs[static_cast<std::size_t>(i)] = {whole, std::min(whole + 1, size - 1), weight};
  }
  return pairs;
}

// The columns' pairs of one row laid out for eight outputs at a time: the two pixels' places, and
// for each output's channels the byte pairs (256 − w, w) in the order byte unpacking puts the
// channels. A whole weight reads one pixel twice at 128 each, as the weights must fit a byte.
struct ColumnBlocks {
  std::vector<std::int32_t> left, right;
  std::vector<std::uint8_t> weights;  // 64 bytes a block: the unpacked low halves', then the high halves'
};

ColumnBlocks columnBlocks(const std::vector<Pair>& pairs, int keepFrom) {
  ColumnBlocks blocks;
  const std::size_t whole = pairs.size() / 8 * 8;
  blocks.weights.resize(whole * 8);
  for (std::size_t i = 0; i < whole; ++i) {
    const Pair& p = pairs[i];
    const bool single = p.weight == 0;
    blocks.left.push_back(p.index - keepFrom);
    blocks.right.push_back((single ? p.index : p.next) - keepFrom);
    const auto v = static_cast<std::uint8_t>(single ? 128 : 256 - p.weight), w = static_cast<std::uint8_t>(single ? 128 : p.weight);
    // Within a block of eight, unpacking the low halves takes pixels 0, 1 (first lane) and 4, 5
    // (second lane), the high halves 2, 3 and 6, 7.
    const std::size_t lane = i % 8 / 4, inLane = i % 4, half = inLane / 2;
    std::uint8_t* at = blocks.weights.data() + i / 8 * 64 + half * 32 + lane * 16 + inLane % 2 * 8;
    for (int c = 0; c < 4; ++c) at[2 * c] = v, at[2 * c + 1] = w;
  }
  return blocks;
}

// Eight outputs a step; returns how many were written.
QF_AVX2 int resampleAvx2(const std::uint32_t* pixels, const ColumnBlocks& blocks, std::uint8_t* to) {
  const int count = static_cast<int>(blocks.left.size());
  const auto* base = reinterpret_cast<const int*>(pixels);
  for (int x = 0; x < count; x += 8) {
    const __m256i l = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks.left.data() + x)), 4);
    const __m256i r = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks.right.data() + x)), 4);
    const std::uint8_t* w = blocks.weights.data() + static_cast<std::ptrdiff_t>(x) * 8;
    const __m256i low = blendedPairs(_mm256_unpacklo_epi8(l, r), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
    const __m256i high = blendedPairs(_mm256_unpackhi_epi8(l, r), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + static_cast<std::ptrdiff_t>(x) * 4), _mm256_packus_epi16(low, high));
  }
  return count;
}

// Bilinear on both axes: each output row blends two source rows (only the columns the outputs
// read), then each output pixel two pixels of that row.
void scaleBilinear(const std::uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, std::uint8_t* out, int outStride, int width,
                   int height, int firstColumn, int columns) {
  const std::vector<Pair> across = pairsFor(sourceWidth, width, firstColumn, columns);
  const std::vector<Pair> down = pairsFor(sourceHeight, height, 0, height);
  const int keepFrom = across.front().index;
  const int kept = (across.back().next - keepFrom + 1) * 4;
  const bool avx2 = hasAvx2();
  const ColumnBlocks blocks = avx2 ? columnBlocks(across, keepFrom) : ColumnBlocks{};
  thread_local std::vector<std::uint32_t> row;
  row.resize(static_cast<std::size_t>(kept / 4));
  for (int y = 0; y < height; ++y) {
    const Pair& tap = down[static_cast<std::size_t>(y)];
    const std::uint8_t* __restrict a = source + static_cast<std::ptrdiff_t>(tap.index) * sourceStride + keepFrom * 4;
    const std::uint8_t* __restrict b = source + static_cast<std::ptrdiff_t>(tap.next) * sourceStride + keepFrom * 4;
    auto* __restrict blended = reinterpret_cast<std::uint8_t*>(row.data());
    blendRows(a, b, static_cast<int>(tap.weight), blended, kept);
    std::uint8_t* to = out + static_cast<std::ptrdiff_t>(y) * outStride;
    const std::uint32_t* pixels = row.data();
    // Two channels at a time in 16-bit lanes: at most 255 · 256 + 128, so no lane carries into the next.
    for (int x = avx2 ? resampleAvx2(pixels, blocks, to) : 0; x < columns; ++x) {
      const Pair& p = across[static_cast<std::size_t>(x)];
      const std::uint32_t l = pixels[p.index - keepFrom], r = pixels[p.next - keepFrom];
      const std::uint32_t w = p.weight, v = 256 - w;
      const std::uint32_t even = (((l & 0x00FF00FFu) * v + (r & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
      const std::uint32_t odd = ((((l >> 8) & 0x00FF00FFu) * v + ((r >> 8) & 0x00FF00FFu) * w + 0x00800080u)) & 0xFF00FF00u;
      const std::uint32_t pixel = even | odd;
      std::memcpy(to + static_cast<std::ptrdiff_t>(x) * 4, &pixel, 4);
    }
  }
}

}  // namespace

void scaleBgra(const std::uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, std::uint8_t* out, int outStride, int width,
               int height, int firstColumn, int columns) {
  if (columns < 0) columns = width - firstColumn;
  columns = std::min(columns, width - firstColumn);
  if (!source || !out || sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0 || columns <= 0 || firstColumn < 0) return;
  // Reductions past half take the area average: bilinear would skip source pixels there.
  if (width * 2 >= sourceWidth && height * 2 >= sourceHeight)
    return scaleBilinear(source, sourceStride, sourceWidth, sourceHeight, out, outStride, width, height, firstColumn, columns);
  scaleArea(source, sourceStride, sourceWidth, sourceHeight, out, outStride, width, height, 4, firstColumn, columns);
}

}  // namespace qf
