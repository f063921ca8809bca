#pragma once
// Decides, once per evaluation, whether the microphone of the current recording still delivers
// samples while the screen keeps delivering frames: healthy, not judgeable yet, suspected of
// having stalled, or stalled for certain (two stale evaluations in a row of the same kind). A
// confirmed stall yields one `Evidence` per recording generation.
//
// A plain value with no clock: every time comes in with the observation, as host uptime in
// seconds. The engine evaluates it once a second on the main thread and makes a fresh one at
// every recording's audio health start:
//
//   MicrophoneCallbackLivenessDetector detector;
//   auto decision = detector.evaluate({.generation = g, .nowUptimeSeconds = hostTimeSeconds(), ...});
//   if (auto* confirmed = std::get_if<MicrophoneCallbackLivenessDetector::Confirmed>(&decision)) recover(confirmed->evidence);
#include <cstdint>
#include <optional>
#include <variant>

namespace qf {

class MicrophoneCallbackLivenessDetector {
public:
  struct Configuration {
    double microphoneStaleAfterSeconds = 3.0;
    double screenFreshWithinSeconds = 2.0;
    double startupGraceSeconds = 10.0;
    double resumeGraceSeconds = 5.0;
    int requiredConsecutiveStaleEvaluations = 2;
  };

  enum class StallClassification { callbackNeverStarted, callbackStalled };
  enum class IneligibleReason { microphoneNotRequested, microphoneWriterInputNotAccepted, writerSessionNotStarted, stopping };
  enum class DeferralReason { invalidTiming, paused, startupGrace, resumeGrace, screenNotFresh };

  struct Evidence {
    std::uint64_t generation = 0;
    StallClassification classification = StallClassification::callbackNeverStarted;
    double evaluationTimeSinceGenerationStartSeconds = 0;
    std::optional<double> microphoneCallbackAgeSeconds;
    double screenCallbackAgeSeconds = 0;
    std::optional<double> systemAudioCallbackAgeSeconds;
    int consecutiveStaleEvaluationCount = 0;
    double firstSuspectedAtGenerationSeconds = 0;
    bool operator==(const Evidence&) const = default;
  };

  struct Observation {
    std::uint64_t generation = 0;
    double nowUptimeSeconds = 0;
    double generationStartUptimeSeconds = 0;
    bool microphoneRequested = false;
    bool microphoneWriterInputAccepted = false;
    std::optional<double> writerSessionStartedUptimeSeconds;
    bool isPaused = false;
    bool isStopping = false;
    std::optional<double> lastResumeUptimeSeconds;
    std::optional<double> microphoneLastCallbackUptimeSeconds;
    std::optional<double> screenLastCallbackUptimeSeconds;
    std::optional<double> systemAudioLastCallbackUptimeSeconds;
  };

  struct Ineligible {
    IneligibleReason reason;
    bool operator==(const Ineligible&) const = default;
  };
  struct Deferred {
    DeferralReason reason;
    bool operator==(const Deferred&) const = default;
  };
  struct Suspected {
    Evidence evidence;
    bool operator==(const Suspected&) const = default;
  };
  struct Confirmed {
    Evidence evidence;
    bool operator==(const Confirmed&) const = default;
  };
  struct AlreadyReported {
    Evidence evidence;
    bool operator==(const AlreadyReported&) const = default;
  };
  struct Healthy {
    bool operator==(const Healthy&) const = default;
  };
  using Decision = std::variant<Ineligible, Deferred, Suspected, Confirmed, AlreadyReported, Healthy>;

  MicrophoneCallbackLivenessDetector() = default;
  explicit MicrophoneCallbackLivenessDetector(Configuration configuration) : configuration_(configuration) {}

  const Configuration& configuration() const { return configuration_; }
  // Calls are expected in rising uptime order, about once a second.
  Decision evaluate(const Observation& observation);

private:
  void clearRun();

  Configuration configuration_;
  std::optional<std::uint64_t> activeGeneration_;
  std::optional<StallClassification> candidateClassification_;
  int consecutiveStaleEvaluationCount_ = 0;
  std::optional<double> firstSuspectedAtGenerationSeconds_;
  std::optional<Evidence> reportedEvidence_;
  std::optional<double> lastEvaluationUptimeSeconds_;
};

}  // namespace qf
