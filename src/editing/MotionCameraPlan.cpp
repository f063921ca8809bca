/*
 * Evaluates a finished plan at a given time and provides the checks and orderings that plan
 * building relies on. For a frame, `sample` asks `target` for the interpolated pose, `makeSample`
 * turns that pose into scale, pan and flags for the visible rectangle, and the pane-follow centre
 * is added if there is such a path. Times outside the segments give the rest pose. Lookups are
 * binary searches, so segments and cursor samples must already be in time order; the sort helpers
 * set that order for clips and input events.
 */
#include "editing/MotionCameraPlan.h"

#include "model/SegmentTimeMap.h"

#include <algorithm>
#include <cmath>

namespace qf {

double smootherstep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * t * (t * (6 * t - 15) + 10);
}

std::optional<Point> PaneFollowCameraPlan::center(double t) const {
  if (!(interval > 0) || centers.empty() || !std::isfinite(t) || t < 0) return std::nullopt;
  const double x = t / interval;
  const double fl = std::floor(x);
  // Compared as a double before the cast, because converting a value too large for size_t is
  // undefined.
  if (fl >= static_cast<double>(centers.size())) return std::nullopt;
  const auto i = static_cast<std::size_t>(fl);
  if (i >= follows.size() || !follows[i]) return std::nullopt;
  // Blends only between two neighbours that both follow; next to a gap the current centre is held
  // instead of drifting towards an unused entry. With an interval of 0.5, t = 1.2 gives x = 2.4,
  // which is 40% of the way from centre 2 to centre 3.
  if (i + 1 < centers.size() && i + 1 < follows.size() && follows[i + 1]) {
    const double u = x - fl;
    return Point{centers[i].x + (centers[i + 1].x - centers[i].x) * u, centers[i].y + (centers[i + 1].y - centers[i].y) * u};
  }
  return centers[i];
}

MotionCameraPlan::Target MotionCameraPlan::target(double t) const {
  if (!std::isfinite(t) || t < 0 || segments.empty()) return rest;
  // Finds the last segment starting at or before t. Segments are half-open, so at a shared border
  // the later one applies, and in a gap or after the end the rest pose does.
  auto after = std::upper_bound(segments.begin(), segments.end(), t, [](double time, const Segment& s) { return time < s.start; });
  if (after == segments.begin()) return rest;
  const Segment& s = *(after - 1);
  if (!(t < s.end) || !(s.start < s.end)) return rest;
  if (t == s.start) return s.from;
  // Equal poses are returned untouched, so a hold stays bit for bit constant rather than picking
  // up rounding from the weighted division below.
  if (s.from.scale == s.to.scale && s.from.focus == s.to.focus && s.from.progress == s.to.progress) return s.from;
  const double u = (t - s.start) / (s.end - s.start);
  double e = s.linear ? u : u * u * u * (u * (6 * u - 15) + 10);
  e = e <= 0 ? 0 : std::min(e, 1.0);
  const double s0 = s.from.scale, s1 = s.to.scale;
  Target result;
  // Going from scale 1, focus 0.5 to scale 2, focus 0.8, e = 0.5 gives scale 1.5 and focus (0.25 +
  // 0.8) / 1.5 = 0.7, where a plain mix would give 0.65.
  result.scale = s0 + e * (s1 - s0);
  // Weighted by scale so the zoomed content moves evenly while the scale changes.
  result.focus = {((1 - e) * s0 * s.from.focus.x + e * s1 * s.to.focus.x) / result.scale,
                  ((1 - e) * s0 * s.from.focus.y + e * s1 * s.to.focus.y) / result.scale};
  result.progress = s.from.progress + e * (s.to.progress - s.from.progress);
  result.followsCursor = s.from.followsCursor || s.to.followsCursor;
  return result;
}

MotionCameraPlan::Sample MotionCameraPlan::makeSample(const Target& pose) const {
  Sample sample;
  const double w = captureSize.width, h = captureSize.height;
  const Rect& v = visibleRect;
  // Without a usable visible rectangle or capture size the default sample is returned: scale 1,
  // centred, no pan.
  if (!(v.width() > 0) || !(v.height() > 0) || !(w > 0) || !(h > 0)) return sample;
  const double px = w * pose.focus.x, py = h * pose.focus.y;
  const double nx = (px - v.minX()) / v.width(), ny = (py - v.minY()) / v.height();
  sample.scale = pose.scale;
  sample.focus = pose.focus;
  sample.progress = pose.progress;
  // The pan is the focus's offset from the visible rectangle's centre, rescaled to the whole
  // capture. With a capture 1000 wide showing 100 to 900, focus 0.6 is at 600, nx is 0.625 and the
  // pan is 125.
  sample.pan = {w * (nx - 0.5), h * (ny - 0.5)};
  sample.followsCursorWithinSafeZone = pose.followsCursor && pose.scale > 1.0;
  if (sample.followsCursorWithinSafeZone) {
    const double hw = v.width() / (2 * pose.scale), hh = v.height() / (2 * pose.scale);
    constexpr double slack = 0.0001;
    // True if the window reaches past the visible rectangle on some side. The slack keeps a window
    // clamped exactly to the edge from counting through rounding.
    sample.allowsBackgroundReveal = px - hw < v.minX() - slack || v.maxX() + slack < px + hw || py - hh < v.minY() - slack || v.maxY() + slack < py + hh;
  }
  return sample;
}

