#include "platform/media/MovieAsset.h"
#include "support/Command.h"
#include "support/MovieBoxes.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "platform/system/Json.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qf;
using namespace std::chrono_literals;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kToneAmplitude = 0.25;  // −12 dBFS peak, −15 dBFS RMS
constexpr double kToneFrequency = 440.0;

// A picture that moves every frame: a bright bar sweeping over a gradient.
void paintFrame(PixelBuffer& buffer, int index) {
  const int width = buffer.width(), height = buffer.height();
  const int bar = (index * 16) % width;
  if (buffer.format() == PixelFormat::bgra) {
    std::uint8_t* pixels = buffer.mutablePlaneData(0);
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * buffer.bytesPerRow(0));
      std::uint32_t background = 0xFF000000u | static_cast<std::uint32_t>((y + index) % 256) << 8 | (y * 3 % 256);
      std::fill_n(row, width, background);
      std::fill_n(row + bar, std::min(32, width - bar), 0xFFFFFFFFu);
    }
    return;
  }
  std::uint8_t* luma = buffer.mutablePlaneData(0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = luma + static_cast<std::size_t>(y) * buffer.bytesPerRow(0);
    std::memset(row, 16 + (y + index) % 200, width);
    std::memset(row + bar, 235, std::min(32, width - bar));
  }
  std::uint8_t* chroma = buffer.mutablePlaneData(1);
  for (int y = 0; y < buffer.planeHeight(1); ++y)
    std::memset(chroma + static_cast<std::size_t>(y) * buffer.bytesPerRow(1), 128 + (y % 32), buffer.bytesPerRow(1));
}

AudioBuffer toneBuffer(std::int64_t firstFrame, int frames, MediaTime time, double sampleRate = 48000) {
  AudioFormat format{.sampleRate = sampleRate, .channelCount = 2, .sampleFormat = AudioSampleFormat::float32};
  AudioBuffer buffer = AudioBuffer::create(format, frames, time);
  auto* samples = reinterpret_cast<float*>(buffer.mutablePlaneData(0));
  for (int i = 0; i < frames; ++i) {
    float value = static_cast<float>(kToneAmplitude * std::sin(2 * kPi * kToneFrequency * (firstFrame + i) / sampleRate));
    samples[2 * i] = samples[2 * i + 1] = value;
  }
  return buffer;
}

std::string run(const std::string& command) { return test::runCommand(command); }

Json probe(const std::filesystem::path& path) {
  std::string text = run("ffprobe -v error -count_frames -show_entries "
                         "stream=codec_type,codec_name,width,height,nb_read_frames,duration,start_time,"
                         "color_space,color_primaries,color_transfer,color_range:"
                         "stream_tags=handler_name -of json '" + path.string() + "'");
  auto parsed = parseJson(text);
  return parsed ? *parsed : Json();
}

// Mean level of an audio track in dBFS, measured by FFmpeg's volume detector.
double meanVolume(const std::filesystem::path& path, int audioTrack) {
  std::string text = run("ffmpeg -hide_banner -nostats -i '" + path.string() + "' -map 0:a:" +
                         std::to_string(audioTrack) + " -af volumedetect -f null - 2>&1");
  auto at = text.find("mean_volume:");
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + 12);
}

bool finishAndWait(MovieWriter& writer) {
  std::promise<void> done;
  auto finished = writer.finishWriting([&] { done.set_value(); });
  if (!finished) return false;
  return done.get_future().wait_for(60s) == std::future_status::ready;
}

struct Recording {
  std::unique_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> video;
  std::shared_ptr<MovieWriterInput> systemAudio;
  std::shared_ptr<MovieWriterInput> microphone;
  std::unique_ptr<PixelBufferAdaptor> adaptor;
};

Recording makeRecording(const std::filesystem::path& path, int width, int height, PixelFormat format, int frameRate,
                        bool withAudio, MediaTime fragments = MediaTime::invalid()) {
  Recording recording;
  auto writer = MovieWriter::create(path);
  EXPECT_TRUE(writer.has_value());
  recording.writer = std::move(*writer);
  recording.writer->setMovieFragmentInterval(fragments);
  recording.video = MovieWriterInput::makeVideo({.width = width, .height = height, .frameRate = frameRate,
                                                 .colorProperties = {.colorPrimaries = std::string(ColorTag::primariesBT709),
                                                                     .transferFunction = std::string(ColorTag::transferBT709),
                                                                     .yCbCrMatrix = std::string(ColorTag::matrixBT709)}});
  recording.video->setExpectsMediaDataInRealTime(true);
  EXPECT_TRUE(recording.writer->add(recording.video));
  if (withAudio) {
    recording.systemAudio = MovieWriterInput::makeAudio({.channelCount = 2, .sampleRate = 48000, .bitRate = 128000});
    recording.systemAudio->setMetadata({MetadataItem::audioRole("system")});
    recording.microphone = MovieWriterInput::makeAudio({.channelCount = 1, .sampleRate = 48000, .bitRate = 128000});
    recording.microphone->setMetadata({MetadataItem::audioRole("microphone")});
    for (auto& input : {recording.systemAudio, recording.microphone}) {
      input->setExpectsMediaDataInRealTime(true);
      EXPECT_TRUE(recording.writer->add(input));
    }
  }
  recording.adaptor = std::make_unique<PixelBufferAdaptor>(
      recording.video, PixelBufferPool::Attributes{.width = width, .height = height, .format = format});
  return recording;
}

