#pragma once
// While the virtual camera (zoom and pan) moves, a frame should look exposed over a short
// shutter: smeared along the zoom. This decides, for one output time, whether such a blur applies
// and with which sample transforms, and applies it by averaging transformed copies of the image.
// No plan is made when the blur would be invisible (off, across a cut, or a camera at rest), so a
// still frame costs only the test. Pure functions; any thread.
//
//   auto plan = MotionCameraBlurPlan::make(target, mappings, strength, visible, t, captureSize, canvas);
//   QImage blurred = applyMotionCameraBlur(frame, target, mappings, strength, visible, t, captureSize);
#include "model/CardCameraTransform.h"
#include "model/Geometry.h"
#include "model/MotionOptions.h"
#include "model/SegmentMapping.h"

#include <QImage>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qf {

// The planned camera at an output time: its scale (1 = no zoom) and focus point (fractions of the
// capture, y from the top). Nothing when there is no camera plan.
struct MotionBlurCameraTarget {
  double scale = 1;
  double x = 0.5;
  double y = 0.5;
};
using MotionCameraTargetLookup = std::function<MotionBlurCameraTarget(double outputSeconds)>;

namespace SegmentMappingTimes {
// The output time showing `sourceSeconds`; the time itself without mappings; nothing outside them.
std::optional<double> outputTimeForSourceTime(std::span<const SegmentMapping> mappings, double sourceSeconds);
// Whether output times a…b lie in one uninterrupted run of segments (no cut between them).
bool isContinuousOutputSpan(std::span<const SegmentMapping> mappings, double a, double b);
}  // namespace SegmentMappingTimes

struct MotionCameraBlurPlan {
  std::vector<AffineTransform> transforms;  // one per sample, the first for the output time itself
  Rect clipRect;                            // canvas coordinates, origin at the bottom left

  // The shutter and sample count of a strength; nothing for off.
  struct Shutter {
    double intervalSeconds;
    int samples;
  };
  static std::optional<Shutter> shutter(MotionBlurStrength strength);

  static std::optional<MotionCameraBlurPlan> make(const MotionCameraTargetLookup& camera,
                                                  std::span<const SegmentMapping> mappings, MotionBlurStrength strength,
                                                  const std::optional<Rect>& visibleContentRect, double outputSeconds,
                                                  Size captureSize, const Rect& canvasRect);
};

// The image blurred over the shutter, or the image itself when no plan applies.
QImage applyMotionCameraBlur(const QImage& image, const MotionCameraTargetLookup& camera,
                             std::span<const SegmentMapping> mappings, MotionBlurStrength strength,
                             const std::optional<Rect>& visibleContentRect, double outputSeconds, Size captureSize);

}  // namespace qf
