#pragma once
// The camera plan as the layout compilers read it. The layouts layer sits below this one and
// sees the plan only through `MotionCameraView`; this adapter serves it from a plan value, and
// turns the pane-follow request a follow compile prepares into the plan's pane-follow part.
#include "editing/MotionCameraPlan.h"
#include "layouts/LayoutFollowCameraCompiler.h"
#include "layouts/MotionCameraView.h"

#include <optional>

namespace qf {

class MotionCameraPlanView final : public MotionCameraView {
public:
  explicit MotionCameraPlanView(MotionCameraPlan plan) : plan_(std::move(plan)) {}

  static MotionCameraViewPointer make(MotionCameraPlan plan);

  const MotionCameraPlan& plan() const { return plan_; }
  MotionCameraTarget target(double outputTime) const override;
  std::optional<Point> paneFollowCenter(double outputTime) const override;
  bool isEqual(const MotionCameraView& other) const override;

private:
  MotionCameraPlan plan_;
};

// The pane-follow path for a prepared request; an observation that is not valid is a moment
// without a pane to follow.
std::optional<PaneFollowCameraPlan> buildPaneFollow(const LayoutFollowCameraCompiler::PaneFollowRequest& request);

// `plan` with the pane-follow part the layout in `inputs` asks for (none when it asks for none).
// The follow compile observes the pane through the plan's own zoom, so `inputs.motionCameraPlan`
// is replaced by this plan.
MotionCameraPlan withPaneFollow(MotionCameraPlan plan, LayoutFollowCameraCompiler::Inputs inputs,
                                LayoutFollowCameraCompiler::CursorTrajectoryLookup trajectory);

}  // namespace qf
