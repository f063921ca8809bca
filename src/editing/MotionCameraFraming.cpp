// Where the camera looks during a zoom clip: the region's aim point, the clamp that keeps the
// zoomed window on the content, click-to-click pans and the framing of all clicks at once.
#include "editing/MotionCameraGeometry.h"
#include "editing/MotionCameraPlan.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

using motion::deadZoneRetarget;
using motion::insideCrop;
using motion::windowClamp;

constexpr double kMinimumPanSeconds = 0.3;
// The steepest slope of the smootherstep that eases these pans. Stretching the duration by it
// makes the pan's peak speed, not its average, equal to the pan speed factor in windows per
// second.
constexpr double kPanDurationFactor = 1.875;

// Steps 2 and 3 of the click pans from `focus`; none when they do not fit.
std::optional<std::vector<MotionCameraPlan::Segment>> plannedPans(const MotionCameraPlan::Clip& clip, Point focus, const MotionCameraPlan::Tuning& tuning,
                                                                   double holdStart, double holdEnd, const Rect& frame, Size capture) {
  using Target = MotionCameraPlan::Target;
  const Target& t = clip.target;
  const double w = capture.width, h = capture.height;
  // Focus, progress and time of the last planned pose; each accepted pan moves them on. Clicks are
  // expected in time order, since a pan that would start before `s` makes the whole plan fail.
  Point f = focus;
  double q = t.progress;
  double s = holdStart;
  std::vector<MotionCameraPlan::Segment> out;
  for (const auto& click : clip.clicks) {
    if (click.time < clip.start) continue;
    const Point c{w * f.x, h * f.y};
    const double ox = click.point.x - c.x, oy = click.point.y - c.y;
    // The dead zone is taken around the current focus, so the result depends on the pans already
    // planned. Clamping comes before measuring, so the distance covers only what the camera can
    // really travel.
    const Point g = windowClamp(deadZoneRetarget(click.point, c, tuning.deadZoneFraction, t.scale, frame), t.scale, clip.edgeRevealFraction, frame, capture);
    const double d = std::hypot(w * (g.x - f.x) / frame.width(), h * (g.y - f.y) / frame.height());
    // Less than half a percent of a window is not worth a pan.
    if (t.scale * d < 0.005) continue;
    // Just after the zoom-in, a click that is already in view does not move the camera; one
    // outside the window still does.
    if (click.time < holdStart + tuning.minimumHold && std::abs(ox) <= frame.width() / (2 * t.scale) && std::abs(oy) <= frame.height() / (2 * t.scale))
      continue;
    const double duration = std::max(t.scale * d / tuning.panSpeedFactor * kPanDurationFactor, kMinimumPanSeconds);
    // The pan ends as the click happens, so the camera has arrived by then. At scale 2 a distance
    // of 0.2 is 0.4 of a window and takes 0.4 × 1.875 = 0.75 s at pan speed 1: a click at 5 s pans
    // from 4.25 s, and with a minimum hold of 0.6 s the previous pose must have begun by 3.65 s.
    const double e = std::min(holdEnd, click.time);
    const double ps = e - duration;
    if (s + tuning.minimumHold > ps) return std::nullopt;
    const Target before{t.scale, f, q, t.followsCursor};
    const Target after{t.scale, g, 1.0, t.followsCursor};
    out.push_back({s, ps, before, before, false});
    out.push_back({ps, e, before, after, false});
    f = g;
    q = 1.0;
    s = e;
  }
  const Target last{t.scale, f, q, t.followsCursor};
  out.push_back({s, holdEnd, last, last, false});
  return out;
}

}  // namespace

// Anchors the dead zone at the frame's centre, so aims near the middle leave the view centred.
// With frame and capture 1000 wide from 0, scale 2 and fraction 0.76, the dead zone reaches 190
// points: an aim at 600 keeps the centre at 500, one at 800 moves it to 610, returned as 0.61.
Point MotionCameraPlan::framedFocus(Point aim, double scale, double deadZoneFraction, double edgeRevealFraction, const Rect& frame, Size capture) {
  return windowClamp(deadZoneRetarget(aim, frame.center(), deadZoneFraction, scale, frame), scale, edgeRevealFraction, frame, capture);
}

