#include "recording/RecordingPauseTimeline.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qf;

namespace {

MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds); }
const MediaTime kFrame(1, 30);

}  // namespace

// A pause of 4 s: the first sample after the resume is written one frame after the last frame,
// every later time is shifted back by the gap, and the pointer timeline gets one segment at the
// resume with the offset from then on.
TEST(RecordingPauseTimeline, TheFirstSampleAfterAResumeBridgesTheGapOnce) {
  RecordingPauseTimeline timeline;
  timeline.beginPause(100.0);
  timeline.awaitBridge();
  EXPECT_TRUE(timeline.isPaused());
  EXPECT_TRUE(timeline.needsBridge());
  EXPECT_NEAR(timeline.pausedSeconds(101.5), 1.5, 1e-9);
  timeline.endPause(104.0);
  EXPECT_FALSE(timeline.isPaused());
  EXPECT_NEAR(timeline.pausedSeconds(110.0), 4.0, 1e-9);

  // The last frame before the pause was written at 99.9 (stream time, no offset yet).
  timeline.bridge(at(104.05), at(99.9), kFrame, 300, 0.0);
  EXPECT_FALSE(timeline.needsBridge());
  const double expectedOffset = 104.05 - (99.9 + 1.0 / 30);
  EXPECT_NEAR(timeline.offset().seconds(), expectedOffset, 1e-6);
  EXPECT_NEAR((at(104.05) - timeline.offset()).seconds(), 99.9 + 1.0 / 30, 1e-6) << "one frame after the last";
  ASSERT_EQ(timeline.segments().size(), 1u);
  EXPECT_DOUBLE_EQ(timeline.segments()[0].effectiveHostTimeSeconds, 104.0) << "at the resume";
  EXPECT_NEAR(timeline.segments()[0].cumulativePauseOffsetSeconds, expectedOffset, 1e-6);
  EXPECT_EQ(timeline.bridgesWhilePaused(), 0);

  // Later samples pass unchanged: the bridge was made once.
  timeline.bridge(at(104.2), at(99.9 + 1.0 / 30), kFrame, 301, 0.0);
  EXPECT_EQ(timeline.segments().size(), 1u);
  EXPECT_NEAR(timeline.offset().seconds(), expectedOffset, 1e-6);

  // A second pause adds its gap to the offset.
  timeline.beginPause(110.0);
  timeline.awaitBridge();
  timeline.endPause(112.0);
  EXPECT_NEAR(timeline.pausedSeconds(120.0), 6.0, 1e-9);
  const MediaTime lastWritten = at(110.0) - timeline.offset();
  timeline.bridge(at(112.0), lastWritten, kFrame, 500, 0.0);
  ASSERT_EQ(timeline.segments().size(), 2u);
  EXPECT_NEAR(timeline.offset().seconds(), expectedOffset + 2.0 - 1.0 / 30, 1e-6);
  EXPECT_GT(timeline.segments()[1].cumulativePauseOffsetSeconds, timeline.segments()[0].cumulativePauseOffsetSeconds);
}

// Nothing to bridge before the first written frame, nor without an awaited bridge; a sample that
// comes while still paused bridges (and is counted as such); a sample time that is no number
// leaves the offset as it was and is counted as skipped.
TEST(RecordingPauseTimeline, BridgesOnlyWhenAwaitedAfterAWrittenFrame) {
  RecordingPauseTimeline timeline;
  timeline.bridge(at(5.0), at(1.0), kFrame, 10, 0.0);
  EXPECT_TRUE(timeline.segments().empty()) << "no bridge awaited";

  timeline.beginPause(2.0);
  timeline.awaitBridge();
  timeline.bridge(at(5.0), MediaTime::invalid(), kFrame, 0, 0.0);
  EXPECT_TRUE(timeline.needsBridge()) << "no frame written yet: the wait goes on";
  EXPECT_TRUE(timeline.segments().empty());

  // Still paused: a sample admitted just before the pause bridges, without a pending resume; its
  // segment is at the sample's host time.
  timeline.bridge(at(2.01), at(2.0), kFrame, 60, 0.5);
  EXPECT_EQ(timeline.bridgesWhilePaused(), 1);
  ASSERT_EQ(timeline.segments().size(), 1u);
  EXPECT_NEAR(timeline.segments()[0].effectiveHostTimeSeconds, 2.51, 1e-9);
  EXPECT_EQ(timeline.offset(), MediaTime::zero()) << "the sample was not after the expected time";

  timeline.endPause(3.0);
  timeline.awaitBridge();
  timeline.bridge(MediaTime::indefinite(), at(2.0), kFrame, 61, 0.0);
  EXPECT_EQ(timeline.skippedBridges(), 1);
  EXPECT_EQ(timeline.offset(), MediaTime::zero());
  EXPECT_FALSE(timeline.needsBridge());

  timeline.reset();
  EXPECT_TRUE(timeline.segments().empty());
  EXPECT_EQ(timeline.skippedBridges(), 0);
  EXPECT_EQ(timeline.bridgesWhilePaused(), 0);
  EXPECT_FALSE(timeline.isPaused());
  EXPECT_EQ(timeline.pausedSeconds(10.0), 0.0);
}

// A sample taken before the pause began but handled after it (it waited for the processing queue)
// is written where it was taken: it bridges nothing, and the first sample taken after the resume
// makes the bridge.
TEST(RecordingPauseTimeline, ASampleTakenBeforeThePauseBridgesNothing) {
  RecordingPauseTimeline timeline;
  timeline.beginPause(100.0);
  timeline.awaitBridge();
  timeline.bridge(at(99.95), at(99.9), kFrame, 300, 0.0);
  EXPECT_TRUE(timeline.needsBridge());
  EXPECT_EQ(timeline.offset(), MediaTime::zero());
  timeline.endPause(104.0);
  timeline.bridge(at(99.98), at(99.95), kFrame, 301, 0.0);
  EXPECT_TRUE(timeline.needsBridge()) << "still one taken before the pause";
  timeline.bridge(at(104.05), at(99.98), kFrame, 302, 0.0);
  EXPECT_FALSE(timeline.needsBridge());
  EXPECT_NEAR(timeline.offset().seconds(), 104.05 - (99.98 + 1.0 / 30), 1e-6);
  EXPECT_EQ(timeline.segments().size(), 1u);
}
