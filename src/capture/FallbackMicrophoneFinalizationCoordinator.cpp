/*
 * Follows one microphone attempt from recording through the stop request to a finished or
 * abandoned end, and answers whoever waits for its file. The state machine holds the active
 * attempt and phase and refuses transitions that do not fit; the coordinator adds the timer, the
 * cancellation and the stored completion. A wait is answered at once if the phase already decides
 * it, otherwise by the first of finish, timeout, cancellation or abandonment. Each of these
 * changes the phase before it takes the waiter, so code run from a completion sees the new state.
 * A stop must be requested before waiting, or the wait ends with stopNotRequested.
 */
#include "capture/FallbackMicrophoneFinalizationCoordinator.h"

#include "capture/AudioLog.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <limits>

namespace qf {

using Phase = FallbackMicrophoneFinalizationPhase;
using Disposition = FallbackMicrophoneCallbackDisposition;
using AwaitResult = FallbackMicrophoneAwaitResult;

void FallbackMicrophoneFinalizationStateMachine::begin(const FallbackMicrophoneAttemptIdentity& attempt) {
  // The call is ignored without a sign to the caller while another attempt blocks it, so callers
  // check canBegin() first.
  if (!canBegin()) return;
  activeAttempt = attempt;
  phase = Phase{Phase::Kind::recording, {}, {}};
}

bool FallbackMicrophoneFinalizationStateMachine::requestStop(const FallbackMicrophoneAttemptIdentity& attempt) {
  // Only a recording attempt can move to stopRequested, so a second request returns false and
  // changes nothing.
  if (!isActive(attempt) || !phase || phase->kind != Phase::Kind::recording) return false;
  phase = Phase{Phase::Kind::stopRequested, {}, {}};
  return true;
}

bool FallbackMicrophoneFinalizationStateMachine::markWaitingAfterTimeout(const FallbackMicrophoneAttemptIdentity& attempt) {
  // Timeout and cancellation both start from stopRequested only; whichever comes first wins and
  // the other gets false.
  if (!isActive(attempt) || !phase || phase->kind != Phase::Kind::stopRequested) return false;
  phase = Phase{Phase::Kind::waitingAfterTimeout, {}, {}};
  return true;
}

bool FallbackMicrophoneFinalizationStateMachine::markWaitingAfterCancellation(
    const FallbackMicrophoneAttemptIdentity& attempt) {
  if (!isActive(attempt) || !phase || phase->kind != Phase::Kind::stopRequested) return false;
  phase = Phase{Phase::Kind::waitingAfterCancellation, {}, {}};
  return true;
}

bool FallbackMicrophoneFinalizationStateMachine::abandon(const FallbackMicrophoneAttemptIdentity& attempt,
                                                         FallbackMicrophoneAbandonReason reason) {
  // A finished attempt keeps its result: abandoning it afterwards is refused.
  if (!isActive(attempt) || !phase || phase->isTerminal()) return false;
  phase = Phase{Phase::Kind::abandoned, {}, reason};
  return true;
}

Disposition FallbackMicrophoneFinalizationStateMachine::receiveFinish(const FallbackMicrophoneFinishReceipt& receipt,
                                                                      const FallbackMicrophoneAttemptIdentity& attempt) {
  if (!isActive(attempt)) return {Disposition::Kind::staleAttempt, {}, false};
  // The attempt can be the right one and the file still the wrong one; the phase is then left
  // alone, so the proper finish can still arrive.
  if (standardizedPath(receipt.outputURL) != standardizedPath(activeAttempt->outputURL))
    return {Disposition::Kind::mismatchedURL, {}, false};
  if (!phase) return {Disposition::Kind::staleAttempt, {}, false};
  switch (phase->kind) {
    case Phase::Kind::recording:
    case Phase::Kind::stopRequested:
    case Phase::Kind::waitingAfterTimeout:
    case Phase::Kind::waitingAfterCancellation: {
      // A finish after the wait ended is still accepted, but flagged, since the waiter has already
      // been told timedOut or cancelled.
      const bool late = phase->kind == Phase::Kind::waitingAfterTimeout || phase->kind == Phase::Kind::waitingAfterCancellation;
      // Filled by position, so the order must follow the fields of FallbackMicrophoneFinishResult.
      FallbackMicrophoneFinishResult result{*activeAttempt,         receipt.fileExists,  receipt.fileSizeBytes,
                                            receipt.errorDescription, receipt.errorDomain, receipt.errorCode,
                                            receipt.recordingSuccessfullyFinished, receipt.packageOwnershipValid};
      // The phase takes a copy before the result is moved into the return value; the other order
      // would store an emptied result.
      phase = Phase{Phase::Kind::finished, result, {}};
      return {Disposition::Kind::accepted, std::move(result), late};
    }
    // The first result stands, and a repeated finish does not overwrite it.
    case Phase::Kind::finished: return {Disposition::Kind::duplicate, {}, false};
    case Phase::Kind::abandoned: return {Disposition::Kind::abandoned, {}, false};
  }
  return {Disposition::Kind::staleAttempt, {}, false};
}

// An empty return means the outcome is still open, which is different from staleAttempt, the
// answer for an attempt that is not the active one.
std::optional<AwaitResult> FallbackMicrophoneFinalizationStateMachine::resolvedAwaitResult(
    const FallbackMicrophoneAttemptIdentity& attempt) const {
  if (!isActive(attempt)) return AwaitResult::staleAttempt();
  if (!phase) return std::nullopt;
  switch (phase->kind) {
    case Phase::Kind::recording:
    case Phase::Kind::stopRequested: return std::nullopt;
    case Phase::Kind::waitingAfterTimeout: return AwaitResult::timedOut(attempt);
    case Phase::Kind::waitingAfterCancellation:
    // Waiters know no separate abandoned outcome; they see it as cancelled.
    case Phase::Kind::abandoned: return AwaitResult::cancelled(attempt);
    case Phase::Kind::finished: return AwaitResult::finished(*phase->result);
  }
  return std::nullopt;
}

// The handler is moved out under the lock and called after it is released, so it may call back
// into this object without blocking on the mutex. Later calls return early, so it runs at most
// once.
void WaitCancellation::cancel() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    handler = std::move(handler_);
  }
  if (handler) handler();
}

