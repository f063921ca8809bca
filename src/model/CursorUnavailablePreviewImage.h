#pragma once
// The image shown in place of cursor artwork that cannot be produced: a soft red glow with a red
// dot and a pale centre, drawn by our own code once per process.
#include "model/Geometry.h"

#include <QImage>

namespace qf {

struct CursorUnavailablePreviewImage {
  QImage image;     // 256 × 256 pixels, premultiplied alpha; null when it could not be made
  Size sizePoints;  // 36 × 36 points, or 0 × 0 without an image

  // Made on first use and never again, also when making it failed. Any thread.
  static const CursorUnavailablePreviewImage& shared();
};

}  // namespace qf
