/*
 * Paints the labels and grips of lane cards with the caller's painter and names the layout modes.
 * The label's paint function asks visibleLines how many lines the card's width allows before it
 * measures or draws. Both paint functions save and restore the painter, so the caller's font, pen
 * and brush survive. The presentation functions reduce a spec to a mode and a split direction and
 * take their strings from the layoutMode functions.
 */
#include "editor/TimelineLaneCards.h"

#include <QFontMetricsF>
#include <QPainter>

namespace qf {

// A 50 px card shows only the title even if it has a detail; from 96 px on the detail appears too.
int TimelineLaneCardLabel::visibleLines(double width, bool hasDetail) {
  if (width < kMinimumWidth) return 0;
  return hasDetail && width >= kMinimumDetailWidth ? 2 : 1;
}

void TimelineLaneCardLabel::paint(QPainter& painter, const QRectF& card, const QString& title, const std::optional<QString>& detail,
                                  const QColor& tint) {
  const int lines = visibleLines(card.width(), detail.has_value());
  if (lines == 0) return;
  painter.save();
  QFont font = painter.font();
  font.setPixelSize(11);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  const QRectF inner = card.adjusted(6, 0, -6, 0);
  const double lineHeight = QFontMetricsF(font).height();
  // Centres the text as one block, counting the 1 px between two lines. With a line height of 13
  // two lines take 27 px, so the title starts 13.5 px above the card's centre.
  const double top = card.center().y() - (lines * lineHeight + (lines - 1)) / 2;
  painter.setPen(tint);
  painter.drawText(QRectF(inner.left(), top, inner.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font).elidedText(title, Qt::ElideRight, inner.width()));
  // Two lines are reported only when there is a detail, so dereferencing it below is valid.
  if (lines == 2) {
    QFont mono("monospace");
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    painter.setFont(mono);
    QColor faded = tint;
    // Scales the tint's own opacity instead of setting a fixed one, so a tint at 0.8 fades to 0.6.
    faded.setAlphaF(tint.alphaF() * 0.75f);
    painter.setPen(faded);
    painter.drawText(QRectF(inner.left(), top + lineHeight + 1, inner.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(mono).elidedText(*detail, Qt::ElideRight, inner.width()));
  }
  painter.restore();
}

void TimelineLaneCardHandles::paint(QPainter& painter, const QRectF& card, bool isVisible) {
  if (!isVisible) return;
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 230));
  // Half the grip's 14 px height above the centre. The right grip starts 6 px before the card's
  // end: 3 px of inset and 3 px of its own width.
  const double top = card.center().y() - 7;
  painter.drawRoundedRect(QRectF(card.left() + 3, top, 3, 14), 1.5, 1.5);
  painter.drawRoundedRect(QRectF(card.right() - 6, top, 3, 14), 1.5, 1.5);
  painter.restore();
}

// splitIsVertical matters for split alone; the other modes ignore it.
std::string layoutModeDisplayName(LayoutMode mode, bool splitIsVertical) {
  switch (mode) {
    case LayoutMode::screen: return "Screen";
    case LayoutMode::camera: return "Camera";
    case LayoutMode::floating: return "Screen with camera";
    case LayoutMode::split: return splitIsVertical ? "Stacked" : "Side by side";
  }
  return "Screen";
}

std::string layoutModeSymbolName(LayoutMode mode, bool splitIsVertical) {
  switch (mode) {
    case LayoutMode::screen: return "rectangle";
    case LayoutMode::camera: return "person.crop.rectangle";
    case LayoutMode::floating: return "rectangle.inset.bottomleft.filled";
    case LayoutMode::split: return splitIsVertical ? "rectangle.split.1x2" : "rectangle.split.2x1";
  }
  return "rectangle";
}

std::string presentationDisplayName(const PresentationSpec& presentation) {
  // Tested before the mode, since a hidden camera overrides it. The true passed along has no
  // effect, because the screen mode does not look at the split direction.
  if (presentation.isCameraHidden()) return layoutModeDisplayName(LayoutMode::screen, true);
  return layoutModeDisplayName(presentation.mode, presentation.splitAxis == LayoutSplitAxis::vertical);
}

std::string presentationSymbolName(const PresentationSpec& presentation) {
  // The same test in the same order as in presentationDisplayName, so that icon and name describe
  // the same layout.
  if (presentation.isCameraHidden()) return layoutModeSymbolName(LayoutMode::screen, true);
  return layoutModeSymbolName(presentation.mode, presentation.splitAxis == LayoutSplitAxis::vertical);
}

}  // namespace qf
