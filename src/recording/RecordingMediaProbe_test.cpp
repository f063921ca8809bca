/*
 * Probes real files in a temporary directory: movies written through MovieWriter, one of them by a
 * child process that is killed, and files that are absent, empty or not movies. The timeout is
 * tested with an inspector that waits for its cancel flag, so the outcome doesn't depend on how
 * fast a movie loads. The telemetry buckets are checked from hand-made results without any file.
 */
#include "recording/RecordingMediaProbe.h"

#include "platform/media/AudioBuffer.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qf {
namespace {

using namespace std::chrono_literals;
using State = RecordingMediaProbe::State;

// A 640×360 movie of noise, 30 frames a second with a silent audio track, fragmented every 2 s as
// a recording writes it; appends
// `seconds` of frames, then finishes unless `finish` is false. Reports each second through `progress`.
bool writeMovie(const std::filesystem::path& path, int seconds, bool finish, int progress = -1) {
  auto created = MovieWriter::create(path);
  if (!created) return false;
  auto& writer = **created;
  writer.setMovieFragmentInterval(MediaTime(2, 1));
  auto video = MovieWriterInput::makeVideo({.width = 640, .height = 360, .frameRate = 30});
  video->setExpectsMediaDataInRealTime(true);
  if (!writer.add(video)) return false;
  auto audio = MovieWriterInput::makeAudio({.channelCount = 2, .sampleRate = 48000, .bitRate = 128000});
  audio->setExpectsMediaDataInRealTime(true);
  if (!writer.add(audio)) return false;
  PixelBufferAdaptor adaptor(video, {.width = 640, .height = 360, .format = PixelFormat::nv12});
  if (!writer.startWriting() || !writer.startSession(MediaTime::zero())) return false;
  // A fixed seed gives every run the same pixels.
  std::uint32_t noise = 1;
  for (int frame = 0; frame < seconds * 30; ++frame) {
    PixelBuffer buffer = adaptor.pixelBufferPool().createPixelBuffer();
    // Noise: small fragments of a still picture could wait in the muxer's output buffer.
    std::uint8_t* luma = buffer.mutablePlaneData(0);
    std::memset(luma, 100, static_cast<std::size_t>(buffer.bytesPerRow(0)) * 360);
    // Only the top 48 of the 360 rows get noise. The unsigned product wraps without undefined
    // behaviour, and the remainder plus 16 keeps luma within 16 to 235.
    for (std::size_t i = 0; i < static_cast<std::size_t>(buffer.bytesPerRow(0)) * 48; ++i)
      luma[i] = static_cast<std::uint8_t>(16 + (noise = noise * 1103515245u + 12345u) % 220);
    // Chroma at 128 is neutral, so the picture is grey.
    std::memset(buffer.mutablePlaneData(1), 128, buffer.bytesPerRow(1) * buffer.planeHeight(1));
    // The bounded wait makes a stalled writer fail the test instead of hanging it.
    if (!video->waitUntilReadyForMoreMediaData(10s) || !adaptor.append(buffer, MediaTime(frame, 30))) return false;
    // One video frame lasts 48000 / 30 = 1600 audio samples, so both tracks advance together:
    // frame 30 starts at sample 48000, which is 1 s.
    AudioBuffer silence = AudioBuffer::create({}, 1600, MediaTime(frame * 1600, 48000));
    if (!audio->waitUntilReadyForMoreMediaData(10s) || !audio->append(silence)) return false;
    // Frame 29 completes the first second. The byte goes out after both appends, so a reported
    // second has been handed to the writer in full.
    if (progress >= 0 && (frame + 1) % 30 == 0) {
      char second = 1;
      if (write(progress, &second, 1) != 1) return false;
      std::this_thread::sleep_for(1s);  // in real time, as a recording writes
    }
  }
  if (!finish) return true;
  std::promise<void> done;
  if (!writer.finishWriting([&] { done.set_value(); })) return false;
  // The callback holds a reference to the local promise, so the function must not return before it
  // has run.
  done.get_future().wait();
  return writer.status() == MovieWriter::Status::completed;
}

TEST(RecordingMediaProbe, CompleteMovieIsReadable) {
  test::TempDir dir;
  auto path = dir.path() / "screen.mov";
  ASSERT_TRUE(writeMovie(path, 3, true));
  auto probe = RecordingMediaProbe::probe(path.string(), 10);
  EXPECT_EQ(probe.state, State::readable);
  EXPECT_EQ(probe.byteCount, static_cast<std::int64_t>(std::filesystem::file_size(path)));
  EXPECT_EQ(probe.videoTrackCount, 1);
  ASSERT_TRUE(probe.durationSeconds);
  // The 90 frames last 3 s; the tolerance is three frames.
  EXPECT_NEAR(*probe.durationSeconds, 3.0, 0.1);
  TelemetryProperties properties;
  probe.addTelemetryProperties(properties, "screen_media");
  EXPECT_EQ(properties.at("screen_media_state"), TelemetryValue("readable"));
  EXPECT_TRUE(properties.contains("screen_media_size"));
  EXPECT_EQ(properties.at("screen_media_duration"), TelemetryValue("lt_5s"));
}

// A recording process killed mid-write leaves a fragmented movie whose finished fragments play.
TEST(RecordingMediaProbe, MovieOfAKilledWriterIsReadableUpToItsLastFragment) {
  test::TempDir dir;
  auto path = dir.path() / "killed.mov";
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(progress[0]);
    writeMovie(path, 60, false, progress[1]);
    // Leaves without running destructors, so the child doesn't remove the temporary directory the
    // parent still needs. A child that gets this far also fails the signal check below, since it
    // exited by itself.
    _exit(1);
  }
  // While the parent held a write end of its own, the draining loop after the kill would never
  // reach end of file.
  close(progress[1]);
  int seconds = 0;
  char byte = 0;
  while (seconds < 5 && read(progress[0], &byte, 1) == 1) ++seconds;
  ASSERT_EQ(seconds, 5);
  // The child sleeps a second after each report, so this kill normally lands between two bursts of
  // frames.
  std::this_thread::sleep_for(500ms);
  kill(child, SIGKILL);
  int status = 0;
  // Once the child is reaped no more bytes can arrive, and those already in the pipe stay
  // readable.
  waitpid(child, &status, 0);
  // Every second the child wrote before it died, also those a loaded machine let it write while
  // this test was late to read or to kill.
  while (read(progress[0], &byte, 1) == 1) ++seconds;
  close(progress[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto probe = RecordingMediaProbe::probe(path.string(), 10);
  EXPECT_EQ(probe.state, State::readable);
  EXPECT_EQ(probe.videoTrackCount, 1);
  ASSERT_TRUE(probe.durationSeconds);
  // Up to its last finished 2 s fragment, and never past the second it was writing when killed.
  EXPECT_GE(*probe.durationSeconds, seconds - 3.0);
  // With 5 seconds counted, the duration must lie between 2 and 6 s. The lower bound allows for
  // one lost 2 s fragment and a second more.
  EXPECT_LE(*probe.durationSeconds, seconds + 1.0);
}

TEST(RecordingMediaProbe, FilesThatAreNotThereOrNotMovies) {
  test::TempDir dir;
  EXPECT_EQ(RecordingMediaProbe::probe(std::nullopt, 10), RecordingMediaProbe{State::notRecorded});
  EXPECT_EQ(RecordingMediaProbe::probe((dir.path() / "none.mov").string(), 10), RecordingMediaProbe{State::missing});
  auto empty = dir.path() / "empty.mov";
  std::ofstream(empty).close();
  // Equality compares every field, so this also requires a byte count of 0 rather than none.
  EXPECT_EQ(RecordingMediaProbe::probe(empty.string(), 10), (RecordingMediaProbe{State::empty, 0}));
  auto garbage = dir.path() / "garbage.mov";
  // 5000 bytes get past the size check, so it is the inspection that rejects this file. The
  // temporary stream closes at the end of the statement, which puts the bytes on disk before the
  // probe.
  std::ofstream(garbage) << std::string(5000, 'x');
  auto probe = RecordingMediaProbe::probe(garbage.string(), 10);
  EXPECT_EQ(probe.state, State::unreadable);
  EXPECT_EQ(probe.byteCount, 5000);
  EXPECT_FALSE(probe.durationSeconds);

  TelemetryProperties properties;
  RecordingMediaProbe{State::notRecorded}.addTelemetryProperties(properties, "camera_media");
  // Comparing the whole map proves that no size or duration key is added for values that were
  // never measured.
  EXPECT_EQ(properties, (TelemetryProperties{{"camera_media_state", "not_recorded"}}));
  properties.clear();
  RecordingMediaProbe{State::empty, 0}.addTelemetryProperties(properties, "screen_media");
  EXPECT_EQ(properties.at("screen_media_size"), TelemetryValue("0"));
}

TEST(RecordingMediaProbe, SlowInspectionTimesOutAndIsCancelled) {
  test::TempDir dir;
  auto path = dir.path() / "slow.mov";
  std::ofstream(path) << "data";
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer. It also keeps the promise alive for the detached thread.
  auto sawCancel = std::make_shared<std::promise<void>>();
  auto cancelled = sawCancel->get_future();
  auto slow = [sawCancel](const std::filesystem::path&, std::int64_t bytes, const std::atomic<bool>& flag) {
    while (!flag) std::this_thread::sleep_for(5ms);
    sawCancel->set_value();
    return RecordingMediaProbe{State::readable, bytes, 9.0, 1};  // late: must change nothing
  };
  // The inspector can't return before it is cancelled, so only the timeout can answer; the 4 bytes
  // are the file's "data".
  auto probe = RecordingMediaProbe::probe(path.string(), 0.2, slow);
  EXPECT_EQ(probe, (RecordingMediaProbe{State::timedOut, 4}));
  // The probe may return before the inspector notices the flag, so the test gives it up to 5 s.
  EXPECT_EQ(cancelled.wait_for(5s), std::future_status::ready);

  // The same race without threads: the order is fixed here, so the first result must win.
  RecordingMediaProbe::ProbeResolver resolver;
  auto answer = resolver.pending();
  EXPECT_TRUE(resolver.resolve({State::missing}));
  EXPECT_FALSE(resolver.resolve({State::readable}));
  EXPECT_EQ(answer.get().state, State::missing);
}

TEST(RecordingMediaProbe, PropertyBuckets) {
  // The rows sit on the bucket edges: 999,999 bytes is still lt_1mb and 1,000,000 is not, 4.9 s is
  // lt_5s and 5 s is not. A negative size falls into the lowest bucket, and an infinite duration
  // becomes unknown.
  struct Case {
    std::int64_t bytes;
    double seconds;
    const char* size;
    const char* duration;
  } cases[] = {{999'999, 4.9, "lt_1mb", "lt_5s"},          {1'000'000, 5, "1_to_50mb", "lt_15s"},
               {50'000'000, 15, "50_to_500mb", "15_to_60s"}, {500'000'000, 299, "gte_500mb", "1_to_5m"},
               {-5, 899, "lt_1mb", "5_to_15m"},             {1, 900, "lt_1mb", "gte_15m"},
               {1, std::numeric_limits<double>::infinity(), "lt_1mb", "unknown"}};
  for (const auto& c : cases) {
    TelemetryProperties properties;
    RecordingMediaProbe{State::readable, c.bytes, c.seconds, 1}.addTelemetryProperties(properties, "screen_media");
    EXPECT_EQ(properties.at("screen_media_size"), TelemetryValue(c.size)) << c.bytes;
    EXPECT_EQ(properties.at("screen_media_duration"), TelemetryValue(c.duration)) << c.seconds;
  }
}

}  // namespace
}  // namespace qf
