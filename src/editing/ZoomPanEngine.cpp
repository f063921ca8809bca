/*
 * Turns one frame's time into a zoom factor and a pan. The region in force is chosen first, its
 * ramp position is eased into a progress value, and that progress scales both results. A custom
 * region aims straight at its rectangle, while other types move the carried pan toward the pointer
 * by a share corrected for elapsed time. Nothing is stored here, so continuity rests on the caller
 * handing each returned State to the next call.
 */
#include "editing/ZoomPanEngine.h"

#include <algorithm>
#include <cmath>

namespace qf::ZoomPanEngine {

namespace {

struct LevelRow {
  double zoomInRamp, baseFollowRate, deadZoneFraction, outerMultiplier, fastFollowRate;
};
// Rates are per 0.05 s reference step.
constexpr LevelRow kLevels[] = {{0.6, 0.25, 0.05, 1.3, 0.4}, {1.2, 0.18, 0.07, 1.5, 0.32}, {1.8, 0.1, 0.09, 1.7, 0.24}};
// Zooming out takes two thirds of the zoom-in time, so 0.6 s in pairs with 0.4 s out.
constexpr double kZoomOutShare = 0.6666666666666666;
constexpr double kReferenceStep = 0.05;
constexpr double kFollowWindowSeconds = 0.4;

// The enumerator's value is the row index, so MotionLevel must keep the order of kLevels.
const LevelRow& row(MotionLevel level) { return kLevels[static_cast<int>(level)]; }
MotionLevel levelOf(FollowStyle style) { return static_cast<MotionLevel>(static_cast<int>(style)); }

// Two mirrored halves meet at 0.5: r = 0.25 gives 0.015625 and r = 0.75 gives 0.984375.
double quinticEase(double r) { return r < 0.5 ? 16 * std::pow(r, 5) : 16 * std::pow(r - 1, 5) + 1; }

// Falls back to the whole capture when the visible rectangle is absent, empty or does not overlap
// it.
Rect contentRect(const std::optional<Rect>& visibleRect, Size capture) {
  const Rect whole(0, 0, capture.width, capture.height);
  if (visibleRect && visibleRect->width() > 0 && visibleRect->height() > 0 && capture.width > 0 && capture.height > 0) {
    if (auto common = visibleRect->intersection(whole); common && common->width() > 0 && common->height() > 0) return *common;
  }
  return whole;
}

// An explicit flag wins over the coordinates; only a sample without one is judged by their sign.
bool isUsable(const CursorDataPoint& sample) {
  return sample.isInsideCaptureRegion ? *sample.isInsideCaptureRegion : (sample.x >= 0 && sample.y >= 0);
}

}  // namespace

// Among regions containing `t`, ends included, the latest start wins, and on a tie the one listed
// first.
std::optional<ZoomRegion> activeRegion(std::span<const ZoomRegion> regions, double t, double limit) {
  const ZoomRegion* best = nullptr;
  for (const auto& region : regions) {
    if (region.startTime < limit && region.startTime <= t && t <= region.startTime + region.duration)
      if (!best || region.startTime > best->startTime) best = &region;
  }
  if (best) return *best;
  // With none containing `t`, the first listed region within 0.4 s of it applies, so the pan can
  // settle before the zoom starts: a region from 1 to 6 s answers from 0.6 to 6.4 s, capped at
  // `limit`.
  for (const auto& region : regions) {
    if (region.startTime < limit && region.startTime - kFollowWindowSeconds <= t &&
        t <= std::min(region.startTime + region.duration + kFollowWindowSeconds, limit))
      return region;
  }
  return std::nullopt;
}

// A state never evaluated starts centred with one reference step. Otherwise the pan carries over,
// and a freeze, a backward move or a gap above 0.5 s yields a zero step, which holds it.
Step timeStep(const State& state, double t, bool freezes) {
  if (state.hasEvaluatedTime && std::isfinite(t) && std::isfinite(state.lastEvaluatedTime)) {
    const double delta = t - state.lastEvaluatedTime;
    return {state.pan, state.lastZoomProgress, !freezes && delta >= 0 && delta <= 0.5 ? delta : 0};
  }
  return {{0, 0}, 0, kReferenceStep};
}

Vector targetPan(const std::optional<Rect>& visibleRect, const Rect& rect, Size capture) {
  const double w = capture.width, h = capture.height;
  const double mx = rect.midX(), my = rect.midY();
  const Rect c = contentRect(visibleRect, capture);
  const bool differs = std::abs(c.minX()) > 0.5 || std::abs(c.minY()) > 0.5 || std::abs(c.width() - w) > 0.5 || std::abs(c.height() - h) > 0.5;
  if (differs && c.width() > 0 && c.height() > 0) {
    // Re-expresses the centre relative to the content: with content 500 wide in a 1000-wide
    // capture, 0.5 becomes (500 − 0) / 500 = 1, a pan of 500.
    const double nx = (w * mx - c.minX()) / c.width();
    const double ny = (h * my - c.minY()) / c.height();
    return {w * nx - w / 2, h * ny - h / 2};
  }
  return {w * mx - w / 2, h * my - h / 2};
}

std::optional<Point> cursorPoint(std::span<const CursorDataPoint> samples, double t) {
  if (samples.empty()) return std::nullopt;
  auto after = std::upper_bound(samples.begin(), samples.end(), t, [](double time, const CursorDataPoint& s) { return time < s.timestamp; });
  if (after == samples.begin()) return isUsable(samples.front()) ? std::optional(Point{samples.front().x, samples.front().y}) : std::nullopt;
  // The last sample at or before `t`; the search relies on the samples being sorted.
  std::size_t k = static_cast<std::size_t>(after - samples.begin()) - 1;
  if (!isUsable(samples[k])) {
    while (k > 0) {
      --k;
      if (isUsable(samples[k])) return Point{samples[k].x, samples[k].y};
    }
    return std::nullopt;
  }
  const auto& s = samples[k];
  if (k + 1 == samples.size()) return Point{s.x, s.y};
  const auto& next = samples[k + 1];
  if (isUsable(next) && next.timestamp != s.timestamp) {
    const double u = (t - s.timestamp) / (next.timestamp - s.timestamp);
    return Point{s.x + (next.x - s.x) * u, s.y + (next.y - s.y) * u};
  }
  return Point{s.x, s.y};
}

Evaluation evaluate(std::span<const ZoomRegion> regions, double time, double duration, Size captureSize, const std::optional<Rect>& visibleRect,
                    std::span<const CursorDataPoint> cursorSamples, const State& state, bool freezesPan, std::optional<double> smoothingOverride,
                    bool clampsToContent, std::optional<MotionLevel> motionLevel, std::optional<MotionLevel> fallbackMotionLevel) {
  return evaluate(regions, time, time, duration, captureSize, visibleRect, cursorSamples, state, freezesPan, smoothingOverride, clampsToContent,
                  motionLevel, fallbackMotionLevel);
}

Evaluation evaluate(std::span<const ZoomRegion> regions, double time, double cursorTime, double duration, Size captureSize,
                    const std::optional<Rect>& visibleRect, std::span<const CursorDataPoint> cursorSamples, const State& state, bool freezesPan,
                    std::optional<double> smoothingOverride, bool clampsToContent, std::optional<MotionLevel> motionLevel,
                    std::optional<MotionLevel> fallbackMotionLevel) {
  // A video shorter than the guard gets a limit of 0, so no region starting at 0 or later applies.
  const double limit = std::max(duration - kEndGuardSeconds, 0.0);
  const auto region = activeRegion(regions, time, limit);
  if (!region) return {1, {0, 0}, State{{0, 0}, time, true, 0}};

  // Zoom ramp.
  const double s = region->startTime, d = region->duration;
  // The fallback level shapes only the ramps; the follow rates below go from `motionLevel`
  // straight to the region's own style.
  const MotionLevel rampLevel = motionLevel.value_or(fallbackMotionLevel.value_or(levelOf(region->followStyle)));
  double rampIn = row(rampLevel).zoomInRamp;
  double rampOut = rampIn * kZoomOutShare;
  const double available = std::min(limit - s, d);
  if (available < rampIn + rampOut) {
    // Both ramps shrink by one factor to fit: 0.5 s available for 0.6 + 0.4 gives 0.3 and 0.2.
    const double factor = available / (rampIn + rampOut);
    rampIn *= factor;
    rampOut *= factor;
  }
  double r;
  if (time < s + rampIn) {
    r = (time - s) / std::max(rampIn, 0.001);
  } else {
    const double zoomOutStart = s + d - rampOut;  // from the region's own end, even when the ramps were shortened
    r = time > zoomOutStart ? 1 - (time - zoomOutStart) / std::max(rampOut, 0.001) : 1;
  }
  const double eased = quinticEase(std::clamp(r, 0.0, 1.0));
  const double progress = std::clamp(eased, 0.0, 1.0);
  const double areaZoom = 1 + eased * (region->zoomLevel - 1);
  // The zoom level scales area, so each side grows by its root: level 4 doubles the scale.
  const double zoom = std::sqrt(areaZoom);

  if (region->type == ZoomType::custom) {
    if (!region->normalizedTargetRect) return {1, {0, 0}, State{{0, 0}, time, true, 0}};
    const Vector target = targetPan(visibleRect, *region->normalizedTargetRect, captureSize);
    // The state keeps the target unscaled by progress, so a later follow starts from the full pan.
    return {zoom, {progress * target.dx, progress * target.dy}, State{target, time, true, progress}};
  }

  const double w = captureSize.width, h = captureSize.height;
  Vector target{0, 0};
  if (auto pointer = cursorPoint(cursorSamples, cursorTime)) target = {pointer->x - w / 2, pointer->y - h / 2};
  else if (region->normalizedTargetRect) target = targetPan(visibleRect, *region->normalizedTargetRect, captureSize);

  const LevelRow& follow = row(motionLevel.value_or(levelOf(region->followStyle)));
  const double lo = smoothingOverride.value_or(follow.baseFollowRate);
  const Step previous = timeStep(state, time, freezesPan);

  // Dividing by the zoom keeps the dead zone the same size on screen as the view narrows.
  const double radius = (w > 0 && h > 0 && areaZoom > 0) ? std::min(w, h) * follow.deadZoneFraction / zoom : 0;
  // While zooming out the dead zone shrinks with progress, down to a fifth, so the pan tracks more
  // closely.
  const double shrink = progress < previous.lastZoomProgress - 0.001 ? std::max(progress, 0.2) : 1.0;
  const double inner = shrink * radius;
  const double outer = std::max(shrink * follow.outerMultiplier * radius, inner + 0.0001);

  const Vector offset{target.dx - previous.pan.dx, target.dy - previous.pan.dy};
  const double distance = std::hypot(offset.dx, offset.dy);
  const double catchUpScale = std::max(0.12 * std::min(w, h), 24.0);
  const double catchUp = std::min(std::max(distance - inner, 0.0) / catchUpScale, 1.0);
  Vector step{0, 0};
  double k = 0;
  if (inner <= 0 || distance == 0) {
    step = offset;
    k = catchUp;
  } else if (distance <= inner) {
    step = {0, 0};
    k = 0;
  } else {
    // The step ends on the inner radius, not on the pointer, and is eased up to the outer radius
    // to avoid a jerk at the edge. With radii 12.5 and 16.25, a distance of 14.375 moves 1.875 ·
    // 0.5 = 0.9375.
    double along = distance - inner;
    if (distance < outer) along *= quinticEase(std::clamp((distance - inner) / std::max(outer - inner, 0.0001), 0.0, 1.0));
    step = {offset.dx / distance * along, offset.dy / distance * along};
    k = catchUp;
  }
  // Progress sets a floor, so a fully zoomed view follows at the fast rate.
  k = std::max(k, progress);
  const double hi = std::max(follow.fastFollowRate, lo + 0.001);
  // True when on either axis the offset opposes the current pan, which selects the fast rate
  // outside the dead zone.
  const bool headingBack = std::min(previous.pan.dx * offset.dx, previous.pan.dy * offset.dy) < 0;
  const double alpha = distance > inner && headingBack ? hi : lo + k * (hi - lo);

  double a;
  if (previous.deltaTime <= 0 || alpha <= 0) a = 0;
  else if (std::abs(previous.deltaTime - kReferenceStep) <= 1e-9) a = alpha;
  else if (alpha >= 1) a = 1;
  else a = 1 - std::pow(1 - alpha, previous.deltaTime / kReferenceStep);

  const Vector next{previous.pan.dx + step.dx * a, previous.pan.dy + step.dy * a};
  const Rect c = contentRect(visibleRect, captureSize);
  // Half the content the view leaves uncovered: 1000 wide at zoom 2 allows 250, and the overscroll
  // below adds 40.
  double boundX = (c.width() - c.width() / zoom) / 2;
  double boundY = (c.height() - c.height() / zoom) / 2;
  if (!clampsToContent) {
    boundX += 0.08 * c.width() / zoom;
    boundY += 0.08 * c.height() / zoom;
  }
  boundX = std::max(boundX, 0.0);  // a zoom level below 1 must not turn the bound inside out
  boundY = std::max(boundY, 0.0);
  const Vector clamped{std::clamp(next.dx, -boundX, boundX), std::clamp(next.dy, -boundY, boundY)};
  // Only the returned pan is clamped and scaled; the state carries the raw one, so the bound never
  // feeds back into the follow.
  return {zoom, {progress * clamped.dx, progress * clamped.dy}, State{next, time, true, progress}};
}

}  // namespace qf::ZoomPanEngine
