/*
 * Runs the cleanup on real Qt timers and a spinning main loop, while pendingAge reads a clock that
 * the fixture sets by hand, so ages are exact although time-outs take real time. Most operations
 * are fakes that answer from a timer; their delays are set against the time-outs to decide which
 * side wins the race. A test that leaves an operation pending spins until it has returned, because
 * the operation keeps the cleanup alive and its event handler writes into the fixture. The last
 * two tests cover the static helpers, first with fake stops and then with a real stream.
 */
#include "capture/FailedStartCaptureCleanup.h"

#include "capture/CaptureGuardTestStreams.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"
#include "support/MainLoopWait.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace qf {
namespace {

using Cleanup = FailedStartCaptureCleanup;
using test::spinFor;
using test::spinUntil;
using Kind = Cleanup::Result::Kind;
using EventKind = Cleanup::Event::Kind;
using StateKind = Cleanup::State::Kind;

// An operation that returns `result` after `seconds` on the main thread's timer.
Cleanup::Operation returningAfter(double seconds, Cleanup::OperationResult result = Cleanup::OperationResult::completed(),
                                  int* calls = nullptr) {
  // Counts when the operation is started, not when it answers, so a count of zero shows that it
  // was never called.
  return [=](Cleanup::Completion completion) {
    if (calls) ++*calls;
    QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(),
                       [=] { completion(result); });
  };
}

// Equal to what confirmCaptureStop has to build from a connectionLost error, which a later test
// checks.
const Cleanup::Failure kStopFailure{Cleanup::Stage::captureStop, std::string(ScreenCaptureError::domain), -3903};

// The clock stands at 100 until a test moves it, and events collects each notification in order.
struct FailedStartCaptureCleanupTest : ::testing::Test {
  std::vector<Cleanup::Event> events;
  double clock = 100.0;
  std::shared_ptr<Cleanup> cleanup =
      Cleanup::create([this](const Cleanup::Event& event) { events.push_back(event); }, [this] { return clock; });
  std::optional<Cleanup::Result> result;
  std::function<void(Cleanup::Result)> record() {
    // Fails if a result is already there, so a test that runs more than once has to reset result
    // in between.
    return [this](Cleanup::Result r) {
      EXPECT_FALSE(result) << "told twice";
      result = r;
    };
  }
};

TEST_F(FailedStartCaptureCleanupTest, AnOperationWithinItsTimeOutSettlesAndTellsItsOutcome) {
  cleanup->run("S1", 5.0, returningAfter(0.05, Cleanup::OperationResult::failed(kStopFailure)), record());
  // The operation is only queued at this point, so the running state can be checked without a
  // race.
  EXPECT_EQ(cleanup->state(), (Cleanup::State{StateKind::running, Cleanup::Owner{1, "S1"}, {}}));
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  const Cleanup::Owner owner{1, "S1"};
  EXPECT_EQ(*result, (Cleanup::Result{Kind::failed, owner, kStopFailure, {}}));
  EXPECT_EQ(cleanup->state(), (Cleanup::State{StateKind::failed, owner, kStopFailure}));
  // settle tells the caller and then sends the event in one call on this thread, so the event is
  // already here when the spin ends.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Cleanup::Event{EventKind::settled, owner, Cleanup::OperationResult::failed(kStopFailure), false}));
  EXPECT_FALSE(cleanup->isPending());
  // The start time is dropped on settling, so there is no age to report, not an age of zero.
  EXPECT_FALSE(cleanup->pendingAge(1));

  // The next run is accepted and numbered on.
  result.reset();
  cleanup->run(std::nullopt, 5.0, returningAfter(0.0), record());
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, (Cleanup::Result{Kind::completed, Cleanup::Owner{2, std::nullopt}, {}, {}}));
}

TEST_F(FailedStartCaptureCleanupTest, AHungOperationTimesOutStaysPendingBlocksRunsAndSettlesLate) {
  // The time-out at 0.2 s beats the answer at 0.6 s, which leaves about 0.4 s in which the
  // teardown is timed out but still pending.
  cleanup->run("S1", 0.2, returningAfter(0.6), record());
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  const Cleanup::Owner owner{1, "S1"};
  EXPECT_EQ(*result, (Cleanup::Result{Kind::timedOut, owner, {}, {}}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::timedOut);
  EXPECT_TRUE(cleanup->isPending());

  std::optional<Cleanup::Result> blocked;
  int secondCalls = 0;
  cleanup->run("S2", 5.0, returningAfter(0, {}, &secondCalls), [&](Cleanup::Result r) { blocked = r; });
  // A blocked run tells its caller before it returns, so no spin is needed.
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->kind, Kind::blocked);
  EXPECT_EQ(blocked->blockedState, (Cleanup::State{StateKind::timedOut, owner, {}}));

  // The late answer arrives as an event only. Had the first caller been told again, record would
  // have failed the test.
  ASSERT_TRUE(spinUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events[1], (Cleanup::Event{EventKind::settled, owner, Cleanup::OperationResult::completed(), true}));
  EXPECT_EQ(cleanup->state(), (Cleanup::State{StateKind::completed, owner, {}}));
  EXPECT_EQ(secondCalls, 0);
  // The blocked run took no number, so the count is still 1.
  EXPECT_EQ(cleanup->generation(), 1u);
}

