#include "layouts/LayoutSmartCameraCompiler.h"

#include "layouts/LayoutGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qf::LayoutSmartCameraCompiler {
namespace {

using namespace layout;

constexpr double continuityEpsilon = 0.000001;
constexpr double boundaryProbeSeconds = 0.000001;
// A held pointer is sampled at most 30 times a second and 180 times per held stretch of a mapping.
constexpr double holdSamplesPerSecond = 30;
constexpr double maximumHoldSamples = 180;
// A click without an exact place is placed from cursor samples at most this far away.
constexpr double inferredClickReachSeconds = 0.25;
constexpr double inferredClickSizeFactor = 1.5;
// Footprint sides and the policy's geometry are tuned on a 600-pixel reference.
constexpr double referencePixels = 600;

double outputToSource(std::span<const SegmentMapping> mappings, double t) {
  return SegmentMapping::sourceTimeForOutputTime(mappings, t);
}

PresentationSpec comparable(PresentationSpec p) {
  p.cameraStyleFollowsDefault.reset();
  p.transition = LayoutTransition::cut;
  return p;
}

bool isFloatingVisible(const PresentationSpec& p) { return p.mode == LayoutMode::floating && !p.isCameraHidden(); }

SmartCameraPolicy policyFor(const PresentationSpec& presentation, const RenderPlan& renderPlan) {
  SmartCameraPolicy policy;
  policy.bubbleZoomCeiling = presentation.shrinkDuringZoom ? SmartCameraPolicy::ZoomCeiling::bubble : SmartCameraPolicy::ZoomCeiling::none;
  double scale = std::min(renderPlan.videoContentRect.width(), renderPlan.videoContentRect.height()) / referencePixels;
  policy.geometryScale = std::isfinite(scale) ? std::max(0.01, scale) : 1;
  return policy;
}

Rect canvasOf(const RenderPlan& renderPlan) {
  return Rect(0, 0, renderPlan.finalCanvasSize.width, renderPlan.finalCanvasSize.height);
}

}  // namespace

std::vector<SegmentMapping> usableMappings(std::span<const SegmentMapping> mappings) {
  std::vector<SegmentMapping> kept;
  for (const auto& m : mappings)
    if (std::isfinite(m.sourceStartTime) && std::isfinite(m.outputStartTime) && std::isfinite(m.sourceDuration) &&
        std::isfinite(m.outputDuration) && m.sourceDuration > 0 && m.outputDuration > 0 && std::isfinite(m.playbackSpeed) &&
        m.playbackSpeed > 0)
      kept.push_back(m);
  return kept;
}

std::vector<double> outputTimesForSourceTime(double s, std::span<const SegmentMapping> mappings) {
  if (mappings.empty()) return {s};
  std::vector<double> times;
  for (const auto& m : mappings)
    if (m.sourceStartTime <= s && s < m.sourceStartTime + m.sourceDuration)
      times.push_back(m.outputStartTime + (s - m.sourceStartTime) / m.playbackSpeed);
  return times;
}

bool isTimeMapContinuous(std::span<const SegmentMapping> mappings, double t) {
  if (mappings.empty()) return true;
  for (const auto& m : mappings)
    if (m.outputStartTime + continuityEpsilon < t && t < m.outputStartTime + m.outputDuration - continuityEpsilon) return true;
  const SegmentMapping* before = nullptr;
  for (auto it = mappings.rbegin(); it != mappings.rend(); ++it)
    if (it->outputStartTime + it->outputDuration <= t + continuityEpsilon) {
      before = &*it;
      break;
    }
  const SegmentMapping* after = nullptr;
  for (const auto& m : mappings)
    if (m.outputStartTime >= t - continuityEpsilon) {
      after = &m;
      break;
    }
  if (!before || !after) return true;
  if (std::abs(before->outputStartTime + before->outputDuration - after->outputStartTime) >= continuityEpsilon) return false;
  return std::abs(before->sourceStartTime + before->sourceDuration - after->sourceStartTime) < continuityEpsilon;
}

