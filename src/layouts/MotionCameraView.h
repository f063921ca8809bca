#pragma once
// What the layout engine reads of the screen's zoom and pan motion at an output time. The motion
// camera plan lives in the editing layer, above this one, and is handed in behind this interface;
// without one the screen does not move (scale 1, no pan, no follow).
#include "model/Geometry.h"

#include <memory>
#include <optional>

namespace qf {

struct MotionCameraTarget {
  double scale = 1;
  double panX = 0;  // zoom focus offset from the centre of the visible capture area, capture points
  double panY = 0;
  double progress = 0;  // zoom progress 0...1
  bool followsCursor = false;
  bool isOutOfBounds = false;
  bool operator==(const MotionCameraTarget&) const = default;
};

class MotionCameraView {
public:
  virtual ~MotionCameraView() = default;
  virtual MotionCameraTarget target(double outputTime) const = 0;
  // The pane-follow centre (unit square of the screen media), when the plan has a pane-follow part.
  virtual std::optional<Point> paneFollowCenter(double outputTime) const = 0;
  // Plans compare equal when one can stand for the other (cache keys use this).
  virtual bool isEqual(const MotionCameraView& other) const = 0;
};

using MotionCameraViewPointer = std::shared_ptr<const MotionCameraView>;

inline MotionCameraTarget motionTarget(const MotionCameraViewPointer& view, double outputTime) {
  return view ? view->target(outputTime) : MotionCameraTarget{};
}

inline bool sameMotionCamera(const MotionCameraViewPointer& a, const MotionCameraViewPointer& b) {
  if (!a || !b) return !a && !b;
  return a == b || a->isEqual(*b);
}

}  // namespace qf
