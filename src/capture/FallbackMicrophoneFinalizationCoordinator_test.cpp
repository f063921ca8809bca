/*
 * Checks the attempt value types, the finalization state machine and the coordinator around it,
 * with identities and receipts built by hand and no recorder running. Completions land in an
 * `Outcome`, and time passes when a test calls a stored wake, save in the one test that runs the
 * default timer. The coordinator tests keep the order the code needs: begin an attempt, request
 * its stop on `machine`, wait, then end the wait by a finish, time-out, cancellation or
 * abandonment.
 */
#include "capture/FallbackMicrophoneFinalizationCoordinator.h"

#include "support/LogCapture.h"
#include "support/MainLoopWait.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qf;
using Phase = FallbackMicrophoneFinalizationPhase;
using Await = FallbackMicrophoneAwaitResult;
using Disposition = FallbackMicrophoneCallbackDisposition;

namespace {

// Each call draws a fresh UUID, so two calls with the same number still give different attempts. A
// test that means the same attempt has to keep the value and pass it again.
FallbackMicrophoneAttemptIdentity attempt(std::int64_t number, const std::string& output = "/pkg/media/microphone.m4a") {
  return {Uuid::random(), number, "session", "project", "/pkg", {7, 42}, output};
}

// A finish without any error. The path is a parameter so that a test can name another file or
// spell the same one differently.
FallbackMicrophoneFinishReceipt receipt(const std::filesystem::path& url, std::int64_t bytes = 2048) {
  return {url, true, bytes, std::nullopt, std::nullopt, std::nullopt, true, true};
}

// Records what a wait delivered.
struct Outcome {
  std::optional<Await> result;
  // Counted apart from `result`, because a second delivery would simply overwrite the first and go
  // unnoticed.
  int calls = 0;
  FallbackMicrophoneFinalizationCoordinator::Completion completion() {
    // Holds a bare `this`, so the `Outcome` must stay where it is for as long as its wait is
    // pending.
    return [this](const Await& r) {
      result = r;
      ++calls;
    };
  }
};

// A sleep the test wakes by hand.
struct ManualSleep {
  // Wakes are appended and never removed, so an index is the order in which waits asked for a
  // sleep.
  std::vector<std::function<void()>> wakes;
  int cancelled = 0;
  FallbackMicrophoneFinalizationCoordinator::Sleep sleep() {
    return [this](std::uint64_t, std::function<void()> wake) -> std::function<void()> {
      wakes.push_back(std::move(wake));
      // Cancelling only counts and leaves the wake callable, which lets a test fire a timer that
      // was already cancelled.
      return [this] { ++cancelled; };
    };
  }
};

}  // namespace

TEST(FallbackMicrophoneAttempt, ResultsAreUsableOnlyForAProperNonEmptyFileOfTheirPackage) {
  FallbackMicrophoneFinishResult result{attempt(1), true, 1, "an error", "Domain", 3, true, true};
  EXPECT_TRUE(result.isUsable());  // the error fields play no part
  result.fileSizeBytes = 0;
  EXPECT_FALSE(result.isUsable());
  // Back to a proper size, so that the package ownership alone can cause the next refusal.
  result.fileSizeBytes = 10;
  result.packageOwnershipValid = false;
  EXPECT_FALSE(result.isUsable());

  using Receipt = FallbackMicrophoneFinishReceipt;
  EXPECT_TRUE(Receipt::recordingSuccessfullyFinishedFor(std::nullopt));
  FallbackMicrophoneFinishError error{"disk full", "POSIX", 28};
  EXPECT_FALSE(Receipt::recordingSuccessfullyFinishedFor(error));
  // With an error present the outcome rests on this entry: 1 turns the failure into a success,
  // while 0 and text such as "yes" do not.
  error.userInfo["recordingSuccessfullyFinished"] = 1;
  EXPECT_TRUE(Receipt::recordingSuccessfullyFinishedFor(error));
  error.userInfo["recordingSuccessfullyFinished"] = 0;
  EXPECT_FALSE(Receipt::recordingSuccessfullyFinishedFor(error));
  error.userInfo["recordingSuccessfullyFinished"] = "yes";
  EXPECT_FALSE(Receipt::recordingSuccessfullyFinishedFor(error));
}

