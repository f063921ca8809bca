#pragma once
// The process's one owner of what it knows about its five permissions (screen recording,
// microphone, camera, accessibility, input monitoring): it reads each from the session, publishes
// the statuses, decides whether the two essential ones are both granted, derives the step of the
// screen-recording set-up the guidance shows, and reports a snapshot to crash reporting and
// analytics. It re-reads everything every 15 seconds and whenever the application becomes active.
// Main thread only. The probe's questions are asked on a worker thread and can take a while (a
// sound server that is slow to answer); their answers are applied here when they arrive, so the
// main thread never waits for them.
#include "app/AppLog.h"
#include "app/AppReporting.h"
#include "app/PermissionProbe.h"
#include "model/PermissionStatus.h"
#include "platform/system/UserDefaults.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct ScreenRecordingSetupStep {
  enum class Kind { awaitingToggle, needsRequest, granted };
  Kind kind = Kind::needsRequest;
  bool restartSuggested = false;     // awaitingToggle only
  bool restartAlreadyTried = false;  // awaitingToggle only
  // "needsRequest", "granted", "awaitingToggle(restartSuggested: true, restartAlreadyTried: false)"
  std::string text() const;
  bool operator==(const ScreenRecordingSetupStep&) const = default;
};

class AppPermissionCoordinator : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kBackgroundCheckInterval{15'000};

  // Runs no check; starts the background timer and listens for activation.
  AppPermissionCoordinator(UserDefaults& defaults, const AppReporting& reporting, std::shared_ptr<PermissionProbe> probe,
                           Bundle bundle = Bundle::main(),
                           std::chrono::milliseconds backgroundCheckInterval = kBackgroundCheckInterval);
  ~AppPermissionCoordinator() override;

  PermissionStatus screenRecordingStatus() const { return screenRecordingStatus_; }
  PermissionStatus microphoneStatus() const { return microphoneStatus_; }
  PermissionStatus cameraStatus() const { return cameraStatus_; }
  PermissionStatus accessibilityStatus() const { return accessibilityStatus_; }
  PermissionStatus inputMonitoringStatus() const { return inputMonitoringStatus_; }
  bool allEssentialPermissionsGranted() const { return allEssentialPermissionsGranted_; }
  const ScreenRecordingSetupStep& screenRecordingSetupStep() const { return screenRecordingSetupStep_; }
  bool accessibilityPromptShown() const { return accessibilityPromptShown_; }
  bool screenRecordingGrantHintVisible() const { return screenRecordingGrantHintVisible_; }

  void appDidBecomeActive();
  // Both start a probe and return; `permissionCheckFinished` follows once its answers are applied.
  // A request made while a probe runs is folded into one more probe after it.
  void checkAllPermissions();
  void probeScreenCapture();
  bool checkInProgress() const { return probeRunning_; }

  // Apply one permission's answer, as a probe found it.
  void checkScreenRecordingPermission(bool screenCaptureAvailable, bool logging);
  void checkMicrophonePermission(DeviceAuthorization authorization, bool logging);
  void checkCameraPermission(DeviceAuthorization authorization, bool logging);
  void checkAccessibilityPermission(bool accessibilityAvailable, bool logging);
  void checkInputMonitoringPermission(bool inputEventsAvailable, bool logging);
  void updateEssentialPermissionCache();
  void publishPermissionSnapshot();
  void setScreenRecordingSetupStep();
  void reportRestartOutcome(bool granted);
  bool screenRecordingRestartAlreadyTried() const;
  void recordInputMonitoringTransition(const std::string& origin, PermissionStatus from, PermissionStatus to,
                                       const std::string& reason);
  // The five raw statuses under "screen_recording", "accessibility", "microphone", "camera", "input_monitoring".
  Json permissionSnapshot() const;
  std::string currentBuildIdentity() const;

  // The pending input-monitoring request that the request flow opens; a grant found by the check
  // closes it and runs the handler once.
  void beginInputMonitoringRequest(std::function<void()> grantHandler, std::chrono::milliseconds pendingWindow);
  bool inputMonitoringRequestPending() const { return inputMonitoringRequestPending_; }

