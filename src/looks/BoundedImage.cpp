/*
 * Decodes an image from memory or a file through one shared routine that checks the reported size
 * before any pixels are decoded. `decode` and `read` differ only in how they set up the reader,
 * and failures come back as an `ImageReadError`.
 */
#include "looks/BoundedImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace qf {
namespace {

std::expected<QImage, ImageReadError> decodeFrom(QImageReader& reader) {
  if (!reader.canRead()) return std::unexpected(ImageReadError{ImageReadError::Code::notAnImage, "The file is not an image that can be read."});
  QSize size = reader.size();
  if (!size.isValid()) return std::unexpected(ImageReadError{ImageReadError::Code::notAnImage, "The image has no readable size."});
  // Must stay ahead of `read()`, which allocates the pixels.
  if (!BoundedImage::isWithinBounds(size.width(), size.height()))
    return std::unexpected(ImageReadError{ImageReadError::Code::tooLarge,
                                          "The image is too large (more than 16384 pixels on a side or 64 MiB of pixels)."});
  QImage image = reader.read();
  if (image.isNull()) return std::unexpected(ImageReadError{ImageReadError::Code::notAnImage, reader.errorString().toStdString()});
  return image;
}

}  // namespace

bool BoundedImage::isWithinBounds(long long width, long long height) {
  if (width < 1 || height < 1 || width > maximumSidePixels || height > maximumSidePixels) return false;
  // The side limits keep this product small. 4096 × 4096 × 4 is exactly 64 MiB and passes; 16384 ×
  // 1025 has legal sides but is refused.
  return width * height * 4 <= maximumPixelBytes;
}

std::expected<QImage, ImageReadError> BoundedImage::decode(std::string_view bytes) {
  // `fromRawData` borrows the bytes without copying, so they must stay alive until decoding ends,
  // which happens before this function returns.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return decodeFrom(reader);
}

std::expected<QImage, ImageReadError> BoundedImage::read(const std::filesystem::path& path) {
  QImageReader reader(QString::fromStdString(path.string()));
  // Tells a missing file apart from one that exists but holds no image.
  if (!reader.device() || !std::filesystem::exists(path))
    return std::unexpected(ImageReadError{ImageReadError::Code::unreadable, "The image file cannot be opened."});
  return decodeFrom(reader);
}

}  // namespace qf