TEST(FallbackMicrophoneAttempt, BindingMatchesOnlyTheLiveBoundOutputAndItsFile) {
  FallbackMicrophoneFinalizationBinding binding;
  auto output = std::make_shared<int>(1);
  auto other = std::make_shared<int>(2);
  const auto a = attempt(1);
  // Nothing is bound yet, so even the right path counts as a stale output.
  EXPECT_EQ(binding.match(output.get(), a.outputURL).kind, FallbackMicrophoneOutputMatch::Kind::staleOutput);
  binding.bind(output, a);
  // The extra `./` shows that paths are compared by the file they name and not by their spelling.
  const auto matched = binding.match(output.get(), "/pkg/media/./microphone.m4a");
  EXPECT_EQ(matched.kind, FallbackMicrophoneOutputMatch::Kind::matched);
  EXPECT_EQ(matched.attempt, a);
  EXPECT_EQ(binding.match(output.get(), "/pkg/media/other.m4a").kind, FallbackMicrophoneOutputMatch::Kind::mismatchedURL);
  EXPECT_EQ(binding.match(other.get(), a.outputURL).kind, FallbackMicrophoneOutputMatch::Kind::staleOutput);

  // A copy that keeps the UUID and differs in the number alone. Unbinding it must leave the
  // binding in place, so the UUID is not enough to identify an attempt.
  auto differentNumber = a;
  differentNumber.attemptNumber = 2;
  binding.unbind(differentNumber);
  EXPECT_EQ(binding.attempt(), a);
  // Kept as a plain address to compare with; nothing may be read through it once the output is
  // released.
  const void* released = output.get();
  output.reset();  // the output went away: its finish is stale even for the bound file
  EXPECT_EQ(binding.match(released, a.outputURL).kind, FallbackMicrophoneOutputMatch::Kind::staleOutput);
  binding.unbind(a);
  EXPECT_FALSE(binding.attempt());

  // Marks are looked up by file as well: three spellings of one path set, find and clear the same
  // mark.
  FallbackMicrophoneSidecarAvailability availability;
  availability.markUnavailable("/pkg/media/microphone.m4a");
  EXPECT_TRUE(availability.isUnavailable("/pkg/./media/microphone.m4a"));
  availability.markAvailable("/pkg/media/../media/microphone.m4a");
  EXPECT_FALSE(availability.isUnavailable("/pkg/media/microphone.m4a"));
}

TEST(FallbackMicrophoneFinalizationStateMachine, MovesOnlyForwardForItsOwnAttempt) {
  FallbackMicrophoneFinalizationStateMachine machine;
  const auto a = attempt(1);
  // With no attempt begun, any attempt asked about is stale.
  EXPECT_EQ(machine.resolvedAwaitResult(a), Await::staleAttempt());
  machine.begin(a);
  EXPECT_FALSE(machine.canBegin());
  EXPECT_FALSE(machine.requestStop(attempt(2)));
  // The waiting phases can be entered only after a stop was requested.
  EXPECT_FALSE(machine.markWaitingAfterTimeout(a));  // still recording
  EXPECT_TRUE(machine.requestStop(a));
  EXPECT_FALSE(machine.requestStop(a));
  // Empty means undecided, which is the case where the coordinator has to keep a waiter.
  EXPECT_EQ(machine.resolvedAwaitResult(a), std::nullopt);

  // A finish naming another file changes nothing, whatever the phase.
  EXPECT_EQ(machine.receiveFinish(receipt("/pkg/media/other.m4a"), a).kind, Disposition::Kind::mismatchedURL);
  // The phase has to survive the wrong file, or the proper finish below could no longer be
  // accepted.
  EXPECT_EQ(machine.phase->kind, Phase::Kind::stopRequested);
  EXPECT_EQ(machine.receiveFinish(receipt(a.outputURL), attempt(2)).kind, Disposition::Kind::staleAttempt);

  const auto accepted = machine.receiveFinish(receipt("/pkg/media/./microphone.m4a"), a);
  ASSERT_EQ(accepted.kind, Disposition::Kind::accepted);
  // Not late, because the finish came while the phase was still `stopRequested` and no wait had
  // given up.
  EXPECT_FALSE(accepted.wasLate);
  EXPECT_EQ(accepted.result->attempt, a);
  EXPECT_EQ(accepted.result->fileSizeBytes, 2048);
  EXPECT_EQ(machine.receiveFinish(receipt(a.outputURL), a).kind, Disposition::Kind::duplicate);
  // A finished attempt is terminal: abandoning it is refused and its result stays readable.
  EXPECT_FALSE(machine.abandon(a, FallbackMicrophoneAbandonReason::discard));
  EXPECT_EQ(machine.resolvedAwaitResult(a), Await::finished(*accepted.result));
  EXPECT_TRUE(machine.canBegin());

  const auto b = attempt(2);
  machine.begin(b);
  // Abandoning works straight from recording, without a stop request. A wait then resolves to
  // `cancelled`, and a finish no longer counts.
  EXPECT_TRUE(machine.abandon(b, FallbackMicrophoneAbandonReason::discard));
  EXPECT_EQ(machine.receiveFinish(receipt(b.outputURL), b).kind, Disposition::Kind::abandoned);
  EXPECT_EQ(machine.resolvedAwaitResult(b), Await::cancelled(b));
}