// Appends `seconds` of frames and 10 ms tone buffers in time order, waiting for readiness as a
// live source would, from source time `start`.
void appendMedia(Recording& recording, MediaTime start, double seconds, int frameRate, int firstFrame = 0) {
  const int frames = static_cast<int>(std::lround(seconds * frameRate));
  const int audioFramesPerBuffer = 480;
  std::int64_t audioPosition = std::llround(firstFrame * 48000.0 / frameRate);
  for (int i = firstFrame; i < firstFrame + frames; ++i) {
    MediaTime time = start + MediaTime(i, frameRate);
    PixelBuffer buffer = recording.adaptor->pixelBufferPool().createPixelBuffer();
    ASSERT_TRUE(buffer);
    paintFrame(buffer, i);
    ASSERT_TRUE(recording.video->waitUntilReadyForMoreMediaData(10s));
    auto appended = recording.adaptor->append(buffer, time);
    ASSERT_TRUE(appended) << appended.error().message;
    // Audio up to the end of this frame.
    std::int64_t until = std::llround((i + 1) * 48000.0 / frameRate);
    while (recording.systemAudio && audioPosition < until) {
      MediaTime audioTime = start + MediaTime(audioPosition, 48000);
      for (auto& input : {recording.systemAudio, recording.microphone}) {
        ASSERT_TRUE(input->waitUntilReadyForMoreMediaData(10s));
        AudioBuffer tone = toneBuffer(audioPosition, audioFramesPerBuffer, audioTime);
        if (input == recording.microphone) {
          // The microphone delivers mono int16, as many devices do.
          AudioFormat mono{.sampleRate = 48000, .channelCount = 1, .sampleFormat = AudioSampleFormat::int16};
          AudioBuffer monoBuffer = AudioBuffer::create(mono, audioFramesPerBuffer, audioTime);
          auto* samples = reinterpret_cast<std::int16_t*>(monoBuffer.mutablePlaneData(0));
          for (int s = 0; s < audioFramesPerBuffer; ++s)
            samples[s] = static_cast<std::int16_t>(std::lround(tone.sampleAt(s, 0) * 32767));
          tone = monoBuffer;
        }
        auto appendedAudio = input->append(tone);
        ASSERT_TRUE(appendedAudio) << appendedAudio.error().message;
      }
      audioPosition += audioFramesPerBuffer;
    }
  }
}

}  // namespace

// A few seconds of moving frames and a tone become an H.264 movie with two tagged AAC tracks,
// whatever pixel format the capture delivers.
TEST(MovieWriter, WritesH264AndTaggedAacTracks) {
  struct Case {
    PixelFormat format;
    int width, height, frameRate;
  } cases[] = {
      {PixelFormat::nv12, 1280, 720, 60},
      {PixelFormat::bgra, 1920, 1080, 30},
      {PixelFormat::i420, 640, 360, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fourCharCode(c.format)));
    test::TempDir dir;
    const auto path = dir / "screen-test.mov";
    Recording recording = makeRecording(path, c.width, c.height, c.format, c.frameRate, true, MediaTime(2, 1));
    ASSERT_TRUE(recording.writer->startWriting()) << recording.writer->error()->message;
    EXPECT_EQ(recording.writer->status(), MovieWriter::Status::writing);
    // Source times are on the host clock: the session starts far from zero.
    const MediaTime start = MediaTime::fromSeconds(12345.678);
    ASSERT_TRUE(recording.writer->startSession(start));
    const double seconds = 3.0;
    appendMedia(recording, start, seconds, c.frameRate);
    recording.video->markAsFinished();
    recording.systemAudio->markAsFinished();
    recording.microphone->markAsFinished();
    ASSERT_TRUE(finishAndWait(*recording.writer));
    ASSERT_EQ(recording.writer->status(), MovieWriter::Status::completed)
        << recording.writer->error().value_or(MediaError{}).message;

    Json streams = probe(path)["streams"];
    ASSERT_EQ(streams.size(), 3u);
    const Json& video = streams[0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], c.width);
    EXPECT_EQ(video["height"], c.height);
    // Tagged as the settings ask, whatever the source format was converted from.
    EXPECT_EQ(video["color_space"], "bt709");
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_transfer"], "bt709");
    EXPECT_EQ(video["color_range"], "tv");
    const int expectedFrames = static_cast<int>(seconds * c.frameRate);
    const int frames = std::stoi(video["nb_read_frames"].get<std::string>());
    EXPECT_NEAR(frames, expectedFrames, expectedFrames * 0.02);
    const double videoEnd = std::stod(video["duration"].get<std::string>());
    EXPECT_NEAR(videoEnd, double(frames) / c.frameRate, 0.5 / c.frameRate) << "the last frame lasts one frame too";
    const char* roles[] = {"QuillframeRecorderAudioRole:system", "QuillframeRecorderAudioRole:microphone"};
    for (int track = 0; track < 2; ++track) {
      const Json& audio = streams[track + 1];
      EXPECT_EQ(audio["codec_name"], "aac");
      EXPECT_EQ(audio["tags"]["handler_name"], roles[track]);
      const double audioEnd = std::stod(audio["duration"].get<std::string>());
      EXPECT_NEAR(audioEnd, videoEnd, 0.2);
      // A sine of peak −12 dBFS has an RMS level of −15 dBFS.
      EXPECT_NEAR(meanVolume(path, track), 20 * std::log10(kToneAmplitude / std::sqrt(2.0)), 1.0);
    }

    // The reader sees the same movie.
    MovieAsset asset(path);
    EXPECT_EQ(asset.loadIsPlayable(), true);
    auto duration = asset.loadDuration();
    ASSERT_TRUE(duration);
    EXPECT_NEAR(duration->seconds(), seconds, 0.1);
    auto tracks = asset.loadTracks();
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 3u);
    EXPECT_EQ((*tracks)[0].sampleCount, frames);
    EXPECT_EQ((*tracks)[1].description(), roles[0]);
    EXPECT_EQ((*tracks)[2].description(), roles[1]);
    EXPECT_EQ((*tracks)[2].channelCount, 1);
  }
}

