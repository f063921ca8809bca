/*
 * Measures the resolved keys, sizes the overlay in whole output pixels, paints it into a
 * transparent picture and finds its top-left corner on the canvas. The basic styles take one line
 * of text on a pill, with a font that follows the canvas width; the others go through a scale
 * factor, a table of metrics and a list of key widths. Measuring and painting must agree on font
 * and resolution, so both use overlayFont and an image at 72 dots per inch.
 */
#include "render/KeyboardOverlayDrawing.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qf {

namespace {

bool isBasic(KeyboardOverlayStyle style) { return style == KeyboardOverlayStyle::basicDark || style == KeyboardOverlayStyle::basicLight; }

// Font sizes are given in output pixels; pictures are made at 72 dots per inch so a point is a pixel.
constexpr int kDotsPerMeterAt72Dpi = 2835;

// The size is set in points, which equal pixels on a device at 72 dots per inch; at another
// resolution the same font would come out larger or smaller.
QFont overlayFont(double pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setWeight(QFont::DemiBold);
  font.setPointSizeF(pixelSize);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

// Nothing is painted on this image; it lends its resolution to the font metrics, so that measured
// widths fit the text painted later. The static is built once, on first use, even when several
// threads arrive together.
const QImage& measuringDevice() {
  static const QImage device = [] {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
    image.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
    return image;
  }();
  return device;
}

double textWidth(const QFont& font, const QString& text) {
  return QFontMetricsF(font, const_cast<QImage*>(&measuringDevice())).horizontalAdvance(text);
}

QRectF textBounds(const QFont& font, const QString& text) {
  return QFontMetricsF(font, const_cast<QImage*>(&measuringDevice())).tightBoundingRect(text);
}

QString joinedTokens(const std::vector<std::string>& tokens) {
  QString text;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) text += QStringLiteral("  ");
    text += QString::fromStdString(tokens[i]);
  }
  return text;
}

// A given alpha replaces the colour's own and does not multiply it: a colour of alpha 0.5 passed
// with 0.28 comes out at 0.28.
QColor toQColor(const KeyboardOverlayColorValue& c, std::optional<double> alpha = std::nullopt) {
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                          static_cast<float>(std::clamp(alpha.value_or(c.alpha), 0.0, 1.0)));
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  // A 10 by 4 rectangle asked for radius 8 gets 2. Sides must not be negative, as std::clamp needs
  // its upper bound at or above the lower.
  const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
  path.addRoundedRect(rect, r, r);
  return path;
}

// Centres a text's ink in `rect` (the picture's rows run downwards).
void drawCentred(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color) {
  const QRectF ink = textBounds(font, text);
  painter.setFont(font);
  painter.setPen(color);
  // drawText takes the baseline origin, so the ink's own offset is taken off. With the centre at
  // 50, ink 10 wide and its left at 1, x is 50 - 5 - 1 = 44 and the ink covers 45 to 55.
  painter.drawText(QPointF(rect.center().x() - ink.width() / 2 - ink.left(), rect.center().y() - ink.height() / 2 - ink.top()), text);
}

void drawGroupedKeycaps(QPainter& painter, const std::vector<std::string>& tokens, KeyboardOverlayStyle style,
                        KeyboardOverlayAccentPreset preset, const std::string& customHex, bool isPressed, double s) {
  const auto layout = GroupedOverlayLayout::make(tokens, s);
  const auto& m = layout.metrics;
  const auto theme = KeyboardOverlayTheme::make(style, preset, customHex);
  const bool single = tokens.size() == 1;
  const double W = layout.overlaySize.width, H = layout.overlaySize.height;

  const QPainterPath plate = roundedRect(QRectF(0, 0, W, H), m.containerCornerRadius);
  painter.fillPath(plate, toQColor(single ? theme.singleContainerFill : theme.containerFill));
  painter.strokePath(plate, QPen(toQColor(single ? theme.singleContainerStroke : theme.containerStroke), 1.0));

  const QFont keyFont = overlayFont(13 * s);
  const QFont separatorFont = overlayFont(13 * s);
  const double bodyAlpha = isPressed ? m.pressedShadowOpacity : 1.0;
  const double textAlpha = isPressed ? 0.86 : 1.0;
  // In a group at scale 1, pressing moves the face's top from 1.1 to 1.9 and its bottom from 44 -
  // 3.0 = 41 to 44 - 2.0 = 42. The text follows the face's centre down by 0.9 and drops 0.7 more.
  const double topInset = isPressed ? m.pressedFaceTopInset : m.faceTopInset;
  const double bottomInset = isPressed ? m.pressedFaceBottomInset : m.faceBottomInset;
  const double textDrop = isPressed ? m.pressedTextYOffset : 0;

  // Rows here run downwards, so the body's top is at the plate's vertical padding from the top.
  double x = m.containerHorizontalPadding;
  const double y = m.containerVerticalPadding;
  // The steps of x must add up to the width in GroupedOverlayLayout::make: one separator and two
  // spacings between neighbouring keys, and no spacing after the last.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) {
      drawCentred(painter, QRectF(x, y, m.separatorWidth, m.keyHeight), QStringLiteral("+"), separatorFont, toQColor(theme.separatorColor));
      x += m.separatorWidth + m.interItemSpacing;
    }
    const bool accent = i == 0 && !single;
    const auto& shadow = accent ? theme.accentShadow : theme.neutralShadow;
    const auto& face = accent ? theme.accentFace : theme.neutralFace;
    const auto& text = accent ? theme.accentText : theme.neutralText;
    const double w = layout.keyWidths[i];
    const QRectF body(x, y, w, m.keyHeight);
    painter.fillPath(roundedRect(body, m.shadowCornerRadius), toQColor(shadow, bodyAlpha));
    // The thicker bottom inset leaves more of the body below the face; pressing lowers the face.
    const QRectF faceRect(body.x() + m.faceInsetX, body.y() + topInset, body.width() - 2 * m.faceInsetX,
                          std::max(0.0, body.height() - topInset - bottomInset));
    painter.fillPath(roundedRect(faceRect, m.faceCornerRadius), toQColor(face));
    drawCentred(painter, faceRect.translated(0, textDrop), QString::fromStdString(tokens[i]), keyFont, toQColor(text, textAlpha));
    x += w;
    if (i + 1 < tokens.size()) x += m.interItemSpacing;
  }
}

}  // namespace

