/*
 * Tests the pacing recorder from recorded ticks, samples and health through to the finished window
 * summary and its report lines. Most cases start a run, feed hand-made times in seconds, and then
 * ask for analysis at a chosen `now`, so no real clock or display is involved. Analysis completes
 * on another queue, and the helper below turns that into a blocking call. The percentile and
 * clock-fit arithmetic is checked separately on small inputs.
 */
#include "render/PreviewPacingDiagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

namespace qf {
namespace {

// The offsets fix the expected delay: host time is output minus 0.016 and arrival is output minus
// 0.012, so each sample reaches the main thread 0.004 s after its callback.
PreviewPacingSample sampleAt(std::uint64_t sequence, double output, double evaluation, double player, std::uint64_t generation = 1) {
  PreviewPacingSample sample;
  sample.callback = {sequence, generation, output - 0.016, output, true};
  sample.arrivalTimeSeconds = output - 0.012;
  sample.playerTimeSeconds = player;
  sample.evaluationTimeSeconds = evaluation;
  sample.commitDurationSeconds = 0.001;
  return sample;
}

// Blocks until the completion has delivered the summary, so `now` must lie at least one window
// length after the window's start; a refused request would never fulfil the promise.
PreviewPacingWindowSummary analyze(PreviewPacingDiagnostics& pacing, double now) {
  std::promise<PreviewPacingWindowSummary> result;
  EXPECT_TRUE(pacing.analyzeWindow(now, [&](PreviewPacingWindowSummary s) { result.set_value(std::move(s)); }));
  return result.get_future().get();
}

TEST(PreviewPacingDistributionTest, NearestRankPercentiles) {
  std::vector<double> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(i);
  // For 20 values, p50 takes rank ceil(0.5 × 20) = 10 and p95 takes rank ceil(0.95 × 20) = 19.
  // With values 1 to 20, the rank equals the value.
  EXPECT_EQ(PreviewPacingDistribution::of(twenty), (PreviewPacingDistribution{20, 10, 19, 20}));
  EXPECT_EQ(PreviewPacingDistribution::of({7}), (PreviewPacingDistribution{1, 7, 7, 7}));
  EXPECT_EQ(PreviewPacingDistribution::of({}), PreviewPacingDistribution{});
}

TEST(PreviewPacingClockFitTest, SlopeOfAClockThatKeepsPaceAndOfOneThatStands) {
  // The points lie exactly on y = x + 9.5, which gives slope 1 and no residual.
  const auto fit = PreviewPacingClockFit::of({1, 2, 3, 4}, {10.5, 11.5, 12.5, 13.5});
  EXPECT_NEAR(fit.slope, 1.0, 1e-12);
  EXPECT_NEAR(fit.interceptSeconds, 9.5, 1e-12);
  EXPECT_NEAR(fit.rmsResidualSeconds, 0, 1e-12);
  // A single point has no spread in x, so the slope is 0 and the intercept is the y value itself.
  EXPECT_EQ(PreviewPacingClockFit::of({3}, {5}), (PreviewPacingClockFit{1, 0, 5, 0}));
}

TEST(PreviewPacingDiagnosticsTest, AWindowIsAnalysedOnceItIsLongEnoughAndReportsItsFit) {
  PreviewPacingDiagnostics pacing({true, 1.0, 240});
  pacing.beginRun(1);
  for (int i = 0; i < 60; ++i) {
    const double output = 100 + i / 60.0;
    pacing.recordDisplayCallback({static_cast<std::uint64_t>(i + 1), 1, output - 0.016, output, true}, PreviewPacingTickDisposition::scheduled);
    pacing.recordRequestOutcome(PreviewRequestOutcome::committed);
    pacing.recordSample(sampleAt(static_cast<std::uint64_t>(i + 1), output, 5 + i / 60.0, 5 + i / 60.0));
  }
  pacing.recordSample(sampleAt(99, std::nan(""), 1, 1));  // not finite: dropped
  pacing.recordSample(sampleAt(98, 101, 1, 1, 7));        // another run: dropped
  // The window is timed from the first callback's host time, not its output time of 100.
  const double start = 100 - 0.016;
  // A request 0.999 s in is refused and leaves the window intact: the next call still reports all
  // 60 callbacks.
  EXPECT_FALSE(pacing.analyzeWindow(start + 0.999, nullptr));
  const auto summary = analyze(pacing, start + 1.0);
  EXPECT_EQ(summary.windowSequence, 1u);
  EXPECT_EQ(summary.counters.displayCallbackCount, 60u);
  // Still 60 after 62 calls, since the NaN sample and the one from generation 7 are not counted.
  EXPECT_EQ(summary.counters.recordedSampleCount, 60u);
  EXPECT_EQ(summary.retainedSampleCount, 60);
  EXPECT_NEAR(summary.evaluationTimeFit.slope, 1.0, 1e-9);
  EXPECT_NEAR(summary.committedSampleOutputIntervalSeconds.p50, 1 / 60.0, 1e-9);
  EXPECT_NEAR(summary.callbackToMainDelaySeconds.max, 0.004, 1e-9);
  EXPECT_FALSE(summary.hasCommittedModelActivity());
  const std::string line = summary.pacingLine(60);
  EXPECT_TRUE(line.starts_with("[PREVIEW_PACING] refreshHz=60.0 callbackHz=60.0 callbacks=60 scheduled=60 coalesced=0 ")) << line;
  EXPECT_NE(line.find("clockFit[slope=1.00000 rmsResidualMs=0.000]"), std::string::npos) << line;
  // The next window starts empty and is numbered on.
  pacing.recordSample(sampleAt(61, 102, 6, 6));
  EXPECT_EQ(analyze(pacing, 104).windowSequence, 2u);
}

TEST(PreviewPacingDiagnosticsTest, RingsEvictTheirOldestAndStaleTicksReachTheNextRun) {
  PreviewPacingDiagnostics pacing({true, 1.0, 4});
  pacing.beginRun(1);
  // Six samples into a ring of four leave the last four and count two evictions.
  for (int i = 0; i < 6; ++i) pacing.recordSample(sampleAt(static_cast<std::uint64_t>(i + 1), 10 + i * 0.1, i, i));
  pacing.recordDisplayCallback({1, 1, 10, 10.1, true}, PreviewPacingTickDisposition::invalidatedAfterStop);
  pacing.recordAcceptedTickInvalidation(1);
  auto summary = analyze(pacing, 20);
  EXPECT_EQ(summary.retainedSampleCount, 4);
  EXPECT_EQ(summary.counters.evictedSampleCount, 2u);
  // The samples carry player times, but the counters' first and last times come from health
  // records, so this stays empty.
  EXPECT_DOUBLE_EQ(summary.counters.firstPlayerTimeSeconds.value_or(-1), -1);  // no health records
  // Arrives after the first window was handed over, so it is still pending when run 1 ends.
  pacing.recordDisplayCallback({2, 1, 21, 21.1, true}, PreviewPacingTickDisposition::invalidatedAfterStop);
  pacing.endRun(1);
  pacing.beginRun(2);
  pacing.recordDisplayCallback({1, 2, 30, 30.1, true}, PreviewPacingTickDisposition::scheduled);
  summary = analyze(pacing, 31);
  // One, not two: the earlier stale tick already went out with the first window, and only the
  // later one is carried into run 2.
  EXPECT_EQ(summary.counters.invalidatedAfterStopTickCount, 1u);
  EXPECT_EQ(summary.counters.scheduledTickCount, 1u);
  EXPECT_EQ(summary.runGeneration, std::optional<std::uint64_t>(2));
}

TEST(PreviewPacingWindowSummaryTest, ActivityWritesTheCommittedModelLine) {
  PreviewPacingDiagnostics pacing({true, 1.0, 240});
  pacing.beginRun(3);
  // Start and end times in the line below both come from this single record, so evaluation ends at
  // 1200 ms although the second sample is at 1.21 s. The player time of 1234.5 ms prints as 1235.
  pacing.recordPlayerHealth({true, true, true, true, false, false}, 3, 1.2345, 1.2);
  auto a = sampleAt(1, 50, 1.2, 1.2345, 3);
  a.visual = {true, "arrow", true, 2, true};
  auto b = sampleAt(2, 50.016, 1.21, 1.2345, 3);
  b.visual = {true, "iBeam", false, 0, false};
  pacing.recordSample(a);
  pacing.recordSample(b);
  const auto summary = analyze(pacing, 60);
  EXPECT_TRUE(summary.hasCommittedModelActivity());
  EXPECT_EQ(summary.statusOverlaySampleCount, 1);
  // Both samples show player time 1.2345, so the second counts as a repeat.
  EXPECT_EQ(summary.repeatedPlayerSampleCount, 1);
  const std::string line = summary.committedModelWindowLine();
  EXPECT_TRUE(line.starts_with("[PREVIEW_COMMITTED_MODEL_WINDOW] schema=1 window=1 generation=3 presentedPixels=UNOBSERVED "
                               "evaluationStartMs=1200 evaluationEndMs=1200 playerStartMs=1235 playerEndMs=1235 "))
      << line;
  EXPECT_NE(line.find(" cursorTypes=arrow,iBeam pressFrames=1 rippleFrames=1 maxRipples=2 pressRippleFrames=1"), std::string::npos) << line;
  EXPECT_NE(line.find(" statusOverlayFrames=1 playerNotReadyTicks=0 playerWaitingTicks=1 waitingReasonTicks=1"), std::string::npos) << line;
}

TEST(PreviewPacingDiagnosticsTest, ADisabledRecorderRecordsNothing) {
  PreviewPacingDiagnostics pacing({false, 1.0, 240});
  pacing.beginRun(1);
  pacing.recordSample(sampleAt(1, 10, 1, 1));
  // Refused even though 100 is far more than a window after the sample, because nothing was
  // recorded.
  EXPECT_FALSE(pacing.analyzeWindow(100, nullptr));
}

}  // namespace
}  // namespace qf
