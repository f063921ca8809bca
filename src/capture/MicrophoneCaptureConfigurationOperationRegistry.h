#pragma once
// Keeps the reconfigurations of the capture stream's microphone bounded in time and owned by one
// recording and one recovery attempt. The registry admits at most one reconfiguration at a time,
// records its owner (recording generation and recovery token) and remembers invalidated owners,
// so work of theirs that returns late changes nothing. Two single-use races bound the waits: an
// update against its time-out, and the drain of registered work at stop.
//
// Everything here runs on the Qt main thread. Work is a `MicrophoneRecoveryTask`: a handle that
// can be cancelled and awaited. The engine's stop sequence drains the recording's work:
//
//   registry.invalidateOwners(generation);
//   MicrophoneCaptureConfigurationOperationRegistry::wait(registry.tasks(generation),
//       MicrophoneCaptureConfigurationOperationRegistry::kStopDrainTimeoutNanoseconds,
//       defaultMicrophoneRecoverySleep, [](bool drained) { /* go on with the teardown either way */ });
#include "platform/system/UserDefaults.h"
#include "platform/system/Uuid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// A unit of main-thread work that can be cancelled and awaited. Whoever runs the work calls
// `finish` when it ends (also after a cancellation); cancelling only asks it to end.
class MicrophoneRecoveryTask {
public:
  static std::shared_ptr<MicrophoneRecoveryTask> make() { return std::make_shared<MicrophoneRecoveryTask>(); }

  void cancel();
  bool isCancelled() const { return cancelled_; }
  // Runs once, at the first `cancel` (at once when already cancelled).
  void onCancel(std::function<void()> handler);

  void finish();
  bool isFinished() const { return finished_; }
  // Runs once the task finished (at once when it already has).
  void whenFinished(std::function<void()> continuation);

private:
  bool cancelled_ = false;
  bool finished_ = false;
  std::vector<std::function<void()>> cancelHandlers_;
  std::vector<std::function<void()>> finishContinuations_;
};

using MicrophoneRecoveryTaskHandle = std::shared_ptr<MicrophoneRecoveryTask>;

// Sleeps `nanoseconds`, then calls `resume(false)`; when the returned task is cancelled first it
// calls `resume(true)` (a failed sleep) instead. Exactly one call of `resume`.
using MicrophoneRecoverySleep =
    std::function<MicrophoneRecoveryTaskHandle(std::uint64_t nanoseconds, std::function<void(bool failed)> resume)>;
// A main-thread timer.
MicrophoneRecoveryTaskHandle defaultMicrophoneRecoverySleep(std::uint64_t nanoseconds, std::function<void(bool failed)> resume);

// Whether microphone stall recovery may run: only when "enableMicrophoneStallRecovery" holds a
// true Boolean or a non-zero number.
bool isMicrophoneStallRecoveryEnabled(const UserDefaults& defaults = UserDefaults::standard());

struct MicrophoneCaptureConfigurationToggle {
  struct ErrorMetadata {
    std::string domain;
    std::int64_t code = 0;
    bool operator==(const ErrorMetadata&) const = default;
  };
  enum class TimedOutLeg { disable, enable, none };
  struct Result {
    bool disableSucceeded = false;
    bool enableSucceeded = false;
    std::optional<ErrorMetadata> disableError;
    std::optional<ErrorMetadata> enableError;
    bool operator==(const Result&) const = default;
    // The leg whose bound expired, the disable leg first.
    TimedOutLeg timedOutLeg() const;
  };
  struct LateCleanupResult {
    enum class Case { failed, succeeded, skippedOwnershipInvalidated };
    Case kind = Case::succeeded;
    std::optional<ErrorMetadata> error;  // `failed` only
    bool operator==(const LateCleanupResult&) const = default;
  };
};

// The microphone setting last applied to the live stream, as the engine believes it.
enum class MicrophoneCaptureConfigurationAppliedState { enabled, disabled, unknown };

