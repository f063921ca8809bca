// The camera movie's startup buffer drained into the writer when the screen's first frame arrives:
// frames the writer cannot take yet are retried from the event loop later, never by running a
// nested loop inside the drain (which would run the controller's other work re-entrantly).
#include "recording/RecordingCameraPipeline.h"

#include "platform/camera/testing/CameraStandIn.h"
#include "platform/media/MovieReader.h"
#include "platform/system/Clock.h"
#include "platform/system/Folders.h"
#include "recording/RecordingLivenessMonitor.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace qf {
namespace {

using namespace std::chrono_literals;

TEST(RecordingCameraPipeline, TheStartupBufferDrainsFromTheEventLoopWithoutANestedLoop) {
  test::TempDir dir;
  RecordingCameraPipeline pipeline([](const CaptureDeviceInfo&) -> std::expected<std::unique_ptr<CameraFrameSource>, CameraError> {
    // A large picture keeps the encoder busy, so the writer input turns frames away for a while.
    return std::make_unique<test::CameraStandIn>(1280, 720, 30);
  });
  ASSERT_TRUE(pipeline.prepare(CaptureDeviceInfo{.uniqueID = "stand-in", .localizedName = "Stand-in Camera", .hasVideo = true},
                               true, true));
  pipeline.resetForRecording(dir / "camera.mov");
  ASSERT_TRUE(test::runEventsUntil([&] { return pipeline.counters().bufferedTotal >= 12; }, 20s));

  bool otherWorkRan = false;
  QTimer::singleShot(0, [&] { otherWorkRan = true; });
  pipeline.startWriter(hostTimeSeconds() - 0.3);
  EXPECT_FALSE(otherWorkRan) << "the drain ran the event loop inside itself";
  ASSERT_TRUE(pipeline.isWriterWriting());

  // Every buffered frame is appended or counted as dropped once the loop has run.
  ASSERT_TRUE(test::runEventsUntil([&] { return pipeline.counters().drainedAppendedTotal > 0; }, 10s));
  test::runEventsFor(1s);
  EXPECT_TRUE(otherWorkRan);
  std::optional<std::optional<bool>> finished;
  pipeline.finishWriter(20, [&](std::optional<bool> completed) { finished = completed; });
  ASSERT_TRUE(test::runEventsUntil([&] { return finished.has_value(); }, 30s));
  EXPECT_EQ(*finished, std::optional(true));
  pipeline.release(CameraPreferencePolicy::ReleaseReason::recordingFinished);

  auto reader = MovieReader::open(dir / "camera.mov", {.readsVideo = true});
  ASSERT_TRUE(reader && reader->videoTrack());
  EXPECT_EQ(reader->videoTrack()->width, 1280);
  EXPECT_GT(reader->videoTrack()->endTime.seconds(), 0.5);
}

// The codec measurement that preparing a camera starts belongs to its pipeline: a pipeline that
// goes at once stops the measurement between two frames and waits for it, so no measuring thread
// or scratch movie outlives it (one left running once held the leak checker at exit).
TEST(RecordingCameraPipeline, APipelineThatGoesAtOnceStopsItsCodecMeasurement) {
  auto measuringThreads = [] {
    const auto names = RecordingLivenessMonitor::currentThreadNames();
    return std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.starts_with("camera-codec"); });
  };
  auto scratchMovies = [] {
    std::error_code ignored;
    std::ptrdiff_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folders::privateTemporary(), ignored))
      if (entry.path().filename().string().starts_with("codec-check-")) ++count;
    return count;
  };
  ASSERT_EQ(measuringThreads(), 0);
  test::LogCapture log;
  {
    // A size no other test measures, so this pipeline starts the measurement itself.
    RecordingCameraPipeline pipeline([](const CaptureDeviceInfo&) -> std::expected<std::unique_ptr<CameraFrameSource>, CameraError> {
      return std::make_unique<test::CameraStandIn>(1920, 1088, 30);
    });
    ASSERT_TRUE(pipeline.prepare(CaptureDeviceInfo{.uniqueID = "stand-in", .localizedName = "Stand-in Camera", .hasVideo = true},
                                 true, true));
    // The thread names itself once it runs, which a loaded machine can delay; the encoder's own
    // threads, started from it, carry its name too.
    test::spinUntil([&] { return measuringThreads() >= 1; }, 10);
    EXPECT_GE(measuringThreads(), 1);
    pipeline.release(CameraPreferencePolicy::ReleaseReason::recordingFinished);
  }
  EXPECT_EQ(measuringThreads(), 0) << "the measurement outlived its pipeline";
  EXPECT_EQ(scratchMovies(), 0);
  EXPECT_EQ(log.linesWithTag("[CAMERA_CODEC] measurement stopped").size(), 1u);
  EXPECT_TRUE(log.linesWithTag("[CAMERA_CODEC] chose camera movie codec").empty());
}

}  // namespace
}  // namespace qf
