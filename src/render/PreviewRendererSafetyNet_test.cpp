/*
 * Checks the safety net's thresholds by driving fresh nets to the exact window, failure or second
 * at which they trip, and just short of it. Windows come from one helper whose defaults satisfy
 * every monitor, so a case changes only the figures it is about. The last test covers the jump
 * detector, the sample lead and the parsing of error names.
 */
#include "render/PreviewRendererSafetyNet.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using R = PreviewRendererFallbackReason;

// Describes one steady second of a 30 fps source on a 60 Hz display with 60 callbacks. The
// defaults of 30 distinct frames and 5 ms cost keep the cadence and performance monitors quiet.
// The values follow the struct's field order, so a reordered struct needs this line changed too.
PreviewRendererNetWindow playing(int acquired, int presented, int distinct = 30, double costMs = 5) {
  return {1.0, true, 60, 30, 60, 0, acquired, presented, distinct, costMs, 1.0, true};
}

TEST(PreviewRendererSafetyNetTest, MonitorsTripAtTheirCounts) {
  struct Case {
    const char* name;
    std::vector<PreviewRendererNetWindow> windows;
    bool softMonitors;
    std::optional<R> trip;
    int tripAtWindow;  // 1-based, 0 for none
  };
  PreviewRendererNetWindow paused = playing(5, 0);
  paused.isPlaying = false;
  // Twelve distinct frames of 30 expected give a ratio of 0.4, below the 0.7 limit. A cost of 20
  // ms exceeds the 16.67 ms budget, while the boundary case uses the same 1000 / 60 as the code
  // and so compares equal.
  const Case cases[] = {
      {"two blank playing windows", {playing(3, 0), playing(3, 0)}, true, R::blankCard, 2},
      {"a paused window neither counts nor resets", {playing(3, 0), paused, playing(3, 0)}, true, R::blankCard, 3},
      {"two acquired frames are no stall", {playing(2, 0), playing(2, 0), playing(2, 0)}, true, std::nullopt, 0},
      {"slow frames three times", {playing(30, 30, 30, 20), playing(30, 30, 30, 20), playing(30, 30, 30, 20)}, true, R::runtimePerformance, 3},
      {"a cost of exactly the budget is fine",
       {playing(30, 30, 30, 1000.0 / 60), playing(30, 30, 30, 1000.0 / 60), playing(30, 30, 30, 1000.0 / 60)},
       true,
       std::nullopt,
       0},
      {"uneven frames three times", {playing(30, 30, 12), playing(30, 30, 12), playing(30, 30, 12)}, true, R::unevenFrames, 3},
      {"max mode keeps only the watchdog", {playing(30, 30, 12), playing(30, 30, 12), playing(30, 30, 12)}, false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Each case gets its own net, because a stored trip or a leftover count would silence or
    // hasten the next one.
    PreviewRendererSafetyNet net;
    net.sessionStart = 100;
    int trippedAt = 0;
    std::optional<PreviewRendererTrip> trip;
    for (std::size_t i = 0; i < c.windows.size(); ++i)
      if (auto t = net.evaluate(c.windows[i], c.softMonitors, 110)) {
        trip = t;
        trippedAt = static_cast<int>(i + 1);
      }
    EXPECT_EQ(trip ? std::optional<R>(trip->reason) : std::nullopt, c.trip) << c.name;
    EXPECT_EQ(trippedAt, c.tripAtWindow) << c.name;
    // The session starts at 100 and the windows are judged at 110, hence 10 s.
    if (trip) EXPECT_DOUBLE_EQ(trip->secondsIntoSession, 10) << c.name;
  }
}

TEST(PreviewRendererSafetyNetTest, ErrorsTripAfterTheirRuns) {
  PreviewRendererSafetyNet encode;
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(encode.recordEncodeFailure(PreviewRendererErrorKind::encode, 1)) << i;
  // The sixth failure has another kind than the five before it, which shows that the count is
  // shared and the last kind is the one reported.
  auto trip = encode.recordEncodeFailure(PreviewRendererErrorKind::surfacePool, 1);
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->errorKind, PreviewRendererErrorKind::surfacePool);
  EXPECT_FALSE(encode.recordEncodeFailure(PreviewRendererErrorKind::encode, 1));  // one trip per session

  PreviewRendererSafetyNet output;
  for (int i = 1; i <= 7; ++i) EXPECT_FALSE(output.recordOutputCopyFailure(1));
  EXPECT_EQ(output.recordOutputCopyFailure(1)->errorKind, PreviewRendererErrorKind::videoOutput);

  PreviewRendererSafetyNet gpu;
  EXPECT_FALSE(gpu.recordGPUError(8, 1));
  EXPECT_FALSE(gpu.recordGPUError(8, 1));
  // Two transient errors stand at a count of two; code 5 is not transient, so it trips without a
  // third.
  auto hard = gpu.recordGPUError(5, 1);
  ASSERT_TRUE(hard);
  EXPECT_EQ(hard->errorCode, 5);
  EXPECT_EQ(toString(hard->reason), "rendererError");

  PreviewRendererSafetyNet startup;
  startup.watchdog.readyAt = 10;
  EXPECT_FALSE(startup.checkStartup(11.9));
  // 1.9 s after readyAt is too early, and exactly 2.0 s trips. The earlier call leaves no trace in
  // the net.
  EXPECT_EQ(startup.checkStartup(12.0)->reason, R::blankCard);
}

TEST(PreviewRendererSafetyNetTest, JumpDetectorAndSampleLead) {
  PreviewPlaybackJumpDetector detector;
  // The first sample has nothing to be compared with, so it can only set the starting point.
  EXPECT_FALSE(detector.isJump(10, 100, 1));
  EXPECT_TRUE(detector.isJump(11.3, 101, 1));
  PreviewPlaybackJumpDetector steady;
  // Called only to store the starting point. A separate detector is used because the other one
  // already moved on to 11.3.
  steady.isJump(10, 100, 1);
  EXPECT_FALSE(steady.isJump(11.2, 101, 1));
  // At 60 Hz the lead may be at most 15 ms: half a frame at 50 fps is 10 ms and fits, but at 30
  // fps it is 16.7 ms and becomes 0.
  EXPECT_DOUBLE_EQ(previewSampleLead(60, 50), 0.01);
  EXPECT_DOUBLE_EQ(previewSampleLead(60, 30), 0);
  EXPECT_DOUBLE_EQ(previewSampleLead(std::nullopt, 24), 0);
  EXPECT_EQ(previewRendererErrorKindFromString("gpu_execution"), PreviewRendererErrorKind::gpuExecution);
  EXPECT_FALSE(previewRendererErrorKindFromString("metal"));
}

}  // namespace
}  // namespace qf
