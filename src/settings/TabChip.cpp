/*
 * Draws a rounded tab button whose look depends on whether it is selected, under the pointer or
 * focused. The setter and the enter and leave handlers only change a flag and ask for a repaint;
 * paintEvent then reads the flags and paints fill, outline, focus ring and label in that order. A
 * click does not select the chip here, so its owner has to call setSelected.
 */
#include "settings/TabChip.h"

#include <QPainter>
#include <QPainterPath>

namespace qf {

TabChip::TabChip(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::TabFocus);
}

void TabChip::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  updateGeometry();  // the semibold title is a little wider
  update();
}

QFont TabChip::labelFont() const {
  QFont font = this->font();
  font.setPixelSize(13);
  font.setWeight(selected_ ? QFont::DemiBold : QFont::Normal);
  return font;
}

QSize TabChip::sizeHint() const {
  // Measured semibold, so selecting a chip never moves its neighbours.
  QFont font = labelFont();
  font.setWeight(QFont::DemiBold);
  const QFontMetrics metrics(font);
  // Padding is 14 pixels at each side and 6 above and below: a text 50 wide gives a hint of 78.
  return {metrics.horizontalAdvance(text()) + 2 * 14, metrics.height() + 2 * 6};
}

void TabChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the 1-pixel outline inside the widget and on pixel centres: a chip
  // 80 wide gets a shape from 0.5 to 79.5.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(shape, 7, 7);
  const QPalette& colors = palette();
  QColor fill;
  if (selected_) {
    fill = colors.color(QPalette::Highlight);
  } else {
    fill = colors.color(QPalette::PlaceholderText);
    fill.setAlphaF(hovering_ ? 0.2 : 0.12);
  }
  painter.fillPath(path, fill);
  if (selected_) {
    QColor outline = colors.color(QPalette::Highlight);
    outline.setAlphaF(0.6);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
  }
  if (hasFocus()) {
    painter.setPen(QPen(colors.color(QPalette::Highlight), 1, Qt::DotLine));
    painter.drawRoundedRect(shape.adjusted(2, 2, -2, -2), 5, 5);
  }
  painter.setFont(labelFont());
  painter.setPen(selected_ ? QColor(Qt::white) : colors.color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

void TabChip::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TabChip::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace qf
