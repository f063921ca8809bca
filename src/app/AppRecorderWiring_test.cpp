// The application put together: the delegate with its real surfaces hosts the recorder's control
// bar over the one recording controller, and a whole recording driven through the real windows
// (Start, Pause, Resume, Stop) records the test display into a package with its project document,
// handed over to the editor; the control window's clock follows the recording, stands still while
// paused, and the window itself never shows in the movie.
#include "app/AppCameraPreview.h"
#include "app/AppDelegate.h"
#include "app/AppRecordingController.h"
#include "platform/camera/testing/CameraStandIn.h"
#include "recording/RecordingCameraPipeline.h"
#include "recording/RecordingViewModel.h"
#include "app/testing/ShellTestSupport.h"
#include "platform/system/Clock.h"
#include "recorder-ui/ControlBarView.h"
#include "recorder-ui/NativeRecordingClockView.h"
#include "recorder-ui/RecorderTexts.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QCursor>
#include <QFileDialog>
#include <QMessageBox>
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

// The open message box with this identifier, or none.
QMessageBox* openAlert(const QString& identifier) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->objectName() == identifier) return box;
  return nullptr;
}

// Waits for the alert and clicks its button titled `button` with the mouse; false when either is missing.
bool answerAlert(const QString& identifier, const QString& button) {
  QMessageBox* box = nullptr;
  if (!runEventsUntil([&] { return (box = openAlert(identifier)) != nullptr; }, 30s)) return false;
  for (QAbstractButton* candidate : box->buttons())
    if (candidate->text() == button) {
      QTest::mouseClick(candidate, Qt::LeftButton);
      return true;
    }
  return false;
}


class AppRecorderWiring : public ::testing::Test {
protected:
  AppRecorderWiring() : app_(folder_.path()) {}

  void launch(std::function<void(AppSurfaceFactories&)> adjust = {}) {
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
    app_.defaults.setBool("accessibility_prompt_shown_v1", true);
    AppSurfaceFactories surfaces = applicationSurfaces();
    if (adjust) adjust(surfaces);
    delegate_ = std::make_unique<AppDelegate>(app_.services(std::move(surfaces)));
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

// The display's Start, pressed as a user does: the display button, then Start in the ready panel.
void pressDisplayStart(AppDelegate& delegate) {
  QTest::mouseClick(buttonIn(delegate.controlBarWindow(), "quillframe.capture.display"), Qt::LeftButton);
  QAbstractButton* start = nullptr;
  ASSERT_TRUE(runEventsUntil([&] {
    for (const auto& window : delegate.previewOverlayWindows())
      if (window && window->isVisible() && (start = buttonIn(window, "quillframe.recording.start"))) return true;
    return false;
  }, 30s));
  QTest::mouseClick(start, Qt::LeftButton);
}

// Discards the running recording from the recording controls, confirming as a user does.
void discardFromTheControls(AppDelegate& delegate, AppRecordingController& controller) {
  QTest::mouseClick(buttonIn(delegate.recordingControlWindow(), "quillframe.recording.discard"), Qt::LeftButton);
  QAbstractButton* confirm = nullptr;
  ASSERT_TRUE(runEventsUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && (confirm = buttonIn(widget, "quillframe.recording.discard.confirm"))) return true;
    return false;
  }, 10s));
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return !controller.isRecording() && delegate.controlBarWindow()->isVisible(); }, 60s))
      << controller.flowPhaseLabel();
}

