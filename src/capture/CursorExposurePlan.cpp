/*
 * Turns one output time into a set of weighted earlier cursor positions, or into the empty plan.
 * Both ends of the exposure window are first mapped to source time, and the window is given up if
 * they fall in different mappings or if a click or held button touches it. The cursor is then read
 * at the frame's own time and at evenly spaced earlier times through one reader, which settles
 * once which events, clicks and smoothed path to use. One unsuitable reading empties the whole
 * plan, so a partial trail is never returned.
 */
#include "capture/CursorExposurePlan.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qf {

namespace {

constexpr double kSettlingGapSeconds = 0.35;
constexpr double kFullOpacity = 0.999;
// After leaving the capture the cursor's opacity falls linearly from 1 to 0 over this time.
constexpr double kExitFadeSeconds = 0.3;
constexpr double kMappingEndTolerance = 1e-6;

struct MappedTime {
  double sourceTime = 0;
  // Unset when there are no mappings. Two unset indexes compare equal, so an unedited recording
  // passes the same-mapping checks in build().
  std::optional<size_t> mappingIndex;
};

// Output ranges are half-open, so a time on a boundary belongs to the later mapping. With a
// mapping that plays source 1–2 at speed 2 from output 1, u = 1.25 gives 1 + 0.25 * 2 = 1.5.
std::optional<MappedTime> sourceTimeOf(std::span<const SegmentMapping> mappings, double u) {
  if (!std::isfinite(u) || u < 0) return std::nullopt;
  if (mappings.empty()) return MappedTime{u, std::nullopt};
  for (size_t i = 0; i < mappings.size(); ++i) {
    const auto& m = mappings[i];
    if (m.outputStartTime <= u && u < m.outputStartTime + m.outputDuration)
      return MappedTime{m.sourceStartTime + (u - m.outputStartTime) * m.playbackSpeed, i};
  }
  const auto& last = mappings.back();
  // Only the last mapping also accepts its end. The tolerance admits a frame time that rounding
  // pushed slightly past it, and the result is the exact source end, not a point beyond it.
  if (std::abs(u - (last.outputStartTime + last.outputDuration)) <= kMappingEndTolerance)
    return MappedTime{last.sourceStartTime + last.sourceDuration, mappings.size() - 1};
  return std::nullopt;
}

// The window includes both ends. Click times count under every capability, while pointer events
// are consulted only when they are exact.
bool hasPointerActivity(std::span<const RecordedPointerEvent> events, PointerEventCapability capability,
                        std::span<const double> clicks, double lo, double hi) {
  for (double click : clicks)
    if (click >= lo && click <= hi) return true;
  if (capability != PointerEventCapability::exact) return false;
  auto before = [](const RecordedPointerEvent* a, const RecordedPointerEvent* b) {
    // Equal times fall back to the sequence, so a down and an up at the same instant are applied
    // in the order they were recorded.
    if (a->timestamp != b->timestamp) return a->timestamp < b->timestamp;
    return a->sequence < b->sequence;
  };
  // Recorded events come in order; only a list out of order is copied and sorted.
  std::vector<const RecordedPointerEvent*> ordered;
  bool inOrder = true;
  const RecordedPointerEvent* previous = nullptr;
  for (const auto& event : events) {
    // NaN times must stay out, as they would break the ordering that the sort relies on.
    if (!std::isfinite(event.timestamp)) continue;
    if (previous && before(&event, previous)) inOrder = false;
    previous = &event;
  }
  if (!inOrder) {
    for (const auto& event : events)
      if (std::isfinite(event.timestamp)) ordered.push_back(&event);
    std::stable_sort(ordered.begin(), ordered.end(), before);
  }
  std::set<int64_t> held;
  // An event inside the window answers true at once. Earlier events only keep track of which
  // buttons are down, and every phase other than down releases its button.
  auto visit = [&](const RecordedPointerEvent& event) {
    if (event.timestamp >= lo && event.timestamp <= hi) return true;
    if (event.timestamp < lo) {
      if (event.phase == RecordedPointerEventPhase::down) held.insert(event.buttonNumber);
      else held.erase(event.buttonNumber);
    }
    return false;
  };
  // Events after the window change nothing.
  if (inOrder) {
    for (const auto& event : events) {
      if (!std::isfinite(event.timestamp)) continue;
      // Stopping here is right only because the events are visited in time order.
      if (event.timestamp > hi) break;
      if (visit(event)) return true;
    }
  } else {
    for (const auto* event : ordered) {
      if (event->timestamp > hi) break;
      if (visit(*event)) return true;
    }
  }
  return !held.empty();  // a button held down through the window
}

// An unset exclusion flag counts as not excluded.
bool isUsable(const CursorDataPoint& sample) { return sample.isInsideCapture() && !sample.isCaptureExcluded.value_or(false); }

// The sample at or before s and the one after it must both be usable, have the same cursor type
// and lie at most 0.35 s apart. After the last sample, s itself may be at most 0.35 s later.
// Samples at 0.8 and 1.2 are 0.4 s apart, so no time between them is settled.
bool isSampleSettled(std::span<const CursorDataPoint> samples, double s) {
  const auto k = cursorEventIndexAtOrBefore(samples, s);
  if (!k || !isUsable(samples[*k])) return false;
  if (*k + 1 == samples.size()) return s - samples[*k].timestamp <= kSettlingGapSeconds;
  const auto& next = samples[*k + 1];
  return isUsable(next) && next.cursorType() == samples[*k].cursorType() &&
         next.timestamp - samples[*k].timestamp <= kSettlingGapSeconds;
}

// Checks the samples within lo to hi, which must be in time order. The sample before lo is
// skipped, as isSampleSettled judges that one.
bool changesTypeOrLeaves(InferredCursorType type, std::span<const CursorDataPoint> samples, double lo, double hi) {
  const auto start = cursorEventIndexAtOrBefore(samples, lo);
  for (size_t i = start ? *start : 0; i < samples.size() && samples[i].timestamp <= hi; ++i) {
    if (samples[i].timestamp < lo) continue;
    if (!isUsable(samples[i]) || samples[i].cursorType() != type) return true;
  }
  return false;
}

struct CursorReading {
  Point point;
  double opacity = 0;
  std::optional<InferredCursorType> type;
};

// Keeps a reference to the inputs and pointers into their timeline, so it must not outlive either.
class CursorReader {
public:
  explicit CursorReader(const CursorExposurePlan::Inputs& inputs) : inputs_(inputs) {
    // Static so that timeline_ still points at a live, empty timeline after the constructor when
    // the caller passed none.
    static const CursorSmoothingEngine::Timeline kNoTimeline;
    const auto& timeline = inputs.cursorSmoothingTimeline ? *inputs.cursorSmoothingTimeline : kNoTimeline;
    timeline_ = &timeline;
    trajectory_ = timeline.timeBasedTrajectory ? &*timeline.timeBasedTrajectory : nullptr;
    events_ = trajectory_ ? std::span<const CursorDataPoint>(trajectory_->events) : std::span<const CursorDataPoint>(timeline.events);
    clicks_ = trajectory_ ? std::span<const double>(trajectory_->clickTimestamps) : inputs.clickTimestamps;
    // The fallback is the caller's click list, even when clicks_ comes from the trajectory.
    holdClicks_ = inputs.holdClicks ? *inputs.holdClicks : inputs.clickTimestamps;
    // Set only if the events being sampled are the timeline's own span; otherwise read() does
    // without the timeline's smoothed positions.
    handed_ = inputs.cursorSmoothingTimeline && cursorEventsShareSpan(events_, timeline.events) ? &timeline : nullptr;
  }

