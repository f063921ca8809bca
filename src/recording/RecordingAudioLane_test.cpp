#include "recording/RecordingAudioLane.h"

#include "capture/testing/AudioTestBuffers.h"
#include "platform/media/MovieWriter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

using namespace qf;
using namespace qf::test;

namespace {

// A movie writer with one stereo audio input, its session started at time zero.
struct AudioMovie {
  std::unique_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> input = MovieWriterInput::makeAudio({.channelCount = 2});

  explicit AudioMovie(const std::filesystem::path& path) {
    writer = std::move(MovieWriter::create(path).value());
    input->setExpectsMediaDataInRealTime(true);
    EXPECT_TRUE(writer->add(input).has_value());
    EXPECT_TRUE(writer->startWriting());
    EXPECT_TRUE(writer->startSession(MediaTime::zero()).has_value());
  }
  ~AudioMovie() { writer->cancelWriting(); }
};

// 20 ms of tone at `seconds`.
AudioBuffer buffer(double seconds) { return toneBuffer(floatFormat(48000, 2), 960, seconds); }

constexpr RecordingAudioLane::VideoState kRecording{.writerSessionStarted = true, .firstFrameWritten = true};

}  // namespace

// Each gate refuses a buffer for its own reason, counted under it, and appends nothing.
TEST(RecordingAudioLane, EachGateRefusesABufferForItsOwnReason) {
  test::TempDir dir;
  AudioMovie movie(dir / "gates.mov");
  using Counter = std::int64_t AudioSourceCaptureDiagnostics::*;
  struct Case {
    const char* what;
    RecordingAudioLane::VideoState video;
    bool withInput;
    AudioBuffer buffer;
    Counter counter;
  };
  const Case cases[] = {
      {"no writer session", {.firstFrameWritten = true}, true, buffer(1.0),
       &AudioSourceCaptureDiagnostics::droppedBeforeWriterStartCount},
      {"no writer input", kRecording, false, buffer(1.0), &AudioSourceCaptureDiagnostics::droppedMissingWriterInputCount},
      {"no video frame written yet", {.writerSessionStarted = true}, true, buffer(1.0),
       &AudioSourceCaptureDiagnostics::droppedBeforeVideoStartCount},
      {"a resume without its first frame", {.writerSessionStarted = true, .firstFrameWritten = true, .waitingForResume = true},
       true, buffer(1.0), &AudioSourceCaptureDiagnostics::droppedWaitingForResumeVideoCount},
      {"a time that is no number", kRecording, true, buffer(1.0).withPresentationTime(MediaTime::positiveInfinity()),
       &AudioSourceCaptureDiagnostics::timingAdjustmentFailureCount},
  };
  for (const Case& c : cases) {
    RecordingAudioLane lane("mic");
    AudioSourceCaptureDiagnostics diagnostics;
    lane.append(c.buffer, c.withInput ? movie.input.get() : nullptr, c.video, diagnostics);
    AudioSourceCaptureDiagnostics expected;
    expected.*c.counter = 1;
    EXPECT_EQ(diagnostics, expected) << c.what;
    EXPECT_FALSE(lane.guard().expectedNextPTS().isValid()) << c.what << ": the guard saw nothing";
  }
}

// Audio that comes before the first written video frame is not appended; from the first frame on
// it is, moved back by the pause offset, and the guard's timeline starts with the first buffer
// appended, not with one that was dropped.
TEST(RecordingAudioLane, AudioBeforeTheFirstVideoFrameIsNotAppended) {
  test::TempDir dir;
  AudioMovie movie(dir / "first-frame.mov");
  RecordingAudioLane lane("system");
  AudioSourceCaptureDiagnostics diagnostics;
  for (int i = 0; i < 5; ++i) lane.append(buffer(10.0 + 0.02 * i), movie.input.get(), {.writerSessionStarted = true}, diagnostics);
  EXPECT_EQ(diagnostics.droppedBeforeVideoStartCount, 5);
  EXPECT_EQ(diagnostics.appendedBufferCount, 0);
  EXPECT_FALSE(diagnostics.firstAppendedPresentationTimeSeconds);

  RecordingAudioLane::VideoState recording = kRecording;
  recording.pauseOffset = MediaTime(2, 1);
  for (int i = 5; i < 10; ++i) lane.append(buffer(10.0 + 0.02 * i), movie.input.get(), recording, diagnostics);
  EXPECT_EQ(diagnostics.appendedBufferCount, 5);
  EXPECT_EQ(diagnostics.droppedBeforeVideoStartCount, 5);
  ASSERT_TRUE(diagnostics.firstAppendedPresentationTimeSeconds);
  EXPECT_NEAR(*diagnostics.firstAppendedPresentationTimeSeconds, 8.1, 1e-6);
  EXPECT_NEAR(*diagnostics.lastAppendedPresentationTimeSeconds, 8.18, 1e-6);
  EXPECT_NEAR(lane.guard().expectedNextPTS().seconds(), 8.2, 1e-6);
  EXPECT_EQ(lane.guard().snapshot().infillSecondsTotal, 0) << "no silence for the dropped span";
}