// The test's sound server has no microphone, and a first session records one: Start asks.
TEST_F(AppRecorderWiring, WithoutAMicrophoneCancelBringsTheBarBackAndContinuingWithoutItIsKeptForTheNextSession) {
  ASSERT_NO_FATAL_FAILURE(launch());
  controller_->viewModel().setIncludeSystemAudio(false);
  ASSERT_TRUE(controller_->viewModel().includeMicrophone());
  delegate_->showWindow(AppState::role(AppState::Role::controlBar));
  QWidget* bar = delegate_->controlBarWindow();
  ASSERT_TRUE(runEventsUntil([&] { return bar->isVisible(); }, 10s));
  auto* microphone = qobject_cast<ControlBarButton*>(buttonIn(bar, "quillframe.input.microphone-picker"));
  ASSERT_NE(microphone, nullptr);
  // On but missing: the bar says so, as Start's question does.
  EXPECT_EQ(microphone->labelText(), "Mic: Not Found");

  // Cancel: no recording, and the bar is back (the ready panel went when Start was pressed).
  ASSERT_NO_FATAL_FAILURE(pressDisplayStart(*delegate_));
  ASSERT_TRUE(answerAlert(QStringLiteral("recording.alert.inputUnavailable"), QStringLiteral("Cancel")));
  EXPECT_TRUE(runEventsUntil([&] { return bar->isVisible(); }, 10s)) << "no window left after Cancel";
  EXPECT_EQ(delegate_->currentState(), AppState::role(AppState::Role::controlBar));
  EXPECT_FALSE(controller_->isRecording());

  // Continue Without It: the recording runs without the microphone, and the bar says it is off.
  ASSERT_NO_FATAL_FAILURE(pressDisplayStart(*delegate_));
  ASSERT_TRUE(answerAlert(QStringLiteral("recording.alert.inputUnavailable"), QStringLiteral("Continue Without It")));
  ASSERT_TRUE(runEventsUntil([&] { return controller_->isRecording(); }, 60s)) << controller_->flowPhaseLabel();
  EXPECT_FALSE(controller_->viewModel().includeMicrophone());
  ASSERT_NO_FATAL_FAILURE(discardFromTheControls(*delegate_, *controller_));
  EXPECT_EQ(microphone->labelText(), "Mic Off");

  // The next session over the same settings starts without the question.
  delegate_.reset();
  controller_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_FALSE(controller_->viewModel().includeMicrophone());
  controller_->viewModel().setIncludeSystemAudio(false);
  delegate_->showWindow(AppState::role(AppState::Role::controlBar));
  bar = delegate_->controlBarWindow();
  ASSERT_TRUE(runEventsUntil([&] { return bar->isVisible(); }, 10s));
  microphone = qobject_cast<ControlBarButton*>(buttonIn(bar, "quillframe.input.microphone-picker"));
  ASSERT_NE(microphone, nullptr);
  EXPECT_EQ(microphone->labelText(), "Mic Off");
  ASSERT_NO_FATAL_FAILURE(pressDisplayStart(*delegate_));
  ASSERT_TRUE(runEventsUntil([&] { return controller_->isRecording() || openAlert(QStringLiteral("recording.alert.inputUnavailable")); }, 60s));
  EXPECT_EQ(openAlert(QStringLiteral("recording.alert.inputUnavailable")), nullptr) << "the question came back";
  if (controller_->isRecording()) {
    ASSERT_NO_FATAL_FAILURE(discardFromTheControls(*delegate_, *controller_));
  }
}

