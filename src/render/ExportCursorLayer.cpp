/*
 * Decides where the pointer of an export frame shows, how opaque it is and at which canvas
 * rectangles it is painted. resolveCursorFrame samples the recorded events at a source time,
 * smooths the position and leaves its memory in the caller's State, which a cut or a finished exit
 * fade clears. placeCursor takes that decision through SourceToCanvas::map, asks
 * ExportCursorImages for artwork through a callback, and builds a list of rectangles with the
 * motion trail before the pointer; paintCursor draws them in that order. The artwork cache is the
 * one thing here that parallel frames share and change, so a mutex guards it.
 */
#include "render/ExportCursorLayer.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

#include "capture/CursorPreviewImageCache.h"
#include "platform/system/Log.h"

namespace qf {

namespace {
const Logger& exportLog() {
  static const Logger logger("com.quillframe", "CursorExport");
  return logger;
}
using CursorSmoothingEngine::ClickMode;
using CursorSmoothingEngine::CursorVisibilityState;
}  // namespace

// Runs without the mutex, since no other thread can hold the object yet. Every later call relies
// on the default image and the "arrow" entry set up here.
ExportCursorImages::ExportCursorImages(std::filesystem::path artworkFolder)
    : folder_(artworkFolder.empty() ? std::filesystem::path(CursorPreviewImageCache::builtInArtworkFolder().toStdString())
                                    : std::move(artworkFolder)) {
  exportLog().info("[STEP_1_2_CURSOR_COMPOSITOR]", {{"loading", "default cursor image for export"}});
  const std::filesystem::path candidates[] = {folder_ / "normal.png", folder_ / "cursors" / "normal.png"};
  for (int i = 0; i < 2 && !defaultImage_; ++i) {
    // QFile is asked rather than std::filesystem because only Qt can see resource paths such as
    // ":/cursors".
    if (!QFile::exists(QString::fromStdString(candidates[i].string()))) {
      exportLog().debug("[STEP_1_2_CURSOR_COMPOSITOR]", {{"path", i}, {"missing", candidates[i].string()}});
    } else if (auto image = loadFile(candidates[i])) {
      exportLog().info("[STEP_1_2_CURSOR_COMPOSITOR]", {{"path", i}, {"loaded", candidates[i].string()}});
      defaultImage_ = std::move(image);
    } else {
      exportLog().debug("[STEP_1_2_CURSOR_COMPOSITOR]", {{"path", i}, {"unreadable", candidates[i].string()}});
    }
  }
  if (!defaultImage_) {
    exportLog().info("[STEP_1_2_CURSOR_COMPOSITOR]", {{"fallback", "drawn arrow"}});
    defaultImage_ = drawFallbackCursor();
  }
  if (defaultImage_ && !defaultImage_->isNull()) {
    // The size passed is the picture's own pixel size, so a 24-pixel file counts as 24 units wide.
    // With "arrow" stored here, asking for that name never reaches its own file; if preparing
    // fails, the first request tries again.
    if (auto prepared = PreparedCursorImage::prepare(*defaultImage_, false, {double(defaultImage_->width()), double(defaultImage_->height())}))
      cache_["arrow"] = *prepared;
  }
}

// Counts the attempt before opening, so a missing file counts as a read too. Changes fileReads_
// without locking: the caller must hold mutex_ or be the constructor.
std::optional<QImage> ExportCursorImages::loadFile(const std::filesystem::path& path) {
  ++fileReads_;
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QImage image;
  if (!image.loadFromData(file.readAll()) || image.isNull()) return std::nullopt;
  return image;
}

// The lock stays held through reading and decoding, so two threads asking for one new name cause a
// single read. The price is that requests for other names wait meanwhile.
std::optional<PreparedCursorImage> ExportCursorImages::cursorImage(const std::string& rawName) {
  std::lock_guard lock(mutex_);
  if (auto found = cache_.find(rawName); found != cache_.end()) return found->second;
  std::optional<QImage> image;
  if (auto type = fromString<InferredCursorType>(rawName)) {
    if (auto file = assetDescriptor(*type).filename) {
      image = loadFile(folder_ / *file);
      if (!image) exportLog().error("[Compositor]", {{"unreadableCursorImage", *file}});
    }
  }
  if (!image) image = defaultImage_;
  if (!image || image->isNull()) return std::nullopt;
  auto prepared = PreparedCursorImage::prepare(*image, false, {double(image->width()), double(image->height())});
  if (!prepared) return std::nullopt;
  // Stored under the requested name even when the picture is the default, which is why a missing
  // file is tried once. A failed preparation returns earlier and stores nothing, so it is tried
  // again.
  cache_[rawName] = *prepared;
  return prepared;
}

std::size_t ExportCursorImages::cachedCount() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

int ExportCursorImages::fileReads() const {
  std::lock_guard lock(mutex_);
  return fileReads_;
}

QImage ExportCursorImages::drawFallbackCursor() {
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn bottom-up, so rows are flipped: the tip at the top left.
  QPainterPath path;
  // Turns a height measured from the bottom into a row from the top: (4, 24) becomes (4, 8).
  auto at = [](double x, double y) { return QPointF(x, 32 - y); };
  path.moveTo(at(4, 4));
  for (auto [x, y] : {std::pair{4.0, 24.0}, {8.0, 20.0}, {12.0, 28.0}, {16.0, 26.0}, {12.0, 18.0}, {20.0, 18.0}}) path.lineTo(at(x, y));
  path.closeSubpath();
  painter.fillPath(path, Qt::white);
  painter.strokePath(path, QPen(Qt::black, 1));
  return image;
}

namespace {

// The share of the remaining distance to the raw position covered in one frame. It applies per
// call, not per second, so the same level follows faster in wall time at a higher frame rate.
double baseFactor(MotionLevel level) {
  switch (level) {
    case MotionLevel::tight: return 0.6;
    case MotionLevel::balanced: return 0.35;
    case MotionLevel::loose: return 0.2;
  }
  return 0.35;
}

// With the last time at minus infinity the next frame's step is infinite, so its speed comes out
// as 0. The cleared initialized flag makes that frame take its raw position instead of gliding
// from an old one.
void resetState(CursorSmoothingEngine::State& state) {
  state = {};
  state.lastRawTime = -std::numeric_limits<double>::infinity();
}

// Seconds around leaving the capture in which a click is looked for; any mode other than "area"
// gives 0. The trail's inputs use the same value, so pointer and trail agree.
double areaWindow(const CursorRenderingData& data) { return data.recordingMode == std::optional<std::string>("area") ? 0.18 : 0.0; }

// A present inside list wins even when it is empty. The result refers into data, and the binary
// search in resolveCursorFrame needs it in ascending order.
const std::vector<double>& clickList(const CursorRenderingData& data) {
  return data.insideClickTimestamps ? *data.insideClickTimestamps : data.clickTimestamps;
}

}  // namespace

// Tries the cases in a fixed order: cut away, leaving the capture, hidden, near a click, then
// ordinary movement. Each case that draws also writes the state, so the next frame continues from
// what was shown.
CursorFrameDecision resolveCursorFrame(const CursorRenderingData& data, CursorSmoothingEngine::State& state, double t) {
  CursorFrameDecision out;
  if (!(data.originalCaptureSize.width > 0)) return out;
  const auto& trajectory = data.cursorSmoothingTimeline.timeBasedTrajectory;
  // Runs are half-open: with runs 0–1 and 2–4, time 1 is already cut away and time 2 is kept.
  // Without the reset, the first frame after a cut would glide in from before it.
  if (trajectory && trajectory->sourceRuns &&
      std::ranges::none_of(*trajectory->sourceRuns, [t](const auto& run) { return run.lower <= t && t < run.upper; })) {
    resetState(state);
    return out;  // noEvents
  }
  const auto& clicks = clickList(data);
  std::span<const CursorDataPoint> events = trajectory ? std::span<const CursorDataPoint>(trajectory->events) : data.cursorEvents;
  const bool timelineUsable = cursorEventsShareSpan(data.cursorSmoothingTimeline.events, events);
  // Null when the timeline's events fail the comparison with those sampled here; the position then
  // comes from the frame-by-frame smoothing further down.
  const CursorSmoothingEngine::Timeline* timeline = timelineUsable ? &data.cursorSmoothingTimeline : nullptr;
  const std::span<const double> trajectoryClicks = trajectory ? std::span<const double>(trajectory->clickTimestamps) : clicks;
  const double window = areaWindow(data);
  const auto sample = CursorTimeBasedTrajectory::sample(events, data.motionCursorLevel, data.cursorSmoothingDisabled, trajectoryClicks,
                                                        CursorSmoothingAdaptiveConfig::defaultConfig(), clicks, timeline, t, window);
  // Set before the cases below, so an undrawn decision carries the sampled type too.
  out.type = sample.cursorType.value_or(InferredCursorType::arrow);
  out.visibility = sample.visibility;

  // Leaving the capture: hold at the exit point, then fade over 0.3 s.
  if ((!sample.phase || *sample.phase == ClickMode::post) && sample.exitPoint && sample.exitTime) {
    const auto c = CursorTimeBasedTrajectory::latestClickTime(clicks, *sample.exitTime, window);
    std::optional<double> opacity;
    if (c && t <= *c) {
      opacity = 1, out.clickMode = ClickMode::outsideHold;
    } else {
      // The fade starts at the exit or at the click, whichever is later. Exit at 2.0 and click at
      // 2.1: opaque up to 2.1, half opaque at 2.25, gone from 2.4.
      const double start = c ? std::max(*sample.exitTime, *c) : *sample.exitTime;
      const double f = (t - start) / 0.3;
      if (f >= 0 && f < 1) opacity = 1 - f;
    }
    if (!opacity) {
      out.visibility = CursorVisibilityState::hiddenOutsideCapture;
      // Once the fade is over the exit point is forgotten, so a pointer coming back elsewhere
      // appears there at once.
      resetState(state);
      return out;
    }
    out.drawn = true, out.point = *sample.exitPoint, out.opacity = *opacity, out.visibility = CursorVisibilityState::visible;
    state = {*sample.exitPoint, *sample.exitPoint, t, true};
    return out;
  }
  if (sample.isHidden) {
    // Other kinds of hiding keep the state, so smoothing resumes from the last shown point.
    if (sample.visibility == CursorVisibilityState::hiddenOutsideCapture) resetState(state);
    return out;
  }
  if (sample.phase && *sample.phase != ClickMode::none) {
    out.drawn = sample.opacity > 0, out.point = sample.point, out.opacity = sample.opacity;
    // Near a click the sampled point is used unsmoothed, and is stored as both smoothed and raw so
    // that the next ordinary frame starts from it without lag.
    state = {sample.point, sample.point, t, true};
    return out;
  }
  const Point raw = sample.point;
  Point smoothed = raw;
  if (!data.cursorSmoothingDisabled) {
    const double base = baseFactor(data.motionCursorLevel);
    double alpha = base;
    ClickMode mode = ClickMode::none;
    // Finds the earliest click no older than 0.2 s. If it is at most 0.06 s ahead, the pointer
    // sits on its raw position; otherwise the click before it may still be in its recovery.
    const auto first = std::ranges::lower_bound(clicks, t - 0.2);
    if (first != clicks.end() && *first <= t + 0.06) {
      alpha = 1, mode = *first >= t ? ClickMode::pre : ClickMode::post;
    } else if (first != clicks.begin()) {
      const double dt = t - *std::prev(first);
      if (dt > 0.2 && dt <= 0.38) {
        // Eases from full following back to the base factor between 0.2 and 0.38 s after a click.
        // At 0.29 s with base 0.35, p is 0.5 and alpha is 0.5 + 0.175 = 0.675.
        const double p = (dt - 0.2) / 0.18;
        const double a = (1 - p) + base * p;
        if (a > base) alpha = a, mode = ClickMode::recover;
      }
    }
    const double step = t - state.lastRawTime;
    const double distance = std::hypot(raw.x - state.lastRawPoint.x, raw.y - state.lastRawPoint.y);
    // A jump pulls the pointer almost all the way, so it doesn't trail far behind. At 60 frames
    // per second the speed limit trips first, at 15 points per frame; at 30 it would take 30
    // points, so the 18-point distance trips first. A repeated or earlier time has no positive
    // step and is never a jump.
    if (step > 0 && (distance >= 18 || distance / step >= 900) && alpha < 0.9) alpha = 0.9, mode = ClickMode::velocityBoost;
    out.clickMode = mode;
    // A timeline position replaces the frame-by-frame one, and alpha then has no effect on it; the
    // mode is still reported. Otherwise, from 100 towards 110 with alpha 0.2 the pointer moves to
    // 102, and a state not yet initialized leaves it on the raw point.
    const auto timelinePoint = timeline ? interpolatedCursorPosition(*timeline, t) : std::nullopt;
    if (timelinePoint) smoothed = *timelinePoint;
    else if (state.initialized) smoothed = {state.lastPoint.x + (raw.x - state.lastPoint.x) * alpha, state.lastPoint.y + (raw.y - state.lastPoint.y) * alpha};
  }
  // The raw point is kept beside the smoothed one because the jump test measures real movement,
  // not the lagging position.
  state = {smoothed, raw, t, true};
  out.drawn = true, out.point = smoothed, out.opacity = 1, out.visibility = CursorVisibilityState::visible;
  return out;
}

CursorFrameDecision resolveCursorFrameAlone(const CursorRenderingData& data, double sourceTime, double frameInterval) {
  CursorSmoothingEngine::State state;
  resetState(state);
  // Long enough for the slowest smoothing (0.2 per frame) to forget where it started.
  constexpr double kReplaySeconds = 1.0;
  // An interval of 0.04 s gives 25 replayed frames, after which a factor of 0.2 leaves about 0.4
  // percent of the starting offset. A zero, negative or non-finite interval replays nothing, so
  // the frame starts from a fresh state.
  const int frames = frameInterval > 0 && std::isfinite(frameInterval) ? static_cast<int>(std::ceil(kReplaySeconds / frameInterval)) : 0;
  for (int i = frames; i >= 1; --i) {
    const double t = sourceTime - i * frameInterval;
    // Only the state matters in the replay, so its decisions are dropped; times before the source
    // begins are skipped.
    if (t >= 0) resolveCursorFrame(data, state, t);
  }
  return resolveCursorFrame(data, state, sourceTime);
}

Point SourceToCanvas::applyCard(Point p) const {
  // Top-left form of the card's zoom: scale about the reference centre, then shift.
  const double s = card.scale;
  const Point c = card.zoomReferenceCenter;
  // The offset is multiplied by the scale too: with centre 100, scale 2 and offset 5, x = 110
  // lands at 100 + 20 + 10 = 130.
  return {c.x + s * (p.x - c.x) + s * card.unscaledCardOffset.dx, c.y + s * (p.y - c.y) + s * card.unscaledCardOffset.dy};
}

std::optional<Point> SourceToCanvas::map(Point point) const {
  const auto& g = crop;
  if (!(g.originalCaptureSize.width > 0) || !(g.originalCaptureSize.height > 0) || !(sourceExtent.width > 0) || !(sourceExtent.height > 0))
    return std::nullopt;
  // Stretches the capture onto its visible part: with a capture 1000 wide and a visible part from
  // 100 to 900, x = 250 becomes 300.
  const double sx = g.visibleSourceRect.minX() + point.x / g.originalCaptureSize.width * g.visibleSourceRect.width();
  const double sy = g.visibleSourceRect.minY() + point.y / g.originalCaptureSize.height * g.visibleSourceRect.height();
  // The right and bottom edges are excluded, so a point exactly on them has no place on the
  // canvas.
  if (sx < g.cropRect.minX() || sx >= g.cropRect.maxX() || sy < g.cropRect.minY() || sy >= g.cropRect.maxY()) return std::nullopt;
  // From capture units to source pixels counted from the crop's corner: with 2000 pixels over 1000
  // units, 300 becomes 600 less the crop's left edge.
  const double x = sx * g.sourcePixelSize.width / g.originalCaptureSize.width - imageCropRect.minX();
  const double y = sy * g.sourcePixelSize.height / g.originalCaptureSize.height - imageCropRect.minY();
  const Point placed{base.translationOrigin.x + (x - base.effectiveSourceRect.minX()) * base.uniformScale,
                     base.translationOrigin.y + (y - base.effectiveSourceRect.minY()) * base.uniformScale};
  return applyCard(placed);
}

std::optional<CursorPlacement> placeCursor(const CursorFrameDecision& decision, const CursorRenderingData& data, const SourceToCanvas& mapping,
                                           double outputTime, double pressScale, ExportCursorImages& images) {
  if (!decision.drawn || !(decision.opacity > 0) || !(data.originalCaptureSize.width > 0)) return std::nullopt;
  const auto anchor = mapping.map(decision.point);
  if (!anchor) return std::nullopt;
  if (!data.cursorClickEffectsSettings.isSupported()) return std::nullopt;
  const std::string rawName(toString(decision.type));
  // The cache is reached only if resolve calls the lambda, so other appearances need not load a
  // file.
  const auto appearance = ResolvedCursorAppearance::resolve(data.cursorClickEffectsSettings, decision.type,
                                                            [&]() { return images.cursorImage(rawName); });
  if (!appearance || appearance->image.bitmap.isNull()) return std::nullopt;
  const auto& g = mapping.crop;
  // Makes the pointer grow with what it points at. A card 960 wide over a capture 1920 wide gives
  // 0.5, a crop half as wide as the visible part doubles it, and a zoom of 1.5 makes 1.5. An empty
  // crop gives a non-finite scale, which the check below turns away.
  const double effectiveScale = std::clamp(pressScale, 0.5, 1.0) * (mapping.card.baseCardRect.width() / data.originalCaptureSize.width) *
                                (g.visibleSourceRect.width() / g.cropRect.width()) * mapping.card.scale * data.customCursorScale * kCursorArtworkScale;
  const Size size = appearance->image.size;
  const double drawW = size.width * effectiveScale, drawH = size.height * effectiveScale;
  const Point hotspot = appearance->hotspot;
  if (!std::isfinite(anchor->x) || !std::isfinite(anchor->y) || !std::isfinite(effectiveScale) || !(effectiveScale > 0) || !(size.width > 0) ||
      !(size.height > 0) || !std::isfinite(drawW) || !std::isfinite(drawH) || !std::isfinite(hotspot.x) || !std::isfinite(hotspot.y) ||
      hotspot.x < 0 || hotspot.x > 1 || hotspot.y < 0 || hotspot.y > 1)
    return std::nullopt;
  // The hotspot lies exactly on the anchor.
  const QRectF placed(anchor->x - hotspot.x * drawW, anchor->y - hotspot.y * drawH, drawW, drawH);
  CursorPlacement placement;
  placement.image = appearance->image.bitmap;
  placement.smooth = !(data.cursorClickEffectsSettings.cursorStyle == CursorStyle::pixelClassic ||
                       data.cursorClickEffectsSettings.cursorStyle == CursorStyle::retro ||
                       data.cursorClickEffectsSettings.cursorStyle == CursorStyle::jackOLantern ||
                       data.cursorClickEffectsSettings.cursorStyle == CursorStyle::peppermint);
  placement.bounds = placed;

  CursorExposurePlan::Inputs inputs;
  inputs.strength = data.cursorBlur;
  inputs.outsideHoldSeconds = areaWindow(data);
  if (data.segmentMappings) inputs.segmentMappings = *data.segmentMappings;
  if (data.pointerEvents) inputs.pointerEvents = *data.pointerEvents;
  inputs.pointerEventCapability = data.pointerEventCapability;
  inputs.motionCursorLevel = data.motionCursorLevel;
  inputs.cursorSmoothingDisabled = data.cursorSmoothingDisabled;
  inputs.clickTimestamps = clickList(data);
  inputs.cursorSmoothingTimeline = &data.cursorSmoothingTimeline;
  // The plan is built for the output time, whereas the decision was made at a source time; the
  // segment mappings are passed in its inputs.
  const auto plan = inputs.strength == MotionBlurStrength::off ? CursorExposurePlan::empty() : CursorExposurePlan::build(inputs, outputTime);
  const double reach = 2.5 * std::max(drawW, drawH);
  for (const auto& sample : plan.trail) {
    const auto point = mapping.map(sample.point);
    if (!point) continue;
    const double d = std::hypot(point->x - anchor->x, point->y - anchor->y);
    // A copy within a pixel of the pointer would only darken it by stacking, and one beyond 2.5
    // times its longer side, 80 pixels for a 32-pixel pointer, is left out.
    if (d < 1.0 || d > reach) continue;
    const double opacity = std::clamp(decision.opacity * plan.trailOpacity * sample.opacity * sample.weight, 0.0, 1.0);
    if (!(opacity > 0)) continue;
    const QRectF copy = placed.translated(point->x - anchor->x, point->y - anchor->y);
    placement.copies.push_back({copy, opacity});
    // The bounds must take in every copy: FrameComposer restores the card's pixels under them
    // before it draws.
    placement.bounds |= copy;
  }
  // Added last so that the pointer is painted over its own trail.
  placement.copies.push_back({placed, std::clamp(decision.opacity, 0.0, 1.0)});
  return placement;
}

// setOpacity replaces the painter's opacity rather than multiplying it, so save and restore are
// needed to give the caller its own back.
void paintCursor(QPainter& painter, const CursorPlacement& placement) {
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, placement.smooth);
  for (const auto& copy : placement.copies) {
    painter.setOpacity(copy.opacity);
    painter.drawImage(copy.rect, placement.image);
  }
  painter.restore();
}

}  // namespace qf
