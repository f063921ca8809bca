#pragma once
// The keyboard overlay as the export draws it: a small picture of the resolved keys (one rounded
// pill of text for the basic styles, a plate of three-dimensional keycaps joined by "+" for the
// keycap styles) and where it sits on the output canvas. Lengths are output pixels, the canvas
// origin is its top-left corner. Fonts are the desktop's general font at semibold weight. Pure;
// any thread (each call builds its own fonts and picture).
#include "model/Geometry.h"
#include "model/KeyboardOverlayKeys.h"
#include "model/KeyboardOverlaySettings.h"

#include <QImage>

#include <optional>
#include <string>
#include <vector>

namespace qf {

struct GroupedOverlayMetrics {
  double containerHorizontalPadding = 0;
  double containerVerticalPadding = 0;
  double containerCornerRadius = 0;
  double keyHorizontalPadding = 0;
  double keyMinWidth = 0;
  double keyHeight = 0;
  double separatorWidth = 0;
  double interItemSpacing = 0;
  double shadowCornerRadius = 0;
  double faceCornerRadius = 0;
  double faceInsetX = 0;
  double faceTopInset = 0;
  double faceBottomInset = 0;
  double pressedFaceTopInset = 0;
  double pressedFaceBottomInset = 0;
  double pressedShadowOpacity = 0;  // never scaled
  double pressedTextYOffset = 0;

  // The table's values for one key or a group, times `s`.
  static GroupedOverlayMetrics make(bool single, double s);
};

struct GroupedOverlayLayout {
  std::vector<double> keyWidths;
  Size overlaySize;
  GroupedOverlayMetrics metrics;

  static GroupedOverlayLayout make(const std::vector<std::string>& tokens, double s);
};

// Scale factor and margin of the overlay on a canvas this wide: the keycap styles grow with the
// canvas (1.05…2.1 times), the basic pill does not.
struct KeyboardOverlayScale {
  double factor = 1;
  double margin = 18;
  static KeyboardOverlayScale make(KeyboardOverlayStyle style, double canvasWidth);
};

Size basicOverlaySize(const std::vector<std::string>& tokens, double canvasWidth);
KeyboardOverlayColorValue basicOverlayFillColor(KeyboardOverlayStyle style);

struct KeyboardOverlayImage {
  QImage image;    // premultiplied ARGB, overlaySize pixels
  Point topLeft;   // on the canvas
};

// None when hidden, without tokens, or when the picture cannot be made.
std::optional<KeyboardOverlayImage> renderKeyboardOverlayImage(const std::vector<std::string>& tokens, bool isVisible, bool isPressed,
                                                               KeyboardOverlayPosition position, KeyboardOverlayStyle style,
                                                               KeyboardOverlayAccentPreset accentPreset, const std::string& customAccentHex,
                                                               double opacity, double canvasWidth, double canvasHeight);

// Where the editor's overlay view draws the same overlay over a preview `canvasSize` points large
// that shows a render canvas `renderCanvasWidth` pixels wide, `pixelToPointScale` points per pixel:
// the export's size in points (whole output pixels) and its place by the same margins.
struct KeyboardOverlayViewLayout {
  Size size;     // points
  Point topLeft;  // points, in the canvas area
};
std::optional<KeyboardOverlayViewLayout> keyboardOverlayViewLayout(const std::vector<std::string>& tokens, KeyboardOverlayStyle style,
                                                                   KeyboardOverlayPosition position, Size canvasSize,
                                                                   double renderCanvasWidth, double pixelToPointScale);

}  // namespace qf
