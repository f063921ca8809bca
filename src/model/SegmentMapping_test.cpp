/*
 * Pins down how segments become mappings and how output times lead back to source times, then what
 * a VideoSegment accepts. The mapping tests build their lists through SegmentMapping::build, so
 * they cover SegmentTimeMap's sorting and rounding too. The segment tests go through both ways in,
 * JSON decoding and VideoSegment::make, and check which key or error a refusal names.
 */
#include "model/SegmentMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qf;

namespace {
// Skips VideoSegment::make, so its checks don't run here. Each call draws a new random id, which
// is why tests that need an equal segment copy one or decode it back.
VideoSegment segment(double start, double end, bool enabled = true, float speed = 1) {
  return {Uuid::random(), start, end, enabled, speed};
}
}  // namespace

TEST(SegmentMapping, BuildKeepsEnabledSegmentsInSourceOrderWithoutGaps) {
  EXPECT_TRUE(SegmentMapping::build({}).empty());
  const VideoSegment allOff[] = {segment(0, 10, false), segment(10, 20, false)};
  EXPECT_TRUE(SegmentMapping::build(allOff).empty());

  const VideoSegment twoSpeeds[] = {segment(10, 20, true, 2), segment(0, 10)};  // out of source order
  const auto mappings = SegmentMapping::build(twoSpeeds);
  // The second segment lasts 10 source seconds at speed 2, so it takes 5 on the output, from 10 to
  // 15.
  const std::vector<SegmentMapping> expected = {{0, 0, 10, 10, 1}, {10, 10, 10, 5, 2}};
  EXPECT_EQ(mappings, expected);
  EXPECT_EQ(SegmentMapping::totalOutputDuration(mappings), 15.0);
  EXPECT_FALSE(SegmentMapping::totalOutputDuration({}));

  // Equal starts keep their list order; overlapping and zero-length segments are mapped as they are.
  const VideoSegment ties[] = {segment(5, 9), segment(5, 5), segment(0, 8)};
  // Sorted order is 0 to 8, then 5 to 9, then 5 to 5. The last two share a start, and an unstable
  // sort could swap them.
  const auto tied = SegmentMapping::build(ties);
  ASSERT_EQ(tied.size(), 3u);
  EXPECT_EQ(tied[1].sourceDuration, 4);
  EXPECT_EQ(tied[2].sourceDuration, 0);
}