// Returns capture points, not normalised ones. Presses and samples are searched in the order given
// within [a, b), so they must be sorted for the earliest to win. Under a crop there is no fallback
// to the target's midpoint or the frame's centre, as either may lie outside the visible part; the
// result is then none.
std::optional<Point> MotionCameraPlan::regionFocusPoint(const ZoomRegion& region, std::span<const CursorDataPoint> insideSamples,
                                                        std::span<const RecordedPointerEvent> presses, const std::optional<SourceCropGeometry>& crop,
                                                        double a, double b, Size capture, const Rect& frame) {
  const double w = capture.width, h = capture.height;
  auto firstPress = [&]() -> std::optional<Point> {
    for (const auto& press : presses)
      if (a <= press.timestamp && press.timestamp < b && insideCrop(crop, press.locationInCapture)) return press.locationInCapture;
    return std::nullopt;
  };
  auto firstSample = [&]() -> std::optional<Point> {
    for (const auto& sample : insideSamples) {
      const Point p{sample.x, sample.y};
      if (a <= sample.timestamp && sample.timestamp < b && insideCrop(crop, p)) return p;
    }
    return std::nullopt;
  };
  const auto& rect = region.normalizedTargetRect;
  // A target whose midpoint is not finite is treated as if there were none.
  if (rect && std::isfinite(rect->midX()) && std::isfinite(rect->midY())) {
    const Point p{w * rect->midX(), h * rect->midY()};
    if (region.type == ZoomType::custom) {
      if (!crop) return p;
      const Rect scaled(w * rect->minX(), h * rect->minY(), w * rect->width(), h * rect->height());
      // Under a crop the aim is the centre of the visible part of the target. Rectangles that
      // merely touch share no area and give none.
      auto common = scaled.intersection(crop->cropRect);
      if (!common || !(common->width() > 0) || !(common->height() > 0)) return std::nullopt;
      return common->center();
    }
    if (auto press = firstPress()) return press;
    if (!crop) return p;
    return firstSample();
  }
  if (region.type == ZoomType::custom) return crop ? std::nullopt : std::optional(frame.center());
  if (auto press = firstPress()) return press;
  if (auto sample = firstSample()) return sample;
  return crop ? std::nullopt : std::optional(frame.center());
}

std::optional<std::vector<MotionCameraPlan::Segment>> MotionCameraPlan::clickPanSegments(const Clip& clip, const Tuning& tuning, double holdStart,
                                                                                         double holdEnd, const Rect& frame, Size capture) {
  // A clip that is not automatic holds its pose throughout, whatever its clicks. For automatic
  // clips, none means that the pans do not fit.
  if (!clip.automatic) return std::vector<Segment>{{holdStart, holdEnd, clip.target, clip.target, false}};
  return plannedPans(clip, clip.target.focus, tuning, holdStart, holdEnd, frame, capture);
}

MotionCameraPlan::Target MotionCameraPlan::framingTarget(const Clip& clip, const Rect& frame, Size capture) {
  std::vector<Point> points;
  for (const auto& click : clip.clicks)
    if (click.time >= clip.start) points.push_back(click.point);
  if (points.empty()) return clip.target;
  double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (const auto& p : points) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  const double boxWidth = maxX - minX, boxHeight = maxY - minY;
  // The box around the clicks may fill at most 88% of the window. With a frame 1000 wide and
  // clicks at x = 200 and 750, the box is 550 wide and allows 880 / 550 = 1.6. A box without
  // extent on an axis sets no limit there, which also avoids dividing by zero.
  const double sx = boxWidth > 0 ? 0.88 * frame.width() / boxWidth : clip.target.scale;
  const double sy = boxHeight > 0 ? 0.88 * frame.height() / boxHeight : clip.target.scale;
  // Framing can only zoom out from the clip's own scale, and not below 1. Clicks spread wider than
  // 88% of the frame therefore end at scale 1.
  const double scale = std::max(1.0, std::min({sy, sx, clip.target.scale}));
  const Point centre{(minX + maxX) / 2, (minY + maxY) / 2};
  const Point focus = windowClamp(centre, scale, clip.target.followsCursor ? clip.edgeRevealFraction : 0, frame, capture);
  return Target{scale, focus, scale > 1.0 ? 1.0 : 0.0, clip.target.followsCursor};
}