TEST_F(FailedStartCaptureCleanupTest, TimeOutsAreClamped) {
  // Negative counts as zero: the caller is told timedOut on the next turn of the loop.
  cleanup->run({}, -3.0, returningAfter(0.5), record());
  // The spin gives up after 0.3 s, before the operation answers at 0.5 s, so only the time-out can
  // have produced this result.
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, 0.3));
  EXPECT_EQ(result->kind, Kind::timedOut);
  // The next run would be blocked while this operation is pending.
  ASSERT_TRUE(spinUntil([&] { return !cleanup->isPending(); }));

  // Not finite means five seconds in run: a teardown of a second completes instead of timing out.
  for (double timeout : {std::nan(""), double(INFINITY)}) {
    result.reset();
    cleanup->run({}, timeout, returningAfter(1.0), record());
    // Neither value may end the run at once; the result has to come from the operation a second
    // later.
    EXPECT_FALSE(result) << timeout;
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->kind, Kind::completed) << timeout;
  }

  // …and nothing in waitForPendingOperation.
  cleanup->run({}, 5.0, returningAfter(0.5), {});
  std::optional<bool> settled;
  cleanup->waitForPendingOperation(std::nan(""), [&](bool value) { settled = value; });
  // The wait ends within 0.3 s while the operation needs 0.5 s, so false means that the wait gave
  // up first.
  ASSERT_TRUE(spinUntil([&] { return settled.has_value(); }, 0.3));
  EXPECT_FALSE(*settled);
  ASSERT_TRUE(spinUntil([&] { return !cleanup->isPending(); }));
}

TEST_F(FailedStartCaptureCleanupTest, WaitingForAPendingTeardown) {
  std::optional<bool> settled;
  cleanup->waitForPendingOperation(5.0, [&](bool value) { settled = value; });
  ASSERT_TRUE(settled);  // nothing pending: at once
  EXPECT_TRUE(*settled);

  settled.reset();
  cleanup->run({}, 5.0, returningAfter(0.1), {});
  // Woken by the settlement at about 0.1 s. The 5 s timer of this wait stays armed and finds its
  // entry gone if it fires.
  cleanup->waitForPendingOperation(5.0, [&](bool value) { settled = value; });
  ASSERT_TRUE(spinUntil([&] { return settled.has_value(); }));
  EXPECT_TRUE(*settled);

  settled.reset();
  cleanup->run({}, 5.0, returningAfter(0.6), {});
  // The wait gives up at 0.1 s, well before the answer at 0.6 s. Giving up does not abandon the
  // teardown, so it is still pending afterwards.
  cleanup->waitForPendingOperation(0.1, [&](bool value) { settled = value; });
  ASSERT_TRUE(spinUntil([&] { return settled.has_value(); }));
  EXPECT_FALSE(*settled);
  EXPECT_TRUE(cleanup->isPending());
  ASSERT_TRUE(spinUntil([&] { return !cleanup->isPending(); }));
}

TEST_F(FailedStartCaptureCleanupTest, AbandoningReleasesTheCallerAndWaitersAndItsReturnIsOnlyAnEvent) {
  cleanup->run("S1", 5.0, returningAfter(0.4), record());
  std::optional<bool> settled;
  cleanup->waitForPendingOperation(5.0, [&](bool value) { settled = value; });
  clock = 103.5;
  // Started at 100 and read at 103.5, so 3.5 s.
  EXPECT_DOUBLE_EQ(*cleanup->pendingAge(1), 3.5);

  const Cleanup::Owner owner{1, "S1"};
  // The loop has not turned since run, so the operation is still queued here. Abandoning does not
  // withdraw it: it starts later and returns as usual.
  EXPECT_EQ(cleanup->abandonPendingOperation(), owner);
  // Caller and waiter are both told inside the abandon call. The waiter gets true because the
  // teardown is no longer pending, although it has not finished.
  EXPECT_EQ(result, (Cleanup::Result{Kind::timedOut, owner, {}, {}}));
  EXPECT_EQ(settled, true);
  EXPECT_EQ(cleanup->state(), Cleanup::State{});
  EXPECT_FALSE(cleanup->abandonPendingOperation());

  // The abandoned teardown is still running: its age keeps growing, and a new start may run.
  clock = 104.0;
  EXPECT_DOUBLE_EQ(*cleanup->pendingAge(1), 4.0);
  // A clock behind the start would give 90 − 100 = −10, which is raised to zero.
  clock = 90.0;
  EXPECT_DOUBLE_EQ(*cleanup->pendingAge(1), 0.0);
  ASSERT_TRUE(spinUntil([&] { return !events.empty(); }));
  // Abandoning sends no event of its own, even though the caller was told timedOut, so the late
  // return is the only one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Cleanup::Event{EventKind::abandonedOperationReturned, owner, Cleanup::OperationResult::completed(), false}));
  EXPECT_EQ(cleanup->state(), Cleanup::State{});
  EXPECT_FALSE(cleanup->pendingAge(1));
}

