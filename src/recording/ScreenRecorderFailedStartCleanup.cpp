/*
 * Tears down a screen capture whose recording start failed, and holds the next start for a bounded
 * time until that teardown settles. tearDownFailedStart hands the work to a coordinator with a
 * timeout; waitForFailedStartCleanup later asks the same coordinator what is pending, and evaluate
 * then accepts, abandons or retries it. Both calls work on one shared State, which callbacks reach
 * through weak pointers so that late results cannot touch a destroyed one. A start is refused only
 * when a retry finds the coordinator blocked; otherwise it goes ahead, even if the earlier stop
 * was not confirmed.
 */
#include "recording/ScreenRecorderFailedStartCleanup.h"

#include "platform/system/Clock.h"
#include "recording/MainThread.h"
#include "recording/ScreenRecorderLogText.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace qf {
namespace {

using Cleanup = FailedStartCaptureCleanup;
using Report = FailedStartCleanupReport;

// A span that runs backwards counts as 0, and a NaN or infinite one gives nullopt because llround
// has no usable result for it. From 10.0 to 10.25 gives 250; from 10.25 to 10.0 gives 0.
std::optional<std::int64_t> millisecondsBetween(double start, double end) {
  const double seconds = end - start;
  if (!std::isfinite(seconds)) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(std::max(0.0, seconds) * 1000));
}

// Measured spans are clamped to 0 or more, so -1 in the log can only mean that the time could not
// be measured.
std::int64_t logMilliseconds(const std::optional<std::int64_t>& ms) { return ms.value_or(-1); }

std::optional<std::int64_t> millisecondsOf(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  return millisecondsBetween(0, *seconds);
}

// Whatever is not completed counts as an unconfirmed stop. Timeouts and abandonment are not
// visible in an operation's own result, so the callers set those outcomes themselves.
Report::Outcome reportOutcome(const Cleanup::OperationResult& result) {
  return result.isCompleted() ? Report::Outcome::completed : Report::Outcome::stopUnconfirmed;
}

}  // namespace

// Must be owned by a shared_ptr: drainedOperation and retry call weak_from_this, which would
// otherwise yield an empty pointer and make their callbacks act as if the state were gone.
struct ScreenRecorderFailedStartCleanup::State : std::enable_shared_from_this<State> {
  State(Host& host, Reporter reporter) : host(host), reporter(std::move(reporter)) {}

  // Held by reference, so the host has to outlive this state, including the moments when a
  // callback has it locked.
  Host& host;
  Reporter reporter;
  // Null until the outer constructor fills it in, because the coordinator's event handler needs a
  // weak pointer to the finished State.
  std::shared_ptr<Cleanup> coordinator;
  // Limits a single coordinator run, either a teardown or a retry. abandonSeconds instead limits
  // how old a pending teardown may get before a start stops waiting for it.
  double timeoutSeconds = kTimeoutSeconds;
  double abandonSeconds = kAbandonSeconds;
  // How the latest gate dealt with the earlier failed start. Each gate resets it to "none", then
  // evaluate or retry may overwrite it.
  std::string priorFailedStartCleanup = "none";
  std::int64_t startGateWaitMs = 0;
  // The completed cleanup already credited to a start, so that a later start seeing the same
  // generation does not report it again.
  std::optional<std::uint64_t> admittedGeneration;
  // A failed state already retried or skipped counts as idle.
  std::optional<std::uint64_t> settledFailedGeneration;
  // Stop call for the stream of the last teardown, kept so that a later start can try once more. A
  // completed settlement or an abandonment clears it, and evaluate takes it out before a retry.
  std::function<std::expected<void, ScreenCaptureError>()> unconfirmedStop;

  void report(const Report& report) const {
    if (reporter) reporter(report);
  }

  // The report of an operation's own return, long after its run ended.
  Report returnReport(Report::Phase phase, const Cleanup::Event& event) const {
    Report r;
    r.phase = phase;
    r.outcome = reportOutcome(event.result);
    r.failure = event.result.failure;
    r.elapsedMs = millisecondsOf(coordinator->pendingAge(event.owner.generation));
    r.generation = event.owner.generation;
    r.recordingSessionID = event.owner.recordingSessionID;
    return r;
  }

