#pragma once
// Runs the teardown of a failed recording start (remove the stream's outputs, stop the stream) as
// one bounded operation. The caller waits at most a time-out; a teardown that outlives it stays
// pending, so the next start can wait for it or abandon it, and whatever it does later is still
// told through events. At most one teardown is pending at a time.
//
// How the engine uses it (main thread throughout):
//   auto cleanup = FailedStartCaptureCleanup::create(onEvent, hostTimeSeconds);
//   // a start failed after the stream was made:
//   cleanup->run(sessionID, 5.0,
//       FailedStartCaptureCleanup::offMainThread([stream, outputs, startRequested] {
//         return FailedStartCaptureCleanup::tearDownStream(*stream, outputs, startRequested).result;
//       }),
//       [](FailedStartCaptureCleanup::Result result) { /* report, go on */ });
//   // a later start, while cleanup->isPending():
//   cleanup->waitForPendingOperation(10.0 - age, [](bool settled) { if (!settled) cleanup->abandonPendingOperation(); });
//
// Every member is used on the Qt main thread only; operations may finish on any thread (their
// completion hops to the main thread). Events are delivered synchronously inside the transition
// that causes them. A running QCoreApplication event loop drives the time-outs.
#include "platform/screen/ScreenCaptureError.h"
#include "platform/screen/StreamSample.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace qf {

class ScreenStream;

class FailedStartCaptureCleanup : public std::enable_shared_from_this<FailedStartCaptureCleanup> {
public:
  struct Owner {
    std::uint64_t generation = 0;
    std::optional<std::string> recordingSessionID;
    bool operator==(const Owner&) const = default;
  };

  enum class Stage { outputRemoval, captureStop };

  struct Failure {
    Stage stage = Stage::captureStop;
    std::string errorDomain;
    std::int64_t errorCode = 0;
    bool operator==(const Failure&) const = default;
  };

  // What a teardown operation returns: completed, or the step that failed.
  struct OperationResult {
    std::optional<Failure> failure;
    static OperationResult completed() { return {}; }
    static OperationResult failed(Failure failure) { return {std::move(failure)}; }
    bool isCompleted() const { return !failure; }
    bool operator==(const OperationResult&) const = default;
  };

  struct State {
    enum class Kind { idle, running, timedOut, completed, failed };
    Kind kind = Kind::idle;
    std::optional<Owner> owner;      // all but idle
    std::optional<Failure> failure;  // failed only
    bool operator==(const State&) const = default;
  };

  struct Result {
    enum class Kind { completed, failed, timedOut, blocked };
    Kind kind = Kind::completed;
    std::optional<Owner> owner;         // all but blocked
    std::optional<Failure> failure;     // failed only
    std::optional<State> blockedState;  // blocked only: the state of the pending teardown
    bool operator==(const Result&) const = default;
  };

  struct Event {
    enum class Kind { timedOut, settled, abandonedOperationReturned };
    Kind kind = Kind::timedOut;
    Owner owner;
    OperationResult result;     // settled and abandonedOperationReturned
    bool afterTimeout = false;  // settled only
    bool operator==(const Event&) const = default;
  };

  // The operation is handed a completion it must call once, from any thread; later calls are ignored.
  using Completion = std::function<void(OperationResult)>;
  using Operation = std::function<void(Completion)>;
  using EventHandler = std::function<void(const Event&)>;
  using Uptime = std::function<double()>;

  // How long a failed-start teardown may take before the start goes on, and how long a later start
  // waits for a pending one before abandoning it.
  static constexpr double kDefaultTimeoutSeconds = 5.0;
  static constexpr double kAbandonSeconds = 10.0;
  static constexpr double kMaximumTimeoutSeconds = 60.0;

  static std::shared_ptr<FailedStartCaptureCleanup> create(EventHandler onEvent, Uptime uptime);

  State state() const { return state_; }
  std::uint64_t generation() const { return generation_; }
  std::optional<Owner> pendingOwner() const { return operationOwner_; }
  bool isPending() const { return operationOwner_.has_value(); }

  // Starts `operation` unless one is pending, and tells `done` exactly once: the operation's
  // outcome when it came within the time-out (clamped to 0…60 s; not finite means 5 s), else
  // timedOut (at the time-out, or earlier when abandoned). With one pending, `done` is told
  // blocked at once and `operation` is not called.
  void run(std::optional<std::string> recordingSessionID, double timeoutSeconds, Operation operation,
           std::function<void(Result)> done);

  // Tells `done` true once the teardown pending now is no longer pending (settled or abandoned, or
  // none was pending: then at once), false when the time-out (clamped to 0…60 s; not finite means
  // 0 s) passed first.
  void waitForPendingOperation(double timeoutSeconds, std::function<void(bool)> done);

  // Gives up the pending teardown: its `run` caller is told timedOut, waiters are woken, and its
  // later return is only told as abandonedOperationReturned. The abandoned owner, if one was pending.
  std::optional<Owner> abandonPendingOperation();

  // Seconds since teardown `generation` started, for one that has not yet returned (pending or
  // abandoned); never negative.
  std::optional<double> pendingAge(std::uint64_t generation) const;

  // Maps a stream stop to the teardown's result: not requested → completed without stopping; a
  // stream that was not running counts as stopped; any other error is a captureStop failure.
  static OperationResult confirmCaptureStop(bool stopRequested,
                                            const std::function<std::expected<void, ScreenCaptureError>()>& stop);

  struct TeardownOutcome {
    OperationResult result;  // the first step that failed
    int outputRemovalFailures = 0;
  };
  // Removes each given output, then stops the stream when capture had been asked to start; a
  // removal that fails does not keep the stream from being stopped. Blocks on the stream; run it
  // off the main thread.
  static TeardownOutcome tearDownStream(ScreenStream& stream, std::span<const StreamOutputType> outputs,
                                        bool stopRequested);

  // An operation that runs `work` on a thread of its own, so a hung stop blocks nothing else.
  static Operation offMainThread(std::function<OperationResult()> work);

  ~FailedStartCaptureCleanup();
  FailedStartCaptureCleanup(const FailedStartCaptureCleanup&) = delete;
  FailedStartCaptureCleanup& operator=(const FailedStartCaptureCleanup&) = delete;

private:
  FailedStartCaptureCleanup(EventHandler onEvent, Uptime uptime);
  void fireTimeout(const Owner& owner);
  void settle(const Owner& owner, const OperationResult& result);
  void resumeSettlementWaiters();
  void notify(const Event& event);

  State state_;
  std::uint64_t generation_ = 0;
  std::optional<Owner> operationOwner_;
  std::optional<double> operationStartedUptime_;
  std::map<std::uint64_t, double> startedUptimes_;
  std::set<std::uint64_t> abandonedOwners_;
  std::function<void(Result)> waiter_;
  std::map<std::int64_t, std::function<void()>> settlementWaiters_;
  std::int64_t nextSettlementWaiterID_ = 0;
  EventHandler onEvent_;
  Uptime uptime_;
};

std::string_view toString(FailedStartCaptureCleanup::Stage stage);  // "output_removal", "capture_stop"
std::optional<FailedStartCaptureCleanup::Stage> failedStartCleanupStageFromString(std::string_view text);

}  // namespace qf
