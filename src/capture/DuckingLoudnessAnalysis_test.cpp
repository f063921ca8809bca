#include "capture/DuckingLoudnessAnalysis.h"

#include "capture/testing/GeneratedMedia.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qf;
using namespace qf::test;
using namespace qf::DuckingLoudness;

namespace {

// Feeds `seconds` of 12 kHz mono: amplitude `loud` inside [from, to), 0.001 elsewhere, in uneven blocks.
std::vector<DuckSegment> detect(double seconds, double from, double to, double thresholdDB = -30) {
  SpeechDetector detector(std::pow(10.0, thresholdDB / 20));
  const auto total = static_cast<std::int64_t>(seconds * kSampleRate);
  std::vector<float> block;
  for (std::int64_t i = 0; i < total;) {
    block.clear();
    const std::int64_t n = std::min<std::int64_t>(total - i, 1000 + (i % 7) * 37);  // blocks never align with hops
    for (std::int64_t k = 0; k < n; ++k, ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      block.push_back(static_cast<float>((t >= from && t < to ? 0.3 : 0.001) * std::sin(2 * M_PI * 300 * t)));
    }
    detector.feed(block);
  }
  return detector.finish(seconds);
}

}  // namespace

TEST(DuckingLoudness, ProbesAFewShortWindowsWhateverTheLength) {
  EXPECT_EQ(probeWindows(120), (std::vector<ProbeWindow>{{11, 2}, {59, 2}}));
  EXPECT_EQ(probeWindows(1000), (std::vector<ProbeWindow>{{98.5, 3}, {498.5, 3}, {898.5, 3}, {298.5, 3}}));
  EXPECT_EQ(probeWindows(10), (std::vector<ProbeWindow>{{0, 2}, {4, 2}}));
  const auto windows400 = probeWindows(400);
  ASSERT_EQ(windows400.size(), 3u);
  EXPECT_EQ(windows400[2], (ProbeWindow{358.5, 3}));
  EXPECT_EQ(probeWindows(4000).size(), 5u);

  EXPECT_EQ(threshold(-60.0), -36.0);
  EXPECT_EQ(threshold(-30.0), -26.0);
  EXPECT_EQ(threshold(-45.0), -33.0);
  EXPECT_EQ(threshold(std::nullopt), -30.0);
  EXPECT_EQ(medianLevel({-50, -40, -44}), -44.0);
  EXPECT_EQ(medianLevel({-50, -40}), -45.0);
  EXPECT_FALSE(medianLevel({}));
}

TEST(DuckingLoudness, CoalescesCloseSegmentsAndDropsShortOnes) {
  EXPECT_EQ(coalesceDuckSegments({{1.0, 2.0}, {2.25, 4.0}}, 0.3, 0.7), (std::vector<DuckSegment>{{1.0, 4.0}}));
  EXPECT_EQ(coalesceDuckSegments({{1.0, 2.0}, {2.35, 4.0}}, 0.3, 0.7), (std::vector<DuckSegment>{{1.0, 2.0}, {2.35, 4.0}}));
  EXPECT_TRUE(coalesceDuckSegments({{1.0, 1.5}}, 0.3, 0.7).empty());
  EXPECT_EQ(coalesceDuckSegments({{1.0, 1.5}}, 0.2, 0.4), (std::vector<DuckSegment>{{1.0, 1.5}}));
}

TEST(DuckingLoudness, SpeechOpensOnTwoLoudHopsHoldsAndClosesOnTwoQuietOnes) {
  const auto segments = detect(8, 2.0, 5.0);
  ASSERT_EQ(segments.size(), 1u);
  // Starts at the first of two loud hops (the smoothed level needs a hop or two to rise).
  EXPECT_GE(segments[0].start, 1.98);
  EXPECT_LE(segments[0].start, 2.1);
  // Ends at the second quiet hop after the level has fallen.
  EXPECT_GE(segments[0].end, 5.0);
  EXPECT_LE(segments[0].end, 5.4);
  // A burst shorter than the hold still lasts at least 32 hops.
  const auto brief = detect(4, 1.0, 1.2);
  ASSERT_EQ(brief.size(), 1u);
  EXPECT_GE(brief[0].end - brief[0].start, 0.96 - 1e-9);
  // Open at the end of the track: closed there.
  const auto open = detect(3, 2.0, 3.0);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_LE(open[0].end, 3.0);
  // Less than one hop of audio: nothing.
  EXPECT_TRUE(detect(0.02, 0, 0.02).empty());
}

TEST(DuckingLoudnessAnalysis, FindsThreeBurstsOfSpeechInAMicrophoneTrack) {
  TempDir dir;
  LogCapture log;
  const auto movie = dir / "microphone.m4a";
  ASSERT_TRUE(generateMedia(toneTrackArguments(14, "between(t,2,4)+between(t,6,8)+between(t,10,12)"), movie));
  auto result = analyzeDuckingPreview(movie, {{1, AudioTrackRole::microphone}}, 14);
  ASSERT_TRUE(result) << result.error().description();
  ASSERT_EQ(result->segments.size(), 3u);
  const double starts[] = {2, 6, 10};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(result->segments[i].start, starts[i], 0.15) << i;
    EXPECT_NEAR(result->segments[i].end, starts[i] + 2, 0.4) << i;
  }
  ASSERT_TRUE(result->noiseFloorDB);
  EXPECT_LT(*result->noiseFloorDB, -45);  // the quiet 0.002 between the bursts
  EXPECT_EQ(result->thresholdDB, -36.0);
  EXPECT_EQ(log.linesWithTag("[DUCK_PREVIEW] Analysis completed segments=3").size(), 1u);

  // No track mapped to the microphone: no segments, the default threshold, no failure.
  auto unmapped = analyzeDuckingPreview(movie, {{1, AudioTrackRole::system}}, 14);
  ASSERT_TRUE(unmapped);
  EXPECT_TRUE(unmapped->segments.empty());
  EXPECT_EQ(unmapped->thresholdDB, -30.0);
  EXPECT_FALSE(log.linesWithTag("[DUCK_PREVIEW] No microphone track mapped; skipping analysis.").empty());
  auto noDuration = analyzeDuckingPreview(movie, {{1, AudioTrackRole::microphone}}, NAN);
  ASSERT_TRUE(noDuration);
  EXPECT_TRUE(noDuration->segments.empty());
  EXPECT_FALSE(analyzeDuckingPreview(dir / "missing.m4a", {{1, AudioTrackRole::microphone}}, 14));
}
