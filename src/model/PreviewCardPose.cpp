/*
 * Blends the pane geometry of two layouts into one frame of a morph. Rectangles and radii follow
 * the eased progress `t`, while full fades follow the raw progress `r`, so their timing does not
 * depend on the easing.
 */
#include "model/PreviewCardPose.h"

namespace qf {

namespace {

// A screen present on one side only keeps its rectangle for the whole morph; just its opacity can
// change.
std::optional<Rect> blendScreenRect(const std::optional<Rect>& from, const std::optional<Rect>& to, double t) {
  if (from && to) return interpolatedRect(*from, *to, t);
  if (from) return from;
  return to;
}

std::optional<Rect> blendPresenterRect(const std::optional<Rect>& from, const std::optional<Rect>& to, double t) {
  // A rectangle of no size at the centre, so the missing side grows or shrinks in place.
  auto point = [](const Rect& r) { return Rect{r.center(), Size{0, 0}}; };
  if (from && to) return interpolatedRect(*from, *to, t);
  if (from) return interpolatedRect(*from, point(*from), t);
  if (to) return interpolatedRect(point(*to), *to, t);
  return std::nullopt;
}

double blendOpacity(double from, double to, double t, double r) {
  using AnimationCurves::smootherstep;
  // Exact comparison: 1 to 0.5 is not a full fade and blends linearly. Here opacity stays 1 until
  // r = 2/3, and r = 5/6 gives 1 - smootherstep(0.5) = 0.5.
  if (from == 1 && to == 0) return 1 - smootherstep(std::clamp((r - 2.0 / 3.0) * 3, 0.0, 1.0));
  // Complete at r = 1/3, so in a swap the incoming pane is opaque before the outgoing one starts
  // to fade.
  if (from == 0 && to == 1) return smootherstep(std::clamp(r * 3, 0.0, 1.0));
  return from + t * (to - from);
}

}  // namespace

LayoutPaneGeometry blendMorphPanes(const LayoutPaneGeometry& outgoing, const LayoutPaneGeometry& incoming, double t, double r) {
  LayoutPaneGeometry result;
  result.screenPane = blendScreenRect(outgoing.screenPane, incoming.screenPane, t);
  result.screenMediaRect = blendScreenRect(outgoing.screenMediaRect, incoming.screenMediaRect, t);
  result.presenterFrame = blendPresenterRect(outgoing.presenterFrame, incoming.presenterFrame, t);
  result.presenterMediaRect = blendPresenterRect(outgoing.presenterMediaRect, incoming.presenterMediaRect, t);
  result.screenOpacity = blendOpacity(outgoing.screenOpacity, incoming.screenOpacity, t, r);
  result.presenterOpacity = blendOpacity(outgoing.presenterOpacity, incoming.presenterOpacity, t, r);
  result.presenterCornerRadiusPixels = outgoing.presenterCornerRadiusPixels + t * (incoming.presenterCornerRadiusPixels - outgoing.presenterCornerRadiusPixels);
  result.paneCornerRadiusPixels = outgoing.paneCornerRadiusPixels + t * (incoming.paneCornerRadiusPixels - outgoing.paneCornerRadiusPixels);
  return result;
}

}  // namespace qf
