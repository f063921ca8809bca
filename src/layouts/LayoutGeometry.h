#pragma once
// Rectangle arithmetic of the layout engine. Every rectangle the engine hands out is
// standardized (non-negative width and height); the y axis points down.
#include "layouts/PendingModelTypes.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qf::layout {

inline double minX(const Rect& r) { return std::min(r.x, r.x + r.width); }
inline double minY(const Rect& r) { return std::min(r.y, r.y + r.height); }
inline double maxX(const Rect& r) { return std::max(r.x, r.x + r.width); }
inline double maxY(const Rect& r) { return std::max(r.y, r.y + r.height); }
inline double width(const Rect& r) { return std::abs(r.width); }
inline double height(const Rect& r) { return std::abs(r.height); }
inline double midX(const Rect& r) { return (minX(r) + maxX(r)) * 0.5; }
inline double midY(const Rect& r) { return (minY(r) + maxY(r)) * 0.5; }
inline Point center(const Rect& r) { return {midX(r), midY(r)}; }
inline Rect makeRect(double x, double y, double w, double h) { return Rect{x, y, w, h}; }
inline Rect standardized(const Rect& r) { return makeRect(minX(r), minY(r), width(r), height(r)); }
inline bool isEmpty(const Rect& r) { return !(width(r) > 0) || !(height(r) > 0); }
inline bool isFinite(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// The overlap of two rectangles; none when they do not meet (touching edges give a zero-area result).
inline std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  double x0 = std::max(minX(a), minX(b));
  double y0 = std::max(minY(a), minY(b));
  double x1 = std::min(maxX(a), maxX(b));
  double y1 = std::min(maxY(a), maxY(b));
  if (!(x0 <= x1) || !(y0 <= y1)) return std::nullopt;
  return makeRect(x0, y0, x1 - x0, y1 - y0);
}

// Intersection with the empty result made the zero rectangle at the first rectangle's origin.
inline Rect clippedTo(const Rect& a, const Rect& b) {
  auto overlap = intersection(a, b);
  return overlap ? *overlap : makeRect(minX(a), minY(a), 0, 0);
}

inline Rect unionRect(const Rect& a, const Rect& b) {
  double x0 = std::min(minX(a), minX(b));
  double y0 = std::min(minY(a), minY(b));
  double x1 = std::max(maxX(a), maxX(b));
  double y1 = std::max(maxY(a), maxY(b));
  return makeRect(x0, y0, x1 - x0, y1 - y0);
}

inline Rect grownBy(const Rect& r, double margin) {
  return makeRect(minX(r) - margin, minY(r) - margin, width(r) + 2 * margin, height(r) + 2 * margin);
}

// Closed test: edges that meet count as touching.
inline bool touches(const Rect& a, const Rect& b) {
  return minX(a) <= maxX(b) && minX(b) <= maxX(a) && minY(a) <= maxY(b) && minY(b) <= maxY(a);
}

inline double lerp(double from, double to, double t) { return from + (to - from) * t; }

// Origin and size interpolated each on their own.
inline Rect interpolatedRect(const Rect& from, const Rect& to, double t) {
  Rect a = standardized(from);
  Rect b = standardized(to);
  return makeRect(lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.width, b.width, t), lerp(a.height, b.height, t));
}

inline Rect zeroRectAtCenter(const Rect& r) { return makeRect(midX(r), midY(r), 0, 0); }

inline double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

// x³(6x² − 15x + 10): the smootherstep every layout fade and morph eases with.
inline double smootherstep(double x) { return x * x * x * (x * (6 * x - 15) + 10); }

}  // namespace qf::layout
