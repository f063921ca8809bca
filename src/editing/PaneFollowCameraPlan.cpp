// The pane-follow path of a layout's screen pane, simulated once at 60 samples per second, and
// the pointer data that drives the camera carried onto the visible source under a crop.
#include "editing/MotionCameraGeometry.h"
#include "editing/MotionCameraPlan.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

double clampAxis(double c, double extent) {
  if (!std::isfinite(extent) || extent >= 1) return 0.5;
  const double half = extent <= 0 ? 0 : extent / 2;
  if (!std::isfinite(c)) c = 0.5;
  return std::clamp(c, half, 1 - half);
}

double deadZoneThreshold(double margin) {
  const double theta = std::isfinite(margin) && margin > 0 ? 0.5 - margin - 0.03 : 0.47;
  return std::clamp(theta, 0.15, 0.36);
}

// Indexed by the numeric value of MotionResponse, so the order must match that enum. A higher rate
// settles sooner.
constexpr double kSpringRates[] = {22, 16, 11};  // responsive, balanced, steady

// Rescales a point from the full capture to the visible rectangle: with a capture 1000 wide and a
// rectangle from 200 to 700, x 500 becomes 450.
Point mapIntoVisibleSource(Point p, const SourceCropGeometry& g) {
  const Size& size = g.originalCaptureSize;
  const Rect& v = g.visibleSourceRect;
  return {v.minX() + p.x / size.width * v.width(), v.minY() + p.y / size.height * v.height()};
}

// Both edges count as inside. Coordinates that aren't finite fail, so a point that maps to NaN or
// infinity is marked as outside.
bool inClosed(Point p, Size size) {
  return std::isfinite(p.x) && std::isfinite(p.y) && 0 <= p.x && p.x <= size.width && 0 <= p.y && p.y <= size.height;
}

}  // namespace

Point PaneFollowCameraPlan::clampCenter(Point center, Size window) { return {clampAxis(center.x, window.width), clampAxis(center.y, window.height)}; }

// Clamps the center and drops any velocity that pushes further out, so the spring doesn't build up
// speed against an edge. Velocity pointing back inward is kept. The half extents mirror clampAxis;
// at a full-size window both are 0.5, which stops motion in either direction.
Point PaneFollowCameraPlan::clampCenterStoppingVelocity(Point center, Size window, Vector& velocity) {
  const Point clamped = clampCenter(center, window);
  auto halfExtent = [](double x) { return !std::isfinite(x) ? 0.5 : x <= 0 ? 0 : std::min(x, 1.0) / 2; };
  const double ex = halfExtent(window.width), ey = halfExtent(window.height);
  if ((clamped.x <= ex && velocity.dx < 0) || (clamped.x >= 1 - ex && velocity.dx > 0)) velocity.dx = 0;
  if ((clamped.y <= ey && velocity.dy < 0) || (clamped.y >= 1 - ey && velocity.dy > 0)) velocity.dy = 0;
  return clamped;
}