std::vector<double> spanBoundaries(double duration, const Inputs& inputs, const LayoutRenderAdapter& adapter) {
  const auto mappings = usableMappings(inputs.segmentMappings);
  std::vector<double> candidates{0, duration};
  for (const auto& m : mappings) {
    candidates.push_back(m.outputStartTime);
    candidates.push_back(m.outputStartTime + m.outputDuration);
  }
  for (const auto& s : inputs.selectedVariantInput.sections)
    for (double edge : {s.sourceStart, s.sourceEnd})
      for (double o : outputTimesForSourceTime(edge, mappings)) candidates.push_back(o);
  std::erase_if(candidates, [&](double c) { return !std::isfinite(c) || c < 0 || c > duration; });
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() < 3) return candidates;

  std::vector<double> result{candidates.front()};
  for (std::size_t i = 1; i + 1 < candidates.size(); ++i) {
    double t = candidates[i];
    auto before = comparable(adapter.presentation(outputToSource(mappings, std::max(0.0, t - boundaryProbeSeconds))));
    auto after = comparable(adapter.presentation(outputToSource(mappings, t + boundaryProbeSeconds)));
    if (before != after || !isTimeMapContinuous(mappings, t)) result.push_back(t);
  }
  result.push_back(candidates.back());
  return result;
}

std::optional<CompiledPlan> compile(const Inputs& inputs) {
  const LayoutRenderAdapter adapter(inputs.selectedVariantInput);
  auto mappings = usableMappings(inputs.segmentMappings);
  std::stable_sort(mappings.begin(), mappings.end(), [](const SegmentMapping& a, const SegmentMapping& b) {
    return a.outputStartTime < b.outputStartTime || (a.outputStartTime == b.outputStartTime && a.sourceStartTime < b.sourceStartTime);
  });
  double d = std::isfinite(inputs.duration) && inputs.duration >= 0 ? inputs.duration : 0;
  if (d <= 0) return std::nullopt;
  const auto boundaries = spanBoundaries(d, inputs, adapter);

  std::vector<SpanSeed> seeds;
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    if (!(boundaries[i] < boundaries[i + 1])) continue;
    double middle = (boundaries[i] + boundaries[i + 1]) / 2;
    PresentationSpec presentation = adapter.presentation(outputToSource(mappings, middle));
    if (isFloatingVisible(presentation))
      seeds.push_back({boundaries[i], boundaries[i + 1], static_cast<int>(i), std::move(presentation)});
  }
  if (seeds.empty()) return std::nullopt;

  std::vector<SmartCameraActivitySample> samples;
  if (std::any_of(seeds.begin(), seeds.end(), [](const SpanSeed& s) { return s.presentation.keepCursorClear; })) {
    samples = activitySamples(d, inputs, adapter, mappings, boundaries);
    std::stable_sort(samples.begin(), samples.end(),
                     [](const SmartCameraActivitySample& a, const SmartCameraActivitySample& b) { return a.outputTime < b.outputTime; });
  }

  const Rect canvas = canvasOf(inputs.renderPlan);
  const Rect content = inputs.renderPlan.videoContentRect;
  CompiledPlan plan;
  for (const auto& seed : seeds) {
    std::vector<SmartCameraActivitySample> local;
    if (seed.presentation.keepCursorClear) {
      auto byTime = [](const SmartCameraActivitySample& s, double t) { return s.outputTime < t; };
      auto first = std::lower_bound(samples.begin(), samples.end(), seed.start, byTime);
      auto last = std::lower_bound(first, samples.end(), seed.end, byTime);
      for (auto it = first; it != last; ++it) {
        SmartCameraActivitySample copy = *it;
        copy.outputTime -= seed.start;
        if (copy.footprint) copy.footprint = copy.footprint->standardized();
        copy.epoch = 0;
        local.push_back(copy);
      }
    }
    auto frames = presenterFrame(seed.presentation, content, canvas, content);
    SmartCameraFootprints footprints{frames.normal.standardized(), frames.bubble.standardized(), frames.dot.standardized()};
    double length = seed.end - seed.start;
    if (!std::isfinite(length) || length < 0) length = 0;
    plan.spans.push_back({seed.start, seed.end, seed.epoch,
                          SmartCameraPlan::make(length, footprints, local, policyFor(seed.presentation, inputs.renderPlan))});
  }
  return plan;
}

std::optional<CameraPresentationSample> CompiledPlan::sample(double t, double zoomProgress) const {
  if (!std::isfinite(t) || spans.empty()) return std::nullopt;
  auto after = std::upper_bound(spans.begin(), spans.end(), t, [](double time, const Span& s) { return time < s.start; });
  const Span& span = after == spans.begin() ? spans.front() : *std::prev(after);
  if (!(span.start <= t && t <= span.end)) return std::nullopt;
  return span.plan.evaluate(t - span.start, zoomProgress);
}

// Activity samples