  // Handles coordinator events that arrive beside a run's own result callback. A settlement within
  // the timeout is not reported here, since that callback already reports it; only late
  // settlements and returns after abandonment are.
  void handleEvent(const Cleanup::Event& event) {
    if (event.kind == Cleanup::Event::Kind::settled) {
      // After a failed settlement the stop stays stored, which is what lets evaluate retry it at
      // the next start.
      if (event.result.isCompleted()) unconfirmedStop = nullptr;
      // Writer objects are left alone while the host has a stream, because this event may concern
      // an older teardown than the capture now in place.
      if (!host.hasStream()) host.releaseWriterObjects();
      if (event.afterTimeout) {
        screenRecorderLog().error("[REC_START_CLEANUP] late settlement",
                                  {{"completed", logYesNo(event.result.isCompleted())},
                                   {"generation", event.owner.generation}});
        report(returnReport(Report::Phase::lateSettlement, event));
      }
    } else if (event.kind == Cleanup::Event::Kind::abandonedOperationReturned) {
      screenRecorderLog().error("[REC_START_CLEANUP] abandoned teardown returned",
                                {{"completed", logYesNo(event.result.isCompleted())}});
      report(returnReport(Report::Phase::abandonedReturned, event));
    }
  }

  // Runs `work` off the main thread, then drains the capture queues, then runs `after`, then
  // completes: nothing the sample path still holds is cancelled under it.
  Cleanup::Operation drainedOperation(std::function<Cleanup::OperationResult()> work, std::function<void()> after) {
    // The state owns the coordinator that is given this operation, so a strong pointer here could
    // form a cycle and keep both alive.
    std::weak_ptr<State> weak = weak_from_this();
    return [weak, work = std::move(work), after = std::move(after)](Cleanup::Completion complete) {
      Cleanup::offMainThread(work)([weak, after, complete](Cleanup::OperationResult result) {
        // The work ends off the main thread, so its result is posted back before the state is
        // locked and the host is touched.
        postToMainThread([weak, after, complete, result] {
          // The order matters: `after` cancels the writer, and only then does the coordinator
          // learn that the operation is complete.
          auto finish = [after, complete, result] {
            if (after) after();
            complete(result);
          };
          // Without a state there is no host to drain, but finish still runs so that the writer is
          // cancelled and the operation completes.
          if (auto state = weak.lock()) state->host.drainCaptureQueues(finish);
          else finish();
        });
      });
    };
  }

  // Gives up on the pending operation so that a new start can go ahead. The operation itself may
  // still return later, and handleEvent then reports that. If the coordinator names no owner, the
  // report carries no generation or recording session.
  void abandon(const std::string& reason, double ageSeconds, const std::optional<std::string>& startingSessionID) {
    const auto owner = coordinator->abandonPendingOperation();
    // Dropping the stop keeps a later start from retrying a teardown that has been given up.
    unconfirmedStop = nullptr;
    if (!host.hasStream()) host.releaseWriterObjects();
    screenRecorderLog().error("[REC_START_CLEANUP] abandoned failed-start teardown; starting anyway",
                              {{"reason", reason}, {"age", fixedDecimals(ageSeconds, 1) + "s"}});
    Report r;
    r.phase = Report::Phase::abandon;
    r.outcome = Report::Outcome::abandoned;
    r.abandonReason = reason;
    // The report keeps milliseconds while the log line rounds to a tenth of a second: an age of
    // 12.5 is reported as 12500.
    r.pendingAgeMs = millisecondsOf(ageSeconds);
    if (owner) {
      r.generation = owner->generation;
      r.recordingSessionID = owner->recordingSessionID;
    }
    r.startingRecordingSessionID = startingSessionID;
    report(r);
  }

  // Returns 0 both when nothing is pending and when the coordinator has no age for the owner, so 0
  // alone does not prove that a teardown has just begun.
  double pendingAgeSeconds() const {
    auto owner = coordinator->pendingOwner();
    return owner ? coordinator->pendingAge(owner->generation).value_or(0) : 0;
  }

