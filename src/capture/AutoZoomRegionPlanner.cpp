/*
 * Turns clicks into zoom regions in one pass over a time-sorted copy. Each click either extends
 * the newest region or opens another, cutting the previous one short where they would overlap.
 * Three lists grow in step, so their last elements all describe the newest region: the draft, the
 * bounds of its focus points and the time of its latest click.
 */
#include "capture/AutoZoomRegionPlanner.h"

#include <algorithm>

namespace qf::AutoZoomRegionPlanner {

namespace {

struct TargetAggregate {
  std::optional<Rect> bounds;
};

// The interaction point wins over the rectangle's centre; with neither, only time can decide a
// merge.
std::optional<Point> focusPoint(const Candidate& candidate) {
  if (candidate.normalizedInteractionPoint) return candidate.normalizedInteractionPoint;
  if (candidate.normalizedTargetRect) return candidate.normalizedTargetRect->center();
  return std::nullopt;
}

Rect unionWith(const Rect& bounds, Point point) {
  const double minX = std::min(bounds.minX(), point.x);
  const double minY = std::min(bounds.minY(), point.y);
  const double maxX = std::max(bounds.maxX(), point.x);
  const double maxY = std::max(bounds.maxY(), point.y);
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

}  // namespace

std::vector<RegionDraft> plan(std::span<const Candidate> candidates, double durationSeconds) {
  const double latestEnd = std::max(durationSeconds - kEndMarginSeconds, 0.0);
  std::vector<Candidate> sorted(candidates.begin(), candidates.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Candidate& a, const Candidate& b) { return a.timestamp < b.timestamp; });

  std::vector<RegionDraft> drafts;
  std::vector<TargetAggregate> aggregates;
  std::vector<double> lastMergedClick;
  for (const Candidate& candidate : sorted) {
    const double t = candidate.timestamp;
    const double end = std::min(t + kRegionLengthSeconds, latestEnd);
    // Drops clicks at or past the end margin: in a 10 s recording nothing starts from 9.3 s on.
    if (t >= end) continue;
    const auto focus = focusPoint(candidate);
    if (!drafts.empty()) {
      RegionDraft& previous = drafts.back();
      TargetAggregate& aggregate = aggregates.back();
      const double s = previous.startTime;
      const double e = s + previous.duration;
      const bool nearInTime = s <= end + kMergeGapSeconds && t <= e + kMergeGapSeconds;
      bool nearInPlace = false;
      if (focus) {
        // A region built only from bare clicks has no bounds, so a click with a focus can join it
        // only through the 2 s window below.
        if (aggregate.bounds) {
          const Rect merged = unionWith(*aggregate.bounds, *focus);
          nearInPlace = merged.width() <= kMergeExtent && merged.height() <= kMergeExtent;
        }
      } else {
        // Measured from the latest merged click, not the region's start, so a run of closely
        // spaced bare clicks can keep a region growing.
        nearInPlace = t - lastMergedClick.back() <= kMergeGapSeconds;
      }
      // Under 2 s from the region's start, place no longer matters.
      if (nearInTime && (nearInPlace || t - s < kMergeWindowSeconds)) {
        const double start = std::min(s, t);
        const double mergedEnd = std::min(latestEnd, std::max(end, e));
        previous.startTime = start;
        previous.duration = mergedEnd - start;
        if (candidate.normalizedTargetRect) previous.normalizedTargetRect = candidate.normalizedTargetRect;
        if (focus) aggregate.bounds = aggregate.bounds ? unionWith(*aggregate.bounds, *focus) : Rect(*focus, {});
        lastMergedClick.back() = t;
        continue;
      }
      // The newer click takes over at its own time: a region 0 to 4 ends at 3 when a distant click
      // comes at 3. For one at 4.3, min keeps the end at 4.
      if (t <= e + kMergeGapSeconds) previous.duration = std::min(e, t) - s;
    }
    drafts.push_back(RegionDraft{t, end - t, candidate.normalizedTargetRect});
    aggregates.push_back(TargetAggregate{focus ? std::optional<Rect>(Rect(*focus, {})) : std::nullopt});
    lastMergedClick.push_back(t);
  }
  return drafts;
}

}  // namespace qf::AutoZoomRegionPlanner
