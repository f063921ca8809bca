#pragma once
// The recorded pointer as a smoothed path that can be asked for a position at any source time.
// Recordings store the pointer as irregular samples plus exact button events; the path filters
// them with a first-order low-pass whose time constant follows the motion level and the pointer's
// speed, restarts at every discontinuity (leaving the capture, a shape change, a gap of more than
// 0.35 s, the start of a kept stretch of source time), follows the raw pointer while a button is
// held and at clicks, and blends onto the exact click position just before each click so a click
// effect lands under the cursor. Built once per set of inputs by editor, zoom planning, layouts and
// export; read at every frame through `CursorSmoothingEngine::Timeline` and the frame sampler
// `CursorTimeBasedTrajectory::sample`.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/CursorDataPackage.h"
#include "model/Geometry.h"
#include "model/InferredCursorType.h"
#include "model/MotionOptions.h"
#include "model/RecordedPointerEvent.h"
#include "model/SegmentMapping.h"

namespace qf {

namespace CursorSmoothingEngine {
enum class CursorVisibilityState { visible, hiddenOutsideCapture, noEvents };
// Also the phase of a frame sample: which transition produced it.
enum class ClickMode { none, pre, post, recover, velocityBoost, outsideHold };
struct Timeline;
}  // namespace CursorSmoothingEngine

struct CursorSmoothingAdaptiveConfig {
  double preClickWindowSec = 0.06;
  double postClickWindowSec = 0.2;
  double recoverWindowSec = 0.18;
  float highVelocityThresholdPtPerSec = 900;
  float largeStepThresholdPt = 18;
  float velocityBoostAlpha = 0.9f;
  static const CursorSmoothingAdaptiveConfig& defaultConfig();
  bool operator==(const CursorSmoothingAdaptiveConfig&) const = default;
};

struct CursorTimeBasedTrajectory {
  struct TimeRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const TimeRange&) const = default;
  };
  struct LandingCorrection {
    double start = 0;
    double time = 0;
    Vector offset;
    bool operator==(const LandingCorrection&) const = default;
  };
  // What the frame sampler answers for one source time.
  struct Sample {
    Point point;
    bool isHidden = false;
    std::optional<InferredCursorType> cursorType;
    CursorSmoothingEngine::CursorVisibilityState visibility = CursorSmoothingEngine::CursorVisibilityState::visible;
    double opacity = 1;
    std::optional<CursorSmoothingEngine::ClickMode> phase;
    std::optional<Point> exitPoint;  // with exitTime, always both or neither
    std::optional<double> exitTime;
    std::optional<double> reentryTime;
    bool operator==(const Sample&) const = default;
  };

  // Samples further apart than this belong to different stretches of movement.
  static constexpr double kDiscontinuityGapSeconds = 0.35;

  std::vector<CursorDataPoint> events;
  std::vector<double> clickTimestamps;
  std::vector<Point> points;
  std::vector<double> responseTimes;
  std::vector<TimeRange> pressIntervals;  // closed; the upper bound may be +infinity
  std::vector<LandingCorrection> landingCorrections;
  double preClickDuration = 0;
  bool disabled = false;
  std::optional<std::vector<TimeRange>> sourceRuns;  // half-open; none without segment mappings
  std::vector<double> resetTimes;                    // sorted
  // Input left out instead of emptying the whole path: samples earlier than the one before them,
  // and segment mappings with no valid source or output extent.
  int64_t droppedOutOfOrderSamples = 0;
  int64_t droppedInvalidMappings = 0;

  // `ignorePointerEvents`: clicks come from `clickTimestamps`; otherwise from the pointer presses.
  static CursorTimeBasedTrajectory build(std::span<const CursorDataPoint> events, MotionLevel cursorMotion,
                                         bool smoothingDisabled, std::span<const double> clickTimestamps,
                                         std::span<const RecordedPointerEvent> pointerEvents, bool ignorePointerEvents,
                                         const std::optional<std::vector<SegmentMapping>>& segmentMappings,
                                         double preClickDuration = 0.06, double highVelocityThreshold = 900,
                                         double largeStepThreshold = 18, double velocityBoostAlpha = 0.9);

  // The drawn pointer position at source time `time`; none before the first event and while the
  // pointer is outside the capture.
  std::optional<Point> position(double time) const;
  bool segmentContinues(size_t index) const;
  bool isReset(double time) const;

  // For the latest click c ≤ time with time − window ≤ c: c + window, when that click's window
  // closes. `clicks` ascending.
  static std::optional<double> latestClickTime(std::span<const double> clicks, double time, double window);

  // The frame sampler: whether, where, with which shape and opacity the cursor is drawn at source
  // time `time`, and how it leaves and re-enters the capture. Pass `timeline` only when its
  // events are `events` (see `cursorEventsShareSpan`).
  static Sample sample(std::span<const CursorDataPoint> events, MotionLevel cursorMotion, bool smoothingDisabled,
                       std::span<const double> clickTimestamps, const CursorSmoothingAdaptiveConfig& config,
                       std::span<const double> holdClicks, const CursorSmoothingEngine::Timeline* timeline, double time,
                       double outsideHoldSeconds);

private:
  bool isPressed(double time) const;
};

// Index of the last event whose timestamp is ≤ time, or none.
std::optional<size_t> cursorEventIndexAtOrBefore(std::span<const CursorDataPoint> events, double time);
// The per-frame smoothing factor of a motion level.
double motionLevelFactor(MotionLevel level);

}  // namespace qf