  // Decides how a start proceeds once waiting is over. Anything still pending is abandoned, a
  // newly completed cleanup is credited, and a newly failed one gets at most one retry. A
  // generation that was already handled falls through to finish and leaves the prior status at
  // "none".
  void evaluate(bool killSwitchOn, const std::optional<std::string>& startingSessionID,
                std::function<void(std::optional<std::string>)> finish) {
    if (coordinator->isPending()) {
      // With the kill switch off, a start gets here with a pending teardown only after its wait
      // ended unsettled or its age had reached the limit, hence "deadline".
      const std::string reason = killSwitchOn ? "kill_switch" : "deadline";
      abandon(reason, pendingAgeSeconds(), startingSessionID);
      priorFailedStartCleanup = "abandoned_" + reason;
      return finish(std::nullopt);
    }
    const auto state = coordinator->state();
    // An empty admittedGeneration differs from any value, so the first completion counts. If
    // generation 3 completed, the first start stores 3 and records "completed"; the next finds 3
    // again and skips this branch.
    if (state.kind == Cleanup::State::Kind::completed && state.owner && admittedGeneration != state.owner->generation) {
      admittedGeneration = state.owner->generation;
      priorFailedStartCleanup = "completed";
    } else if (state.kind == Cleanup::State::Kind::failed && state.owner &&
               settledFailedGeneration != state.owner->generation) {
      // Marked before the retry begins, so this failure is not picked up again whatever the
      // retry's result is.
      settledFailedGeneration = state.owner->generation;
      // The exchange empties the field as it takes the stop, so the same stop cannot be retried by
      // a second start.
      auto stop = std::exchange(unconfirmedStop, nullptr);
      if (!killSwitchOn && stop) return retry(std::move(stop), startingSessionID, std::move(finish));
      priorFailedStartCleanup = "retry_skipped_kill_switch";
    }
    finish(std::nullopt);
  }

  // Runs the stored stop again as a coordinator operation of its own, with no recording session
  // and no writer to cancel. Every result leads to finish, but if the state is gone by then finish
  // is not called.
  void retry(std::function<std::expected<void, ScreenCaptureError>()> stop, std::optional<std::string> startingSessionID,
             std::function<void(std::optional<std::string>)> finish) {
    const double start = hostTimeSeconds();
    std::weak_ptr<State> weak = weak_from_this();
    auto work = [stop] { return Cleanup::confirmCaptureStop(true, stop); };
    coordinator->run(std::nullopt, timeoutSeconds, drainedOperation(work, nullptr),
                     [weak, start, startingSessionID, finish](Cleanup::Result result) {
                       auto state = weak.lock();
                       if (!state) return;
                       const auto elapsed = millisecondsBetween(start, hostTimeSeconds());
                       Report r;
                       r.phase = Report::Phase::retry;
                       r.startWasRequested = true;
                       r.elapsedMs = elapsed;
                       if (result.owner) r.generation = result.owner->generation;
                       r.startingRecordingSessionID = startingSessionID;
                       switch (result.kind) {
                         case Cleanup::Result::Kind::completed:
                           screenRecorderLog().notice("[REC_START_CLEANUP] retried stop confirmed",
                                                      {{"elapsedMs", logMilliseconds(elapsed)},
                                                       {"generation", result.owner->generation}});
                           state->priorFailedStartCleanup = "retry_confirmed";
                           // Credits the retry's own generation, so the next start does not
                           // mistake it for a fresh completed cleanup.
                           state->admittedGeneration = result.owner->generation;
                           state->report(r);
                           break;
                         case Cleanup::Result::Kind::failed:
                           screenRecorderLog().error("[REC_START_CLEANUP] retried stop still unconfirmed; starting anyway",
                                                     {{"domain", result.failure->errorDomain},
                                                      {"code", result.failure->errorCode}});
                           // Marks the retry's own failure as dealt with; otherwise the next start
                           // would treat it as a new one.
                           state->settledFailedGeneration = result.owner->generation;
                           state->priorFailedStartCleanup = "retry_unconfirmed";
                           r.outcome = Report::Outcome::stopUnconfirmed;
                           r.failure = result.failure;
                           state->report(r);
                           break;
                         case Cleanup::Result::Kind::timedOut:
                           // A retry that times out is abandoned at once instead of being left for
                           // the next start. abandon sends its own report, so `r` is not sent
                           // here. If the operation is no longer pending it has no age, and the
                           // timeout stands in for it.
                           state->abandon("retry_timeout",
                                          state->coordinator->isPending() ? state->pendingAgeSeconds()
                                                                          : state->timeoutSeconds,
                                          startingSessionID);
                           state->priorFailedStartCleanup = "retry_timeout";
                           break;
                         case Cleanup::Result::Kind::blocked:
                           // The only path that refuses the start; it returns early so that the
                           // finish below does not also admit it.
                           return finish("start_cleanup_in_progress");
                       }
                       finish(std::nullopt);
                     });
  }
};

