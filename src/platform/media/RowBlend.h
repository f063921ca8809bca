#pragma once
// Two rows of 8-bit samples blended with 8-bit weights, a · (256 − w) + b · w + 128 shifted down
// by 8, which keeps a flat level exactly; with AVX2 where the processor has it. Shared by the
// picture scalers.
#include <cstdint>

#include <immintrin.h>

namespace qf {

bool hasAvx2();

#define QF_AVX2 __attribute__((target("avx2")))

// Pairs of bytes (a, b) blended as a · (256 − w) + b · w + 128, shifted down by 8, with
// `weights` the pairs (256 − w, w). pmaddubsw multiplies unsigned bytes by signed ones, so the
// samples go signed (less 128) and the weights stay unsigned: no weight is 256 (a whole weight
// reads one sample twice at 128 each), and the sum lies in [−128 · 256, 127 · 256]. Adding back
// 128 · 256 and the rounding 128 as unsigned 16-bit gives the same value as the plain formula.
QF_AVX2 inline __m256i blendedPairs(__m256i pairs, __m256i weights) {
  const __m256i sum = _mm256_maddubs_epi16(weights, _mm256_xor_si256(pairs, _mm256_set1_epi8(static_cast<char>(0x80))));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(static_cast<short>(0x8080))), 8);
}

// Row `a` blended toward row `b` by `weight` / 256 (0 to 256) into `out`, `count` bytes.
void blendRows(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, int weight, std::uint8_t* __restrict out, int count);

}  // namespace qf
