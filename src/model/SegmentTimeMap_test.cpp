#include "model/SegmentTimeMap.h"

#include <gtest/gtest.h>

#include <random>

namespace qf {
namespace {

VideoSegment segment(double start, double end, bool enabled = true, float speed = 1) { return {Uuid::random(), start, end, enabled, speed}; }

// Many short segments at speeds whose output lengths are not whole ticks: each rounding is kept
// inside its own segment, so the output positions are the whole-tick sums and the seconds view
// says the same instant.
TEST(SegmentTimeMap, OutputPositionsAreWholeTickSumsHoweverManySegmentsComeFirst) {
  std::mt19937 random(35);
  const float speeds[] = {0.5f, 0.7f, 1.0f, 1.3f, 2.0f, 3.0f, 4.0f};
  std::vector<VideoSegment> segments;
  double at = 0;
  for (int i = 0; i < 300; ++i) {
    const double length = 0.5 + std::uniform_real_distribution<double>(0, 1)(random) / 7;
    segments.push_back(segment(at, at + length, i % 3 != 1, speeds[static_cast<std::size_t>(i) % std::size(speeds)]));
    at += length;
  }
  const SegmentTimeMap map(segments);
  const auto mappings = map.mappings();
  ASSERT_EQ(map.pieces().size(), 200u);
  ASSERT_EQ(mappings.size(), 200u);
  std::int64_t output = 0;
  for (std::size_t i = 0; i < map.pieces().size(); ++i) {
    const auto& piece = map.pieces()[i];
    EXPECT_EQ(piece.outputStart, output) << i;
    EXPECT_NEAR(static_cast<double>(piece.outputLength), static_cast<double>(piece.sourceLength) / piece.playbackSpeed, 0.5) << i;
    EXPECT_EQ(mappings[i].outputStartTime, SegmentTimeMap::seconds(piece.outputStart)) << i;
    EXPECT_EQ(mappings[i].sourceStartTime, SegmentTimeMap::seconds(piece.sourceStart)) << i;
    // A source time inside the piece goes out and back to itself.
    const double inside = mappings[i].sourceStartTime + mappings[i].sourceDuration / 3;
    const auto out = SegmentMapping::outputTimeForSourceTime(mappings, inside, {});
    ASSERT_TRUE(out) << i;
    EXPECT_NEAR(SegmentMapping::sourceTimeForOutputTime(mappings, *out), inside, 1e-9) << i;
    output += piece.outputLength;
  }
  EXPECT_EQ(map.totalOutputTicks(), output);
  EXPECT_EQ(SegmentMapping::totalOutputDuration(mappings), SegmentTimeMap::seconds(output));
}

// Ends are rounded, not lengths, so a split anywhere leaves the halves joined on the source, and
// lengths far beyond any recording saturate instead of wrapping around.
TEST(SegmentTimeMap, NeighboursStayJoinedAndHugeTimesSaturate) {
  const VideoSegment split[] = {segment(0, 1.0004), segment(1.0004, 2.0012, true, 3)};
  const auto pieces = SegmentTimeMap(split).pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].sourceStart + pieces[0].sourceLength, pieces[1].sourceStart);
  EXPECT_EQ(pieces[0].outputStart + pieces[0].outputLength, pieces[1].outputStart);
  EXPECT_EQ(pieces[1].outputLength, 200);  // 601 ticks at 3x: 200.33 rounds once, to 200

  const VideoSegment huge[] = {segment(-1e300, 1e300, true, 1e-30f), segment(1e300, 1.5e300)};
  const SegmentTimeMap map(huge);
  EXPECT_GT(map.totalOutputTicks(), 0);
  EXPECT_LT(map.totalOutputSeconds(), 1e13);
}

}  // namespace
}  // namespace qf