// The key-frame interval never exceeds one second of frames, at the 40 Mbit/s default.
TEST(MovieWriter, KeyFramesAreAtMostOneSecondApart) {
  test::TempDir dir;
  const auto path = dir / "keys.mov";
  Recording recording = makeRecording(path, 640, 360, PixelFormat::nv12, 30, false);
  EXPECT_EQ(recording.video->videoSettings().averageBitRate, 40'000'000);
  ASSERT_TRUE(recording.writer->startWriting());
  ASSERT_TRUE(recording.writer->startSession(MediaTime::zero()));
  appendMedia(recording, MediaTime::zero(), 4.0, 30);
  ASSERT_TRUE(finishAndWait(*recording.writer));
  std::string keyFrames = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 '" +
                              path.string() + "' | grep K | cut -d, -f1");
  std::vector<double> times;
  for (std::size_t at = 0, next; at < keyFrames.size(); at = next + 1) {
    next = keyFrames.find('\n', at);
    if (next == std::string::npos) next = keyFrames.size();
    if (next > at) times.push_back(std::stod(keyFrames.substr(at, next - at)));
  }
  ASSERT_GE(times.size(), 4u);
  EXPECT_NEAR(times.front(), 0.0, 1e-6);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i] - times[i - 1], 1.0 + 1e-6);
}

// HEVC is there for machines measured fast enough; its frames go through the same writer.
TEST(MovieWriter, WritesHevcWhereAsked) {
  test::TempDir dir;
  const auto path = dir / "hevc.mov";
  auto writer = MovieWriter::create(path);
  ASSERT_TRUE(writer);
  auto video = MovieWriterInput::makeVideo(
      {.codec = VideoCodec::hevc, .width = 320, .height = 240, .frameRate = 30, .preset = "ultrafast"});
  ASSERT_TRUE((*writer)->add(video));
  PixelBufferAdaptor adaptor(video, {.width = 320, .height = 240, .format = PixelFormat::nv12});
  ASSERT_TRUE((*writer)->startWriting()) << (*writer)->error()->message;
  ASSERT_TRUE((*writer)->startSession(MediaTime::zero()));
  for (int i = 0; i < 30; ++i) {
    PixelBuffer frame = adaptor.pixelBufferPool().createPixelBuffer();
    paintFrame(frame, i);
    ASSERT_TRUE(video->waitUntilReadyForMoreMediaData(10s));
    ASSERT_TRUE(adaptor.append(frame, MediaTime(i, 30)));
  }
  ASSERT_TRUE(finishAndWait(**writer));
  ASSERT_EQ((*writer)->status(), MovieWriter::Status::completed);
  Json video0 = probe(path)["streams"][0];
  EXPECT_EQ(video0["codec_name"], "hevc");
  EXPECT_EQ(video0["nb_read_frames"], "30");
}

