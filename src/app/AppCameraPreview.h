#pragma once
// The "Camera Preview" window of the application: the camera preview controller over the one
// recording controller and device manager, the window's status texts for the camera's state, its
// mirroring from the camera settings, and the placeholder shown while the application starts.
//
//   AppCameraPreview preview(delegate);
//   preview.toggle();   // Ctrl+Shift+P, the tray's "Toggle Camera Preview", the bar's popover
//
// Main thread.
#include "capture/CameraPreviewWindow.h"
#include "recording/RecordingFlowPhase.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace qf {

class AppDelegate;
class RecordingViewModel;

// What the window shows for the camera's state: none while the picture runs.
std::optional<CameraPreviewStatus> cameraPreviewStatus(const CameraState& state, bool hasFirstPreviewFrame, int cameraToggleState);

class AppCameraPreview final : public QObject, private CameraPreviewHost {
public:
  explicit AppCameraPreview(AppDelegate& delegate);
  ~AppCameraPreview() override;

  // Ctrl+Shift+P from any window of the application; before the application has finished
  // starting it shows or hides the placeholder.
  static constexpr Qt::KeyboardModifiers kShortcutModifiers = Qt::ControlModifier | Qt::ShiftModifier;
  static constexpr Qt::Key kShortcutKey = Qt::Key_P;
  void toggle();
  void show();
  void hide();
  bool isVisible() const;
  CameraPreviewWindow* window() const { return controller_.window(); }
  QWidget* placeholder() const { return placeholder_; }

protected:
  // The shortcut: a key press anywhere in the application.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  RecordingViewModel* viewModel();
  void connectViewModel();
  void refresh();
  void showPlaceholder();

  DeviceManager* deviceManager() override;
  bool hasRecordingController() override;
  bool isRecording() override;
  void selectCamera(const std::optional<CaptureDeviceInfo>& camera) override;
  bool resolveSelectedCamera() override;
  void releaseCameraResources(CameraPreferencePolicy::ReleaseReason reason) override;
  std::optional<CameraPermission> cameraPermission() override;
  void openSystemSettings(std::string_view pane) override;
  CameraPreviewDisplayLayer* previewLayer() override;

  QPointer<AppDelegate> delegate_;
  CameraPreviewController controller_;
  QPointer<QObject> connectedViewModel_;
  QPointer<QWidget> placeholder_;
};

}  // namespace qf