MotionCameraPlan::Sample MotionCameraPlan::sample(double t) const {
  Sample result = makeSample(target(t));
  if (paneFollow) result.followWindowCenter = paneFollow->center(t);
  return result;
}

bool MotionCameraPlan::Clip::canFollowCursor() const {
  if (!automatic || !(target.scale > 1.0)) return false;
  // Also rejects an empty list, which the front() and back() calls below depend on.
  if (std::none_of(cursorSamples.begin(), cursorSamples.end(), [](const CursorAimEvent& e) { return e.point.has_value(); })) return false;
  for (const auto& click : clicks) {
    if (click.time < cursorSamples.front().time || click.time > cursorSamples.back().time) return false;
    auto after = std::upper_bound(cursorSamples.begin(), cursorSamples.end(), click.time,
                                  [](double time, const CursorAimEvent& e) { return time < e.time; });
    if (after == cursorSamples.begin()) return false;
    const auto& at = *(after - 1);
    if (!at.point) return false;
    if (at.time == click.time) continue;
    // Stricter than `cursorPoint`, which holds the last point when the next is missing: a click
    // between samples needs a known point on both sides, or the clip does not follow at all.
    if (after == cursorSamples.end() || !after->point || !(after->time > at.time)) return false;
  }
  return true;
}

bool MotionCameraPlan::Clip::matches(const Uuid& regionId, int otherEpoch, double otherEnd) const {
  // The start is not compared, so a clip still matches after its start has moved.
  return id == regionId && epoch == otherEpoch && std::abs(end - otherEnd) < 1e-6;
}

std::vector<MotionCameraPlan::Clip> MotionCameraPlan::resolveCursorFollow(std::vector<Clip> clips) {
  for (auto& clip : clips) clip.target.followsCursor = clip.canFollowCursor();
  return clips;
}

std::vector<Uuid> MotionCameraPlan::regionIDs(const std::vector<Clip>& clips) {
  std::vector<Uuid> ids;
  ids.reserve(clips.size());
  for (const auto& clip : clips) ids.push_back(clip.id);
  return ids;
}

void MotionCameraPlan::sortClips(std::vector<Clip>& clips) {
  std::stable_sort(clips.begin(), clips.end(), [](const Clip& a, const Clip& b) {
    if (a.start != b.start) return a.start < b.start;
    // Ties are settled by id, so the result does not depend on the order of the input.
    return a.id.toString() < b.id.toString();
  });
}

void MotionCameraPlan::sortCursorAimEvents(std::vector<CursorAimEvent>& events) {
  // Stable, so events at the same time keep their order, and `cursorPoint` then uses the last of
  // them.
  std::stable_sort(events.begin(), events.end(), [](const CursorAimEvent& a, const CursorAimEvent& b) { return a.time < b.time; });
}

void MotionCameraPlan::sortCursorSamples(std::vector<CursorDataPoint>& samples) {
  std::stable_sort(samples.begin(), samples.end(), [](const CursorDataPoint& a, const CursorDataPoint& b) { return a.timestamp < b.timestamp; });
}

void MotionCameraPlan::sortPointerEvents(std::vector<RecordedPointerEvent>& events) {
  std::stable_sort(events.begin(), events.end(), [](const RecordedPointerEvent& a, const RecordedPointerEvent& b) {
    if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
    return a.sequence < b.sequence;
  });
}

// An empty list is valid. Entries must be in order in both source and output time; gaps are
// allowed, overlaps only up to a microsecond of rounding. A 3 s source at speed 2 must have an
// output of 1.5 s, give or take half a tick.
bool MotionCameraPlan::mappingsAreValid(std::span<const SegmentMapping> mappings) {
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const auto& m = mappings[i];
    const double speed = static_cast<double>(m.playbackSpeed);
    if (!std::isfinite(m.sourceStartTime) || !std::isfinite(m.outputStartTime) || !std::isfinite(m.sourceDuration) || !std::isfinite(m.outputDuration))
      return false;
    if (!std::isfinite(speed) || !(speed > 0)) return false;
    if (m.sourceStartTime < 0 || m.outputStartTime < 0 || !(m.sourceDuration > 0) || !(m.outputDuration > 0)) return false;
    // Output lengths are whole ticks of the time map, so they may differ from length ÷ speed by half a tick.
    if (!(std::abs(m.sourceDuration / speed - m.outputDuration) < 0.5 / SegmentTimeMap::kTicksPerSecond + 1e-9)) return false;
    if (i > 0) {
      const auto& p = mappings[i - 1];
      if (p.sourceStartTime + p.sourceDuration - 1e-6 > m.sourceStartTime) return false;
      if (p.outputStartTime + p.outputDuration - 1e-6 > m.outputStartTime) return false;
    }
  }
  return true;
}

bool MotionCameraPlan::rectContainsPoint(const Rect& rect, Point p) {
  // Unlike `insideCrop`, this includes the right and bottom edges.
  return std::isfinite(p.x) && std::isfinite(p.y) && rect.minX() <= p.x && p.x <= rect.maxX() && rect.minY() <= p.y && p.y <= rect.maxY();
}

}  // namespace qf