// Steps through time once, carrying center, velocity and tracking state from sample to sample, so
// each result depends on those before it. A sample follows the pointer, holds or eases home after
// the pointer is lost, or marks a gap where there is no pane. Returns nothing for an unusable
// duration or when no sample has a pane.
std::optional<PaneFollowCameraPlan> PaneFollowCameraPlan::build(MotionResponse response, double factor, double duration,
                                                                const std::function<std::optional<PaneFrame>(double)>& paneFrame,
                                                                const std::function<std::optional<Point>(double)>& pointer) {
  if (!std::isfinite(duration) || !(duration > 0)) return std::nullopt;
  const double dt = kInterval;
  // The minimum is taken in floating point, before the cast, so a huge duration can't overflow the
  // integer. A duration of 0.99 seconds gives 60 steps plus 2, or 62 samples.
  const auto count = static_cast<std::size_t>(std::min(std::ceil(duration / dt) + 2, static_cast<double>(kMaximumSamples)));
  const double omega = kSpringRates[static_cast<int>(response)];
  const double k = std::exp(-omega * dt);
  // Speed caps in window sizes per second, with a floor that meets the linear rule at factor 0.01.
  // Factor 1 allows 3 normally and 6 when the pointer is far off, which is 0.05 and 0.1 of a
  // window per sample.
  const double base = factor <= 0.01 ? 0.03 : 3 * factor;
  const double fast = factor <= 0.01 ? 0.06 : 6 * factor;

  PaneFollowCameraPlan plan;
  plan.interval = dt;
  plan.centers.reserve(count);
  plan.follows.reserve(count);
  Point c{0.5, 0.5};
  Vector v{0, 0};
  bool fx = false, fy = false, tracking = true, restart = true, rampComplete = true, everFollowed = false, anyPane = false, lastFollowed = false;
  double rampStart = 0, releaseTime = 0;
  Point releasePoint{0.5, 0.5};

  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) * dt;
    const auto frame = paneFrame(t);
    // The comparisons are negated so that a NaN size also counts as no pane. The first sample of a
    // gap repeats the last followed center and later ones use the middle; the next pane then
    // restarts from its own home.
    if (!frame || !(frame->size.width > 0) || !(frame->size.height > 0)) {
      plan.centers.push_back(lastFollowed ? c : Point{0.5, 0.5});
      plan.follows.push_back(false);
      if (!lastFollowed || !everFollowed) c = {0.5, 0.5};
      lastFollowed = false;
      v = {0, 0};
      restart = true;
      continue;
    }
    anyPane = true;
    const double w = frame->size.width, h = frame->size.height;
    const double thetaX = deadZoneThreshold(frame->margin.width), thetaY = deadZoneThreshold(frame->margin.height);
    if (restart) {
      c = frame->homeCenter;
      // Set as though tracking were already under way, so a pointer present now skips the ramp and
      // a missing one makes this sample the release point.
      tracking = true;
      fx = fy = false;
      rampComplete = true;
      v = {0, 0};
    }
    c = clampCenterStoppingVelocity(c, frame->size, v);
    const auto p = pointer(t);
    if (p) {
      if (restart) {
        const double dx = (p->x - c.x) / w, dy = (p->y - c.y) / h;
        // On the first sample of a run, an offset of a tenth of the window is enough to engage an
        // axis. With a window 0.5 wide centered at 0.5, a pointer at 0.7 is 0.4 windows away, so
        // the center jumps to 0.7.
        fx = std::abs(dx) > thetaX || std::abs(dx) >= 0.1;
        fy = std::abs(dy) > thetaY || std::abs(dy) >= 0.1;
        // A run starts at the pointer rather than travelling to it.
        c = clampCenter({fx ? p->x : c.x, fy ? p->y : c.y}, frame->size);
      }
      // The pointer has come back after a release, so the speed cap grows from zero over half a
      // second instead of letting the camera lurch.
      if (!tracking) {
        rampStart = t;
        rampComplete = false;
        v = {0, 0};
      }
      const double ramp = rampComplete ? 1 : smootherstep(std::min(std::max(2 * (t - rampStart), 0.0), 1.0));
      const double dx = (p->x - c.x) / w, dy = (p->y - c.y) / h;
      // A pointer that isn't finite moves nothing on this sample but still counts as tracked.
      if (std::isfinite(dx) && std::isfinite(dy)) {
        // Two thresholds give hysteresis: following starts beyond the dead zone and ends within
        // 0.1 of the center. In between, the axis keeps its previous state, which prevents flicker
        // at the boundary.
        if (std::abs(dx) > thetaX) fx = true;
        else if (std::abs(dx) < 0.1) fx = false;
        if (std::abs(dy) > thetaY) fy = true;
        else if (std::abs(dy) < 0.1) fy = false;
        // An axis that isn't following takes its own center as the goal, so only leftover velocity
        // can move it.
        const Point g{fx ? p->x : c.x, fy ? p->y : c.y};
        if (g == c && std::hypot(v.dx / w, v.dy / h) < 0.0001) {
          v = {0, 0};
        } else {
          // Closed-form step of a critically damped spring, exact for a goal that stays fixed
          // during the step, so it doesn't overshoot from rest. At rate 16, starting 0.2 short of
          // the goal at rest, one step leaves about 0.194.
          auto spring = [&](double ci, double vi, double gi, double& next, double& nextV) {
            const double a = omega * (ci - gi) + vi;
            next = gi + k * (ci - gi + a * dt);
            nextV = k * (vi - omega * a * dt);
          };
          Point next;
          Vector nextV;
          spring(c.x, v.dx, g.x, next.x, nextV.dx);
          spring(c.y, v.dy, g.y, next.y, nextV.dy);
          Vector s{next.x - c.x, next.y - c.y};
          // Step length is measured in window sizes, so the cap means the same on-screen speed at
          // any zoom.
          const double length = std::hypot(s.dx / w, s.dy / h);
          const double limit = ramp * (std::max(std::abs(dx), std::abs(dy)) > 0.45 ? fast : base) * dt;
          // A zero limit, as on the first sample of a ramp, or one that isn't finite holds the
          // camera still and clears its velocity.
          if (!(std::isfinite(limit) && limit > 0)) {
            if (length > 0) {
              s = {0, 0};
              nextV = {0, 0};
            }
          } else if (length > limit) {
            // Both axes shrink by the same ratio, which keeps the direction. Velocity is
            // recomputed from the distance actually moved, otherwise the spring would carry speed
            // above the cap into the next step.
            s = {s.dx * limit / length, s.dy * limit / length};
            nextV = {s.dx / dt, s.dy / dt};
          }
          v = nextV;
          c = {c.x + s.dx, c.y + s.dy};
          // Snaps onto the goal once distance and speed are negligible, ending the spring's
          // endless approach.
          if (std::hypot((g.x - c.x) / w, (g.y - c.y) / h) < 1e-5 && std::hypot(v.dx / w, v.dy / h) < 0.0001) {
            c = g;
            v = {0, 0};
          }
        }
      }
      tracking = true;
    } else if (tracking) {
      // The first sample without a pointer only records where and when it was lost; the return is
      // measured from here.
      releasePoint = c;
      releaseTime = t;
      fx = fy = false;
      v = {0, 0};
      rampComplete = true;
      tracking = false;
    } else {
      const double elapsed = t - releaseTime;
      // Holds for 0.3 seconds, then eases home over the next 0.7. At 0.65 seconds the progress fed
      // to the easing is 0.5. Home is read from the current frame, so a pane that changes during
      // the return is still met.
      if (elapsed > 0.3) {
        const Point home = clampCenter(frame->homeCenter, frame->size);
        const double e = smootherstep(std::min(std::max((elapsed - 0.3) / 0.7, 0.0), 1.0));
        c = {releasePoint.x + (home.x - releasePoint.x) * e, releasePoint.y + (home.y - releasePoint.y) * e};
      }
    }
    // The goal is the raw pointer position and can lie beyond the allowed range, so the center is
    // clamped again before it is stored.
    c = clampCenterStoppingVelocity(c, frame->size, v);
    plan.centers.push_back(c);
    plan.follows.push_back(true);
    everFollowed = lastFollowed = true;
    restart = false;
  }
  if (!anyPane) return std::nullopt;
  return plan;
}

