// The application put together: the delegate with its real surfaces hosts the recorder's control
// bar over the one recording controller, and a whole recording driven through the real windows
// (Start, Pause, Resume, Stop) records the test display into a package with its project document,
// handed over to the editor; the control window's clock follows the recording, stands still while
// paused, and the window itself never shows in the movie.
#include "app/AppDelegate.h"
#include "app/AppRecordingController.h"
#include "app/testing/ShellTestSupport.h"
#include "platform/system/Clock.h"
#include "recorder-ui/NativeRecordingClockView.h"
#include "recorder-ui/RecorderTexts.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace qf {
namespace {

using namespace std::chrono_literals;
using test::runEventsFor;
using test::runEventsUntil;

QAbstractButton* buttonIn(QWidget* root, const char* identifier) {
  return root ? root->findChild<QAbstractButton*>(QString::fromLatin1(identifier)) : nullptr;
}

class AppRecorderWiring : public ::testing::Test {
protected:
  AppRecorderWiring() : app_(folder_.path()) {}

  void launch() {
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
    app_.defaults.setBool("accessibility_prompt_shown_v1", true);
    delegate_ = std::make_unique<AppDelegate>(app_.services(applicationSurfaces()));
    delegate_->setPermissionCoordinator(&app_.coordinator);
    delegate_->applicationDidFinishLaunching();
    ASSERT_TRUE(runEventsUntil([&] { return app_.coordinator.allEssentialPermissionsGranted(); }, 60s));
    controller_ = dynamic_cast<AppRecordingController*>(delegate_->recordingController());
    ASSERT_NE(controller_, nullptr);
    recordings_ = folder_.path() / "recordings";
    std::filesystem::create_directories(recordings_);
    controller_->host().setRecordingsFolder(recordings_);
  }

  std::vector<std::filesystem::path> packages() const {
    std::vector<std::filesystem::path> result;
    for (const auto& entry : std::filesystem::directory_iterator(recordings_))
      if (entry.path().extension() == ".quillframe") result.push_back(entry.path());
    return result;
  }

  test::TempDir folder_;
  test::AppTestServices app_;
  std::unique_ptr<AppDelegate> delegate_;
  AppRecordingController* controller_ = nullptr;
  std::filesystem::path recordings_;
};

TEST_F(AppRecorderWiring, TheControlBarIsTheRecorderBarOverTheController) {
  ASSERT_NO_FATAL_FAILURE(launch());
  QWidget* bar = delegate_->controlBarWindow();
  for (const char* identifier : {"quillframe.capture.display", "quillframe.capture.window-picker", "quillframe.capture.area",
                                 "quillframe.input.system-audio", "quillframe.input.microphone-picker",
                                 "quillframe.input.camera-picker", "quillframe.settings.open", "quillframe.app.quit"}) {
    EXPECT_NE(buttonIn(bar, identifier), nullptr) << identifier;
  }
  EXPECT_NE(buttonIn(delegate_->recordingControlWindow(), "quillframe.recording.stop"), nullptr);
  // The bar's toggles are the controller's input choices.
  const bool before = controller_->viewModel().includeSystemAudio();
  QTest::mouseClick(buttonIn(bar, "quillframe.input.system-audio"), Qt::LeftButton);
  EXPECT_EQ(controller_->viewModel().includeSystemAudio(), !before);
}

TEST_F(AppRecorderWiring, AWholeRecordingFromTheBarWithAPauseIsHandedToTheEditor) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // No sound inputs: this is about the windows and the package, not the audio lanes.
  controller_->viewModel().setIncludeMicrophone(false);
  controller_->viewModel().setIncludeSystemAudio(false);
  delegate_->showWindow(AppState::role(AppState::Role::controlBar));
  QTest::mouseClick(buttonIn(delegate_->controlBarWindow(), "quillframe.capture.display"), Qt::LeftButton);

  QAbstractButton* start = nullptr;
  ASSERT_TRUE(runEventsUntil([&] {
    for (const auto& window : delegate_->previewOverlayWindows())
      if (window && window->isVisible() && (start = buttonIn(window, "quillframe.recording.start"))) return true;
    return false;
  }, 30s));
  QTest::mouseClick(start, Qt::LeftButton);
  QWidget* controls = delegate_->recordingControlWindow();
  ASSERT_TRUE(runEventsUntil([&] { return controller_->isRecording() && controls->isVisible(); }, 60s))
      << controller_->flowPhaseLabel();
  const double startedAt = hostTimeSeconds();
  EXPECT_EQ(delegate_->currentState(), AppState::role(AppState::Role::recordingControl));
  auto* clock = controls->findChild<NativeRecordingClockView*>();
  ASSERT_NE(clock, nullptr);
  const auto& recording = controller_->viewModel();
  const auto clockShowsElapsed = [&] {
    return clock->text().toStdString() == formatRecordingClock(wholeRecordingSeconds(recording.elapsedSeconds()));
  };

