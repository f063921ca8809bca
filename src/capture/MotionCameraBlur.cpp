/*
 * Blurs a frame along the camera's movement by averaging it as the camera would have framed it at
 * several instants of a shutter interval ending at the output time. The plan is made first: it
 * holds one transform per instant, relative to the camera at the output time, and the region
 * pixels may be taken from. There is no plan when the strength is off, an input is unusable, the
 * interval crosses a cut or the camera hardly moves, and the image is then returned as it came.
 * Plan coordinates run upward from the bottom left, while image rows run downward.
 */
#include "capture/MotionCameraBlur.h"

#include "model/VisibleContentGeometry.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace SegmentMappingTimes {

std::optional<double> outputTimeForSourceTime(std::span<const SegmentMapping> mappings, double t) {
  if (t < 0) return std::nullopt;
  return SegmentMapping::outputTimeForSourceTime(mappings, t, {.noMappingsIsIdentity = true});
}

// True when a and b lie in one run of mappings that join in both source and output time. Suppose
// source 0–2 plays at output 0–2 and source 5–8 at output 2–5: the source jumps, so a new run
// starts at 2, and the span 1.997 to 2.005 is refused while 2.001 to 2.005 passes.
bool isContinuousOutputSpan(std::span<const SegmentMapping> mappings, double a, double b) {
  constexpr double kTolerance = 1e-9;
  if (!std::isfinite(a) || a < 0 || !std::isfinite(b) || a > b) return false;
  if (mappings.empty()) return true;
  const SegmentMapping* previous = nullptr;  // the mapping just before, when it counted
  double runStart = 0;
  for (const auto& m : mappings) {
    const bool counts = m.outputDuration > 0 && m.sourceDuration > 0 && m.playbackSpeed > 0;
    if (!counts) {
      // A mapping that does not count breaks the run, even if the times on either side of it would
      // join.
      previous = nullptr;
      continue;
    }
    const bool continues = previous &&
                           std::abs(m.sourceStartTime - (previous->sourceStartTime + previous->sourceDuration)) <= kTolerance &&
                           std::abs(m.outputStartTime - (previous->outputStartTime + previous->outputDuration)) <= kTolerance;
    if (!continues) runStart = m.outputStartTime;
    // The end is exclusive, so a b exactly on a boundary belongs to the following mapping.
    if (m.outputStartTime <= b && b < m.outputStartTime + m.outputDuration) return runStart <= a;
    previous = &m;
  }
  return false;
}

}  // namespace SegmentMappingTimes

// Gives the interval in seconds and the number of samples. Strong spreads 11 samples over 1/60 s,
// which makes 10 steps of 1/600 s. The count must stay above 1, since make divides by one less.
std::optional<MotionCameraBlurPlan::Shutter> MotionCameraBlurPlan::shutter(MotionBlurStrength strength) {
  switch (strength) {
    case MotionBlurStrength::off: return std::nullopt;
    case MotionBlurStrength::subtle: return Shutter{1.0 / 120, 7};
    case MotionBlurStrength::strong: return Shutter{1.0 / 60, 11};
  }
  return std::nullopt;
}

std::optional<MotionCameraBlurPlan> MotionCameraBlurPlan::make(const MotionCameraTargetLookup& camera,
                                                               std::span<const SegmentMapping> mappings,
                                                               MotionBlurStrength strength,
                                                               const std::optional<Rect>& visibleContentRect, double t,
                                                               Size captureSize, const Rect& canvas) {
  constexpr double kMotionThreshold = 0.01;
  const auto shutterOf = shutter(strength);
  if (!camera || !shutterOf || !std::isfinite(t)) return std::nullopt;
  const bool canvasFinite = std::isfinite(canvas.minX()) && std::isfinite(canvas.minY()) &&
                            std::isfinite(canvas.width()) && std::isfinite(canvas.height());
  if (!canvasFinite || !(canvas.width() > 0) || !(canvas.height() > 0)) return std::nullopt;
  if (!std::isfinite(captureSize.width) || !std::isfinite(captureSize.height) || !(captureSize.width > 0) ||
      !(captureSize.height > 0))
    return std::nullopt;
  // This also refuses the first moments of the output: at t = 0.01 with the strong shutter the
  // interval would start at about -0.0067.
  if (!SegmentMappingTimes::isContinuousOutputSpan(mappings, t - shutterOf->intervalSeconds, t)) return std::nullopt;

  const Rect scaled = scaledVisibleContentRect(visibleContentRect, captureSize.width, captureSize.height, canvas.width(),
                                               canvas.height());
  // Turns the rectangle from top-down to bottom-up. On a canvas from 0 to 100, rows 10 to 40 from
  // the top become 60 to 90.
  const Rect flipped(canvas.minX() + scaled.minX(), canvas.maxY() - scaled.maxY(), scaled.width(), scaled.height());
  const auto clip = flipped.intersection(canvas);
  if (!clip || !(clip->width() > 0) || !(clip->height() > 0)) return std::nullopt;

  const MotionBlurCameraTarget reference = camera(t);
  const int n = shutterOf->samples;
  MotionCameraBlurPlan plan;
  plan.clipRect = *clip;
  for (int i = 0; i < n; ++i) {
    // The first sample is t itself and gives the identity transform; the last is the start of the
    // interval.
    const double ti = t - shutterOf->intervalSeconds * i / (n - 1);
    const MotionBlurCameraTarget sample = camera(ti);
    const bool valid = std::isfinite(reference.scale) && reference.scale > 0 && std::isfinite(sample.scale) &&
                       sample.scale > 0 && std::isfinite(reference.x) && std::isfinite(reference.y) &&
                       std::isfinite(sample.x) && std::isfinite(sample.y);
    if (!valid) return std::nullopt;
    const double k = sample.scale / reference.scale;
    AffineTransform transform{k, 0, 0, k, 0, 0};
    // Places the point at fraction sample.x of the canvas at fraction reference.x, whatever the
    // scale. With equal scales, a width of 1000, a reference of 0.5 and a sample of 0.4, the shift
    // is 100.
    transform.tx = (1 - k) * canvas.minX() + (reference.x - k * sample.x) * canvas.width();
    // The same for the vertical, with 1 - y because the camera's y counts from the top.
    transform.ty = (1 - k) * canvas.minY() + ((1 - reference.y) - k * (1 - sample.y)) * canvas.height();
    plan.transforms.push_back(transform);
  }
  // Two opposite corners are enough: a zoom about one of them leaves it still but moves the other,
  // and a shift moves both.
  const Point corners[] = {{canvas.minX(), canvas.minY()}, {canvas.maxX(), canvas.maxY()}};
  for (const auto& transform : plan.transforms)
    for (const auto& corner : corners) {
      const Point moved = transform.apply(corner);
      if (std::hypot(moved.x - corner.x, moved.y - corner.y) > kMotionThreshold) return plan;
    }
  return std::nullopt;  // the camera does not move enough to show a blur
}