  std::span<const CursorDataPoint> timelineEvents() const { return timeline_->events; }

  std::optional<CursorReading> read(double s) const {
    if (trajectory_ && trajectory_->sourceRuns) {
      const auto& runs = *trajectory_->sourceRuns;
      // Runs are half-open, and an empty run list rejects every time.
      if (std::none_of(runs.begin(), runs.end(), [&](const auto& run) { return s >= run.lower && s < run.upper; }))
        return std::nullopt;
    }
    const auto sample = CursorTimeBasedTrajectory::sample(events_, inputs_.motionCursorLevel, inputs_.cursorSmoothingDisabled,
                                                          clicks_, CursorSmoothingAdaptiveConfig::defaultConfig(), holdClicks_,
                                                          handed_, s, inputs_.outsideHoldSeconds);
    using CursorSmoothingEngine::ClickMode;
    CursorReading reading{sample.point, sample.opacity, sample.cursorType};
    // The cursor has left the capture: it stays at its exit point, fully visible up to the hold
    // time if there is one, then fades. This comes before the isHidden test, so a hidden sample
    // that has an exit point can still be drawn.
    if ((!sample.phase || *sample.phase == ClickMode::post) && sample.exitPoint && sample.exitTime) {
      reading.point = *sample.exitPoint;
      const auto hold = CursorTimeBasedTrajectory::latestClickTime(holdClicks_, *sample.exitTime, inputs_.outsideHoldSeconds);
      if (hold && s <= *hold) {
        reading.opacity = 1;
        return reading;
      }
      // The fade starts at the later of exit and hold. With an exit at 2.0 and no hold, s = 2.15
      // gives f = 0.5 and opacity 0.5.
      const double f = (s - (hold ? std::max(*sample.exitTime, *hold) : *sample.exitTime)) / kExitFadeSeconds;
      if (!(f >= 0 && f < 1)) return std::nullopt;
      reading.opacity = 1 - f;
      return reading;
    }
    if (sample.isHidden) return std::nullopt;
    // In the other click phases the sampler's own point and opacity stand. Only ClickMode::none
    // goes on to full opacity and the smoothed position.
    if (!sample.phase || *sample.phase != ClickMode::none) return reading;
    reading.opacity = 1;
    if (!inputs_.cursorSmoothingDisabled && handed_)
      if (auto smoothed = interpolatedCursorPosition(*handed_, s)) reading.point = *smoothed;
    return reading;
  }

private:
  const CursorExposurePlan::Inputs& inputs_;
  const CursorSmoothingEngine::Timeline* timeline_ = nullptr;
  const CursorTimeBasedTrajectory* trajectory_ = nullptr;
  std::span<const CursorDataPoint> events_;
  std::span<const double> clicks_;
  std::span<const double> holdClicks_;
  const CursorSmoothingEngine::Timeline* handed_ = nullptr;
};

}  // namespace

