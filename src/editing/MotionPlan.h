#pragma once
// What moves in a rendered frame, as far as this layer owns it: the camera path and the source
// crop in force. The smoothed cursor and click-effect timelines join it where the pointer capture
// layer's types are available.
#include "editing/MotionCameraPlan.h"
#include "layouts/LayoutRenderAdapter.h"

#include <optional>

namespace qf {

struct MotionPlan {
  MotionCameraPlan camera;
  std::optional<SourceCropGeometry> sourceCropGeometry;
  std::optional<SourceCropValidationError> sourceCropValidationError;

  // The plan a preview starts from before a project's motion is built; made once.
  static const MotionPlan& empty();
  // Whether the framing at `sourceTime` may reveal background: false for a split that shows the
  // camera, otherwise whether the screen is fitted rather than filled.
  static bool screenFramingIsFit(const LayoutRenderAdapter& adapter, double sourceTime);

  bool operator==(const MotionPlan&) const = default;
};

}  // namespace qf
