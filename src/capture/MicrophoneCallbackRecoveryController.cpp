/*
 * Runs one recovery attempt per generation through its phases: admitted, operation in flight,
 * verifying, ended. Each call first adopts the generation, then checks the observation, and only
 * then touches the phase, so a refused observation leaves a running phase as it was. `advance`
 * admits the attempt, `evaluate` turns it into a verification with a deadline, and
 * `advanceVerification`, reached from both, decides between resumed, timed out and still waiting.
 * A pause is remembered by its start and added to the deadline when it ends.
 */
#include "capture/MicrophoneCallbackRecoveryController.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qf {

namespace {

constexpr double kGreatestFinite = std::numeric_limits<double>::max();

// Keeps a deadline finite: 100 + 5 gives 105, while a sum that overflows becomes the greatest
// double and still compares in the usual way.
double cappedSum(double a, double b) {
  const double sum = a + b;
  return std::isfinite(sum) ? sum : kGreatestFinite;
}

}  // namespace

using Controller = MicrophoneCallbackRecoveryController;

Controller::Attempt Controller::attemptOf(const ActivePhase& phase) {
  if (const auto* attempt = std::get_if<Attempt>(&phase)) return *attempt;
  return std::get<Verification>(phase).attempt;
}

// Needs an active phase. The attempted generation is left set, so a stop does not give the
// generation a second try.
Controller::Decision Controller::abortForStopping(double now) {
  const Attempt attempt = attemptOf(*activePhase_);
  activePhase_.reset();
  verificationPauseStartedAtUptimeSeconds_.reset();
  return Aborted{attempt, AbortReason::stopping, now};
}

std::optional<Controller::Decision> Controller::synchronizeGeneration(const Observation& o) {
  // An empty optional equals no number, so the first call adopts its generation too.
  if (activeGeneration_ == o.generation) return std::nullopt;
  const bool hadGeneration = activeGeneration_.has_value();
  // Copied before the resets below, as the abort still has to name the attempt that was running.
  const auto phase = activePhase_;
  activeGeneration_ = o.generation;
  activePhase_.reset();
  attemptedGeneration_.reset();
  // The new generation starts without an earlier time to compare with, so its clock may begin
  // lower than the old one ended.
  lastEvaluationUptimeSeconds_.reset();
  verificationPauseStartedAtUptimeSeconds_.reset();
  if (!hadGeneration || !phase) return std::nullopt;
  const Attempt attempt = attemptOf(*phase);
  const double now = o.nowUptimeSeconds;
  // This runs before `validate`, so the time may still be unusable; the attempt's own request time
  // stands in for it then.
  return Aborted{attempt, AbortReason::generationChanged,
                 std::isfinite(now) && now >= 0 ? now : attempt.requestedAtUptimeSeconds};
}

std::optional<Controller::Decision> Controller::validate(const Observation& o) {
  const double now = o.nowUptimeSeconds;
  const Decision invalidTiming = Rejected{RejectionReason::invalidTiming};
  // A time equal to the last accepted one passes; only an earlier one is refused.
  if (!std::isfinite(now) || now < 0 || (lastEvaluationUptimeSeconds_ && now < *lastEvaluationUptimeSeconds_))
    return invalidTiming;
  if (o.microphoneCallbackCount < 0) return Rejected{RejectionReason::invalidCallbackCount};
  const auto valid = [&](std::optional<double> t) { return !t || (std::isfinite(*t) && *t >= 0 && *t <= now); };
  if (!valid(o.microphoneLastCallbackUptimeSeconds)) return invalidTiming;
  if (!valid(o.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds)) return invalidTiming;
  if (o.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds && o.microphoneLastCallbackUptimeSeconds &&
      *o.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds > *o.microphoneLastCallbackUptimeSeconds)
    return invalidTiming;
  // Reached only when every check has passed, so a refused observation cannot move the limit for
  // later calls.
  lastEvaluationUptimeSeconds_ = now;
  return std::nullopt;
}

