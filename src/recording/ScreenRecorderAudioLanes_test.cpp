// The engine's audio lanes with scripted samples and a real movie writer on a temporary file: no
// display and no sound server. Samples go in where a stream hands them over
// (`streamDidOutputSample`), from a stream the test lets in, to the writer session the test put in
// the recorder's slot.
#include "recording/ScreenRecorder.h"

#include "capture/testing/AudioTestBuffers.h"
#include "platform/media/MovieAsset.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "recording/testing/TerminationHooks.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace qf {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kStreamID = 7;
constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr double kBufferSeconds = 0.02;

// A writer with a video input and a real-time microphone input, writing, its session not started.
struct LaneMovie {
  std::filesystem::path path;
  std::shared_ptr<RecordingWriterSession> session;
  std::shared_ptr<PixelBufferAdaptor> adaptor;
  std::shared_ptr<MovieWriterInput> microphone = MovieWriterInput::makeAudio({.channelCount = 2});

  explicit LaneMovie(const std::filesystem::path& file) : path(file) {
    std::shared_ptr<MovieWriter> writer = std::move(MovieWriter::create(path).value());
    auto video = MovieWriterInput::makeVideo({.width = kWidth, .height = kHeight, .frameRate = 30});
    EXPECT_TRUE(writer->add(video));
    microphone->setExpectsMediaDataInRealTime(true);
    EXPECT_TRUE(writer->add(microphone));
    adaptor = std::make_shared<PixelBufferAdaptor>(video, PixelBufferPool::Attributes{kWidth, kHeight, PixelFormat::nv12});
    session = std::make_shared<RecordingWriterSession>(writer);
    session->setVideo(video, adaptor);
    session->setMicrophone(microphone);
    EXPECT_TRUE(writer->startWriting());
  }
  StreamSample frame(double seconds) {
    StreamSample sample;
    sample.presentationTime = MediaTime::fromSeconds(seconds);
    sample.frameInfo = FrameInfo{};
    sample.pixelBuffer = adaptor->pixelBufferPool().createPixelBuffer();
    return sample;
  }
  static StreamSample voice(double seconds) {
    StreamSample sample;
    sample.type = StreamOutputType::microphone;
    sample.presentationTime = MediaTime::fromSeconds(seconds);
    sample.audioBuffer = test::toneBuffer(test::floatFormat(48000, 2), 960, seconds);
    return sample;
  }
  void finish() {
    session->videoInput()->markAsFinished();
    microphone->markAsFinished();
    std::promise<void> done;
    EXPECT_TRUE(session->writer()->finishWriting([&] { done.set_value(); }));
    done.get_future().wait();
    EXPECT_EQ(session->writer()->status(), MovieWriter::Status::completed);
  }
};

// Holds a lane's queue, as an append waiting for a busy input does, until released.
class LaneHold {
public:
  explicit LaneHold(StreamOutputType type) {
    std::promise<void> holding;
    auto held = holding.get_future();
    ScreenRecorder::audioLaneQueue(type)->async(
        [released = release_.get_future().share(), holding = std::make_shared<std::promise<void>>(std::move(holding))] {
          holding->set_value();
          released.wait();
        });
    held.wait();
  }
  ~LaneHold() { releaseLane(); }
  void releaseLane() {
    if (released_) return;
    released_ = true;
    release_.set_value();
  }

private:
  std::promise<void> release_;
  bool released_ = false;
};

struct AudioLanesFixture : ::testing::Test {
  test::TempDir dir;
  test::TerminationHooks hooks;
  LaneMovie movie{dir / "lanes.mov"};
  // The slot the sample path finds its writer session in, holding the test's movie.
  std::shared_ptr<RecordingWriterSessionSlot> writerSlot = std::make_shared<RecordingWriterSessionSlot>();
  std::shared_ptr<ScreenRecorder> recorder = ScreenRecorder::create({}, writerSlot);

