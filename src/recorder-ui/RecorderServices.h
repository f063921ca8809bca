#pragma once
// What the recorder's windows read of, and ask of, the objects below and beside them. The views
// keep only view state; every value they show comes from these two interfaces and from the device
// manager, and every action goes back through them. The application implements them over its
// recording controller and its own shell (settings, window list, permissions, panels), so this
// layer needs nothing above it. Main thread; `changed()` is sent after any published value changed.
#include "capture/DeviceManager.h"
#include "model/AppStateTarget.h"
#include "model/RecordingDiagnostics.h"
#include "model/WindowInfo.h"
#include "platform/system/Uuid.h"
#include "recording/RecordingFlowPhase.h"

#include <QObject>

class QMenu;
class QScreen;

#include <functional>

#include <optional>
#include <string>
#include <vector>

namespace qf {

// The recording controller as the controls see it.
class RecordingControls : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  virtual bool includeSystemAudio() const = 0;
  virtual void setIncludeSystemAudio(bool value) = 0;
  virtual bool includeMicrophone() const = 0;
  virtual void setIncludeMicrophone(bool value) = 0;
  virtual bool includeCamera() const = 0;
  // 0 camera off, 1 camera on without a usable device, 2 camera on with a device.
  virtual int cameraToggleState() const = 0;
  // Passes the choice to the device manager, then turns the camera on for a device, off for none.
  virtual void selectCamera(const std::optional<CaptureDeviceInfo>& camera) = 0;

  virtual bool isRecording() const = 0;
  virtual bool isPaused() const = 0;
  virtual RecordingFlowPhase recordingFlowPhase() const = 0;
  bool isFlowTransitioning() const { return recordingFlowPhase().isTransitioning(); }
  // Recorded seconds so far: the accumulated time plus the running stretch since the last resume.
  virtual double elapsedSeconds() const = 0;
  virtual bool showsNoMicrophoneSignalWarning() const = 0;
  virtual std::string noMicrophoneSignalWarningText() const = 0;

  virtual void stopRecording() = 0;
  virtual void togglePause() = 0;
  virtual void discardRecording() = 0;

  virtual std::optional<RecordingDiagnostics> lastRecordingError() const = 0;
  virtual bool lastRecordingErrorWasDiscarded() const = 0;
  virtual void clearLastRecordingError() = 0;  // both values back to none and false
  virtual std::optional<std::string> windowSelectionRecoveryMessage() const = 0;
  virtual void setWindowSelectionRecoveryMessage(std::optional<std::string> message) = 0;
  virtual void setIncludeScreen(bool value) = 0;

  // The one-time look of the next recording; none means the default look. A start consumes it.
  virtual std::optional<Uuid> nextRecordingLookID() const = 0;
  virtual void setNextRecordingLookID(std::optional<Uuid> id) = 0;

  virtual bool recordKeystrokes() const = 0;
  virtual void setRecordKeystrokes(bool value) = 0;
  virtual bool captureTypingSensitive() const = 0;
  virtual void setCaptureTypingSensitive(bool value) = 0;

signals:
  void changed();
};

// The application shell as the controls see it: its published state and its window roles.
class RecorderShell : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  virtual bool isProcessingSelection() const = 0;
  virtual const std::vector<WindowInfo>& availableWindows() const = 0;
  virtual void setAvailableWindows(std::vector<WindowInfo> windows) = 0;
  // Reads the window list afresh. Any thread; the picker calls it off the main thread.
  virtual std::vector<WindowInfo> fetchEligibleWindows() const = 0;
  // A window-list frame (window-server pixels) in screen coordinates.
  virtual Rect convertWindowFrameToScreen(const WindowInfo& window) const = 0;
  virtual std::optional<AppStateTarget> currentPreviewTarget() const = 0;
  // The display a Qt screen shows, as the window list and the recorder name it.
  virtual std::optional<DisplayScreen> displayScreen(const QScreen* screen) const = 0;
  // Screen recording and accessibility are both granted.
  virtual bool allEssentialPermissionsGranted() const = 0;

  virtual void showRecordingPreviewOnAllDisplays() = 0;
  virtual void showAreaSelectionOverlay() = 0;
  virtual void showTargetHighlight(const Rect& frame, const AppStateTarget& target) = 0;
  virtual void startRecording(const DisplayScreen& screen) = 0;
  virtual void dismissPreviewOverlays(bool returnToControlBar) = 0;
  virtual void showControlBar() = 0;

  virtual bool microphoneAccessGranted() const = 0;
  virtual bool cameraAccessGranted() const = 0;
  virtual std::string teleprompterText() const = 0;
  virtual void showTeleprompterPanel() = 0;
  virtual void toggleTeleprompterPanel() = 0;
  // None while no preview controller exists yet.
  virtual std::optional<bool> cameraPreviewVisible() const = 0;
  virtual void toggleCameraPreview() = 0;

  virtual bool showCameraOnLaunch() const = 0;
  virtual void setShowCameraOnLaunch(bool value) = 0;
  virtual bool keyboardOverlayFeatureEnabled() const = 0;
  // Asks for input monitoring; true when it is granted at once. A later grant runs `onGranted`.
  virtual bool requestInputMonitoring(std::function<void()> onGranted) = 0;
  virtual void cancelInputMonitoringRequest() = 0;
  virtual void checkForUpdates() = 0;
  virtual void reportIssue(const std::optional<RecordingDiagnostics>& incident) = 0;
  virtual void showSettingsWindow() = 0;
  // The File menu's way back to earlier projects, there also while no project is open: the open
  // panel, and the recent projects menu its owner keeps current (none where there is none).
  virtual void showOpenProjectPanel() = 0;
  virtual QMenu* recentProjectsMenu() const = 0;
  // Ends the application through its normal quit path.
  virtual void quit() = 0;

signals:
  void changed();
};

}  // namespace qf