// Builds the state first and the coordinator second, since the event handler captures a weak
// pointer to the state. An empty reporter is replaced by one that calls reportFailedStartCleanup.
ScreenRecorderFailedStartCleanup::ScreenRecorderFailedStartCleanup(Host& host, Reporter reporter)
    : state_(std::make_shared<State>(host, reporter ? std::move(reporter)
                                                    : Reporter([](const FailedStartCleanupReport& report) {
                                                        reportFailedStartCleanup(report);
                                                      }))) {
  std::weak_ptr<State> weak = state_;
  state_->coordinator = Cleanup::create(
      [weak](const Cleanup::Event& event) {
        if (auto state = weak.lock()) state->handleEvent(event);
      },
      hostTimeSeconds);
}

// Drops the owner's reference to the state. Callbacks arriving after the last reference is gone
// find their weak pointer empty and leave the host alone.
ScreenRecorderFailedStartCleanup::~ScreenRecorderFailedStartCleanup() = default;

// The values are read when a run or a gate begins, so a limit already handed to the coordinator
// does not change.
void ScreenRecorderFailedStartCleanup::setTimeouts(double timeoutSeconds, double abandonSeconds) {
  state_->timeoutSeconds = timeoutSeconds;
  state_->abandonSeconds = abandonSeconds;
}

// Refers to the state's own string, which the next gate overwrites; copy it if it has to last
// longer.
const std::string& ScreenRecorderFailedStartCleanup::priorFailedStartCleanup() const {
  return state_->priorFailedStartCleanup;
}
// Stays 0 while a gate is still open, as the time is stored only when the gate finishes.
std::int64_t ScreenRecorderFailedStartCleanup::startGateWaitMs() const { return state_->startGateWaitMs; }
const FailedStartCaptureCleanup& ScreenRecorderFailedStartCleanup::coordinator() const { return *state_->coordinator; }

