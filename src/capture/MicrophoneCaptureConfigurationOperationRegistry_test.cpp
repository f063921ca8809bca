/*
 * Exercises the registry, the update race, the drain wait, the timed-out-leg rule and the feature
 * gate with bare task handles instead of microphone work. A handle does nothing by itself, so each
 * test plays the worker: it finishes tasks from a timer, takes entries out by hand, or calls both
 * ends of a race in a chosen order. Most checks run straight through, but the drain tests with
 * pending work need the Qt event loop, which `spinUntil` waits on.
 */
#include "capture/MicrophoneCaptureConfigurationOperationRegistry.h"

#include "platform/system/Clock.h"

#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

using namespace qf;
using Registry = MicrophoneCaptureConfigurationOperationRegistry;
using Owner = Registry::Owner;
using Error = MicrophoneCaptureConfigurationToggle::ErrorMetadata;

namespace {

using test::spinUntil;

// A task that finishes `seconds` from now on the main thread's timer.
MicrophoneRecoveryTaskHandle finishingAfter(double seconds) {
  // The timer's lambda holds a shared pointer, so the task lives until it fires even if the test
  // drops its handle. The timer doesn't look at cancellation: 0.05 gives a finish after 50 ms
  // either way.
  auto task = MicrophoneRecoveryTask::make();
  QTimer::singleShot(static_cast<int>(seconds * 1000), [task] { task->finish(); });
  return task;
}

}  // namespace

TEST(MicrophoneCaptureConfigurationOperationRegistry, AdmitsOneOperationAtATimeAndRefusesInvalidatedOwners) {
  Registry registry;
  const Owner first{1, Uuid::random()}, second{2, Uuid::random()};
  const Uuid a = Uuid::random(), b = Uuid::random();
  auto taskA = MicrophoneRecoveryTask::make(), taskB = MicrophoneRecoveryTask::make();
  EXPECT_TRUE(registry.registerOperation(a, first, taskA));
  EXPECT_TRUE(registry.isOwner(a, first));
  // The operation is registered, but under another owner; knowing the operation identifier alone
  // is not enough to count as its owner.
  EXPECT_FALSE(registry.isOwner(a, second));
  // Busy for anyone, whatever the generation: the newcomer is cancelled, the entry untouched.
  EXPECT_FALSE(registry.registerOperation(b, second, taskB));
  EXPECT_TRUE(taskB->isCancelled());
  EXPECT_FALSE(taskA->isCancelled());
  EXPECT_TRUE(registry.isOwner(a, first));

  registry.invalidateOwners(7);  // no entries of generation 7: nothing happens
  EXPECT_FALSE(registry.isInvalidated(first));
  registry.invalidateOwners(1);
  EXPECT_TRUE(registry.isInvalidated(first));
  EXPECT_TRUE(taskA->isCancelled());
  EXPECT_EQ(registry.tasks(1), std::vector<MicrophoneRecoveryTaskHandle>{taskA});  // the entry stays until its task ends
  EXPECT_FALSE(registry.isEmpty());
  registry.invalidateOwners(1);  // again: the same task cancelled again, nothing new
  // Nothing ever finishes `taskA`, so the test takes its entry out by hand, as the end of real
  // work would.
  registry.remove(a);
  EXPECT_TRUE(registry.isEmpty());
  EXPECT_TRUE(registry.tasks(1).empty());

  // The invalidated owner stays refused, even in an empty registry.
  auto taskC = MicrophoneRecoveryTask::make();
  EXPECT_FALSE(registry.registerOperation(Uuid::random(), first, taskC));
  EXPECT_TRUE(taskC->isCancelled());
  // `second` was turned away earlier only because the registry was busy. That refusal must not
  // invalidate the owner, so it gets in now that the registry is empty.
  EXPECT_TRUE(registry.registerOperation(Uuid::random(), second, MicrophoneRecoveryTask::make()));

  registry.markTimedOut(Uuid::random());  // unknown: nothing
}

