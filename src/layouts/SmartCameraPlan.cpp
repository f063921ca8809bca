/*
 * Plans how the camera card shrinks, hides and comes back as the pointer moves near it, then
 * samples that plan at a given time. make turns pointer samples into time-ordered intervals:
 * samples become activities, their times and the policy deadlines become boundaries, and a state
 * machine walks the boundaries once, choosing a state and transition for each stretch. evaluate
 * finds the interval for a time, blends its transition and applies the zoom ceiling. Each decision
 * builds on the interval before it, so the walk must run in time order.
 */
#include "layouts/SmartCameraPlan.h"

#include "layouts/LayoutGeometry.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qf {
namespace {

using namespace layout;
using State = CameraPresentationState;

// Deadlines are sums of doubles, so a boundary at end + duration may subtract back to slightly
// less than the duration; this slack lets it count as reached.
constexpr double epsilon = 1e-9;
// An exact contact that shares its time with the next sample still occupies one 600th of a second.
constexpr double exactContactSeconds = 1.0 / 600.0;

// Relies on the enum running from normal to hidden; a higher rank means a less visible camera.
int rank(State state) { return static_cast<int>(state); }
State higher(State a, State b) { return rank(a) >= rank(b) ? a : b; }
double restingOpacity(State state) { return state == State::hidden ? 0 : 1; }

struct Activity {
  double start;
  double end;
  int epoch;
  Rect footprint;
  bool exactContact;
};

// Finds activities overlapping a time range. The list must be sorted by start and must outlive the
// index unchanged, because it is held by reference and longest_ is measured once.
class ActivityIndex {
public:
  explicit ActivityIndex(const std::vector<Activity>& list) : list_(list) {
    for (const auto& a : list_) longest_ = std::max(longest_, a.end - a.start);
  }
  // Calls `visit` for each interval with start < hi and end > lo; stops when it returns true.
  template <typename Visit>
  bool any(double lo, double hi, Visit visit) const {
    // An activity that began before lo may still be running, so the search backs up by the longest
    // length. With one activity from 2 to 5 and lo at 4, it starts from 4 - 3 = 1 and finds it.
    auto first = std::lower_bound(list_.begin(), list_.end(), lo - longest_,
                                  [](const Activity& a, double t) { return a.start < t; });
    for (auto it = first; it != list_.end() && it->start < hi; ++it)
      if (it->end > lo && visit(*it)) return true;
    return false;
  }

private:
  const std::vector<Activity>& list_;
  double longest_ = 0;
};

}  // namespace

const Rect& SmartCameraFootprints::footprint(CameraPresentationState state) const {
  switch (state) {
    case State::normal: return normal;
    case State::bubble: return bubble;
    // Hidden shares the dot's rectangle, so the change from dot to hidden is a fade in place.
    case State::dot:
    case State::hidden: return dot;
  }
  return normal;
}

