/*
 * Feeds hand-built observations to the liveness detector and pins the decision each one must
 * bring. One helper builds an observation that passes the gates, another unwraps the expected
 * alternative of the decision, and the tests then spoil single fields or play several evaluations
 * in a row. The table test needs a fresh detector per row, while the others keep one detector on
 * purpose, because the count of stale evaluations, the reported evidence and the last accepted
 * time carry over from call to call. Times are plain numbers in seconds, so no test waits.
 */
#include "capture/MicrophoneCallbackLivenessDetector.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qf;
using Detector = MicrophoneCallbackLivenessDetector;
using Deferral = Detector::DeferralReason;
using Ineligibility = Detector::IneligibleReason;

namespace {

// A recording whose generation started at 100 and whose writer started at 101; at `now` the
// screen's last frame is 0.5 s old and the microphone's last buffer `micAge` old (none when absent).
Detector::Observation at(double now, std::optional<double> micAge, std::uint64_t generation = 1) {
  // Both microphone flags are true and no resume time is set, so a test has to change only the
  // field it is about.
  Detector::Observation o;
  o.generation = generation;
  o.nowUptimeSeconds = now;
  o.generationStartUptimeSeconds = 100;
  o.microphoneRequested = true;
  o.microphoneWriterInputAccepted = true;
  o.writerSessionStartedUptimeSeconds = 101;
  o.screenLastCallbackUptimeSeconds = now - 0.5;
  o.systemAudioLastCallbackUptimeSeconds = now - 0.25;
  // Without an age the optional stays empty, which is how a microphone that has not called back at
  // all is expressed.
  if (micAge) o.microphoneLastCallbackUptimeSeconds = now - *micAge;
  return o;
}

// Uses EXPECT and a default-made T because a fatal ASSERT needs a function returning void. On a
// mismatch the test goes on with empty evidence, and the printed index tells which alternative
// came instead.
template <class T>
T as(const Detector::Decision& decision) {
  EXPECT_TRUE(std::holds_alternative<T>(decision)) << "decision index " << decision.index();
  return std::holds_alternative<T>(decision) ? std::get<T>(decision) : T{};
}

}  // namespace

TEST(MicrophoneCallbackLivenessDetector, GatesComeInTheirOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing; their `auto&` is deduced
    // from this signature.
    void (*change)(Detector::Observation&);
    Detector::Decision expected;
  };
  // The rows start from now = 120, so the session is 19 s old and the microphone 1 s. The first
  // row breaks two gates at once to show which one answers; later rows sit just inside a limit,
  // such as a session at 110.1, which is 9.9 s ago.
  const Case cases[] = {
      {"stopping wins over everything", [](auto& o) { o.isStopping = true; o.microphoneRequested = false; },
       Detector::Ineligible{Ineligibility::stopping}},
      {"no microphone", [](auto& o) { o.microphoneRequested = false; }, Detector::Ineligible{Ineligibility::microphoneNotRequested}},
      {"no input", [](auto& o) { o.microphoneWriterInputAccepted = false; },
       Detector::Ineligible{Ineligibility::microphoneWriterInputNotAccepted}},
      {"no session", [](auto& o) { o.writerSessionStartedUptimeSeconds.reset(); },
       Detector::Ineligible{Ineligibility::writerSessionNotStarted}},
      {"session before generation", [](auto& o) { o.writerSessionStartedUptimeSeconds = 99; }, Detector::Deferred{Deferral::invalidTiming}},
      {"paused", [](auto& o) { o.isPaused = true; }, Detector::Deferred{Deferral::paused}},
      {"9.9 s after the session", [](auto& o) { o.writerSessionStartedUptimeSeconds = o.nowUptimeSeconds - 9.9; },
       Detector::Deferred{Deferral::startupGrace}},
      {"just resumed", [](auto& o) { o.lastResumeUptimeSeconds = o.nowUptimeSeconds - 4.9; }, Detector::Deferred{Deferral::resumeGrace}},
      {"resume in the future", [](auto& o) { o.lastResumeUptimeSeconds = o.nowUptimeSeconds + 1; }, Detector::Deferred{Deferral::invalidTiming}},
      {"no screen frame yet", [](auto& o) { o.screenLastCallbackUptimeSeconds.reset(); }, Detector::Deferred{Deferral::screenNotFresh}},
      {"screen 2.01 s old", [](auto& o) { o.screenLastCallbackUptimeSeconds = o.nowUptimeSeconds - 2.01; },
       Detector::Deferred{Deferral::screenNotFresh}},
      {"microphone 2.99 s old", [](auto& o) { o.microphoneLastCallbackUptimeSeconds = o.nowUptimeSeconds - 2.99; }, Detector::Healthy{}},
      {"microphone before the generation", [](auto& o) { o.microphoneLastCallbackUptimeSeconds = 99; },
       Detector::Deferred{Deferral::invalidTiming}},
      {"start later than now", [](auto& o) { o.generationStartUptimeSeconds = o.nowUptimeSeconds + 1; },
       Detector::Deferred{Deferral::invalidTiming}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the expectation below is the same line for the
    // whole table.
    SCOPED_TRACE(c.name);
    // A detector left over from the row before would bring its state along and blur which change
    // caused the decision.
    Detector detector;
    auto o = at(120, 1.0);
    c.change(o);
    EXPECT_EQ(detector.evaluate(o), c.expected);
  }
  // Exactly at the edges: 10.0 s after the session and a screen frame exactly 2.0 s old are judged.
  Detector detector;
  // The session started at 101, so 111 gives exactly 10.0 s. Whole numbers are exact in a double,
  // so the edge is really hit and not missed by rounding.
  auto o = at(111, 1.0);
  o.screenLastCallbackUptimeSeconds = 109;
  EXPECT_EQ(detector.evaluate(o), Detector::Decision(Detector::Healthy{}));
}

