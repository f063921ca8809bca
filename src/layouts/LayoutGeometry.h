#pragma once
// Rectangle arithmetic of the layout engine over the model's geometry. Every rectangle the engine
// hands out is standardized (non-negative width and height); the y axis points down.
#include "model/Geometry.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qf::layout {

inline bool isEmpty(const Rect& r) { return !(r.width() > 0) || !(r.height() > 0); }
inline bool isFinite(const Rect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) && std::isfinite(r.size.height);
}

inline Rect unionRect(const Rect& a, const Rect& b) {
  double x0 = std::min(a.minX(), b.minX());
  double y0 = std::min(a.minY(), b.minY());
  return Rect(x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0);
}

inline Rect grownBy(const Rect& r, double margin) {
  return Rect(r.minX() - margin, r.minY() - margin, r.width() + 2 * margin, r.height() + 2 * margin);
}

// Closed test: edges that meet count as touching.
inline bool touches(const Rect& a, const Rect& b) {
  return a.minX() <= b.maxX() && b.minX() <= a.maxX() && a.minY() <= b.maxY() && b.minY() <= a.maxY();
}

inline double lerp(double from, double to, double t) { return from + (to - from) * t; }

// Origin and size of the standardized rectangles interpolated each on their own.
inline Rect lerpRect(const Rect& from, const Rect& to, double t) {
  return interpolatedRect(from.standardized(), to.standardized(), t).standardized();
}

inline Rect zeroRectAtCenter(const Rect& r) { return Rect(r.midX(), r.midY(), 0, 0); }

inline double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace qf::layout
