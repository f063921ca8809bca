/*
 * Holds the pieces that reconfigure the microphone under a time limit: a task that is cancelled
 * and finished by hand, a timer-based sleep, a registry that admits one operation at a time, and
 * two races against a time-out. Cancelling a task only runs its handlers; whoever does the work
 * has to call `finish`, which starts the continuations. Callbacks run directly inside these calls,
 * so state is changed and lists are moved out before anything is called. In each race a flag lets
 * the first outcome win and makes the later one do nothing.
 */
#include "capture/MicrophoneCaptureConfigurationOperationRegistry.h"

#include <QTimer>

#include <chrono>
#include <utility>
#include <limits>

namespace qf {

// A request, not an end: unless a handler calls `finish`, the task stays unfinished and those
// waiting for it go on waiting.
void MicrophoneRecoveryTask::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  // Handlers may come back into this task, and `finish` clears the member list. Running them from
  // a local list keeps the loop valid and their captures alive.
  auto handlers = std::move(cancelHandlers_);
  cancelHandlers_.clear();
  for (auto& handler : handlers) handler();
}

void MicrophoneRecoveryTask::onCancel(std::function<void()> handler) {
  // A handler that comes after the cancellation runs at once, so the order of registering and
  // cancelling does not matter.
  if (cancelled_) return handler();
  cancelHandlers_.push_back(std::move(handler));
}

void MicrophoneRecoveryTask::finish() {
  if (finished_) return;
  finished_ = true;
  // Drops what the handlers captured. For the sleep below this lets go of the sleeper, which the
  // task would otherwise keep.
  cancelHandlers_.clear();
  auto continuations = std::move(finishContinuations_);
  finishContinuations_.clear();
  for (auto& continuation : continuations) continuation();
}

void MicrophoneRecoveryTask::whenFinished(std::function<void()> continuation) {
  // May run before this call returns, so callers must be ready for the continuation right here.
  if (finished_) return continuation();
  finishContinuations_.push_back(std::move(continuation));
}

// The caller has to keep the returned handle while it waits: the task owns the cancel handler, and
// that owns the sleeper with its timer. The timer needs a thread with a running Qt event loop.
MicrophoneRecoveryTaskHandle defaultMicrophoneRecoverySleep(std::uint64_t nanoseconds, std::function<void(bool failed)> resume) {
  // Whichever of the timer and a cancellation comes first resumes; the other finds nothing to do.
  struct Sleeper {
    QTimer timer;
    std::function<void(bool)> resume;
    // Weak, because the task already holds the sleeper through its cancel handler; a strong handle
    // back would be a cycle.
    std::weak_ptr<MicrophoneRecoveryTask> task;
    void settle(bool failed) {
      // Taking the callback out is what makes this run once: a second call finds it empty and
      // leaves.
      auto pending = std::exchange(resume, nullptr);
      if (!pending) return;
      timer.stop();
      // Finished before resuming, so the resumed code already sees the sleep as ended.
      if (auto owner = task.lock()) owner->finish();
      pending(failed);
    }
  };
  auto task = MicrophoneRecoveryTask::make();
  auto sleeper = std::make_shared<Sleeper>();
  sleeper->resume = std::move(resume);
  sleeper->task = task;
  sleeper->timer.setSingleShot(true);
  sleeper->timer.setTimerType(Qt::PreciseTimer);
  // The connection belongs to the sleeper's own timer, so a strong capture would make the sleeper
  // keep itself alive.
  QObject::connect(&sleeper->timer, &QTimer::timeout, [weak = std::weak_ptr<Sleeper>(sleeper)] {
    if (auto alive = weak.lock()) alive->settle(false);
  });
  // The pending cancellation keeps the sleeper alive until it settles.
  task->onCancel([sleeper] { sleeper->settle(true); });
  // Whole milliseconds, rounded down: 1,999,999 ns sleeps 1 ms. The cap keeps the cast to int from
  // overflowing on very long sleeps.
  const auto milliseconds = std::min<std::uint64_t>(nanoseconds / 1'000'000, std::numeric_limits<int>::max());
  sleeper->timer.start(static_cast<int>(milliseconds));
  return task;
}

bool isMicrophoneStallRecoveryEnabled(const UserDefaults& defaults) {
  constexpr std::string_view key = "enableMicrophoneStallRecovery";
  // The first form that yields a value decides, even when that value is off: an integer 0 returns
  // false and the double is not asked for. With no value at all, recovery is off.
  if (auto value = defaults.boolValue(key)) return *value;
  if (auto value = defaults.integerValue(key)) return *value != 0;
  if (auto value = defaults.doubleValue(key)) return *value != 0;
  return false;
}