// Without a crop the inputs pass through unchanged. With one, positions are moved onto the visible
// source and the inside flags are recomputed.
SourceCropMotionInputs SourceCropMotionInputs::make(std::vector<CursorDataPoint> cursorSamples, std::vector<RecordedPointerEvent> pointerEvents,
                                                    const std::optional<SourceCropGeometry>& geometry) {
  if (!geometry) return {std::nullopt, std::move(cursorSamples), std::move(pointerEvents)};
  const Size size = geometry->originalCaptureSize;
  for (auto& sample : cursorSamples) {
    // Must be read before x and y are overwritten, because a sample with no flag is judged by its
    // unmapped coordinates.
    const bool flag = sample.isInsideCaptureRegion ? *sample.isInsideCaptureRegion : (sample.x >= 0 && sample.y >= 0);
    const Point mapped = mapIntoVisibleSource({sample.x, sample.y}, *geometry);
    sample.x = mapped.x;
    sample.y = mapped.y;
    sample.isInsideCaptureRegion = flag && inClosed(mapped, size);
  }
  for (auto& event : pointerEvents) {
    const Point mapped = mapIntoVisibleSource(event.locationInCapture, *geometry);
    event.locationInCapture = mapped;
    event.isInsideCaptureRegion = event.isInsideCaptureRegion && inClosed(mapped, size);
    event.isCaptureExcluded = std::nullopt;
  }
  return {geometry, std::move(cursorSamples), std::move(pointerEvents)};
}

