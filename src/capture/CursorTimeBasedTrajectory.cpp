/*
 * Turns recorded pointer samples and button events into a filtered path, then evaluates that path
 * at arbitrary times. build limits the samples to the kept source runs, merges button events in as
 * samples, and makes one forward pass that fills points and responseTimes index for index with
 * events. position looks up the event at or before the asked time and applies the same closed-form
 * filter from its stored point, with landing corrections bridging the step at a click. Lookups are
 * binary searches, so events, clicks, reset times and press intervals have to be in ascending
 * order.
 */
#include "capture/CursorTimeBasedTrajectory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace qf {

namespace {

using TimeRange = CursorTimeBasedTrajectory::TimeRange;
constexpr double kGap = CursorTimeBasedTrajectory::kDiscontinuityGapSeconds;
// Mappings within this of each other in source and output time continue one run.
constexpr double kRunJoinTolerance = 1e-9;

bool isValidTime(double t) { return std::isfinite(t) && t >= 0; }

Point rawPoint(const CursorDataPoint& e) { return {e.x, e.y}; }

Point lerp(Point a, Point b, double f) { return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}; }

// The exact response of the filter (time constant tau, previous output p) to an input moving
// linearly from r0 to r1 over dt.
Point filterResponse(Point r0, Point r1, Point p, double dt, double tau) {
  // Needs a positive dt; both callers deal with zero dt and zero tau before they get here.
  const double k = tau / dt;
  const double e = std::exp(-dt / tau);
  // The slope term (a1 - a0) * k is the steady lag behind a moving input, and the e term fades out
  // the starting error. With a0 = 0, a1 = 10, prev = 0 and dt = tau, k is 1 and e about 0.368,
  // giving 10 - 10 + 0.368 * 10 = 3.68.
  auto axis = [&](double a0, double a1, double prev) { return a1 - (a1 - a0) * k + e * ((a1 - a0) * k + (prev - a0)); };
  return {axis(r0.x, r1.x, p.x), axis(r0.y, r1.y, p.y)};
}

// Goes from 0 to 1 with zero speed and acceleration at both ends, so an offset scaled by it sets
// in and completes without a kink. Halfway it gives 0.125 * (0.5 * -12 + 10) = 0.5.
double quinticEase(double u) { return u * u * u * (u * (6 * u - 15) + 10); }

// No value means source time is unrestricted, while an empty list means every mapping was invalid
// and nothing is kept; callers must tell the two apart. Runs come out in mapping order, which need
// not be source order.
std::optional<std::vector<TimeRange>> makeSourceRuns(const std::optional<std::vector<SegmentMapping>>& mappings,
                                                     int64_t& dropped) {
  if (!mappings || mappings->empty()) return std::nullopt;
  std::vector<TimeRange> runs;
  std::optional<double> previousOutputEnd;
  for (const auto& m : *mappings) {
    const double s = m.sourceStartTime;
    const double e = s + m.sourceDuration;
    if (!std::isfinite(s) || !std::isfinite(e) || !std::isfinite(m.outputStartTime) || s < 0 || !(s < e) ||
        !std::isfinite(m.outputDuration) || !(m.outputDuration > 0)) {
      ++dropped;  // one bad mapping leaves the others' runs standing
      continue;
    }
    // Both timelines must meet for a join: source 0-1 followed by 1-2 stays two runs if the second
    // piece plays later in the output. A skipped mapping leaves previousOutputEnd alone, so valid
    // neighbours around it can still join.
    if (!runs.empty() && previousOutputEnd && std::abs(s - runs.back().upper) <= kRunJoinTolerance &&
        std::abs(m.outputStartTime - *previousOutputEnd) <= kRunJoinTolerance)
      runs.back().upper = e;
    else
      runs.push_back({s, e});
    // Uses the output duration because a retimed mapping lasts a different time in the output than
    // in the source.
    previousOutputEnd = m.outputStartTime + m.outputDuration;
  }
  return runs;
}