TEST_F(FailedStartCaptureCleanupTest, AnOperationCompletingFromAnotherThreadTwiceSettlesOnce) {
  cleanup->run("S1", 5.0,
               [](Cleanup::Completion completion) {
                 // Both calls come from another thread, back to back. The flag shared by the
                 // copies of the completion drops the second before it is queued, so the failure
                 // never reaches the state.
                 std::thread([completion] {
                   completion(Cleanup::OperationResult::completed());
                   completion(Cleanup::OperationResult::failed(kStopFailure));
                 }).detach();
               },
               record());
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  // Gives a wrongly queued second settlement time to run; without it the test could end before the
  // fault showed.
  spinFor(0.1);
  EXPECT_EQ(result->kind, Kind::completed);
  EXPECT_EQ(events.size(), 1u);
}

TEST(FailedStartCaptureCleanupStop, ConfirmCaptureStopClassifiesTheStop) {
  int calls = 0;
  // Builds a stop that counts its calls and fails with the given code, or succeeds without one.
  // The code is captured by value because the parameter is gone by the time the stop is called.
  auto stopWith = [&](std::optional<ScreenCaptureError::Code> code) {
    return [&calls, code]() -> std::expected<void, ScreenCaptureError> {
      ++calls;
      if (code) return std::unexpected(ScreenCaptureError{*code, {}});
      return {};
    };
  };
  // The stop would fail if it were called, so a completed result and a count of zero together show
  // that it was skipped.
  EXPECT_TRUE(Cleanup::confirmCaptureStop(false, stopWith(ScreenCaptureError::Code::grabFailed)).isCompleted());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(Cleanup::confirmCaptureStop(true, stopWith(std::nullopt)).isCompleted());
  EXPECT_TRUE(Cleanup::confirmCaptureStop(true, stopWith(ScreenCaptureError::Code::notRunning)).isCompleted());
  EXPECT_EQ(Cleanup::confirmCaptureStop(true, stopWith(ScreenCaptureError::Code::connectionLost)),
            Cleanup::OperationResult::failed(kStopFailure));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(toString(Cleanup::Stage::outputRemoval), "output_removal");
  EXPECT_EQ(failedStartCleanupStageFromString("capture_stop"), Cleanup::Stage::captureStop);
  EXPECT_FALSE(failedStartCleanupStageFromString("Capture_Stop"));
}

TEST(FailedStartCaptureCleanupStop, TearsDownARealStreamOffTheMainThread) {
  auto stream = test::makeCornerStream();
  ASSERT_TRUE(stream);
  // Discards the samples; it exists only so that the screen output can be added and later removed.
  struct Sink : ScreenStreamOutput {
    void streamDidOutputSample(std::uint64_t, const StreamSample&, StreamOutputType) override {}
  };
  auto sink = std::make_shared<Sink>();
  ASSERT_TRUE(stream->addStreamOutput(sink, StreamOutputType::screen, std::make_shared<SerialQueue>("test.cleanup")));
  ASSERT_TRUE(stream->startCapture());

  // The audio output was never added: its removal fails, and the stream is stopped all the same.
  const std::vector<StreamOutputType> outputs{StreamOutputType::screen, StreamOutputType::audio};
  // Written on the cleanup thread and read here only after result is set. The completion is queued
  // to this thread after the write, which orders the two.
  std::optional<Cleanup::TeardownOutcome> outcome;
  std::optional<Cleanup::Result> result;
  auto cleanup = Cleanup::create({}, hostTimeSeconds);
  cleanup->run("S1", 5.0,
               Cleanup::offMainThread([&, stream] {
                 outcome = Cleanup::tearDownStream(*stream, outputs, true);
                 return outcome->result;
               }),
               [&](Cleanup::Result r) { result = r; });
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(stream->isRunning());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->outputRemovalFailures, 1);
  const Cleanup::Failure removal{Cleanup::Stage::outputRemoval, std::string(ScreenCaptureError::domain),
                                 static_cast<int>(ScreenCaptureError::Code::outputNotFound)};
  // The stop succeeded, yet the run reports failed, because the failed removal came first and a
  // later success does not replace it.
  EXPECT_EQ(*result, (Cleanup::Result{Kind::failed, Cleanup::Owner{1, "S1"}, removal, {}}));

  // A second teardown of the stopped stream finds nothing running: a confirmed stop.
  auto again = Cleanup::tearDownStream(*stream, {}, true);
  // With no outputs to remove, the result comes from the stop alone.
  EXPECT_TRUE(again.result.isCompleted());
  EXPECT_EQ(again.outputRemovalFailures, 0);
}

}  // namespace
}  // namespace qf
