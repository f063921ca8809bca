#pragma once
// The follow camera keeps the pointer in view inside a split's fill-framed screen pane, and the
// smart camera cache key decides when the preview must compile the smart camera again.
//
// The pane-follow path itself is built by the zoom and camera motion layer (above this one) from a
// request prepared here: the camera response, the pan speed factor, the observation of the pane at
// each output time and the pointer's place in the cropped source.
#include "layouts/LayoutRenderAdapter.h"
#include "layouts/MotionCameraView.h"
#include "looks/MotionSettings.h"

#include <functional>
#include <optional>
#include <vector>

namespace qf {

struct PaneFollowObservation {
  double visibleFractionX = 1;
  double visibleFractionY = 1;
  Point restCenter{0.5, 0.5};
  double cursorMarginX = 0;
  double cursorMarginY = 0;
  bool isValid = false;
  bool operator==(const PaneFollowObservation&) const = default;
};

namespace LayoutFollowCameraCompiler {

// The cursor trajectory's position (capture coordinates) at a source time; none without events.
using CursorTrajectoryLookup = std::function<std::optional<Point>(double sourceTime)>;

// The tuning the trajectory builder is asked to use for following (mode 1, flag off, no clicks).
struct TrajectoryTuning {
  int mode = 1;
  bool flag = false;
  double preClickWindowSec = 0.06;
  double highVelocityThresholdPtPerSec = 900;
  double largeStepThresholdPt = 18;
  double velocityBoostAlpha = 0.9;
};
inline constexpr TrajectoryTuning trajectoryTuning{};

struct Inputs {
  SelectedVariantRenderInput selectedVariantInput;
  SourceCropGeometry crop;
  RenderPlan renderPlan;
  MotionCameraViewPointer motionCameraPlan;
  std::vector<CursorDataPoint> cursorEvents;
  std::vector<RecordedPointerEvent> pointerEvents;
  PointerEventCapability pointerEventCapability = PointerEventCapability::unavailable;
  std::vector<SegmentMapping> segmentMappings;
  double duration = 0;
  MotionSpeed panSpeed = MotionSpeed::normal;
  MotionResponse cameraResponse = MotionResponse::balanced;
};

struct PaneFollowRequest {
  MotionResponse cameraResponse = MotionResponse::balanced;
  double panSpeedFactor = 1;
  std::vector<SegmentMapping> mappings;  // the kept mappings
  SourceCropGeometry crop;
  double duration = 0;
  std::function<PaneFollowObservation(double outputTime)> observe;
  std::function<std::optional<Point>(double outputTime)> normalizedCursorPoint;
};

bool needsPaneFollow(const Inputs& inputs);
double panSpeedFactor(MotionSpeed speed);
std::vector<SegmentMapping> keptMappings(const std::vector<SegmentMapping>& mappings);

// None when no presentation needs following, the duration is not positive and finite or the
// content rectangle is empty; otherwise the request for the pane-follow builder.
std::optional<PaneFollowRequest> prepare(const Inputs& inputs, CursorTrajectoryLookup trajectory);

PaneFollowObservation observe(const Inputs& inputs, const LayoutRenderAdapter& adapter,
                              const std::vector<SegmentMapping>& keptMappings, double outputTime);
std::optional<Point> normalizedCursorPoint(const CursorTrajectoryLookup& trajectory, const std::vector<SegmentMapping>& keptMappings,
                                           const SourceCropGeometry& crop, double outputTime);

}  // namespace LayoutFollowCameraCompiler

// Every input of a smart camera compilation plus the two follow settings: a compiled plan is
// reused only while a freshly built key equals the key it was compiled for.
struct LayoutSmartCameraCacheKey {
  std::optional<SelectedVariantRenderInput> selectedInput;
  SourceCropGeometry crop;
  RenderPlan renderPlan;
  MotionCameraViewPointer motionCameraPlan;
  std::vector<CursorDataPoint> cursorEvents;
  std::vector<RecordedPointerEvent> pointerEvents;
  PointerEventCapability pointerEventCapability = PointerEventCapability::unavailable;
  std::vector<SegmentMapping> segmentMappings;
  double duration = 0;
  bool cursorDrawn = true;
  double cursorScale = 1;
  MotionSpeed panSpeed = MotionSpeed::normal;
  MotionResponse cameraResponse = MotionResponse::balanced;

  // A cursor sample's capture-excluded flag takes no part.
  bool operator==(const LayoutSmartCameraCacheKey& other) const;
};

}  // namespace qf