TEST(MicrophoneCallbackLivenessDetector, TwoStaleEvaluationsConfirmAStallOncePerGeneration) {
  Detector detector;
  // The last microphone buffer is at 117 and the generation began at 100, hence an age of 3.0 and
  // 20.0 s since the start. These values and the 0.25 are exact in binary, so EXPECT_EQ on doubles
  // is sound here.
  const auto first = as<Detector::Suspected>(detector.evaluate(at(120, 3.0))).evidence;  // 3.0 s is stale
  EXPECT_EQ(first.consecutiveStaleEvaluationCount, 1);
  EXPECT_EQ(first.classification, Detector::StallClassification::callbackStalled);
  EXPECT_EQ(first.microphoneCallbackAgeSeconds, 3.0);
  EXPECT_EQ(first.systemAudioCallbackAgeSeconds, 0.25);
  EXPECT_EQ(first.evaluationTimeSinceGenerationStartSeconds, 20.0);

  const auto confirmed = as<Detector::Confirmed>(detector.evaluate(at(121, 4.0))).evidence;
  // The count moves to 2, but the first suspicion stays at 20.0 although this evaluation happens
  // 21 s into the generation.
  EXPECT_EQ(confirmed.consecutiveStaleEvaluationCount, 2);
  EXPECT_EQ(confirmed.firstSuspectedAtGenerationSeconds, 20.0);
  EXPECT_EQ(confirmed.screenCallbackAgeSeconds, 0.5);

  // Healthy in between changes nothing: the same generation reports the first evidence again.
  EXPECT_EQ(detector.evaluate(at(122, 0.1)), Detector::Decision(Detector::Healthy{}));
  // Compares the whole evidence: the microphone age is 5.0 by now, yet what comes back must still
  // be what was measured at 121.
  EXPECT_EQ(as<Detector::AlreadyReported>(detector.evaluate(at(123, 5.0))).evidence, confirmed);
  // A new generation brings the whole sequence back.
  as<Detector::Suspected>(detector.evaluate(at(124, 5.0, 2)));
  // Generation 2 needs its own two stale evaluations, at 124 and 125; the report for generation 1
  // does not silence it.
  as<Detector::Confirmed>(detector.evaluate(at(125, 5.0, 2)));
}

// Stale evaluations add up only while they are consecutive and of the same kind.
TEST(MicrophoneCallbackLivenessDetector, AChangeOfClassificationRestartsTheRun) {
  Detector detector;
  EXPECT_EQ(as<Detector::Suspected>(detector.evaluate(at(120, std::nullopt))).evidence.classification,
            Detector::StallClassification::callbackNeverStarted);
  // A last buffer at 117.5 turns "never started" into "stalled", so the count is 1 again and the
  // first suspicion moves from 20 to 21 s.
  const auto second = as<Detector::Suspected>(detector.evaluate(at(121, 3.5))).evidence;
  EXPECT_EQ(second.consecutiveStaleEvaluationCount, 1);
  EXPECT_EQ(second.firstSuspectedAtGenerationSeconds, 21.0);
  // A deferral between two stale evaluations breaks the run too.
  auto paused = at(122, 4.5);
  // The last buffer is at 117.5 in all three evaluations from 121 to 123. Only the pause in the
  // middle keeps the third from being the second stale one in a row.
  paused.isPaused = true;
  detector.evaluate(paused);
  EXPECT_EQ(as<Detector::Suspected>(detector.evaluate(at(123, 5.5))).evidence.consecutiveStaleEvaluationCount, 1);
}

TEST(MicrophoneCallbackLivenessDetector, AClockThatGoesBackIsRefusedWithoutMovingTheLastEvaluation) {
  Detector detector;
  detector.evaluate(at(120, 1.0));
  EXPECT_EQ(detector.evaluate(at(119, 1.0)), Detector::Decision(Detector::Deferred{Deferral::invalidTiming}));
  EXPECT_EQ(detector.evaluate(at(120, 1.0)), Detector::Decision(Detector::Healthy{}));  // equal is accepted
  // NaN compares false with everything, so a bare "earlier than the last time" check would let it
  // through.
  EXPECT_EQ(detector.evaluate(at(std::numeric_limits<double>::quiet_NaN(), 1.0)),
            Detector::Decision(Detector::Deferred{Deferral::invalidTiming}));
  // A system-audio time in the future only leaves its age out.
  auto o = at(121, 3.0);
  // Subtracting would give 121 - 130 = -9 s. The microphone verdict must still come, with that one
  // age empty.
  o.systemAudioLastCallbackUptimeSeconds = 130;
  EXPECT_EQ(as<Detector::Suspected>(detector.evaluate(o)).evidence.systemAudioCallbackAgeSeconds, std::nullopt);
}
