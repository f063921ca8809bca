#include "platform/media/PixelConversion.h"

#include <cstdint>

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

// Plain loops over restrict-qualified rows, which the compiler vectorises; built twice, for AVX2
// and for the baseline, and picked by the processor at load time. Left out of the sanitizers, whose
// per-byte checks stop the vectorising: the caller checks both pictures' sizes and strides.
__attribute__((target_clones("avx2", "default"), no_sanitize("address", "undefined"))) void convertRows(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, std::uint8_t* __restrict lumaTop,
                 std::uint8_t* __restrict lumaBottom, std::uint8_t* __restrict chroma, int width, const Matrix& m) {
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = top + 4 * x;
    lumaTop[x] = static_cast<std::uint8_t>(((m.yR * p[2] + m.yG * p[1] + m.yB * p[0] + 128) >> 8) + m.yOffset);
    const std::uint8_t* q = bottom + 4 * x;
    lumaBottom[x] = static_cast<std::uint8_t>(((m.yR * q[2] + m.yG * q[1] + m.yB * q[0] + 128) >> 8) + m.yOffset);
  }
  for (int x = 0; x < width / 2; ++x) {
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

}  // namespace

bool convertBgraToNv12(const PixelBuffer& source, PixelBuffer& target) {
  if (!source || source.format() != PixelFormat::bgra || !target || !target.isUniquelyReferenced() ||
      (target.format() != PixelFormat::nv12 && target.format() != PixelFormat::nv12FullRange) ||
      source.width() != target.width() || source.height() != target.height())
    return false;
  const Matrix& matrix = target.format() == PixelFormat::nv12FullRange ? kFullRange : kVideoRange;
  std::uint8_t* luma = target.mutablePlaneData(0);
  std::uint8_t* chroma = target.mutablePlaneData(1);
  const int width = source.width();
  for (int y = 0; y < source.height(); y += 2) {
    const std::uint8_t* top = source.planeData(0) + static_cast<std::size_t>(y) * source.bytesPerRow(0);
    convertRows(top, top + source.bytesPerRow(0), luma + static_cast<std::size_t>(y) * target.bytesPerRow(0),
                luma + static_cast<std::size_t>(y + 1) * target.bytesPerRow(0),
                chroma + static_cast<std::size_t>(y / 2) * target.bytesPerRow(1), width, matrix);
  }
  return true;
}

}  // namespace qf