// After a restart no project is open and the editor's File menu is not on screen: the bar's menu
// opens the panel in the recordings folder, and the recent projects.
TEST_F(AppRecorderWiring, WithNoProjectOpenTheBarsMenuOpensAProjectOrARecentOne) {
  test::ScopedEnvironment environment;
  environment.setHome(folder_.path() / "home");
  const auto recordings = folder_.path() / "home" / "Documents" / "QuillframeRecordings";
  std::filesystem::create_directories(recordings);
  const auto package = test::makePackage(recordings, "Client Demo", true);
  app_.recents.noteNewRecentDocumentURL(package);
  // The package holds no real movie: the shell's own editor stands in for the real one.
  ASSERT_NO_FATAL_FAILURE(launch([](AppSurfaceFactories& surfaces) { surfaces.makeEditor = placeholderSurfaces().makeEditor; }));
  delegate_->showWindow(AppState::role(AppState::Role::controlBar));
  QWidget* bar = delegate_->controlBarWindow();
  ASSERT_TRUE(runEventsUntil([&] { return bar->isVisible(); }, 10s));
  auto* settings = qobject_cast<ControlBarButton*>(buttonIn(bar, "quillframe.settings.open"));
  ASSERT_NE(settings, nullptr);
  auto openMenuRow = [&](const char* identifier) {
    QTest::mouseClick(settings, Qt::LeftButton);
    QAbstractButton* row = nullptr;
    if (!runEventsUntil([&] { return settings->popover() && settings->popover()->isVisible() && (row = buttonIn(settings->popover(), identifier)); }, 10s))
      return false;
    QTest::mouseClick(row, Qt::LeftButton);
    return true;
  };

  // "Open...": the panel starts in the recordings folder; Escape leaves everything as it was. The
  // panel runs its own event loop, so it is answered from a timer.
  std::filesystem::path openedIn;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible() && dialog->objectName() == "openProjectPanel") {
        answer.stop();
        openedIn = dialog->directory().absolutePath().toStdString();
        QTest::keyClick(dialog, Qt::Key_Escape);
      }
  });
  answer.start(50);
  ASSERT_TRUE(openMenuRow("quillframe.file.open"));
  ASSERT_TRUE(runEventsUntil([&] { return !answer.isActive(); }, 20s));
  EXPECT_EQ(openedIn, recordings);
  runEventsFor(200ms);
  EXPECT_FALSE(delegate_->currentProjectURL().has_value());

  // "Open Recent": the recent projects drop down; choosing one opens it.
  ASSERT_TRUE(openMenuRow("quillframe.file.open-recent"));
  QMenu* recent = nullptr;
  ASSERT_TRUE(runEventsUntil([&] { return (recent = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 10s));
  QAction* demo = nullptr;
  for (QAction* action : recent->actions())
    if (action->text() == "Client Demo") demo = action;
  ASSERT_NE(demo, nullptr);
  QTest::mouseClick(recent, Qt::LeftButton, {}, recent->actionGeometry(demo).center());
  ASSERT_TRUE(runEventsUntil([&] { return delegate_->currentProjectURL().has_value(); }, 10s));
  EXPECT_TRUE(std::filesystem::equivalent(*delegate_->currentProjectURL(), package));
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
  // load the movie may be shorter by the start's latency. The engine takes the pause and the stop
  // when it handles them, a little after the clock does, and keeps what was captured until then,
  // so the movie may also run a little longer.
  EXPECT_LT(duration, activeAtStop + 1.0) << "wall time " << wallAtStop;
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

// Ctrl+Shift+P opens the "Camera Preview" window on the chosen camera (no camera exists on the
// test machine: the camera stand-in delivers its frames through the recording controller's camera
// pipeline); its context menu flips the picture through the camera settings, and Ctrl+Shift+P again
// hides it and lets the camera go.
TEST_F(AppRecorderWiring, CtrlShiftPShowsTheChosenCamerasPictureAndHidesItAgain) {
  // The stand-in's movie codec is measured here, so no measuring thread outlives the test (the
  // leak checker at exit can deadlock with a thread still encoding).
  chooseCameraCodec(160, 120, 30);
  ASSERT_NO_FATAL_FAILURE(launch());
  RecordingViewModel& model = controller_->viewModel();
  model.cameraPipeline().setSourceFactory([](const CaptureDeviceInfo&) -> std::expected<std::unique_ptr<CameraFrameSource>, CameraError> {
    return std::make_unique<test::CameraStandIn>(160, 120, 30, [](std::int64_t) { return 200; });
  });
  delegate_->showWindow(AppState::role(AppState::Role::controlBar));
  QWidget* bar = delegate_->controlBarWindow();
  // After the bar's own device refresh, which knows only the machine's cameras.
  runEventsFor(500ms);
  model.selectCamera(CaptureDeviceInfo{.uniqueID = "stand-in", .localizedName = "Camera stand-in", .hasVideo = true});
  bar->activateWindow();
  ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() != nullptr; }, 10s));

  AppCameraPreview& preview = delegate_->cameraPreview();
  QTest::keyClick(QApplication::activeWindow(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(runEventsUntil([&] { return preview.window() && preview.window()->isVisible(); }, 10s));
  CameraPreviewWindow* window = preview.window();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Camera Preview"));
  EXPECT_EQ(window->objectName(), QStringLiteral("camera-preview"));
  // The stand-in's grey fills the rounded square once its first frame arrived.
  ASSERT_TRUE(runEventsUntil([&] { return !window->status() && model.cameraPipeline().hasFirstPreviewFrame(); }, 20s))
      << (window->status() ? window->status()->title.toStdString() : "picture");
  ASSERT_TRUE(runEventsUntil([&] {
    const QColor centre = window->grab().toImage().pixelColor(100, 150);
    return std::abs(centre.red() - 200) <= 3 && std::abs(centre.blue() - 200) <= 3;
  }, 10s));
  EXPECT_EQ(window->grab().toImage().pixelColor(1, 1).alpha(), 0);  // outside the rounded corner
  EXPECT_TRUE(delegate_->cameraPreview().isVisible());

  // "Flip Horizontally" from the context menu mirrors the picture through the camera settings.
  QTimer::singleShot(100, [] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
      for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Flip Horizontally")) {
          action->trigger();
          menu->close();
        }
  });
  QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(100, 100), window->mapToGlobal(QPoint(100, 100)));
  QApplication::sendEvent(window, &request);
  EXPECT_TRUE(model.cameraSettings().isFlippedHorizontally);
  EXPECT_TRUE(runEventsUntil([&] { return window->isMirrored(); }, 5s));

  QTest::keyClick(QApplication::activeWindow() ? QApplication::activeWindow() : bar, Qt::Key_P,
                  Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(runEventsUntil([&] { return !window->isVisible(); }, 10s));
  // Not recording: the camera goes with the window.
  EXPECT_EQ(model.cameraPipeline().state().kind, CameraState::Case::idle);
}