GroupedOverlayMetrics GroupedOverlayMetrics::make(bool single, double s) {
  // The values fill the struct by position, so reordering its fields would move numbers to other
  // metrics.
  GroupedOverlayMetrics m = single ? GroupedOverlayMetrics{5, 5, 10, 10, 44, 42, 8, 3, 8, 7, 1, 1.0, 2.8, 1.7, 1.9, 0.26, 0.6}
                                   : GroupedOverlayMetrics{8, 8, 12, 11, 42, 44, 9, 4, 9, 8, 1, 1.1, 3.0, 1.9, 2.0, 0.28, 0.7};
  // pressedShadowOpacity is left out because it is an alpha, not a length. A new length field has
  // to be listed here to grow with the scale.
  for (double* v : {&m.containerHorizontalPadding, &m.containerVerticalPadding, &m.containerCornerRadius, &m.keyHorizontalPadding, &m.keyMinWidth,
                    &m.keyHeight, &m.separatorWidth, &m.interItemSpacing, &m.shadowCornerRadius, &m.faceCornerRadius, &m.faceInsetX,
                    &m.faceTopInset, &m.faceBottomInset, &m.pressedFaceTopInset, &m.pressedFaceBottomInset, &m.pressedTextYOffset})
    *v *= s;
  return m;
}

// Three keys at the least width and scale 1 give 16 + 3 * 42 + 2 * 9 + 4 * 4 = 176 by 60. The
// least key width is not rounded and may be fractional, as 42 * 1.08 = 45.36, so the total is
// rounded up again.
GroupedOverlayLayout GroupedOverlayLayout::make(const std::vector<std::string>& tokens, double s) {
  GroupedOverlayLayout layout;
  const std::size_t n = tokens.size();
  layout.metrics = GroupedOverlayMetrics::make(n == 1, s);
  const auto& m = layout.metrics;
  const QFont font = overlayFont(13 * s);
  for (const auto& token : tokens)
    layout.keyWidths.push_back(std::max(std::ceil(2 * m.keyHorizontalPadding + textWidth(font, QString::fromStdString(token))), m.keyMinWidth));
  // For no tokens, n - 1 would wrap round to a huge unsigned number.
  const double gaps = n > 0 ? static_cast<double>(n - 1) : 0;
  layout.overlaySize.width = std::ceil(2 * m.containerHorizontalPadding + std::accumulate(layout.keyWidths.begin(), layout.keyWidths.end(), 0.0) +
                                       gaps * m.separatorWidth + 2 * gaps * m.interItemSpacing);
  layout.overlaySize.height = std::ceil(m.keyHeight + 2 * m.containerVerticalPadding);
  return layout;
}

KeyboardOverlayScale KeyboardOverlayScale::make(KeyboardOverlayStyle style, double canvasWidth) {
  if (isBasic(style)) return {1, 18};
  // A 1920 canvas gives 1.08; a 3840 one gives 2.16, held at 2.1. The margin stays at 28 until the
  // factor passes 1.25, at a canvas about 2222 wide, and reaches 41.6 at the top.
  const double s = std::clamp(canvasWidth / 1920 * 1.08, 1.05, 2.1);
  return {s, std::max(28.0, 24 + 16 * (s - 1))};
}

namespace {
double basicFontSize(double canvasWidth) { return std::max(canvasWidth * 0.018, 16.0); }
}  // namespace

Size basicOverlaySize(const std::vector<std::string>& tokens, double canvasWidth) {
  const double f = basicFontSize(canvasWidth);
  const double width = textBounds(overlayFont(f), joinedTokens(tokens)).width();
  // The 48 is 24 on either side of the text. On a 1920 canvas the height is 34.56 + 28 = 62.56,
  // raised to 63.
  return {std::ceil(width + 48), std::ceil(std::max(f + 28, 44.0))};
}