bool WaitCancellation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// If cancel() came first, the handler runs at once on the calling thread, so a cancellation
// between a caller's check and this call is not lost. Otherwise it replaces the handler stored
// before.
void WaitCancellation::setHandler(std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      handler_ = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

FallbackMicrophoneFinalizationCoordinator::FallbackMicrophoneFinalizationCoordinator(Sleep sleep, QObject* parent)
    : QObject(parent), sleep_(std::move(sleep)) {
  // Without an injected Sleep, a single-shot Qt timer owned by the coordinator is used, and the
  // returned function cancels it.
  if (!sleep_) {
    sleep_ = [this](std::uint64_t nanoseconds, std::function<void()> wake) -> std::function<void()> {
      auto* timer = new QTimer(this);
      timer->setSingleShot(true);
      timer->setTimerType(Qt::PreciseTimer);
      // Rounds up so that the timer does not fire early: 1'500'000 ns becomes 2 ms, and 1 ns
      // becomes 1 ms rather than 0.
      const auto milliseconds = static_cast<int>(std::min<std::uint64_t>(
          (nanoseconds + 999'999) / 1'000'000, static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
      QObject::connect(timer, &QTimer::timeout, this, [timer, wake = std::move(wake)] {
        // deleteLater only schedules the deletion, so the lambda that holds wake is still alive
        // while wake runs.
        timer->deleteLater();
        wake();
      });
      timer->start(milliseconds);
      // The timer deletes itself after firing, so a cancel that comes later must find a null
      // pointer and not a dangling one.
      QPointer<QTimer> guarded(timer);
      return [guarded] {
        if (guarded) {
          guarded->stop();
          guarded->deleteLater();
        }
      };
    };
  }
}

FallbackMicrophoneFinalizationCoordinator::~FallbackMicrophoneFinalizationCoordinator() = default;

FallbackMicrophoneFinalizationCoordinator::BeginOutcome FallbackMicrophoneFinalizationCoordinator::beginAttempt(
    const FallbackMicrophoneAttemptIdentity& attempt) {
  if (machine.canBegin()) {
    machine.begin(attempt);
    return BeginOutcome::begun;
  }
  const auto kind = machine.phase->kind;
  // While the attempt is recording or its stop is pending, it is still live and the new one is
  // refused.
  if (kind != Phase::Kind::waitingAfterTimeout && kind != Phase::Kind::waitingAfterCancellation)
    return BeginOutcome::refusedAttemptInProgress;
  // The wait for the last attempt's finish ended long ago; a finish that never came must not
  // keep every later recording from its sidecar.
  const auto previous = *machine.activeAttempt;
  audioLog().error("[MIC_MANAGER] abandoned an attempt whose finish never came",
                   {{"attemptNumber", previous.attemptNumber},
                    {"phase", kind == Phase::Kind::waitingAfterTimeout ? "waitingAfterTimeout" : "waitingAfterCancellation"},
                    {"nextAttemptNumber", attempt.attemptNumber}});
  // Must come before begin(), which does nothing while the old attempt blocks it. A finish that
  // still arrives for the old attempt is then answered with staleAttempt.
  abandon(previous, FallbackMicrophoneAbandonReason::finishNeverArrived);
  machine.begin(attempt);
  return BeginOutcome::begunAfterAbandoningUnfinished;
}

// The answer when a wait could not mark its own ending: the decided outcome if there is one,
// stopNotRequested for an active but undecided attempt, otherwise staleAttempt.
AwaitResult FallbackMicrophoneFinalizationCoordinator::fallbackResult(const FallbackMicrophoneAttemptIdentity& attempt) const {
  if (auto resolved = machine.resolvedAwaitResult(attempt)) return *resolved;
  if (machine.activeAttempt && *machine.activeAttempt == attempt) return AwaitResult::stopNotRequested(attempt);
  return AwaitResult::staleAttempt();
}

void FallbackMicrophoneFinalizationCoordinator::wait(const FallbackMicrophoneAttemptIdentity& attempt,
                                                     double timeoutSeconds, Completion completion,
                                                     std::shared_ptr<WaitCancellation> cancellation) {
  // Covers a finish that arrived before anyone waited, and a repeated wait on an attempt that
  // already timed out; the completion then runs inside this call.
  if (auto resolved = machine.resolvedAwaitResult(attempt)) return completion(*resolved);
  if (machine.activeAttempt && *machine.activeAttempt == attempt && machine.phase &&
      machine.phase->kind == Phase::Kind::recording)
    return completion(AwaitResult::stopNotRequested(attempt));
  // Written as a negation so that NaN is treated like zero or a negative timeout and ends the wait
  // at once.
  if (!(timeoutSeconds > 0)) {
    if (machine.markWaitingAfterTimeout(attempt)) return completion(AwaitResult::timedOut(attempt));
    return completion(fallbackResult(attempt));
  }
  if (cancellation && cancellation->isCancelled()) {
    if (machine.markWaitingAfterCancellation(attempt)) return completion(AwaitResult::cancelled(attempt));
    return completion(fallbackResult(attempt));
  }
  // One waiter per attempt: a second wait is turned away and the first keeps its place.
  if (waiterByToken_.contains(attempt.token)) return completion(AwaitResult::staleAttempt());

  const double nanoseconds = timeoutSeconds * 1e9;
  // Converting a double beyond the integer's range is undefined, so such values are pinned to the
  // maximum; 0.25 s gives 250'000'000.
  const auto count = nanoseconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                         ? std::numeric_limits<std::uint64_t>::max()
                         : static_cast<std::uint64_t>(nanoseconds);
  QPointer<FallbackMicrophoneFinalizationCoordinator> self(this);
  // The wake must not run before sleep_ returns, because the waiter is stored only afterwards; a
  // timeout in between would change the phase and find nobody to answer.
  auto cancelTimeout = sleep_(count, [self, attempt] {
    if (self) self->handleTimeout(attempt);
  });
  waiterByToken_[attempt.token] = Waiter{std::move(completion), std::move(cancelTimeout)};
  // Set after the waiter is stored. If the cancellation came since the check above, the handler
  // runs right here, and the queued call reaches handleCancellation later from the event loop.
  if (cancellation) {
    // Any thread: only hands the cancellation to the main thread.
    cancellation->setHandler([self, attempt] {
      QMetaObject::invokeMethod(
          self.data(), [self, attempt] { if (self) self->handleCancellation(attempt); }, Qt::QueuedConnection);
    });
  }
}

std::optional<FallbackMicrophoneFinalizationCoordinator::Waiter> FallbackMicrophoneFinalizationCoordinator::takeWaiter(
    const Uuid& token) {
  auto found = waiterByToken_.find(token);
  // Nobody is waiting, for example when the finish comes after a timeout has already taken the
  // waiter.
  if (found == waiterByToken_.end()) return std::nullopt;
  Waiter waiter = std::move(found->second);
  waiterByToken_.erase(found);  // before the completion runs: it runs exactly once
  return waiter;
}

void FallbackMicrophoneFinalizationCoordinator::handleTimeout(const FallbackMicrophoneAttemptIdentity& attempt) {
  // If a finish, cancellation or abandonment came first, the phase is no longer stopRequested and
  // this timeout does nothing. The timer has fired, so it needs no cancelling.
  if (!machine.markWaitingAfterTimeout(attempt)) return;
  if (auto waiter = takeWaiter(attempt.token)) waiter->completion(AwaitResult::timedOut(attempt));
}

void FallbackMicrophoneFinalizationCoordinator::handleCancellation(const FallbackMicrophoneAttemptIdentity& attempt) {
  if (!machine.markWaitingAfterCancellation(attempt)) return;
  if (auto waiter = takeWaiter(attempt.token)) {
    // Stops the pending timeout before the completion runs, since the wait is over.
    if (waiter->cancelTimeout) waiter->cancelTimeout();
    waiter->completion(AwaitResult::cancelled(attempt));
  }
}

Disposition FallbackMicrophoneFinalizationCoordinator::receiveFinish(const FallbackMicrophoneFinishReceipt& receipt,
                                                                     const FallbackMicrophoneAttemptIdentity& attempt) {
  // The machine decides first, and only an accepted finish reaches the waiter; a stale, mismatched
  // or duplicate one leaves it alone.
  Disposition disposition = machine.receiveFinish(receipt, attempt);
  if (disposition.kind == Disposition::Kind::accepted)
    if (auto waiter = takeWaiter(disposition.result->attempt.token)) {
      if (waiter->cancelTimeout) waiter->cancelTimeout();
      waiter->completion(AwaitResult::finished(*disposition.result));
    }
  // The caller gets the disposition even when nobody waited, which is how a late finish becomes
  // known.
  return disposition;
}

void FallbackMicrophoneFinalizationCoordinator::abandon(const FallbackMicrophoneAttemptIdentity& attempt,
                                                        FallbackMicrophoneAbandonReason reason) {
  // A refused abandonment, for another attempt or one that has already ended, must not disturb a
  // waiter.
  if (!machine.abandon(attempt, reason)) return;
  if (auto waiter = takeWaiter(attempt.token)) {
    if (waiter->cancelTimeout) waiter->cancelTimeout();
    waiter->completion(AwaitResult::cancelled(attempt));
  }
}

}  // namespace qf
