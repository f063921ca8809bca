#include "render/Nv12Scale.h"

#include "platform/media/RowBlend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>


namespace qf {
namespace {

// Where an output sample reads: source samples `index` and `index + 1` (relative to the first
// source sample the row keeps), the second weighted `weight` / 256.
struct Tap {
  int index = 0;
  int weight = 0;
};

// The taps of `count` output samples from `first` on, whose centres lie at `origin + (i + 0.5) · step`
// in source samples (centres at i + 0.5), clamped to samples [low, high].
std::vector<Tap> tapsFor(double origin, double step, int first, int count, int low, int high) {
  std::vector<Tap> taps(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const double position = origin + (first + i + 0.5) * step - 0.5;
    Tap& tap = taps[static_cast<std::size_t>(i)];
    if (!(position > low)) {
      tap = {low, 0};
    } else if (position >= high) {
      tap = {high, 0};
    } else {
      const double whole = std::floor(position);
      // A weight of 256 stays on this pair rather than moving on: the shuffles rely on each block's
      // taps lying within sixteen bytes.
      tap = {static_cast<int>(whole), static_cast<int>(std::lround((position - whole) * 256))};
    }
  }
  return taps;
}

inline std::uint8_t blend(int a, int b, int weight) { return static_cast<std::uint8_t>((a * (256 - weight) + b * weight + 128) >> 8); }

// A run of eight output bytes read with one byte shuffle from sixteen source bytes at `base`: the
// first and second source byte of each output side by side, and their weights.
struct Block {
  int base = 0;
  int firstOutput = 0;
  alignas(16) std::uint8_t pairs[16];
  alignas(16) std::uint8_t weights[16];
};

// Blocks for the taps of 1-byte samples (`pairs` false: eight outputs a block) or 2-byte pairs
// (`pairs` true: four a block, both bytes of a pair with the same weight). Outputs past the last
// whole block are left to the plain loop.
std::vector<Block> blocksFor(const std::vector<Tap>& taps, bool pairs) {
  const int perBlock = pairs ? 4 : 8, bytes = pairs ? 2 : 1;
  std::vector<Block> blocks;
  for (int start = 0; start + perBlock <= static_cast<int>(taps.size()); start += perBlock) {
    Block block;
    block.base = taps[static_cast<std::size_t>(start)].index * bytes;
    block.firstOutput = start;
    bool fits = true;
    for (int lane = 0; lane < 8; ++lane) {
      const Tap& tap = taps[static_cast<std::size_t>(start + lane / bytes)];
      const int first = tap.index * bytes + lane % bytes - block.base;
      const int second = first + bytes;
      fits = fits && first >= 0 && second < 16;
      const bool whole = tap.weight == 0 || tap.weight == 256;
      const int read = tap.weight == 256 ? second : first;
      block.pairs[2 * lane] = static_cast<std::uint8_t>(whole ? read : first);
      block.pairs[2 * lane + 1] = static_cast<std::uint8_t>(whole ? read : second);
      block.weights[2 * lane] = static_cast<std::uint8_t>(whole ? 128 : 256 - tap.weight);
      block.weights[2 * lane + 1] = static_cast<std::uint8_t>(whole ? 128 : tap.weight);
    }
    if (!fits) break;  // the plain loop takes the rest
    blocks.push_back(block);
  }
  return blocks;
}

// The blocks' outputs of one row from the kept source row `row` (with slack after its end), each
// output `bytes` bytes; two blocks at a time, one in each 128-bit lane (byte shuffles stay within
// their lane). The blocks follow one another, so the two lanes' eight bytes are stored together.
QF_AVX2 inline __m256i lanes(const void* low, const void* high) {
  return _mm256_set_m128i(_mm_load_si128(static_cast<const __m128i*>(high)), _mm_load_si128(static_cast<const __m128i*>(low)));
}

QF_AVX2 void resampleBlocks(const std::uint8_t* row, const std::vector<Block>& blocks, std::uint8_t* out, int bytes) {
  std::size_t i = 0;
  for (; i + 2 <= blocks.size(); i += 2) {
    const Block& one = blocks[i];
    const Block& two = blocks[i + 1];
    const __m256i source = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + two.base)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + one.base)));
    const __m256i pairs = _mm256_shuffle_epi8(source, lanes(one.pairs, two.pairs));
    const __m256i result = _mm256_packus_epi16(blendedPairs(pairs, lanes(one.weights, two.weights)), _mm256_setzero_si256());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<std::ptrdiff_t>(one.firstOutput) * bytes),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(result, 0b1000)));
  }
  if (i < blocks.size()) {
    const Block& last = blocks[i];
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + last.base));
    const __m256i pairs = _mm256_castsi128_si256(_mm_shuffle_epi8(source, _mm_load_si128(reinterpret_cast<const __m128i*>(last.pairs))));
    const __m256i weights = _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(last.weights)));
    const __m256i result = _mm256_packus_epi16(blendedPairs(pairs, weights), _mm256_setzero_si256());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<std::ptrdiff_t>(last.firstOutput) * bytes), _mm256_castsi256_si128(result));
  }
}