std::vector<SmartCameraPlan::Interval> SmartCameraPlan::makeIntervals(double D, const SmartCameraFootprints& footprints,
                                                                      std::span<const SmartCameraActivitySample> samples,
                                                                      const SmartCameraPolicy& policy) {
  std::vector<Interval> out;
  if (!(D > 0)) return out;
  const double g = policy.geometryScale;

  std::vector<const SmartCameraActivitySample*> kept;
  for (const auto& s : samples)
    if (std::isfinite(s.outputTime) && s.outputTime >= 0 && s.outputTime < D) kept.push_back(&s);
  std::stable_sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->outputTime < b->outputTime; });

  auto usable = [](const SmartCameraActivitySample& s) {
    return s.quality == SmartCameraActivityQuality::valid && s.footprint && s.footprint->width() > 0 && s.footprint->height() > 0;
  };
  std::vector<Activity> activity;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& sample = *kept[i];
    if (!usable(sample)) continue;
    const SmartCameraActivitySample* next = i + 1 < kept.size() ? kept[i + 1] : nullptr;
    double t = sample.outputTime;
    // An activity lasts until the next kept sample, even an unusable one, so a gap in the pointer
    // data ends the activity instead of stretching it.
    double e = next ? std::min(next->outputTime, D) : D;
    if (e <= t && sample.isExactContact) e = std::min(t + exactContactSeconds, D);
    if (t >= e) continue;
    Rect footprint = sample.footprint->standardized();
    if (next && next->quality == SmartCameraActivityQuality::valid && next->footprint && next->epoch == sample.epoch &&
        next->outputTime - t <= policy.maxAnticipation) {
      // The pointer is swept from this sample's place to the next one's.
      Rect swept = unionRect(footprint, *next->footprint);
      for (int k = 1; k <= 7; ++k) swept = unionRect(swept, lerpRect(footprint, *next->footprint, k / 8.0));
      footprint = swept;
    }
    activity.push_back({t, e, sample.epoch, footprint, sample.isExactContact});
  }
  const ActivityIndex index(activity);

  // States are decided only at boundaries, so times at which waits can run out are added as well.
  // An activity from 2 to 3 with a clearance of 0.5 adds 2, 3 and 3.5, among others.
  std::vector<double> boundaries{0, D};
  for (auto* s : kept)
    if (s->outputTime > 0 && s->outputTime < D) boundaries.push_back(s->outputTime);
  for (const auto& a : activity) {
    boundaries.push_back(a.start);
    boundaries.push_back(a.end);
    if (!a.exactContact) boundaries.push_back(std::min(a.start + policy.minimumThreatDuration, D));
    boundaries.push_back(std::min(a.end + policy.clearanceDuration, D));
    boundaries.push_back(std::min(a.end + policy.minimumHoldDuration, D));
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

  // Gives the least contracted state whose footprint the pointer leaves free. The approach margin
  // counts only against the normal frame, and not for exact contacts: with g at 2, a detail margin
  // of 4 and an approach margin of 10, the reach is 28 there and 8 for bubble and dot.
  auto requiredState = [&](const Activity& a) {
    Rect near = grownBy(a.footprint, g * policy.detailMargin + (a.exactContact ? 0 : g * policy.approachMargin));
    if (!touches(near, footprints.normal)) return State::normal;
    Rect close = grownBy(a.footprint, g * policy.detailMargin);
    if (!touches(close, footprints.bubble)) return State::bubble;
    if (!touches(close, footprints.dot)) return State::dot;
    return State::hidden;
  };
  auto activityTouches = [&](double lo, double hi, const Rect& target) {
    return index.any(lo, hi, [&](const Activity& a) { return touches(grownBy(a.footprint, g * policy.detailMargin), target); });
  };

  State current = State::normal;
  std::optional<double> episodeStart, clearanceStart, threatStart;
  std::size_t pointer = 0;
  std::size_t sampleCursor = 0;

  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const double a = boundaries[i], b = boundaries[i + 1];
    while (pointer < activity.size() && activity[pointer].end <= a) ++pointer;
    State required = State::normal;
    bool exact = false;
    int epoch = 0;
    bool found = false;
    // A contact lengthened to 1/600 s can overlap the activity after it, so two candidates are
    // examined and the more demanding one sets state, contact flag and epoch.
    for (std::size_t c = pointer; c < std::min(pointer + 2, activity.size()); ++c) {
      const Activity& candidate = activity[c];
      if (!(candidate.start < b) || (c > pointer && !(candidate.end > a))) break;
      State r = requiredState(candidate);
      if (!found || rank(r) > rank(required)) {
        required = r;
        exact = candidate.exactContact;
        epoch = candidate.epoch;
      }
      found = true;
    }
    if (!found) {
      while (sampleCursor + 1 < kept.size() && kept[sampleCursor + 1]->outputTime <= a) ++sampleCursor;
      epoch = kept.empty() ? 0 : kept[sampleCursor]->epoch;
    }

    enum class Step { keep, escalate, relax } step = Step::keep;
    // A new epoch starts afresh: the state and waits of the old one do not carry over.
    if (!out.empty() && epoch != out.back().epoch) {
      current = State::normal;
      episodeStart = clearanceStart = threatStart = std::nullopt;
      if (required != State::normal) {
        threatStart = a;
        step = Step::escalate;
      }
    } else if (rank(required) > rank(current)) {
      if (!threatStart) threatStart = a;
      step = Step::escalate;
    } else if (required == current) {
      threatStart = clearanceStart = std::nullopt;
    } else {
      if (!clearanceStart) clearanceStart = a;
      double episode = episodeStart.value_or(a);
      // Relaxing needs both waits to be over: the hold since the episode began and the clearance
      // since the demand dropped. With a hold of 1 and a clearance of 0.5, an episode from 2 whose
      // demand drops at 2.2 can relax from 3.
      if (policy.minimumHoldDuration > a - episode + epsilon || policy.clearanceDuration > a - *clearanceStart + epsilon)
        threatStart = std::nullopt;
      else
        step = Step::relax;
    }

    std::optional<State> target;
    auto markersBeforeRelax = std::tuple(episodeStart, clearanceStart, threatStart);
    if (step == Step::escalate) {
      // Hidden and exact contacts act at once; other threats must last minimumThreatDuration, so a
      // brief pass does not contract the camera.
      bool waiting = required != State::hidden && !exact && policy.minimumThreatDuration > a - *threatStart + epsilon;
      if (!waiting) {
        State next = State::hidden;
        // Other activity in the same stretch may block the required footprint, so higher ranks are
        // tried until one is free, with hidden as the last resort.
        for (int r = rank(required); r < rank(State::hidden); ++r) {
          auto candidate = static_cast<State>(r);
          if (!activityTouches(a, b, footprints.footprint(candidate))) {
            next = candidate;
            break;
          }
        }
        if (!episodeStart) episodeStart = a;
        clearanceStart = std::nullopt;
        target = next;
      }
    } else if (step == Step::relax) {
      // Relaxation can skip states, such as dot straight to normal, but only onto a free
      // footprint. Short of normal, episodeStart is kept, so the hold still counts from the first
      // contraction.
      if (!activityTouches(a, b, footprints.footprint(required))) {
        if (required == State::normal) episodeStart = clearanceStart = std::nullopt;
        threatStart = std::nullopt;
        target = required;
      }
    }

    Interval interval{a, b, epoch, current, std::nullopt, std::nullopt, restingOpacity(current), a, 0};
    const Interval* last = out.empty() ? nullptr : &out.back();
    if (!target) {
      // A running transition continues across boundaries with its original start and duration, so
      // its progress does not restart.
      if (last && last->state == current && last->transitionDuration > 0) {
        interval.transitionFrom = last->transitionFrom;
        interval.transitionFromFrame = last->transitionFromFrame;
        interval.transitionFromOpacity = last->transitionFromOpacity;
        interval.transitionStart = last->transitionStart;
        interval.transitionDuration = last->transitionDuration;
      }
    } else {
      interval.state = *target;
      if (!exact) {
        interval.transitionFrom = current;
        interval.transitionDuration = rank(*target) > rank(current) ? policy.contractionDuration : policy.restorationDuration;
        // A transition that interrupts another starts from the frame and opacity reached so far,
        // which avoids a jump. Fading from 1 to 0 with p at 0.25 gives 1 + (0 - 1) * 0.25 = 0.75.
        if (last && last->transitionDuration > 0) {
          double p = clamp01((a - last->transitionStart) / last->transitionDuration);
          Rect from = last->transitionFromFrame.value_or(footprints.footprint(last->transitionFrom.value_or(last->state)));
          interval.transitionFromFrame = lerpRect(from, footprints.footprint(last->state), p);
          interval.transitionFromOpacity = last->transitionFromOpacity + (restingOpacity(last->state) - last->transitionFromOpacity) * p;
        } else {
          interval.transitionFromOpacity = restingOpacity(current);
        }
      }
    }
    if (interval.transitionDuration > 0) {
      // A transition whose path the pointer crosses is not animated.
      Rect from = interval.transitionFromFrame.value_or(footprints.footprint(interval.transitionFrom.value_or(interval.state)));
      Rect path = unionRect(from, footprints.footprint(interval.state));
      // A blocked contraction takes its target at once. A blocked relaxation stays in the old
      // state, and its markers are put back so it can be tried again at a later boundary without
      // restarting the waits.
      if (activityTouches(a, a + interval.transitionDuration, path)) {
        bool wasRelaxation = rank(interval.state) < rank(current);
        interval.state = higher(interval.state, current);
        if (wasRelaxation) std::tie(episodeStart, clearanceStart, threatStart) = markersBeforeRelax;
        interval.transitionFrom = std::nullopt;
        interval.transitionFromFrame = std::nullopt;
        interval.transitionStart = a;
        interval.transitionDuration = 0;
        interval.transitionFromOpacity = restingOpacity(interval.state);
      }
    }
    if (exact) {
      interval.transitionFrom = std::nullopt;
      interval.transitionFromFrame = std::nullopt;
      interval.transitionDuration = 0;
      interval.transitionFromOpacity = restingOpacity(interval.state);
    }
    current = interval.state;

    if (last && last->end == interval.start && last->epoch == interval.epoch && last->state == interval.state &&
        last->transitionFrom == interval.transitionFrom && last->transitionStart == interval.transitionStart &&
        last->transitionDuration == interval.transitionDuration) {
      out.back().end = interval.end;
    } else {
      out.push_back(interval);
    }
  }
  return out;
}