// The recovery errors.
namespace MicrophoneRecoveryError {
inline constexpr std::string_view kDomain = "com.quillframe.microphone-recovery";
inline constexpr std::int64_t kUpdateRefused = 1;           // recorder gone, cancelled, ownership or state lost
inline constexpr std::int64_t kDisableRefusedNoStall = 2;   // fresh evidence no longer shows a stall
inline constexpr std::int64_t kDisableTimedOut = 1001;
inline constexpr std::int64_t kEnableTimedOut = 1002;
inline constexpr std::int64_t kEnableSkippedAfterDisableTimeout = 1003;
inline constexpr std::int64_t kOperationRefused = 1004;     // invalidated owner, busy registry, cancelled task
MicrophoneCaptureConfigurationToggle::ErrorMetadata make(std::int64_t code);
}  // namespace MicrophoneRecoveryError

class MicrophoneCaptureConfigurationOperationRegistry {
public:
  struct Owner {
    std::uint64_t generation = 0;
    Uuid recoveryToken;
    auto operator<=>(const Owner&) const = default;
  };

  // The stop sequence's bound on draining the recording's work.
  static constexpr std::uint64_t kStopDrainTimeoutNanoseconds = 5'000'000'000;

  // Registers `task` under `operationID`, or cancels it and returns false when its owner was
  // invalidated or any operation is registered (one at a time for the whole recorder).
  bool registerOperation(const Uuid& operationID, const Owner& owner, MicrophoneRecoveryTaskHandle task);
  // The task's own end takes its entry out.
  void remove(const Uuid& operationID);
  bool isOwner(const Uuid& operationID, const Owner& owner) const;
  void markTimedOut(const Uuid& operationID);
  bool isTimedOut(const Uuid& operationID) const;
  // Invalidates the owners of the generation's registered operations and cancels their tasks;
  // the entries stay until their tasks end.
  void invalidateOwners(std::uint64_t generation);
  std::vector<MicrophoneRecoveryTaskHandle> tasks(std::uint64_t generation) const;

  bool isEmpty() const { return entries_.empty(); }
  bool isInvalidated(const Owner& owner) const { return invalidatedOwners_.contains(owner); }

  // Calls `completion(true)` once every task finished, or `completion(false)` when the sleep of
  // `timeoutNanoseconds` ends first (or fails while the wait still runs). The tasks are never
  // cancelled by the wait. An empty list completes at once with true.
  static void wait(std::vector<MicrophoneRecoveryTaskHandle> tasks, std::uint64_t timeoutNanoseconds,
                   const MicrophoneRecoverySleep& sleep, std::function<void(bool drained)> completion);

private:
  struct Entry {
    Owner owner;
    MicrophoneRecoveryTaskHandle task;
    bool timedOut = false;
  };
  std::map<Uuid, Entry> entries_;
  std::set<Owner> invalidatedOwners_;
};

// One reconfiguration leg against its time-out: whichever of `finish` and `timeOut` comes first
// decides, and the continuation is resumed exactly once.
class MicrophoneUpdateRace {
public:
  using ErrorMetadata = MicrophoneCaptureConfigurationToggle::ErrorMetadata;
  using Continuation = std::function<void(std::optional<ErrorMetadata>)>;

  explicit MicrophoneUpdateRace(Continuation continuation) : continuation_(std::move(continuation)) {}
  void setTasks(MicrophoneRecoveryTaskHandle updateTask, MicrophoneRecoveryTaskHandle timeoutTask);

  // The update ended: the time-out is cancelled; `onUpdateSucceeded(enabled)` runs without an error.
  void finish(std::optional<ErrorMetadata> error, bool enabled, const std::function<void(bool)>& onUpdateSucceeded);
  // The bound expired: the operation is marked timed out and the caller resumed with 1002 (enable)
  // or 1001 (disable); the update itself runs on and returns late.
  void timeOut(bool enabled, const Uuid& operationID, MicrophoneCaptureConfigurationOperationRegistry& registry);

  bool isFinished() const { return isFinished_; }
  bool didTimeout() const { return didTimeout_; }

private:
  Continuation continuation_;
  MicrophoneRecoveryTaskHandle updateTask_;
  MicrophoneRecoveryTaskHandle timeoutTask_;
  bool isFinished_ = false;
  bool didTimeout_ = false;
};

}  // namespace qf
