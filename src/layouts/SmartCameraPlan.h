#pragma once
// The floating camera card's behaviour over one span of output time in which one floating
// presentation is in force: state intervals (normal, bubble, dot, hidden) with their animated
// transitions, built once from the pointer's activity and evaluated per frame with a bisection.
// Times are local to the span; rectangles are output-canvas pixels.
#include "model/CameraSettings.h"
#include "model/CursorDataPackage.h"
#include "model/Geometry.h"
#include "model/RecordedPointerEvent.h"
#include "model/RenderPlan.h"
#include "model/SegmentMapping.h"
#include "model/SourceCropSettings.h"

#include <optional>
#include <span>
#include <vector>

namespace qf {

struct SmartCameraFootprints {
  Rect normal;
  Rect bubble;
  Rect dot;
  bool operator==(const SmartCameraFootprints&) const = default;
  // Hidden uses the dot's footprint.
  const Rect& footprint(CameraPresentationState state) const;
};

struct SmartCameraPolicy {
  enum class ZoomCeiling { none, bubble };
  double approachMargin = 18;
  double detailMargin = 2;
  double minimumThreatDuration = 0.08;
  double minimumHoldDuration = 0.4;
  double clearanceDuration = 0.45;
  double contractionDuration = 0.2;
  double restorationDuration = 0.35;
  double maxAnticipation = 0.25;
  ZoomCeiling bubbleZoomCeiling = ZoomCeiling::none;
  double geometryScale = 1;
  bool operator==(const SmartCameraPolicy&) const = default;
};

enum class SmartCameraActivityQuality { valid, invalid };

struct SmartCameraActivitySample {
  double outputTime = 0;
  std::optional<Rect> footprint;
  int epoch = 0;
  SmartCameraActivityQuality quality = SmartCameraActivityQuality::valid;
  bool isExactContact = false;
  bool operator==(const SmartCameraActivitySample&) const = default;
};

class SmartCameraPlan {
public:
  struct Interval {
    double start = 0;
    double end = 0;
    int epoch = 0;
    CameraPresentationState state = CameraPresentationState::normal;
    std::optional<CameraPresentationState> transitionFrom;
    std::optional<Rect> transitionFromFrame;
    double transitionFromOpacity = 1;
    double transitionStart = 0;
    double transitionDuration = 0;
    bool operator==(const Interval&) const = default;
  };

  double duration = 0;
  SmartCameraFootprints footprints;
  SmartCameraPolicy policy;
  std::vector<Interval> intervals;
  bool operator==(const SmartCameraPlan&) const = default;

  static std::vector<Interval> makeIntervals(double duration, const SmartCameraFootprints& footprints,
                                             std::span<const SmartCameraActivitySample> samples,
                                             const SmartCameraPolicy& policy);
  static SmartCameraPlan make(double duration, const SmartCameraFootprints& footprints,
                              std::span<const SmartCameraActivitySample> samples, const SmartCameraPolicy& policy);

  // `zoomProgress` is the screen's zoom progress at that moment (0...1).
  CameraPresentationSample evaluate(double localTime, double zoomProgress) const;
  CameraPresentationSample restingSample(CameraPresentationState state) const;
};

}  // namespace qf
