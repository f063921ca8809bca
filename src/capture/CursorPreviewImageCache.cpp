#include "capture/CursorPreviewImageCache.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <mutex>

#include "platform/system/Clock.h"
#include "platform/system/Log.h"

namespace qf {

namespace {
const Logger& previewLog() {
  static const Logger logger("com.quillframe", "CursorPreview");
  return logger;
}
}  // namespace

std::optional<PreparedCursorImage> PreparedCursorImage::prepare(const QImage& image, bool isTemplate, Size pointSize) {
  if (!std::isfinite(pointSize.width) || !(pointSize.width > 0) || !std::isfinite(pointSize.height) || !(pointSize.height > 0))
    return std::nullopt;
  if (image.isNull()) return std::nullopt;
  QImage bitmap(image.width(), image.height(), QImage::Format_RGBA8888_Premultiplied);
  if (bitmap.isNull()) return std::nullopt;
  bitmap.setColorSpace(QColorSpace::SRgb);
  bitmap.fill(Qt::transparent);
  {
    QPainter painter(&bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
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
    painter.end();
    if (auto prepared = prepare(symbol, true, Size{16, 16})) return *prepared;
  }
  QImage pixel(1, 1, QImage::Format_RGBA8888_Premultiplied);
  pixel.setColorSpace(QColorSpace::SRgb);
  pixel.fill(Qt::transparent);
  return PreparedCursorImage{pixel, Size{1, 1}, false};
}

std::optional<QString> CursorPreviewImageCache::artworkFileName(InferredCursorType type) {
  switch (type) {
    case InferredCursorType::unknown: return std::nullopt;
    case InferredCursorType::arrow: return QStringLiteral("normal.png");
    case InferredCursorType::iBeam: return QStringLiteral("text.png");
    case InferredCursorType::crosshair: return QStringLiteral("precision.png");
    case InferredCursorType::waiting: return QStringLiteral("normal.png");
    case InferredCursorType::handOpen: return QStringLiteral("hand-pointing.png");
    case InferredCursorType::handClosed: return QStringLiteral("closehand.png");
    case InferredCursorType::pan: return QStringLiteral("pan.png");
    case InferredCursorType::resizeNS: return QStringLiteral("vertical-resize.png");
    case InferredCursorType::resizeEW: return QStringLiteral("horizontal-resize.png");
    case InferredCursorType::resizeNESW: return QStringLiteral("resize-nesw.png");
    case InferredCursorType::resizeNWSE: return QStringLiteral("resize-nwse.png");
    case InferredCursorType::move: return QStringLiteral("move.png");
    case InferredCursorType::notAllowed: return QStringLiteral("unavailable.png");
    case InferredCursorType::help: return QStringLiteral("help.png");
    case InferredCursorType::zoomIn: return QStringLiteral("zoom-in.png");
    case InferredCursorType::zoomOut: return QStringLiteral("zoom-out.png");
  }
  return std::nullopt;
}

CursorPreviewImageCache::CursorPreviewImageCache(const QString& artworkFolder) {
  const double startedAt = hostTimeSeconds();
  fallback_ = PreparedCursorImage::unknownCursorFallback();
  std::map<QString, PreparedCursorImage> byName;
  for (InferredCursorType type : allCases<InferredCursorType>()) {
    const auto name = artworkFileName(type);
    if (!name) {
      images_[type] = fallback_;
      continue;
    }
    if (auto known = byName.find(*name); known != byName.end()) {
      images_[type] = known->second;  // files shared by several shapes are read once
      continue;
    }
    std::optional<PreparedCursorImage> prepared;
    QFile file(artworkFolder + QLatin1Char('/') + *name);
    if (file.open(QIODevice::ReadOnly)) prepared = PreparedCursorImage::load(file.readAll());
    if (!prepared) ++summary_.failures;
    const PreparedCursorImage& result = prepared ? *prepared : fallback_;
    byName[*name] = result;
    images_[type] = result;
  }
  summary_.assets = static_cast<int>(byName.size());
  summary_.types = static_cast<int>(images_.size());
  previewLog().notice("[CURSOR_ARTWORK_PREPARED]", {{"assets", summary_.assets},
                                                    {"types", summary_.types},
                                                    {"failures", summary_.failures},
                                                    {"durationMs", (hostTimeSeconds() - startedAt) * 1000}});
}

const CursorPreviewImageCache& CursorPreviewImageCache::shared() {
  static std::once_flag once;
  static std::unique_ptr<CursorPreviewImageCache> cache;
  std::call_once(once, [] { cache = std::make_unique<CursorPreviewImageCache>(QStringLiteral(":/cursors")); });
  return *cache;
}

const PreparedCursorImage& CursorPreviewImageCache::image(InferredCursorType type) const {
  auto found = images_.find(type);
  return found == images_.end() ? fallback_ : found->second;
}

}  // namespace qf