TEST(SegmentMapping, SourceTimeForOutputTime) {
  const VideoSegment twoSpeeds[] = {segment(0, 10), segment(10, 20, true, 2)};
  const auto speeds = SegmentMapping::build(twoSpeeds);
  const VideoSegment gap[] = {segment(0, 10), segment(10, 20, false), segment(20, 30)};
  const auto withGap = SegmentMapping::build(gap);
  const VideoSegment one[] = {segment(0, 10)};
  const auto single = SegmentMapping::build(one);

  struct Case {
    const std::vector<SegmentMapping>* mappings;
    double output, source;
  };
  const std::vector<SegmentMapping> none;
  // In `speeds` output 12 is 2 seconds into the double-speed segment, so the source is 10 + 2 × 10
  // / 5 = 14. In `withGap` output 10 is already the start of the third segment, source 20, because
  // the end of an interval is not part of it. Times before 0 or past the end both give the last
  // source end.
  const Case cases[] = {
      {&none, 7.25, 7.25},   {&none, -3, -3},      {&single, 4, 4},       {&speeds, 12, 14},    {&speeds, 15, 20},
      {&speeds, 99, 20},     {&speeds, -1, 20},    {&speeds, 10, 10},     {&speeds, 9.999, 9.999}, {&withGap, 10, 20},
      {&withGap, 19.5, 29.5}, {&withGap, 20, 30},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(SegmentMapping::sourceTimeForOutputTime(*c.mappings, c.output), c.source) << c.output;
}

TEST(VideoSegment, JsonRequiresAllFiveKeys) {
  const auto original = segment(1.25, 7.5, false, 1.5f);
  const Json json = original;
  EXPECT_EQ(json.size(), 5u);
  EXPECT_EQ(decodeJson<VideoSegment>(json), original);

  // A fresh copy for each change keeps exactly one key at fault. An array is the wrong type for
  // all five keys.
  for (const char* key : {"id", "sourceStartTime", "sourceEndTime", "isEnabled", "playbackSpeed"}) {
    Json missing = json;
    missing.erase(key);
    EXPECT_FALSE(decodeJson<VideoSegment>(missing)) << key;
    Json wrongType = json;
    wrongType[key] = Json::array();
    EXPECT_FALSE(decodeJson<VideoSegment>(wrongType)) << key;
  }
  Json extra = json;
  extra["note"] = "ignored";
  EXPECT_EQ(decodeJson<VideoSegment>(extra), original);
}

TEST(VideoSegment, PlaybackSpeedsThatWouldHangPlaybackAreRefused) {
  const Json base = segment(0, 10);
  // 1e300 is a finite double but too large for the float that holds the speed. Negative zero
  // compares equal to zero and is refused with it.
  for (double speed : {0.0, -1.0, -0.0, 1e300}) {
    Json json = base;
    json["playbackSpeed"] = speed;
    auto decoded = decodeJson<VideoSegment>(json);
    ASSERT_FALSE(decoded) << speed;
    EXPECT_EQ(decoded.error().codingPath, "playbackSpeed");
  }
  // Infinity and NaN have no JSON number form, so they are tried through make.
  for (float speed : {0.0f, -2.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    auto made = VideoSegment::make(Uuid::random(), 0, 10, true, speed);
    ASSERT_FALSE(made) << speed;
    EXPECT_EQ(made.error(), SegmentError::invalidPlaybackSpeed);
  }
  auto made = VideoSegment::make(Uuid::random(), 0, 10, true, 0.25f);
  ASSERT_TRUE(made);
  // 10 source seconds at quarter speed take 10 / 0.25 = 40 on the output.
  EXPECT_EQ(SegmentMapping::build(std::span(&*made, 1)).front().outputDuration, 40);
}

// Ends that are each finite can still be 3.6e308 apart, and a subnormal speed turns a finite
// length into an infinite playing time; both would make every later sum infinite.
TEST(VideoSegment, LengthsAndTimesThatAreNotFiniteAreRefused) {
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    const char* speed;
    const char* path;
  };
  // `path` is the key that gets the blame. A bad length is reported on sourceEndTime, even when
  // the slow speed is what makes it overflow: 2e300 / 1e-30 is past the largest double. A
  // subnormal speed is refused on its own key.
  const Case cases[] = {
      {"infinite length", "-1.79e308", "1.79e308", "1", "sourceEndTime"},
      {"subnormal speed", "0", "10", "1e-45", "playbackSpeed"},
      {"playing time overflows", "-1e300", "1e300", "1e-30", "sourceEndTime"},
      {"ends before it starts", "3", "-1e300", "1", "sourceEndTime"},
      {"negative length", "5", "4.5", "1", "sourceEndTime"},
  };
  for (const auto& c : cases) {
    // Written as text so that the extreme numbers pass through the JSON parser as a stored file's
    // would.
    const std::string text = std::string(R"({"id":"A1B2C3D4-E5F6-47A8-9012-3456789ABCDE","isEnabled":true,"sourceStartTime":)") +
                             c.start + R"(,"sourceEndTime":)" + c.end + R"(,"playbackSpeed":)" + c.speed + "}";
    auto decoded = decodeJson<VideoSegment>(*parseJson(text));
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().codingPath, c.path) << c.name;
  }
  // A value built in memory rather than parsed can hold an infinity itself.
  for (const char* key : {"sourceStartTime", "sourceEndTime"}) {
    Json json = segment(0, 10);
    json[key] = -std::numeric_limits<double>::infinity();
    auto decoded = decodeJson<VideoSegment>(json);
    ASSERT_FALSE(decoded) << key;
    EXPECT_EQ(decoded.error().codingPath, key);
  }
  // The limit lies between the subnormal floats and the smallest normal one, which is still
  // accepted.
  EXPECT_FALSE(VideoSegment::isValidPlaybackSpeed(std::numeric_limits<float>::denorm_min()));
  EXPECT_TRUE(VideoSegment::isValidPlaybackSpeed(std::numeric_limits<float>::min()));
  // Long but finite recordings still read.
  EXPECT_TRUE(decodeJson<VideoSegment>(*parseJson(R"({"id":"A1B2C3D4-E5F6-47A8-9012-3456789ABCDE","isEnabled":true,
      "sourceStartTime":-1e300,"sourceEndTime":1e300,"playbackSpeed":0.25})")));
}

TEST(VideoSegment, EqualSegmentsHashAlike) {
  auto a = segment(0, 10);
  auto b = a;
  // 0.0 and -0.0 compare equal but differ in their bits, so a hash over the raw bytes would break
  // the rule that equal segments hash alike.
  b.sourceStartTime = -0.0;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<VideoSegment>{}(a), std::hash<VideoSegment>{}(b));
  b.playbackSpeed = 2;
  EXPECT_NE(a, b);
}