Controller::Decision Controller::advance(const Observation& o) {
  const double now = o.nowUptimeSeconds;
  if (!activePhase_) {
    // Asked before the request flag, so a generation that had its try answers this way even when
    // nothing is requested.
    if (attemptedGeneration_ == o.generation) return AlreadyAttempted{o.generation};
    if (!o.attemptRequested) return Idle{};
    // Both refusals come before anything is recorded, so the try is still there once the recording
    // runs again.
    if (o.isStopping) return Rejected{RejectionReason::stopping};
    if (o.isPaused) return Rejected{RejectionReason::paused};
    const Attempt attempt{o.generation, now};
    activePhase_ = attempt;
    // Set at admission and not at the end, so neither success, time-out nor stop opens the way to
    // another attempt.
    attemptedGeneration_ = o.generation;
    return Started{attempt};
  }
  if (o.isStopping) return abortForStopping(now);
  // Ticks do not move this phase on; that takes a call of `evaluate`.
  if (const auto* attempt = std::get_if<Attempt>(&*activePhase_)) return OperationInFlight{*attempt};
  return advanceVerification(std::get<Verification>(*activePhase_), o);
}

// Takes the verification by value because `activePhase_`, where it comes from, is overwritten or
// cleared below while `v` is still needed for the decision.
Controller::Decision Controller::advanceVerification(Verification v, const Observation& o) {
  const double now = o.nowUptimeSeconds;
  if (!o.isPaused && verificationPauseStartedAtUptimeSeconds_) {
    // With a deadline of 105, a pause seen at 102 and its end at 104, the deadline becomes 107.
    v.deadlineUptimeSeconds = cappedSum(v.deadlineUptimeSeconds, std::max(0.0, now - *verificationPauseStartedAtUptimeSeconds_));
    verificationPauseStartedAtUptimeSeconds_.reset();
    activePhase_ = v;
  } else if (o.isPaused && verificationPauseStartedAtUptimeSeconds_) {
    return VerificationPaused{v};
  }
  // A higher count alone is not enough: the earliest known time must also lie strictly after the
  // start, so a callback from before verification proves nothing.
  if (o.microphoneCallbackCount > v.microphoneCallbackCountAtStart) {
    std::optional<double> earliest;
    for (auto t : {v.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds,
                   o.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds, o.microphoneLastCallbackUptimeSeconds})
      if (t && *t > v.startedAtUptimeSeconds && (!earliest || *t < *earliest)) earliest = t;
    if (earliest) v.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds = earliest;
  }
  // The callback's time decides, not the time of this call. With a deadline of 105, a callback at
  // 104.9 first seen at 106 still counts, which is why this comes before the time-out.
  if (v.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds &&
      *v.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds <= v.deadlineUptimeSeconds) {
    activePhase_.reset();
    return CallbacksResumed{v, o.microphoneCallbackCount};
  }
  if (v.deadlineUptimeSeconds <= now) {
    activePhase_.reset();
    return VerificationTimedOut{v, now};
  }
  // Stores what this call learned. The first paused observation gets this far too, so it is still
  // judged on callbacks and deadline before the pause begins to count.
  activePhase_ = v;
  if (!o.isPaused) return Verifying{v};
  verificationPauseStartedAtUptimeSeconds_ = now;
  return VerificationPaused{v};
}

Controller::Decision Controller::step(const Observation& o) {
  if (auto decision = synchronizeGeneration(o)) return *decision;
  if (auto decision = validate(o)) return *decision;
  return advance(o);
}

// Starts no attempt of its own. Called again during verification, it acts like a tick and does not
// set a new deadline.
Controller::Decision Controller::evaluate(const Observation& o) {
  if (auto decision = synchronizeGeneration(o)) return *decision;
  if (auto decision = validate(o)) return *decision;
  const double now = o.nowUptimeSeconds;
  if (!activePhase_) {
    if (attemptedGeneration_ == o.generation) return AlreadyAttempted{*attemptedGeneration_};
    return Idle{};
  }
  if (o.isStopping) return abortForStopping(now);
  if (const auto* verification = std::get_if<Verification>(&*activePhase_)) return advanceVerification(*verification, o);
  const Verification v{std::get<Attempt>(*activePhase_), now, cappedSum(now, configuration_.callbackTimeoutSeconds),
                       o.microphoneCallbackCount, std::nullopt};
  activePhase_ = v;
  if (o.isPaused) {
    // Without this, a verification begun during a pause would lose the paused time from its five
    // seconds.
    verificationPauseStartedAtUptimeSeconds_ = now;
    return VerificationPaused{v};
  }
  return Verifying{v};
}

}  // namespace qf