// Half-open, so the time shared by two touching runs belongs to the one that starts there. The
// scan is linear because runs may be out of source order.
bool inRuns(const std::optional<std::vector<TimeRange>>& runs, double t) {
  if (!runs) return true;
  for (const auto& run : *runs)
    if (t >= run.lower && t < run.upper) return true;
  return false;
}

// The result is strictly ascending in time, which the binary searches rely on. Samples with a
// non-finite value or a negative time are left out without being counted.
std::vector<CursorDataPoint> validatedEvents(std::span<const CursorDataPoint> input, int64_t& dropped) {
  std::vector<CursorDataPoint> kept;
  kept.reserve(input.size());
  for (const auto& sample : input) {
    if (!isValidTime(sample.timestamp) || !std::isfinite(sample.x) || !std::isfinite(sample.y)) continue;
    if (!kept.empty()) {
      // The later of two samples at one time replaces the earlier, and this does not count as a
      // drop.
      if (sample.timestamp == kept.back().timestamp) {
        kept.back() = sample;
        continue;
      }
      if (sample.timestamp < kept.back().timestamp) {
        ++dropped;  // a sample out of order is left out; the rest of the path stays
        continue;
      }
    }
    kept.push_back(sample);
  }
  return kept;
}

// The last sample at or before t (the first when t precedes them all); `samples` not empty.
size_t anchorIndex(const std::vector<CursorDataPoint>& samples, double t) {
  auto index = cursorEventIndexAtOrBefore(samples, t);
  return index ? *index : 0;
}

// Makes a sample at exactly t. It interpolates only inside a continuous stretch: x = 0 at 1.0 and
// x = 10 at 1.2 give 2.5 at 1.05. Across a gap, a shape change or the capture edge it holds the
// earlier sample's position. Shape and flags come from the earlier sample.
CursorDataPoint eventAt(const std::vector<CursorDataPoint>& samples, double t) {
  const size_t i = anchorIndex(samples, t);
  const CursorDataPoint& first = samples[i];
  Point position = rawPoint(first);
  if (first.timestamp < t && i + 1 < samples.size()) {
    const CursorDataPoint& next = samples[i + 1];
    const double gap = next.timestamp - first.timestamp;
    if (gap > 0 && gap <= kGap && first.isInsideCapture() && next.isInsideCapture() && first.cursorType() == next.cursorType())
      position = lerp(rawPoint(first), rawPoint(next), (t - first.timestamp) / gap);
  }
  return CursorDataPoint(t, position.x, position.y, first.cursorType(), first.isInsideCapture(), first.isCaptureExcluded);
}

// Expects events in time order. Returns the times when at least one button is held, sorted by
// start, and cut to the runs if there are any.
std::vector<TimeRange> makePressIntervals(const std::vector<RecordedPointerEvent>& events,
                                          const std::optional<std::vector<TimeRange>>& runs) {
  std::vector<TimeRange> intervals;
  std::map<int64_t, double> open;
  for (const auto& event : events) {
    // Any later event of a held button ends its press, whatever its phase; a second down inside
    // the capture closes the old press here and opens a new one below.
    auto held = open.find(event.buttonNumber);
    if (held != open.end()) {
      intervals.push_back({held->second, event.timestamp});
      open.erase(held);
    }
    if (event.phase == RecordedPointerEventPhase::down && event.isInsideCaptureRegion) open[event.buttonNumber] = event.timestamp;
  }
  for (const auto& [button, start] : open) intervals.push_back({start, std::numeric_limits<double>::infinity()});
  // Presses were added in the order they ended, so they need sorting by start before overlaps can
  // be merged.
  std::sort(intervals.begin(), intervals.end(), [](const TimeRange& a, const TimeRange& b) { return a.lower < b.lower; });
  std::vector<TimeRange> merged;
  for (const auto& interval : intervals) {
    // Presses of different buttons that overlap or touch become one, so 1-3 and 2-4 give 1-4.
    // Without this, looking at just the last started interval could miss a longer one still open.
    if (!merged.empty() && interval.lower <= merged.back().upper) merged.back().upper = std::max(merged.back().upper, interval.upper);
    else merged.push_back(interval);
  }
  if (!runs) return merged;
  std::vector<TimeRange> clipped;
  for (const auto& interval : merged)
    for (const auto& run : *runs) {
      const double lower = std::max(interval.lower, run.lower);
      const double upper = std::min(interval.upper, run.upper);
      // A press from 0.5 to 3.5 over runs 0-1 and 3-4 becomes 0.5-1 and 3-3.5. Equality keeps a
      // press that touches a run at a single instant.
      if (lower <= upper) clipped.push_back({lower, upper});
    }
  std::sort(clipped.begin(), clipped.end(), [](const TimeRange& a, const TimeRange& b) { return a.lower < b.lower; });
  return clipped;
}

