/*
 * Drives the recovery controller with made-up uptimes and checks its decision after each call.
 * Most tests start from a shared helper that has already gone through admission and the end of the
 * reconfiguration, so they begin in verification at 100 with a deadline of 105 and a callback
 * count of 10. From there they cover a resumed microphone, a time-out, a stop, a change of
 * generation, pauses and refused observations. The order of calls matters throughout, as accepted
 * times may not go back within a generation.
 */
#include "capture/MicrophoneCallbackRecoveryController.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qf;
using Controller = MicrophoneCallbackRecoveryController;

namespace {

// The default count of 10 is also the count verification starts from, so 11 in a test means one
// new callback.
Controller::Observation at(double now, std::int64_t count = 10, std::optional<double> last = std::nullopt,
                           std::uint64_t generation = 1) {
  Controller::Observation o;
  o.generation = generation;
  o.nowUptimeSeconds = now;
  o.microphoneCallbackCount = count;
  o.microphoneLastCallbackUptimeSeconds = last;
  return o;
}
Controller::Observation requesting(double now, std::uint64_t generation = 1) {
  auto o = at(now, 10, std::nullopt, generation);
  o.attemptRequested = true;
  return o;
}
Controller::Observation paused(Controller::Observation o) {
  o.isPaused = true;
  return o;
}

// A wrong alternative is reported and replaced by a default value, so the test goes on and shows
// its other failures as well.
template <class T>
T as(const Controller::Decision& decision) {
  EXPECT_TRUE(std::holds_alternative<T>(decision)) << "decision index " << decision.index();
  return std::holds_alternative<T>(decision) ? std::get<T>(decision) : T{};
}

// A controller whose attempt's reconfiguration finished at 100: verification until 105.
Controller verifyingFrom100() {
  // The request at 99 and the finish at 100 differ on purpose: the five seconds of the default
  // configuration run from the finish, giving 105.
  Controller controller;
  as<Controller::Started>(controller.step(requesting(99)));
  const auto v = as<Controller::Verifying>(controller.evaluate(at(100))).verification;
  EXPECT_EQ(v.deadlineUptimeSeconds, 105.0);
  EXPECT_EQ(v.microphoneCallbackCountAtStart, 10);
  return controller;
}

}  // namespace

TEST(MicrophoneCallbackRecoveryController, AdmitsOneAttemptPerGeneration) {
  Controller controller;
  EXPECT_EQ(controller.step(at(50)), Controller::Decision(Controller::Idle{}));
  // Neither this refusal nor the one for stopping uses up the try, which is why the request at 53
  // is still admitted.
  EXPECT_EQ(controller.step(paused(requesting(51))), Controller::Decision(Controller::Rejected{Controller::RejectionReason::paused}));
  auto stopping = requesting(52);
  stopping.isStopping = true;
  EXPECT_EQ(controller.step(stopping), Controller::Decision(Controller::Rejected{Controller::RejectionReason::stopping}));
  const auto started = as<Controller::Started>(controller.step(requesting(53)));
  EXPECT_EQ(started.attempt, (Controller::Attempt{1, 53}));
  // The request at 54 does not replace the attempt; the decision carries the one from 53.
  EXPECT_EQ(controller.step(requesting(54)), Controller::Decision(Controller::OperationInFlight{started.attempt}));
  // The reconfiguration finished and callbacks came back: the generation has had its attempt.
  controller.evaluate(at(55));
  // Verification began at 55, so the callback at 55.5 is later than the start and the count of 11
  // is above 10; both are needed.
  as<Controller::CallbacksResumed>(controller.step(at(56, 11, 55.5)));
  EXPECT_EQ(controller.step(requesting(57)), Controller::Decision(Controller::AlreadyAttempted{1}));
  EXPECT_EQ(controller.evaluate(at(58)), Controller::Decision(Controller::AlreadyAttempted{1}));
  // A new generation may try again.
  as<Controller::Started>(controller.step(requesting(59, 2)));
}

TEST(MicrophoneCallbackRecoveryController, AGenerationChangeAbortsTheRunningAttempt) {
  Controller controller = verifyingFrom100();
  // The generation changes from 1 to 2 while verification runs. The decision is about the old
  // attempt, so it names generation 1.
  const auto aborted = as<Controller::Aborted>(controller.step(at(101, 10, std::nullopt, 2)));
  EXPECT_EQ(aborted.reason, Controller::AbortReason::generationChanged);
  EXPECT_EQ(aborted.attempt.generation, 1u);
  EXPECT_EQ(aborted.atUptimeSeconds, 101);
  EXPECT_EQ(controller.attemptedGeneration(), std::nullopt);
  // The call that reported the abort did nothing else, so the new generation's attempt takes a
  // call of its own.
  as<Controller::Started>(controller.step(requesting(102, 2)));
  // An unusable clock at the change reports the attempt's own time.
  const auto late = as<Controller::Aborted>(controller.step(at(std::numeric_limits<double>::infinity(), 10, std::nullopt, 3)));
  EXPECT_EQ(late.atUptimeSeconds, 102);
}