TEST_F(AppRecorderWiring, TheCameraPreviewBeforeStartUpEndsIsItsPlaceholder) {
  app_.defaults.setBool("accessibility_prompt_shown_v1", true);
  delegate_ = std::make_unique<AppDelegate>(app_.services(applicationSurfaces()));
  AppCameraPreview& preview = delegate_->cameraPreview();
  preview.toggle();
  ASSERT_TRUE(preview.placeholder());
  ASSERT_TRUE(runEventsUntil([&] { return preview.placeholder()->isVisible(); }, 5s));
  EXPECT_EQ(preview.placeholder()->size(), QSize(200, 100));
  auto* text = preview.placeholder()->findChild<QLabel*>(QStringLiteral("camera-preview.placeholder.text"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), QStringLiteral("Initializing camera..."));
  EXPECT_EQ(preview.window(), nullptr);
  preview.toggle();
  EXPECT_FALSE(preview.placeholder()->isVisible());
}

TEST(CameraPreviewStatus, EachStateOfTheCameraHasItsText) {
  using Symbol = CameraPreviewStatus::Symbol;
  auto session = std::make_shared<const CameraSessionHandle>(CameraSessionHandle{"stand-in"});
  struct Case {
    CameraState state;
    bool firstFrame;
    int toggle;
    std::optional<CameraPreviewStatus> shown;
  };
  const std::vector<Case> cases{
      {CameraState::ready(session, "Camera stand-in"), true, 2, std::nullopt},
      {CameraState::ready(session, "Camera stand-in"), false, 2, CameraPreviewStatus{Symbol::cameraOff, "Camera Starting...", {}}},
      {CameraState::failed("The camera is in use."), false, 2, CameraPreviewStatus{Symbol::failure, "Camera Failed", "The camera is in use."}},
      {CameraState::idle(), false, 1, CameraPreviewStatus{Symbol::warning, "Preferred Camera Unavailable", {}}},
      {CameraState::idle(), false, 0, CameraPreviewStatus{Symbol::cameraOff, "No Camera Selected", {}}},
      {CameraState::initializing(), false, 2, CameraPreviewStatus{Symbol::activity, "Initializing Camera...", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cameraPreviewStatus(c.state, c.firstFrame, c.toggle), c.shown) << c.state.text();
}

}  // namespace
}  // namespace qf