// The last interval whose lower bound is ≤ t.
const TimeRange* lastIntervalStartingBy(const std::vector<TimeRange>& intervals, double t) {
  // Finds the first interval starting after t and steps back one; null when none has started. The
  // pointer refers into the vector, so it must not outlive a change to it.
  auto after = std::upper_bound(intervals.begin(), intervals.end(), t,
                                [](double time, const TimeRange& range) { return time < range.lower; });
  if (after == intervals.begin()) return nullptr;
  return &*(after - 1);
}

}  // namespace

const CursorSmoothingAdaptiveConfig& CursorSmoothingAdaptiveConfig::defaultConfig() {
  static const CursorSmoothingAdaptiveConfig config{};
  return config;
}

// The share of the remaining distance covered in 1/60 s, so a larger factor follows the raw
// pointer more closely. Each value must lie strictly between 0 and 1 for the time constant derived
// from it to be finite and positive.
double motionLevelFactor(MotionLevel level) {
  switch (level) {
    case MotionLevel::tight: return 0.6;
    case MotionLevel::balanced: return 0.35;
    default: return 0.2;
  }
}

// Needs ascending timestamps. Where several events share a time, it returns the last of them.
std::optional<size_t> cursorEventIndexAtOrBefore(std::span<const CursorDataPoint> events, double time) {
  auto after = std::upper_bound(events.begin(), events.end(), time,
                                [](double t, const CursorDataPoint& e) { return t < e.timestamp; });
  if (after == events.begin()) return std::nullopt;
  return static_cast<size_t>(after - events.begin()) - 1;
}

std::optional<double> CursorTimeBasedTrajectory::latestClickTime(std::span<const double> clicks, double time, double window) {
  if (!(window > 0) || clicks.empty()) return std::nullopt;
  auto after = std::upper_bound(clicks.begin(), clicks.end(), time);
  if (after == clicks.begin()) return std::nullopt;
  const double click = *(after - 1);
  // Checking the latest click is enough, because an earlier one closes its window sooner. A click
  // at 2.0 with window 0.18 gives 2.18 at time 2.1, and nothing at 2.2.
  if (time - window <= click) return click + window;
  return std::nullopt;
}

// Exact comparison works because build inserts a sample at precisely the start time of each run.
bool CursorTimeBasedTrajectory::isReset(double time) const {
  return std::binary_search(resetTimes.begin(), resetTimes.end(), time);
}

bool CursorTimeBasedTrajectory::isPressed(double time) const {
  const TimeRange* interval = lastIntervalStartingBy(pressIntervals, time);
  return interval && time <= interval->upper;
}

// Must agree with the restart test in build, since position uses it to choose between filtering
// toward the next event and settling on this one. The last event has nothing to continue into.
bool CursorTimeBasedTrajectory::segmentContinues(size_t i) const {
  if (i + 1 >= events.size()) return false;
  const auto& a = events[i];
  const auto& b = events[i + 1];
  return a.isInsideCapture() && b.isInsideCapture() && a.cursorType() == b.cursorType() &&
         b.timestamp - a.timestamp <= kGap && !isReset(b.timestamp);
}

