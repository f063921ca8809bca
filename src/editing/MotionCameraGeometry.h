#pragma once
// Framing rules shared by click pans, the plan builder and pointer following: where a zoomed
// window may sit on the content, how far it may reveal background, and the dead zone.
#include "model/Geometry.h"
#include "model/SourceCropSettings.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qf::motion {

// Content a framing may reveal beyond the frame's edge, as a fraction of the window.
inline constexpr double kMaximumEdgeReveal = 0.08;

inline double edgeRevealAllowance(double fraction) { return std::isfinite(fraction) && fraction > 0 ? std::min(fraction, kMaximumEdgeReveal) : 0; }

// Half-open on the crop rectangle; every point is inside without a crop.
inline bool insideCrop(const std::optional<SourceCropGeometry>& crop, Point p) {
  if (!crop) return true;
  const Rect& r = crop->cropRect;
  return r.minX() <= p.x && p.x < r.maxX() && r.minY() <= p.y && p.y < r.maxY();
}

// The desired window centre (capture points) at `scale` kept on the frame, normalised.
inline Point windowClamp(Point desired, double scale, double edgeReveal, const Rect& frame, Size capture) {
  const double hw = frame.width() / (2 * scale), hh = frame.height() / (2 * scale);
  const double e = edgeRevealAllowance(edgeReveal);
  const double mx = 2 * hw * e, my = 2 * hh * e;
  const double x = std::min(std::max(desired.x, frame.minX() + hw - mx), frame.maxX() - hw + mx);
  const double y = std::min(std::max(desired.y, frame.minY() + hh - my), frame.maxY() - hh + my);
  return {x / capture.width, y / capture.height};
}

// The centre stays at `anchor` while `aim` is within the dead zone, and trails it beyond.
inline Point deadZoneRetarget(Point aim, Point anchor, double fraction, double scale, const Rect& frame) {
  const double hw = frame.width() / (2 * scale), hh = frame.height() / (2 * scale);
  const double ox = aim.x - anchor.x, oy = aim.y - anchor.y;
  return {anchor.x + ox - std::clamp(ox, -fraction * hw, fraction * hw), anchor.y + oy - std::clamp(oy, -fraction * hh, fraction * hh)};
}

}  // namespace qf::motion
