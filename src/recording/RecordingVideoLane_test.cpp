// The video lane with scripted screen samples and a real movie writer on a temporary file: no
// display is needed, so every branch of the lane is reached directly.
#include "recording/RecordingVideoLane.h"

#include "platform/media/MovieAsset.h"
#include "support/MovieBoxes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <vector>

namespace qf {
namespace {

constexpr int kFrameRate = 30;
constexpr int kWidth = 160;
constexpr int kHeight = 96;

MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds); }

// A writer with one video input, writing, its session not yet started.
struct Movie {
  std::filesystem::path path;
  std::shared_ptr<RecordingWriterSession> session;
  std::shared_ptr<PixelBufferAdaptor> adaptor;

  explicit Movie(const std::filesystem::path& file) : path(file) {
    auto created = MovieWriter::create(path);
    EXPECT_TRUE(created);
    std::shared_ptr<MovieWriter> writer = std::move(*created);
    auto video = MovieWriterInput::makeVideo({.width = kWidth, .height = kHeight, .frameRate = kFrameRate});
    EXPECT_TRUE(writer->add(video));
    adaptor = std::make_shared<PixelBufferAdaptor>(video, PixelBufferPool::Attributes{kWidth, kHeight, PixelFormat::nv12});
    session = std::make_shared<RecordingWriterSession>(writer);
    session->setVideo(video, adaptor);
    EXPECT_TRUE(writer->startWriting());
  }
  StreamSample frame(double seconds, std::uint8_t shade) {
    StreamSample sample;
    sample.presentationTime = at(seconds);
    sample.frameInfo = FrameInfo{};
    sample.pixelBuffer = adaptor->pixelBufferPool().createPixelBuffer();
    for (int plane = 0; plane < sample.pixelBuffer.planeCount(); ++plane) {
      std::uint8_t* bytes = sample.pixelBuffer.mutablePlaneData(plane);
      const std::size_t count = static_cast<std::size_t>(sample.pixelBuffer.bytesPerRow(plane)) * sample.pixelBuffer.planeHeight(plane);
      std::fill(bytes, bytes + count, shade);
    }
    return sample;
  }
  static StreamSample withStatus(double seconds, FrameStatus status) {
    StreamSample sample;
    sample.presentationTime = at(seconds);
    sample.frameInfo = FrameInfo{.status = status};
    return sample;
  }
  std::vector<test::VideoPacket> finish() {
    session->videoInput()->markAsFinished();
    std::promise<void> done;
    EXPECT_TRUE(session->writer()->finishWriting([&] { done.set_value(); }));
    done.get_future().wait();
    EXPECT_EQ(session->writer()->status(), MovieWriter::Status::completed);
    return test::videoPackets(path);
  }
};

struct LaneFixture : ::testing::Test {
  test::TempDir dir;
  RecordingPauseTimeline timeline;
  std::vector<std::pair<MediaTime, double>> sessionStarts;
  int observed = 0;
  int tagged = 0;
  int failures = 0;

  RecordingVideoLane::Hooks hooks() {
    RecordingVideoLane::Hooks hooks;
    hooks.writerSessionStarted = [this](MediaTime t, double host) { sessionStarts.emplace_back(t, host); };
    hooks.observeFrame = [this](const StreamSample&) { ++observed; };
    hooks.tagFrame = [this](PixelBuffer&) { ++tagged; };
    hooks.writerFailed = [this] { ++failures; };
    return hooks;
  }
};

