/*
 * Times one attempt from clock values its caller passes in, so it reads no clock itself. Each
 * phase change closes the running phase and starts the next at the same instant, leaving no gap
 * between them. `finish` latches the outcome, after which both calls return nothing.
 */
#include "editor/ProjectSaveAsTelemetryTracker.h"

#include <cmath>

namespace qf {

using Tracker = ProjectSaveAsTelemetryTracker;

Tracker::ProjectSaveAsTelemetryTracker(std::string attemptID, double nowSeconds)
    : attemptID_(std::move(attemptID)), startedAt_(nowSeconds), phaseStartedAt_(nowSeconds) {}

std::int64_t Tracker::elapsedMilliseconds(double start, double end) {
  // An infinite or NaN time gives 0, as does an end before the start; 10.0 to 10.25 gives 250.
  if (!std::isfinite(start) || !std::isfinite(end)) return 0;
  return static_cast<std::int64_t>(std::round(std::max(0.0, end - start) * 1000));
}

std::optional<std::pair<Tracker::Phase, std::int64_t>> Tracker::advance(Phase phase, double nowSeconds) {
  // Re-entering the running phase keeps its start time.
  if (terminalOutcome_ || phase == phase_) return std::nullopt;
  const auto ended = std::pair{phase_, elapsedMilliseconds(phaseStartedAt_, nowSeconds)};
  phase_ = phase;
  phaseStartedAt_ = nowSeconds;
  return ended;
}

std::optional<Tracker::Completion> Tracker::finish(Outcome outcome, std::optional<ErrorFacts> error, double nowSeconds) {
  if (terminalOutcome_) return std::nullopt;
  terminalOutcome_ = outcome;
  // The second duration covers the last phase only: started at 0, last phase entered at 3 and
  // finished at 5 gives 5000 and 2000.
  return Completion{outcome, phase_, elapsedMilliseconds(startedAt_, nowSeconds), elapsedMilliseconds(phaseStartedAt_, nowSeconds),
                    std::move(error)};
}

std::string_view toString(Tracker::Phase phase) {
  switch (phase) {
    case Tracker::Phase::preflight: return "preflight";
    case Tracker::Phase::panelWait: return "panel_wait";
    case Tracker::Phase::destinationValidation: return "destination_validation";
    case Tracker::Phase::packageCreation: return "package_creation";
    case Tracker::Phase::mediaCopy: return "media_copy";
    case Tracker::Phase::documentWrite: return "document_write";
    case Tracker::Phase::adoption: return "adoption";
  }
  return "preflight";
}

std::string_view toString(Tracker::Outcome outcome) {
  switch (outcome) {
    case Tracker::Outcome::succeeded: return "succeeded";
    case Tracker::Outcome::cancelled: return "cancelled";
    case Tracker::Outcome::failed: return "failed";
  }
  return "failed";
}

}  // namespace qf
