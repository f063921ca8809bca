// A zoomed camera that trails the pointer like a critically damped spring with a dead zone and a
// speed limit, written into the plan as one linear segment per 1/60 s.
#include "editing/MotionCameraGeometry.h"
#include "editing/MotionCameraPlan.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

constexpr double kStep = 1.0 / 60.0;
// Time remainders up to this many seconds count as nothing: forEachStep folds them into the step
// before, and the callers skip spans no longer than this.
constexpr double kStopSlack = 1e-7;

// Both parts are in normalised capture coordinates, the velocity per second. It is carried from
// step to step so that the spring keeps its momentum.
struct FollowState {
  Point focus;
  Vector velocity;
};

// Runs `body(t0, t1)` over [start, end] in 1/60 s steps, the last one possibly shorter.
template <class F>
void forEachStep(double start, double end, F&& body) {
  // The body runs at least once, even on an empty range, so callers check the length first. From 0
  // to 0.04 it gets 0–0.0167, 0.0167–0.0333 and 0.0333–0.04.
  double t0 = start;
  double t1;
  do {
    t1 = std::min(end, t0 + kStep);
    if (t1 >= end - kStopSlack) t1 = end;  // summed steps must not leave the last one a rounding short of the end
    body(t0, t1);
    t0 = t1;
  } while (t1 < end - kStopSlack);
}

// Holds references to the clip, tuning and frame, which must outlive it. What changes between
// steps is in the caller's FollowState.
class Follower {
public:
  Follower(const MotionCameraPlan::Clip& clip, const MotionCameraPlan::Tuning& tuning, const Rect& frame, Size capture)
      : clip_(clip), tuning_(tuning), frame_(frame), capture_(capture) {}

  // One step of length dt toward the pointer at `time`, at camera scale z.
  void step(FollowState& state, double time, double z, double dt) const {
    const auto pointer = MotionCameraPlan::cursorPoint(clip_.cursorSamples, time);
    if (!pointer) {
      state.velocity = {0, 0};
      return;
    }
    const double w = capture_.width, h = capture_.height;
    // These turn normalised distances into window lengths. With capture and frame both 1000 wide
    // and z = 2 the window is 500 wide, so a move of 0.01 is 10 points or 0.02 of a window. The
    // tolerance and the speed limit thus mean the same on screen at different zooms.
    const double kx = z * w / frame_.width(), ky = z * h / frame_.height();
    auto windowLength = [&](double dx, double dy) { return std::hypot(kx * dx, ky * dy); };

    const Point centre{w * state.focus.x, h * state.focus.y};
    const double ox = pointer->x - centre.x, oy = pointer->y - centre.y;
    const Point candidate =
        motion::windowClamp(motion::deadZoneRetarget(*pointer, centre, tuning_.deadZoneFraction, z, frame_), z, clip_.edgeRevealFraction, frame_, capture_);

    Point goal = candidate;
    // A goal this close is not worth chasing. A camera already at rest stays exactly put, while a
    // moving one takes its own position as the goal, so the spring bleeds off its speed instead of
    // halting it in one step.
    if (windowLength(candidate.x - state.focus.x, candidate.y - state.focus.y) <= tuning_.retargetTolerance) {
      if (windowLength(state.velocity.dx, state.velocity.dy) < 0.0001) {
        state.velocity = {0, 0};
        return;
      }
      goal = state.focus;  // brake where it is
    }
    double limit = 3 * tuning_.panSpeedFactor;
    // The offset is a fraction of the window, whose edge lies at 0.5. Past 0.45 on either axis the
    // pointer is about to leave the view, so the camera may move twice as fast: 6 windows per
    // second instead of 3 at a pan speed factor of 1.
    if (std::max(std::abs(ox) / (frame_.width() / z), std::abs(oy) / (frame_.height() / z)) > 0.45) limit *= 2;

    const double omega = tuning_.followResponse;
    if (!(std::isfinite(omega) && omega > 0) || !(std::isfinite(dt) && dt > 0)) {
      state.velocity = {0, 0};
      return;
    }
    // Exact solution of the critically damped spring over dt, so a shorter last step needs no
    // special case. With omega 16, dt 1/60 and a start at rest 0.1 short of the goal, decay is
    // 0.766 and the gap shrinks to about 0.097.
    const double decay = std::exp(-omega * dt);
    auto spring = [&](double f, double v, double g, double& newF, double& newV) {
      const double x0 = f - g;
      const double a = v + omega * x0;
      newF = g + decay * (x0 + dt * a);
      newV = decay * (v - dt * omega * a);
    };
    Point next;
    Vector velocity;
    spring(state.focus.x, state.velocity.dx, goal.x, next.x, velocity.dx);
    spring(state.focus.y, state.velocity.dy, goal.y, next.y, velocity.dy);
    double dx = next.x - state.focus.x, dy = next.y - state.focus.y;
    const double length = windowLength(dx, dy);
    if (!(std::isfinite(limit) && limit > 0)) {
      dx = dy = 0;
      velocity = {0, 0};
    } else if (length > limit * dt) {
      // The velocity is rebuilt from the shortened move. Keeping the spring's own value would let
      // speed build up beyond the limit and carry the camera past its goal later.
      const double factor = limit * dt / length;
      dx *= factor;
      dy *= factor;
      velocity = {dx / dt, dy / dt};
    }
    state.focus = {state.focus.x + dx, state.focus.y + dy};
    state.velocity = velocity;
    // The spring only approaches its goal, so the last imperceptible remainder is closed by hand
    // and the camera truly comes to rest.
    if (windowLength(goal.x - state.focus.x, goal.y - state.focus.y) < 1e-5 && windowLength(velocity.dx, velocity.dy) < 0.0001) {
      state.focus = goal;
      state.velocity = {0, 0};
    }
  }

private:
  const MotionCameraPlan::Clip& clip_;
  const MotionCameraPlan::Tuning& tuning_;
  const Rect& frame_;
  Size capture_;
};