// Each kind of sample is counted where it belongs, and the frames written rise strictly on the
// recording's frame grid: a frame at the last frame's time is moved one frame on, one a few
// milliseconds off its slot is put in it, and idle samples repeat the last picture in the next slot.
TEST_F(LaneFixture, SamplesAreCountedAndFramesWrittenOnTheGrid) {
  Movie movie(dir / "lane.mov");
  RecordingVideoLane lane(kFrameRate, timeline, hooks(), 1000.0);
  const double t0 = 50.0;
  struct Step {
    const char* what;
    StreamSample sample;
    double expectedWrittenSeconds;  // on the movie's timeline; NaN: nothing written
  };
  const double nothing = std::nan("");
  std::vector<Step> steps;
  steps.push_back({"an idle sample before any frame", Movie::withStatus(t0 - 0.1, FrameStatus::idle), nothing});
  steps.push_back({"the first frame", movie.frame(t0, 10), 0.0});
  steps.push_back({"the next frame", movie.frame(t0 + 1.0 / kFrameRate, 20), 1.0 / kFrameRate});
  steps.push_back({"a frame at the last frame's time", movie.frame(t0 + 1.0 / kFrameRate, 30), 2.0 / kFrameRate});
  steps.push_back({"a frame 4 ms late", movie.frame(t0 + 3.0 / kFrameRate + 0.004, 40), 3.0 / kFrameRate});
  steps.push_back({"an idle sample", Movie::withStatus(t0 + 4.0 / kFrameRate, FrameStatus::idle), 4.0 / kFrameRate});
  steps.push_back({"a blank sample", Movie::withStatus(t0 + 5.0 / kFrameRate, FrameStatus::blank), nothing});
  steps.push_back({"a frame two slots on", movie.frame(t0 + 6.0 / kFrameRate, 50), 6.0 / kFrameRate});
  StreamSample missing = Movie::withStatus(t0 + 7.0 / kFrameRate, FrameStatus::complete);
  steps.push_back({"a complete sample without pixels", missing, nothing});

  double host = 2000.0;
  for (const Step& step : steps) {
    const MediaTime before = lane.statistics().lastValidVideoPresentationTime;
    lane.process(step.sample, *movie.session, host += 0.03);
    const MediaTime after = lane.statistics().lastValidVideoPresentationTime;
    if (std::isnan(step.expectedWrittenSeconds)) {
      EXPECT_EQ(after, before) << step.what;
    } else {
      ASSERT_TRUE(after.isNumeric()) << step.what;
      EXPECT_NEAR(after.seconds() - t0, step.expectedWrittenSeconds, 1e-9) << step.what;
    }
  }

  const RecordingVideoLane::Statistics& s = lane.statistics();
  EXPECT_EQ(s.receivedVideoSampleBuffers, 9);
  EXPECT_EQ(s.receivedCompleteVideoFrames, 6);
  EXPECT_EQ(s.receivedIncompleteVideoFrames, 1);
  EXPECT_EQ(s.idleFrameCount, 2);
  EXPECT_EQ(s.skippedIdleFramesNoLastBufferOrNotReady, 1);
  EXPECT_EQ(s.appendedCompleteFrameCount, 5);
  EXPECT_EQ(s.appendedIdleFrameCount, 1);
  EXPECT_EQ(s.repeatedIdleFrameCount, 1);
  EXPECT_EQ(s.successfullyAppendedVideoFrameCount, 6);
  EXPECT_EQ(s.completeFramesMissingImageBuffer, 1);
  EXPECT_EQ(s.maxIdleStreak, 1);
  EXPECT_EQ(s.currentIdleStreak, 0);
  EXPECT_EQ(s.frameStatusCounters.at(static_cast<int>(FrameStatus::complete)), 6);
  EXPECT_EQ(s.frameStatusCounters.at(static_cast<int>(FrameStatus::idle)), 2);
  EXPECT_EQ(s.frameStatusCounters.at(static_cast<int>(FrameStatus::blank)), 1);
  EXPECT_EQ(observed, 5) << "every complete frame written is observed first";
  EXPECT_EQ(tagged, 6) << "every picture written is tagged";
  EXPECT_EQ(failures, 0);

  // The first frame started the session at its own time and anchored the pointer timeline there.
  ASSERT_EQ(sessionStarts.size(), 1u);
  EXPECT_EQ(sessionStarts[0].first, at(t0));
  EXPECT_TRUE(movie.session->isStarted());
  EXPECT_EQ(movie.session->startedHostSeconds(), sessionStarts[0].second);
  // The stream's clock is 1950 s from the host clock here, so the receive time anchors it.
  ASSERT_TRUE(s.cursorTimelineMediaOriginHostTimeSeconds);
  EXPECT_NEAR(s.cursorTimelinePTSHostOffsetSeconds, 2000.06 - t0, 1e-6);
  EXPECT_NEAR(*s.cursorTimelineMediaOriginHostTimeSeconds, 2000.06, 1e-6);

  const std::vector<test::VideoPacket> packets = movie.finish();
  ASSERT_EQ(packets.size(), 6u);
  for (std::size_t i = 1; i < packets.size(); ++i) {
    const double frames = (packets[i].seconds - packets[0].seconds) * kFrameRate;
    EXPECT_NEAR(frames, std::round(frames), 1e-3) << "frame " << i;
    EXPECT_GT(packets[i].seconds, packets[i - 1].seconds) << "frame " << i;
  }
}

