#pragma once
// Puts what the capture engine saw of the pointer (host time) on the media timeline when a
// recording stops: samples are repaired and named, presses before the first frame become presses
// at media time 0, and the sample track is anchored on every inside press and release. This is
// normalisation version 1 (`CursorTimelineMetadata::kCurrentNormalizationVersion`).
//
// All functions are pure: they copy and sort their inputs and never fail.
#include "model/CursorDataPackage.h"

#include <span>
#include <vector>

namespace qf {

struct RawCursorObservation {
  double hostTimestamp = 0;
  Point point;
  std::optional<InferredCursorType> cursorType;
  bool isInsideCaptureRegion = true;
  bool isCaptureExcluded = false;
  bool operator==(const RawCursorObservation&) const = default;
};

struct RawRecordedPointerEvent {
  std::uint64_t sequence = 0;
  double hostTimestamp = 0;
  RecordedPointerEventPhase phase = RecordedPointerEventPhase::down;
  std::int64_t buttonNumber = 0;
  std::int64_t clickCount = 1;
  Point locationInCapture;
  bool isInsideCaptureRegion = true;
  bool isCaptureExcluded = false;
  std::optional<RecordedPointerEventCancellationReason> cancellationReason;
  bool operator==(const RawRecordedPointerEvent&) const = default;
};

// How far back a late observation may be and still be kept.
inline constexpr double kLateObservationToleranceSeconds = 0.05;
// The step after the previous sample for a late or out-of-range observation, and the window
// within which a sample coincides with an anchor.
inline constexpr double kSampleStepSeconds = 0.0005;

// host − origin − the pause offset in force at that host time.
double mediaTimeForHostTime(double hostTime, std::span<const CursorTimelinePauseSegment> pauses, double mediaOriginHostTimeSeconds);

std::vector<CursorDataPoint> normalizeCursorSamples(std::span<const RawCursorObservation> observations,
                                                    std::span<const CursorTimelinePauseSegment> pauses, double mediaOriginHostTimeSeconds);

std::vector<RecordedPointerEvent> normalizePointerEvents(std::span<const RawRecordedPointerEvent> events,
                                                         std::span<const CursorTimelinePauseSegment> pauses, double mediaOriginHostTimeSeconds);

std::vector<CursorDataPoint> anchorCursorSamplesToPointerEvents(std::span<const RecordedPointerEvent> pointerEvents,
                                                                std::span<const CursorDataPoint> samples);

}  // namespace qf
