#include "layouts/LayoutRenderAdapter.h"

#include "layouts/LayoutGeometry.h"
#include "model/AnimationCurves.h"

#include <algorithm>
#include <cmath>

namespace qf {
namespace {

using namespace layout;

bool positiveFinite(double value) { return std::isfinite(value) && value > 0; }

double unitOrHalf(double value) { return std::isfinite(value) ? clamp01(value) : 0.5; }

bool isLeftColumn(AlignmentPosition a) {
  return a == AlignmentPosition::topLeft || a == AlignmentPosition::centerLeft || a == AlignmentPosition::bottomLeft;
}
bool isRightColumn(AlignmentPosition a) {
  return a == AlignmentPosition::topRight || a == AlignmentPosition::centerRight || a == AlignmentPosition::bottomRight;
}
bool isTopRow(AlignmentPosition a) {
  return a == AlignmentPosition::topLeft || a == AlignmentPosition::topCenter || a == AlignmentPosition::topRight;
}
bool isBottomRow(AlignmentPosition a) {
  return a == AlignmentPosition::bottomLeft || a == AlignmentPosition::bottomCenter || a == AlignmentPosition::bottomRight;
}

Rect intersectedOrZero(const Rect& a, const Rect& b) {
  auto overlap = a.intersection(b);
  return overlap ? overlap->standardized() : Rect(a.minX(), a.minY(), 0, 0);
}

std::optional<Rect> screenMedia(const PresentationSpec& presentation, const Rect& pane, const LayoutDrawingContext& context) {
  if (!(pane.width() > 0) || !(pane.height() > 0)) return std::nullopt;
  const Size source = context.screenSourceSize;
  const Rect zero(0, 0, 0, 0);
  if (!positiveFinite(source.width) || !positiveFinite(source.height) || !std::isfinite(pane.minX()) ||
      !std::isfinite(pane.minY()))
    return zero;
  double sx = pane.width() / source.width, sy = pane.height() / source.height;
  bool fill = presentation.screenFraming == LayoutFraming::fill;
  double scale = fill ? std::max(sx, sy) : std::min(sx, sy);
  double w = source.width * scale, h = source.height * scale;
  if (!positiveFinite(scale) || !positiveFinite(w) || !positiveFinite(h)) return zero;
  Point focal = fill ? Point{unitOrHalf(presentation.screenFocalPoint.x), unitOrHalf(presentation.screenFocalPoint.y)}
                     : Point{0.5, 0.5};
  double x = pane.minX() + focal.x * (pane.width() - w);
  double y = pane.minY() + focal.y * (pane.height() - h);
  if (!fill) return Rect(x, y, w, h);

  double k = std::isfinite(context.zoomProgress) ? clamp01(context.zoomProgress) : 0;
  double dx = k * (pane.midX() - (x + w / 2));
  double dy = k * (pane.midY() - (y + h / 2));
  if (!context.paneFollowCenter) return Rect(x + dx, y + dy, w, h);
  if (presentation.mode == LayoutMode::split && !presentation.isCameraHidden()) {
    double fx = x + clamp01(context.paneFollowCenter->x) * w + dx;
    double fy = y + clamp01(context.paneFollowCenter->y) * h + dy;
    double weight = context.followsWhileZoomed ? 1 : 1 - k;
    dx += weight * (pane.midX() - fx);
    dy += weight * (pane.midY() - fy);
  }
  x += dx;
  y += dy;
  if (k == 0) {
    if (x > pane.minX()) x = pane.minX();
    if (x + w < pane.maxX()) x = pane.maxX() - w;
    if (y > pane.minY()) y = pane.minY();
    if (y + h < pane.maxY()) y = pane.maxY() - h;
  }
  return Rect(x, y, w, h);
}

std::optional<Rect> presenterMedia(const PresentationSpec& presentation, const Rect& frame, Size source) {
  if (!positiveFinite(source.width) || !positiveFinite(source.height) || !positiveFinite(frame.width()) ||
      !positiveFinite(frame.height()) || !std::isfinite(frame.minX()) || !std::isfinite(frame.minY()))
    return std::nullopt;
  double sx = frame.width() / source.width, sy = frame.height() / source.height;
  double scale = presentation.presenterFraming == LayoutFraming::fill ? std::max(sx, sy) : std::min(sx, sy);
  double zoom = positiveFinite(presentation.presenterScale) && presentation.presenterScale > 1 ? presentation.presenterScale : 1;
  double w = source.width * scale * zoom, h = source.height * scale * zoom;
  if (!positiveFinite(w) || !positiveFinite(h)) return std::nullopt;
  Point focal = presentation.effectivePresenterFocalPoint();
  return Rect(frame.minX() + unitOrHalf(focal.x) * (frame.width() - w), frame.minY() + unitOrHalf(focal.y) * (frame.height() - h),
              w, h);
}

}  // namespace

Rect placedRect(AlignmentPosition alignment, Size size, const Rect& container, double margin) {
  double w = positiveFinite(size.width) ? size.width : 0;
  double h = positiveFinite(size.height) ? size.height : 0;
  double factor = 1;
  if (w > 0) factor = std::min(factor, container.width() / w);
  if (h > 0) factor = std::min(factor, container.height() / h);
  w *= factor;
  h *= factor;
  double x = isLeftColumn(alignment)    ? container.minX() + margin
             : isRightColumn(alignment) ? container.maxX() - w - margin
                                        : container.midX() - w / 2;
  double y = isTopRow(alignment)      ? container.minY() + margin
             : isBottomRow(alignment) ? container.maxY() - h - margin
                                      : container.midY() - h / 2;
  x = std::max(container.minX(), std::min(x, container.maxX() - w));
  y = std::max(container.minY(), std::min(y, container.maxY() - h));
  return Rect(x, y, w, h);
}

double PresenterFootprints::interpolatedCornerRadius(const Rect& frame) const {
  auto longer = [](const Rect& r) { return std::max(r.width(), r.height()); };
  double current = longer(frame), a = longer(normal), b = longer(bubble), d = longer(dot);
  double radius;
  if (b > current) {
    double t = (b - current) / std::max(b - d, 0.0001);
    radius = bubbleCornerRadius + clamp01(t) * (dotCornerRadius - bubbleCornerRadius);
  } else {
    double t = (a - current) / std::max(a - b, 0.0001);
    radius = normalCornerRadius + clamp01(t) * (bubbleCornerRadius - normalCornerRadius);
  }
  radius = std::max(radius, 0.0);
  return std::min(radius, std::min(frame.width(), frame.height()) / 2);
}

PresenterFootprints presenterFrame(const PresentationSpec& presentation, const std::optional<Rect>& cameraPane,
                                   const Rect& canvasRect, const Rect& contentRect) {
  PresenterFootprints footprints;
  const Rect canvas = canvasRect.standardized();
  switch (presentation.effectiveMode()) {
    case LayoutMode::screen: return footprints;
    case LayoutMode::camera:
    case LayoutMode::split: {
      Rect pane = intersectedOrZero(cameraPane.value_or(contentRect), canvas);
      footprints.normal = footprints.bubble = footprints.dot = pane;
      return footprints;
    }
    case LayoutMode::floating: break;
  }
  if (!(canvas.width() > 0) || !(canvas.height() > 0)) return footprints;
  const CameraSettings& camera = presentation.cameraSettings;
  double m = std::min(canvas.width(), canvas.height());
  double s = positiveFinite(camera.sizePercent) ? std::min(camera.sizePercent, 1.0) : 0;
  double margin = positiveFinite(camera.paddingPercent) ? std::min(camera.paddingPercent, 0.5) * m : 0;
  double roundness = positiveFinite(camera.roundnessPercent) ? std::min(camera.roundnessPercent, 1.0) : 0;
  Size nominal;
  switch (camera.aspectRatio) {
    case CameraAspectRatio::landscape: nominal = {1.4 * s * m, 1.4 * s * m / (16.0 / 9.0)}; break;
    case CameraAspectRatio::landscape3x2: nominal = {1.4 * s * m, 1.4 * s * m / 1.5}; break;
    case CameraAspectRatio::square: nominal = {s * m, s * m}; break;
    case CameraAspectRatio::portrait2x3: nominal = {1.4 * s * m * 2.0 / 3.0, 1.4 * s * m}; break;
    case CameraAspectRatio::portrait: nominal = {1.4 * s * m * 0.5625, 1.4 * s * m}; break;
  }
  footprints.normal = intersectedOrZero(placedRect(camera.alignment, nominal, canvas, margin), canvas);
  double k = std::min(footprints.normal.width(), footprints.normal.height());
  double bubbleSide = std::min(m / 2, k / 2);
  double dotSide = std::min({bubbleSide / 2, 0.03 * m, k});
  footprints.bubble = intersectedOrZero(placedRect(camera.alignment, {bubbleSide, bubbleSide}, canvas, margin), canvas);
  footprints.dot = intersectedOrZero(placedRect(camera.alignment, {dotSide, dotSide}, canvas, margin), canvas);
  footprints.normalCornerRadius = roundness * k / 2;
  footprints.bubbleCornerRadius = bubbleSide / 2;
  footprints.dotCornerRadius = dotSide / 2;
  return footprints;
}

double adjustedSplitFraction(const PresentationSpec& presentation, double zoomProgress) {
  double f = presentation.splitFraction;
  if (!std::isfinite(f)) f = 0.5;
  if (presentation.giveScreenRoomDuringZoom && zoomProgress > 0 && presentation.splitAxis == LayoutSplitAxis::vertical)
    f = f + std::min(zoomProgress, 1.0) * (std::max(f, 0.8) - f);
  return std::clamp(f, 0.1, 0.9);
}

LayoutPanes layoutPanes(const PresentationSpec& presentation, const Rect& canvasRect, const Rect& contentRect,
                        double zoomProgress) {
  LayoutPanes panes;
  auto overlap = contentRect.intersection(canvasRect.standardized());
  if (!overlap || !(overlap->width() > 0) || !(overlap->height() > 0)) return panes;
  const Rect b = overlap->standardized();
  panes.contentRect = b;
  switch (presentation.effectiveMode()) {
    case LayoutMode::screen:
    case LayoutMode::floating: panes.screenPane = b; return panes;
    case LayoutMode::camera: panes.cameraPane = b; return panes;
    case LayoutMode::split: break;
  }
  double f = adjustedSplitFraction(presentation, zoomProgress);
  bool screenFirst = presentation.splitOrder == LayoutSplitOrder::screenFirst;
  if (presentation.splitAxis == LayoutSplitAxis::horizontal) {
    double screenWidth = f * b.width(), cameraWidth = b.width() - screenWidth;
    panes.screenPane = Rect(screenFirst ? b.minX() : b.minX() + cameraWidth, b.minY(), screenWidth, b.height());
    panes.cameraPane = Rect(screenFirst ? b.minX() + screenWidth : b.minX(), b.minY(), cameraWidth, b.height());
  } else {
    double screenHeight = f * b.height(), cameraHeight = b.height() - screenHeight;
    panes.screenPane = Rect(b.minX(), screenFirst ? b.minY() : b.minY() + cameraHeight, b.width(), screenHeight);
    panes.cameraPane = Rect(b.minX(), screenFirst ? b.minY() + screenHeight : b.minY(), b.width(), cameraHeight);
  }
  return panes;
}

PresentationGeometry presentationGeometry(const PresentationSpec& presentation, const LayoutDrawingContext& context) {
  PresentationGeometry geometry;
  LayoutPanes panes = layoutPanes(presentation, context.canvasRect, context.contentRect, context.zoomProgress);
  PresenterFootprints footprints = presenterFrame(presentation, panes.cameraPane, context.canvasRect, context.contentRect);
  LayoutMode mode = presentation.effectiveMode();
  if (mode != LayoutMode::camera && panes.screenPane) {
    geometry.screenPane = panes.screenPane;
    geometry.screenMediaRect = screenMedia(presentation, *panes.screenPane, context);
  }
  geometry.screenOpacity = mode == LayoutMode::camera ? 0 : 1;
  geometry.presenterOpacity = 0;  // no presenter in screen mode
  if (mode != LayoutMode::screen) {
    geometry.presenterFrame = footprints.normal;
    geometry.presenterOpacity = 1;
    geometry.presenterCornerRadiusPixels = footprints.interpolatedCornerRadius(footprints.normal);
    geometry.presenterMediaRect = presenterMedia(presentation, footprints.normal, context.presenterSourceSize);
  }
  geometry.paneCornerRadiusPixels = mode == LayoutMode::split ? 0 : context.cornerRadiusPixels;
  return geometry;
}

LayoutRenderAdapter::LayoutRenderAdapter(SelectedVariantRenderInput input)
    : input_(std::move(input)), orderedSections_(LayoutSection::sortedByStart(input_.sections)) {}

const LayoutSection* LayoutRenderAdapter::sectionAt(double t) const {
  if (!std::isfinite(t)) return nullptr;
  auto after = std::upper_bound(orderedSections_.begin(), orderedSections_.end(), t,
                                [](double time, const LayoutSection& s) { return time < s.sourceStart; });
  if (after == orderedSections_.begin()) return nullptr;
  const LayoutSection& candidate = *std::prev(after);
  return candidate.sourceStart <= t && t < candidate.sourceEnd ? &candidate : nullptr;
}

PresentationSpec LayoutRenderAdapter::presentation(double sourceTime) const {
  const LayoutSection* section = sectionAt(sourceTime);
  return section ? input_.variant.resolvedPresentation(section->id) : input_.variant.basePresentation;
}

StageLayoutGeometry LayoutRenderAdapter::stageGeometry(const Rect& canvasRect, const Rect& contentRect, double sourceTime,
                                                       double zoomProgress) const {
  LayoutPanes panes = layoutPanes(presentation(sourceTime), canvasRect, contentRect, zoomProgress);
  return StageLayoutGeometry{canvasRect.standardized(), panes.contentRect, panes.screenPane, panes.cameraPane};
}

LayoutRenderSample LayoutRenderAdapter::sample(double sourceTime, const std::optional<LayoutMorphState>& morph,
                                               const LayoutDrawingContext& context) const {
  LayoutRenderSample sample;
  sample.presentation = presentation(sourceTime);
  auto assign = [&sample](const PresentationGeometry& g) {
    sample.screenPane = g.screenPane;
    sample.screenMediaRect = g.screenMediaRect;
    sample.screenOpacity = g.screenOpacity;
    sample.presenterFrame = g.presenterFrame;
    sample.presenterMediaRect = g.presenterMediaRect;
    sample.presenterCornerRadiusPixels = g.presenterCornerRadiusPixels;
    sample.presenterOpacity = g.presenterOpacity;
    sample.paneCornerRadiusPixels = g.paneCornerRadiusPixels;
  };
  if (!morph) {
    assign(presentationGeometry(sample.presentation, context));
    return sample;
  }
  const double p = std::isfinite(morph->easedProgress) ? clamp01(morph->easedProgress) : 0;
  assign(blendMorphPanes(presentationGeometry(morph->outgoing, context), presentationGeometry(morph->incoming, context), p,
                         morph->progress));
  sample.morphProgress = p;
  sample.isMorphing = true;
  auto joined = [](const PresentationSpec& s) { return s.mode == LayoutMode::split && !s.isCameraHidden(); };
  sample.isJoinedMorph = joined(morph->outgoing) || joined(morph->incoming);
  return sample;
}

}  // namespace qf
