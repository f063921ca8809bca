/*
 * Turns a frame's plan, zoom, pan and follow inputs into the card's placement. The resting
 * rectangle is chosen first, then the scale, then the shift, because each later step uses the
 * earlier results. In fill mode the shift is recentred, pulled towards the follow point and
 * finally corrected to cover the content. The two placement methods read only the stored result,
 * one in top-left coordinates and the other in bottom-up coordinates.
 */
#include "model/CardCameraTransform.h"

#include <algorithm>
#include <cmath>

namespace qf {

CardCameraTransform CardCameraTransform::make(const Parameters& in) {
  const Rect canvas{0, 0, in.plan.finalCanvasSize.width, in.plan.finalCanvasSize.height};
  const Rect content = in.plan.videoContentRect;

  const double sourceAspect = in.sourceSize.width / std::max(in.sourceSize.height, 0.0001);
  const double contentAspect = content.width() / std::max(content.height(), 0.0001);
  Rect base;
  const auto& override = in.cardRectOverride;
  // An override with a zero, negative or NaN size, or an origin that is not finite, is passed over
  // and the rectangle is derived from the content instead.
  if (override && override->size.width > 0 && override->size.height > 0 && std::isfinite(override->origin.x) && std::isfinite(override->origin.y)) {
    base = *override;
  } else if (!std::isfinite(sourceAspect) || !std::isfinite(contentAspect) || !(content.width() > 0) || !(content.height() > 0)) {
    base = {};
  } else if (!in.fillContent) {
    base = aspectFittedRect(in.sourceSize, content);
  } else {
    const double anchorX = std::clamp(in.fillAnchor.x, 0.0, 1.0);
    const double anchorY = std::clamp(in.fillAnchor.y, 0.0, 1.0);
    // The source is relatively narrower than the content, so widths match and the height
    // overflows. A 16:9 source in 1728 by 888 becomes 972 high, and an anchor of 0.5 puts 42 of
    // the 84 excess pixels above the content.
    if (sourceAspect <= contentAspect) {
      const double h = content.width() / sourceAspect;
      base = {content.minX(), content.minY() + anchorY * (content.height() - h), content.width(), h};
    } else {
      const double w = sourceAspect * content.height();
      base = {content.minX() + anchorX * (content.width() - w), content.minY(), w, content.height()};
    }
  }

  const Rect fullBleed = aspectFitRect(in.sourceSize, canvas);
  const double p = std::isfinite(in.zoomProgress) ? std::clamp(in.zoomProgress, 0.0, 1.0) : 0.0;
  const double z = std::isfinite(in.zoomLevel) && in.zoomLevel > 0 ? in.zoomLevel : 1.0;

  // A base without width would divide by zero, so it gets a gain of 1.
  double gain = base.width() > 0 ? fullBleed.width() / base.width() : 1.0;
  gain = std::max(gain, 1.0);
  const double storedGain = z > 1 && !in.scaleEqualsZoomLevel ? gain : 1.0;

  // At full progress the root reduces to zoom times gain, for example 2 · 1.2 = 2.4. At no
  // progress it is √(3 · 1.44 + 1) = √5.32.
  double s = in.scaleEqualsZoomLevel ? z : std::sqrt(std::max(0.0, (z * z - 1) * storedGain * storedGain + p * (storedGain * storedGain - 1) + 1));
  if (std::isfinite(in.extraScale) && in.extraScale > 1) s *= in.extraScale;

  double dx = 0, dy = 0;
  if (z > 1 && in.panSpaceSize.width > 0 && in.panSpaceSize.height > 0) {
    // Converts the pan from pan-space units to resting-card pixels. The sign flips because looking
    // further right means moving the card left.
    dx = -in.panOffset.x * base.width() / in.panSpaceSize.width;
    dy = -in.panOffset.y * base.height() / in.panSpaceSize.height;
  }
  // This asks only whether an override was given, so one rejected above still takes this branch.
  if (override && in.followPoint) {
    if (in.followPointAbsolute) dx = dy = 0;
    else dx *= p, dy *= p;
  }

  const Point center = in.zoomReferenceRect ? in.zoomReferenceRect->center() : canvas.center();

  if (in.fillContent && !override) {
    if (p > 0 && z > 1 && s > 0) {
      dx += p * (content.midX() - base.midX());
      dy += p * (content.midY() - base.midY());
    }
    if (in.followPoint && std::isfinite(in.followPoint->x) && std::isfinite(in.followPoint->y) && s > 0 && base.width() > 0 && base.height() > 0) {
      const double fx = std::clamp(in.followPoint->x, 0.0, 1.0);
      const double fy = std::clamp(in.followPoint->y, 0.0, 1.0);
      // The pull towards the follow point fades as the zoom progresses, unless it is absolute or
      // there is no zoom. At progress 0.25 it closes three quarters of the remaining distance.
      const double k = in.followPointAbsolute || z <= 1 ? 1.0 : 1.0 - p;
      dx += k * ((center.x - (base.minX() + fx * base.width())) - dx);
      dy += k * ((center.y - (base.minY() + fy * base.height())) - dy);
    }
    if (s > 0 && !in.leaveContentUncovered) {
      const CardCameraTransform partial{canvas, base, fullBleed, storedGain, p, s, 0, center, {dx, dy}};
      const Rect drawn = partial.scaledCardRect();
      // The covering shift comes last so a follow shift never reveals the background.
      auto cover = [](double drawnMin, double drawnMax, double contentMin, double contentMax) {
        if (drawnMin > contentMin) return contentMin - drawnMin;
        if (drawnMax < contentMax) return contentMax - drawnMax;
        return 0.0;
      };
      // The correction is in drawn pixels, but the offset is multiplied by the scale when applied,
      // hence the division.
      dx += cover(drawn.minX(), drawn.maxX(), content.minX(), content.maxX()) / s;
      dy += cover(drawn.minY(), drawn.maxY(), content.minY(), content.maxY()) / s;
    }
  }

  return {canvas, base, fullBleed, storedGain, p, s, in.plan.cornerRadiusPixels, center, {dx, dy}};
}

Rect CardCameraTransform::scaledCardRect() const {
  const double s = scale;
  const Point c = zoomReferenceCenter;
  return {c.x + s * (baseCardRect.minX() - c.x) + s * unscaledCardOffset.dx, c.y + s * (baseCardRect.minY() - c.y) + s * unscaledCardOffset.dy,
          s * baseCardRect.width(), s * baseCardRect.height()};
}

AffineTransform CardCameraTransform::affineTransform() const {
  const double s = scale;
  // Mirrors the centre vertically within the canvas. The vertical shift changes sign for the same
  // reason.
  const Point c{zoomReferenceCenter.x, canvasRect.minY() + canvasRect.maxY() - zoomReferenceCenter.y};
  // c′ + s · (P − c′) + (s·dx, −s·dy)
  return {s, 0, 0, s, c.x - s * c.x + s * unscaledCardOffset.dx, c.y - s * c.y - s * unscaledCardOffset.dy};
}

}  // namespace qf
