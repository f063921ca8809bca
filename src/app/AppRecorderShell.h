#pragma once
// The shell as the recorder's windows see it: the delegate's target, window list and window roles,
// the session's window list and screen geometry, the settings and the permission coordinator.
#include "recorder-ui/RecorderServices.h"

#include <QPointer>

namespace qf {

class AppDelegate;

class AppRecorderShell final : public RecorderShell {
public:
  explicit AppRecorderShell(AppDelegate& delegate, QObject* parent = nullptr);

  bool isProcessingSelection() const override;
  const std::vector<WindowInfo>& availableWindows() const override;
  void setAvailableWindows(std::vector<WindowInfo> windows) override;
  std::vector<WindowInfo> fetchEligibleWindows() const override;
  Rect convertWindowFrameToScreen(const WindowInfo& window) const override;
  std::optional<AppStateTarget> currentPreviewTarget() const override;
  std::optional<DisplayScreen> displayScreen(const QScreen* screen) const override;
  bool allEssentialPermissionsGranted() const override;

  void showRecordingPreviewOnAllDisplays() override;
  void showAreaSelectionOverlay() override;
  void showTargetHighlight(const Rect& frame, const AppStateTarget& target) override;
  void startRecording(const DisplayScreen& screen) override;
  void dismissPreviewOverlays(bool returnToControlBar) override;
  void showControlBar() override;

  bool microphoneAccessGranted() const override;
  bool cameraAccessGranted() const override;
  std::string teleprompterText() const override;
  void showTeleprompterPanel() override;
  void toggleTeleprompterPanel() override;
  std::optional<bool> cameraPreviewVisible() const override;
  void toggleCameraPreview() override;

  bool showCameraOnLaunch() const override;
  void setShowCameraOnLaunch(bool value) override;
  bool keyboardOverlayFeatureEnabled() const override;
  // An X11 client reads the keyboard without a grant of its own.
  bool requestInputMonitoring(std::function<void()>) override { return true; }
  void cancelInputMonitoringRequest() override {}
  void checkForUpdates() override;
  void reportIssue(const std::optional<RecordingDiagnostics>& incident) override;
  void showSettingsWindow() override;
  void showOpenProjectPanel() override;
  QMenu* recentProjectsMenu() const override;
  void quit() override;

private:
  QPointer<AppDelegate> delegate_;
  std::string displayName_;
  std::vector<WindowInfo> noWindows_;
};

}  // namespace qf
