#pragma once
// The cursor's motion-blur trail for one output frame: a few earlier positions of the cursor
// inside a short exposure window, each with a weight, drawn as faint copies behind the cursor.
// The plan is empty whenever the cursor is not in steady, fully visible motion (around clicks,
// cuts, shape changes, capture exits and gaps), so no trail ever shows there. It samples the cursor
// through the same trajectory and sampler that place the drawn cursor, so the trail lies exactly
// on the drawn path. Pure; called per frame by the export compositor and the live preview.
#include <optional>
#include <span>
#include <vector>

#include "capture/CursorSmoothingEngine.h"
#include "model/MotionOptions.h"
#include "model/RecordedPointerEvent.h"
#include "model/SegmentMapping.h"

namespace qf {

struct CursorExposurePlan {
  struct Sample {
    double sourceTime = 0;
    Point point;
    double opacity = 0;
    double weight = 0;  // the weights of a plan sum to 1
    bool operator==(const Sample&) const = default;
  };

  struct Inputs {
    MotionBlurStrength strength = MotionBlurStrength::off;
    double outsideHoldSeconds = 0;  // 0.18 for area recordings, else 0
    std::span<const SegmentMapping> segmentMappings;
    std::span<const RecordedPointerEvent> pointerEvents;
    PointerEventCapability pointerEventCapability = PointerEventCapability::unavailable;
    MotionLevel motionCursorLevel = MotionLevel::balanced;
    bool cursorSmoothingDisabled = false;
    std::span<const double> clickTimestamps;
    std::optional<std::span<const double>> holdClicks;  // the click timestamps when absent
    const CursorSmoothingEngine::Timeline* cursorSmoothingTimeline = nullptr;
  };

  std::vector<Sample> trail;  // oldest first
  double trailOpacity = 0;

  static const CursorExposurePlan& empty();
  // The trail of the frame at output time `t`; never fails, the empty plan draws nothing.
  static CursorExposurePlan build(const Inputs& inputs, double t);

  bool operator==(const CursorExposurePlan&) const = default;
};

}  // namespace qf
