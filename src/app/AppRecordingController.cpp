/*
 * Connects one recording view model to the application delegate. Calls from the view model reach
 * the nested host, which updates the base class's own record and then passes most changes on to
 * the delegate; signals from the view model and the host come back here to open a finished
 * recording or warn the editor of a discard. The quitting flag is shared with the host by
 * reference: finishRecordingForQuit sets it before stopping, which keeps windows and projects from
 * opening on the way out.
 */
#include "app/AppRecordingController.h"

#include "app/AppDelegate.h"
#include "app/SettingsManager.h"
#include "recorder-ui/MenuBarView.h"
#include "platform/system/UserDefaults.h"

namespace qf {

// The host as the delegate sees it: the target, the devices and the window roles are the
// delegate's, read when asked rather than copied once.
class AppRecordingController::Host final : public AppRecordingHost {
public:
  // The flag and the notes are held by reference, so both must outlive the host; the controller
  // owns them and resets the host before the notes.
  Host(AppDelegate& delegate, Parts parts, const bool& quitting, AppSpeakerNotes& notes)
      : AppRecordingHost(parts), delegate_(&delegate), quitting_(quitting), notes_(notes) {}

  std::optional<AppStateTarget> currentPreviewTarget() const override {
    return delegate_ ? delegate_->currentPreviewTarget() : std::nullopt;
  }
  // Replaces the base's answer, which would be the null device pointer passed in Parts. The base's
  // microphone and camera checks call this virtual, so they see the delegate's devices too.
  DeviceManager* deviceManager() const override { return delegate_ ? delegate_->deviceManager() : nullptr; }

  void showWindow(AppState::Role role) override {
    // The base goes first, so the role is recorded and its signal sent even when the checks below
    // show no window.
    AppRecordingHost::showWindow(role);
    // The editor opens through the handed-over project; while quitting nothing new is shown.
    if (!delegate_ || quitting_ || role == AppState::Role::videoEditor) return;
    // A delegate already in the role's state is left alone.
    if (delegate_->currentState() == AppState::role(role)) return;
    delegate_->showWindow(AppState::role(role));
  }
  void setCurrentProject(const ProjectStore::Paths& paths, const PackageManifest& manifest, bool autosave) override {
    // The base stores its copy and emits currentProjectChanged before the delegate hears of the
    // project.
    AppRecordingHost::setCurrentProject(paths, manifest, autosave);
    if (delegate_) delegate_->setCurrentProject(paths, manifest, autosave);
  }
  void clearCurrentProject() override {
    AppRecordingHost::clearCurrentProject();
    if (delegate_) delegate_->clearCurrentProject();
  }
  void recordingPhaseChanged(const RecordingFlowPhase& phase) override { notes_.recordingPhaseChanged(phase); }
  void noteRecentProject(const std::filesystem::path& packageURL) override {
    // The list is stored before the delegate is told to refresh, so a refresh that reads the
    // defaults finds the new entry.
    AppRecordingHost::noteRecentProject(packageURL);
    if (delegate_) delegate_->refreshRecentProjects();
  }

private:
  // Turns null when the delegate is destroyed, hence the check before each use.
  QPointer<AppDelegate> delegate_;
  const bool& quitting_;
  AppSpeakerNotes& notes_;
};

AppRecordingController::AppRecordingController(AppDelegate& delegate, std::shared_ptr<ScreenRecorder> recorder)
    : delegate_(&delegate) {
  // The recorder is copied here because the view model takes it by move further down. Without
  // defaults from the delegate the notes fall back to the standard ones, whereas the host is given
  // the null pointer and stores nothing.
  speakerNotes_ = std::make_unique<AppSpeakerNotes>(
      recorder, delegate.services().defaults ? *delegate.services().defaults : UserDefaults::standard());
  // The device slot is null on purpose: Host overrides deviceManager().
  host_ = std::make_unique<Host>(delegate,
                                 AppRecordingHost::Parts{delegate.permissionCoordinator(), nullptr, &SettingsManager::shared(),
                                                         delegate.services().defaults, &highlight_, &delegate.cameraPreview()},
                                 quitting_, *speakerNotes_);
  viewModel_ = std::make_unique<RecordingViewModel>(*host_, std::move(recorder), alerts_);
  controls_ = std::make_unique<RecordingViewModelControls>(*viewModel_);
  shell_ = std::make_unique<AppRecorderShell>(delegate);
  // The view model is also the context object, so the connection ends with it and the captured
  // controller is not called afterwards.
  QObject::connect(viewModel_.get(), &RecordingViewModel::recordingHandedOver, viewModel_.get(),
                   [this](const ProjectStore::Paths& paths) {
                     if (delegate_ && !quitting_) delegate_->openProject(paths.packageURL);
                   });
  // Switching to the editor puts the notes away (hidden, draft saved).
  QObject::connect(&delegate, &AppDelegate::currentStateChanged, viewModel_.get(), [this] {
    // The notes are reset after the view model, the context of this connection, so they still
    // exist whenever this runs.
    if (delegate_ && delegate_->currentState() == AppState::role(AppState::Role::videoEditor)) speakerNotes_->hide();
  });
  QObject::connect(host_.get(), &AppRecordingHost::recordingPackageDiscardAnnounced, host_.get(),
                   [this](const EditorDiscardTransition& transition) {
                     if (delegate_ && delegate_->editor()) delegate_->editor()->recordingPackageWillBeDiscarded(transition);
                   });
}

// Users go before what they use: the tray item refers to the shell, the controls to the view
// model, the view model to the host and alerts, and the host to the notes. Open alerts are
// dismissed first, while the view model is still there.
AppRecordingController::~AppRecordingController() {
  alerts_.dismissAll();
  tray_.reset();
  shell_.reset();
  controls_.reset();
  viewModel_.reset();
  host_.reset();
  speakerNotes_.reset();
}

AppRecordingHost& AppRecordingController::host() { return *host_; }

void AppRecordingController::ensureTrayItem() {
  if (!tray_) tray_ = std::make_unique<MenuBarItem>(*shell_);
}

void AppRecordingController::startRecording() {
  // Windows are read from the delegate at each start, so one created or replaced since the last
  // recording is picked up as a possible alert parent. If the delegate is gone the loop ends, and
  // the recording is still started.
  for (auto role : {AppState::Role::controlBar, AppState::Role::recordingControl, AppState::Role::videoEditor}) {
    if (!delegate_) break;
    QWidget* window = role == AppState::Role::controlBar         ? delegate_->controlBarWindow()
                      : role == AppState::Role::recordingControl ? delegate_->recordingControlWindow()
                                                                 : delegate_->videoEditorWindow();
    host_->setWindow(role, window);
  }
  viewModel_->startRecording();
}

void AppRecordingController::releaseCameraResources() {
  viewModel_->releaseCameraResources(CameraPreferencePolicy::ReleaseReason::editorOrBackground);
}

void AppRecordingController::finishRecordingForQuit(std::function<void()> done) {
  // With nothing to stop, done runs before this method returns and the quitting flag stays false.
  // A stop already in progress takes the path below, so done is handed to the view model instead.
  if (!viewModel_->isRecording() && !viewModel_->isStopRecordingInProgress()) {
    if (done) done();
    return;
  }
  // Set before the stop, since the stop may hand over a project or ask for a window, and both
  // paths test this flag.
  quitting_ = true;
  viewModel_->stopRecording(std::move(done));
}

std::string AppRecordingController::flowPhaseLabel() const { return viewModel_->recordingFlowPhase().label(); }

}  // namespace qf