// Runs the race with the update first, with a failed update, and with the time-out first. The
// blocks share one registered operation and their order matters: the first expects it not to be
// marked timed out, and the loop at the end marks it for good.
TEST(MicrophoneCaptureConfigurationOperationRegistry, TheUpdateRaceEndsOnce) {
  Registry registry;
  const Uuid operation = Uuid::random();
  // The operation has to be registered, because marking an unknown identifier as timed out does
  // nothing and the later `isTimedOut` check would fail.
  registry.registerOperation(operation, {1, Uuid::random()}, MicrophoneRecoveryTask::make());

  {
    std::vector<std::optional<Error>> resumed;
    std::vector<bool> succeeded;
    MicrophoneUpdateRace race([&](std::optional<Error> e) { resumed.push_back(e); });
    auto timeoutTask = MicrophoneRecoveryTask::make(), updateTask = MicrophoneRecoveryTask::make();
    race.setTasks(updateTask, timeoutTask);
    race.finish(std::nullopt, true, [&](bool enabled) { succeeded.push_back(enabled); });
    race.timeOut(true, operation, registry);  // too late
    EXPECT_EQ(resumed, (std::vector<std::optional<Error>>{std::nullopt}));
    EXPECT_EQ(succeeded, std::vector<bool>{true});
    EXPECT_TRUE(timeoutTask->isCancelled());
    EXPECT_FALSE(updateTask->isCancelled());
    EXPECT_FALSE(race.didTimeout());
    EXPECT_FALSE(registry.isTimedOut(operation));
  }
  {
    std::vector<std::optional<Error>> resumed;
    MicrophoneUpdateRace race([&](std::optional<Error> e) { resumed.push_back(e); });
    // `setTasks` was not called here, so `finish` has to cope with empty task handles. The error
    // reaches the continuation unchanged and the success callback stays silent.
    race.finish(Error{"other", 5}, false, [&](bool) { ADD_FAILURE() << "a failed update is no success"; });
    EXPECT_EQ(resumed, (std::vector<std::optional<Error>>{Error{"other", 5}}));
  }
  // Both legs lose to the time-out: false (disable) must resume with 1001, true (enable) with
  // 1002. The `finish` that follows must neither resume again nor report success.
  for (const bool enabled : {false, true}) {
    std::vector<std::optional<Error>> resumed;
    MicrophoneUpdateRace race([&](std::optional<Error> e) { resumed.push_back(e); });
    auto updateTask = MicrophoneRecoveryTask::make();
    race.setTasks(updateTask, MicrophoneRecoveryTask::make());
    race.timeOut(enabled, operation, registry);
    race.finish(std::nullopt, enabled, [&](bool) { ADD_FAILURE() << "the update lost the race"; });
    // Stops the test here on a wrong count, since the next line indexes the first element.
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0], MicrophoneRecoveryError::make(enabled ? 1002 : 1001));
    EXPECT_TRUE(race.didTimeout());
    EXPECT_FALSE(updateTask->isCancelled());  // it runs on and returns late
    EXPECT_TRUE(registry.isTimedOut(operation));
  }
}

