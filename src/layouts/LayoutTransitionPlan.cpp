/*
 * Turns changes of presentation at section boundaries into timed dips and morphs, and samples them
 * for a given output time. The build step groups the mappings into runs of contiguous playback,
 * looks for changes strictly inside each run, converts them to output time and limits each event
 * by its neighbours. The two samplers bisect by start time, so they need the events in the sorted
 * order that the build leaves them in.
 */
#include "layouts/LayoutTransitionPlan.h"

#include "layouts/LayoutGeometry.h"
#include "model/AnimationCurves.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qf {
namespace {

// Contiguous playback: a mapping continues a run when both its source and output starts meet the
// previous mapping's ends.
constexpr double runJoinTolerance = 0.0000001;

// Works on copies so that both transitions can be set to cut. Presentations that differ just in
// their transition count as equal and cause no event.
bool sameIgnoringTransition(PresentationSpec a, PresentationSpec b) {
  a.transition = LayoutTransition::cut;
  b.transition = LayoutTransition::cut;
  return a == b;
}

template <typename Event>
const Event* lastStartingAtOrBefore(std::span<const Event> events, double t) {
  // Finds the first event starting after t, so the one before it is the latest that has started.
  // With starts 1 and 3, t = 3 gives the second event and t = 0.5 gives null.
  auto after = std::upper_bound(events.begin(), events.end(), t, [](double time, const Event& e) { return time < e.start; });
  if (after == events.begin()) return nullptr;
  return &*std::prev(after);
}

}  // namespace

LayoutTransitionPlan LayoutTransitionPlan::build(const SelectedVariantRenderInput& input,
                                                 std::span<const SegmentMapping> givenMappings, double sourceDuration) {
  LayoutTransitionPlan plan;
  const LayoutRenderAdapter adapter(input);
  std::vector<SegmentMapping> mappings(givenMappings.begin(), givenMappings.end());
  // Without mappings the source counts as played once, uncut, at speed 1. The filter below removes
  // this entry again when the duration is not positive.
  if (mappings.empty()) mappings.push_back(SegmentMapping{0, 0, sourceDuration, sourceDuration, 1});
  // The negated comparisons also drop NaN values. The conversions below divide by playbackSpeed,
  // so it must be positive.
  std::erase_if(mappings, [](const SegmentMapping& m) { return !(m.sourceDuration > 0) || !(m.playbackSpeed > 0); });

  std::vector<std::vector<SegmentMapping>> runs;
  for (const auto& m : mappings) {
    if (!runs.empty()) {
      const SegmentMapping& previous = runs.back().back();
      if (std::abs(previous.sourceStartTime + previous.sourceDuration - m.sourceStartTime) < runJoinTolerance &&
          std::abs(previous.outputStartTime + previous.outputDuration - m.outputStartTime) < runJoinTolerance) {
        runs.back().push_back(m);
        continue;
      }
    }
    runs.push_back({m});
  }

  for (const auto& run : runs) {
    double runStart = run.front().sourceStartTime;
    double runEnd = run.back().sourceStartTime + run.back().sourceDuration;
    // Uses the first mapping that ends after s, so a time on a join belongs to the later mapping;
    // the end of the run matches none and falls back to the last. A mapping from source 5 to
    // output 4 at speed 2 takes s = 7 to 4 + 2 / 2 = 5.
    auto outputTime = [&](double s) {
      const SegmentMapping* chosen = &run.back();
      for (const auto& m : run)
        if (s < m.sourceStartTime + m.sourceDuration) {
          chosen = &m;
          break;
        }
      return chosen->outputStartTime + (s - chosen->sourceStartTime) / chosen->playbackSpeed;
    };

    std::vector<double> candidates;
    // Boundaries on the edge of a run are left out, so a section change that coincides with a cut
    // gets no event.
    for (const auto& s : input.sections)
      for (double b : {s.sourceStart, s.sourceEnd})
        if (b > runStart && b < runEnd) candidates.push_back(b);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    struct Change {
      double source;
      PresentationSpec outgoing;
      PresentationSpec incoming;
    };
    std::vector<Change> changes;
    for (double b : candidates) {
      // The outgoing side is sampled at the largest double below the boundary, the incoming side
      // at the boundary itself.
      PresentationSpec outgoing = adapter.presentation(std::nextafter(b, -std::numeric_limits<double>::infinity()));
      PresentationSpec incoming = adapter.presentation(b);
      if (!sameIgnoringTransition(outgoing, incoming)) changes.push_back({b, std::move(outgoing), std::move(incoming)});
    }

    for (std::size_t i = 0; i < changes.size(); ++i) {
      const Change& change = changes[i];
      LayoutTransition transition = change.incoming.transition;
      // Cuts are skipped here and not filtered out earlier, because they still limit the room of
      // the changes next to them.
      if (transition == LayoutTransition::cut) continue;
      double boundary = outputTime(change.source);
      double previous = outputTime(i == 0 ? runStart : changes[i - 1].source);
      double next = outputTime(i + 1 == changes.size() ? runEnd : changes[i + 1].source);
      // Half the gap on each side keeps neighbouring events from overlapping. For dips at 1.0 and
      // 1.2 the room between them is 0.1 each, less than the 0.16 limit, so the first ends at 1.1
      // where the second starts.
      double roomBefore = (boundary - previous) * 0.5;
      double roomAfter = (next - boundary) * 0.5;
      if (transition == LayoutTransition::fadeThroughBackground) {
        plan.dips.push_back({boundary - std::min(roomBefore, maximumDipHalfSeconds), boundary,
                             boundary + std::min(roomAfter, maximumDipHalfSeconds)});
      } else {
        plan.morphs.push_back({boundary - std::min(roomBefore, maximumMorphHalfSeconds), boundary,
                               boundary + std::min(roomAfter, maximumMorphHalfSeconds), change.outgoing, change.incoming});
      }
    }
  }
  // Runs follow the order of the mappings, which need not be output order, while the samplers
  // bisect by start.
  auto byStart = [](const auto& a, const auto& b) { return a.start < b.start; };
  std::stable_sort(plan.dips.begin(), plan.dips.end(), byStart);
  std::stable_sort(plan.morphs.begin(), plan.morphs.end(), byStart);
  return plan;
}

