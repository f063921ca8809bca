/*
 * Works out an output canvas and the padded rectangle inside it: make() gets the size from
 * canvasSize(), then scales padding and corner radius by the canvas's shorter side.
 */
#include "model/RenderPlan.h"

#include <algorithm>
#include <cmath>

namespace qf {

Size RenderPlan::canvasSize(AspectRatioOption option, const std::optional<Size>& target, Size source) {
  const double W = source.width, H = source.height;
  if (!(W > 0) || !(H > 0)) return {0, 0};
  Size raw;
  const auto r = ratio(option);
  if (target) {
    // The target's short side sets the scale whatever its orientation: 1920x1080 at a ratio of 0.5
    // gives 1080x2160.
    const double m = std::min(target->width, target->height);
    if (!r) raw = *target;
    else if (*r >= 1) raw = {m * *r, m};  // landscape and square: the short side is the height
    else raw = {m, m / *r};
  } else {
    raw = r ? Size{W, W / *r} : source;
  }
  // Rounds up to an even side: 607.5 becomes 608, and 608 stays.
  auto even = [](double side) { return 2 * std::ceil(side / 2); };
  return {even(raw.width), even(raw.height)};
}

RenderPlan RenderPlan::make(AspectRatioOption option, const std::optional<Size>& target, Size source, double paddingPercent,
                            double cornerRadiusPercent) {
  if (!(source.width > 0) || !(source.height > 0)) return {};
  const Size canvas = canvasSize(option, target, source);
  const double m = std::min(canvas.width, canvas.height);
  // The cap leaves at least half the short side inside the padding; NaN fails both tests and gives
  // 0.
  const double padding = paddingPercent > 25 ? 0.25 : paddingPercent >= 0 ? paddingPercent / 100 : 0;
  const double radius = cornerRadiusPercent > 50 ? 0.5 : cornerRadiusPercent >= 0 ? cornerRadiusPercent / 100 : 0;
  const double inset = m * padding;
  return {canvas, {inset, inset, canvas.width - 2 * inset, canvas.height - 2 * inset}, radius * m};
}

}  // namespace qf