const CursorExposurePlan& CursorExposurePlan::empty() {
  static const CursorExposurePlan plan{};
  return plan;
}

CursorExposurePlan CursorExposurePlan::build(const Inputs& inputs, double t) {
  double exposure = 0;
  int count = 0;
  double trailOpacity = 0;
  switch (inputs.strength) {
    case MotionBlurStrength::off: return empty();
    case MotionBlurStrength::subtle: exposure = 1.0 / 120; count = 3; trailOpacity = 0.22; break;
    case MotionBlurStrength::strong: exposure = 1.0 / 48; count = 7; trailOpacity = 0.52; break;
  }
  if (!std::isfinite(t) || t < 0) return empty();
  // Near the start the window shrinks instead of reaching below zero: at t = 0.005 it runs from 0
  // to 0.005.
  const double t0 = std::max(t - exposure, 0.0);
  const auto s = sourceTimeOf(inputs.segmentMappings, t);
  const auto s0 = sourceTimeOf(inputs.segmentMappings, t0);
  // The exposure window must not straddle a cut or a speed change.
  if (!s || !s0 || s->mappingIndex != s0->mappingIndex) return empty();
  // The scans below need lo <= hi, whichever way source time runs in the mapping.
  const double lo = std::min(s0->sourceTime, s->sourceTime);
  const double hi = std::max(s0->sourceTime, s->sourceTime);
  if (hasPointerActivity(inputs.pointerEvents, inputs.pointerEventCapability, inputs.clickTimestamps, lo, hi)) return empty();

  const CursorReader reader(inputs);
  const auto timelineEvents = reader.timelineEvents();
  const auto now = reader.read(s->sourceTime);
  if (!now || now->opacity < kFullOpacity || !now->type || !isSampleSettled(timelineEvents, s->sourceTime) ||
      changesTypeOrLeaves(*now->type, timelineEvents, lo, hi))
    return empty();

  CursorExposurePlan plan;
  plan.trailOpacity = trailOpacity;
  // Weights rise linearly and are divided by their sum: 3 samples give 1/6, 2/6 and 3/6, and 7
  // samples divide by 28.
  const double totalWeight = count * (count + 1) / 2.0;
  for (int i = 0; i < count; ++i) {
    // Times start at t0 and stop one step short of t, where the cursor itself is drawn.
    const double ti = t0 + (t - t0) * i / count;
    const auto si = sourceTimeOf(inputs.segmentMappings, ti);
    // Giving up on the whole plan, instead of skipping a sample, keeps the weights summing to 1.
    if (!si || si->mappingIndex != s->mappingIndex || !isSampleSettled(timelineEvents, si->sourceTime)) return empty();
    const auto reading = reader.read(si->sourceTime);
    if (!reading || reading->opacity < kFullOpacity || reading->type != now->type) return empty();
    plan.trail.push_back({si->sourceTime, reading->point, reading->opacity, (i + 1) / totalWeight});
  }
  return plan;
}

}  // namespace qf