// The stages depend on their order: runs limit the samples, the limited samples give button events
// their shape, and the smoothing pass needs finished clicks and press intervals.
CursorTimeBasedTrajectory CursorTimeBasedTrajectory::build(std::span<const CursorDataPoint> input, MotionLevel cursorMotion,
                                                           bool smoothingDisabled, std::span<const double> clickTimestamps,
                                                           std::span<const RecordedPointerEvent> pointerEventsInput,
                                                           bool ignorePointerEvents,
                                                           const std::optional<std::vector<SegmentMapping>>& segmentMappings,
                                                           double preClick, double highVelocityThreshold,
                                                           double largeStepThreshold, double velocityBoostAlpha) {
  CursorTimeBasedTrajectory trajectory;
  // A negative or NaN duration becomes 0, which turns off the blend in position.
  trajectory.preClickDuration = std::max(0.0, preClick);
  trajectory.disabled = smoothingDisabled;
  trajectory.sourceRuns = makeSourceRuns(segmentMappings, trajectory.droppedInvalidMappings);
  const auto& runs = trajectory.sourceRuns;
  if (runs)
    for (const auto& run : *runs) trajectory.resetTimes.push_back(run.lower);
  std::sort(trajectory.resetTimes.begin(), trajectory.resetTimes.end());

  std::vector<RecordedPointerEvent> pointerEvents;
  if (!ignorePointerEvents) {
    // A cancel may arrive without a usable location, because its position is worked out from
    // neighbouring samples further down.
    for (const auto& event : pointerEventsInput)
      if (isValidTime(event.timestamp) &&
          (event.phase == RecordedPointerEventPhase::cancel ||
           (std::isfinite(event.locationInCapture.x) && std::isfinite(event.locationInCapture.y))))
        pointerEvents.push_back(event);
    // The sequence number orders events at the same instant, so a down and up sharing a time still
    // open and close in the right order.
    std::stable_sort(pointerEvents.begin(), pointerEvents.end(), [](const auto& a, const auto& b) {
      if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
      return a.sequence < b.sequence;
    });
  }

  const std::vector<CursorDataPoint> cleaned = validatedEvents(input, trajectory.droppedOutOfOrderSamples);
  // Only events inside the runs become samples, but the press intervals below use the full list,
  // since a button pressed in a cut may still be held when the next run starts.
  std::vector<RecordedPointerEvent> anchorsSource;
  for (const auto& event : pointerEvents)
    if (inRuns(runs, event.timestamp)) anchorsSource.push_back(event);

  std::vector<CursorDataPoint> restricted;
  if (!runs) {
    restricted = cleaned;
  } else if (!cleaned.empty() && !runs->empty()) {
    std::vector<CursorDataPoint> gathered;
    // Each run gets a sample at both ends, so its path does not depend on where recorded samples
    // happen to fall. The strict comparisons keep a recorded sample at a boundary from being added
    // twice.
    for (const auto& run : *runs) {
      gathered.push_back(eventAt(cleaned, run.lower));
      for (const auto& sample : cleaned)
        if (sample.timestamp > run.lower && sample.timestamp < run.upper) gathered.push_back(sample);
      gathered.push_back(eventAt(cleaned, run.upper));
    }
    // Touching runs produce two samples at their shared time; this pass keeps the second, which is
    // the next run's start.
    restricted = validatedEvents(gathered, trajectory.droppedOutOfOrderSamples);
  }

  // Pointer events become samples at their exact times.
  std::vector<CursorDataPoint> anchors;
  for (const auto& event : anchorsSource) {
    InferredCursorType shape = InferredCursorType::arrow;
    std::optional<size_t> at;
    if (!restricted.empty()) {
      at = cursorEventIndexAtOrBefore(restricted, event.timestamp);
      shape = restricted[at ? *at : 0].cursorType();
    }
    if (event.phase != RecordedPointerEventPhase::cancel) {
      anchors.emplace_back(event.timestamp, event.locationInCapture.x, event.locationInCapture.y, shape,
                           event.isInsideCaptureRegion, event.isCaptureExcluded);
      continue;
    }
    if (!at) continue;  // a cancel before every sample has no position
    const CursorDataPoint& last = restricted[*at];
    Point position = rawPoint(last);
    if (*at + 1 < restricted.size()) {
      const CursorDataPoint& next = restricted[*at + 1];
      const double gap = next.timestamp - last.timestamp;
      // Unlike eventAt, this also interpolates between two samples that are both outside the
      // capture.
      if (gap > 0 && gap <= kGap && next.cursorType() == last.cursorType() && next.isInsideCapture() == last.isInsideCapture())
        position = lerp(rawPoint(last), rawPoint(next), (event.timestamp - last.timestamp) / gap);
    }
    anchors.emplace_back(event.timestamp, position.x, position.y, shape, last.isInsideCapture(), last.isCaptureExcluded);
  }
  {
    // Merges two time-ordered lists. Button events sharing one time are all kept, so events can
    // hold equal timestamps and a later dt can be 0.
    std::vector<CursorDataPoint> merged;
    merged.reserve(restricted.size() + anchors.size());
    size_t a = 0;
    for (const auto& sample : restricted) {
      while (a < anchors.size() && anchors[a].timestamp <= sample.timestamp) merged.push_back(anchors[a++]);
      if (!merged.empty() && a > 0 && anchors[a - 1].timestamp == sample.timestamp) continue;  // the anchor wins
      merged.push_back(sample);
    }
    while (a < anchors.size()) merged.push_back(anchors[a++]);
    trajectory.events = std::move(merged);
  }

  std::vector<double> clicks;
  if (ignorePointerEvents) {
    clicks.assign(clickTimestamps.begin(), clickTimestamps.end());
  } else {
    for (const auto& event : pointerEvents)
      if (event.phase == RecordedPointerEventPhase::down && event.isInsideCaptureRegion) clicks.push_back(event.timestamp);
  }
  // Invalid times go first, because a NaN would break the ordering that sort and unique depend on.
  std::erase_if(clicks, [&](double t) { return !isValidTime(t) || !inRuns(runs, t); });
  std::sort(clicks.begin(), clicks.end());
  clicks.erase(std::unique(clicks.begin(), clicks.end()), clicks.end());
  trajectory.clickTimestamps = std::move(clicks);

  trajectory.pressIntervals = makePressIntervals(pointerEvents, runs);

  // The smoothing pass.
  const auto& E = trajectory.events;
  const double floor = motionLevelFactor(cursorMotion);
  // The threshold is a distance per 1/60 s, so 18 pt means 1080 pt/s.
  const double largeStepSpeed = largeStepThreshold * 60;
  const double boost = velocityBoostAlpha;
  double segmentStart = E.empty() ? 0 : E[0].timestamp;
  for (size_t i = 0; i < E.size(); ++i) {
    const Point raw = rawPoint(E[i]);
    if (i == 0) {
      trajectory.points.push_back(raw);
      trajectory.responseTimes.push_back(0);
      continue;
    }
    const CursorDataPoint& previous = E[i - 1];
    const double t = E[i].timestamp;
    const double dt = t - previous.timestamp;
    const bool continues = previous.isInsideCapture() && E[i].isInsideCapture() &&
                           previous.cursorType() == E[i].cursorType() && dt <= kGap;
    const bool restart = !continues || trajectory.isReset(t);
    if (restart) segmentStart = t;
    const Point r0 = rawPoint(previous);
    // The lower limit on dt avoids dividing by zero when two events share a time.
    const double speed = std::hypot(raw.x - r0.x, raw.y - r0.y) / std::max(dt, 1e-9);
    double a;
    bool b;
    // Fast movement takes the larger factor so the drawn pointer lags less: balanced gives 0.35,
    // and the default boost raises it to 0.9. b records that a is the level's own factor, which is
    // known to be valid for the logarithm below.
    if (speed >= highVelocityThreshold) {
      a = std::max(floor, boost);
      b = boost < floor;
    } else if (boost >= floor && speed >= largeStepSpeed) {
      a = boost;
      b = false;
    } else {
      a = floor;
      b = true;
    }
    double tau = 0;
    // Solves 1 - exp(-(1/60) / tau) = a for tau, making the result independent of sample spacing.
    // A factor of 0.35 gives about 0.0387 s and 0.9 about 0.0072 s. A boost outside 0 to 1 leaves
    // tau at 0, which means no smoothing.
    if (b || (boost > 0 && boost < 1)) tau = -(1.0 / 60.0) / std::log(1 - a);
    if (!std::isfinite(tau) || tau < 0) tau = 0;
    const Point previousPoint = trajectory.points.back();
    Point candidate;
    if (dt <= 0) candidate = previousPoint;
    else if (tau == 0) candidate = raw;
    else candidate = filterResponse(r0, raw, previousPoint, dt, tau);

    // Presses match exactly because they were inserted as samples at their own times.
    const bool isClick = std::binary_search(trajectory.clickTimestamps.begin(), trajectory.clickTimestamps.end(), t);
    Point point;
    if (isClick) {
      point = raw;
      // The stored point jumps to the raw position, and the offset records how far the filter was
      // behind, for position to blend in beforehand. The start is held at segmentStart so the
      // blend does not reach back across a restart. After a restart the point is raw already.
      if (!smoothingDisabled && !restart)
        trajectory.landingCorrections.push_back(
            {std::max(t - trajectory.preClickDuration, segmentStart), t, Vector{raw.x - candidate.x, raw.y - candidate.y}});
    } else {
      const TimeRange* press = lastIntervalStartingBy(trajectory.pressIntervals, t);
      const bool held = press && t <= press->upper;
      // Storing the raw point while held lets the filter resume from there after the release
      // without a jump.
      point = (!smoothingDisabled && !restart && !held) ? candidate : raw;
    }
    trajectory.points.push_back(point);
    // Entry i describes the stretch arriving at event i, so position reads entry i + 1 for the
    // stretch leaving it.
    trajectory.responseTimes.push_back(restart ? 0 : tau);
  }
  return trajectory;
}

