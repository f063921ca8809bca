/*
 * Renders named SVG resources into pixmaps of one colour. The drawing supplies only the shape,
 * through its alpha, and the requested colour replaces its own.
 */
#include "recorder-ui/RecorderIcons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

// Stays outside the namespace, because Q_INIT_RESOURCE cannot be used inside one.
static void initRecorderResources() { Q_INIT_RESOURCE(recorder_ui); }

namespace qf {

namespace {

QString iconPath(std::string_view name) {
  // The static initializer registers the resources once, before the first path is used.
  static const bool loaded = (initRecorderResources(), true);
  (void)loaded;
  return QStringLiteral(":/recorder-ui/icons/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
         QStringLiteral(".svg");
}

}  // namespace

bool hasRecorderIcon(std::string_view name) { return QFile::exists(iconPath(name)); }

QPixmap recorderIcon(std::string_view name, const QColor& color, QSize logicalSize, qreal devicePixelRatio) {
  QSvgRenderer renderer(iconPath(name));
  if (!renderer.isValid() || logicalSize.isEmpty()) return {};
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // Rounded up so that no edge is cut: 15 logical pixels at ratio 1.5 become 23.
  const QSize pixels(static_cast<int>(std::ceil(logicalSize.width() * ratio)), static_cast<int>(std::ceil(logicalSize.height() * ratio)));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // Keep the drawing's coverage, take the colour (marks inside a shape are holes in the drawing).
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  // Makes Qt lay the pixmap out at its logical size.
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

}  // namespace qf