TEST(FallbackMicrophoneFinalizationCoordinator, WaitsEndAtOnceWhenTheOutcomeIsKnown) {
  ManualSleep sleep;
  FallbackMicrophoneFinalizationCoordinator coordinator(sleep.sleep());
  const auto a = attempt(1);
  Outcome stale, recording, zero, late;
  coordinator.wait(a, 5, stale.completion());
  EXPECT_EQ(stale.result, Await::staleAttempt());

  ASSERT_EQ(coordinator.beginAttempt(a), FallbackMicrophoneFinalizationCoordinator::BeginOutcome::begun);
  // No stop was requested, so no finish is due; the wait is answered at once and leaves no waiter
  // behind.
  coordinator.wait(a, 5, recording.completion());
  EXPECT_EQ(recording.result, Await::stopNotRequested(a));
  EXPECT_EQ(coordinator.pendingWaitCount(), 0u);
  EXPECT_EQ(coordinator.beginAttempt(attempt(2)), FallbackMicrophoneFinalizationCoordinator::BeginOutcome::refusedAttemptInProgress);

  coordinator.machine.requestStop(a);
  // A time-out of zero expires inside the call, yet it moves the phase just as a real one does.
  // The finish that follows is therefore accepted and marked late.
  coordinator.wait(a, 0, zero.completion());
  EXPECT_EQ(zero.result, Await::timedOut(a));
  EXPECT_EQ(coordinator.machine.phase->kind, Phase::Kind::waitingAfterTimeout);
  const auto disposition = coordinator.receiveFinish(receipt(a.outputURL), a);
  EXPECT_EQ(disposition.kind, Disposition::Kind::accepted);
  EXPECT_TRUE(disposition.wasLate);
  // The late finish has settled the attempt, so a new wait gets the stored result and not the
  // earlier time-out.
  coordinator.wait(a, 5, late.completion());
  ASSERT_TRUE(late.result);
  EXPECT_EQ(late.result->kind, Await::Kind::finished);
  // None of the four waits so far needed a timer.
  EXPECT_TRUE(sleep.wakes.empty());

  // A wait from a task already cancelled.
  const auto b = attempt(2);
  coordinator.beginAttempt(b);
  coordinator.machine.requestStop(b);
  auto cancellation = std::make_shared<WaitCancellation>();
  // Cancelled before the wait exists, so the handler runs as soon as the wait installs it.
  cancellation->cancel();
  Outcome cancelled;
  coordinator.wait(b, 5, cancelled.completion(), cancellation);
  EXPECT_EQ(cancelled.result, Await::cancelled(b));
  EXPECT_EQ(coordinator.machine.phase->kind, Phase::Kind::waitingAfterCancellation);
}

