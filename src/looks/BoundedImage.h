#pragma once
// Decoding of images that come from outside the program (look images, cursor images, watermark
// images): the size is read from the header first, and an image larger than 16384 pixels on a
// side or 64 MiB of decoded pixels is refused with a clear error instead of exhausting memory.
#include <QImage>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qf {

struct ImageReadError {
  enum class Code { unreadable, tooLarge, notAnImage };
  Code code = Code::notAnImage;
  std::string message;
};

struct BoundedImage {
  static constexpr int maximumSidePixels = 16384;
  static constexpr long long maximumPixelBytes = 64ll * 1024 * 1024;

  // Whether an image of this pixel size may be decoded (4 bytes a pixel).
  static bool isWithinBounds(long long width, long long height);
  // The first image of the data or file, decoded at once.
  static std::expected<QImage, ImageReadError> decode(std::string_view bytes);
  static std::expected<QImage, ImageReadError> read(const std::filesystem::path& path);
};

}  // namespace qf
