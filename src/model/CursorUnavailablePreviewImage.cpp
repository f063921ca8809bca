/*
 * Paints a glow, a dot and a pale centre in layers, back to front, and keeps the result for all
 * callers.
 */
#include "model/CursorUnavailablePreviewImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace qf {

namespace {

constexpr int kPixels = 256;
constexpr double kPoints = 36;

CursorUnavailablePreviewImage draw() {
  QImage image(kPixels, kPixels, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // From here on coordinates are points, each 256 / 36, about 7.1 pixels.
  painter.scale(kPixels / kPoints, kPixels / kPoints);
  painter.setPen(Qt::NoPen);

  // The glow fills only the ring between its two circles, as an unextended radial gradient does.
  const QPointF centre(18, 18);
  // Position 0 lies on the inner circle of radius 2 and position 1 on the outer one of radius 16,
  // so the glow fades outwards.
  QRadialGradient glow(centre, 16, centre, 2);
  glow.setColorAt(0, QColor::fromRgbF(1.0f, 0.12f, 0.15f, 0.5f));
  glow.setColorAt(1, QColor::fromRgbF(1.0f, 0.0f, 0.04f, 0.0f));
  QPainterPath ring;
  ring.addEllipse(centre, 16, 16);
  ring.addEllipse(centre, 2, 2);
  // The small circle lies inside both ellipses, so odd-even filling leaves it empty.
  ring.setFillRule(Qt::OddEvenFill);
  painter.fillPath(ring, glow);

  painter.setBrush(QColor::fromRgbF(1.0f, 0.08f, 0.12f, 1.0f));
  painter.drawEllipse(QRectF(13, 13, 10, 10));
  painter.setBrush(QColor::fromRgbF(1.0f, 0.88f, 0.88f, 1.0f));
  painter.drawEllipse(QRectF(16.5, 16.5, 3, 3));
  painter.end();
  return {image, {kPoints, kPoints}};
}

}  // namespace

const CursorUnavailablePreviewImage& CursorUnavailablePreviewImage::shared() {
  // Initialisation of a local static runs once even when threads race.
  static const CursorUnavailablePreviewImage value = draw();
  return value;
}

}  // namespace qf
