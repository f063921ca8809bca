#pragma once
// The bookkeeping of the one try per recording generation to bring a stalled microphone back:
// it admits at most one attempt per generation, knows whether the stream reconfiguration is
// still running, then checks against a deadline, which stands still while the recording is
// paused, whether microphone callbacks came back. A value with no clock; every time is host
// uptime in seconds and comes in with each call. The engine owns one, uses it on the main
// thread, and makes a fresh one (timeout 5 s) at every recording's audio health start:
//
//   controller.synchronizeGeneration(o) → validate(o) → advance(o)   // start an attempt (attemptRequested)
//   controller.evaluate(o)                                           // reconfiguration done: verify
//   controller.synchronizeGeneration(o) → validate(o) → advance(o)   // every liveness tick
//
// `step` runs the first three in order and returns the first decision any of them gives.
#include <cstdint>
#include <optional>
#include <variant>

namespace qf {

class MicrophoneCallbackRecoveryController {
public:
  struct Configuration {
    double callbackTimeoutSeconds = 5.0;
  };
  struct Attempt {
    std::uint64_t generation = 0;
    double requestedAtUptimeSeconds = 0;
    bool operator==(const Attempt&) const = default;
  };
  struct Verification {
    Attempt attempt;
    double startedAtUptimeSeconds = 0;
    double deadlineUptimeSeconds = 0;
    std::int64_t microphoneCallbackCountAtStart = 0;
    std::optional<double> firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds;
    bool operator==(const Verification&) const = default;
  };
  struct Observation {
    std::uint64_t generation = 0;
    double nowUptimeSeconds = 0;
    bool attemptRequested = false;
    std::int64_t microphoneCallbackCount = 0;
    std::optional<double> microphoneLastCallbackUptimeSeconds;
    std::optional<double> firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds;
    bool isPaused = false;
    bool isStopping = false;
  };

  enum class AbortReason { stopping, generationChanged };
  enum class RejectionReason { invalidTiming, invalidCallbackCount, paused, stopping };

  struct Started { Attempt attempt; bool operator==(const Started&) const = default; };
  struct OperationInFlight { Attempt attempt; bool operator==(const OperationInFlight&) const = default; };
  struct Verifying { Verification verification; bool operator==(const Verifying&) const = default; };
  struct VerificationPaused { Verification verification; bool operator==(const VerificationPaused&) const = default; };
  struct CallbacksResumed {
    Verification verification;
    std::int64_t microphoneCallbackCount = 0;
    bool operator==(const CallbacksResumed&) const = default;
  };
  struct VerificationTimedOut {
    Verification verification;
    double atUptimeSeconds = 0;
    bool operator==(const VerificationTimedOut&) const = default;
  };
  struct Aborted {
    Attempt attempt;
    AbortReason reason = AbortReason::stopping;
    double atUptimeSeconds = 0;
    bool operator==(const Aborted&) const = default;
  };
  struct AlreadyAttempted { std::uint64_t generation = 0; bool operator==(const AlreadyAttempted&) const = default; };
  struct Rejected { RejectionReason reason; bool operator==(const Rejected&) const = default; };
  struct Idle { bool operator==(const Idle&) const = default; };
  using Decision = std::variant<Started, OperationInFlight, Verifying, VerificationPaused, CallbacksResumed,
                                VerificationTimedOut, Aborted, AlreadyAttempted, Rejected, Idle>;

  MicrophoneCallbackRecoveryController() = default;
  explicit MicrophoneCallbackRecoveryController(Configuration configuration) : configuration_(configuration) {}

  // Adopts the observation's generation; an attempt of another generation ends as aborted.
  std::optional<Decision> synchronizeGeneration(const Observation& observation);
  // Refuses times that are not finite, go back or lie after now, and negative counts; on success
  // the call's time becomes the last accepted one.
  std::optional<Decision> validate(const Observation& observation);
  // Admits an attempt or moves verification on.
  Decision advance(const Observation& observation);
  // The three above in order.
  Decision step(const Observation& observation);
  // After the reconfiguration finished: starts verification (also the first two steps).
  Decision evaluate(const Observation& observation);

  bool hasActivePhase() const { return activePhase_.has_value(); }
  std::optional<std::uint64_t> attemptedGeneration() const { return attemptedGeneration_; }

private:
  using ActivePhase = std::variant<Attempt, Verification>;  // operation in flight, or verifying
  static Attempt attemptOf(const ActivePhase& phase);
  Decision abortForStopping(double now);
  Decision advanceVerification(Verification verification, const Observation& observation);

  Configuration configuration_;
  std::optional<std::uint64_t> activeGeneration_;
  std::optional<ActivePhase> activePhase_;
  std::optional<std::uint64_t> attemptedGeneration_;
  std::optional<double> lastEvaluationUptimeSeconds_;
  std::optional<double> verificationPauseStartedAtUptimeSeconds_;
};

}  // namespace qf