  void SetUp() override {
    recorder->useTerminationLifecycle(*hooks.lifecycle);
    writerSlot->publish(movie.session);
    recorder->sampleAdmission().activate(kStreamID, false);
  }
  // Hands `sample` over as the stream would and lets the processing queue take it, but not the lanes.
  void deliver(const StreamSample& sample) {
    recorder->streamDidOutputSample(kStreamID, sample, sample.type);
    ScreenRecorder::videoProcessingQueue()->drain();
  }
  void drainEverything() {
    bool drained = false;
    recorder->drainSampleQueues([&] { drained = true; });
    ASSERT_TRUE(test::runEventsUntil([&] { return drained; }, 20s));
  }
};

// While the microphone lane is held (its input busy), frames are still appended as they come, the
// buffers beyond the lane's bound are dropped and counted at its door, and the drain a stop runs
// does not end before the lane has run dry. Once the lane moves again the dropped span becomes
// silence in front of the next buffer, and the movie has both tracks.
TEST_F(AudioLanesFixture, ABusyMicrophoneLaneNeitherHoldsUpFramesNorGrowsWithoutBound) {
  deliver(movie.frame(1.0));  // starts the movie
  ASSERT_TRUE(movie.session->isStarted());

  const std::int64_t limit = recorder->audioLaneIntake().limit(StreamOutputType::microphone);
  constexpr std::int64_t kBeyond = 20;
  constexpr int kFrames = 30;
  LaneHold hold(StreamOutputType::microphone);
  double t = 1.0;
  for (std::int64_t i = 0; i < limit + kBeyond; ++i, t += kBufferSeconds) {
    deliver(LaneMovie::voice(t));
    if (i % 4 != 0 || i / 4 >= kFrames) continue;
    // Only the video input's own readiness may hold a frame back.
    ASSERT_TRUE(movie.session->videoInput()->waitUntilReadyForMoreMediaData(10s));
    deliver(movie.frame(1.0 + static_cast<double>(i / 4 + 1) / 30.0));
  }

  const auto held = recorder->sampleState();
  EXPECT_EQ(held.successfullyAppendedVideoFrameCount, kFrames + 1) << "frames waited for the microphone";
  EXPECT_EQ(recorder->audioLaneIntake().waiting(StreamOutputType::microphone), limit);
  EXPECT_EQ(recorder->audioLaneIntake().dropped(StreamOutputType::microphone), kBeyond);
  EXPECT_EQ(recorder->audioLaneIntake().dropped(StreamOutputType::audio), 0);
  EXPECT_EQ(recorder->sampleIntake().dropped(StreamOutputType::microphone), 0) << "the stream's door dropped instead";

  bool drained = false;
  recorder->drainSampleQueues([&] { drained = true; });
  test::runEventsFor(200ms);
  EXPECT_FALSE(drained) << "the drain passed a lane that still held buffers";
  hold.releaseLane();
  ASSERT_TRUE(test::runEventsUntil([&] { return drained; }, 20s));
  EXPECT_EQ(recorder->audioLaneIntake().waiting(StreamOutputType::microphone), 0);
  EXPECT_EQ(recorder->sampleState().microphoneCaptureDiagnostics.receivedBufferCount, limit)
      << "the lane counts what reached it; its door counts the rest";

  // The next buffer that reaches a ready input is preceded by at least the dropped span as silence
  // (buffers the input refused at its own gate while the lane caught up add theirs).
  ASSERT_TRUE(movie.microphone->waitUntilReadyForMoreMediaData(10s));
  const double infillBefore = recorder->audioLanes().lane(StreamOutputType::microphone).guard().snapshot().infillSecondsTotal;
  deliver(LaneMovie::voice(t));
  drainEverything();
  EXPECT_EQ(recorder->sampleState().microphoneCaptureDiagnostics.receivedBufferCount, limit + 1);
  EXPECT_GE(recorder->audioLanes().lane(StreamOutputType::microphone).guard().snapshot().infillSecondsTotal - infillBefore,
            kBeyond * kBufferSeconds - 0.01);
  movie.finish();

  const auto tracks = MovieAsset(movie.path).loadTracks();
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 2u);
}

}  // namespace
}  // namespace qf