KeyboardOverlayColorValue basicOverlayFillColor(KeyboardOverlayStyle style) {
  return style == KeyboardOverlayStyle::basicLight ? KeyboardOverlayColorValue{1, 1, 1, 0.92} : KeyboardOverlayColorValue{0, 0, 0, 0.78};
}

namespace {
// The two axes are settled apart: x and top start at the margin, which serves the left column and
// the top row, and the switches override the rest. Centring ignores the margin. A 100 by 57
// overlay at bottomRight of 1920 by 1080 with margin 28 lands at 1792, 995.
Point overlayTopLeft(KeyboardOverlayPosition position, double W, double H, double cw, double ch, double margin) {
  using P = KeyboardOverlayPosition;
  double x = margin, top = margin;
  switch (position) {
    case P::topCenter: case P::center: case P::bottomCenter: x = (cw - W) / 2; break;
    case P::topRight: case P::centerRight: case P::bottomRight: x = cw - W - margin; break;
    default: break;
  }
  switch (position) {
    case P::centerLeft: case P::center: case P::centerRight: top = (ch - H) / 2; break;
    case P::bottomLeft: case P::bottomCenter: case P::bottomRight: top = ch - H - margin; break;
    default: break;
  }
  return {x, top};
}
}  // namespace

std::optional<KeyboardOverlayViewLayout> keyboardOverlayViewLayout(const std::vector<std::string>& tokens, KeyboardOverlayStyle style,
                                                                   KeyboardOverlayPosition position, Size canvasSize,
                                                                   double renderCanvasWidth, double p) {
  // Written as !(p > 0) so that NaN is refused along with zero and negatives; infinity passes that
  // test and needs the second.
  if (tokens.empty() || !(p > 0) || !std::isfinite(p)) return std::nullopt;
  const auto scale = KeyboardOverlayScale::make(style, renderCanvasWidth);
  Size pixels;
  if (isBasic(style)) {
    const double f = basicFontSize(renderCanvasWidth);
    pixels = {std::ceil(textWidth(overlayFont(f), joinedTokens(tokens)) + 48), std::ceil(std::max(f + 28, 44.0))};
  } else {
    // The keycaps' own widths are the export's; the sums are raised to whole output pixels.
    const auto layout = GroupedOverlayLayout::make(tokens, scale.factor);
    pixels = layout.overlaySize;
  }
  // Rounding was done in pixels, so a size in points may be fractional: 57 pixels at 0.5 is 28.5.
  const Size size{pixels.width * p, pixels.height * p};
  return KeyboardOverlayViewLayout{size, overlayTopLeft(position, size.width, size.height, canvasSize.width, canvasSize.height, scale.margin * p)};
}

std::optional<KeyboardOverlayImage> renderKeyboardOverlayImage(const std::vector<std::string>& tokens, bool isVisible, bool isPressed,
                                                               KeyboardOverlayPosition position, KeyboardOverlayStyle style,
                                                               KeyboardOverlayAccentPreset accentPreset, const std::string& customAccentHex,
                                                               double opacity, double cw, double ch) {
  if (!isVisible || tokens.empty()) return std::nullopt;
  const auto scale = KeyboardOverlayScale::make(style, cw);
  const Size size = isBasic(style) ? basicOverlaySize(tokens, cw) : GroupedOverlayLayout::make(tokens, scale.factor).overlaySize;
  const double W = size.width, H = size.height;
  // The negated comparison also catches NaN. Neither NaN nor infinity may reach the casts to int
  // below, where converting them is undefined.
  if (!(W >= 1 && H >= 1) || !std::isfinite(W) || !std::isfinite(H)) return std::nullopt;

  const Point place = overlayTopLeft(position, W, H, cw, ch, scale.margin);

  QImage image(static_cast<int>(W), static_cast<int>(H), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return std::nullopt;
  image.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
  image.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
  // A new QImage holds uninitialised memory, and the corners outside the rounded shape are not
  // painted later.
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image it paints on is moved out below.
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Opacity applies to each shape as it is painted, not to the finished picture, so below full
    // opacity a keycap's body shows through its face.
    painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
    if (isBasic(style)) {
      const double f = basicFontSize(cw);
      painter.fillPath(roundedRect(QRectF(0, 0, W, H), 12), toQColor(basicOverlayFillColor(style)));
      const QColor text = style == KeyboardOverlayStyle::basicLight ? QColor::fromRgbF(0, 0, 0, 0.82f) : QColor(Qt::white);
      painter.setFont(overlayFont(f));
      painter.setPen(text);
      // The baseline sits (H − f) / 2.3 above the pill's bottom edge.
      painter.drawText(QPointF(24, H - (H - f) / 2.3), joinedTokens(tokens));
    } else {
      drawGroupedKeycaps(painter, tokens, style, accentPreset, customAccentHex, isPressed, scale.factor);
    }
  }
  return KeyboardOverlayImage{std::move(image), place};
}

}  // namespace qf
