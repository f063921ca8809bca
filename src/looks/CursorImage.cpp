/*
 * Turns cursor pictures into one common form, a premultiplied RGBA bitmap with a size in points,
 * and finds the part of a picture that can be seen. load decodes file data and works out the point
 * size, then prepare checks and copies it; the fallback symbol goes through prepare as well. The
 * laser dot is painted once and kept. Thumbnail rendering crops with visibleBounds and remembers
 * results under a lock.
 */
#include "looks/CursorImage.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <map>
#include <mutex>

namespace qf {
namespace {

// A pixel counts as visible above this alpha; fainter pixels are anti-aliasing fringe.
constexpr int visibleAlphaThreshold = 32;

}  // namespace

// Gives the smallest rectangle around the visible pixels, or nothing for an empty image or one
// that is faint throughout.
std::optional<QRect> visibleBounds(const QImage& image) {
  if (image.width() < 1 || image.height() < 1) return std::nullopt;
  QImage pixels = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  if (pixels.isNull()) return std::nullopt;
  // The edges start inside out, so the first visible pixel sets all four; right stays at -1 if
  // there is none.
  int left = pixels.width(), right = -1, top = pixels.height(), bottom = -1;
  for (int y = 0; y < pixels.height(); ++y) {
    const uchar* row = pixels.constScanLine(y);
    for (int x = 0; x < pixels.width(); ++x) {
      // In this format the bytes run R, G, B, A on any machine, so alpha is at offset 3. An alpha
      // of 33 counts and 32 does not.
      if (row[x * 4 + 3] > visibleAlphaThreshold) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (right < 0) return std::nullopt;
  // The edges are inclusive: columns 3 to 7 make a width of 5.
  return QRect(left, top, right - left + 1, bottom - top + 1);
}

std::optional<PreparedCursorImage> PreparedCursorImage::prepare(const QImage& image, bool isTemplate, Size pointSize) {
  // The point size is independent of the pixel size, but must be finite and positive in both
  // directions.
  if (!std::isfinite(pointSize.width) || !(pointSize.width > 0) || !std::isfinite(pointSize.height) || !(pointSize.height > 0))
    return std::nullopt;
  if (image.isNull()) return std::nullopt;
  QImage bitmap(image.width(), image.height(), QImage::Format_RGBA8888_Premultiplied);
  if (bitmap.isNull()) return std::nullopt;
  bitmap.setColorSpace(QColorSpace::SRgb);
  bitmap.fill(Qt::transparent);
  {
    QPainter painter(&bitmap);
    // Copies colour and alpha as they are instead of blending them over the background.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The explicit target in pixels makes the copy one to one, even for an image that carries a
    // device pixel ratio.
    painter.drawImage(QRect(0, 0, image.width(), image.height()), image);
  }
  return PreparedCursorImage{bitmap, pointSize, isTemplate};
}

std::optional<PreparedCursorImage> PreparedCursorImage::load(const QByteArray& data) {
  QBuffer buffer;
  buffer.setData(data);
  QImageReader reader(&buffer);
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // A point is 1/72 inch; files without a resolution count as 72 dpi.
  const double dpiX = image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() * 0.0254 : 72.0;
  const double dpiY = image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() * 0.0254 : 72.0;
  // A 64-pixel width at 5669 dots per metre is about 144 dpi, which gives 32 points.
  const Size points{image.width() * 72.0 / dpiX, image.height() * 72.0 / dpiY};
  return prepare(image, false, points);
}

PreparedCursorImage PreparedCursorImage::unknownCursorFallback() {
  QImage symbol(32, 32, QImage::Format_RGBA8888_Premultiplied);
  if (!symbol.isNull()) {
    symbol.fill(Qt::transparent);
    QPainter painter(&symbol);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2.5));
    painter.drawEllipse(QRectF(2, 2, 28, 28));
    QFont font = painter.font();
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(2, 2, 28, 28), Qt::AlignCenter, QStringLiteral("?"));
    // Painting must be finished before prepare reads the symbol.
    painter.end();
    // 32 pixels over 16 points gives two pixels per point. It is marked as a template, unlike
    // images from load.
    if (auto prepared = prepare(symbol, true, Size{16, 16})) return *prepared;
  }
  // Last resort when the symbol could not be made: one transparent pixel, so the caller still gets
  // a bitmap.
  QImage pixel(1, 1, QImage::Format_RGBA8888_Premultiplied);
  pixel.setColorSpace(QColorSpace::SRgb);
  pixel.fill(Qt::transparent);
  return PreparedCursorImage{pixel, Size{1, 1}, false};
}

// Painted on the first call; the static's initialisation makes that happen once even with several
// threads. If the bitmap cannot be allocated, a default-constructed result is kept.
const PreparedCursorImage& laserDotImage() {
  static const PreparedCursorImage image = [] {
    PreparedCursorImage result;
    QImage bitmap(256, 256, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) return result;
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on, drawing uses 36 units a side with the centre at 18, about 7.1 pixels per unit.
    painter.scale(256.0 / 36.0, 256.0 / 36.0);
    // The glow runs from radius 2 to 16 and is not extended beyond either circle.
    QRadialGradient glow(QPointF(18, 18), 16, QPointF(18, 18), 2);
    glow.setColorAt(0, QColor::fromRgbF(1.0f, 0.12f, 0.15f, 0.5f));
    glow.setColorAt(1, QColor::fromRgbF(1.0f, 0.0f, 0.04f, 0.0f));
    QPainterPath ring;
    ring.addEllipse(QPointF(18, 18), 16, 16);
    painter.fillPath(ring, glow);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1.0f, 0.08f, 0.12f, 1.0f));
    // Radius 5 around the centre, so it hides the inner part of the glow and has to be painted
    // after it.
    painter.drawEllipse(QRectF(13, 13, 10, 10));
    painter.setBrush(QColor::fromRgbF(1.0f, 0.88f, 0.88f, 1.0f));
    painter.drawEllipse(QRectF(16.5, 16.5, 3, 3));
    painter.end();
    result.bitmap = bitmap;
    result.size = {36, 36};
    return result;
  }();
  return image;
}

namespace CursorThumbnailArtwork {

CachedArtwork render(const QImage& source) {
  static std::mutex lock;
  static std::map<qint64, CachedArtwork> cache;
  // Held during the scan too, so two threads asking for the same image do not both do the work.
  std::lock_guard guard(lock);
  // The image object's identity: an equal image in another object is scanned again.
  const qint64 key = source.cacheKey();
  // Copies that still share their pixels have the same key, while changing an image gives it a new
  // one. Entries stay for the life of the process.
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  // The thumbnail starts as the whole source, and stays so if nothing is visible or the crop
  // fails.
  CachedArtwork result{source, source, std::nullopt};
  if (auto bounds = visibleBounds(source)) {
    result.visibleBounds = bounds;
    QImage cut = source.copy(*bounds);
    if (!cut.isNull()) result.thumbnail = cut;
  }
  cache.emplace(key, result);
  return result;
}

}  // namespace CursorThumbnailArtwork

}  // namespace qf
