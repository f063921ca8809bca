/*
 * Runs one observation through an ordered chain of checks, where the first that applies decides.
 * Ineligible, deferred and healthy outcomes end the current run of stale evaluations; an
 * observation that passes them all reaches the counting at the end. A confirmed stall is
 * remembered until the generation changes, and later stale evaluations return that same evidence.
 */
#include "capture/MicrophoneCallbackLivenessDetector.h"

#include <cmath>

namespace qf {

// Leaves `reportedEvidence_` alone, so ending a run does not allow a second report in the same
// generation.
void MicrophoneCallbackLivenessDetector::clearRun() {
  candidateClassification_.reset();
  consecutiveStaleEvaluationCount_ = 0;
  firstSuspectedAtGenerationSeconds_.reset();
}

MicrophoneCallbackLivenessDetector::Decision MicrophoneCallbackLivenessDetector::evaluate(const Observation& o) {
  const double now = o.nowUptimeSeconds;
  // Leaving through here is what makes the count consecutive: suspected, paused, suspected gives a
  // count of 1 again, not 2.
  const auto stop = [&](Decision decision) {
    clearRun();
    return decision;
  };
  // Also rejects times before the generation's start, such as a callback left over from an earlier
  // recording.
  const auto plausible = [&](double t) {
    return std::isfinite(t) && t >= 0 && t >= o.generationStartUptimeSeconds && t <= now;
  };

  if (activeGeneration_ != o.generation) {
    activeGeneration_ = o.generation;
    clearRun();
    reportedEvidence_.reset();
    lastEvaluationUptimeSeconds_.reset();
  }
  if (!std::isfinite(now) || !std::isfinite(o.generationStartUptimeSeconds) || o.generationStartUptimeSeconds < 0 ||
      o.generationStartUptimeSeconds > now || (lastEvaluationUptimeSeconds_ && now < *lastEvaluationUptimeSeconds_))
    return stop(Deferred{DeferralReason::invalidTiming});
  // Stored only after the checks, so a reading that runs backwards cannot lower the bound for the
  // next one.
  lastEvaluationUptimeSeconds_ = now;

  if (o.isStopping) return stop(Ineligible{IneligibleReason::stopping});
  if (!o.microphoneRequested) return stop(Ineligible{IneligibleReason::microphoneNotRequested});
  if (!o.microphoneWriterInputAccepted) return stop(Ineligible{IneligibleReason::microphoneWriterInputNotAccepted});
  if (!o.writerSessionStartedUptimeSeconds) return stop(Ineligible{IneligibleReason::writerSessionNotStarted});
  if (!plausible(*o.writerSessionStartedUptimeSeconds)) return stop(Deferred{DeferralReason::invalidTiming});
  if (o.isPaused) return stop(Deferred{DeferralReason::paused});
  if (now - *o.writerSessionStartedUptimeSeconds < configuration_.startupGraceSeconds)
    return stop(Deferred{DeferralReason::startupGrace});
  if (o.lastResumeUptimeSeconds) {
    if (!plausible(*o.lastResumeUptimeSeconds)) return stop(Deferred{DeferralReason::invalidTiming});
    if (now - *o.lastResumeUptimeSeconds < configuration_.resumeGraceSeconds) return stop(Deferred{DeferralReason::resumeGrace});
  }
  if (!o.screenLastCallbackUptimeSeconds) return stop(Deferred{DeferralReason::screenNotFresh});
  if (!plausible(*o.screenLastCallbackUptimeSeconds)) return stop(Deferred{DeferralReason::invalidTiming});
  // A silent microphone tells something only while the screen still delivers.
  const double screenAge = now - *o.screenLastCallbackUptimeSeconds;
  if (screenAge > configuration_.screenFreshWithinSeconds) return stop(Deferred{DeferralReason::screenNotFresh});

  StallClassification classification = StallClassification::callbackNeverStarted;
  std::optional<double> microphoneAge;
  if (o.microphoneLastCallbackUptimeSeconds) {
    if (!plausible(*o.microphoneLastCallbackUptimeSeconds)) return stop(Deferred{DeferralReason::invalidTiming});
    microphoneAge = now - *o.microphoneLastCallbackUptimeSeconds;
    // With the default of 3.0, an age of 2.9 is healthy and 3.0 is stale.
    if (*microphoneAge < configuration_.microphoneStaleAfterSeconds) return stop(Healthy{});
    classification = StallClassification::callbackStalled;
  }
  std::optional<double> systemAudioAge;
  // Supporting evidence only: an implausible time leaves the age empty and does not defer the
  // decision.
  if (const auto t = o.systemAudioLastCallbackUptimeSeconds; t && std::isfinite(*t) && *t >= 0 && *t <= now)
    systemAudioAge = now - *t;

  if (reportedEvidence_) return AlreadyReported{*reportedEvidence_};

  const double sinceStart = now - o.generationStartUptimeSeconds;
  // A change of kind starts a new run at 1.
  if (candidateClassification_ == classification) {
    ++consecutiveStaleEvaluationCount_;
  } else {
    candidateClassification_ = classification;
    consecutiveStaleEvaluationCount_ = 1;
    firstSuspectedAtGenerationSeconds_ = sinceStart;
  }
  const Evidence evidence{o.generation,    classification, sinceStart, microphoneAge, screenAge, systemAudioAge,
                          consecutiveStaleEvaluationCount_, firstSuspectedAtGenerationSeconds_.value_or(sinceStart)};
  // With the default of 2, stale evaluations at 20 s and 21 s give suspected, then confirmed with
  // a first suspicion at 20 s.
  if (consecutiveStaleEvaluationCount_ >= configuration_.requiredConsecutiveStaleEvaluations) {
    reportedEvidence_ = evidence;
    clearRun();
    return Confirmed{evidence};
  }
  return Suspected{evidence};
}

}  // namespace qf