std::vector<MotionCameraPlan::Clip> MotionCameraPlan::splitGeneratedClip(const Clip& clip, const Tuning& tuning, const Rect& frame, Size capture,
                                                                         const RegionPlanner& planner) {
  if (!clip.generated || clip.clicks.size() < 2) return {clip};
  const double hs = clip.start + tuning.zoomInDuration, he = clip.end - tuning.zoomOutDuration;
  // A clip is split only if its click pans do not fit into the hold between zoom-in and zoom-out.
  if (!clip.automatic || plannedPans(clip, clip.target.focus, tuning, hs, he, frame, capture)) return {clip};
  if (!planner) return {clip};
  const double w = capture.width, h = capture.height;
  std::vector<PlannerCandidate> candidates;
  for (const auto& click : clip.clicks) candidates.push_back({click.time, std::nullopt, Point{click.point.x / w, click.point.y / h}});
  const auto drafts = planner(candidates, clip.end + 0.7);
  if (drafts.empty()) return {clip};
  const Target& t = clip.target;
  std::vector<Clip> pieces;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    // The first draft is stretched back to the clip's start and the last one forward to its end;
    // those between are cut to the clip. Drafts left without length are dropped.
    const double start = i == 0 ? clip.start : std::max(drafts[i].startTime, clip.start);
    const double end = i + 1 == drafts.size() ? clip.end : std::min(drafts[i].startTime + drafts[i].duration, clip.end);
    if (!(start < end)) continue;
    Clip piece;
    piece.start = start;
    piece.end = end;
    piece.epoch = clip.epoch;
    piece.id = clip.id;
    piece.automatic = true;
    piece.generated = true;
    piece.connectionGroup = 0;
    piece.edgeRevealFraction = clip.edgeRevealFraction;
    // Half-open, so a click on the border between two pieces goes to the later one only.
    for (const auto& c : clip.clicks)
      if (start <= c.time && c.time < end) piece.clicks.push_back(c);
    for (const auto& s : clip.cursorSamples)
      if (start <= s.time && s.time < end) piece.cursorSamples.push_back(s);
    const Point aim = piece.clicks.empty() ? Point{w * t.focus.x, h * t.focus.y} : piece.clicks.front().point;
    piece.target = {t.scale, framedFocus(aim, t.scale, tuning.deadZoneFraction, clip.edgeRevealFraction, frame, capture), 1.0, t.followsCursor};
    if (!piece.clicks.empty()) {
      // If this piece's pans do not fit either, it is cut one minimum hold after its last click,
      // provided the remainder has room for a zoom-in, a hold and a zoom-out. With the default
      // tuning that is 0.58 + 0.6 + 0.7 = 1.88 s: a last click at 10 s cuts at 10.6 s and needs an
      // end near 12.48 s or later.
      const double q = piece.clicks.back().time + tuning.minimumHold;
      if (end - q >= tuning.zoomInDuration + tuning.zoomOutDuration + tuning.minimumHold &&
          !plannedPans(piece, piece.target.focus, tuning, start + tuning.zoomInDuration, end - tuning.zoomOutDuration, frame, capture)) {
        Clip first = piece, second = piece;
        first.end = q;
        first.cursorSamples.clear();
        second.cursorSamples.clear();
        for (const auto& s : piece.cursorSamples) (s.time < q ? first : second).cursorSamples.push_back(s);
        second.start = q;
        // The second part has no clicks of its own and stays aimed at the last click of the first.
        second.clicks.clear();
        second.target.focus = framedFocus(piece.clicks.back().point, t.scale, tuning.deadZoneFraction, clip.edgeRevealFraction, frame, capture);
        pieces.push_back(std::move(first));
        pieces.push_back(std::move(second));
        continue;
      }
    }
    pieces.push_back(std::move(piece));
  }
  // A single piece is no split, so the clip is returned as it was, with its own target.
  if (pieces.size() < 2) return {clip};
  return pieces;
}

}  // namespace qf