MicrophoneCaptureConfigurationToggle::TimedOutLeg MicrophoneCaptureConfigurationToggle::Result::timedOutLeg() const {
  const auto is = [](const std::optional<ErrorMetadata>& error, std::int64_t code) {
    // The domain must match as well as the code, since another domain may use the same number for
    // something else.
    return error && error->domain == MicrophoneRecoveryError::kDomain && error->code == code;
  };
  // Comes first, so if both legs carry a time-out the disable leg is the one reported.
  if (is(disableError, MicrophoneRecoveryError::kDisableTimedOut)) return TimedOutLeg::disable;
  if (is(enableError, MicrophoneRecoveryError::kEnableTimedOut)) return TimedOutLeg::enable;
  return TimedOutLeg::none;
}

MicrophoneCaptureConfigurationToggle::ErrorMetadata MicrophoneRecoveryError::make(std::int64_t code) {
  return {std::string(kDomain), code};
}

// One operation at a time for the whole registry, whoever owns it. A refused task is cancelled
// here, so the caller only has to look at the result.
bool MicrophoneCaptureConfigurationOperationRegistry::registerOperation(const Uuid& operationID, const Owner& owner,
                                                                        MicrophoneRecoveryTaskHandle task) {
  if (invalidatedOwners_.contains(owner) || !entries_.empty()) {
    if (task) task->cancel();
    return false;
  }
  entries_[operationID] = Entry{owner, std::move(task), false};
  return true;
}

// Makes room for the next operation; as long as an entry stays, `registerOperation` refuses.
void MicrophoneCaptureConfigurationOperationRegistry::remove(const Uuid& operationID) { entries_.erase(operationID); }

bool MicrophoneCaptureConfigurationOperationRegistry::isOwner(const Uuid& operationID, const Owner& owner) const {
  const auto found = entries_.find(operationID);
  return found != entries_.end() && found->second.owner == owner;
}

// Only sets a flag. The entry stays and goes on blocking new operations until it is removed; an id
// already gone is ignored.
void MicrophoneCaptureConfigurationOperationRegistry::markTimedOut(const Uuid& operationID) {
  if (auto found = entries_.find(operationID); found != entries_.end()) found->second.timedOut = true;
}

bool MicrophoneCaptureConfigurationOperationRegistry::isTimedOut(const Uuid& operationID) const {
  const auto found = entries_.find(operationID);
  return found != entries_.end() && found->second.timedOut;
}

void MicrophoneCaptureConfigurationOperationRegistry::invalidateOwners(std::uint64_t generation) {
  // Owners are collected first because the cancellations below may change `entries_`. Only owners
  // with an entry at this moment are marked.
  std::set<Owner> owners;
  for (const auto& [id, entry] : entries_)
    if (entry.owner.generation == generation) owners.insert(entry.owner);
  for (const Owner& owner : owners) {
    // Marked before cancelling, so a handler that tries to register again for this owner is turned
    // away.
    invalidatedOwners_.insert(owner);
    // Cancelling may end a task, which takes its entry out: cancel from a copy.
    std::vector<MicrophoneRecoveryTaskHandle> toCancel;
    for (const auto& [id, entry] : entries_)
      if (entry.owner == owner && entry.task) toCancel.push_back(entry.task);
    for (auto& task : toCancel) task->cancel();
  }
}

// The result holds its own handles, so it can be given to `wait` even if entries are removed in
// the meantime.
std::vector<MicrophoneRecoveryTaskHandle> MicrophoneCaptureConfigurationOperationRegistry::tasks(std::uint64_t generation) const {
  std::vector<MicrophoneRecoveryTaskHandle> result;
  for (const auto& [id, entry] : entries_)
    if (entry.owner.generation == generation && entry.task) result.push_back(entry.task);
  return result;
}

