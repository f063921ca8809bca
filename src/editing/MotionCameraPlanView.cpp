/*
 * Carries data both ways between the camera plan and the layout compilers: it answers their pose
 * queries from a stored plan, and builds a pane-follow path from the request they prepare.
 * withPaneFollow joins the two, wrapping the plan in a view before the request is made from it.
 */
#include "editing/MotionCameraPlanView.h"

namespace qf {

MotionCameraViewPointer MotionCameraPlanView::make(MotionCameraPlan plan) {
  return std::make_shared<const MotionCameraPlanView>(std::move(plan));
}

MotionCameraTarget MotionCameraPlanView::target(double t) const {
  const MotionCameraPlan::Sample s = plan_.makeSample(plan_.target(t));
  return {s.scale, s.pan.dx, s.pan.dy, s.progress, s.followsCursorWithinSafeZone, s.allowsBackgroundReveal};
}

std::optional<Point> MotionCameraPlanView::paneFollowCenter(double t) const {
  return plan_.paneFollow ? plan_.paneFollow->center(t) : std::nullopt;
}

// A view of another class is never equal; two plan views compare by the plans they hold.
bool MotionCameraPlanView::isEqual(const MotionCameraView& other) const {
  const auto* view = dynamic_cast<const MotionCameraPlanView*>(&other);
  return view && view->plan_ == plan_;
}

std::optional<PaneFollowCameraPlan> buildPaneFollow(const LayoutFollowCameraCompiler::PaneFollowRequest& request) {
  if (!request.observe) return std::nullopt;
  auto frame = [&](double t) -> std::optional<PaneFollowCameraPlan::PaneFrame> {
    const PaneFollowObservation o = request.observe(t);
    if (!o.isValid) return std::nullopt;
    return PaneFollowCameraPlan::PaneFrame{{o.visibleFractionX, o.visibleFractionY}, o.restCenter, {o.cursorMarginX, o.cursorMarginY}};
  };
  // A request without a pointer lookup acts like a pointer that is never known.
  auto pointer = [&](double t) { return request.normalizedCursorPoint ? request.normalizedCursorPoint(t) : std::nullopt; };
  return PaneFollowCameraPlan::build(request.cameraResponse, request.panSpeedFactor, request.duration, frame, pointer);
}

MotionCameraPlan withPaneFollow(MotionCameraPlan plan, LayoutFollowCameraCompiler::Inputs inputs,
                                LayoutFollowCameraCompiler::CursorTrajectoryLookup trajectory) {
  // Cleared before the view is made, so the compile cannot see an old path and none survives when
  // no request comes back.
  plan.paneFollow.reset();
  inputs.motionCameraPlan = MotionCameraPlanView::make(plan);
  const auto request = LayoutFollowCameraCompiler::prepare(inputs, std::move(trajectory));
  if (request) plan.paneFollow = buildPaneFollow(*request);
  return plan;
}

}  // namespace qf
