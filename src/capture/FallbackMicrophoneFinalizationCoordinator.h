#pragma once
// Settles whether the microphone sidecar of one attempt was finished, without hanging on a file
// output that never reports back and without taking a late or foreign finish for the current
// attempt's. The state machine holds the one attempt in hand and its phase; the coordinator adds
// at most one pending wait per attempt, a time-out and cancellation of the waiter.
//
//   coordinator.beginAttempt(attempt);                     // at the sidecar's start
//   coordinator.machine.requestStop(attempt);              // at stop, then stop the recorder
//   coordinator.wait(attempt, 5.0, [](const FallbackMicrophoneAwaitResult& r) { … });
//   coordinator.receiveFinish(receipt, attempt);           // from the output's finish, on the main thread
//
// Main thread only, except `WaitCancellation::cancel`, which may be called from any thread.
#include "capture/FallbackMicrophoneAttempt.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qf {

struct FallbackMicrophoneFinalizationPhase {
  enum class Kind { recording, stopRequested, waitingAfterTimeout, waitingAfterCancellation, finished, abandoned };
  Kind kind = Kind::recording;
  std::optional<FallbackMicrophoneFinishResult> result;           // finished
  std::optional<FallbackMicrophoneAbandonReason> abandonReason;   // abandoned
  bool operator==(const FallbackMicrophoneFinalizationPhase&) const = default;
  bool isTerminal() const { return kind == Kind::finished || kind == Kind::abandoned; }
};

struct FallbackMicrophoneFinalizationStateMachine {
  std::optional<FallbackMicrophoneAttemptIdentity> activeAttempt;
  std::optional<FallbackMicrophoneFinalizationPhase> phase;

  // Whether a new attempt may begin: nothing in hand, or the last one finished or abandoned.
  bool canBegin() const { return !phase || phase->isTerminal(); }
  void begin(const FallbackMicrophoneAttemptIdentity& attempt);
  bool requestStop(const FallbackMicrophoneAttemptIdentity& attempt);
  bool markWaitingAfterTimeout(const FallbackMicrophoneAttemptIdentity& attempt);
  bool markWaitingAfterCancellation(const FallbackMicrophoneAttemptIdentity& attempt);
  bool abandon(const FallbackMicrophoneAttemptIdentity& attempt, FallbackMicrophoneAbandonReason reason);
  FallbackMicrophoneCallbackDisposition receiveFinish(const FallbackMicrophoneFinishReceipt& receipt,
                                                      const FallbackMicrophoneAttemptIdentity& attempt);
  // The result a wait for `attempt` would have now; nothing while it is still undecided.
  std::optional<FallbackMicrophoneAwaitResult> resolvedAwaitResult(const FallbackMicrophoneAttemptIdentity& attempt) const;

private:
  bool isActive(const FallbackMicrophoneAttemptIdentity& attempt) const { return activeAttempt && *activeAttempt == attempt; }
};

// The waiting side's cancellation: cancelling ends a pending wait with `cancelled`.
class WaitCancellation {
public:
  // Any thread.
  void cancel();
  bool isCancelled() const;

private:
  friend class FallbackMicrophoneFinalizationCoordinator;
  void setHandler(std::function<void()> handler);  // called at once when already cancelled
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> handler_;
};

class FallbackMicrophoneFinalizationCoordinator : public QObject {
  Q_OBJECT
public:
  using Completion = std::function<void(const FallbackMicrophoneAwaitResult&)>;
  // Calls `wake` on the main thread after `nanoseconds`; the returned function cancels it.
  using Sleep = std::function<std::function<void()>(std::uint64_t nanoseconds, std::function<void()> wake)>;

  enum class BeginOutcome {
    begun,
    // The attempt in hand still records or waits for its stop: the start is refused.
    refusedAttemptInProgress,
    // The attempt in hand had stopped waiting without a finish: it was abandoned (with a log
    // line) so that it cannot block this and every later sidecar.
    begunAfterAbandoningUnfinished,
  };

  // Without `sleep`, a precise main-thread timer.
  explicit FallbackMicrophoneFinalizationCoordinator(Sleep sleep = {}, QObject* parent = nullptr);
  ~FallbackMicrophoneFinalizationCoordinator() override;

  FallbackMicrophoneFinalizationStateMachine machine;

  BeginOutcome beginAttempt(const FallbackMicrophoneAttemptIdentity& attempt);
  // Waits for the attempt's finish for at most `timeoutSeconds`; `completion` runs exactly once on
  // the main thread, before this returns when the result is already decided.
  void wait(const FallbackMicrophoneAttemptIdentity& attempt, double timeoutSeconds, Completion completion,
            std::shared_ptr<WaitCancellation> cancellation = nullptr);
  FallbackMicrophoneCallbackDisposition receiveFinish(const FallbackMicrophoneFinishReceipt& receipt,
                                                      const FallbackMicrophoneAttemptIdentity& attempt);
  void abandon(const FallbackMicrophoneAttemptIdentity& attempt, FallbackMicrophoneAbandonReason reason);
  // Pending waits (for tests and diagnostics).
  std::size_t pendingWaitCount() const { return waiterByToken_.size(); }

private:
  struct Waiter {
    Completion completion;
    std::function<void()> cancelTimeout;
  };
  void handleTimeout(const FallbackMicrophoneAttemptIdentity& attempt);
  void handleCancellation(const FallbackMicrophoneAttemptIdentity& attempt);
  std::optional<Waiter> takeWaiter(const Uuid& token);
  FallbackMicrophoneAwaitResult fallbackResult(const FallbackMicrophoneAttemptIdentity& attempt) const;

  Sleep sleep_;
  std::map<Uuid, Waiter> waiterByToken_;
};

}  // namespace qf