// Calls `completion` with true once all tasks have finished, or false when the time-out comes
// first. The tasks themselves are not cancelled in either case.
void MicrophoneCaptureConfigurationOperationRegistry::wait(std::vector<MicrophoneRecoveryTaskHandle> tasks,
                                                           std::uint64_t timeoutNanoseconds,
                                                           const MicrophoneRecoverySleep& sleep,
                                                           std::function<void(bool drained)> completion) {
  // Nothing to wait for: answers before returning and starts no sleep.
  if (tasks.empty()) return completion(true);
  // The drain race: the observer of the tasks against the time-out, decided once.
  struct Race {
    std::function<void(bool)> continuation;
    MicrophoneRecoveryTaskHandle observerTask = MicrophoneRecoveryTask::make();
    MicrophoneRecoveryTaskHandle timeoutTask;
    std::vector<MicrophoneRecoveryTaskHandle> tasks;
    bool isFinished = false;

    void finish(bool drained) {
      if (isFinished) return;
      // Set before the cancellations, because cancelling the time-out resumes its sleep on the
      // spot and may lead back here.
      isFinished = true;
      auto observer = std::move(observerTask);
      auto timeout = std::move(timeoutTask);
      if (drained && timeout) timeout->cancel();
      if (!drained && observer) observer->cancel();
      if (auto resume = std::exchange(continuation, nullptr)) resume(drained);
    }
  };
  auto race = std::make_shared<Race>();
  race->continuation = std::move(completion);

  // The time-out ends the race when its sleep elapses, or fails for any reason but the race's own
  // cancellation of it.
  auto timeoutHolder = std::make_shared<MicrophoneRecoveryTaskHandle>();
  race->timeoutTask = sleep(timeoutNanoseconds, [race, timeoutHolder](bool failed) {
    // This is the sleep being cancelled after the tasks drained. If the sleep resumes before
    // `sleep` has returned, the holder is still empty and the call counts as a time-out.
    if (failed && *timeoutHolder && (*timeoutHolder)->isCancelled()) return;
    race->finish(false);
  });
  *timeoutHolder = race->timeoutTask;
  // The observer awaits the tasks one after another. Its continuations hold the race weakly, so a
  // task that never ends keeps nothing alive; the time-out's sleep holds the race until it settles.
  race->tasks = std::move(tasks);
  struct Observer {
    static void next(const std::weak_ptr<Race>& weakRace, std::size_t index) {
      auto race = weakRace.lock();
      // Checked at every step, so a task that ends after the time-out does not carry the chain
      // further.
      if (!race || race->isFinished || !race->observerTask || race->observerTask->isCancelled()) return;
      // With three tasks the steps are 0, 1 and 2, and index 3 means all have finished. Waiting in
      // turn costs no extra time, as a task that is already done passes on at once.
      if (index == race->tasks.size()) return race->finish(true);
      race->tasks[index]->whenFinished([weakRace, index] { next(weakRace, index + 1); });
    }
  };
  Observer::next(race, 0);
}

void MicrophoneUpdateRace::setTasks(MicrophoneRecoveryTaskHandle updateTask, MicrophoneRecoveryTaskHandle timeoutTask) {
  updateTask_ = std::move(updateTask);
  timeoutTask_ = std::move(timeoutTask);
}

// Ends the race with the update's own result; an empty error means success. After a time-out this
// does nothing, so a late success does not reach `onUpdateSucceeded`.
void MicrophoneUpdateRace::finish(std::optional<ErrorMetadata> error, bool enabled,
                                  const std::function<void(bool)>& onUpdateSucceeded) {
  if (isFinished_) return;
  isFinished_ = true;
  // Moved out before it is cancelled, since cancelling runs handlers that may reach this object
  // again.
  auto timeout = std::move(timeoutTask_);
  updateTask_.reset();  // dropped, never cancelled: the update has ended
  if (timeout) timeout->cancel();
  // Runs before the waiting code resumes, so whatever it records about the new state is in place
  // by then.
  if (!error && onUpdateSucceeded) onUpdateSucceeded(enabled);
  if (auto resume = std::exchange(continuation_, nullptr)) resume(std::move(error));
}

void MicrophoneUpdateRace::timeOut(bool enabled, const Uuid& operationID,
                                   MicrophoneCaptureConfigurationOperationRegistry& registry) {
  if (isFinished_) return;
  isFinished_ = true;
  didTimeout_ = true;
  // Marked before resuming, so the resumed code can already ask `isTimedOut` and get true while
  // the entry is there.
  registry.markTimedOut(operationID);
  // Neither is cancelled: the update goes on and is expected to return late.
  updateTask_.reset();
  timeoutTask_.reset();
  // The direction picks the code, so `timedOutLeg` can later tell an enable that ran out of time
  // from a disable.
  if (auto resume = std::exchange(continuation_, nullptr))
    resume(MicrophoneRecoveryError::make(enabled ? MicrophoneRecoveryError::kEnableTimedOut
                                                 : MicrophoneRecoveryError::kDisableTimedOut));
}

}  // namespace qf
