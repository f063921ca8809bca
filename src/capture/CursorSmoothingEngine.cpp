/*
 * Works out where and how strongly the cursor is drawn at a given time, from recorded events in
 * time order. The Timeline lookups answer position questions, through the trajectory when there is
 * one and from the smoothed points otherwise. The frame sampler finds the event in force, then
 * looks back for the last exit and, when outside, ahead for the return. From these it decides
 * between drawing plainly, gliding across a short gap, fading out, holding and fading in, and
 * `phase` reports which case applied. It keeps nothing between calls, so frames can be sampled in
 * any order.
 */
#include "capture/CursorSmoothingEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace qf {

namespace CursorSmoothingEngine {

namespace {
constexpr std::array kVisibilityTexts{std::pair{CursorVisibilityState::visible, std::string_view("visible")},
                                      std::pair{CursorVisibilityState::hiddenOutsideCapture, std::string_view("hiddenOutsideCapture")},
                                      std::pair{CursorVisibilityState::noEvents, std::string_view("noEvents")}};
constexpr std::array kClickModeTexts{std::pair{ClickMode::none, std::string_view("none")},
                                     std::pair{ClickMode::pre, std::string_view("pre")},
                                     std::pair{ClickMode::post, std::string_view("post")},
                                     std::pair{ClickMode::recover, std::string_view("recover")},
                                     std::pair{ClickMode::velocityBoost, std::string_view("velocityBoost")},
                                     std::pair{ClickMode::outsideHold, std::string_view("outsideHold")}};
template <typename Table, typename E>
std::string_view textOf(const Table& table, E value) {
  for (const auto& [c, text] : table)
    if (c == value) return text;
  // A value missing from the table gives an empty text, so a new enumerator needs a table entry as
  // well.
  return {};
}
// E comes first because it appears only in the return type and must be named by the caller, while
// Table is deduced.
template <typename E, typename Table>
std::optional<E> valueOf(const Table& table, std::string_view text) {
  for (const auto& [c, raw] : table)
    if (raw == text) return c;
  return std::nullopt;
}
}  // namespace

std::string_view toString(CursorVisibilityState state) { return textOf(kVisibilityTexts, state); }
std::optional<CursorVisibilityState> cursorVisibilityStateFromString(std::string_view text) {
  return valueOf<CursorVisibilityState>(kVisibilityTexts, text);
}
std::string_view toString(ClickMode mode) { return textOf(kClickModeTexts, mode); }
std::optional<ClickMode> clickModeFromString(std::string_view text) { return valueOf<ClickMode>(kClickModeTexts, text); }

Timeline Timeline::withTrajectory(CursorTimeBasedTrajectory trajectory) {
  Timeline timeline;
  // The events are copied before the trajectory is moved from; the other order would read an
  // emptied object.
  timeline.events = trajectory.events;
  timeline.timeBasedTrajectory = std::move(trajectory);
  return timeline;
}

std::optional<Point> Timeline::point(size_t index) const {
  if (timeBasedTrajectory) {
    if (index >= timeBasedTrajectory->events.size()) return std::nullopt;
    // The index is turned into a time, so events that share a timestamp give the same point.
    return timeBasedTrajectory->position(timeBasedTrajectory->events[index].timestamp);
  }
  if (index >= smoothedPoints.size()) return std::nullopt;
  return smoothedPoints[index];
}

}  // namespace CursorSmoothingEngine

using namespace CursorSmoothingEngine;

// Blends linearly between the points of the two events around `time`. With points at x 0 and 8 for
// events at 0 s and 1 s, 0.5 s gives x 4. Nothing is returned before the first event or while the
// event in force is outside the capture.
std::optional<Point> interpolatedCursorPosition(const Timeline& timeline, double time) {
  if (timeline.timeBasedTrajectory) return timeline.timeBasedTrajectory->position(time);
  const auto& events = timeline.events;
  const auto k = cursorEventIndexAtOrBefore(events, time);
  if (!k || !events[*k].isInsideCapture()) return std::nullopt;
  const auto p0 = timeline.point(*k);
  if (!p0) return std::nullopt;
  // The position is held when there is no inside event to move towards. Requiring a strictly later
  // timestamp also keeps the divisor below above zero.
  if (*k + 1 >= events.size() || !events[*k + 1].isInsideCapture() || !(events[*k + 1].timestamp > events[*k].timestamp))
    return p0;
  const auto p1 = timeline.point(*k + 1);
  if (!p1) return p0;
  const double f = std::clamp((time - events[*k].timestamp) / (events[*k + 1].timestamp - events[*k].timestamp), 0.0, 1.0);
  return Point{p0->x + (p1->x - p0->x) * f, p0->y + (p1->y - p0->y) * f};
}

