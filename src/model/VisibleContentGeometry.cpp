/*
 * Converts points and rectangles between the whole capture and the content area within it. The
 * other functions all start from `effectiveVisibleContentRect`, so they share its fallback to the
 * full capture.
 */
#include "model/VisibleContentGeometry.h"

namespace qf {

Rect effectiveVisibleContentRect(const std::optional<Rect>& visible, double width, double height) {
  const Rect capture{0, 0, width, height};
  // Written as `!(x > 0)` so that NaN counts as unusable too; `x <= 0` would let it through.
  if (!visible || !(visible->width() > 0) || !(visible->height() > 0) || !(width > 0) || !(height > 0)) return capture;
  return visible->intersection(capture).value_or(capture);
}

Point scalePointIntoVisibleContent(const std::optional<Rect>& visible, Point point, double width, double height) {
  if (!(width > 0) || !(height > 0)) return point;
  const Rect content = effectiveVisibleContentRect(visible, width, height);
  // Returning early keeps the point exact instead of exposing it to rounding.
  if (content == Rect{0, 0, width, height}) return point;
  // With content 800 wide starting at 100 in a capture 1000 wide, x = 250 becomes 100 + 0.25 × 800
  // = 300.
  return {content.minX() + point.x / width * content.width(), content.minY() + point.y / height * content.height()};
}

Point offsetPointByVisibleContentOrigin(const std::optional<Rect>& visible, Point point, double width, double height) {
  if (!(width > 0) || !(height > 0)) return point;
  const Rect content = effectiveVisibleContentRect(visible, width, height);
  // Content within the tolerance of the full capture counts as full, so a tiny origin does not
  // shift points.
  if (rectsApproximatelyEqual(content, {0, 0, width, height}, kContentRectTolerancePoints)) return point;
  return {point.x + content.minX(), point.y + content.minY()};
}

Rect scaledVisibleContentRect(const std::optional<Rect>& visible, double width, double height, double targetWidth, double targetHeight) {
  const Rect content = effectiveVisibleContentRect(visible, width, height);
  if (width > 0 && height > 0 && targetWidth > 0 && targetHeight > 0) {
    const double sx = targetWidth / width;
    const double sy = targetHeight / height;
    return {content.minX() * sx, content.minY() * sy, content.width() * sx, content.height() * sy};
  }
  return {0, 0, targetWidth, targetHeight};
}

}  // namespace qf