// An input that takes no more (finished) refuses the buffer at the readiness gate; the guard
// still expects the lost span, so the next buffer that gets through is preceded by its silence
// instead of being shifted.
TEST(RecordingAudioLane, ABufferAnInputCannotTakeLeavesTheGuardExpectingItsSpan) {
  test::TempDir dir;
  AudioMovie movie(dir / "refused.mov");
  RecordingAudioLane lane("mic");
  AudioSourceCaptureDiagnostics diagnostics;
  lane.append(buffer(1.0), movie.input.get(), kRecording, diagnostics);
  ASSERT_EQ(diagnostics.appendedBufferCount, 1);
  EXPECT_NEAR(lane.guard().expectedNextPTS().seconds(), 1.02, 1e-6);
  movie.input->markAsFinished();
  lane.append(buffer(1.02), movie.input.get(), kRecording, diagnostics);
  EXPECT_EQ(diagnostics.appendedBufferCount, 1);
  EXPECT_EQ(diagnostics.droppedInputNotReadyCount, 1);
  EXPECT_EQ(diagnostics.appendFailureCount, 0);
  EXPECT_NEAR(lane.guard().expectedNextPTS().seconds(), 1.02, 1e-6);
}

// An input that is ready but refuses the append (here a video input, which takes no audio) counts
// a failure and sets the guard back to the refused buffer's start: the next buffer that gets
// through is preceded by silence for the lost span, so the audio after it keeps its place.
TEST(RecordingAudioLane, ARefusedAppendRewindsTheGuardSoTheNextBufferFillsTheGap) {
  test::TempDir dir;
  AudioMovie movie(dir / "rewound.mov");
  auto refusing = MovieWriterInput::makeVideo({.width = 64, .height = 64, .frameRate = 30});
  auto refusingWriter = std::move(MovieWriter::create(dir / "refusing.mov").value());
  ASSERT_TRUE(refusingWriter->add(refusing).has_value());
  ASSERT_TRUE(refusingWriter->startWriting());
  ASSERT_TRUE(refusingWriter->startSession(MediaTime::zero()).has_value());
  ASSERT_TRUE(refusing->isReadyForMoreMediaData());

  // 200 ms buffers: a lost one is longer than the guard's threshold, so it becomes silence.
  auto longBuffer = [](double seconds) { return toneBuffer(floatFormat(48000, 2), 9600, seconds); };
  RecordingAudioLane lane("mic");
  AudioSourceCaptureDiagnostics diagnostics;
  lane.append(longBuffer(1.0), movie.input.get(), kRecording, diagnostics);
  lane.append(longBuffer(1.2), refusing.get(), kRecording, diagnostics);
  EXPECT_EQ(diagnostics.appendFailureCount, 1);
  EXPECT_NEAR(lane.guard().expectedNextPTS().seconds(), 1.2, 1e-6) << "back to the refused buffer's start";

  lane.append(longBuffer(1.4), movie.input.get(), kRecording, diagnostics);
  EXPECT_NEAR(lane.guard().snapshot().infillSecondsTotal, 0.2, 1e-3) << "the lost span became silence";
  EXPECT_EQ(diagnostics.appendedBufferCount, 3) << "the first buffer, the silence and the next buffer";
  EXPECT_NEAR(*diagnostics.lastAppendedPresentationTimeSeconds, 1.4, 1e-6);
  EXPECT_NEAR(lane.guard().expectedNextPTS().seconds(), 1.6, 1e-6);
  refusingWriter->cancelWriting();
}
