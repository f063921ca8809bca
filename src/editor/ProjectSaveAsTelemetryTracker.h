#pragma once
// The timing of one Save As attempt, split into the phases it passes through in order. Created
// when the attempt starts, finished exactly once; durations are whole milliseconds of uptime.
// Main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qf {

class ProjectSaveAsTelemetryTracker {
public:
  enum class Phase { preflight, panelWait, destinationValidation, packageCreation, mediaCopy, documentWrite, adoption };
  enum class Outcome { succeeded, cancelled, failed };

  // The error an attempt ended with, as telemetry groups it.
  struct ErrorFacts {
    std::string category;  // "cocoa", "posix", "os_status", "av_foundation" or "other"
    std::int64_t code = 0;
    bool operator==(const ErrorFacts&) const = default;
  };

  struct Completion {
    Outcome outcome = Outcome::failed;
    Phase terminalPhase = Phase::preflight;
    std::int64_t totalDurationMilliseconds = 0;
    std::int64_t phaseDurationMilliseconds = 0;
    std::optional<ErrorFacts> error;
    bool operator==(const Completion&) const = default;
  };

  ProjectSaveAsTelemetryTracker(std::string attemptID, double nowSeconds);

  // The phase that ended and how long it lasted; none when finished or already in `phase`.
  std::optional<std::pair<Phase, std::int64_t>> advance(Phase phase, double nowSeconds);
  // None after the first call.
  std::optional<Completion> finish(Outcome outcome, std::optional<ErrorFacts> error, double nowSeconds);

  const std::string& attemptID() const { return attemptID_; }
  Phase phase() const { return phase_; }
  bool isFinished() const { return terminalOutcome_.has_value(); }

  // round(max(0, end − start) × 1000), halves away from zero; 0 when either is not finite.
  static std::int64_t elapsedMilliseconds(double start, double end);

private:
  std::string attemptID_;
  double startedAt_;
  double phaseStartedAt_;
  Phase phase_ = Phase::preflight;
  std::optional<Outcome> terminalOutcome_;
};

std::string_view toString(ProjectSaveAsTelemetryTracker::Phase phase);
std::string_view toString(ProjectSaveAsTelemetryTracker::Outcome outcome);

}  // namespace qf
