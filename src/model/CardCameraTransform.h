#pragma once
// The card's geometry for one frame: where the canvas, the resting card and the full-bleed card
// lie, the zoom progress, the scale about the zoom reference centre and the shift. The export
// compositor and the live preview both place the card with `make`, so the two agree to the pixel.
// Canvas pixels, top-left origin, y downwards; `affineTransform` gives the same placement in the
// bottom-up space of the image pipeline.
#include "model/Color.h"
#include "model/FileUrl.h"
#include "model/Geometry.h"
#include "model/RenderPlan.h"

#include <optional>
#include <string>
#include <vector>

namespace qf {

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  bool operator==(const AffineTransform&) const = default;
};

struct CardCameraTransform {
  Rect canvasRect;
  Rect baseCardRect;
  Rect fullBleedCardRect;
  double fullBleedGain = 1;
  double zoomProgress = 0;
  double scale = 1;
  double cornerRadiusPixels = 0;
  Point zoomReferenceCenter;
  Vector unscaledCardOffset;  // multiplied by `scale` when applied

  struct Parameters {
    RenderPlan plan;
    bool scaleEqualsZoomLevel = false;  // set by the compositor and the live preview
    std::optional<Rect> zoomReferenceRect;
    bool fillContent = false;
    std::optional<Point> followPoint;  // fractions of the card (fill mode only)
    bool followPointAbsolute = false;
    double extraScale = 1;
    Point fillAnchor{0.5, 0.5};
    bool leaveContentUncovered = false;
    std::optional<Rect> cardRectOverride;
    Size sourceSize;
    Size panSpaceSize;
    double zoomLevel = 1;
    double zoomProgress = 0;
    Point panOffset;
  };

  static CardCameraTransform make(const Parameters& parameters);

  Rect scaledCardRect() const;
  AffineTransform affineTransform() const;

  bool operator==(const CardCameraTransform&) const = default;
};

// One selectable background of the background picker; items are the same item when their
// identifiers are.
struct BackgroundItem {
  std::string id;
  std::string name;
  std::vector<Color> colors;
  std::optional<std::string> imageNameInBundle;
  std::optional<FileUrl> customImageURL;

  bool operator==(const BackgroundItem& other) const { return id == other.id; }
};

}  // namespace qf

template <>
struct std::hash<qf::BackgroundItem> {
  std::size_t operator()(const qf::BackgroundItem& item) const noexcept { return std::hash<std::string>{}(item.id); }
};
