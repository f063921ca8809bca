#pragma once
// Points, sizes and rectangles in 64-bit floats, as the model stores them: a point is written
// [x, y], a size [width, height], a rectangle [[x, y], [width, height]]. A rectangle may hold a
// negative width or height; its min/max/width/height readings and its equality use the
// standardised form (the same area with non-negative sizes).
#include "model/JsonCoding.h"

#include <optional>

namespace qf {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Vector {
  double dx = 0;
  double dy = 0;
  bool operator==(const Vector&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  constexpr Rect() = default;
  constexpr Rect(Point origin, Size size) : origin(origin), size(size) {}
  constexpr Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

  Rect standardized() const;
  // Origin rounded down and far edges rounded up, of the standardised rectangle.
  Rect integral() const;
  // The common area, or nothing when the two do not overlap or touch.
  std::optional<Rect> intersection(const Rect& other) const;

  double minX() const;
  double minY() const;
  double maxX() const;
  double maxY() const;
  double midX() const;
  double midY() const;
  double width() const;
  double height() const;
  Point center() const { return {midX(), midY()}; }

  // Equal when the standardised forms are equal.
  bool operator==(const Rect& other) const;
};

// The largest rectangle of `aspect` centred in `rect`, not rounded; an empty rectangle at
// `rect`'s origin when the aspect or the rectangle has no positive finite extent.
Rect aspectFittedRect(Size aspect, const Rect& rect);
// The same fitted rectangle made integral; a zero-size rectangle at `rect`'s origin when a
// dimension of either is exactly 0.
Rect aspectFitRect(Size aspect, const Rect& rect);

// Each of min x, min y, width and height within `tolerance` (inclusive).
bool rectsApproximatelyEqual(const Rect& a, const Rect& b, double tolerance);

// a + t · (b − a) on origin and size; t is not clamped.
Rect interpolatedRect(const Rect& a, const Rect& b, double t);

// The tolerance that compositor, export, zoom and pan and the editor views compare content
// rectangles with: half a point hides rounding of scaled captures, never a real change.
inline constexpr double kContentRectTolerancePoints = 0.5;

void to_json(Json& json, const Point& point);
void to_json(Json& json, const Size& size);
void to_json(Json& json, const Rect& rect);

template <>
struct JsonDecoder<Point> {
  static Decoded<Point> decode(const Json& json);
};
template <>
struct JsonDecoder<Size> {
  static Decoded<Size> decode(const Json& json);
};
template <>
struct JsonDecoder<Rect> {
  static Decoded<Rect> decode(const Json& json);
};

}  // namespace qf
