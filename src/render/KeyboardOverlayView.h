#pragma once
// The keyboard overlay drawn on screen at the size it will have in the exported video: the
// export's own picture of the keys (so colours, corners and text sit as in the export) scaled by
// the points per output pixel and placed by the export's margins. `KeyboardOverlaySamplePreview`
// is the inspector's small sample of the current settings on a dark card.
//
//   auto* sample = new KeyboardOverlaySamplePreview(settings, parent);   // "Sample shortcut" panel
//   sample->setSettings(changed);
#include <QWidget>

#include <string>
#include <vector>

#include "model/Geometry.h"
#include "model/KeyboardOverlaySettings.h"

namespace qf {

class KeyboardOverlayView : public QWidget {
public:
  struct Content {
    std::vector<std::string> tokens;
    double opacity = 1;
    bool isPressed = false;
    KeyboardOverlayPosition position = KeyboardOverlayPosition::bottomCenter;
    Size renderCanvasSize;          // the video canvas this area shows, pixels
    double pixelToPointScale = 1;   // points per output pixel
    KeyboardOverlayStyle style = KeyboardOverlayStyle::basicDark;
    KeyboardOverlayAccentPreset accentPreset = KeyboardOverlayAccentPreset::sameAsKeycap;
    std::string customAccentHex;
    bool operator==(const Content&) const = default;
  };

  // The widget is the canvas area: the overlay is placed within its rectangle.
  explicit KeyboardOverlayView(QWidget* parent = nullptr);
  void setContent(Content content);
  const Content& content() const { return content_; }
  // Where the overlay lies in the widget, empty when nothing is drawn.
  QRectF overlayRect() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  Content content_;
};

class KeyboardOverlaySamplePreview : public QWidget {
public:
  static constexpr double kSamplePixelToPointScale = 0.7;
  static constexpr int kHeight = 96;

  explicit KeyboardOverlaySamplePreview(KeyboardOverlaySettings settings, QWidget* parent = nullptr);
  void setSettings(KeyboardOverlaySettings settings);
  KeyboardOverlayView* overlay() const { return overlay_; }
  // "A" for every key; the Command, Shift and K of a shortcut otherwise.
  static std::vector<std::string> sampleTokens(KeyboardOverlayDisplayMode mode);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  KeyboardOverlaySettings settings_;
  KeyboardOverlayView* overlay_;
};

}  // namespace qf
