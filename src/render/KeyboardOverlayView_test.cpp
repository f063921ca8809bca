// The on-screen keyboard overlay and the inspector's sample, drawn into pictures and measured.
#include "render/KeyboardOverlayView.h"

#include <gtest/gtest.h>

#include <QImage>

#include "render/KeyboardOverlayDrawing.h"

namespace qf {
namespace {

// The bounding box of the pixels a widget drew over transparency.
QRect drawnBounds(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // DrawChildren alone leaves out the window background, so pixels the widget leaves untouched
  // keep alpha 0 and do not widen the box.
  widget.render(&image, {}, {}, QWidget::DrawChildren);
  // Starts null, and uniting a null rectangle with a pixel gives just that pixel. A widget that
  // draws nothing therefore returns a null rectangle, which the empty case below relies on.
  QRect bounds;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

// The view and the export are produced separately and compared by size and place: an export image
// 400 pixels wide should cover 200 points here, give or take 2.
TEST(KeyboardOverlayView, DrawsTheExportsOverlayScaledToPointsAndPlacedByItsMargin) {
  struct Case {
    const char* name;
    std::vector<std::string> tokens;
    KeyboardOverlayStyle style;
    KeyboardOverlayPosition position;
  };
  const Case cases[] = {
      {"one keycap", {"A"}, KeyboardOverlayStyle::keycapsDark, KeyboardOverlayPosition::bottomRight},
      {"a shortcut", {"\u2318", "K"}, KeyboardOverlayStyle::keycapsLight, KeyboardOverlayPosition::topLeft},
      {"the basic pill", {"\u2318", "K"}, KeyboardOverlayStyle::basicDark, KeyboardOverlayPosition::bottomRight},
  };
  for (const auto& c : cases) {
    // Half a point per pixel of a 1920 × 1080 export.
    KeyboardOverlayView view;
    // 1920 × 0.5 by 1080 × 0.5, so the view is exactly the export canvas in points and positions
    // compare without an offset.
    view.resize(960, 540);
    view.setContent({.tokens = c.tokens, .position = c.position, .renderCanvasSize = {1920, 1080}, .pixelToPointScale = 0.5, .style = c.style});
    const auto exported = renderKeyboardOverlayImage(c.tokens, true, false, c.position, c.style, KeyboardOverlayAccentPreset::sameAsKeycap, "",
                                                     1, 1920, 1080);
    // Stops here without an image, because the lines below dereference it.
    ASSERT_TRUE(exported) << c.name;
    const QRect drawn = drawnBounds(view);
    // The drawn box is in whole pixels while half the export's size can be fractional, hence the
    // tolerance.
    EXPECT_NEAR(drawn.width(), exported->image.width() * 0.5, 2) << c.name;
    EXPECT_NEAR(drawn.height(), exported->image.height() * 0.5, 2) << c.name;
    // Its place is the export's, in points.
    EXPECT_NEAR(drawn.x(), exported->topLeft.x * 0.5, 2) << c.name;
    EXPECT_NEAR(drawn.y(), exported->topLeft.y * 0.5, 2) << c.name;
  }
  KeyboardOverlayView empty;
  empty.resize(200, 100);
  // Full opacity, so an empty picture can only be put down to the missing tokens.
  empty.setContent({.opacity = 1, .renderCanvasSize = {1920, 1080}, .pixelToPointScale = 0.5});
  EXPECT_TRUE(drawnBounds(empty).isNull()) << "no tokens, nothing drawn";
}

TEST(KeyboardOverlaySamplePreview, ShowsTheSampleShortcutWithTheCurrentSettings) {
  KeyboardOverlaySettings settings;
  settings.style = KeyboardOverlayStyle::keycapsDark;
  settings.position = KeyboardOverlayPosition::center;
  KeyboardOverlaySamplePreview sample(settings);
  // The width of 300 puts the centre checked below at 150.
  sample.resize(300, 120);
  EXPECT_EQ(sample.height(), KeyboardOverlaySamplePreview::kHeight);
  EXPECT_EQ(sample.accessibleName(), "Keyboard overlay preview");
  EXPECT_EQ(sample.objectName(), "editor.keyboard.samplePreview");
  EXPECT_EQ(sample.overlay()->content().tokens, (std::vector<std::string>{"\u2318", "\u21E7", "K"}));
  EXPECT_TRUE(sample.overlay()->content().isPressed);

  // The keys sit centred on the card; around them the card's dark gradient shows.
  QImage image(sample.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  sample.render(&image);
  const QRectF keys = sample.overlay()->overlayRect();
  // An empty rectangle would leave the scan below without columns.
  ASSERT_FALSE(keys.isEmpty());
  EXPECT_NEAR(keys.center().x(), 150, 1);
  EXPECT_NEAR(keys.center().y(), 48, 1);
  // Taken left of the keys on the row that is scanned, so a change of the gradient from top to
  // bottom does not count as a difference.
  const QColor corner = image.pixelColor(20, 48);
  EXPECT_LT(corner.lightness(), 60) << "the card";
  int differing = 0;
  for (int x = int(keys.left()) + 2; x < int(keys.right()) - 2; ++x)
    if (std::abs(image.pixelColor(x, 48).lightness() - corner.lightness()) > 20) ++differing;
  EXPECT_GT(differing, 5) << "the keys are drawn";

  settings.displayMode = KeyboardOverlayDisplayMode::allKeys;
  sample.setSettings(settings);
  EXPECT_EQ(sample.overlay()->content().tokens, std::vector<std::string>{"A"});
  // `keys` is a copy from before the change, so one key is measured against the three of the
  // shortcut.
  EXPECT_LT(sample.overlay()->overlayRect().width(), keys.width());
}

}  // namespace
}  // namespace qf
