/*
 * Joins the camera preview controller to the recording view model and the device manager, both
 * looked up through the delegate when needed, so they may appear later than this object. Until
 * start-up has finished, toggle and show work on a small placeholder window; afterwards they hide
 * it, subscribe to the view model, let the controller act and then refresh. refresh copies the
 * camera's status and mirroring to the window and runs again on either of the model's two signals.
 * The private overrides answer the controller as its host.
 */
#include "app/AppCameraPreview.h"

#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/AppPermissionCoordinator.h"
#include "app/AppRecordingController.h"
#include "recording/RecordingCameraPipeline.h"
#include "recording/RecordingViewModel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace qf {

std::optional<CameraPreviewStatus> cameraPreviewStatus(const CameraState& state, bool hasFirstPreviewFrame, int cameraToggleState) {
  using Symbol = CameraPreviewStatus::Symbol;
  switch (state.kind) {
    case CameraState::Case::ready:
      // Ready alone is not enough: without a session or a first frame the window would be blank,
      // so the starting text stays until both are there.
      if (state.session && hasFirstPreviewFrame) return std::nullopt;
      return CameraPreviewStatus{Symbol::cameraOff, QStringLiteral("Camera Starting..."), {}};
    case CameraState::Case::failed:
      return CameraPreviewStatus{Symbol::failure, QStringLiteral("Camera Failed"), QString::fromStdString(state.errorDescription)};
    case CameraState::Case::idle:
      // A toggle state of 1 with an idle camera is reported as a missing preferred camera; other
      // values read as no selection.
      if (cameraToggleState == 1) return CameraPreviewStatus{Symbol::warning, QStringLiteral("Preferred Camera Unavailable"), {}};
      return CameraPreviewStatus{Symbol::cameraOff, QStringLiteral("No Camera Selected"), {}};
    case CameraState::Case::initializing:
      return CameraPreviewStatus{Symbol::activity, QStringLiteral("Initializing Camera..."), {}};
  }
  return std::nullopt;
}

AppCameraPreview::AppCameraPreview(AppDelegate& delegate) : delegate_(&delegate), controller_(*this) {
  // Installed on the application object, so key events for its widgets pass through eventFilter
  // first; the destructor takes it off again.
  if (qApp) qApp->installEventFilter(this);
}

AppCameraPreview::~AppCameraPreview() {
  if (qApp) qApp->removeEventFilter(this);
  // The placeholder has no parent widget to delete it. The QPointer is null if it was already
  // destroyed.
  if (placeholder_) delete placeholder_.data();
}

bool AppCameraPreview::eventFilter(QObject* watched, QEvent* event) {
  // Taken before the widget with the keyboard sees it, whichever window of the application it is in.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // The keypad flag is masked out before comparing, so it does not spoil a match, while an extra
  // Alt does. Auto-repeat is refused, or holding the keys down would flip the window on and off.
  if (key->key() != kShortcutKey || (key->modifiers() & ~Qt::KeypadModifier) != kShortcutModifiers || key->isAutoRepeat())
    return false;
  toggle();
  // Consumes the key press, so the focused widget does not act on it as well.
  return true;
}

RecordingViewModel* AppCameraPreview::viewModel() {
  // Null while the delegate has no recording controller, and also when its controller is of
  // another type; callers treat both as not ready.
  auto* controller = delegate_ ? dynamic_cast<AppRecordingController*>(delegate_->recordingController()) : nullptr;
  return controller ? &controller->viewModel() : nullptr;
}

void AppCameraPreview::connectViewModel() {
  RecordingViewModel* model = viewModel();
  // toggle and show call this each time. Without the comparison every call would add another pair
  // of connections, and one camera change would refresh several times over.
  if (!model || connectedViewModel_ == model) return;
  connectedViewModel_ = model;
  connect(model, &RecordingViewModel::cameraStateChanged, this, &AppCameraPreview::refresh);
  connect(model, &RecordingViewModel::inputChoicesChanged, this, &AppCameraPreview::refresh);
}

void AppCameraPreview::refresh() {
  CameraPreviewWindow* shown = controller_.window();
  RecordingViewModel* model = viewModel();
  if (!shown || !model) return;
  shown->setStatus(cameraPreviewStatus(model->cameraPipeline().state(), model->cameraPipeline().hasFirstPreviewFrame(),
                                       model->cameraToggleState()));
  shown->setMirrored(model->cameraSettings().isFlippedHorizontally);
  // Installed once per window. The handler looks the view model up again when a flip is requested,
  // and changes one field of a copy so the other camera settings keep their values.
  if (!shown->onFlipRequested)
    shown->onFlipRequested = [this](bool mirrored) {
      if (RecordingViewModel* current = viewModel()) {
        CameraSettings settings = current->cameraSettings();
        settings.isFlippedHorizontally = mirrored;
        current->setCameraSettings(settings);
      }
    };
}

