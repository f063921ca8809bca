/*
 * Checks that a GIF's intermediate movie lasts as long as the edited timeline promises, and turns
 * the answer into telemetry. A snapshot of the segments gives the expected and source durations,
 * the movie's own length is read separately, and validation compares the two within a tolerance.
 * Its outcome then decides both whether the export is blocked and what is reported. The functions
 * share no state; the expectation and the outcome are passed from one to the next.
 */
#include "export/GIFTimelineValidation.h"

#include "editing/SegmentManager.h"
#include "platform/media/MovieAsset.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

// Rounds to milliseconds, 1.23456 to 1.235; NaN and infinity become −1, so a reported number is
// finite.
double round3(double value) { return std::isfinite(value) ? std::round(value * 1000) / 1000 : -1; }

}  // namespace

GIFTimelineExpectation makeGIFTimelineExpectation(const SegmentManager& segments) {
  GIFTimelineExpectation e;
  e.hasCuts = segments.hasCuts();
  e.hasSpeedChanges = segments.hasSpeedChanges();
  e.hasTimingEdits = e.hasCuts || e.hasSpeedChanges;
  e.enabledSegmentCount = static_cast<std::int64_t>(segments.enabledSegments().size());
  e.totalSegmentCount = static_cast<std::int64_t>(segments.segments().size());
  e.expectedOutputDuration = segments.totalOutputDuration();
  e.sourceDuration = segments.totalSourceDuration();
  return e;
}

// A failed load and an unusable length both come back as none, which validation of an edited
// timeline reports as unverifiable.
std::optional<double> loadGIFIntermediateDuration(const std::filesystem::path& movie) {
  auto duration = MovieAsset(movie).loadDuration();
  if (!duration) return std::nullopt;
  const double seconds = duration->seconds();
  if (!std::isfinite(seconds) || !(seconds > 0)) return std::nullopt;
  return seconds;
}

GIFTimelineValidationResult validateGIFTimeline(const GIFTimelineExpectation& e, std::optional<double> measured,
                                                std::int64_t frameRate) {
  using O = GIFTimelineValidationOutcome;
  // Three frames, but at least a quarter second: 10 fps gives 0.3 s, while from 12 fps up the 0.25
  // floor holds. A rate of zero or less counts as 1, which avoids dividing by zero and allows 3 s.
  const double tolerance = std::max(3.0 / static_cast<double>(std::max<std::int64_t>(frameRate, 1)), 0.25);
  auto outcome = [&] {
    if (!e.hasTimingEdits) return O::notEdited;
    if (!std::isfinite(e.expectedOutputDuration) || !(e.expectedOutputDuration > 0)) return O::unverifiable;
    if (!measured || !std::isfinite(*measured) || !(*measured > 0)) return O::unverifiable;
    // The match is tested before the full source, so edits that barely change the length still
    // pass.
    if (std::abs(*measured - e.expectedOutputDuration) <= tolerance) return O::matchesExpected;
    // The source must differ from the expectation by more than the tolerance, or the two could not
    // be told apart. At 10 fps with 6 s expected from a 10 s source, a 10 s movie lands here and
    // an 8 s one is a mismatch.
    if (std::isfinite(e.sourceDuration) && e.sourceDuration > 0 &&
        std::abs(e.sourceDuration - e.expectedOutputDuration) > tolerance && std::abs(*measured - e.sourceDuration) <= tolerance)
      return O::fullSourceTimeline;
    return O::durationMismatch;
  };
  return {outcome(), measured, tolerance};
}

bool isBlockingGIFTimelineOutcome(GIFTimelineValidationOutcome outcome) {
  return outcome == GIFTimelineValidationOutcome::fullSourceTimeline || outcome == GIFTimelineValidationOutcome::durationMismatch;
}

TelemetryProperties gifTimelineProperties(const GIFTimelineExpectation& e) {
  const bool ratioKnown = std::isfinite(e.expectedOutputDuration) && std::isfinite(e.sourceDuration) && e.sourceDuration > 0;
  return {{"gif_timeline_schema_version", 1},
          {"has_timing_edits", e.hasTimingEdits},
          {"has_cuts", e.hasCuts},
          {"has_speed_changes", e.hasSpeedChanges},
          {"enabled_segment_count", e.enabledSegmentCount},
          {"total_segment_count", e.totalSegmentCount},
          {"expected_duration_seconds", round3(e.expectedOutputDuration)},
          {"source_duration_seconds", round3(e.sourceDuration)},
          {"retained_duration_ratio", ratioKnown ? round3(e.expectedOutputDuration / e.sourceDuration) : -1.0}};
}

TelemetryProperties gifTimelineValidationProperties(const GIFTimelineExpectation& e, GIFTimelineValidationOutcome outcome,
                                                    std::optional<double> measured, double tolerance) {
  using O = GIFTimelineValidationOutcome;
  TelemetryProperties properties = gifTimelineProperties(e);
  properties["outcome"] = std::string(toString(outcome));
  // Wider than the blocking test: an unverifiable duration counts as an anomaly but is only
  // observed.
  properties["is_anomaly"] = outcome == O::fullSourceTimeline || outcome == O::durationMismatch || outcome == O::unverifiable;
  properties["validation_action"] = isBlockingGIFTimelineOutcome(outcome) ? "blocked_known_regression" : "observed";
  properties["duration_tolerance_seconds"] = round3(tolerance);
  // Without a measurement these three keys are absent rather than −1.
  if (measured) {
    properties["actual_duration_seconds"] = round3(*measured);
    properties["duration_delta_seconds"] = round3(*measured - e.expectedOutputDuration);
    const bool ratioKnown = std::isfinite(*measured) && std::isfinite(e.sourceDuration) && e.sourceDuration > 0;
    properties["actual_to_source_ratio"] = ratioKnown ? round3(*measured / e.sourceDuration) : -1.0;
  }
  return properties;
}

}  // namespace qf