double LayoutTransitionPlan::dipOpacity(std::span<const Dip> dips, double t) {
  if (!std::isfinite(t) || dips.empty()) return 1;
  const Dip* dip = lastStartingAtOrBefore(dips, t);
  if (!dip || t > dip->end) return 1;
  double x = 0;
  // Here start <= t < boundary, so the divisor is positive. For a dip from 0.84 over 1 to 1.16, t
  // = 0.92 gives x = 0.5 and an opacity of 0.5.
  if (t < dip->boundary) x = (dip->boundary - t) / (dip->boundary - dip->start);
  else if (dip->end > dip->boundary) x = (t - dip->boundary) / (dip->end - dip->boundary);
  x = std::isfinite(x) ? layout::clamp01(x) : 0;
  return x * x * (3 - 2 * x);
}

std::optional<LayoutMorphState> LayoutTransitionPlan::morph(std::span<const Morph> morphs, double t) {
  if (!std::isfinite(t) || morphs.empty()) return std::nullopt;
  const Morph* m = lastStartingAtOrBefore(morphs, t);
  if (!m || t > m->end || !(m->start < m->end)) return std::nullopt;
  double p;
  // Each side covers half of the progress whatever its length: 0 to 0.5 before the boundary and
  // 0.5 to 1 after it. Progress therefore passes 0.5 at the boundary even when one side was
  // shortened by a close neighbour.
  if (t < m->boundary) p = m->boundary - m->start > 0 ? (t - m->start) / (m->boundary - m->start) * 0.5 : 0.5;
  else p = m->end - m->boundary > 0 ? 0.5 + (t - m->boundary) / (m->end - m->boundary) * 0.5 : 1;
  p = layout::clamp01(p);
  double eased = AnimationCurves::smootherstep(p);
  if (std::isnan(eased)) eased = 0;
  return LayoutMorphState{m->outgoing, m->incoming, p, eased};
}

}  // namespace qf
