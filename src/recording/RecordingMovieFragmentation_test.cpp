/*
 * Runs the same call on three writers: a new one, one with the kill switch on and one already
 * started. Only the first may end up with fragment intervals; the other two must keep theirs unset
 * and leave one log line each. The log capture is shared, so each count covers all calls made up
 * to that point.
 */
#include "recording/RecordingMovieFragmentation.h"

#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "recording/testing/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(RecordingMovieFragmentation, FragmentsANewWriterOnly) {
  test::TempDir dir;
  test::LogCapture log;
  EXPECT_EQ(recordingMovieFragmentInterval(), MediaTime(1200, 600));
  EXPECT_EQ(recordingInitialMovieFragmentInterval(), MediaTime(600, 600));

  auto fresh = MovieWriter::create(dir / "fresh.mov");
  ASSERT_TRUE(fresh);
  applyRecordingMovieFragmentation(**fresh, false);
  EXPECT_EQ((*fresh)->movieFragmentInterval(), MediaTime(1200, 600));
  EXPECT_EQ((*fresh)->initialMovieFragmentInterval(), MediaTime(600, 600));

  auto killed = MovieWriter::create(dir / "killed.mov");
  ASSERT_TRUE(killed);
  applyRecordingMovieFragmentation(**killed, true);
  // An interval that was never set reads as invalid, which shows that neither setter was called.
  EXPECT_FALSE((*killed)->movieFragmentInterval().isValid());
  EXPECT_FALSE((*killed)->initialMovieFragmentInterval().isValid());
  EXPECT_EQ(log.linesWithTag("[KILL_SWITCH] movie fragmentation is off").size(), 1u);

  auto started = MovieWriter::create(dir / "started.mov");
  ASSERT_TRUE(started);
  // The writer gets a small video input so that it can really be started.
  auto video = MovieWriterInput::makeVideo({.width = 64, .height = 64, .frameRate = 30, .preset = "ultrafast"});
  ASSERT_TRUE((*started)->add(video));
  PixelBufferAdaptor adaptor(video, {.width = 64, .height = 64, .format = PixelFormat::nv12});
  ASSERT_TRUE((*started)->startWriting()) << (*started)->error()->message;
  applyRecordingMovieFragmentation(**started, false);
  EXPECT_FALSE((*started)->movieFragmentInterval().isValid());
  auto skipped = log.linesWithTag("[FRAGMENTATION] skipped: writer already started");
  ASSERT_EQ(skipped.size(), 1u);
  // The status field is the writer's status as a number, 1 after startWriting.
  EXPECT_EQ(skipped[0]["message"], "[FRAGMENTATION] skipped: writer already started status=1");
  EXPECT_EQ(skipped[0]["category"], "ScreenRecorder");
  (*started)->cancelWriting();
}

}  // namespace
}  // namespace qf