bool cursorEventsShareSpan(std::span<const CursorDataPoint> a, std::span<const CursorDataPoint> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return a.front().timestamp == b.front().timestamp && a.back().timestamp == b.back().timestamp;
}

std::optional<CursorDataPoint> nearestCursorEvent(std::span<const CursorDataPoint> events, double time) {
  if (events.empty()) return std::nullopt;
  // The binary search needs events sorted by timestamp; it yields the first one that is not
  // earlier than `time`.
  auto after = std::lower_bound(events.begin(), events.end(), time,
                                [](const CursorDataPoint& e, double t) { return e.timestamp < t; });
  if (after == events.begin()) return *after;
  if (after == events.end()) return events.back();
  // The first of two equally near events: the earlier one. Earlier events at the same time come first.
  auto before = after - 1;
  const double earlierTime = before->timestamp;
  while (before != events.begin() && (before - 1)->timestamp == earlierTime) --before;
  // `<=` gives a tie to the earlier event: for events at 1 s and 2 s, 1.5 s returns the one at 1
  // s.
  return (time - before->timestamp) <= (after->timestamp - time) ? *before : *after;
}

// The frame sampler.

namespace {

using Sample = CursorTimeBasedTrajectory::Sample;

// How long a pointer may be gone and how far and fast it may come back to be drawn straight across.
constexpr double kBridgeGapSeconds = 0.300000001;
// The tiny excess, here as in the gap and speed limits, lets a value pass that rounding has pushed
// just above the round number.
constexpr double kBridgeDistancePoints = 40.000001;
// Together with the distance limit this means that a full 40 point jump is bridged only if the gap
// is at least 40 / 800 = 0.05 s.
constexpr double kBridgeSpeedPointsPerSecond = 800.000001;
constexpr double kExitFadeSeconds = 0.3;
// Equals the hold plus the fade-in, 0.08 + 0.12 s. If those grow and this does not, the return is
// forgotten before the fade-in ends and the opacity jumps to 1.
constexpr double kReentryLookbackSeconds = 0.2;
constexpr double kReentryHoldSeconds = 0.08;
constexpr double kFadeInSeconds = 0.12;
constexpr double kClickAtReentryTolerance = 0.0005;
// Bounds the smoothing work done for one sampled frame, however long the pointer stayed inside.
constexpr size_t kExitSmoothingEvents = 64;

Point raw(const CursorDataPoint& e) { return {e.x, e.y}; }

Sample hiddenOutside() {
  Sample s;
  s.point = {0, 0};
  s.isHidden = true;
  s.visibility = CursorVisibilityState::hiddenOutsideCapture;
  s.opacity = 0;
  return s;
}

Sample plain(Point point, InferredCursorType type) {
  Sample s;
  s.point = point;
  s.cursorType = type;
  s.visibility = CursorVisibilityState::visible;
  s.opacity = 1;
  s.phase = ClickMode::none;
  return s;
}

std::optional<size_t> lastInsideBefore(std::span<const CursorDataPoint> events, size_t index) {
  // The test runs before the decrement, so `index` itself is not examined and an index of 0 ends
  // the loop without wrapping.
  for (size_t i = index; i-- > 0;)
    if (events[i].isInsideCapture()) return i;
  return std::nullopt;
}

// Finds where the cursor was last drawn before leaving, for the inside event `q`. A point from the
// timeline is preferred; otherwise the raw position is used, or the smoothing is replayed over the
// events that lead up to `q`.
Point exitPoint(std::span<const CursorDataPoint> events, size_t q, MotionLevel level, bool smoothingDisabled,
                std::span<const double> clicks, const CursorSmoothingAdaptiveConfig& config, const Timeline* timeline) {
  if (timeline)
    if (auto point = timeline->point(q)) return *point;
  if (smoothingDisabled) return raw(events[q]);
  size_t start = q;
  while (start > 0 && events[start - 1].isInsideCapture()) --start;
  // With q = 99 the replay starts no earlier than event 36, which makes 64 events. The condition
  // keeps the unsigned subtraction from wrapping for small q.
  if (q + 1 > kExitSmoothingEvents) start = std::max(start, q + 1 - kExitSmoothingEvents);
  Point smoothed = raw(events[start]);
  for (size_t i = start + 1; i <= q; ++i) {
    const double t = events[i].timestamp;
    double alpha = motionLevelFactor(level);
    if (!clicks.empty()) {
      // `clicks` must be sorted. This finds the first click that is not older than the post-click
      // window.
      auto first = std::lower_bound(clicks.begin(), clicks.end(), t - config.postClickWindowSec);
      if (first != clicks.end() && *first <= t + config.preClickWindowSec) {
        // A factor of 1 puts the smoothed point exactly on the event, so the cursor is not lagging
        // when it clicks.
        alpha = 1;
      } else if (config.recoverWindowSec > 0 && first != clicks.begin()) {
        const double p = *(first - 1);
        const double d = t - p;
        if (p >= t - config.postClickWindowSec - config.recoverWindowSec && config.postClickWindowSec < d &&
            d <= config.postClickWindowSec + config.recoverWindowSec) {
          // h runs from 0 to 1 across the recovery window and eases the factor from 1 back to
          // normal. With h = 0.5 and a normal factor of 0.4 the result is 0.5 + 0.2 = 0.7.
          const double h = (d - config.postClickWindowSec) / config.recoverWindowSec;
          alpha = std::max(alpha, (1 - h) + alpha * h);
        }
      }
    }
    const double dt = t - events[i - 1].timestamp;
    // Events at the same time have no speed, so they get no boost. The boost takes the larger
    // factor and so cannot weaken a click's pin.
    if (dt > 0) {
      const double step = std::hypot(events[i].x - events[i - 1].x, events[i].y - events[i - 1].y);
      if (step >= config.largeStepThresholdPt || step / dt >= config.highVelocityThresholdPtPerSec)
        alpha = std::max(alpha, static_cast<double>(config.velocityBoostAlpha));
    }
    smoothed = {smoothed.x + (events[i].x - smoothed.x) * alpha, smoothed.y + (events[i].y - smoothed.y) * alpha};
  }
  return smoothed;
}

bool isShortExcursion(Point exit, double exitTime, const CursorDataPoint& returning) {
  const double gap = returning.timestamp - exitTime;
  const double distance = std::hypot(returning.x - exit.x, returning.y - exit.y);
  // A return to practically the same spot passes without a speed check, which also avoids dividing
  // by a zero gap. Coming back 10 points away after 0.2 s is 50 points per second and passes; 200
  // points away fails on distance alone.
  return gap >= -1e-9 && gap <= kBridgeGapSeconds && distance <= kBridgeDistancePoints &&
         (distance <= 1e-6 || (gap > 1e-9 && distance / gap <= kBridgeSpeedPointsPerSecond));
}

// Both ends are included, and an event without the flag counts as not excluded.
bool anyExcluded(std::span<const CursorDataPoint> events, size_t from, size_t to) {
  for (size_t i = from; i <= to; ++i)
    if (events[i].isCaptureExcluded.value_or(false)) return true;
  return false;
}

}  // namespace