Context makeContext(const Inputs& inputs, const LayoutRenderAdapter& adapter, std::vector<SegmentMapping> mappings) {
  Context context;
  context.adapter = &adapter;
  context.mappings = std::move(mappings);
  for (const auto& p : inputs.cursorEvents)
    if (std::isfinite(p.timestamp) && p.timestamp >= 0) context.orderedCursorEvents.push_back(p);
  std::sort(context.orderedCursorEvents.begin(), context.orderedCursorEvents.end(), [](const CursorDataPoint& a, const CursorDataPoint& b) {
    if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
    if (a.x != b.x) return a.x < b.x;
    return a.y < b.y;
  });
  if (inputs.pointerEvents)
    for (const auto& e : *inputs.pointerEvents)
      if (e.phase == RecordedPointerEventPhase::cancel && std::isfinite(e.timestamp)) context.cancelTimestamps.push_back(e.timestamp);
  std::sort(context.cancelTimestamps.begin(), context.cancelTimestamps.end());
  return context;
}

std::optional<Point> normalizedCropPoint(const SourceCropGeometry& crop, Point p) {
  const Rect& visible = crop.visibleSourceRect;
  const Rect& cropRect = crop.cropRect;
  double sx = visible.minX() + p.x / crop.originalCaptureSize.width * visible.width();
  if (!(cropRect.minX() <= sx && sx < cropRect.maxX())) return std::nullopt;
  double sy = visible.minY() + p.y / crop.originalCaptureSize.height * visible.height();
  if (!(cropRect.minY() <= sy && sy < cropRect.maxY())) return std::nullopt;
  Point c{(sx - cropRect.minX()) / cropRect.width(), (sy - cropRect.minY()) / cropRect.height()};
  if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::nullopt;
  return c;
}

Rect screenPane(const PresentationSpec& p, const RenderPlan& renderPlan) {
  const Rect empty(0, 0, 0, 0);
  if (p.isCameraHidden() || p.mode == LayoutMode::screen) return empty;
  const Rect& content = renderPlan.videoContentRect;
  if (p.mode != LayoutMode::split) return content.standardized();
  auto overlap = canvasOf(renderPlan).intersection(content);
  if (!overlap || !(overlap->width() > 0) || !(overlap->height() > 0)) return empty;
  const Rect b = overlap->standardized();
  double f = std::isfinite(p.splitFraction) ? std::clamp(p.splitFraction, 0.1, 0.9) : 0.5;
  bool screenFirst = p.splitOrder == LayoutSplitOrder::screenFirst;
  if (p.splitAxis == LayoutSplitAxis::vertical) {
    double h = f * b.height();
    return Rect(b.minX(), screenFirst ? b.minY() : b.maxY() - h, b.width(), h);
  }
  double w = f * b.width();
  return Rect(screenFirst ? b.minX() : b.maxX() - w, b.minY(), w, b.height());
}

