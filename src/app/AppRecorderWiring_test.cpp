// The application put together: the delegate with its real surfaces hosts the recorder's control
// bar over the one recording controller, and Start then Stop through the real windows records the
// test display into a package with its project document, opened afterwards.
#include "app/AppDelegate.h"
#include "app/AppRecordingController.h"
#include "app/testing/ShellTestSupport.h"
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

TEST_F(AppRecorderWiring, StartAndStopThroughTheWindowsMakeAnOpenedProject) {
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
  ASSERT_TRUE(runEventsUntil([&] { return controller_->isRecording() && delegate_->recordingControlWindow()->isVisible(); }, 60s))
      << controller_->flowPhaseLabel();
  EXPECT_EQ(delegate_->currentState(), AppState::role(AppState::Role::recordingControl));
  runEventsFor(1500ms);

  QTest::mouseClick(buttonIn(delegate_->recordingControlWindow(), "quillframe.recording.stop"), Qt::LeftButton);
  ASSERT_TRUE(runEventsUntil([&] { return !controller_->isRecording() && delegate_->currentProjectURL().has_value(); }, 120s))
      << controller_->flowPhaseLabel();
  const auto made = packages();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(made.front() / "project.json"));
  EXPECT_TRUE(std::filesystem::equivalent(*delegate_->currentProjectURL(), made.front()));
  ASSERT_TRUE(runEventsUntil([&] { return delegate_->videoEditorWindow()->isVisible(); }, 30s));
}

}  // namespace
}  // namespace qf