// Audio is placed by its times: a gap becomes silence, samples before the session are cut.
TEST(MovieWriter, AudioFollowsItsPresentationTimes) {
  test::TempDir dir;
  const auto path = dir / "audio.mov";
  Recording recording = makeRecording(path, 320, 240, PixelFormat::nv12, 30, false);
  auto audio = MovieWriterInput::makeAudio({});
  ASSERT_TRUE(recording.writer->add(audio));
  ASSERT_TRUE(recording.writer->startWriting());
  const MediaTime start(100, 1);
  ASSERT_TRUE(recording.writer->startSession(start));
  // 0.3 s before the session (cut), then 0.7 s, a 0.5 s hole, then 1.0 s: audio ends at 2.2 s.
  auto appendTone = [&](double from, double to) {
    for (double t = from; t < to - 1e-9; t += 0.01) {
      std::int64_t first = std::llround(t * 48000);
      ASSERT_TRUE(audio->waitUntilReadyForMoreMediaData(10s));
      ASSERT_TRUE(audio->append(toneBuffer(first, 480, start + MediaTime(first, 48000))));
    }
  };
  appendTone(-0.3, 0.7);
  appendTone(1.2, 2.2);
  appendMedia(recording, start, 2.2, 30);
  ASSERT_TRUE(finishAndWait(*recording.writer));
  ASSERT_EQ(recording.writer->status(), MovieWriter::Status::completed);
  auto tracks = MovieAsset(path).loadTracks();
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_NEAR((*tracks)[1].endTime.seconds(), 2.2, 0.03);
  EXPECT_NEAR((*tracks)[1].startTime.seconds(), 0.0, 0.03);
  // The hole is silent and the tone around it is not.
  std::string levels = run("ffmpeg -hide_banner -nostats -i '" + path.string() +
                           "' -map 0:a:0 -af atrim=0.8:1.1,volumedetect -f null - 2>&1");
  auto at = levels.find("max_volume:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::atof(levels.c_str() + at + 11), -60.0);
}

// A microphone at another rate and channel count is converted to the track's format and keeps
// its length.
TEST(MovieWriter, AudioOfAnotherFormatIsConverted) {
  test::TempDir dir;
  const auto path = dir / "converted.mov";
  Recording recording = makeRecording(path, 320, 240, PixelFormat::nv12, 30, false);
  auto audio = MovieWriterInput::makeAudio({.channelCount = 2, .sampleRate = 48000});
  ASSERT_TRUE(recording.writer->add(audio));
  ASSERT_TRUE(recording.writer->startWriting());
  ASSERT_TRUE(recording.writer->startSession(MediaTime::zero()));
  AudioFormat mono{.sampleRate = 44100, .channelCount = 1, .sampleFormat = AudioSampleFormat::int16};
  for (std::int64_t first = 0; first < 2 * 44100; first += 441) {
    AudioBuffer buffer = AudioBuffer::create(mono, 441, MediaTime(first, 44100));
    auto* samples = reinterpret_cast<std::int16_t*>(buffer.mutablePlaneData(0));
    for (int i = 0; i < 441; ++i) samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * kPi * 440 * (first + i) / 44100.0));
    ASSERT_TRUE(audio->waitUntilReadyForMoreMediaData(10s));
    ASSERT_TRUE(audio->append(buffer));
  }
  appendMedia(recording, MediaTime::zero(), 2.0, 30);
  ASSERT_TRUE(finishAndWait(*recording.writer));
  ASSERT_EQ(recording.writer->status(), MovieWriter::Status::completed);
  auto tracks = MovieAsset(path).loadTracks();
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_EQ((*tracks)[1].sampleRate, 48000);
  EXPECT_EQ((*tracks)[1].channelCount, 2);
  EXPECT_NEAR((*tracks)[1].endTime.seconds(), 2.0, 0.03);
}

// Calls out of sequence are refused with their own errors and leave the writer usable.
TEST(MovieWriter, StateMachineRefusesCallsOutOfSequence) {
  test::TempDir dir;
  const auto path = dir / "states.mov";
  Recording recording = makeRecording(path, 320, 240, PixelFormat::nv12, 30, false);
  MovieWriter& writer = *recording.writer;
  PixelBuffer frame = PixelBuffer::create(320, 240, PixelFormat::nv12);
  auto code = [](const std::expected<void, MediaError>& result) {
    return result ? std::optional<int>() : std::optional<int>(result.error().code);
  };
  auto is = [](MediaError::Code value) { return std::optional<int>(static_cast<int>(value)); };

  EXPECT_EQ(writer.status(), MovieWriter::Status::unknown);
  EXPECT_FALSE(recording.video->isReadyForMoreMediaData());
  EXPECT_EQ(code(recording.adaptor->append(frame, MediaTime::zero())), is(MediaError::Code::invalidState));
  EXPECT_EQ(code(writer.startSession(MediaTime::zero())), is(MediaError::Code::invalidState));
  EXPECT_EQ(code(writer.finishWriting([] { ADD_FAILURE() << "refused finish completed"; })),
            is(MediaError::Code::invalidState));

  ASSERT_TRUE(writer.startWriting());
  EXPECT_FALSE(writer.startWriting());  // twice: refused, still writing
  EXPECT_EQ(writer.status(), MovieWriter::Status::writing);
  EXPECT_FALSE(writer.canAdd(*MovieWriterInput::makeAudio({})));  // too late
  EXPECT_TRUE(recording.video->isReadyForMoreMediaData());
  EXPECT_EQ(code(recording.adaptor->append(frame, MediaTime::zero())), is(MediaError::Code::sessionNotStarted));

  ASSERT_TRUE(writer.startSession(MediaTime(10, 1)));
  EXPECT_EQ(code(writer.startSession(MediaTime(11, 1))), is(MediaError::Code::invalidState));
  EXPECT_EQ(code(recording.adaptor->append(frame, MediaTime(9, 1))), is(MediaError::Code::invalidTimestamp));
  EXPECT_EQ(code(recording.adaptor->append(frame, MediaTime::invalid())), is(MediaError::Code::invalidTimestamp));
  EXPECT_EQ(code(recording.adaptor->append(PixelBuffer(), MediaTime(10, 1))), is(MediaError::Code::invalidBuffer));
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(recording.video->waitUntilReadyForMoreMediaData(10s));
    ASSERT_TRUE(recording.adaptor->append(frame, MediaTime(10, 1) + MediaTime(i, 30)));
  }
  // Not after the previous frame.
  EXPECT_EQ(code(recording.adaptor->append(frame, MediaTime(10, 1) + MediaTime(9, 30))),
            is(MediaError::Code::invalidTimestamp));
  EXPECT_EQ(writer.status(), MovieWriter::Status::writing);  // the caller's mistakes do not fail the writer

  recording.video->markAsFinished();
  EXPECT_FALSE(recording.video->isReadyForMoreMediaData());
  EXPECT_EQ(code(recording.adaptor->append(frame, MediaTime(11, 1))), is(MediaError::Code::inputFinished));

  ASSERT_TRUE(finishAndWait(writer));
  EXPECT_EQ(writer.status(), MovieWriter::Status::completed);
  EXPECT_FALSE(writer.error());
  EXPECT_EQ(code(writer.finishWriting([] { ADD_FAILURE() << "second finish completed"; })),
            is(MediaError::Code::invalidState));
  EXPECT_EQ(code(recording.adaptor->append(frame, MediaTime(12, 1))), is(MediaError::Code::invalidState));
  writer.cancelWriting();  // too late: the movie stays
  EXPECT_EQ(writer.status(), MovieWriter::Status::completed);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(MovieAsset(path).loadTracks()->at(0).sampleCount, 10);
}

