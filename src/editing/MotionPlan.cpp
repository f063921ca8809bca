/*
 * Supplies the shared starting plan for motion and answers, from a layout's presentation at one
 * time, whether its screen framing is fit.
 */
#include "editing/MotionPlan.h"

namespace qf {

const MotionPlan& MotionPlan::empty() {
  static const MotionPlan plan{MotionCameraPlan::build(MotionCameraPlan::BuildInput{}), std::nullopt, std::nullopt};
  return plan;
}

bool MotionPlan::screenFramingIsFit(const LayoutRenderAdapter& adapter, double sourceTime) {
  const PresentationSpec presentation = adapter.presentation(sourceTime);
  // An unset cameraHidden counts as a visible camera.
  if (presentation.mode == LayoutMode::split && presentation.cameraHidden != true) return false;
  return presentation.screenFraming == LayoutFraming::fit;
}

}  // namespace qf