QImage applyMotionCameraBlur(const QImage& image, const MotionCameraTargetLookup& camera,
                             std::span<const SegmentMapping> mappings, MotionBlurStrength strength,
                             const std::optional<Rect>& visibleContentRect, double outputSeconds, Size captureSize) {
  const int width = image.width();
  const int height = image.height();
  const Rect extent(0, 0, width, height);
  const auto plan =
      MotionCameraBlurPlan::make(camera, mappings, strength, visibleContentRect, outputSeconds, captureSize, extent);
  if (!plan) return image;
  // With premultiplied colours a plain average weights each pixel by its opacity, so transparent
  // pixels do not tint the result.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The plan's coordinates have their origin at the bottom left; the image's rows go down.
  const double H = height;
  // The first and last columns, both inclusive: a clip from 10.2 to 20.5 gives 10 and 20.
  const int clipLeft = static_cast<int>(std::floor(plan->clipRect.minX()));
  const int clipRight = static_cast<int>(std::ceil(plan->clipRect.maxX())) - 1;
  // Flips back to rows going down, so the top row comes from maxY: with a height of 100, a clip
  // from 60 to 90 covers rows 10 to 39.
  const int clipTop = static_cast<int>(std::floor(H - plan->clipRect.maxY()));
  const int clipBottom = static_cast<int>(std::ceil(H - plan->clipRect.minY())) - 1;
  QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
  const double n = static_cast<double>(plan->transforms.size());
  std::vector<double> sums(static_cast<std::size_t>(width) * 4);  // one row at a time
  for (int y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (const auto& transform : plan->transforms) {
      const double k = transform.a;
      const double tx = transform.tx;
      // Putting H - y for y on both sides of the transform leaves the scale as it is and gives
      // this offset.
      const double ty = H * (1 - k) - transform.ty;  // the same transform with rows going down
      // The base (the clip region, its edge pixels repeated outward) at the inverse position.
      const int sy = std::clamp(static_cast<int>(std::floor((y + 0.5 - ty) / k)), clipTop, clipBottom);
      const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
      for (int x = 0; x < width; ++x) {
        // Takes the pixel under the centre of the output pixel: with k = 2 and tx = 0, x = 5 gives
        // 5.5 / 2 = 2.75, column 2. The clamp keeps the index inside the clip region, however far
        // the transform reaches.
        const int sx = std::clamp(static_cast<int>(std::floor((x + 0.5 - tx) / k)), clipLeft, clipRight);
        const QRgb pixel = row[sx];
        sums[4 * x] += qRed(pixel);
        sums[4 * x + 1] += qGreen(pixel);
        sums[4 * x + 2] += qBlue(pixel);
        sums[4 * x + 3] += qAlpha(pixel);
      }
    }
    auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    // No colour sum exceeds the alpha sum, so the rounded averages are still valid premultiplied
    // pixels.
    for (int x = 0; x < width; ++x)
      out[x] = qRgba(static_cast<int>(std::lround(sums[4 * x] / n)), static_cast<int>(std::lround(sums[4 * x + 1] / n)),
                     static_cast<int>(std::lround(sums[4 * x + 2] / n)), static_cast<int>(std::lround(sums[4 * x + 3] / n)));
  }
  return result.convertToFormat(image.format());
}

}  // namespace qf