std::optional<Point> CursorTimeBasedTrajectory::position(double t) const {
  // The negated comparison also turns away a NaN time.
  if (events.empty() || !(t >= events.front().timestamp)) return std::nullopt;
  const auto index = cursorEventIndexAtOrBefore(events, t);
  if (!index || !events[*index].isInsideCapture()) return std::nullopt;
  const size_t i = *index;
  const Point p = points[i];
  const Point r = rawPoint(events[i]);
  Point value;
  if (segmentContinues(i)) {
    const double span = events[i + 1].timestamp - events[i].timestamp;
    const double u = std::clamp(t - events[i].timestamp, 0.0, std::max(span, 0.0));
    const Point R = span > 0 ? lerp(r, rawPoint(events[i + 1]), u / span) : r;
    if (disabled) return R;
    if (isPressed(t)) {
      value = R;
    } else {
      const double tau = responseTimes[i + 1];
      // Starts from the stored point with the same tau as build, so at the full span it reaches
      // the filtered value computed there.
      if (u > 0 && tau > 0) value = filterResponse(r, R, p, u, tau);
      else if (u > 0) value = R;
      else value = p;
    }
  } else {
    if (disabled) return r;
    if (isPressed(t)) {
      value = r;
    } else {
      const double elapsed = std::max(0.0, t - events[i].timestamp);
      const double tau = responseTimes[i];
      // With no continuing segment the raw pointer counts as resting at r, so the remaining lag
      // shrinks exponentially; after one tau about 37% is left.
      if (elapsed > 0 && tau > 0) value = lerp(r, p, std::exp(-elapsed / tau));
      else if (elapsed > 0) value = r;
      else value = p;
    }
  }
  if (preClickDuration > 0) {
    for (const auto& correction : landingCorrections) {
      // A zero-length window fails this test, so the division below has a positive divisor. For a
      // window of 0.14 to 0.2, t = 0.17 gives u = 0.5 and half the offset.
      if (!(correction.start <= t && t < correction.time)) continue;
      // A held button already yields the raw position, so adding the offset would push it past the
      // pointer.
      if (!isPressed(t)) {
        const double u = (t - correction.start) / (correction.time - correction.start);
        const double eased = quinticEase(u);
        value.x += correction.offset.dx * eased;
        value.y += correction.offset.dy * eased;
      }
      break;
    }
  }
  return value;
}

}  // namespace qf