  // User-defaults keys.
  static constexpr std::string_view screenRecordingRequestShownDefaultsKey = "screenRecording_request_shown_v1";
  static constexpr std::string_view screenRecordingRestartBuildDefaultsKey = "screenRecording_restart_attempt_build";
  static constexpr std::string_view screenRecordingRestartReportedBuildDefaultsKey =
      "screenRecording_restart_outcome_reported_build";
  static constexpr std::string_view accessibilityPromptShownDefaultsKey = "accessibility_prompt_shown_v1";
  static constexpr std::string_view inputMonitoringConfirmedGrantDefaultsKey = "inputMonitoring_confirmed_grant";
  static constexpr std::string_view legacyInputMonitoringRequestedDefaultsKey = "inputMonitoring_requested";
  static constexpr std::string_view inputMonitoringUnavailableDefaultsKey = "inputMonitoring_unavailable_hint";
  static constexpr std::string_view essentialPermissionsCacheDefaultsKey = "allEssentialPermissionsGranted_cached";

  // ---- Requests on the user's behalf. X11 has no prompts or privacy panes: a request checks the
  // session again and the help for what is missing is shown (`helpRequested`).
  void requestMicrophoneAccess();
  void requestCameraAccess();
  void requestAccessibility();
  void requestScreenRecording();
  // What to do on this desktop for a permission's display name ("Screen Recording",
  // "Microphone", "Camera", "Accessibility", "Input Monitoring"); none for any other name.
  static std::optional<std::string> settingsHelpText(const std::string& type);
  void openSystemSettings(const std::string& type);
  // Checks every 2 seconds for at most 60 after a request.
  void startHighFrequencyPolling();
  void stopHighFrequencyPolling();
  bool highFrequencyPollingActive() const { return highFrequencyCheckTimer_ != nullptr; }
  static constexpr std::chrono::milliseconds kPollingInterval{2'000};
  static constexpr std::chrono::milliseconds kPollingWindow{60'000};
  void restartForScreenRecording();
  void trackPermissionPrompted(const std::string& type, const std::string& method);
  void trackPermissionResult(const std::string& type, PermissionStatus status);

signals:
  // The help for a permission that a request could not give, for the interface to show.
  void helpRequested(const QString& type, const QString& text);
  // Every published property announces its writes; the essential flag at every update, also
  // when its value stays the same.
  void statusesChanged();
  void allEssentialPermissionsGrantedChanged(bool granted);
  void screenRecordingSetupStepChanged();
  // The answers of one probe have been applied.
  void permissionCheckFinished();

private:
  struct ProbeRequest {
    bool permissions = false;
    bool grantHint = false;
    bool empty() const { return !permissions && !grantHint; }
  };
  struct ProbeAnswers;
  static ProbeAnswers askProbe(PermissionProbe& probe, ProbeRequest request);
  void requestProbe(ProbeRequest request);
  void startProbe();
  void applyProbeAnswers(const ProbeAnswers& answers);

  void setStatus(PermissionStatus& status, PermissionStatus value);
  void checkDevicePermission(PermissionStatus& status, DeviceAuthorization authorization, const char* name, bool logging);
  void endInputMonitoringRequest();

  UserDefaults& permissionDefaults_;
  const AppReporting& reporting_;
  std::shared_ptr<PermissionProbe> probe_;
  Bundle bundle_;
  const Logger& log_;

  PermissionStatus screenRecordingStatus_ = PermissionStatus::notDetermined;
  PermissionStatus microphoneStatus_ = PermissionStatus::notDetermined;
  PermissionStatus cameraStatus_ = PermissionStatus::notDetermined;
  PermissionStatus accessibilityStatus_ = PermissionStatus::notDetermined;
  PermissionStatus inputMonitoringStatus_ = PermissionStatus::notDetermined;
  bool allEssentialPermissionsGranted_ = false;
  ScreenRecordingSetupStep screenRecordingSetupStep_;
  bool accessibilityPromptShown_ = false;
  bool screenRecordingGrantHintVisible_ = false;
  std::string lastLoggedPermissionState_;

  QTimer backgroundCheckTimer_;
  bool inputMonitoringRequestPending_ = false;
  std::function<void()> inputMonitoringGrantHandler_;
  std::unique_ptr<QTimer> inputMonitoringExpiryTask_;

  std::unique_ptr<QTimer> highFrequencyCheckTimer_;
  std::chrono::steady_clock::time_point highFrequencyPollingStart_{};
  void afterNextCheck(std::function<void()> action);

  bool probeRunning_ = false;
  ProbeRequest pendingRequest_;
  // Answers that arrive after the coordinator is gone find this expired and are dropped.
  std::shared_ptr<AppPermissionCoordinator*> alive_ = std::make_shared<AppPermissionCoordinator*>(this);
};

}  // namespace qf
