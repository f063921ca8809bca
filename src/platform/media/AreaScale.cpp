#include "platform/media/AreaScale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace qf {
namespace {

constexpr int kOne = 1 << 14;  // the sum of one output's weights

// Where each output sample reads: `count[i]` source samples from `first[i]`, weighted by
// `weights[offset[i] …]`, which sum to exactly kOne.
struct Taps {
  std::vector<int> first, count, offset, weights;

  void add(int from, const std::vector<double>& parts) {
    first.push_back(from);
    count.push_back(static_cast<int>(parts.size()));
    offset.push_back(static_cast<int>(weights.size()));
    int sum = 0;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const int w = static_cast<int>(std::lround(parts[i] * kOne));
      weights.push_back(w);
      sum += w;
      if (parts[i] > parts[largest]) largest = i;
    }
    // Rounding's remainder goes to the heaviest tap, so the weights sum to one exactly.
    weights[static_cast<std::size_t>(offset.back()) + largest] += kOne - sum;
  }
};

// The taps of outputs [first, first + outputs) of `size` samples scaled to `scaled`.
Taps tapsFor(int size, int scaled, int first, int outputs) {
  Taps taps;
  const double step = static_cast<double>(size) / scaled;
  std::vector<double> parts;
  for (int i = first; i < first + outputs; ++i) {
    parts.clear();
    if (scaled >= size) {
      const double position = std::clamp((i + 0.5) * step - 0.5, 0.0, static_cast<double>(size - 1));
      const int whole = std::min(static_cast<int>(position), size - 1);
      const double fraction = position - whole;
      if (whole + 1 < size && fraction > 0) {
        parts = {1 - fraction, fraction};
      } else {
        parts = {1.0};
      }
      taps.add(whole, parts);
    } else {
      // The source span the output covers, each source sample weighted by its share of it.
      const double from = i * step, to = std::min((i + 1) * step, static_cast<double>(size));
      const int low = static_cast<int>(from);
      const int high = std::min(static_cast<int>(std::ceil(to)), size);
      for (int s = low; s < high; ++s) parts.push_back((std::min<double>(s + 1, to) - std::max<double>(s, from)) / step);
      taps.add(low, parts);
    }
  }
  return taps;
}

template <int Bytes>
void scaleSamples(const std::uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, std::uint8_t* out, int outStride, int width,
                  int height, int firstColumn, int columns) {
  const Taps across = tapsFor(sourceWidth, width, firstColumn, columns);
  const Taps down = tapsFor(sourceHeight, height, 0, height);
  // Only the source columns the outputs read are blended down.
  const int keepFrom = across.first.front();
  const int keepTo = across.first.back() + across.count.back();
  const int kept = (keepTo - keepFrom) * Bytes;
  thread_local std::vector<std::int32_t> sums;
  thread_local std::vector<std::uint16_t> row;
  sums.resize(static_cast<std::size_t>(kept));
  row.resize(static_cast<std::size_t>(kept));
  for (int y = 0; y < height; ++y) {
    // Down first, into 8 extra bits: a flat level v becomes v · 256 exactly.
    const int* w = down.weights.data() + down.offset[static_cast<std::size_t>(y)];
    const int rows = down.count[static_cast<std::size_t>(y)];
    const std::uint8_t* line = source + static_cast<std::ptrdiff_t>(down.first[static_cast<std::size_t>(y)]) * sourceStride + keepFrom * Bytes;
    std::int32_t* __restrict sum = sums.data();
    for (int i = 0; i < kept; ++i) sum[i] = w[0] * line[i];
    for (int r = 1; r < rows; ++r) {
      const std::uint8_t* __restrict next = line + static_cast<std::ptrdiff_t>(r) * sourceStride;
      const int weight = w[r];
      for (int i = 0; i < kept; ++i) sum[i] += weight * next[i];
    }
    std::uint16_t* __restrict blended = row.data();
    for (int i = 0; i < kept; ++i) blended[i] = static_cast<std::uint16_t>((sum[i] + 32) >> 6);
    // Then across: 14 bits of weight over 16 bits of level stays within 32 bits.
    std::uint8_t* to = out + static_cast<std::ptrdiff_t>(y) * outStride;
    for (int x = 0; x < columns; ++x) {
      const std::size_t at = static_cast<std::size_t>(x);
      const int* weights = across.weights.data() + across.offset[at];
      const std::uint16_t* from = blended + (across.first[at] - keepFrom) * Bytes;
      std::array<std::uint32_t, Bytes> sum{};
      for (int t = 0; t < across.count[at]; ++t, from += Bytes) {
        const auto weight = static_cast<std::uint32_t>(weights[t]);
        for (int c = 0; c < Bytes; ++c) sum[static_cast<std::size_t>(c)] += weight * from[c];
      }
      constexpr std::uint32_t half = 1u << 21;
      for (int c = 0; c < Bytes; ++c) to[c] = static_cast<std::uint8_t>((sum[static_cast<std::size_t>(c)] + half) >> 22);
      to += Bytes;
    }
  }
}

}  // namespace

void scaleArea(const std::uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, std::uint8_t* out, int outStride, int width,
               int height, int bytesPerSample, int firstColumn, int columns) {
  if (columns < 0) columns = width - firstColumn;
  columns = std::min(columns, width - firstColumn);
  if (!source || !out || sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0 || columns <= 0 || firstColumn < 0) return;
  switch (bytesPerSample) {
    case 1: return scaleSamples<1>(source, sourceStride, sourceWidth, sourceHeight, out, outStride, width, height, firstColumn, columns);
    case 2: return scaleSamples<2>(source, sourceStride, sourceWidth, sourceHeight, out, outStride, width, height, firstColumn, columns);
    case 4: return scaleSamples<4>(source, sourceStride, sourceWidth, sourceHeight, out, outStride, width, height, firstColumn, columns);
    default: return;
  }
}

}  // namespace qf