TEST(MovieWriter, RefusesInputsItCannotEncode) {
  test::TempDir dir;
  auto writer = MovieWriter::create(dir / "inputs.mov");
  ASSERT_TRUE(writer);
  auto video = MovieWriterInput::makeVideo({.width = 640, .height = 360});
  struct Case {
    std::shared_ptr<MovieWriterInput> input;
    bool accepted;
  } cases[] = {
      {MovieWriterInput::makeVideo({.width = 641, .height = 360}), false},
      {MovieWriterInput::makeVideo({.width = 640, .height = 0}), false},
      {MovieWriterInput::makeAudio({.channelCount = 1, .sampleRate = 47999.5}), false},
      {MovieWriterInput::makeAudio({.channelCount = 0}), false},
      {MovieWriterInput::makeAudio({.channelCount = 2, .sampleRate = 22050, .bitRate = 96000}), true},
      {video, true},
      {video, false},  // already added
      {MovieWriterInput::makeVideo({.width = 320, .height = 240}), false},  // a second video track
  };
  for (const Case& c : cases) {
    EXPECT_EQ((*writer)->canAdd(*c.input), c.accepted);
    EXPECT_EQ((*writer)->add(c.input).has_value(), c.accepted);
  }
  EXPECT_EQ((*writer)->inputs().size(), 2u);
}

// A file error mid-recording (here the process's file-size limit) fails the writer with the
// POSIX error, refuses further appends with it, and leaves what was written playable.
TEST(MovieWriter, FileErrorFailsTheWriterAndKeepsWhatWasWritten) {
  test::TempDir dir;
  const auto path = dir / "limited.mov";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{3'000'000, 3'000'000};
    setrlimit(RLIMIT_FSIZE, &limit);
    Recording recording = makeRecording(path, 640, 360, PixelFormat::nv12, 30, false, MediaTime(1, 1));
    if (!recording.writer->startWriting() || !recording.writer->startSession(MediaTime::zero())) _exit(2);
    for (int i = 0; i < 30 * 60; ++i) {
      PixelBuffer buffer = recording.adaptor->pixelBufferPool().createPixelBuffer();
      paintFrame(buffer, i);
      recording.video->waitUntilReadyForMoreMediaData(10s);
      auto appended = recording.adaptor->append(buffer, MediaTime(i, 30));
      if (!appended) {
        auto error = recording.writer->error();
        bool failedRight = recording.writer->status() == MovieWriter::Status::failed && error &&
                           error->domain == MediaError::posixDomain && error->code == EFBIG &&
                           appended.error() == *error && !recording.writer->finishWriting([] {});
        _exit(failedRight ? 0 : 3);
      }
    }
    _exit(4);  // never hit the limit
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  MovieAsset asset(path);
  EXPECT_EQ(asset.loadIsPlayable(), true);
  EXPECT_GT(asset.loadDuration().value_or(MediaTime::zero()).seconds(), 1.0);
}

TEST(MovieWriter, FinishWithoutSessionFailsWithNoMediaData) {
  test::TempDir dir;
  Recording recording = makeRecording(dir / "empty.mov", 320, 240, PixelFormat::nv12, 30, true);
  ASSERT_TRUE(recording.writer->startWriting());
  ASSERT_TRUE(finishAndWait(*recording.writer));
  EXPECT_EQ(recording.writer->status(), MovieWriter::Status::failed);
  ASSERT_TRUE(recording.writer->error());
  EXPECT_TRUE(recording.writer->error()->is(MediaError::Code::noMediaData));
}

