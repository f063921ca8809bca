// The permission coordinator's requests on the user's behalf. On X11 nothing is granted by a
// prompt: the session either offers what a feature is built on or it does not. A request checks
// again, reports what it found and, for what is still missing, shows what to do instead of a
// privacy pane; polling follows the user while they fix it.
#include "app/AppPermissionCoordinator.h"

#include "app/AppDelegate.h"
#include "app/AppRelaunch.h"

#include <map>

namespace qf {

// Looks up the exact display name, including case. "Microphone" finds its text, while
// "microphone", the name used in tracking events, gives nullopt.
std::optional<std::string> AppPermissionCoordinator::settingsHelpText(const std::string& type) {
  static const std::map<std::string, std::string, std::less<>> help{
      {"Screen Recording",
       "Screen recording needs an X11 session whose server offers the MIT-SHM and Composite extensions. Log in to an "
       "X11 (Xorg) session instead of Wayland."},
      {"Accessibility",
       "Pointer shapes are read through the X server's XFixes extension. Log in to an X11 (Xorg) session."},
      {"Input Monitoring",
       "Keys and clicks are read through the X server's XInput2 extension. Log in to an X11 (Xorg) session."},
      {"Microphone",
       "The microphone is recorded through PulseAudio. Start the sound server (pulseaudio or pipewire-pulse) and "
       "check that a microphone is connected and not muted."},
      {"Camera",
       "The camera is opened through /dev/video*. Connect a camera and make sure your user may open it (the "
       "video group)."},
  };
  auto found = help.find(type);
  if (found == help.end()) return std::nullopt;
  return found->second;
}

// Opens nothing itself: it emits the text for the interface to show. An unknown name is logged as
// an error and no signal is sent.
void AppPermissionCoordinator::openSystemSettings(const std::string& type) {
  auto text = settingsHelpText(type);
  if (!text) {
    log_.error("Could not find help for permission type", {{"type", type}});
    return;
  }
  log_.info("Showing permission help", {{"type", type}});
  emit helpRequested(QString::fromStdString(type), QString::fromStdString(*text));
}

// Runs an action once, at the next permissionCheckFinished. If a probe is already running, that is
// the end of the running probe. The connection handle is shared with the lambda because connect()
// returns it only after the lambda has been built.
void AppPermissionCoordinator::afterNextCheck(std::function<void()> action) {
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(this, &AppPermissionCoordinator::permissionCheckFinished, this, [connection, action] {
    // Disconnecting before the action keeps it to a single run, even if the action starts another
    // check.
    disconnect(*connection);
    action();
  });
  // Starts the check only after the connection exists, so its finishing signal finds the action
  // waiting.
  checkAllPermissions();
}

void AppPermissionCoordinator::requestMicrophoneAccess() {
  trackPermissionPrompted("microphone", "system_prompt");
  afterNextCheck([this] {
    // Anything but granted counts as a refusal here, so notDetermined is logged as "Denied" and
    // brings up the help. The result event below still carries the exact status.
    const bool granted = microphoneStatus() == PermissionStatus::granted;
    log_.info("Microphone permission request returned", {{"result", granted ? "Granted" : "Denied"}});
    if (!granted) openSystemSettings("Microphone");
    trackPermissionResult("microphone", microphoneStatus());
  });
}

void AppPermissionCoordinator::requestCameraAccess() {
  trackPermissionPrompted("camera", "system_prompt");
  afterNextCheck([this] {
    // With no camera connected the status is notDetermined: the log says "Denied", the help is
    // shown, and the event reports notDetermined with granted false.
    const bool granted = cameraStatus() == PermissionStatus::granted;
    log_.info("Camera permission request returned", {{"result", granted ? "Granted" : "Denied"}});
    if (!granted) openSystemSettings("Camera");
    trackPermissionResult("camera", cameraStatus());
  });
}

void AppPermissionCoordinator::requestAccessibility() {
  // The first request sends two prompted events, system_prompt and then open_settings; later ones
  // send only the second. The stored flag carries this across launches, and the member is updated
  // beside it so that both agree at once.
  if (!accessibilityPromptShown_) {
    log_.info("[REQUEST] Showing the Accessibility system prompt.");
    trackPermissionPrompted("accessibility", "system_prompt");
    permissionDefaults_.setBool(accessibilityPromptShownDefaultsKey, true);
    accessibilityPromptShown_ = true;
  }
  log_.info("[REQUEST] User action: Opening System Settings for Accessibility.");
  trackPermissionPrompted("accessibility", "open_settings");
  afterNextCheck([this] {
    if (accessibilityStatus() != PermissionStatus::granted) openSystemSettings("Accessibility");
  });
}

void AppPermissionCoordinator::requestScreenRecording() {
  // A missing key counts as not shown, so the first request takes the system_prompt branch.
  const bool shownBefore = permissionDefaults_.boolValue(screenRecordingRequestShownDefaultsKey).value_or(false);
  if (shownBefore) {
    trackPermissionPrompted("screen_recording", "open_settings");
  } else {
    // Stored before the step is derived, because the step depends on this flag: once a request was
    // shown, a missing grant means awaitingToggle instead of needsRequest.
    permissionDefaults_.setBool(screenRecordingRequestShownDefaultsKey, true);
    setScreenRecordingSetupStep();
    log_.info("[REQUEST] Preparing to request Screen Recording permission.");
    trackPermissionPrompted("screen_recording", "system_prompt");
  }
  afterNextCheck([this] {
    if (screenRecordingStatus() != PermissionStatus::granted) openSystemSettings("Screen Recording");
  });
}

void AppPermissionCoordinator::startHighFrequencyPolling() {
  log_.info("[POLLING] Starting high-frequency permission polling for 60 seconds.");
  // Starting again replaces a running timer and resets the start time, so the full 60 seconds
  // begin anew.
  highFrequencyCheckTimer_ = std::make_unique<QTimer>();
  highFrequencyPollingStart_ = std::chrono::steady_clock::now();
  // Checks immediately, since the timer's first tick comes only after 2 seconds.
  checkAllPermissions();
  highFrequencyCheckTimer_->setInterval(kPollingInterval);
  connect(highFrequencyCheckTimer_.get(), &QTimer::timeout, this, [this] {
    // Measured on the steady clock, so changing the system time does not alter the window. Ticks
    // at about 2, 4 and up to 58 seconds may check; the one at about 60 stops.
    const bool windowOver = std::chrono::steady_clock::now() - highFrequencyPollingStart_ >= kPollingWindow;
    // Reads the answers applied so far, so a grant found by one tick's check ends the polling on a
    // later tick. A pending input monitoring request keeps it going even when both essential
    // permissions are granted.
    if (windowOver || (allEssentialPermissionsGranted() && !inputMonitoringRequestPending())) {
      stopHighFrequencyPolling();
      return;
    }
    log_.info("[POLLING] High-frequency check running...");
    checkAllPermissions();
  });
  highFrequencyCheckTimer_->start();
}

void AppPermissionCoordinator::stopHighFrequencyPolling() {
  // Without a timer there is nothing to stop or log, so repeated calls do no harm.
  if (!highFrequencyCheckTimer_) return;
  // Deleted later: this may run inside the timer's own tick.
  highFrequencyCheckTimer_.release()->deleteLater();
  log_.info("High-frequency polling stopped.");
}

void AppPermissionCoordinator::restartForScreenRecording() {
  // Sent before the relaunch begins, so restart_already_tried describes earlier attempts and not
  // the one starting now.
  reporting_.sendEvent("permission_action", {{"action", "restart_for_screen_recording"},
                                             {"type", "Screen Recording"},
                                             {"restart_already_tried", screenRecordingRestartAlreadyTried()},
                                             {"grant_hint_visible", screenRecordingGrantHintVisible()}});
  RelaunchRequest request;
  request.reason = "screen_recording_permission";
  // The build is stored from the relaunch callback rather than here, so asking for a restart does
  // not by itself count as an attempt. The next launch compares this value to report whether the
  // restart helped.
  request.onWillTerminate = [this] {
    permissionDefaults_.setString(screenRecordingRestartBuildDefaultsKey, currentBuildIdentity());
  };
  RelaunchEnvironment environment;
  // The application's own quit, so an open project and a recording are settled first.
  if (AppDelegate* delegate = AppDelegate::shared()) environment.terminate = [delegate] { delegate->requestQuit(); };
  relaunchApplication(request, UserDefaults::standard(), reporting_, environment);
}

void AppPermissionCoordinator::trackPermissionPrompted(const std::string& type, const std::string& method) {
  reporting_.sendEvent("permission_prompted", {{"type", type}, {"method", method}});
}

// Sends the status as text together with a separate granted flag, which is false for both denied
// and notDetermined.
void AppPermissionCoordinator::trackPermissionResult(const std::string& type, PermissionStatus status) {
  reporting_.sendEvent("permission_result",
                       {{"type", type}, {"status", std::string(toString(status))}, {"granted", status == PermissionStatus::granted}});
}

}  // namespace qf
