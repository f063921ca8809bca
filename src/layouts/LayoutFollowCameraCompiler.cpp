/*
 * Prepares the data a follow camera needs to pan the recording inside a split pane. The prepare
 * step rejects unusable input and packs two functions of output time into a request: one describes
 * the pane and how much of the recording it shows, the other gives the pointer's place in the
 * crop. Both turn output time into source time through the same filtered mappings, so they speak
 * of the same moment. The key comparison at the end covers the inputs such a result depends on.
 */
#include "layouts/LayoutFollowCameraCompiler.h"

#include "layouts/LayoutGeometry.h"

#include <algorithm>
#include <cmath>

namespace qf {
namespace LayoutFollowCameraCompiler {
namespace {

// The pointer keeps this many pixels of the cropped source (zoomed) away from the pane's edges.
constexpr double cursorMarginSourcePixels = 69;

// Fill framing is required because it lets the recording overflow the pane, which leaves something
// to pan.
bool isFollowedSplit(const PresentationSpec& p) {
  return p.mode == LayoutMode::split && !p.isCameraHidden() && p.screenFraming == LayoutFraming::fill;
}

}  // namespace

// True if the base or an existing section's entry qualifies, so it does not mean that the pane is
// followed at all times; the observation repeats the test for its own moment.
bool needsPaneFollow(const Inputs& inputs) {
  const LayoutVariant& v = inputs.selectedVariantInput.variant;
  if (isFollowedSplit(v.basePresentation)) return true;
  for (const auto& s : inputs.selectedVariantInput.sections)
    if (auto found = v.sectionPresentations.find(s.id); found != v.sectionPresentations.end() && isFollowedSplit(found->second))
      return true;
  return false;
}

double panSpeedFactor(MotionSpeed speed) {
  switch (speed) {
    case MotionSpeed::slow: return 0.65;
    case MotionSpeed::normal: return 1.0;
    case MotionSpeed::fast: return 1.3;
  }
  return 1.0;
}

// NaN fails the comparisons with zero, so it is dropped along with zero and negative values. The
// order of the mappings is kept.
std::vector<SegmentMapping> keptMappings(const std::vector<SegmentMapping>& mappings) {
  std::vector<SegmentMapping> kept;
  for (const auto& m : mappings)
    if (m.sourceDuration > 0 && m.outputDuration > 0 && m.playbackSpeed > 0 && std::isfinite(m.sourceStartTime) &&
        std::isfinite(m.outputStartTime))
      kept.push_back(m);
  return kept;
}

std::optional<PaneFollowRequest> prepare(const Inputs& inputs, CursorTrajectoryLookup trajectory) {
  // The negated comparison also catches a NaN duration, which a test for "at most 0" would miss.
  if (!needsPaneFollow(inputs) || !(inputs.duration > 0) || !std::isfinite(inputs.duration)) return std::nullopt;
  if (!(inputs.renderPlan.videoContentRect.width() > 0) || !(inputs.renderPlan.videoContentRect.height() > 0)) return std::nullopt;
  // The request can outlive the caller's inputs, so its functions share ownership of a copy;
  // copying the request then copies pointers, not the whole input.
  auto adapter = std::make_shared<const LayoutRenderAdapter>(inputs.selectedVariantInput);
  auto shared = std::make_shared<const Inputs>(inputs);
  auto mappings = keptMappings(inputs.segmentMappings);
  PaneFollowRequest request;
  request.cameraResponse = inputs.cameraResponse;
  request.panSpeedFactor = panSpeedFactor(inputs.panSpeed);
  request.mappings = mappings;
  request.crop = inputs.crop;
  request.duration = inputs.duration;
  request.observe = [adapter, shared, mappings](double t) { return observe(*shared, *adapter, mappings, t); };
  request.normalizedCursorPoint = [trajectory = std::move(trajectory), mappings, crop = inputs.crop](double t) {
    return normalizedCursorPoint(trajectory, mappings, crop, t);
  };
  return request;
}

// Scales a capture position into the visible source rectangle, then into fractions of the crop.
// With a capture 2000 wide, a visible part from 0 to 1000 and a crop from 250 to 750, x = 1000
// becomes 500 and then 0.5.
std::optional<Point> normalizedCursorPoint(const CursorTrajectoryLookup& trajectory, const std::vector<SegmentMapping>& mappings,
                                           const SourceCropGeometry& crop, double t) {
  if (!trajectory) return std::nullopt;
  auto p = trajectory(SegmentMapping::sourceTimeForOutputTime(mappings, t));
  if (!p) return std::nullopt;
  const Rect& visible = crop.visibleSourceRect;
  const Rect& cropRect = crop.cropRect;
  double x = visible.minX() + (p->x / crop.originalCaptureSize.width) * visible.width();
  double y = visible.minY() + (p->y / crop.originalCaptureSize.height) * visible.height();
  // The far edges are excluded, so a pointer on them counts as outside. NaN from a zero capture
  // size fails here too.
  if (!(cropRect.minX() <= x && x < cropRect.maxX() && cropRect.minY() <= y && y < cropRect.maxY())) return std::nullopt;
  Point result{(x - cropRect.minX()) / cropRect.width(), (y - cropRect.minY()) / cropRect.height()};
  if (!std::isfinite(result.x) || !std::isfinite(result.y)) return std::nullopt;
  return result;
}

// Returns the default observation whenever the pane is not followed or a size is unusable.
// Presentation and stage are looked up by source time, the motion camera by output time.
PaneFollowObservation observe(const Inputs& inputs, const LayoutRenderAdapter& adapter, const std::vector<SegmentMapping>& mappings,
                              double t) {
  PaneFollowObservation invalid;
  double s = SegmentMapping::sourceTimeForOutputTime(mappings, t);
  PresentationSpec p = adapter.presentation(s);
  if (!isFollowedSplit(p)) return invalid;
  MotionCameraTarget camera = motionTarget(inputs.motionCameraPlan, t);
  Rect canvas(0, 0, inputs.renderPlan.finalCanvasSize.width, inputs.renderPlan.finalCanvasSize.height);
  auto stage = adapter.stageGeometry(canvas, inputs.renderPlan.videoContentRect, s, camera.progress);
  if (!stage.screenRect || !(stage.screenRect->width() > 0) || !(stage.screenRect->height() > 0)) return invalid;
  const Rect pane = *stage.screenRect;

  const Size cropPixels = inputs.crop.cropPixelSize;
  double a = cropPixels.width / std::max(0.0001, cropPixels.height);
  double b = pane.width() / std::max(0.0001, pane.height());
  double fx = layout::clamp01(p.screenFocalPoint.x), fy = layout::clamp01(p.screenFocalPoint.y);
  double mediaWidth = 0, mediaHeight = 0;
  // Fills the pane: one side matches and the other overflows. A 1920 by 1080 crop in a 960 by 1080
  // pane has a = 1.78 and b = 0.89, so the media is 1920 by 1080 and half its width shows.
  // Non-finite ratios leave both sizes at 0, which is rejected below.
  if (std::isfinite(a) && std::isfinite(b)) {
    if (a <= b) {
      mediaWidth = pane.width();
      mediaHeight = pane.width() / a;
    } else {
      mediaHeight = pane.height();
      mediaWidth = a * pane.height();
    }
  }
  double zoom = std::max(camera.scale, 1.0);
  // Needed after the maximum, which returns NaN when the camera scale is NaN.
  if (!std::isfinite(zoom)) zoom = 1;
  if (p.screenScale > 1 && std::isfinite(p.screenScale)) zoom *= p.screenScale;
  if (!(mediaWidth > 0) || !(mediaHeight > 0) || !(zoom > 0) || !std::isfinite(zoom)) return invalid;

  PaneFollowObservation o;
  o.visibleFractionX = std::min(1.0, pane.width() / (zoom * mediaWidth));
  o.visibleFractionY = std::min(1.0, pane.height() / (zoom * mediaHeight));
  if (!(o.visibleFractionX > 0) || !(o.visibleFractionY > 0)) return invalid;
  // Focal 0 rests the visible window against the near edge and 1 against the far edge. With half
  // the width visible, the centre runs from 0.25 to 0.75.
  o.restCenter = {o.visibleFractionX / 2 + (1 - o.visibleFractionX) * fx, o.visibleFractionY / 2 + (1 - o.visibleFractionY) * fy};
  // Converts the margin from source pixels to pane pixels. In the example above at zoom 1 it stays
  // 69, or about 0.07 of the pane's width.
  double margin = cursorMarginSourcePixels * zoom * mediaWidth / std::max(1.0, cropPixels.width);
  o.cursorMarginX = margin / pane.width();
  o.cursorMarginY = margin / pane.height();
  o.isValid = true;
  return o;
}

}  // namespace LayoutFollowCameraCompiler

// Numbers are compared exactly, so the smallest change makes the keys differ. The four-iterator
// comparison also treats lists of different lengths as unequal, without reading past the shorter
// one.
bool LayoutSmartCameraCacheKey::operator==(const LayoutSmartCameraCacheKey& other) const {
  auto sameCursor = [](const CursorDataPoint& a, const CursorDataPoint& b) {
    return a.timestamp == b.timestamp && a.x == b.x && a.y == b.y && a.inferredType == b.inferredType &&
           a.isInsideCaptureRegion == b.isInsideCaptureRegion;
  };
  return selectedInput == other.selectedInput && crop == other.crop && renderPlan == other.renderPlan &&
         sameMotionCamera(motionCameraPlan, other.motionCameraPlan) &&
         std::equal(cursorEvents.begin(), cursorEvents.end(), other.cursorEvents.begin(), other.cursorEvents.end(), sameCursor) &&
         pointerEvents == other.pointerEvents && pointerEventCapability == other.pointerEventCapability &&
         segmentMappings == other.segmentMappings && duration == other.duration && cursorDrawn == other.cursorDrawn &&
         cursorScale == other.cursorScale && panSpeed == other.panSpeed && cameraResponse == other.cameraResponse;
}

}  // namespace qf