TEST(MovieWriter, CancelRemovesTheOutputAndStopsEverything) {
  test::TempDir dir;
  const auto path = dir / "cancelled.mov";
  Recording recording = makeRecording(path, 640, 360, PixelFormat::nv12, 30, true, MediaTime(2, 1));
  ASSERT_TRUE(recording.writer->startWriting());
  ASSERT_TRUE(recording.writer->startSession(MediaTime::zero()));
  appendMedia(recording, MediaTime::zero(), 1.0, 30);
  EXPECT_TRUE(std::filesystem::exists(path));
  recording.writer->cancelWriting();
  EXPECT_EQ(recording.writer->status(), MovieWriter::Status::cancelled);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(recording.video->isReadyForMoreMediaData());
  EXPECT_FALSE(recording.adaptor->append(PixelBuffer::create(640, 360, PixelFormat::nv12), MediaTime(5, 1)));
  EXPECT_FALSE(recording.writer->finishWriting([] {}));
  recording.writer->cancelWriting();  // idempotent
  EXPECT_EQ(recording.writer->status(), MovieWriter::Status::cancelled);
}

TEST(MovieWriter, NeverOverwritesAFile) {
  test::TempDir dir;
  const auto path = dir / "existing.mov";
  std::FILE* file = std::fopen(path.c_str(), "w");
  std::fputs("keep me", file);
  std::fclose(file);
  auto writer = MovieWriter::create(path);
  ASSERT_FALSE(writer);
  EXPECT_TRUE(writer.error().is(MediaError::Code::fileAlreadyExists));
  EXPECT_EQ(std::filesystem::file_size(path), 7u);
}

// A real-time input that is fed faster than the encoder runs stops being ready instead of
// queueing without bound, and becomes ready again as the encoder catches up.
TEST(MovieWriter, RealTimeInputsApplyBackPressure) {
  test::TempDir dir;
  Recording recording = makeRecording(dir / "pressure.mov", 1920, 1080, PixelFormat::bgra, 60, false);
  ASSERT_TRUE(recording.writer->startWriting());
  ASSERT_TRUE(recording.writer->startSession(MediaTime::zero()));
  PixelBuffer frame = PixelBuffer::create(1920, 1080, PixelFormat::bgra);
  int accepted = 0;
  std::optional<MediaError> refusal;
  for (int i = 0; i < 200 && !refusal; ++i) {
    auto appended = recording.adaptor->append(frame, MediaTime(i, 60));
    if (appended) ++accepted;
    else refusal = appended.error();
  }
  ASSERT_TRUE(refusal) << "200 frames queued without back pressure";
  EXPECT_TRUE(refusal->is(MediaError::Code::notReadyForMoreData)) << refusal->message;
  EXPECT_FALSE(recording.video->isReadyForMoreMediaData());
  EXPECT_LT(accepted, 200);
  EXPECT_TRUE(recording.video->waitUntilReadyForMoreMediaData(10s));
  EXPECT_TRUE(recording.adaptor->append(frame, MediaTime(accepted, 60)));
  EXPECT_EQ(recording.writer->status(), MovieWriter::Status::writing);
  ASSERT_TRUE(finishAndWait(*recording.writer));
  EXPECT_EQ(MovieAsset(dir / "pressure.mov").loadTracks()->at(0).sampleCount, accepted + 1);
}

// A real-time input whose encoder falls behind keeps only a few of the caller's buffers: a
// capture pool of 6 never runs dry while the writer queues more, and every queued frame reaches
// the movie with its own pixels.
TEST(MovieWriter, ARealTimeQueueBeyondAFewFramesHoldsCopiesNotTheCallersBuffers) {
  test::TempDir dir;
  const auto path = dir / "copies.mov";
  Recording recording = makeRecording(path, 1280, 720, PixelFormat::nv12, 30, false);
  ASSERT_TRUE(recording.writer->startWriting());
  ASSERT_TRUE(recording.writer->startSession(MediaTime::zero()));
  PixelBufferPool capturePool({.width = 1280, .height = 720, .format = PixelFormat::nv12, .maximumBufferCount = 6});
  constexpr int kFrames = 30;
  auto lumaOf = [](int index) { return 20 + index * 7; };
  for (int i = 0; i < kFrames; ++i) {
    PixelBuffer frame = capturePool.createPixelBuffer();
    ASSERT_TRUE(frame) << "the writer held every buffer of the capture pool at frame " << i;
    std::memset(frame.mutablePlaneData(0), lumaOf(i), static_cast<std::size_t>(frame.bytesPerRow(0)) * frame.height());
    std::memset(frame.mutablePlaneData(1), 128, static_cast<std::size_t>(frame.bytesPerRow(1)) * frame.planeHeight(1));
    ASSERT_TRUE(recording.video->waitUntilReadyForMoreMediaData(10s));
    auto appended = recording.adaptor->append(frame, MediaTime(i, 30));
    ASSERT_TRUE(appended) << appended.error().message;
  }
  ASSERT_TRUE(finishAndWait(*recording.writer));
  // Each frame scaled to 2×2 4:2:0 (four luma bytes, then one of each chroma): its luma must be
  // the one painted into it.
  const std::string pixels = run("ffmpeg -v error -i '" + path.string() +
                                 "' -vf scale=2:2 -pix_fmt yuv420p -f rawvideo -");
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kFrames) * 6);
  for (int i = 0; i < kFrames; ++i)
    EXPECT_NEAR(static_cast<unsigned char>(pixels[static_cast<std::size_t>(i) * 6]), lumaOf(i), 3) << "frame " << i;
}