// A pause is taken out of the movie: the first frame after the resume is written one frame after
// the last one before it, and the frames after it keep their spacing.
TEST_F(LaneFixture, TheFirstFrameAfterAResumeFollowsTheLastOneBeforeThePause) {
  Movie movie(dir / "pause.mov");
  RecordingVideoLane lane(kFrameRate, timeline, hooks(), 1000.0);
  const double frame = 1.0 / kFrameRate;
  lane.process(movie.frame(10.0, 10), *movie.session, 10.0);
  lane.process(movie.frame(10.0 + frame, 20), *movie.session, 10.0 + frame);
  timeline.beginPause(10.1);
  timeline.awaitBridge();
  timeline.endPause(13.1);
  lane.process(movie.frame(13.2, 30), *movie.session, 13.2);
  EXPECT_NEAR(lane.statistics().lastValidVideoPresentationTime.seconds(), 10.0 + 2 * frame, 1e-9);
  lane.process(movie.frame(13.2 + frame, 40), *movie.session, 13.2 + frame);
  EXPECT_NEAR(lane.statistics().lastValidVideoPresentationTime.seconds(), 10.0 + 3 * frame, 1e-9);
  EXPECT_NEAR(timeline.offset().seconds(), 13.2 - (10.0 + 2 * frame), 1e-6);
  EXPECT_EQ(timeline.segments().size(), 1u);
  EXPECT_EQ(movie.finish().size(), 4u);
}