TEST(FallbackMicrophoneFinalizationCoordinator, APendingWaitEndsOnceByFinishTimeOutCancellationOrAbandonment) {
  ManualSleep sleep;
  FallbackMicrophoneFinalizationCoordinator coordinator(sleep.sleep());

  // Finish first: the later time-out changes nothing.
  const auto a = attempt(1);
  coordinator.beginAttempt(a);
  coordinator.machine.requestStop(a);
  Outcome first, second;
  coordinator.wait(a, 5, first.completion());
  // Refused while the first wait is pending. It neither replaces that waiter nor starts a sleep.
  coordinator.wait(a, 5, second.completion());
  EXPECT_EQ(second.result, Await::staleAttempt());  // one wait per attempt
  EXPECT_EQ(first.calls, 0);
  coordinator.receiveFinish(receipt(a.outputURL), a);
  ASSERT_EQ(first.calls, 1);
  EXPECT_EQ(first.result->kind, Await::Kind::finished);
  EXPECT_EQ(sleep.cancelled, 1);
  // Plays a timer that fires although it was cancelled: the waiter is gone and the phase is
  // terminal, so nothing may change.
  sleep.wakes.at(0)();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(coordinator.machine.phase->kind, Phase::Kind::finished);

  // Time-out: the wait ends timed out; a finish afterwards is late.
  const auto b = attempt(2);
  coordinator.beginAttempt(b);
  coordinator.machine.requestStop(b);
  Outcome timed;
  coordinator.wait(b, 5, timed.completion());
  // Index 1 belongs to this wait, since the refused second wait above stored no wake.
  sleep.wakes.at(1)();
  EXPECT_EQ(timed.result, Await::timedOut(b));
  EXPECT_TRUE(coordinator.receiveFinish(receipt(b.outputURL), b).wasLate);
  EXPECT_EQ(timed.calls, 1);

  // Abandonment during a wait.
  const auto c = attempt(3);
  coordinator.beginAttempt(c);
  coordinator.machine.requestStop(c);
  Outcome abandoned;
  coordinator.wait(c, 5, abandoned.completion());
  // Abandoning must also release the waiter, or its completion would hang until the time-out.
  coordinator.abandon(c, FallbackMicrophoneAbandonReason::applicationTermination);
  EXPECT_EQ(abandoned.result, Await::cancelled(c));
  EXPECT_EQ(coordinator.receiveFinish(receipt(c.outputURL), c).kind, Disposition::Kind::abandoned);

  // Cancellation from another thread reaches the wait on the main thread.
  const auto d = attempt(4);
  coordinator.beginAttempt(d);
  coordinator.machine.requestStop(d);
  Outcome cancelled;
  auto cancellation = std::make_shared<WaitCancellation>();
  coordinator.wait(d, 5, cancelled.completion(), cancellation);
  // The join proves only that `cancel` has returned. The completion reaches the main thread
  // through its event loop, hence the spinning below.
  std::thread([cancellation] { cancellation->cancel(); }).join();
  ASSERT_TRUE(test::spinUntil([&] { return cancelled.calls == 1; }));
  EXPECT_EQ(cancelled.result, Await::cancelled(d));
  EXPECT_EQ(coordinator.pendingWaitCount(), 0u);
}

TEST(FallbackMicrophoneFinalizationCoordinator, TheDefaultTimerEndsAWaitWhoseFinishNeverComes) {
  FallbackMicrophoneFinalizationCoordinator coordinator;
  const auto a = attempt(1);
  coordinator.beginAttempt(a);
  coordinator.machine.requestStop(a);
  Outcome outcome;
  // No finish is ever delivered here, so the timer alone can end this wait.
  coordinator.wait(a, 0.05, outcome.completion());
  ASSERT_TRUE(test::spinUntil([&] { return outcome.calls == 1; }, 10));
  EXPECT_EQ(outcome.result, Await::timedOut(a));
}

TEST(FallbackMicrophoneFinalizationCoordinator, AnAttemptWhoseFinishNeverCameDoesNotBlockTheNextSidecar) {
  test::LogCapture log;
  ManualSleep sleep;
  FallbackMicrophoneFinalizationCoordinator coordinator(sleep.sleep());
  const auto silent = attempt(1);
  coordinator.beginAttempt(silent);
  coordinator.machine.requestStop(silent);
  Outcome outcome;
  coordinator.wait(silent, 5, outcome.completion());
  // The time-out ends the wait but not the attempt, which stays in a phase that is not terminal
  // and would keep `canBegin` false.
  sleep.wakes.at(0)();
  ASSERT_EQ(outcome.result, Await::timedOut(silent));

  const auto next = attempt(2, "/pkg2/media/microphone.m4a");
  EXPECT_EQ(coordinator.beginAttempt(next),
            FallbackMicrophoneFinalizationCoordinator::BeginOutcome::begunAfterAbandoningUnfinished);
  EXPECT_EQ(coordinator.machine.activeAttempt, next);
  EXPECT_EQ(coordinator.machine.phase->kind, Phase::Kind::recording);
  // Exactly one line: the abandonment is logged, and logged once.
  EXPECT_EQ(log.linesWithTag("[MIC_MANAGER] abandoned an attempt whose finish never came").size(), 1u);
  // The old output's finish, should it come at last, is not taken for the new attempt.
  EXPECT_EQ(coordinator.receiveFinish(receipt(silent.outputURL), silent).kind, Disposition::Kind::staleAttempt);
  // The new attempt keeps recording, untouched by the old finish.
  EXPECT_EQ(coordinator.machine.phase->kind, Phase::Kind::recording);
}