// With the kill switch on, the writer is cancelled at once and `done` is called before this
// returns. Otherwise the coordinator runs the teardown and `done` follows from its result, unless
// the state has been destroyed by then.
void ScreenRecorderFailedStartCleanup::tearDownFailedStart(FailedStartTeardown teardown, bool killSwitchOn,
                                                           std::function<void(FailedStartTeardownOutcome)> done) {
  auto cancelWriter = teardown.cancelWriter ? teardown.cancelWriter : [] {};
  if (killSwitchOn) {
    cancelWriter();
    // Even without the bounded teardown, a stream whose start was asked for is stopped: dropping
    // it running would keep the display grabbed behind a recording that never started.
    if (teardown.stream && teardown.startRequested) {
      // The background stop captures its own copy of the stream handle, because `teardown` ends
      // with this call.
      auto stream = teardown.stream;
      Cleanup::offMainThread([stream] { return Cleanup::confirmCaptureStop(true, [&] { return stream->stopCapture(); }); })(
          [](Cleanup::OperationResult) {});
    }
    screenRecorderLog().notice("[REC_START_CLEANUP] kill switch on; cancelled the writer, stream stopped without waiting",
                               {{"startRequested", logYesNo(teardown.startRequested)}});
    Report r;
    // The coordinator takes no part in this route, so the report has no generation or elapsed
    // time.
    r.outcome = Report::Outcome::killSwitchLegacy;
    r.startWasRequested = teardown.startRequested;
    r.recordingSessionID = teardown.recordingSessionID;
    state_->report(r);
    return done({.text = "kill_switch_legacy"});
  }

  auto& state = *state_;
  // Stored before the run starts, because a completed settlement clears it; storing it afterwards
  // could leave behind a stop for a teardown that is already finished.
  if (auto stream = teardown.stream) state.unconfirmedStop = [stream] { return stream->stopCapture(); };
  else state.unconfirmedStop = nullptr;
  const double start = hostTimeSeconds();
  // Shared and atomic because the work writes it off the main thread while the result callback
  // reads it, and after a timeout the work may still be running.
  auto removalFailures = std::make_shared<std::atomic<int>>(0);
  auto work = [stream = teardown.stream, outputs = teardown.addedOutputs, startRequested = teardown.startRequested,
               removalFailures] {
    // Without a stream there is nothing to stop, but drainedOperation still drains the queues and
    // cancels the writer afterwards.
    if (!stream) return Cleanup::OperationResult::completed();
    auto outcome = Cleanup::tearDownStream(*stream, outputs, startRequested);
    *removalFailures = outcome.outputRemovalFailures;
    for (int i = 0; i < outcome.outputRemovalFailures; ++i)
      screenRecorderLog().error("[REC_START_CLEANUP] output removal failed; still stopping and draining");
    return outcome.result;
  };
  std::weak_ptr<State> weak = state_;
  const bool startRequested = teardown.startRequested;
  const auto sessionID = teardown.recordingSessionID;
  state.coordinator->run(
      teardown.recordingSessionID, state.timeoutSeconds, state.drainedOperation(work, cancelWriter),
      [weak, start, startRequested, sessionID, removalFailures, cancelWriter, done](Cleanup::Result result) {
        auto state = weak.lock();
        if (!state) return;
        FailedStartTeardownOutcome outcome;
        outcome.elapsedMs = millisecondsBetween(start, hostTimeSeconds());
        // After a timeout this can still be 0, simply because the work has not yet stored its
        // count.
        outcome.outputRemovalFailures = removalFailures->load();
        switch (result.kind) {
          case Cleanup::Result::Kind::completed:
            outcome.text = "completed";
            screenRecorderLog().notice("[REC_START_CLEANUP] failed start torn down",
                                       {{"elapsedMs", logMilliseconds(outcome.elapsedMs)},
                                        {"generation", result.owner->generation},
                                        {"startRequested", logYesNo(startRequested)},
                                        {"removalFailures", outcome.outputRemovalFailures}});
            break;
          case Cleanup::Result::Kind::failed:
            outcome.text = "stop_unconfirmed";
            outcome.failure = result.failure;
            screenRecorderLog().error("[REC_START_CLEANUP] stop not confirmed",
                                      {{"stage", std::string(toString(result.failure->stage))},
                                       {"domain", result.failure->errorDomain},
                                       {"code", result.failure->errorCode},
                                       {"elapsedMs", logMilliseconds(outcome.elapsedMs)},
                                       {"startRequested", logYesNo(startRequested)},
                                       {"removalFailures", outcome.outputRemovalFailures}});
            break;
          // The writer is not cancelled here: the operation is still pending and does that itself
          // after its drain. Until then waitForFailedStartCleanup makes the next start wait.
          case Cleanup::Result::Kind::timedOut:
            outcome.text = "timed_out";
            screenRecorderLog().error("[REC_START_CLEANUP] teardown timed out; next start waits for it",
                                      {{"elapsedMs", logMilliseconds(outcome.elapsedMs)},
                                       {"startRequested", logYesNo(startRequested)},
                                       {"removalFailures", outcome.outputRemovalFailures}});
            break;
          case Cleanup::Result::Kind::blocked:
            // A blocked run does not reach the writer cancellation inside the drained operation,
            // so it is done here. The caller gets a default outcome and no report is sent.
            cancelWriter();
            state->host.releaseWriterObjects();
            return done({});
        }
        Report r;
        // Blocked has already returned, so the last branch can only mean a timeout.
        r.outcome = result.kind == Cleanup::Result::Kind::completed ? Report::Outcome::completed
                    : result.kind == Cleanup::Result::Kind::failed  ? Report::Outcome::stopUnconfirmed
                                                                    : Report::Outcome::timedOut;
        r.failure = outcome.failure;
        r.outputRemovalFailures = outcome.outputRemovalFailures;
        r.startWasRequested = startRequested;
        r.elapsedMs = outcome.elapsedMs;
        if (result.owner) r.generation = result.owner->generation;
        r.recordingSessionID = sessionID;
        state->report(r);
        done(outcome);
      });
}

