#pragma once
// Prepares the smart camera for a whole project ahead of rendering: cuts the output into spans in
// which the camera card floats, turns the recorded pointer into activity samples on the output
// canvas, and gives every span its own SmartCameraPlan. A pure function of its inputs: the export
// compiles once, the preview compiles off the main thread whenever its cache key changes.
#include "layouts/LayoutRenderAdapter.h"
#include "layouts/MotionCameraView.h"
#include "layouts/SmartCameraPlan.h"

#include <optional>
#include <span>
#include <vector>

namespace qf {

namespace LayoutSmartCameraCompiler {

struct Inputs {
  SelectedVariantRenderInput selectedVariantInput;
  SourceCropGeometry crop;
  RenderPlan renderPlan;
  MotionCameraViewPointer motionCameraPlan;
  std::vector<CursorDataPoint> cursorEvents;
  std::optional<std::vector<RecordedPointerEvent>> pointerEvents;
  bool pointerCaptureAvailable = false;
  PointerEventCapability pointerEventCapability = PointerEventCapability::unavailable;
  std::vector<SegmentMapping> segmentMappings;
  double duration = 0;
  bool cursorDrawn = true;
  double cursorScale = 1;
};

struct Span {
  double start = 0;
  double end = 0;
  int epoch = 0;
  SmartCameraPlan plan;
  bool operator==(const Span&) const = default;
};

struct CompiledPlan {
  std::vector<Span> spans;
  bool operator==(const CompiledPlan&) const = default;
  // The card at an output time; none outside every span. At a time shared by two spans the later answers.
  std::optional<CameraPresentationSample> sample(double outputTime, double zoomProgress = 0) const;
};

struct SpanSeed {
  double start = 0;
  double end = 0;
  int epoch = 0;
  PresentationSpec presentation;
};

struct Context {
  const LayoutRenderAdapter* adapter = nullptr;
  std::vector<SegmentMapping> mappings;
  std::vector<CursorDataPoint> orderedCursorEvents;
  std::vector<double> cancelTimestamps;
};

std::optional<CompiledPlan> compile(const Inputs& inputs);

// Mappings with finite times, positive durations and a positive finite speed, in their given order.
std::vector<SegmentMapping> usableMappings(std::span<const SegmentMapping> mappings);
std::vector<double> spanBoundaries(double duration, const Inputs& inputs, const LayoutRenderAdapter& adapter);
bool isTimeMapContinuous(std::span<const SegmentMapping> mappings, double outputTime);
std::vector<double> outputTimesForSourceTime(double sourceTime, std::span<const SegmentMapping> mappings);

Context makeContext(const Inputs& inputs, const LayoutRenderAdapter& adapter, std::vector<SegmentMapping> mappings);
std::vector<SmartCameraActivitySample> activitySamples(double duration, const Inputs& inputs, const LayoutRenderAdapter& adapter,
                                                       std::span<const SegmentMapping> sortedMappings,
                                                       std::span<const double> boundaries);
std::optional<Rect> activityFootprint(const PresentationSpec& presentation, Point capturePoint, double outputTime,
                                      double sizeFactor, const Inputs& inputs);
std::optional<Point> normalizedCropPoint(const SourceCropGeometry& crop, Point capturePoint);
Rect screenPane(const PresentationSpec& presentation, const RenderPlan& renderPlan);
std::optional<Point> cursorPosition(const Context& context, double sourceTime);

}  // namespace LayoutSmartCameraCompiler

}  // namespace qf