TEST(MicrophoneCallbackRecoveryController, VerificationEndsWithACallbackBeforeTheDeadlineOrTimesOut) {
  {
    Controller controller = verifyingFrom100();
    as<Controller::Verifying>(controller.step(at(102)));
    // The callback at 104.9 is just inside the deadline of 105, and the count comes from this
    // observation, not from the start.
    const auto resumed = as<Controller::CallbacksResumed>(controller.step(at(104.95, 11, 104.9)));
    EXPECT_EQ(resumed.verification.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds, 104.9);
    EXPECT_EQ(resumed.microphoneCallbackCount, 11);
    EXPECT_FALSE(controller.hasActivePhase());
  }
  {
    Controller controller = verifyingFrom100();
    // A callback exactly at the start does not count, however the count moved.
    as<Controller::Verifying>(controller.step(at(101, 11, 100.0)));
    // The deadline belongs to the time-out: at exactly 105, with no callback after 100,
    // verification is over.
    const auto timedOut = as<Controller::VerificationTimedOut>(controller.step(at(105, 11, 100.0)));
    EXPECT_EQ(timedOut.atUptimeSeconds, 105);
  }
  {
    Controller controller = verifyingFrom100();
    // A stop ends verification without a verdict.
    auto stopping = at(101);
    stopping.isStopping = true;
    EXPECT_EQ(as<Controller::Aborted>(controller.step(stopping)).reason, Controller::AbortReason::stopping);
  }
}

// Index 3, checked below for the second paused call, is VerificationPaused in the order of the
// Decision variant.
TEST(MicrophoneCallbackRecoveryController, APauseHoldsTheDeadline) {
  Controller controller = verifyingFrom100();
  as<Controller::VerificationPaused>(controller.step(paused(at(102))));
  // Callbacks during the pause are not looked at.
  EXPECT_EQ(controller.step(paused(at(103, 12, 102.5))).index(), 3u);
  // The pause from 102 to 104 adds 2 s to 105. This observation carries the old count again, so
  // the callback shown during the pause cannot end verification here.
  const auto afterPause = as<Controller::Verifying>(controller.step(at(104)));
  EXPECT_EQ(afterPause.verification.deadlineUptimeSeconds, 107.0);
  // Past the original 105 but before 107, which would be a time-out if the pause had not been
  // added.
  as<Controller::Verifying>(controller.step(at(106.5)));
  as<Controller::VerificationTimedOut>(controller.step(at(107)));

  // Verification that starts while paused holds its deadline from the start.
  Controller startedPaused;
  as<Controller::Started>(startedPaused.step(requesting(99)));
  as<Controller::VerificationPaused>(startedPaused.evaluate(paused(at(100))));
  // Ten seconds of pause, from 100 to 110, move the deadline from 105 to 115, so the full five
  // seconds are still ahead.
  EXPECT_EQ(as<Controller::Verifying>(startedPaused.step(at(110))).verification.deadlineUptimeSeconds, 115.0);
}

TEST(MicrophoneCallbackRecoveryController, RefusesImpossibleObservationsAndChangesNothing) {
  Controller controller = verifyingFrom100();
  const Controller::Decision invalidTiming = Controller::Rejected{Controller::RejectionReason::invalidTiming};
  EXPECT_EQ(controller.step(at(101, 11, 102)), invalidTiming);  // callback after now
  // Both times lie before now; they are refused because the first callback after the fence, 100.8,
  // cannot be later than the last callback, 100.5.
  auto fenceAfterLast = at(101, 11, 100.5);
  fenceAfterLast.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds = 100.8;
  EXPECT_EQ(controller.step(fenceAfterLast), invalidTiming);
  EXPECT_EQ(controller.step(at(101, -1)), Controller::Decision(Controller::Rejected{Controller::RejectionReason::invalidCallbackCount}));
  // The refused calls at 101 did not count as accepted, so the limit is still the 100 of the
  // helper's last call.
  EXPECT_EQ(controller.step(at(99.5)), invalidTiming);  // before the last accepted call
  EXPECT_TRUE(controller.hasActivePhase());
  // The same time as in the refused calls goes through with a usable observation, and the deadline
  // is unchanged.
  EXPECT_EQ(as<Controller::Verifying>(controller.step(at(101))).verification.deadlineUptimeSeconds, 105.0);
}
