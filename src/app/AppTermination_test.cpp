// The quit's answers: now, cancel, and a late answer that must not quit before the request has
// been answered "later" (an alert answered while the question still runs).
#include "app/AppTermination.h"

#include "app/AppAlerts.h"
#include "app/AppSurfaces.h"
#include "support/MainLoopWait.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// Notes and recording stay out of the way: flushSpeakerNotes is left empty and the controller is
// null, so the answer depends on unsaved and transition alone. Each test swaps these before
// asking.
struct TerminationFixture {
  bool unsaved = false;
  // What the project transition does when the quit asks for one.
  std::function<bool(AppTermination&)> transition = [](AppTermination&) { return true; };
  int willTerminateCount = 0;
  AppAlerts alerts{[] { return nullptr; }};
  // Declared after alerts because it keeps a reference to it. The callbacks read the fixture's
  // fields when called, so changes made after construction take effect.
  AppTermination termination{alerts, AppTermination::Host{
                                         .recordingController = [] { return nullptr; },
                                         .hasUnsavedChanges = [this] { return unsaved; },
                                         .beginTerminateTransition = [this] { return transition(termination); },
                                         .willTerminate = [this] { ++willTerminateCount; }}};
};

// shouldTerminate by itself never quits on "now"; acting on that answer is left to its caller.
TEST(AppTermination, AnswersNowOrCancelAndQuitsOnlyOnNow) {
  struct Case {
    const char* name;
    bool unsaved;
    bool transitionStarts;
    AppTermination::Reply expected;
  };
  for (const Case& c : {Case{"nothing to save", false, true, AppTermination::Reply::now},
                        Case{"transition refused", true, false, AppTermination::Reply::cancel}}) {
    SCOPED_TRACE(c.name);
    TerminationFixture fixture;
    fixture.unsaved = c.unsaved;
    fixture.transition = [&c](AppTermination&) { return c.transitionStarts; };
    EXPECT_EQ(fixture.termination.shouldTerminate(), c.expected);
    // The first call closed its request with "now" or "cancel", so this one asks afresh. It quits
    // in the first case (count 1) and stays at 0 in the refused one.
    fixture.termination.requestQuit();
    EXPECT_EQ(fixture.willTerminateCount, c.expected == AppTermination::Reply::now ? 1 : 0);
    EXPECT_EQ(fixture.termination.isTerminating(), c.expected == AppTermination::Reply::now);
  }
}

// Covers the held reply: the answer is stored, "later" is returned, and the quit runs from the
// event loop.
TEST(AppTermination, AReplyGivenWhileAskingWaitsForTheLaterAnswerThenQuitsOnce) {
  TerminationFixture fixture;
  fixture.unsaved = true;
  // The save question is answered (Discard) before the quit request returned.
  fixture.transition = [](AppTermination& termination) {
    // Called from inside shouldTerminate, when answeredLater_ is still false, so reply stores true
    // and returns.
    termination.reply(true);
    return true;
  };
  EXPECT_EQ(fixture.termination.shouldTerminate(), AppTermination::Reply::later);
  EXPECT_EQ(fixture.willTerminateCount, 0) << "quit before the request was answered";
  ASSERT_TRUE(test::spinUntil([&] { return fixture.willTerminateCount > 0; }));
  // Keeps the loop running a little longer, so a second, unwanted quit would show up in the count.
  test::spinFor(0.1);
  EXPECT_EQ(fixture.willTerminateCount, 1);
  EXPECT_TRUE(fixture.termination.isTerminating());
}

// A false reply must close the request without latching the quit, or the third requestQuit would
// be ignored and transitions would stay at 1.
TEST(AppTermination, ARefusedLateReplyKeepsRunningAndTheNextQuitAsksAgain) {
  TerminationFixture fixture;
  fixture.unsaved = true;
  int transitions = 0;
  fixture.transition = [&transitions](AppTermination&) {
    ++transitions;
    return true;
  };
  fixture.termination.requestQuit();
  EXPECT_EQ(transitions, 1);
  fixture.termination.requestQuit();
  EXPECT_EQ(transitions, 1) << "a second quit while the first is asking starts nothing";
  fixture.termination.reply(false);
  EXPECT_EQ(fixture.willTerminateCount, 0);
  EXPECT_FALSE(fixture.termination.isTerminating());
  fixture.termination.requestQuit();
  EXPECT_EQ(transitions, 2);
  // The request has already been answered "later", so this reply is not held and willTerminate has
  // run by the time it returns.
  fixture.termination.reply(true);
  EXPECT_EQ(fixture.willTerminateCount, 1);
}

}  // namespace
}  // namespace qf
