/*
 * Works out the edges, overlaps, fits and blends of rectangles, and converts points, sizes and
 * rectangles to and from JSON arrays. Negative sizes are resolved in the edge readings and in
 * standardized(), and intersection, fitting and interpolation build on those readings. Decoding a
 * rectangle goes through the Point and Size decoders, which share decodePair; a failure in an
 * element is thrown as DecodingFailure and caught again before the decoder returns.
 */
#include "model/Geometry.h"

#include <algorithm>
#include <cmath>

namespace qf {

Rect Rect::standardized() const {
  Rect result = *this;
  // With a negative width the origin is the right edge: x 0.2 and width -0.1 become x 0.1 and
  // width 0.1.
  if (result.size.width < 0) {
    result.origin.x += result.size.width;
    result.size.width = -result.size.width;
  }
  if (result.size.height < 0) {
    result.origin.y += result.size.height;
    result.size.height = -result.size.height;
  }
  return result;
}

Rect Rect::integral() const {
  const Rect r = standardized();
  const double x0 = std::floor(r.origin.x);
  const double y0 = std::floor(r.origin.y);
  // The far edge is rounded from the unrounded origin, so the result covers the source: x 10.2
  // with width 100 ends at 110.2, which gives 10 to 111.
  const double x1 = std::ceil(r.origin.x + r.size.width);
  const double y1 = std::ceil(r.origin.y + r.size.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<Rect> Rect::intersection(const Rect& other) const {
  const double x0 = std::max(minX(), other.minX());
  const double y0 = std::max(minY(), other.minY());
  const double x1 = std::min(maxX(), other.maxX());
  const double y1 = std::min(maxY(), other.maxY());
  // Touching edges pass and give a zero width or height. The negated tests also turn a NaN among
  // these four values into no result.
  if (!(x0 <= x1) || !(y0 <= y1)) return std::nullopt;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

double Rect::minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
double Rect::minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
double Rect::maxX() const { return size.width < 0 ? origin.x : origin.x + size.width; }
double Rect::maxY() const { return size.height < 0 ? origin.y : origin.y + size.height; }
// No sign check is needed: half the signed size leads to the same centre from either edge.
double Rect::midX() const { return origin.x + size.width / 2; }
double Rect::midY() const { return origin.y + size.height / 2; }
double Rect::width() const { return std::abs(size.width); }
double Rect::height() const { return std::abs(size.height); }

bool Rect::operator==(const Rect& other) const {
  const Rect a = standardized();
  const Rect b = other.standardized();
  return a.origin == b.origin && a.size == b.size;
}

Rect aspectFittedRect(Size aspect, const Rect& rect) {
  const double aw = aspect.width;
  const double ah = aspect.height;
  // Written so that NaN fails every test.
  if (!(aw > 0) || !(ah > 0) || !(rect.width() > 0) || !(rect.height() > 0) || !std::isfinite(aw) || !std::isfinite(ah))
    return {rect.minX(), rect.minY(), 0, 0};
  const double ratio = aw / ah;
  // The width is the limit here: 16:9 in 1000 by 1000 gives height 562.5, centred at y 218.75.
  if (rect.width() / rect.height() <= ratio) {
    const double h = rect.width() / ratio;
    return {rect.minX(), rect.midY() - h / 2, rect.width(), h};
  }
  // The height is the limit here: 9:16 in 1600 by 900 gives width 506.25, centred at x 546.875.
  const double w = ratio * rect.height();
  return {rect.midX() - w / 2, rect.minY(), w, rect.height()};
}

Rect aspectFitRect(Size aspect, const Rect& rect) {
  // Must return before integral(), which would widen an empty rectangle at 5.5 into one from 5 to
  // 6.
  if (aspect.width == 0 || aspect.height == 0 || rect.size.width == 0 || rect.size.height == 0) return {rect.origin, {0, 0}};
  return aspectFittedRect(aspect, rect).integral();
}

bool rectsApproximatelyEqual(const Rect& a, const Rect& b, double tolerance) {
  return std::abs(a.minX() - b.minX()) <= tolerance && std::abs(a.minY() - b.minY()) <= tolerance &&
         std::abs(a.width() - b.width()) <= tolerance && std::abs(a.height() - b.height()) <= tolerance;
}

Rect interpolatedRect(const Rect& a, const Rect& b, double t) {
  // A t outside 0 to 1 extrapolates, so a width going from 30 to 10 is -10 at t = 2.
  return {a.minX() + t * (b.minX() - a.minX()), a.minY() + t * (b.minY() - a.minY()), a.width() + t * (b.width() - a.width()),
          a.height() + t * (b.height() - a.height())};
}

void to_json(Json& json, const Point& point) { json = Json::array({point.x, point.y}); }
void to_json(Json& json, const Size& size) { json = Json::array({size.width, size.height}); }
void to_json(Json& json, const Rect& rect) { json = Json::array({Json(rect.origin), Json(rect.size)}); }

namespace {

Decoded<std::pair<double, double>> decodePair(const Json& json) {
  if (!json.is_array()) return std::unexpected(detail::wrongType("an array of two numbers", json));
  if (json.size() != 2) return std::unexpected(DecodingError::dataCorrupted("Expected two numbers, found " + std::to_string(json.size()) + "."));
  // The index becomes the path component, so an unreadable second number is reported at "1".
  return catchDecoding([&] { return std::pair{decodeOrThrow<double>(json[0], "0"), decodeOrThrow<double>(json[1], "1")}; });
}

}  // namespace

Decoded<Point> JsonDecoder<Point>::decode(const Json& json) {
  auto pair = decodePair(json);
  if (!pair) return std::unexpected(pair.error());
  return Point{pair->first, pair->second};
}

Decoded<Size> JsonDecoder<Size>::decode(const Json& json) {
  auto pair = decodePair(json);
  if (!pair) return std::unexpected(pair.error());
  return Size{pair->first, pair->second};
}

Decoded<Rect> JsonDecoder<Rect>::decode(const Json& json) {
  if (!json.is_array()) return std::unexpected(detail::wrongType("an array of origin and size", json));
  if (json.size() != 2) return std::unexpected(DecodingError::dataCorrupted("Expected origin and size, found " + std::to_string(json.size()) + " values."));
  // Paths nest: a width that is not a number is reported at "1/0".
  return catchDecoding([&] { return Rect{decodeOrThrow<Point>(json[0], "0"), decodeOrThrow<Size>(json[1], "1")}; });
}

}  // namespace qf
