/*
 * Paints a selectable chip by hand on top of QAbstractButton, which supplies the click and
 * keyboard handling. The current state is separate from the button's own checked state, so a click
 * changes nothing here until the owner calls setCurrent(), which repaints only on a real change.
 */
#include "settings/ChoiceChip.h"

#include <QPainter>
#include <QPainterPath>

namespace qf {

ChoiceChip::ChoiceChip(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

void ChoiceChip::setCurrent(bool current) {
  if (current_ == current) return;
  current_ = current;
  update();
}

QSize ChoiceChip::sizeHint() const {
  QFont font = this->font();
  // Measured in DemiBold, the weight paintEvent() uses while current, so the size hint stays the
  // same when the choice moves. A label 40 pixels wide gives a 60 pixel hint.
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  const QFontMetrics metrics(font);
  return {metrics.horizontalAdvance(text()) + 2 * 10, metrics.height() + 2 * 6};
}

void ChoiceChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 6, 6);
  QColor fill = palette().color(current_ ? QPalette::Highlight : QPalette::PlaceholderText);
  fill.setAlphaF(current_ ? 0.15 : 0.08);
  painter.fillPath(path, fill);
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
  }
  QFont font = this->font();
  font.setPixelSize(13);
  font.setWeight(current_ ? QFont::DemiBold : QFont::Normal);
  painter.setFont(font);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace qf
