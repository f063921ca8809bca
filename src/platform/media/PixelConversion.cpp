#include "platform/media/PixelConversion.h"

#include <cstdint>

#include <immintrin.h>

namespace qf {
namespace {

// BT.709 coefficients in 1/256 units (x = R, G, B weights). Video range scales luma to 16…235
// and chroma to 16…240; full range to 0…255. Chroma rows sum to zero so grey stays neutral.
struct Matrix {
  int yR, yG, yB, yOffset;
  int uR, uG, uB;
  int vR, vG, vB;
};
constexpr Matrix kVideoRange{47, 157, 16, 16, -26, -86, 112, 112, -102, -10};
constexpr Matrix kFullRange{54, 183, 19, 0, -29, -99, 128, 128, -116, -12};

inline std::uint8_t clampByte(int value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// The rows from pixel `from` on, one pixel at a time: the whole row where AVX2 is missing, and the
// tail the vector loop leaves.
void convertRowsFrom(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* lumaTop, std::uint8_t* lumaBottom,
                     std::uint8_t* chroma, int from, int width, const Matrix& m) {
  for (int x = from; x < width; ++x) {
    const std::uint8_t* p = top + 4 * x;
    lumaTop[x] = static_cast<std::uint8_t>(((m.yR * p[2] + m.yG * p[1] + m.yB * p[0] + 128) >> 8) + m.yOffset);
    const std::uint8_t* q = bottom + 4 * x;
    lumaBottom[x] = static_cast<std::uint8_t>(((m.yR * q[2] + m.yG * q[1] + m.yB * q[0] + 128) >> 8) + m.yOffset);
  }
  for (int x = from / 2; x < width / 2; ++x) {
    const std::uint8_t* a = top + 8 * x;
    const std::uint8_t* b = bottom + 8 * x;
    int blue = a[0] + a[4] + b[0] + b[4];
    int green = a[1] + a[5] + b[1] + b[5];
    int red = a[2] + a[6] + b[2] + b[6];
    // Sums of four pixels: the extra factor 4 goes into the shift.
    chroma[2 * x] = clampByte(((m.uR * red + m.uG * green + m.uB * blue + 512) >> 10) + 128);
    chroma[2 * x + 1] = clampByte(((m.vR * red + m.vG * green + m.vB * blue + 512) >> 10) + 128);
  }
}

// The same arithmetic sixteen pixels at a time with AVX2, bit for bit: the compiler's own
// vectorising of the loop above left it at about a third of this speed, which the export paid for
// every frame. BGRA widened to 16 bits meets the weights (B, G, R, 0) in pmaddwd; a horizontal add
// then gives one 32-bit sum per pixel, in pixel order within each 128-bit lane.
#define QF_AVX2 __attribute__((target("avx2")))

QF_AVX2 inline __m256i weightsOf(int blue, int green, int red) {
  const auto bits = [](int value) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(value)); };
  return _mm256_set1_epi64x(static_cast<long long>(bits(red) << 32 | bits(green) << 16 | bits(blue)));
}

// Weighted sums of pixels 0-3 | 4-7 (32 bits each) from the widened halves of eight pixels.
QF_AVX2 inline __m256i weighted(__m256i low, __m256i high, __m256i weights) {
  return _mm256_hadd_epi32(_mm256_madd_epi16(low, weights), _mm256_madd_epi16(high, weights));
}

// Sixteen 32-bit values in lane order (0-3, 8-11 | 4-7, 12-15 after packing) as bytes in order.
QF_AVX2 inline __m128i narrowed(__m256i first, __m256i second, __m256i order) {
  const __m256i words = _mm256_packs_epi32(first, second);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order));
}

QF_AVX2 inline __m128i lumaOf(__m256i first, __m256i second, __m256i weights, int offset, __m256i order) {
  const __m256i zero = _mm256_setzero_si256(), round = _mm256_set1_epi32(128), add = _mm256_set1_epi32(offset);
  const __m256i a = weighted(_mm256_unpacklo_epi8(first, zero), _mm256_unpackhi_epi8(first, zero), weights);
  const __m256i b = weighted(_mm256_unpacklo_epi8(second, zero), _mm256_unpackhi_epi8(second, zero), weights);
  return narrowed(_mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(a, round), 8), add),
                  _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(b, round), 8), add), order);
}

