/*
 * Each run gets a numbered Owner, which is carried by two racing callbacks: the operation's
 * completion and the time-out, both delivered through the Qt main loop. Whichever comes first
 * takes the stored waiter and leaves it empty, so the caller is told once. A callback checks that
 * it still matters by comparing its Owner with operationOwner_, which stays set after a time-out
 * and is cleared only by settling or abandoning. The instance state has no lock and relies on
 * main-thread use; the static teardown helpers touch none of it, so they can run elsewhere.
 */
#include "capture/FailedStartCaptureCleanup.h"

#include "platform/screen/ScreenStream.h"
#include "platform/system/DetachedThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace qf {

namespace {

using Cleanup = FailedStartCaptureCleanup;

// Queued even when the caller is already on the main thread, so the work never runs inside the
// call that posts it.
void onMainThread(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

// The timer is never cancelled, so each callback passed here must check for itself whether it is
// still wanted. Seconds are rounded to whole milliseconds: 0.2 becomes 200.
void after(double seconds, std::function<void()> work) {
  QTimer::singleShot(static_cast<int>(std::llround(seconds * 1000.0)), Qt::PreciseTimer, QCoreApplication::instance(),
                     std::move(work));
}

double clampedSeconds(double seconds, double whenNotFinite) {
  // Must come before the clamp: NaN compares false with both bounds and would pass through
  // std::clamp unchanged. Infinity takes the fallback too, not the 60 s maximum.
  if (!std::isfinite(seconds)) return whenNotFinite;
  return std::clamp(seconds, 0.0, Cleanup::kMaximumTimeoutSeconds);
}

}  // namespace

std::string_view toString(Cleanup::Stage stage) {
  return stage == Cleanup::Stage::outputRemoval ? "output_removal" : "capture_stop";
}

std::optional<Cleanup::Stage> failedStartCleanupStageFromString(std::string_view text) {
  // Comparing against toString keeps the two directions in step; the match is exact and
  // case-sensitive.
  for (auto stage : {Cleanup::Stage::outputRemoval, Cleanup::Stage::captureStop})
    if (toString(stage) == text) return stage;
  return std::nullopt;
}

std::shared_ptr<Cleanup> Cleanup::create(EventHandler onEvent, Uptime uptime) {
  // The constructor is private, so std::make_shared cannot call it. Instances must be shared
  // because run and waitForPendingOperation use shared_from_this.
  return std::shared_ptr<Cleanup>(new Cleanup(std::move(onEvent), std::move(uptime)));
}

Cleanup::FailedStartCaptureCleanup(EventHandler onEvent, Uptime uptime)
    : onEvent_(std::move(onEvent)), uptime_(std::move(uptime)) {}

Cleanup::~FailedStartCaptureCleanup() = default;

void Cleanup::notify(const Event& event) {
  if (onEvent_) onEvent_(event);
}

void Cleanup::run(std::optional<std::string> recordingSessionID, double timeoutSeconds, Operation operation,
                  std::function<void(Result)> done) {
  // Also true for a teardown that has timed out but not returned. A blocked call uses up no
  // generation number.
  if (operationOwner_) {
    if (done) done({.kind = Result::Kind::blocked, .blockedState = state_});
    return;
  }
  ++generation_;  // wraps, as unsigned arithmetic does
  Owner owner{generation_, std::move(recordingSessionID)};
  const double now = uptime_();
  operationOwner_ = owner;
  operationStartedUptime_ = now;
  // Kept apart from operationOwner_ so that pendingAge still answers for a teardown that has been
  // abandoned.
  startedUptimes_[owner.generation] = now;
  state_ = {.kind = State::Kind::running, .owner = owner};
  const double timeout = clampedSeconds(timeoutSeconds, kDefaultTimeoutSeconds);
  waiter_ = std::move(done);

  // The operation keeps the instance alive until it returns; the time-out does not.
  auto self = shared_from_this();
  // Shared by all copies of the completion. The atomic exchange lets one call through even when
  // two threads call at the same moment.
  auto once = std::make_shared<std::atomic<bool>>(false);
  Completion completion = [self, owner, once](OperationResult result) {
    if (once->exchange(true)) return;
    onMainThread([self, owner, result = std::move(result)] { self->settle(owner, result); });
  };
  // Queued, so run returns with the state still running. An empty operation counts as completed.
  onMainThread([operation = std::move(operation), completion]() mutable {
    if (operation) operation(completion);
    else completion(OperationResult::completed());
  });
  // A strong reference here would keep the instance alive for the whole time-out, up to 60 s,
  // after the operation had returned.
  std::weak_ptr<Cleanup> weak = self;
  after(timeout, [weak, owner] {
    if (auto strong = weak.lock()) strong->fireTimeout(owner);
  });
}

void Cleanup::fireTimeout(const Owner& owner) {
  // A late timer finds the owner cleared by settling or abandoning, or replaced by a newer run
  // with another generation, and does nothing.
  if (operationOwner_ != owner || state_.kind != State::Kind::running || state_.owner != owner) return;
  // operationOwner_ stays set, so isPending remains true and new runs are blocked until the
  // operation returns or is abandoned.
  state_ = {.kind = State::Kind::timedOut, .owner = owner};
  if (auto waiter = std::exchange(waiter_, nullptr)) waiter({.kind = Result::Kind::timedOut, .owner = owner});
  notify({.kind = Event::Kind::timedOut, .owner = owner});
}

void Cleanup::settle(const Owner& owner, const OperationResult& result) {
  // The return of an abandoned teardown. state_ is left alone because it may by now describe a
  // newer run.
  if (operationOwner_ != owner) {
    if (abandonedOwners_.erase(owner.generation) > 0)
      notify({.kind = Event::Kind::abandonedOperationReturned, .owner = owner, .result = result});
    startedUptimes_.erase(owner.generation);
    return;
  }
  // Read before state_ is overwritten below, which would lose the fact that the time-out came
  // first.
  const bool afterTimeout = state_.kind == State::Kind::timedOut && state_.owner == owner;
  // Cleared before any callback runs, so the waiter may start the next run from inside its own
  // call.
  operationOwner_.reset();
  operationStartedUptime_.reset();
  if (result.failure) state_ = {.kind = State::Kind::failed, .owner = owner, .failure = result.failure};
  else state_ = {.kind = State::Kind::completed, .owner = owner};
  if (auto waiter = std::exchange(waiter_, nullptr)) {
    if (result.failure) waiter({.kind = Result::Kind::failed, .owner = owner, .failure = result.failure});
    else waiter({.kind = Result::Kind::completed, .owner = owner});
  }
  notify({.kind = Event::Kind::settled, .owner = owner, .result = result, .afterTimeout = afterTimeout});
  resumeSettlementWaiters();
  startedUptimes_.erase(owner.generation);
}

std::optional<Cleanup::Owner> Cleanup::abandonPendingOperation() {
  if (!operationOwner_) return std::nullopt;
  // Only the ownership is dropped. The operation itself is not stopped, and its start time stays
  // in startedUptimes_ until it returns.
  Owner owner = *std::exchange(operationOwner_, std::nullopt);
  operationStartedUptime_.reset();
  abandonedOwners_.insert(owner.generation);
  state_ = {};
  if (auto waiter = std::exchange(waiter_, nullptr)) waiter({.kind = Result::Kind::timedOut, .owner = owner});
  resumeSettlementWaiters();
  return owner;
}

void Cleanup::resumeSettlementWaiters() {
  // The map is emptied first, so a waiter that registers another wait does not change the map
  // being iterated, and the timers of those woken here find no entry.
  auto waiters = std::exchange(settlementWaiters_, {});
  for (auto& [id, resume] : waiters) resume();
}

void Cleanup::waitForPendingOperation(double timeoutSeconds, std::function<void(bool)> done) {
  if (!operationOwner_) {
    if (done) done(true);
    return;
  }
  const Owner remembered = *operationOwner_;
  const std::int64_t id = ++nextSettlementWaiterID_;
  auto self = shared_from_this();
  // One closure serves both endings, since it compares owners when it is resumed: after settling
  // or abandoning they differ and done gets true, at the time-out they still match and it gets
  // false.
  settlementWaiters_[id] = [self, remembered, done = std::move(done)] {
    if (done) done(self->operationOwner_ != remembered);
  };
  // Removing the entry before resuming it keeps done from being told twice. This timer holds the
  // instance until it fires, even when the wait ended earlier.
  after(clampedSeconds(timeoutSeconds, 0.0), [self, id] {
    auto found = self->settlementWaiters_.find(id);
    if (found == self->settlementWaiters_.end()) return;
    auto resume = std::move(found->second);
    self->settlementWaiters_.erase(found);
    resume();
  });
}

std::optional<double> Cleanup::pendingAge(std::uint64_t generation) const {
  auto found = startedUptimes_.find(generation);
  if (found == startedUptimes_.end()) return std::nullopt;
  return std::max(0.0, uptime_() - found->second);
}

Cleanup::OperationResult Cleanup::confirmCaptureStop(bool stopRequested,
                                                     const std::function<std::expected<void, ScreenCaptureError>()>& stop) {
  if (!stopRequested) return OperationResult::completed();
  auto stopped = stop();
  if (stopped || stopped.error().code == ScreenCaptureError::Code::notRunning) return OperationResult::completed();
  return OperationResult::failed({.stage = Stage::captureStop,
                                  .errorDomain = std::string(ScreenCaptureError::domain),
                                  .errorCode = stopped.error().codeValue()});
}

Cleanup::TeardownOutcome Cleanup::tearDownStream(ScreenStream& stream, std::span<const StreamOutputType> outputs,
                                                 bool stopRequested) {
  TeardownOutcome outcome;
  for (StreamOutputType type : outputs) {
    auto removed = stream.removeStreamOutput(type);
    if (removed) continue;
    ++outcome.outputRemovalFailures;
    // Only the first failure is kept as the result, while the counter goes on for later ones.
    if (!outcome.result.failure)
      outcome.result = OperationResult::failed({.stage = Stage::outputRemoval,
                                                .errorDomain = std::string(ScreenCaptureError::domain),
                                                .errorCode = removed.error().codeValue()});
  }
  // Runs whatever the removals did. If a removal and the stop both fail, the result names the
  // removal.
  auto stopped = confirmCaptureStop(stopRequested, [&] { return stream.stopCapture(); });
  if (!outcome.result.failure) outcome.result = std::move(stopped);
  return outcome;
}

Cleanup::Operation Cleanup::offMainThread(std::function<OperationResult()> work) {
  // Returns as soon as the thread is started, so the main loop stays free while work blocks.
  return [work = std::move(work)](Completion completion) {
    startDetachedThread("capture cleanup", [work, completion = std::move(completion)] {
      OperationResult result;
      try {
        result = work();
      } catch (...) {
        // The cleanup still learns how it ended; the thread's policy logs and counts the throw.
        completion(OperationResult::failed({.stage = Stage::captureStop, .errorDomain = "exception", .errorCode = -1}));
        throw;
      }
      completion(std::move(result));
    });
  };
}

}  // namespace qf