Sample CursorTimeBasedTrajectory::sample(std::span<const CursorDataPoint> E, MotionLevel cursorMotion, bool smoothingDisabled,
                                         std::span<const double> clickTimestamps, const CursorSmoothingAdaptiveConfig& config,
                                         std::span<const double> holdClicks, const Timeline* timeline, double t,
                                         double outsideHoldSeconds) {
  if (E.empty()) {
    Sample s;
    s.point = {0, 0};
    s.isHidden = true;
    s.visibility = CursorVisibilityState::noEvents;
    // Opacity stays 1 although the cursor is hidden, so a caller has to look at isHidden and not
    // at opacity alone.
    s.opacity = 1;
    s.phase = ClickMode::none;
    return s;
  }
  const auto index = cursorEventIndexAtOrBefore(E, t);
  // Before the first event its position is shown at once, without movement or fade.
  if (!index) return E[0].isInsideCapture() ? plain(raw(E[0]), E[0].cursorType()) : hiddenOutside();
  const size_t k = *index;
  const CursorDataPoint& current = E[k];

  if (current.isInsideCapture()) {
    Point P = raw(current);
    // Moves towards the next event only if that one is inside too; before an exit the last inside
    // position is held. A trajectory can also end the segment here, which keeps the cursor still
    // until the next event.
    if (k + 1 < E.size() && E[k + 1].isInsideCapture() && E[k + 1].timestamp > current.timestamp &&
        (!timeline || !timeline->timeBasedTrajectory || timeline->timeBasedTrajectory->segmentContinues(k))) {
      const double f = (t - current.timestamp) / (E[k + 1].timestamp - current.timestamp);
      P = {current.x + (E[k + 1].x - current.x) * f, current.y + (E[k + 1].y - current.y) * f};
    }
    std::optional<size_t> reentry;
    // Walks back through the current inside run to the event that entered the capture. It gives up
    // at events older than the lookback, after which the return no longer affects drawing.
    for (size_t j = k; j >= 1 && E[j].isInsideCapture() && E[j].timestamp >= t - kReentryLookbackSeconds; --j) {
      if (!E[j - 1].isInsideCapture()) {
        reentry = j;
        break;
      }
    }
    if (!reentry) return plain(P, current.cursorType());
    const size_t j = *reentry;
    const auto q = lastInsideBefore(E, j - 1);
    if (!q) {
      // Came in without ever having been inside before: there is no exit to fade from, so the
      // exit is taken to be where it came in and the cursor is drawn as it is.
      Sample s = plain(P, current.cursorType());
      s.exitPoint = raw(E[j]);
      s.exitTime = E[j].timestamp;
      s.reentryTime = E[j].timestamp;
      return s;
    }
    // The exit is timed from the first outside event, not from the last inside one.
    const double exitTime = E[*q + 1].timestamp;
    const Point X = exitPoint(E, *q, cursorMotion, smoothingDisabled, clickTimestamps, config, timeline);
    const double reentryTime = E[j].timestamp;
    // This has to agree with the test in the outside case below: a gap that was drawn as a glide
    // must not be followed by a fade-in.
    if (!anyExcluded(E, *q, j) && isShortExcursion(X, exitTime, E[j])) return plain(P, current.cursorType());

    Sample s;
    s.cursorType = current.cursorType();
    s.visibility = CursorVisibilityState::visible;
    s.exitPoint = X;
    s.exitTime = exitTime;
    s.reentryTime = reentryTime;
    const bool clickAtReentry = std::any_of(clickTimestamps.begin(), clickTimestamps.end(), [&](double c) {
      return std::abs(c - reentryTime) <= kClickAtReentryTolerance;
    });
    if (clickAtReentry) {
      s.phase = ClickMode::outsideHold;
      s.point = P;
      s.opacity = 1;
      return s;
    }
    const auto hold = latestClickTime(holdClicks, exitTime, outsideHoldSeconds);
    // A hold click can only delay the start of the fade, never move it before the exit.
    const double base = hold ? std::max(exitTime, *hold) : exitTime;
    // Works out how much of the fade-out was left on return. Leaving at 0.2 s and returning at 0.3
    // s gives f = 1/3, so 2/3 remains. A remainder of practically zero counts as none, which skips
    // a hold nobody would see.
    const double f = (reentryTime - base) / kExitFadeSeconds;
    std::optional<double> remaining;
    if (f <= 0) remaining = 1.0;
    else if (f <= 1 && 1 - f > 1e-6) remaining = 1 - f;
    if (remaining && t < reentryTime + kReentryHoldSeconds) {
      const double u = (t - reentryTime) / kReentryHoldSeconds;
      s.phase = ClickMode::recover;
      s.point = X;
      // The leftover opacity runs down to zero at the exit point before the cursor appears at its
      // new place, so it is not seen jumping.
      s.opacity = u > 0 ? (1 - std::min(u, 1.0)) * *remaining : *remaining;
      return s;
    }
    // Without a leftover there was no hold, so the fade-in begins right at the return.
    const double fadeStart = remaining ? reentryTime + kReentryHoldSeconds : reentryTime;
    s.phase = ClickMode::velocityBoost;
    s.point = P;
    s.opacity = std::clamp((t - fadeStart) / kFadeInSeconds, 0.0, 1.0);
    return s;
  }

  const auto q = lastInsideBefore(E, k);
  if (!q) return hiddenOutside();
  const Point X = exitPoint(E, *q, cursorMotion, smoothingDisabled, clickTimestamps, config, timeline);
  const double exitTime = E[*q + 1].timestamp;
  const InferredCursorType shape = E[*q].cursorType();
  std::optional<size_t> r;
  // Looks ahead of `t`: whether to glide or fade is settled by an event that lies in the future of
  // this frame.
  for (size_t i = k + 1; i < E.size(); ++i)
    if (E[i].isInsideCapture()) {
      r = i;
      break;
    }
  Sample s;
  s.cursorType = shape;
  s.exitPoint = X;
  s.exitTime = exitTime;
  if (r && !anyExcluded(E, *q, *r) && isShortExcursion(X, exitTime, E[*r])) {
    const double span = E[*r].timestamp - exitTime;
    // With an exit at x 100 and 0.2 s and a return at x 110 and 0.4 s, 0.3 s gives u = 0.5 and x
    // 105. A span of zero goes straight to the return point.
    const double u = span <= 0 ? 1.0 : std::clamp((t - exitTime) / span, 0.0, 1.0);
    s.phase = ClickMode::pre;
    s.point = {X.x + (E[*r].x - X.x) * u, X.y + (E[*r].y - X.y) * u};
    s.opacity = 1;
    s.visibility = CursorVisibilityState::visible;
    return s;
  }
  const double g = (t - exitTime) / kExitFadeSeconds;
  if (g >= 0 && g < 1) {
    s.phase = ClickMode::post;
    s.point = X;
    s.opacity = 1 - g;
    s.visibility = CursorVisibilityState::visible;
    return s;
  }
  // Only the drawn point is cleared; exitPoint and exitTime stay set for the caller.
  s.point = {0, 0};
  s.isHidden = true;
  s.visibility = CursorVisibilityState::hiddenOutsideCapture;
  s.opacity = 0;
  return s;
}

}  // namespace qf