SmartCameraPlan SmartCameraPlan::make(double duration, const SmartCameraFootprints& footprints,
                                      std::span<const SmartCameraActivitySample> samples, const SmartCameraPolicy& policy) {
  return SmartCameraPlan{duration, footprints, policy, makeIntervals(duration, footprints, samples, policy)};
}

CameraPresentationSample SmartCameraPlan::restingSample(CameraPresentationState state) const {
  return CameraPresentationSample{state, footprints.footprint(state).standardized(), restingOpacity(state)};
}

CameraPresentationSample SmartCameraPlan::evaluate(double t, double zoomProgress) const {
  if (!std::isfinite(t)) t = 0;
  t = std::clamp(t, 0.0, std::max(duration, 0.0));
  if (intervals.empty()) return restingSample(State::normal);
  // Ends are exclusive, so a time on a boundary belongs to the later interval; the full duration
  // matches none and takes the last one.
  auto it = std::upper_bound(intervals.begin(), intervals.end(), t, [](double time, const Interval& i) { return time < i.end; });
  const Interval& interval = it == intervals.end() ? intervals.back() : *it;
  CameraPresentationSample sample;
  if (interval.transitionFrom && interval.transitionDuration > 0) {
    double p = clamp01((t - interval.transitionStart) / interval.transitionDuration);
    Rect from = interval.transitionFromFrame.value_or(footprints.footprint(*interval.transitionFrom));
    sample.state = interval.state;
    sample.frame = lerpRect(from, footprints.footprint(interval.state), p);
    double target = restingOpacity(interval.state);
    sample.opacity = clamp01(interval.transitionFromOpacity + (target - interval.transitionFromOpacity) * p);
  } else {
    sample = restingSample(interval.state);
  }
  if (policy.bubbleZoomCeiling == SmartCameraPolicy::ZoomCeiling::bubble && zoomProgress > 0) {
    // The ceiling shrinks from normal to bubble with the zoom: for widths of 400 and 200, progress
    // 0.5 gives 300. A sample that exceeds it in neither direction is left alone.
    Rect ceiling = lerpRect(footprints.normal, footprints.bubble, std::min(zoomProgress, 1.0));
    if (ceiling.width() < sample.frame.width() || ceiling.height() < sample.frame.height()) {
      sample.frame = ceiling;
      sample.state = higher(sample.state, State::bubble);
      sample.opacity = clamp01(sample.opacity);
    }
  }
  return sample;
}

}  // namespace qf