using test::topLevelBoxes;

// A fragmented movie is cut into fragments of the interval, each beginning with a video key frame,
// so any prefix of whole fragments decodes on its own.
TEST(MovieWriter, FragmentsHoldTheIntervalAndBeginWithAKeyFrame) {
  test::TempDir dir;
  const auto path = dir / "fragments.mov";
  Recording recording = makeRecording(path, 640, 360, PixelFormat::nv12, 30, true, MediaTime(2, 1));
  ASSERT_TRUE(recording.writer->startWriting());
  ASSERT_TRUE(recording.writer->startSession(MediaTime::zero()));
  appendMedia(recording, MediaTime::zero(), 9.0, 30);
  ASSERT_TRUE(finishAndWait(*recording.writer));
  ASSERT_EQ(recording.writer->status(), MovieWriter::Status::completed);

  const std::vector<test::VideoPacket> video = test::videoPackets(path);
  ASSERT_EQ(video.size(), 270u);
  const auto fragments = topLevelBoxes(path, "moof");
  EXPECT_EQ(fragments.size(), 5u) << "cut at 2, 4, 6 and 8 s";
  std::vector<double> starts;
  for (std::int64_t fragment : fragments) {
    auto first = std::find_if(video.begin(), video.end(), [&](const test::VideoPacket& p) { return p.position > fragment; });
    ASSERT_NE(first, video.end());
    EXPECT_TRUE(first->key) << "fragment at " << first->seconds << " s";
    starts.push_back(first->seconds);
  }
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_NEAR(starts[i] - starts[i - 1], 2.0, 1.0 / 30 + 1e-3);
}