void AppCameraPreview::showPlaceholder() {
  // The window's content until the recording controller and the device manager exist.
  if (!placeholder_) {
    auto* window = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("camera-preview.placeholder"));
    window->setWindowTitle(QStringLiteral("Camera Preview"));
    window->setFixedSize(200, 100);
    auto* layout = new QVBoxLayout(window);
    layout->setAlignment(Qt::AlignCenter);
    auto* busy = new QProgressBar(window);
    // An equal minimum and maximum makes the bar show a busy animation instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(120);
    auto* text = new QLabel(QStringLiteral("Initializing camera..."), window);
    text->setObjectName(QStringLiteral("camera-preview.placeholder.text"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(busy, 0, Qt::AlignHCenter);
    layout->addWidget(text);
    placeholder_ = window;
  }
  placeholder_->show();
  placeholder_->raise();
}

void AppCameraPreview::toggle() {
  // All four conditions must hold before the controller is used, because its host methods draw on
  // the view model and the device manager.
  if (!delegate_ || !delegate_->isInitialized() || !viewModel() || !delegate_->deviceManager()) {
    if (placeholder_ && placeholder_->isVisible()) placeholder_->hide();
    else showPlaceholder();
    return;
  }
  if (placeholder_) placeholder_->hide();
  connectViewModel();
  controller_.toggle();
  // Comes after the controller's toggle, since refresh does nothing while there is no window to
  // update.
  refresh();
}

void AppCameraPreview::show() {
  if (!delegate_ || !delegate_->isInitialized() || !viewModel() || !delegate_->deviceManager()) return showPlaceholder();
  if (placeholder_) placeholder_->hide();
  connectViewModel();
  controller_.ensureWindowVisible();
  refresh();
}

void AppCameraPreview::hide() {
  if (placeholder_) placeholder_->hide();
  if (controller_.window() && controller_.window()->isVisible()) controller_.hide();
}

bool AppCameraPreview::isVisible() const {
  return (controller_.window() && controller_.window()->isVisible()) || (placeholder_ && placeholder_->isVisible());
}

DeviceManager* AppCameraPreview::deviceManager() { return delegate_ ? delegate_->deviceManager() : nullptr; }

bool AppCameraPreview::hasRecordingController() { return viewModel() != nullptr; }

bool AppCameraPreview::isRecording() {
  RecordingViewModel* model = viewModel();
  return model && model->isRecording();
}

void AppCameraPreview::selectCamera(const std::optional<CaptureDeviceInfo>& camera) {
  if (RecordingViewModel* model = viewModel()) {
    model->selectCamera(camera);
    resolveSelectedCamera();
  }
}

bool AppCameraPreview::resolveSelectedCamera() {
  RecordingViewModel* model = viewModel();
  DeviceManager* devices = deviceManager();
  if (!model || !devices) return false;
  const auto camera = devices->selectedCamera();
  if (!camera) return false;
  // With no permission coordinator the status is unknown and counts as granted, leaving it to
  // prepare to report whether the camera works. The result is true only if prepare succeeds.
  const bool authorized = cameraPermission().value_or(CameraPermission::granted) == CameraPermission::granted;
  return model->cameraPipeline().prepare(camera, true, authorized).has_value();
}

void AppCameraPreview::releaseCameraResources(CameraPreferencePolicy::ReleaseReason reason) {
  if (RecordingViewModel* model = viewModel()) model->releaseCameraResources(reason);
}

std::optional<CameraPreviewHost::CameraPermission> AppCameraPreview::cameraPermission() {
  AppPermissionCoordinator* permissions = delegate_ ? delegate_->permissionCoordinator() : nullptr;
  if (!permissions) return std::nullopt;
  switch (permissions->cameraStatus()) {
    case PermissionStatus::granted: return CameraPermission::granted;
    case PermissionStatus::denied: return CameraPermission::denied;
    // A session with no camera device, or one not asked yet, has no grant to give: the camera's
    // own opening says whether it can be used.
    case PermissionStatus::unavailable:
    case PermissionStatus::notDetermined: return CameraPermission::granted;
  }
  // Reached only for a status value outside the four cases above.
  return CameraPermission::notDetermined;
}

void AppCameraPreview::openSystemSettings(std::string_view pane) {
  if (AppPermissionCoordinator* permissions = delegate_ ? delegate_->permissionCoordinator() : nullptr)
    permissions->openSystemSettings(std::string(pane));
}

CameraPreviewDisplayLayer* AppCameraPreview::previewLayer() {
  RecordingViewModel* model = viewModel();
  // The pointer refers to a layer owned by the view model's pipeline, so it must not be kept
  // beyond the model's life.
  return model ? &model->cameraPipeline().previewRenderer().displayLayer() : nullptr;
}

}  // namespace qf
