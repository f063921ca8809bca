#pragma once
// Pointer artwork ready to draw, the image-and-hotspot answer every drawn pointer gets, and the
// pixel scan (alpha above 32) that finds the visible part of an image, shared by pack scaling and
// picker thumbnails.
#include "model/Geometry.h"

#include <QImage>
#include <QRect>

#include <optional>

namespace qf {

struct PreparedCursorImage {
  QImage bitmap;  // implicitly shared: copies never copy pixels
  Size size;      // drawing units, independent of the bitmap's pixel size
  bool isTemplate = false;
};

struct ResolvedCursorAppearance {
  PreparedCursorImage image;
  Point hotspot;  // unit point from the image's top-left corner
};

// The rectangle of pixels whose alpha exceeds 32, rows counted from the top; none when nothing
// is visible or the image is empty.
std::optional<QRect> visibleBounds(const QImage& image);

// The laser style's dot, drawn once per process on first use.
const PreparedCursorImage& laserDotImage();

namespace CursorThumbnailArtwork {
struct CachedArtwork {
  QImage source;
  QImage thumbnail;
  std::optional<QRect> visibleBounds;
};
// The image cut down to its visible pixels; cached per image object for the life of the process.
CachedArtwork render(const QImage& source);
}  // namespace CursorThumbnailArtwork

}  // namespace qf
