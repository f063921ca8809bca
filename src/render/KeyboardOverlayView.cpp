/*
 * Shows the overlay inside a widget that stands for the canvas, and a sample of it on a dark card.
 * Setting new content stores it and asks for a repaint; painting then works out the target
 * rectangle from the widget's current size, renders the picture in output pixels and scales it
 * into that rectangle. The sample widget turns settings into such content and keeps its child view
 * as large as itself.
 */
#include "render/KeyboardOverlayView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "render/KeyboardOverlayDrawing.h"

namespace qf {

// Clicks pass to the widget underneath, and the area around the overlay lets what lies below show
// through.
KeyboardOverlayView::KeyboardOverlayView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
}

void KeyboardOverlayView::setContent(Content content) {
  // Equal content returns early, which saves a repaint that would render the picture again.
  if (content == content_) return;
  content_ = std::move(content);
  update();
}

QRectF KeyboardOverlayView::overlayRect() const {
  const auto& c = content_;
  const auto layout = keyboardOverlayViewLayout(c.tokens, c.style, c.position, {double(width()), double(height())}, c.renderCanvasSize.width,
                                                c.pixelToPointScale);
  if (!layout) return {};
  return QRectF(layout->topLeft.x, layout->topLeft.y, layout->size.width, layout->size.height);
}

void KeyboardOverlayView::paintEvent(QPaintEvent*) {
  const auto& c = content_;
  const QRectF target = overlayRect();
  // An empty rectangle means there was no layout, for example with no tokens.
  if (target.isEmpty()) return;
  // The export's picture at the export's size; only its scale differs here.
  auto picture = renderKeyboardOverlayImage(c.tokens, true, c.isPressed, c.position, c.style, c.accentPreset, c.customAccentHex, c.opacity,
                                            c.renderCanvasSize.width, c.renderCanvasSize.height);
  if (!picture) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, picture->image);
}

std::vector<std::string> KeyboardOverlaySamplePreview::sampleTokens(KeyboardOverlayDisplayMode mode) {
  if (mode == KeyboardOverlayDisplayMode::allKeys) return {"A"};
  return {"\u2318", "\u21E7", "K"};
}

// The child view belongs to this widget through Qt's parent link, which deletes it. It must exist
// before setSettings runs, as that fills it at once.
KeyboardOverlaySamplePreview::KeyboardOverlaySamplePreview(KeyboardOverlaySettings settings, QWidget* parent)
    : QWidget(parent), overlay_(new KeyboardOverlayView(this)) {
  setFixedHeight(kHeight);
  setAccessibleName("Keyboard overlay preview");
  setObjectName("editor.keyboard.samplePreview");
  setSettings(std::move(settings));
}

void KeyboardOverlaySamplePreview::setSettings(KeyboardOverlaySettings settings) {
  settings_ = std::move(settings);
  // A canvas 640 wide puts the keycap styles at their smallest factor, 1.05. The sample is shown
  // pressed at full opacity.
  overlay_->setContent({.tokens = sampleTokens(settings_.displayMode),
                        .opacity = 1,
                        .isPressed = true,
                        .position = settings_.position,
                        .renderCanvasSize = {640, 360},
                        .pixelToPointScale = kSamplePixelToPointScale,
                        .style = settings_.style,
                        .accentPreset = settings_.accentPreset,
                        .customAccentHex = settings_.customAccentHex});
  update();
}

void KeyboardOverlaySamplePreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No new content is needed here, since overlayRect reads the view's size when it is called.
  overlay_->setGeometry(rect());
}

void KeyboardOverlaySamplePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), 8, 8);
  QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
  gradient.setColorAt(0, QColor::fromRgbF(0.16f, 0.17f, 0.21f));
  gradient.setColorAt(1, QColor::fromRgbF(0.09f, 0.10f, 0.13f));
  painter.fillPath(card, gradient);
  // The outline takes the palette's text colour, so it follows the desktop's theme while the card
  // stays dark.
  QColor outline = palette().color(QPalette::WindowText);
  outline.setAlphaF(0.08f);
  painter.setPen(QPen(outline, 1));
  painter.drawPath(card);
}

}  // namespace qf