  // Recording: the clock runs with the controller's elapsed time.
  ASSERT_TRUE(runEventsUntil([&] { return recording.elapsedSeconds() >= 2.2 && clockShowsElapsed(); }, 30s))
      << clock->text().toStdString() << " after " << recording.elapsedSeconds() << " s";
  EXPECT_NE(clock->text(), "00:00");
  EXPECT_TRUE(clock->isTicking());

  // Paused from the window: the clock stops on the elapsed time and stays there.
  QTest::mouseClick(buttonIn(controls, "quillframe.recording.pause"), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return recording.isPaused(); }, 10s));
  const double elapsedAtPause = recording.elapsedSeconds();
  ASSERT_TRUE(runEventsUntil(clockShowsElapsed, 5s)) << clock->text().toStdString();
  const QString pausedText = clock->text();
  EXPECT_FALSE(clock->isTicking());
  runEventsFor(3000ms);
  EXPECT_EQ(clock->text(), pausedText);
  EXPECT_LT(recording.elapsedSeconds() - elapsedAtPause, 0.05);

  // Resumed from the window: the clock runs on from where it stood.
  QAbstractButton* resume = buttonIn(controls, "quillframe.recording.resume");
  ASSERT_NE(resume, nullptr);
  QTest::mouseClick(resume, Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return !recording.isPaused(); }, 10s));
  EXPECT_TRUE(clock->isTicking());
  ASSERT_TRUE(runEventsUntil([&] { return recording.elapsedSeconds() >= elapsedAtPause + 1.5 && clockShowsElapsed(); }, 30s))
      << clock->text().toStdString();
  EXPECT_NE(clock->text(), pausedText);

  QAbstractButton* stop = buttonIn(controls, "quillframe.recording.stop");
  const QPoint stopCentre = stop->mapToGlobal(stop->rect().center());
  const double activeAtStop = recording.elapsedSeconds();
  const double wallAtStop = hostTimeSeconds() - startedAt;
  QTest::mouseClick(stop, Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return !controller_->isRecording() && delegate_->currentProjectURL().has_value(); }, 120s))
      << controller_->flowPhaseLabel();
  EXPECT_FALSE(controls->isVisible());

  // The package, and the hand-over to the editor on it.
  const auto made = packages();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(made.front() / "project.json"));
  EXPECT_TRUE(std::filesystem::equivalent(*delegate_->currentProjectURL(), made.front()));
  ASSERT_TRUE(runEventsUntil([&] { return delegate_->videoEditorWindow()->isVisible(); }, 30s));

  // The movie holds the recorded time without the 3 s pause.
  const auto movie = made.front() / "media" / "screen.mov";
  Json video;
  for (const Json& stream : test::probeStreams(movie))
    if (stream.value("codec_type", "") == "video") video = stream;
  ASSERT_TRUE(video.is_object()) << movie;
  const double duration = std::stod(video.value("duration", std::string("0")));
  // The controller's clock runs from the start command, the movie from its first frame, so under
  // load the movie may be shorter by the start's latency; never longer.
  EXPECT_LT(duration, activeAtStop + 0.5) << "wall time " << wallAtStop;
  EXPECT_GT(duration, activeAtStop - 1.75) << "wall time " << wallAtStop;
  EXPECT_LT(duration, wallAtStop - 2.0);
  // The stop button is red on screen; in the movie the desktop under it shows.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const int x = (stopCentre.x() - screen.x()) * video.value("width", 0) / screen.width();
  const int y = (stopCentre.y() - screen.y()) * video.value("height", 0) / screen.height();
  const auto underStop = test::pixelAt(movie, duration / 2, x, y);
  ASSERT_GE(underStop[0], 0) << "no frame could be read";
  EXPECT_FALSE(underStop[0] > 180 && underStop[1] < 100 && underStop[2] < 100) << "the control window was recorded";
}

}  // namespace
}  // namespace qf
