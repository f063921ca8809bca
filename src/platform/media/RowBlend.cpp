/*
 * Blends two rows of bytes by one weight. Unless a plain copy will do, the AVX2 loop takes whole
 * 32-byte blocks and returns how far it got, and the scalar loop finishes from there with the same
 * rounding.
 */
#include "platform/media/RowBlend.h"

#include <cstring>

namespace qf {

bool hasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

namespace {

// For a = 100, b = 200, weight = 64: (19200 + 12800 + 128) >> 8 = 125.
inline std::uint8_t blend(int a, int b, int weight) { return static_cast<std::uint8_t>((a * (256 - weight) + b * weight + 128) >> 8); }

// Row `a` blended toward row `b` by `weight` / 256, from byte `from` to `count`.
void blendRowsFrom(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, int weight, std::uint8_t* __restrict out, int from, int count) {
  for (int i = from; i < count; ++i) out[i] = blend(a[i], b[i], weight);
}

// For weights 1 to 255.
QF_AVX2 int blendRowsAvx2(const std::uint8_t* a, const std::uint8_t* b, int weight, std::uint8_t* out, int count) {
  // The low byte weighs `a`, the high byte `b`; weight 0 would need 256 in the low byte, which
  // does not fit.
  const __m256i weights = _mm256_set1_epi16(static_cast<short>((256 - weight) | (weight << 8)));
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i low = blendedPairs(_mm256_unpacklo_epi8(x, y), weights);
    const __m256i high = blendedPairs(_mm256_unpackhi_epi8(x, y), weights);
    // Unpacking and packing both work within 128-bit lanes, so the bytes come out in their
    // original order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(low, high));
  }
  return i;
}

}  // namespace

void blendRows(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, int weight, std::uint8_t* __restrict out, int count) {
  if (weight == 0 || weight == 256 || a == b) {
    std::memcpy(out, weight == 256 ? b : a, static_cast<std::size_t>(count));
    return;
  }
  blendRowsFrom(a, b, weight, out, hasAvx2() ? blendRowsAvx2(a, b, weight, out, count) : 0, count);
}

}  // namespace qf
