#pragma once
// What the lanes below the video lane share for their cards (zoom regions, layout sections): the
// one- or two-line label that gives way as a card narrows, the resize grips at a card's ends, the
// lanes' colours, and the names and icon names of layout presentations.
#include <QColor>
#include <QRectF>
#include <QString>

#include <optional>
#include <string>

#include "layouts/PresentationSpec.h"

class QPainter;

namespace qf {

struct TimelineLaneCardLabel {
  static constexpr double kMinimumWidth = 44;        // narrower cards show no label
  static constexpr double kMinimumDetailWidth = 96;  // the second line needs this much

  // 0, 1 or 2 lines for a card `width` px wide.
  static int visibleLines(double width, bool hasDetail);
  // The title on one line (elided at its end), the detail below in a monospaced face at 75 %.
  static void paint(QPainter& painter, const QRectF& card, const QString& title, const std::optional<QString>& detail, const QColor& tint);
};

struct TimelineLaneCardHandles {
  // Two 3 × 14 px grips 3 px inside the card's ends; hidden ones keep their place (opacity 0).
  static void paint(QPainter& painter, const QRectF& card, bool isVisible);
};

struct TimelineLaneColors {
  static QColor neutralFill() { return QColor(142, 142, 147, 38); }
  static QColor accent() { return QColor::fromRgbF(0.184f, 0.761f, 0.675f); }
  static QColor accentDeep() { return QColor::fromRgbF(0.114f, 0.561f, 0.502f); }
  static QColor selectionStroke() { return QColor(255, 255, 255, 217); }
};

// "Screen", "Camera", "Screen with camera", "Stacked", "Side by side"; a hidden camera reads as
// the plain screen whatever the mode.
std::string presentationDisplayName(const PresentationSpec& presentation);
std::string presentationSymbolName(const PresentationSpec& presentation);
std::string layoutModeDisplayName(LayoutMode mode, bool splitIsVertical);
std::string layoutModeSymbolName(LayoutMode mode, bool splitIsVertical);

}  // namespace qf