// The gate a new start passes through. It may first wait for a pending teardown, then evaluate
// decides, and `done` receives nullopt to go ahead or a text that refuses the start.
void ScreenRecorderFailedStartCleanup::waitForFailedStartCleanup(
    bool killSwitchOn, std::optional<std::string> startingSessionID,
    std::function<void(std::optional<std::string> refusal)> done) {
  auto& state = *state_;
  const double gateStart = hostTimeSeconds();
  state.priorFailedStartCleanup = "none";
  state.startGateWaitMs = 0;
  std::weak_ptr<State> weak = state_;
  // Stores the gate time before calling `done`, so the caller can read startGateWaitMs there. The
  // time covers the wait and any retry, and `done` runs even if the state is gone.
  auto finish = [weak, gateStart, done](std::optional<std::string> refusal) {
    if (auto state = weak.lock()) state->startGateWaitMs = millisecondsBetween(gateStart, hostTimeSeconds()).value_or(0);
    done(std::move(refusal));
  };
  if (!killSwitchOn && state.coordinator->isPending()) {
    const double age = state.pendingAgeSeconds();
    // The time already spent counts against the limit: with a limit of 10 and an age of 4 the
    // start waits at most 6 more seconds, and at an age of 10 it does not wait at all.
    if (age < state.abandonSeconds) {
      screenRecorderLog().notice("[REC_START_CLEANUP] start waiting for failed-start teardown",
                                 {{"age", fixedDecimals(age, 1) + "s"}});
      const double waitStart = hostTimeSeconds();
      // Taken before the wait so that the report names the teardown that was waited for, even if
      // the coordinator's state has changed by the end.
      const auto awaited = state.coordinator->state();
      state.coordinator->waitForPendingOperation(state.abandonSeconds - age, [weak, waitStart, age, awaited,
                                                                              startingSessionID, finish](bool settled) {
        auto state = weak.lock();
        if (!state) return;
        const auto now = state->coordinator->state();
        // A wait that ended settled but shows neither completed nor failed is reported as
        // abandoned.
        const auto outcome = !settled                                    ? Report::Outcome::timedOut
                             : now.kind == Cleanup::State::Kind::completed ? Report::Outcome::completed
                             : now.kind == Cleanup::State::Kind::failed    ? Report::Outcome::stopUnconfirmed
                                                                           : Report::Outcome::abandoned;
        const auto waited = millisecondsBetween(waitStart, hostTimeSeconds());
        screenRecorderLog().notice("[REC_START_CLEANUP] start waited for failed-start teardown",
                                   {{"outcome", std::string(toString(outcome))}, {"waitMs", logMilliseconds(waited)}});
        Report r;
        r.phase = Report::Phase::held;
        r.outcome = outcome;
        if (outcome == Report::Outcome::stopUnconfirmed) r.failure = now.failure;
        r.elapsedMs = waited;
        // This is the age when the wait began; the wait itself is in elapsedMs.
        r.pendingAgeMs = millisecondsOf(age);
        if (awaited.owner) {
          r.generation = awaited.owner->generation;
          r.recordingSessionID = awaited.owner->recordingSessionID;
        }
        r.startingRecordingSessionID = startingSessionID;
        state->report(r);
        // Passing false is right because waiting happens only with the kill switch off. If the
        // teardown is still pending, evaluate abandons it, which adds a second report after the
        // held one.
        state->evaluate(false, startingSessionID, finish);
      });
      // The wait callback goes on to evaluate, so falling through would evaluate the same start
      // twice.
      return;
    }
  }
  // Reached without waiting when nothing is pending, when the teardown is too old, or when the
  // kill switch is on; in the last two cases evaluate abandons what is pending.
  state.evaluate(killSwitchOn, startingSessionID, finish);
}

}  // namespace qf