// Expects unmapped coordinates, since it does the mapping itself; a sample already changed by make
// would be mapped twice.
bool SourceCropMotionInputs::isUsableUnderCrop(const CursorDataPoint& sample, const std::optional<SourceCropGeometry>& geometry) {
  const bool flag = sample.isInsideCaptureRegion ? *sample.isInsideCaptureRegion : (sample.x >= 0 && sample.y >= 0);
  if (!flag || !std::isfinite(sample.x) || !std::isfinite(sample.y)) return false;
  return !geometry || motion::insideCrop(geometry, mapIntoVisibleSource({sample.x, sample.y}, *geometry));
}

// Exact capability returns the recorded events and unavailable returns none. Otherwise a press is
// built for each click whose position the cursor samples can supply, in the samples' own unmapped
// coordinates.
std::vector<RecordedPointerEvent> SourceCropMotionInputs::pointerEventsForCamera(const std::optional<std::vector<RecordedPointerEvent>>& recorded,
                                                                                 PointerEventCapability capability, std::vector<double> clicks,
                                                                                 std::vector<CursorDataPoint> samples,
                                                                                 const std::optional<SourceCropGeometry>& geometry) {
  if (capability == PointerEventCapability::exact) return recorded.value_or(std::vector<RecordedPointerEvent>{});
  if (capability == PointerEventCapability::unavailable) return {};
  // Times that aren't finite must go before sorting, because NaN breaks the ordering that the sort
  // and the binary search rely on.
  std::erase_if(samples, [](const CursorDataPoint& s) { return !std::isfinite(s.timestamp) || s.timestamp < 0; });
  std::stable_sort(samples.begin(), samples.end(), [](const CursorDataPoint& a, const CursorDataPoint& b) { return a.timestamp < b.timestamp; });
  std::erase_if(clicks, [](double t) { return !std::isfinite(t) || t < 0; });
  std::sort(clicks.begin(), clicks.end());
  std::vector<RecordedPointerEvent> events;
  for (std::size_t k = 0; k < clicks.size(); ++k) {
    const double c = clicks[k];
    // Finds the first sample later than the click, so the one before it is the last at or before
    // the click. A click earlier than every sample has no position and is dropped.
    auto after = std::upper_bound(samples.begin(), samples.end(), c, [](double t, const CursorDataPoint& s) { return t < s.timestamp; });
    if (after == samples.begin()) continue;
    const auto& at = *(after - 1);
    if (!isUsableUnderCrop(at, geometry)) continue;
    Point location{at.x, at.y};
    // An exact time match needs no later neighbor. Otherwise both neighbors must be usable: a
    // click at 1.25 between samples at 1.0 and 1.5 lands halfway.
    if (at.timestamp != c) {
      if (after == samples.end() || !isUsableUnderCrop(*after, geometry) || !(after->timestamp > at.timestamp)) continue;
      const double u = (c - at.timestamp) / (after->timestamp - at.timestamp);
      location = {at.x + (after->x - at.x) * u, at.y + (after->y - at.y) * u};
    }
    // The index comes from the sorted click list, so dropped clicks leave gaps in the numbering.
    events.push_back(RecordedPointerEvent{k, c, RecordedPointerEventPhase::down, 0, 1, location, true, std::nullopt, std::nullopt});
  }
  return events;
}

// Filters only exact events under a crop. Mapping is used just for the test, so kept events retain
// their original coordinates.
std::optional<std::vector<RecordedPointerEvent>> SourceCropMotionInputs::pointerEventsInsideCrop(
    const std::optional<std::vector<RecordedPointerEvent>>& events, PointerEventCapability capability, const std::optional<SourceCropGeometry>& geometry) {
  if (!events || !geometry || capability != PointerEventCapability::exact) return events;
  std::vector<RecordedPointerEvent> kept;
  for (const auto& event : *events)
    if (motion::insideCrop(geometry, mapIntoVisibleSource(event.locationInCapture, *geometry))) kept.push_back(event);
  return kept;
}

}  // namespace qf