// A live capture misses and repeats frames; its key frames still fall on the first frame at or
// after each whole second and nowhere else (no second key frame one frame after the first), and
// each 2 s fragment starts at one of them.
TEST(MovieWriter, KeyFramesKeepToTheTimeGridWhenFramesAreMissing) {
  test::TempDir dir;
  const auto path = dir / "missing.mov";
  constexpr int kRate = 30;
  Recording recording = makeRecording(path, 320, 240, PixelFormat::nv12, kRate, false, MediaTime(2, 1));
  ASSERT_TRUE(recording.writer->startWriting());
  ASSERT_TRUE(recording.writer->startSession(MediaTime::zero()));
  // Missed slots: around the 1, 2 and 4 s marks, and a few frames before them that shift every
  // later frame's count against its time.
  const std::set<int> missing = {7, 13, 29, 30, 31, 44, 59, 60, 89, 119, 120, 121, 150, 151, 200};
  std::vector<double> written;
  for (int i = 0; i < 9 * kRate; ++i) {
    if (missing.contains(i)) continue;
    PixelBuffer buffer = recording.adaptor->pixelBufferPool().createPixelBuffer();
    ASSERT_TRUE(buffer);
    paintFrame(buffer, i);
    ASSERT_TRUE(recording.video->waitUntilReadyForMoreMediaData(10s));
    ASSERT_TRUE(recording.adaptor->append(buffer, MediaTime(i, kRate)));
    written.push_back(static_cast<double>(i) / kRate);
  }
  ASSERT_TRUE(finishAndWait(*recording.writer));

  const std::vector<test::VideoPacket> video = test::videoPackets(path);
  ASSERT_EQ(video.size(), written.size());
  std::vector<double> expectedKeys;
  for (int second = 0; second < 9; ++second)
    expectedKeys.push_back(*std::lower_bound(written.begin(), written.end(), second - 1e-9));
  std::vector<double> keys;
  for (const test::VideoPacket& packet : video)
    if (packet.key) keys.push_back(packet.seconds);
  ASSERT_EQ(keys.size(), expectedKeys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_NEAR(keys[i], expectedKeys[i], 1e-3) << "key frame " << i;

  const auto fragments = topLevelBoxes(path, "moof");
  ASSERT_EQ(fragments.size(), 5u) << "cut at 2, 4, 6 and 8 s";
  for (std::size_t f = 1; f < fragments.size(); ++f) {
    auto first = std::find_if(video.begin(), video.end(), [&](const test::VideoPacket& p) { return p.position > fragments[f]; });
    ASSERT_NE(first, video.end());
    EXPECT_TRUE(first->key) << "fragment at " << first->seconds << " s";
    EXPECT_NEAR(first->seconds, expectedKeys[2 * f], 1e-3);
  }
}

// A live recording's fragments reach the file as soon as their media has been given to the writer
// (the encoder holds only a few frames back, even at a low rate): while the writer is still open,
// the file already holds the first 1 s fragment and the 2 s ones after it, readable by FFmpeg.
TEST(MovieWriter, FragmentsOfAMovieBeingWrittenAreOnDiskAndReadable) {
  test::TempDir dir;
  const auto path = dir / "live.mov";
  const int frameRate = 15;
  Recording recording = makeRecording(path, 1280, 720, PixelFormat::nv12, frameRate, true, MediaTime(2, 1));
  ASSERT_TRUE(recording.writer->setInitialMovieFragmentInterval(MediaTime(1, 1)));
  ASSERT_TRUE(recording.writer->startWriting());
  ASSERT_TRUE(recording.writer->startSession(MediaTime::zero()));
  // Media up to 5.5 s: fragments end at 1, 3 and 5 s.
  appendMedia(recording, MediaTime::zero(), 5.5, frameRate);
  ASSERT_FALSE(::testing::Test::HasFailure());
  // Nothing more is given; what the writer owes the file must arrive without it.
  std::optional<double> onDisk;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    MovieAsset asset(path);
    auto duration = asset.loadDuration();
    if (asset.loadIsPlayable().value_or(false) && duration) onDisk = duration->seconds();
    if (onDisk && *onDisk >= 5.0 - 1e-3) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(onDisk) << "nothing readable on disk";
  EXPECT_GE(*onDisk, 5.0 - 1e-3) << "fragments held back by the writer";
  EXPECT_EQ(test::topLevelBoxes(path, "moof").size(), 3u) << "cut at 1, 3 and 5 s";
  EXPECT_EQ(recording.writer->status(), MovieWriter::Status::writing);
  // FFmpeg decodes every frame of those fragments.
  Json streams = probe(path)["streams"];
  ASSERT_GE(streams.size(), 1u);
  EXPECT_GE(std::stoi(streams[0]["nb_read_frames"].get<std::string>()), 5 * frameRate);
  ASSERT_TRUE(finishAndWait(*recording.writer));
  EXPECT_EQ(recording.writer->status(), MovieWriter::Status::completed);
}

// A recording process killed in the middle leaves a movie that opens and plays up to within
// one fragment (2 s) of the kill.
TEST(MovieWriter, KilledWriterLeavesAPlayableMovie) {
  test::TempDir dir;
  const auto path = dir / "killed.mov";
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Child: record in real time and report each second of media written, until killed.
    close(progress[0]);
    Recording recording = makeRecording(path, 640, 360, PixelFormat::nv12, 30, true, MediaTime(2, 1));
    if (!recording.writer->startWriting() || !recording.writer->startSession(MediaTime::zero())) _exit(2);
    const auto begin = std::chrono::steady_clock::now();
    for (int second = 0; second < 30; ++second) {
      appendMedia(recording, MediaTime::zero(), 1.0, 30, second * 30);
      if (::testing::Test::HasFailure()) _exit(3);
      double written = second + 1.0;
      if (write(progress[1], &written, sizeof written) != sizeof written) _exit(4);
      std::this_thread::sleep_until(begin + std::chrono::seconds(second + 1));
    }
    _exit(5);
  }
  close(progress[1]);
  double written = 0;
  while (written < 5.0 && read(progress[0], &written, sizeof written) == sizeof written) {
  }
  ASSERT_GE(written, 5.0) << "the child stopped before writing 5 s";
  // Killed half-way through the next second of media.
  std::this_thread::sleep_for(500ms);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // The media the child reported before it died, also what a loaded machine let it write while
  // this test was late to read or to kill; it died within the next second.
  for (double later = 0; read(progress[0], &later, sizeof later) == sizeof later;) written = std::max(written, later);
  close(progress[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  const double appendedAtKill = written + 0.5;

  MovieAsset asset(path);
  EXPECT_EQ(asset.loadIsPlayable(), true);
  auto duration = asset.loadDuration();
  ASSERT_TRUE(duration) << duration.error().message;
  EXPECT_GE(duration->seconds(), appendedAtKill - 2.0 - 0.5);
  EXPECT_LE(duration->seconds(), appendedAtKill + 1.0);
  // FFmpeg itself decodes every frame that is there.
  Json streams = probe(path)["streams"];
  ASSERT_GE(streams.size(), 1u);
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_GE(std::stoi(streams[0]["nb_read_frames"].get<std::string>()), static_cast<int>((appendedAtKill - 2.5) * 30));
}

TEST(MovieAsset, ForeignFilesAreNotPlayable) {
  test::TempDir dir;
  const auto path = dir / "text.mov";
  std::FILE* file = std::fopen(path.c_str(), "w");
  for (int i = 0; i < 4000; ++i) std::fputs("not a movie ", file);
  std::fclose(file);
  EXPECT_FALSE(MovieAsset(path).loadIsPlayable().value_or(false));
  EXPECT_FALSE(MovieAsset(path).loadDuration());
  auto missing = MovieAsset(dir / "missing.mov").loadDuration();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().domain, MediaError::posixDomain);
  EXPECT_EQ(missing.error().code, ENOENT);
}

// File-system failures keep their errno in the POSIX domain; a full disk says so in words.
TEST(MediaError, FileSystemFailuresKeepTheirErrnoAndAFullDiskSaysSo) {
  struct Case {
    int averror;  // as FFmpeg reports an errno: its negative
    int code;
    bool saysDiskFull;
  } cases[] = {{-ENOSPC, ENOSPC, true}, {-EDQUOT, EDQUOT, true}, {-EACCES, EACCES, false},
               {-EIO, EIO, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto error = qf::MediaError::fromAv(c.averror, qf::MediaError::Code::unknown, "screen.mov");
    EXPECT_EQ(error.domain, qf::MediaError::posixDomain);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message.find("Disk full") != std::string::npos, c.saysDiskFull) << error.message;
    EXPECT_NE(error.message.find("screen.mov"), std::string::npos);
  }
}
