// The capture path end to end: the test display and the test sink, through a screen stream, into
// a fragmented movie, checked by FFmpeg's own tools.
#include "platform/audio/TestTone.h"
#include "support/Command.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "platform/screen/ScreenStream.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/TestWindows.h"
#include "platform/system/Json.h"
#include "platform/system/SerialQueue.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;

constexpr int kFrameRate = 15;  // what a sanitizer build keeps up with at 1080p on a busy machine
constexpr MediaTime kRecordingLength(5, 1);
constexpr double kToneFrequency = 661;  // apart from the tones other tests play into the same sink
constexpr float kToneAmplitude = 0.25f;

std::string run(const std::string& command) { return test::runCommand(command); }

// Mean level of the tone in an audio track, in dBFS, by FFmpeg's volume detector behind a narrow
// band-pass (0 dB at its centre), so tones other tests play at the same time do not count.
double toneMeanVolume(const std::filesystem::path& path) {
  const std::string text = run("ffmpeg -hide_banner -nostats -i '" + path.string() +
                               "' -map 0:a:0 -af bandpass=f=" + std::to_string(kToneFrequency) +
                               ":width_type=q:width=30,volumedetect -f null - 2>&1");
  const auto at = text.find("mean_volume:");
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + 12);
}

// Animates a window of the test's own: a bar sweeps across it for half a second, then the
// window holds still for half a second, so the stream gives both complete and idle frames.
class AnimatedWindow {
public:
  explicit AnimatedWindow(X11Connection& connection)
      : window_(connection, {.x = 560, .y = 300, .width = 640, .height = 360, .rgb = 0x263238}) {
    thread_ = std::thread([this] {
      const auto begin = std::chrono::steady_clock::now();
      int step = 0;
      while (!stop_) {
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        if (elapsed % 1000ms < 500ms) {
          const int x = (step++ * 24) % 640;
          window_.fill(0x263238);
          window_.fillRect(x, 0, 48, 360, 0xFFEB3B);
        }
        std::this_thread::sleep_for(15ms);
      }
    });
  }
  ~AnimatedWindow() {
    stop_ = true;
    thread_.join();
  }

private:
  test::TestWindow window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a recorder does with a stream: the first complete frame starts the session, an idle frame
// repeats the last picture, audio goes to its track (audio that arrives before the first frame is
// kept for it: a slow first grab is delivered after the audio of its own time), and nothing after
// the recording's end is written. Screen and audio arrive on one queue, so no state is shared across threads.
class Recorder : public ScreenStreamOutput {
public:
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.recording.samples");

  Recorder(MovieWriter& writer, std::shared_ptr<MovieWriterInput> video, std::shared_ptr<MovieWriterInput> audio)
      : writer_(writer),
        video_(video),
        audio_(std::move(audio)),
        adaptor_(std::move(video), {.width = 1920, .height = 1080, .format = PixelFormat::nv12}) {}

  void streamDidOutputSample(std::uint64_t, const StreamSample& sample, StreamOutputType type) override {
    if (type == StreamOutputType::screen) takeFrame(sample);
    else if (type == StreamOutputType::audio) takeAudio(sample.audioBuffer);
  }

  // Both tracks have reached the recording's end.
  bool waitUntilDone(std::chrono::seconds timeout) { return done_.get_future().wait_for(timeout) == std::future_status::ready; }

  // Read on the queue, or after it has been drained.
  int framesAppended = 0;
  int framesRepeated = 0;
  int framesNotReady = 0;
  std::int64_t audioFramesAppended = 0;
  std::vector<std::string> errors;

private:
  void takeFrame(const StreamSample& sample) {
    const FrameStatus status = sample.frameInfo->status;
    if (status == FrameStatus::complete) last_ = sample.pixelBuffer;
    else if (status != FrameStatus::idle) return;
    if (!last_ || videoDone_) return;
    const MediaTime time = sample.presentationTime;
    if (!sessionStart_.isValid()) {
      if (auto started = writer_.startSession(time); !started) errors.push_back(started.error().message);
      sessionStart_ = time;
      for (AudioBuffer& early : early_) takeAudio(std::move(early));
      early_.clear();
    }
    if (time >= sessionStart_ + kRecordingLength) {
      videoDone_ = true;
      checkDone();
      return;
    }
    if (!video_->waitUntilReadyForMoreMediaData(2s)) {
      ++framesNotReady;
      return;
    }
    if (auto appended = adaptor_.append(last_, time); !appended) {
      errors.push_back(appended.error().message);
      return;
    }
    ++framesAppended;
    if (status == FrameStatus::idle) ++framesRepeated;
  }

  void takeAudio(AudioBuffer buffer) {
    if (!sessionStart_.isValid()) {
      early_.push_back(std::move(buffer));  // the writer cuts what precedes the session
      return;
    }
    if (audioDone_) return;
    const MediaTime end = sessionStart_ + kRecordingLength;
    if (buffer.endTime() >= end) {
      audioDone_ = true;
      const double left = (end - buffer.presentationTime()).seconds() * buffer.format().sampleRate;
      buffer = buffer.slice(0, std::llround(std::max(0.0, left)));
    }
    if (buffer.isValid() && audio_->waitUntilReadyForMoreMediaData(2s)) {
      if (auto appended = audio_->append(buffer); !appended) errors.push_back(appended.error().message);
      else audioFramesAppended += buffer.frameCount();
    }
    checkDone();
  }

  void checkDone() {
    if (videoDone_ && audioDone_ && !signalled_) {
      signalled_ = true;
      done_.set_value();
    }
  }