// One chroma component of eight 2×2 blocks from the rows' column sums: samples 0,1,4,5 | 2,3,6,7.
QF_AVX2 inline __m256i chromaOf(__m256i low0, __m256i high0, __m256i low1, __m256i high1, __m256i weights) {
  const __m256i sums = _mm256_hadd_epi32(weighted(low0, high0, weights), weighted(low1, high1, weights));
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(512)), 10), _mm256_set1_epi32(128));
}

QF_AVX2 inline __m256i load(const std::uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

// Returns how many pixels it converted (a multiple of 16).
QF_AVX2 int convertRowsAvx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* lumaTop, std::uint8_t* lumaBottom,
                            std::uint8_t* chroma, int width, const Matrix& m) {
  const __m256i luma = weightsOf(m.yB, m.yG, m.yR), cb = weightsOf(m.uB, m.uG, m.uR), cr = weightsOf(m.vB, m.vG, m.vR);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7), zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i t0 = load(top + 4 * x), t1 = load(top + 4 * x + 32);
    const __m256i b0 = load(bottom + 4 * x), b1 = load(bottom + 4 * x + 32);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaTop + x), lumaOf(t0, t1, luma, m.yOffset, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaBottom + x), lumaOf(b0, b1, luma, m.yOffset, order));
    // Both rows summed per pixel column in 16 bits; neighbouring columns are summed after weighting.
    const __m256i low0 = _mm256_add_epi16(_mm256_unpacklo_epi8(t0, zero), _mm256_unpacklo_epi8(b0, zero));
    const __m256i high0 = _mm256_add_epi16(_mm256_unpackhi_epi8(t0, zero), _mm256_unpackhi_epi8(b0, zero));
    const __m256i low1 = _mm256_add_epi16(_mm256_unpacklo_epi8(t1, zero), _mm256_unpacklo_epi8(b1, zero));
    const __m256i high1 = _mm256_add_epi16(_mm256_unpackhi_epi8(t1, zero), _mm256_unpackhi_epi8(b1, zero));
    const __m256i u = chromaOf(low0, high0, low1, high1, cb), v = chromaOf(low0, high0, low1, high1, cr);
    // Cb and Cr interleaved, clamped to a byte by the saturating packs.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), narrowed(_mm256_unpacklo_epi32(u, v), _mm256_unpackhi_epi32(u, v), order));
  }
  return x;
}

#undef QF_AVX2

bool hasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

void convertRows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* lumaTop, std::uint8_t* lumaBottom,
                 std::uint8_t* chroma, int width, const Matrix& m) {
  const int done = hasAvx2() ? convertRowsAvx2(top, bottom, lumaTop, lumaBottom, chroma, width, m) : 0;
  convertRowsFrom(top, bottom, lumaTop, lumaBottom, chroma, done, width, m);
}

}  // namespace

bool convertBgraToNv12(const PixelBuffer& source, PixelBuffer& target) {
  return convertBgraToNv12(source, target, 0, 0, source ? source.width() : 0, source ? source.height() : 0);
}

bool convertBgraToNv12(const PixelBuffer& source, PixelBuffer& target, int x, int y, int width, int height) {
  if (!source || source.format() != PixelFormat::bgra || !target || !target.isUniquelyReferenced() ||
      (target.format() != PixelFormat::nv12 && target.format() != PixelFormat::nv12FullRange) ||
      source.width() != target.width() || source.height() != target.height())
    return false;
  if ((x | y | width | height) & 1 || x < 0 || y < 0 || width < 0 || height < 0 || x + width > source.width() ||
      y + height > source.height())
    return false;
  const Matrix& matrix = target.format() == PixelFormat::nv12FullRange ? kFullRange : kVideoRange;
  std::uint8_t* luma = target.mutablePlaneData(0) + x;
  std::uint8_t* chroma = target.mutablePlaneData(1) + x;
  for (int row = y; row < y + height; row += 2) {
    const std::uint8_t* top = source.planeData(0) + static_cast<std::size_t>(row) * source.bytesPerRow(0) + static_cast<std::size_t>(x) * 4;
    convertRows(top, top + source.bytesPerRow(0), luma + static_cast<std::size_t>(row) * target.bytesPerRow(0),
                luma + static_cast<std::size_t>(row + 1) * target.bytesPerRow(0),
                chroma + static_cast<std::size_t>(row / 2) * target.bytesPerRow(1), width, matrix);
  }
  return true;
}

}  // namespace qf