std::optional<Rect> activityFootprint(const PresentationSpec& presentation, Point capturePoint, double o, double k,
                                      const Inputs& inputs) {
  auto c = normalizedCropPoint(inputs.crop, capturePoint);
  if (!c) return std::nullopt;
  const Rect q = screenPane(presentation, inputs.renderPlan);
  if (!(q.width() > 0) || !(q.height() > 0)) return std::nullopt;
  const MotionCameraTarget camera = motionTarget(inputs.motionCameraPlan, o);
  const std::optional<Point> followCenter =
      inputs.motionCameraPlan ? inputs.motionCameraPlan->paneFollowCenter(o) : std::optional<Point>();
  const bool floatingVisible = isFloatingVisible(presentation);
  const double g = floatingVisible ? std::max(presentation.screenScale, 1.0) : 1;

  const Size cropPixels = inputs.crop.cropPixelSize;
  const double cropAspect = cropPixels.width / std::max(0.0001, cropPixels.height);
  const double paneAspect = q.width() / std::max(0.0001, q.height());
  Rect m(0, 0, 0, 0);
  const bool fill = presentation.screenFraming == LayoutFraming::fill;
  const double fx = clamp01(presentation.screenFocalPoint.x), fy = clamp01(presentation.screenFocalPoint.y);
  if (std::isfinite(cropAspect) && std::isfinite(paneAspect)) {
    if (!fill) {
      m = aspectFittedRect(cropPixels, q);
    } else if (cropAspect <= paneAspect) {
      double h = q.width() / cropAspect;
      m = Rect(q.minX(), q.minY() + fy * (q.height() - h), q.width(), h);
    } else {
      double w = cropAspect * q.height();
      m = Rect(q.minX() + fx * (q.width() - w), q.minY(), w, q.height());
    }
  }

  double z = std::max(camera.scale, 1.0);
  if (!std::isfinite(z)) z = 1;
  double p = std::isfinite(camera.progress) ? clamp01(camera.progress) : 0;
  double zoom = std::isfinite(g) && g > 1 ? z * g : z;

  double ox = 0, oy = 0;
  const Size capture = inputs.crop.originalCaptureSize;
  if (z > 1 && capture.width > 0 && capture.height > 0) {
    ox = -camera.panX * m.width() / capture.width;
    oy = -camera.panY * m.height() / capture.height;
  }
  const Rect anchorRect = presentation.mode == LayoutMode::split ? q : canvasOf(inputs.renderPlan);
  const Point anchor = anchorRect.center();

  if (fill) {
    if (p > 0 && z > 1 && zoom > 0) {
      ox += p * (q.midX() - m.midX());
      oy += p * (q.midY() - m.midY());
    }
    if (followCenter && std::isfinite(followCenter->x) && std::isfinite(followCenter->y) && zoom > 0 && m.width() > 0 &&
        m.height() > 0) {
      double tx = anchor.x - (m.minX() + clamp01(followCenter->x) * m.width());
      double ty = anchor.y - (m.minY() + clamp01(followCenter->y) * m.height());
      double w = camera.followsCursor || z <= 1 ? 1 : 1 - p;
      ox += (tx - ox) * w;
      oy += (ty - oy) * w;
    }
    if (zoom > 0 && !camera.isOutOfBounds) {
      // The zoomed media must still cover the pane.
      double rx = anchor.x + zoom * (m.minX() - anchor.x) + zoom * ox;
      double ry = anchor.y + zoom * (m.minY() - anchor.y) + zoom * oy;
      double rw = zoom * m.width(), rh = zoom * m.height();
      double dx = q.minX() < rx ? q.minX() - rx : (rx + rw < q.maxX() ? q.maxX() - (rx + rw) : 0);
      double dy = q.minY() < ry ? q.minY() - ry : (ry + rh < q.maxY() ? q.maxY() - (ry + rh) : 0);
      ox += dx / zoom;
      oy += dy / zoom;
    }
  }

  double bx = m.minX() + m.width() * c->x, by = m.minY() + m.height() * c->y;
  double px = anchor.x + zoom * (bx - anchor.x) + zoom * ox;
  double py = anchor.y + zoom * (by - anchor.y) + zoom * oy;
  if (!std::isfinite(px) || !std::isfinite(py)) return std::nullopt;

  double shorter = std::min(q.width(), q.height());
  double side = shorter * (floatingVisible ? 48 : 64) / referencePixels;
  if (!inputs.cursorDrawn) side *= 0.5;
  else side *= std::isfinite(inputs.cursorScale) ? std::clamp(inputs.cursorScale, 0.5, 3.0) : 1.0;
  side *= k;
  return Rect(px - side / 2, py - side / 2, side, side);
}

std::optional<Point> cursorPosition(const Context& context, double t) {
  const auto& events = context.orderedCursorEvents;
  auto after = std::upper_bound(events.begin(), events.end(), t, [](double time, const CursorDataPoint& p) { return time < p.timestamp; });
  const CursorDataPoint* before = after != events.begin() ? &*std::prev(after) : nullptr;
  const CursorDataPoint* next = after != events.end() ? &*after : nullptr;
  if (before && !(before->isInsideCapture() && t - before->timestamp <= inferredClickReachSeconds)) before = nullptr;
  if (next && !(next->isInsideCapture() && next->timestamp - t <= inferredClickReachSeconds)) next = nullptr;
  if (before && next) {
    double span = next->timestamp - before->timestamp;
    if (!(span > 0)) return Point{before->x, before->y};
    double f = (t - before->timestamp) / span;
    return Point{lerp(before->x, next->x, f), lerp(before->y, next->y, f)};
  }
  if (before) return Point{before->x, before->y};
  if (next) return Point{next->x, next->y};
  return std::nullopt;
}