// At the stop the last picture is held to the stop's moment, so the movie runs as long as the
// recording did even when the last frames before the stop never reached the lane: the held frame
// sits in the slot where the stop fell and lasts to the first slot boundary at or after it.
TEST_F(LaneFixture, TheLastPictureIsHeldToTheStop) {
  const double frame = 1.0 / kFrameRate;
  struct Case {
    const char* what;
    bool paused;           // a 3 s pause after the first second, bridged by the next frame
    bool resumeUnbridged;  // the stop comes after a resume whose bridge no sample made yet
    double stopAfterLast;  // seconds from the last frame written to the stop
    double heldSeconds;    // how much later the held frame lies than the last one; 0: none
  };
  const std::vector<Case> cases = {
      {"the stop long after the last frame", false, false, 1.51, 1.5},
      {"the stop exactly on a slot boundary", false, false, 1.0 + frame, 1.0},
      {"the stop within the last frame", false, false, 0.5 * frame, 0},
      {"the stop after a bridged pause", true, false, 0.76, 0.7 + frame},
      {"a resume waiting for its bridge", false, true, 2.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPauseTimeline pauses;
    Movie movie(dir / (std::string(c.what) + ".mov"));
    RecordingVideoLane lane(kFrameRate, pauses, hooks(), 1000.0);
    const double t0 = 20.0;
    // Each frame waits for the writer's room, so every one is written.
    auto write = [&](double t, int shade) {
      ASSERT_TRUE(movie.session->videoInput()->waitUntilReadyForMoreMediaData(std::chrono::seconds(20)));
      lane.process(movie.frame(t, static_cast<std::uint8_t>(shade)), *movie.session, t);
    };
    for (int i = 0; i <= kFrameRate; ++i) write(t0 + i * frame, i);
    double last = t0 + 1.0;
    if (c.paused) {
      pauses.beginPause(t0 + 1.05);
      pauses.awaitBridge();
      pauses.endPause(t0 + 4.0);
      write(t0 + 4.0, 99);
      last = t0 + 4.0;
    }
    if (c.resumeUnbridged) {
      pauses.beginPause(t0 + 1.05);
      pauses.awaitBridge();
      pauses.endPause(t0 + 4.0);
    }
    ASSERT_EQ(lane.statistics().successfullyAppendedVideoFrameCount, kFrameRate + (c.paused ? 2 : 1));
    const double lastOnMovie = lane.statistics().lastValidVideoPresentationTime.seconds() - t0;
    const std::int64_t writtenBefore = lane.statistics().successfullyAppendedVideoFrameCount;
    const double held = lane.holdLastFrameUntil(last + c.stopAfterLast, *movie.session);
    EXPECT_NEAR(held, c.heldSeconds, 1e-6);
    EXPECT_EQ(lane.statistics().heldFinalFrameCount, c.heldSeconds > 0 ? 1 : 0);
    EXPECT_EQ(lane.statistics().successfullyAppendedVideoFrameCount, writtenBefore + (c.heldSeconds > 0 ? 1 : 0));
    const auto packets = movie.finish();
    ASSERT_FALSE(packets.empty());
    // The movie ends at the first slot boundary at or after the stop (on the movie's timeline).
    const double stopOnMovie = lastOnMovie + c.stopAfterLast;
    const auto duration = MovieAsset(movie.path).loadDuration();
    ASSERT_TRUE(duration);
    if (c.heldSeconds > 0) {
      EXPECT_NEAR(packets.back().seconds, lastOnMovie + c.heldSeconds, 1e-3);
      EXPECT_GE(duration->seconds(), stopOnMovie - 1e-3);
      EXPECT_LE(duration->seconds(), stopOnMovie + frame + 1e-3);
    } else {
      EXPECT_NEAR(packets.back().seconds, lastOnMovie, 1e-3);
    }
  }
}

// A writer that stopped writing takes nothing more: the lane counts nothing as written, raises no
// failure for a cancellation (no writer error), and the session stays as it was.
TEST_F(LaneFixture, ACancelledWriterTakesNoFrameAndIsNoFailure) {
  Movie movie(dir / "cancelled.mov");
  RecordingVideoLane lane(kFrameRate, timeline, hooks(), 1000.0);
  lane.process(movie.frame(1.0, 10), *movie.session, 1.0);
  ASSERT_EQ(lane.statistics().successfullyAppendedVideoFrameCount, 1);
  movie.session->writer()->cancelWriting();
  lane.process(movie.frame(1.0 + 1.0 / kFrameRate, 20), *movie.session, 1.1);
  lane.process(Movie::withStatus(1.0 + 2.0 / kFrameRate, FrameStatus::idle), *movie.session, 1.2);
  EXPECT_EQ(lane.statistics().successfullyAppendedVideoFrameCount, 1);
  EXPECT_EQ(lane.statistics().repeatedIdleFrameCount, 0);
  EXPECT_NEAR(lane.statistics().lastValidVideoPresentationTime.seconds(), 1.0, 1e-9);
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(std::filesystem::exists(movie.path));
}

// The adaptive throttle's windows run on the samples' receive times: four refusals within one
// second of samples raise it a level, a second of samples without refusals lowers it, and at
// level 2 every second complete frame is dropped. The samples come faster than the wall clock
// moves, so a throttle reading the wall clock would never close a window here.
TEST_F(LaneFixture, TheAdaptiveThrottleRunsOnTheSamplesTimes) {
  Movie movie(dir / "throttle.mov");
  Movie refusing(dir / "refusing.mov");
  refusing.session->writer()->cancelWriting();  // its input is never ready: every frame is a refusal
  RecordingVideoLane lane(kFrameRate, timeline, hooks(), 1000.0);
  double pts = 10.0;
  auto feed = [&](Movie& writer, double receivedAt) {
    lane.process(movie.frame(pts += 1.0 / kFrameRate, 10), *writer.session, receivedAt);
  };
  feed(movie, 1000.05);  // the first frame starts the session; the throttle never drops it
  // Refusals received at these times, and the level after each group.
  const std::pair<std::vector<double>, int> refusals[] = {
      {{1000.1, 1000.2, 1000.3, 1000.4}, 0},          // four inside the first window
      {{1001.0}, 1},                                  // the window closes on the next sample
      {{1001.1, 1001.2, 1001.3, 1001.4, 1002.0}, 2},  // four more, then the window closes
      {{1002.1, 1002.2, 1002.3, 1002.4, 1003.0}, 2},  // no higher than the maximum
  };
  for (const auto& [receivedAt, levelAfter] : refusals) {
    for (double at : receivedAt) feed(refusing, at);
    EXPECT_EQ(lane.statistics().adaptiveThrottleLevel, levelAfter) << "after the refusals up to " << receivedAt.back();
  }

  const std::int64_t appendedBefore = lane.statistics().appendedCompleteFrameCount;
  for (int i = 0; i < 6; ++i) feed(movie, 1003.1 + 0.1 * i);
  EXPECT_EQ(lane.statistics().appendedCompleteFrameCount - appendedBefore, 3) << "every second frame dropped at level 2";
  feed(movie, 1004.0);
  EXPECT_EQ(lane.statistics().adaptiveThrottleLevel, 1) << "a window without refusals lowers it";
  feed(movie, 1005.0);
  EXPECT_EQ(lane.statistics().adaptiveThrottleLevel, 0);
}

// The session starts once, at the first frame written, whatever comes before it.
TEST(RecordingWriterSession, StartsOnceAndKeepsItsObjects) {
  test::TempDir dir;
  Movie movie(dir / "session.mov");
  RecordingWriterSession& session = *movie.session;
  EXPECT_TRUE(session.isWriting());
  EXPECT_FALSE(session.isStarted());
  EXPECT_EQ(session.startedHostSeconds(), std::nullopt);
  EXPECT_FALSE(session.appendVideo(movie.frame(1.0, 1).pixelBuffer, at(1.0))) << "no frame before the session";
  ASSERT_TRUE(session.startSession(at(1.0), 42.0));
  EXPECT_TRUE(session.startSession(at(5.0), 43.0)) << "a second start changes nothing";
  EXPECT_EQ(session.startedHostSeconds(), 42.0);
  EXPECT_TRUE(session.appendVideo(movie.frame(1.0, 1).pixelBuffer, at(1.0)));
  const RecordingWriterObjects objects = session.stopObjects(movie.path);
  EXPECT_EQ(objects.writer, session.writer());
  EXPECT_EQ(objects.videoInput, session.videoInput());
  EXPECT_EQ(objects.systemAudioInput, nullptr);
  EXPECT_TRUE(objects.isSameAs(session.stopObjects(movie.path)));
  EXPECT_FALSE(objects.isSameAs(session.stopObjects(dir / "other.mov")));

  RecordingWriterSessionSlot slot;
  EXPECT_EQ(slot.current(), nullptr);
  slot.publish(movie.session);
  EXPECT_EQ(slot.current(), movie.session);
  slot.publish(nullptr);
  EXPECT_EQ(slot.current(), nullptr);
  EXPECT_EQ(movie.finish().size(), 1u);
}

}  // namespace
}  // namespace qf