  MovieWriter& writer_;
  std::shared_ptr<MovieWriterInput> video_;
  std::shared_ptr<MovieWriterInput> audio_;
  PixelBufferAdaptor adaptor_;
  PixelBuffer last_;
  std::vector<AudioBuffer> early_;
  MediaTime sessionStart_;
  bool videoDone_ = false;
  bool audioDone_ = false;
  bool signalled_ = false;
  std::promise<void> done_;
};

// Five seconds of the display, with a window animating on it and a tone in the system audio,
// become a movie with an H.264 track at the configured rate and a tagged AAC track at the tone's
// level, both ending together.
TEST(ScreenRecording, DisplayAndSystemAudioBecomeAMovieAtTheConfiguredRateAndTheTonesLevel) {
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection) << connection.error().message();
  auto content = ShareableContent::load({});
  ASSERT_TRUE(content) << content.error().message();
  const ShareableDisplay display = content->displays.front();
  ASSERT_EQ(std::pair(display.width(), display.height()), std::pair(1920, 1080));
  AnimatedWindow window(**connection);
  test::TonePlayer tone(kToneFrequency, kToneAmplitude);
  ASSERT_TRUE(tone.playing());
  const auto playbackStarted = std::chrono::steady_clock::now();

  test::TempDir dir;
  const auto path = dir / "recording.mov";
  auto writer = MovieWriter::create(path);
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE((*writer)->setMovieFragmentInterval(MediaTime(2, 1)));
  auto video = MovieWriterInput::makeVideo({.width = 1920, .height = 1080, .frameRate = kFrameRate});
  video->setExpectsMediaDataInRealTime(true);
  auto audio = MovieWriterInput::makeAudio({.channelCount = 2, .sampleRate = 48000, .bitRate = 128000});
  audio->setExpectsMediaDataInRealTime(true);
  audio->setMetadata({MetadataItem::audioRole("system")});
  ASSERT_TRUE((*writer)->add(video));
  ASSERT_TRUE((*writer)->add(audio));
  auto recorder = std::make_shared<Recorder>(**writer, video, audio);
  ASSERT_TRUE((*writer)->startWriting()) << (*writer)->error()->message;

  StreamConfiguration configuration;
  configuration.width = 1920;
  configuration.height = 1080;
  configuration.pixelFormat = PixelFormat::nv12;
  configuration.minimumFrameInterval = MediaTime(1, kFrameRate);
  configuration.capturesAudio = true;
  auto stream = ScreenStream::create(ContentFilter::display(display), configuration, {});
  ASSERT_TRUE(stream->addStreamOutput(recorder, StreamOutputType::screen, recorder->queue));
  ASSERT_TRUE(stream->addStreamOutput(recorder, StreamOutputType::audio, recorder->queue));
  // Playback settles in the sink before the recording starts.
  std::this_thread::sleep_until(playbackStarted + 1s);
  auto started = stream->startCapture();
  ASSERT_TRUE(started) << started.error().message();
  const bool done = recorder->waitUntilDone(90s);  // encoding may lag behind on a busy machine
  stream->stopCapture();
  recorder->queue->drain();
  ASSERT_TRUE(done) << "the recording never reached its end";
  EXPECT_TRUE(recorder->errors.empty()) << recorder->errors.front();
  EXPECT_EQ(recorder->framesNotReady, 0);
  video->markAsFinished();
  audio->markAsFinished();
  std::promise<void> finished;
  ASSERT_TRUE((*writer)->finishWriting([&] { finished.set_value(); }));
  ASSERT_EQ(finished.get_future().wait_for(60s), std::future_status::ready);
  ASSERT_EQ((*writer)->status(), MovieWriter::Status::completed) << (*writer)->error().value_or(MediaError{}).message;
  const auto statistics = stream->statistics();
  EXPECT_GT(statistics.idleFrames, 0) << "the window held still for half of every second";
  EXPECT_GT(recorder->framesRepeated, 0);

  auto probed = parseJson(run("ffprobe -v error -count_frames -show_entries "
                              "stream=codec_type,codec_name,width,height,nb_read_frames,duration:stream_tags=handler_name "
                              "-of json '" + path.string() + "'"));
  ASSERT_TRUE(probed);
  const Json streams = (*probed)["streams"];
  ASSERT_EQ(streams.size(), 2u) << streams.dump();
  const Json& picture = streams[0];
  EXPECT_EQ(picture["codec_name"], "h264");
  EXPECT_EQ(picture["width"], 1920);
  EXPECT_EQ(picture["height"], 1080);
  const double videoEnd = std::stod(picture["duration"].get<std::string>());
  EXPECT_NEAR(videoEnd, kRecordingLength.seconds(), 0.2);
  const int frames = std::stoi(picture["nb_read_frames"].get<std::string>());
  EXPECT_EQ(frames, recorder->framesAppended);
  EXPECT_NEAR(frames, videoEnd * kFrameRate, videoEnd * kFrameRate * 0.02)
      << "late ticks " << statistics.lateTicks << ", dropped for queue depth " << statistics.framesDroppedForQueueDepth;

  const Json& sound = streams[1];
  EXPECT_EQ(sound["codec_type"], "audio");
  EXPECT_EQ(sound["codec_name"], "aac");
  EXPECT_EQ(sound["tags"]["handler_name"], "QuillframeRecorderAudioRole:system");
  const double audioEnd = std::stod(sound["duration"].get<std::string>());
  EXPECT_NEAR(audioEnd, videoEnd, 0.2);
  // A sine's mean (RMS) level is its peak's less 3 dB.
  EXPECT_NEAR(toneMeanVolume(path), 20 * std::log10(kToneAmplitude / std::sqrt(2.0)), 1.0);

  auto tracks = MovieAsset(path).loadTracks();
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_EQ((*tracks)[1].description(), "QuillframeRecorderAudioRole:system");
}

}  // namespace
}  // namespace qf