std::vector<SmartCameraActivitySample> activitySamples(double duration, const Inputs& inputs, const LayoutRenderAdapter& adapter,
                                                       std::span<const SegmentMapping> sortedMappings,
                                                       std::span<const double> boundaries) {
  const Context context = makeContext(inputs, adapter, std::vector<SegmentMapping>(sortedMappings.begin(), sortedMappings.end()));
  const auto& mappings = context.mappings;
  std::vector<SmartCameraActivitySample> samples;
  auto presentationAt = [&](double s) { return adapter.presentation(s); };
  auto addValidIfPlaced = [&](Point point, double o, double k, const PresentationSpec& p) {
    if (auto footprint = activityFootprint(p, point, o, k, inputs))
      samples.push_back({o, footprint, 0, SmartCameraActivityQuality::valid, false});
  };
  const auto& cursor = context.orderedCursorEvents;

  // 1. Point samples.
  for (const auto& sample : cursor) {
    const Point point{sample.x, sample.y};
    const PresentationSpec p = presentationAt(sample.timestamp);
    for (double o : outputTimesForSourceTime(sample.timestamp, mappings)) {
      auto footprint = sample.isInsideCapture() ? activityFootprint(p, point, o, 1, inputs) : std::nullopt;
      samples.push_back({o, footprint, 0, footprint ? SmartCameraActivityQuality::valid : SmartCameraActivityQuality::invalid, false});
    }
  }

  // 2. Hold samples: a position holds until the next cursor sample or a cancelled press.
  auto holdSampleCount = [](double length) {
    return static_cast<int>(std::clamp(std::ceil(length * holdSamplesPerSecond), 1.0, maximumHoldSamples));
  };
  for (std::size_t i = 0; i < cursor.size(); ++i) {
    const CursorDataPoint& sample = cursor[i];
    if (!sample.isInsideCapture()) continue;
    const Point point{sample.x, sample.y};
    double t = sample.timestamp;
    double end = i + 1 < cursor.size() ? cursor[i + 1].timestamp : std::numeric_limits<double>::infinity();
    auto cancel = std::upper_bound(context.cancelTimestamps.begin(), context.cancelTimestamps.end(), t);
    if (cancel != context.cancelTimestamps.end()) end = std::min(end, *cancel);
    if (!mappings.empty()) {
      for (const auto& m : mappings) {
        double mappingEnd = m.sourceStartTime + m.sourceDuration;
        double lo = std::max(m.sourceStartTime, t);
        double hi = std::isinf(end) ? mappingEnd : std::min(mappingEnd, end);
        if (!(lo < hi)) continue;
        double oLo = m.outputStartTime + (lo - m.sourceStartTime) / m.playbackSpeed;
        double oHi = m.outputStartTime + (hi - m.sourceStartTime) / m.playbackSpeed;
        if (!(oLo < oHi)) continue;
        int n = holdSampleCount(oHi - oLo);
        for (int k = 0; k < n; ++k) {
          double o = oLo + (oHi - oLo) * k / n;
          addValidIfPlaced(point, o, 1, presentationAt(m.sourceStartTime + (o - m.outputStartTime) * m.playbackSpeed));
        }
        for (double b : boundaries)
          if (oLo <= b && b < oHi) addValidIfPlaced(point, b, 1, presentationAt(m.sourceStartTime + (b - m.outputStartTime) * m.playbackSpeed));
      }
    } else {
      if (std::isinf(end)) end = duration;
      end = std::min(end, duration);
      if (end <= t) continue;
      int n = holdSampleCount(end - t);
      for (int k = 0; k < n; ++k) {
        double o = t + (end - t) * k / n;
        addValidIfPlaced(point, o, 1, presentationAt(o));
      }
      for (double b : boundaries)
        if (t <= b && b < end) addValidIfPlaced(point, b, 1, presentationAt(b));
    }
  }

  // 3. Pointer samples.
  if (!inputs.pointerEvents) return samples;
  std::vector<const RecordedPointerEvent*> events;
  for (const auto& e : *inputs.pointerEvents)
    if (std::isfinite(e.timestamp) && e.timestamp >= 0) events.push_back(&e);
  std::sort(events.begin(), events.end(), [](auto* a, auto* b) {
    return a->timestamp < b->timestamp || (a->timestamp == b->timestamp && a->sequence < b->sequence);
  });
  if (inputs.pointerEventCapability == PointerEventCapability::exact && inputs.pointerCaptureAvailable) {
    for (const auto* e : events) {
      const PresentationSpec p = presentationAt(e->timestamp);
      for (double o : outputTimesForSourceTime(e->timestamp, mappings)) {
        std::optional<Rect> footprint;
        if (e->phase != RecordedPointerEventPhase::cancel && e->isInsideCaptureRegion)
          footprint = activityFootprint(p, e->locationInCapture, o, 1, inputs);
        samples.push_back({o, footprint, 0, footprint ? SmartCameraActivityQuality::valid : SmartCameraActivityQuality::invalid,
                           footprint.has_value()});
      }
    }
  } else if (inputs.pointerEventCapability == PointerEventCapability::timingOnly) {
    for (const auto* e : events) {
      if (e->phase == RecordedPointerEventPhase::cancel) continue;
      auto position = cursorPosition(context, e->timestamp);
      if (!position) continue;
      const PresentationSpec p = presentationAt(e->timestamp);
      for (double o : outputTimesForSourceTime(e->timestamp, mappings))
        addValidIfPlaced(*position, o, inferredClickSizeFactor, p);
    }
  }
  return samples;
}

}  // namespace qf::LayoutSmartCameraCompiler
