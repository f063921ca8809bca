#pragma once
// The check between rendering a GIF's intermediate movie and converting it: the edits promise a
// duration, the movie has one; a movie that holds the whole source (edits lost) or that disagrees
// with the edits by more than three GIF frames blocks the GIF.
#include "model/EnumText.h"
#include "telemetry/TelemetryValue.h"

#include <filesystem>
#include <optional>

namespace qf {

class SegmentManager;

struct GIFTimelineExpectation {
  bool hasTimingEdits = false;
  bool hasCuts = false;
  bool hasSpeedChanges = false;
  std::int64_t enabledSegmentCount = 0;
  std::int64_t totalSegmentCount = 0;
  double expectedOutputDuration = 0;
  double sourceDuration = 0;
  bool operator==(const GIFTimelineExpectation&) const = default;
};

enum class GIFTimelineValidationOutcome { notEdited, matchesExpected, fullSourceTimeline, durationMismatch, unverifiable };
template <>
struct EnumText<GIFTimelineValidationOutcome> {
  using E = GIFTimelineValidationOutcome;
  static constexpr std::array cases{std::pair{E::notEdited, std::string_view("not_edited")},
                                    std::pair{E::matchesExpected, std::string_view("matches_expected")},
                                    std::pair{E::fullSourceTimeline, std::string_view("full_source_timeline")},
                                    std::pair{E::durationMismatch, std::string_view("duration_mismatch")},
                                    std::pair{E::unverifiable, std::string_view("unverifiable")}};
};

struct GIFTimelineValidationResult {
  GIFTimelineValidationOutcome outcome = GIFTimelineValidationOutcome::unverifiable;
  std::optional<double> actualDuration;
  double tolerance = 0;
  bool operator==(const GIFTimelineValidationResult&) const = default;
};

GIFTimelineExpectation makeGIFTimelineExpectation(const SegmentManager& segments);
// The movie's duration when it is finite and positive; reads the file.
std::optional<double> loadGIFIntermediateDuration(const std::filesystem::path& movie);
GIFTimelineValidationResult validateGIFTimeline(const GIFTimelineExpectation& expectation, std::optional<double> measured,
                                                std::int64_t frameRate);
bool isBlockingGIFTimelineOutcome(GIFTimelineValidationOutcome outcome);
TelemetryProperties gifTimelineProperties(const GIFTimelineExpectation& expectation);
TelemetryProperties gifTimelineValidationProperties(const GIFTimelineExpectation& expectation,
                                                    GIFTimelineValidationOutcome outcome, std::optional<double> measured,
                                                    double tolerance);

}  // namespace qf
