// The recording control window over a real recording of the test display: its buttons pause,
// resume and stop the capture engine, its clock runs with the recording, and the movie shows the
// screen under the window, never the window itself.
#include "recorder-ui/RecordingControlView.h"

#include "platform/system/Clock.h"
#include "recorder-ui/testing/RecorderStandIns.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

namespace qf {
namespace {

using namespace std::chrono_literals;

TEST(RecordingControlWindowRecording, ButtonsDriveTheEngineAndTheMovieShowsNoControlWindow) {
  test::TempDir dir;
  test::RecorderDriver driver(test::settingsIn(dir.path(), 5));
  // The controller's side of the window: the recording controller is built in its own layer, so
  // this stand-in forwards the window's commands to the engine as the controller does.
  test::StandInRecordingControls controls;
  test::StandInRecorderShell shell;
  std::optional<ScreenRecorder::StopOutcome> stopped;
  double resumedAt = 0, accumulated = 0;
  controls.onTogglePause = [&] {
    if (controls.paused) {
      driver.recorder->resumeRecording();
      resumedAt = hostTimeSeconds();
    } else {
      driver.recorder->pauseRecording();
      accumulated += hostTimeSeconds() - resumedAt;
    }
    controls.paused = !controls.paused;
    controls.phase = controls.paused ? RecordingFlowPhase::paused() : RecordingFlowPhase::recording();
    controls.publish();
  };
  controls.onStop = [&] {
    controls.phase = RecordingFlowPhase::finishing();
    controls.publish();
    stopped = driver.stop();
    controls.recording = false;
    controls.phase = RecordingFlowPhase::idle();
    controls.publish();
  };
  auto tick = [&] { controls.elapsed = accumulated + (controls.paused ? 0 : hostTimeSeconds() - resumedAt); };

  RecordingControlView window(controls, shell);
  window.move(600, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* stop = window.findChild<QAbstractButton*>("quillframe.recording.stop");
  const QPoint stopCentre = stop->mapToGlobal(stop->rect().center());

  auto started = driver.start({.target = test::displayTarget(test::testDisplay()), .baseFileName = "control-window"});
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->didStart) << started->failureStage.value_or("");
  ASSERT_TRUE(driver.waitForFirstFrame());
  resumedAt = hostTimeSeconds();
  controls.recording = true;
  controls.phase = RecordingFlowPhase::recording();
  controls.publish();
  ASSERT_TRUE(test::runEventsUntil([&] { tick(); return window.clock()->text() == "00:01"; }, 10s));
  EXPECT_TRUE(window.clock()->isTicking());

  QTest::mouseClick(window.findChild<QAbstractButton*>("quillframe.recording.pause"), Qt::LeftButton);
  EXPECT_TRUE(driver.recorder->isPaused());
  EXPECT_FALSE(window.clock()->isTicking());
  test::runEventsFor(500ms);
  QTest::mouseClick(window.findChild<QAbstractButton*>("quillframe.recording.resume"), Qt::LeftButton);
  EXPECT_FALSE(driver.recorder->isPaused());
  test::runEventsUntil([&] { tick(); return false; }, 1500ms);

  QTest::mouseClick(stop, Qt::LeftButton);
  ASSERT_TRUE(test::runEventsUntil([&] { return stopped.has_value(); }, 90s));
  ASSERT_TRUE(stopped->isCompleted());
  ASSERT_TRUE(stopped->value()->finalURL);
  EXPECT_EQ(controls.stopCalls, 1);
  const auto& movie = *stopped->value()->finalURL;
  const auto streams = test::probeStreams(movie);
  ASSERT_FALSE(streams.empty());
  // The stop button is red on screen; in the movie the screen under it shows.
  const auto underStop = test::pixelAt(movie, 0.5, stopCentre.x(), stopCentre.y());
  ASSERT_GE(underStop[0], 0) << "no frame could be read";
  EXPECT_FALSE(underStop[0] > 180 && underStop[1] < 100 && underStop[2] < 100) << "the control window was recorded";
  const QImage shown = window.grab().toImage();
  const QColor onScreen = shown.pixelColor(stop->mapTo(&window, stop->rect().center() + QPoint(0, stop->height() / 2 - 3)) *
                                           shown.devicePixelRatio());
  EXPECT_GT(onScreen.red(), 180) << "the stop button itself is red";
}

}  // namespace
}  // namespace qf
