#pragma once
// Zoom and pan evaluated straight from the zoom regions, one frame at a time, without a camera
// plan: the region in force ramps the zoom in and out with a quintic ease, and an automatic
// region lets the pan follow the pointer through a dead zone. The caller keeps the returned
// `State` and passes it to the next evaluation so the pan moves smoothly between frames. All
// positions are capture points; a pan is the view centre's offset from the capture's centre.
#include "looks/MotionSettings.h"
#include "model/CursorDataPackage.h"
#include "model/ZoomRegion.h"

#include <optional>
#include <span>

namespace qf::ZoomPanEngine {

struct State {
  Vector pan;
  double lastEvaluatedTime = 0;
  bool hasEvaluatedTime = false;
  double lastZoomProgress = 0;
  bool operator==(const State&) const = default;
};

struct Evaluation {
  double zoom = 1;
  Vector pan;
  State state;
  bool operator==(const Evaluation&) const = default;
};

struct Step {
  Vector pan;
  double lastZoomProgress = 0;
  double deltaTime = 0;
  bool operator==(const Step&) const = default;
};

// Regions that start in the last 0.7 s of the video never apply.
inline constexpr double kEndGuardSeconds = 0.7;

Evaluation evaluate(std::span<const ZoomRegion> regions, double time, double duration, Size captureSize, const std::optional<Rect>& visibleRect,
                    std::span<const CursorDataPoint> cursorSamples, const State& state, bool freezesPan, std::optional<double> smoothingOverride,
                    bool clampsToContent, std::optional<MotionLevel> motionLevel, std::optional<MotionLevel> fallbackMotionLevel);
// The same, with the pointer looked up at `cursorTime`.
Evaluation evaluate(std::span<const ZoomRegion> regions, double time, double cursorTime, double duration, Size captureSize,
                    const std::optional<Rect>& visibleRect, std::span<const CursorDataPoint> cursorSamples, const State& state, bool freezesPan,
                    std::optional<double> smoothingOverride, bool clampsToContent, std::optional<MotionLevel> motionLevel,
                    std::optional<MotionLevel> fallbackMotionLevel);

std::optional<ZoomRegion> activeRegion(std::span<const ZoomRegion> regions, double time, double limit);
Step timeStep(const State& state, double time, bool freezes);
Vector targetPan(const std::optional<Rect>& visibleRect, const Rect& normalizedTargetRect, Size captureSize);
// Samples sorted by time.
std::optional<Point> cursorPoint(std::span<const CursorDataPoint> samples, double time);

}  // namespace qf::ZoomPanEngine