TEST(MicrophoneCaptureConfigurationOperationRegistry, TheDrainWaitIsBounded) {
  {
    // A plain bool is enough: the event loop doesn't turn between the call and the check, so the
    // completion has to run inside `wait` itself.
    bool drained = false;
    Registry::wait({}, 1, defaultMicrophoneRecoverySleep, [&](bool d) { drained = d; });
    EXPECT_TRUE(drained);  // at once
  }
  {
    std::optional<bool> drained;
    // The slower task comes first in the list. The drain must last until both ended, about 50 ms,
    // far below the bound of 5 seconds.
    auto quick = finishingAfter(0.05), quicker = finishingAfter(0.01);
    Registry::wait({quick, quicker}, 5'000'000'000, defaultMicrophoneRecoverySleep, [&](bool d) { drained = d; });
    ASSERT_TRUE(spinUntil([&] { return drained.has_value(); }));
    EXPECT_TRUE(*drained);
    EXPECT_FALSE(quick->isCancelled());
  }
  {
    std::optional<bool> drained;
    // The optional can't show a second completion that stores a value again, so the calls are
    // counted.
    int completions = 0;
    auto slow = finishingAfter(0.4);
    // The task needs 400 ms and the bound is 100 ms, so the bound ends the wait. The check against
    // 0.09 leaves 10 ms for a timer that fires slightly early.
    const double start = hostTimeSeconds();
    Registry::wait({slow}, 100'000'000, defaultMicrophoneRecoverySleep, [&](bool d) {
      drained = d;
      ++completions;
    });
    ASSERT_TRUE(spinUntil([&] { return drained.has_value(); }));
    EXPECT_FALSE(*drained);
    EXPECT_GE(hostTimeSeconds() - start, 0.09);
    EXPECT_FALSE(slow->isCancelled());  // the wait never cancels the work it waits for
    // The late end of the task changes nothing.
    ASSERT_TRUE(spinUntil([&] { return slow->isFinished(); }));
    EXPECT_EQ(completions, 1);
  }
  {
    // A sleep that fails by itself (not through the race) counts as an elapsed bound.
    std::optional<bool> drained;
    // Reports failure on the next turn of the event loop although nobody cancelled its task. The
    // awaited task below never finishes, so only this failed sleep can end the wait.
    const MicrophoneRecoverySleep failingSleep = [](std::uint64_t, std::function<void(bool)> resume) {
      auto task = MicrophoneRecoveryTask::make();
      QTimer::singleShot(0, [resume] { resume(true); });
      return task;
    };
    Registry::wait({MicrophoneRecoveryTask::make()}, 5'000'000'000, failingSleep, [&](bool d) { drained = d; });
    ASSERT_TRUE(spinUntil([&] { return drained.has_value(); }));
    EXPECT_FALSE(*drained);
  }
}

TEST(MicrophoneCaptureConfigurationOperationRegistry, TimedOutLegLooksAtTheDisableLegFirst) {
  using Leg = MicrophoneCaptureConfigurationToggle::TimedOutLeg;
  using Result = MicrophoneCaptureConfigurationToggle::Result;
  // The results below are filled in field order: disable succeeded, enable succeeded, disable
  // error, enable error. A leg counts as timed out only with the recovery domain and its own code:
  // 1001 under another domain gives none, and so does 1003, which marks a skipped enable.
  const auto recovery = [](std::int64_t code) { return MicrophoneRecoveryError::make(code); };
  EXPECT_EQ((Result{false, false, recovery(1001), recovery(1002)}.timedOutLeg()), Leg::disable);
  EXPECT_EQ((Result{true, false, std::nullopt, recovery(1002)}.timedOutLeg()), Leg::enable);
  EXPECT_EQ((Result{false, true, Error{"other.domain", 1001}, std::nullopt}.timedOutLeg()), Leg::none);
  EXPECT_EQ((Result{false, false, recovery(1003), recovery(1)}.timedOutLeg()), Leg::none);
}

TEST(MicrophoneCaptureConfigurationOperationRegistry, TheFeatureGateIsOffUnlessSetTrue) {
  test::TempDir dir;
  // The settings live in a temporary directory, so the test starts without the key and leaves the
  // user's own settings alone.
  UserDefaults defaults(dir / "defaults.ini");
  EXPECT_FALSE(isMicrophoneStallRecoveryEnabled(defaults));
  // Each step overwrites the same key. A string doesn't switch the gate on, even one that reads
  // like a yes.
  defaults.setString("enableMicrophoneStallRecovery", "yes");
  EXPECT_FALSE(isMicrophoneStallRecoveryEnabled(defaults));
  defaults.setBool("enableMicrophoneStallRecovery", true);
  EXPECT_TRUE(isMicrophoneStallRecoveryEnabled(defaults));
  defaults.setInteger("enableMicrophoneStallRecovery", 0);
  EXPECT_FALSE(isMicrophoneStallRecoveryEnabled(defaults));
  defaults.setInteger("enableMicrophoneStallRecovery", 2);
  EXPECT_TRUE(isMicrophoneStallRecoveryEnabled(defaults));
}