// Smootherstep of the step's end time. The last step ends exactly at `end`, which gives exactly 1;
// a ratio that is not finite counts as 0.
double easedProgress(double t1, double start, double end) {
  double u = (t1 - start) / (end - start);
  if (!(std::isfinite(u) && u > 0)) u = 0;
  u = std::min(u, 1.0);
  return u * u * u * (u * (6 * u - 15) + 10);
}

}  // namespace

std::optional<Point> MotionCameraPlan::cursorPoint(std::span<const CursorAimEvent> aims, double t) {
  if (aims.empty() || std::isnan(t) || t < aims.front().time || t > aims.back().time) return std::nullopt;
  // Takes the last sample at or before t, so the samples must be sorted by time, and of several at
  // one time the last wins. Samples at 1.0 with x = 100 and 1.2 with x = 200 give 125 at 1.05. If
  // the next sample has no point, the current one is held.
  auto after = std::upper_bound(aims.begin(), aims.end(), t, [](double time, const CursorAimEvent& e) { return time < e.time; });
  const auto& at = *(after - 1);
  if (!at.point) return std::nullopt;
  if (after == aims.end() || !after->point || !(after->time > at.time)) return at.point;
  const double u = std::clamp((t - at.time) / (after->time - at.time), 0.0, 1.0);
  return Point{at.point->x + (after->point->x - at.point->x) * u, at.point->y + (after->point->y - at.point->y) * u};
}

MotionCameraPlan::FollowResult MotionCameraPlan::followHold(const std::vector<Segment>& segments, const Clip& clip, const Tuning& tuning,
                                                            const Rect& frame, Size capture, Vector velocity) {
  if (!clip.automatic || !clip.target.followsCursor || clip.cursorSamples.empty()) return {segments, {0, 0}};
  if (segments.empty()) return {{}, velocity};
  const Follower follower(clip, tuning, frame, capture);
  Target pose = segments.front().from;
  FollowState state{pose.focus, velocity};
  std::vector<Segment> out;
  for (const auto& segment : segments) {
    // Only holds that are really zoomed in are replaced by pointer following. Other segments keep
    // their times and end pose but start from wherever following left the camera, so there is no
    // jump; they also reset the velocity, as the camera then stands at a planned pose.
    const bool still = segment.from == segment.to && segment.start < segment.end && segment.to.scale > 1.0;
    if (!still) {
      out.push_back({segment.start, segment.end, pose, segment.to, segment.linear});
      pose = segment.to;
      state = {pose.focus, {0, 0}};
      continue;
    }
    if (!(segment.start < segment.end - kStopSlack)) continue;
    forEachStep(segment.start, segment.end, [&](double t0, double t1) {
      Target before = pose;
      before.focus = state.focus;
      follower.step(state, t1, pose.scale, t1 - t0);
      Target after = pose;
      after.focus = state.focus;
      out.push_back({t0, t1, before, after, true});
    });
    // Hands the followed focus to the next segment; scale and progress stay as they were.
    pose.focus = state.focus;
  }
  return {std::move(out), state.velocity};
}

MotionCameraPlan::FollowResult MotionCameraPlan::followBridge(const Target& pose, const Clip& clip, const Tuning& tuning, double targetScale,
                                                              double start, double end, const Rect& frame, Size capture, Vector velocity) {
  if (!(start < end - kStopSlack)) return {{}, velocity};
  const Follower follower(clip, tuning, frame, capture);
  FollowState state{pose.focus, velocity};
  std::vector<Segment> out;
  Target from = pose;
  forEachStep(start, end, [&](double t0, double t1) {
    // Each step is solved at the scale it ends with, so the dead zone and the clamp fit the window
    // the viewer sees there while the zoom moves from the pose's scale to the target's.
    const double z = pose.scale + (targetScale - pose.scale) * easedProgress(t1, start, end);
    follower.step(state, t1, z, t1 - t0);
    const Target to{z, state.focus, 1.0, true};
    out.push_back({t0, t1, from, to, true});
    from = to;
  });
  return {std::move(out), state.velocity};
}

std::vector<MotionCameraPlan::Segment> MotionCameraPlan::followZoomOut(const Target& pose, const Clip& clip, const Tuning& tuning, double start,
                                                                       double end, const Rect& frame, Size capture, double restScale, Point restFocus,
                                                                       Vector velocity) {
  if (!(start < end - kStopSlack)) return {};
  const Follower follower(clip, tuning, frame, capture);
  FollowState state{pose.focus, velocity};
  std::vector<Segment> out;
  Target from = pose;
  forEachStep(start, end, [&](double t0, double t1) {
    const double e = easedProgress(t1, start, end);
    const double z = pose.scale + (restScale - pose.scale) * e;
    // The rest scale may lie below 1, where the window would be larger than the frame, so the
    // follower is never given less than 1.
    follower.step(state, t1, std::max(z, 1.0), t1 - t0);
    // The follower's own path stays unblended in `state`; only the written focus is drawn towards
    // rest. Halfway through, e is 0.5 and the focus lies midway between the two. At the end e is 1
    // and it is exactly the rest focus, wherever the pointer is.
    const Point focus{restFocus.x + (1 - e) * (state.focus.x - restFocus.x), restFocus.y + (1 - e) * (state.focus.y - restFocus.y)};
    const Target to{z, focus, 1 - e, t1 < end};
    out.push_back({t0, t1, from, to, true});
    from = to;
  });
  return out;
}

}  // namespace qf