// One output row: the blocks with shuffles, the outputs after them one at a time.
void resampleRow(const std::uint8_t* row, const std::vector<Tap>& taps, const std::vector<Block>& blocks, int bytes, std::uint8_t* out) {
  std::size_t done = 0;
  if (!blocks.empty() && hasAvx2()) {
    resampleBlocks(row, blocks, out, bytes);
    done = blocks.size() * static_cast<std::size_t>(8 / bytes);
  }
  for (std::size_t i = done; i < taps.size(); ++i)
    for (int b = 0; b < bytes; ++b) {
      const std::uint8_t* at = row + taps[i].index * bytes + b;
      out[i * static_cast<std::size_t>(bytes) + static_cast<std::size_t>(b)] = blend(at[0], at[bytes], taps[i].weight);
    }
}

// One plane's scaling: `bytes` 1 for luma, 2 for chroma pairs. Source samples are counted in the
// plane's own units (chroma pairs, chroma rows).
struct PlaneJob {
  const std::uint8_t* plane;
  int stride;
  int bytes;
  double originX, stepX, originY, stepY;
  int lowX, highX, lowY, highY;  // kept samples, inclusive
  int firstOutput, outputs, rows;
  std::uint8_t* out;
  int outStride;
};

void scalePlane(const PlaneJob& job) {
  if (job.outputs <= 0 || job.rows <= 0) return;
  std::vector<Tap> taps = tapsFor(job.originX, job.stepX, job.firstOutput, job.outputs, job.lowX, job.highX);
  // The kept source samples: from the first tap's to the one after the last's.
  const int keepFrom = taps.front().index;
  const int keepTo = std::min(taps.back().index + 1, job.highX);
  for (Tap& tap : taps) tap.index -= keepFrom;
  const std::vector<Block> blocks = blocksFor(taps, job.bytes == 2);
  const int keptBytes = (keepTo - keepFrom + 1) * job.bytes;
  // Slack past the end for the sixteen-byte loads and the right edge's second sample, which repeats
  // the last one.
  thread_local std::vector<std::uint8_t> row;
  row.resize(static_cast<std::size_t>(keptBytes) + 32);
  const std::vector<Tap> rowTaps = tapsFor(job.originY, job.stepY, 0, job.rows, job.lowY, job.highY);
  for (int y = 0; y < job.rows; ++y) {
    const Tap& tap = rowTaps[static_cast<std::size_t>(y)];
    const std::uint8_t* a = job.plane + static_cast<std::ptrdiff_t>(tap.index) * job.stride + keepFrom * job.bytes;
    const std::uint8_t* b = tap.index < job.highY ? a + job.stride : a;
    blendRows(a, b, tap.weight, row.data(), keptBytes);
    for (int i = keptBytes; i < keptBytes + 32; ++i) row[static_cast<std::size_t>(i)] = row[static_cast<std::size_t>(i - job.bytes)];
    resampleRow(row.data(), taps, blocks, job.bytes, job.out + static_cast<std::ptrdiff_t>(y) * job.outStride);
  }
}

}  // namespace

bool canScaleNv12Bilinear(const Rect& source, int width, int height) {
  return width > 0 && height > 0 && source.width() > 0 && source.height() > 0 && source.width() <= 2.0 * width &&
         source.height() <= 2.0 * height;
}

void scaleNv12Bilinear(const PixelBuffer& frame, const Rect& source, const Rect& bounds, int width, int height, int firstColumn, int columns,
                       const Nv12Planes& out) {
  const int left = std::max(0, static_cast<int>(bounds.minX())), top = std::max(0, static_cast<int>(bounds.minY()));
  const int right = std::min(frame.width(), static_cast<int>(bounds.maxX())) - 1;
  const int bottom = std::min(frame.height(), static_cast<int>(bounds.maxY())) - 1;
  if (right < left || bottom < top || width <= 0 || height <= 0 || columns <= 0) return;
  const double stepX = source.width() / width, stepY = source.height() / height;
  scalePlane({.plane = frame.planeData(0),
              .stride = frame.bytesPerRow(0),
              .bytes = 1,
              .originX = source.minX(),
              .stepX = stepX,
              .originY = source.minY(),
              .stepY = stepY,
              .lowX = left,
              .highX = right,
              .lowY = top,
              .highY = bottom,
              .firstOutput = firstColumn,
              .outputs = columns,
              .rows = height,
              .out = out.luma,
              .outStride = out.lumaStride});
  // A chroma sample spans two luma samples each way: the same mapping in half units.
  scalePlane({.plane = frame.planeData(1),
              .stride = frame.bytesPerRow(1),
              .bytes = 2,
              .originX = source.minX() / 2,
              .stepX = stepX,
              .originY = source.minY() / 2,
              .stepY = stepY,
              .lowX = left / 2,
              .highX = right / 2,
              .lowY = top / 2,
              .highY = bottom / 2,
              .firstOutput = firstColumn / 2,
              .outputs = (columns + 1) / 2,
              .rows = (height + 1) / 2,
              .out = out.chroma,
              .outStride = out.chromaStride});
}

}  // namespace qf
