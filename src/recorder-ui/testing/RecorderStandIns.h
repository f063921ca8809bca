/*
 * Lets tests run the recorder's windows with state they set by hand and calls they can count. A
 * test writes the public fields and then calls publish(), and a view that listens to changed()
 * pulls the new values through the overridden getters. Commands from a view end up in counters,
 * lists or hooks, which the test reads afterwards. Not every setter publishes, so a test that
 * depends on a refresh must check the one it uses or call publish() itself.
 */
#pragma once
// Test-only: stand-ins for the two objects the recorder's windows talk to. The recording controller
// is built in its own layer and the application shell in src/app, neither of which this layer may
// link; these keep the published values as plain fields, count the calls the windows make, and send
// `changed()` like the real ones. The shell reads the real window list (WindowFetcher) and screen
// geometry when the test links src/app and installs them.
#include "recorder-ui/RecorderServices.h"

#include <QScreen>

#include <functional>
#include <string>
#include <vector>

namespace qf::test {

class StandInRecordingControls : public RecordingControls {
public:
  // The starting state is idle, with both audio inputs on and no camera. Writing these fields
  // directly sends no signal.
  bool systemAudio = true;
  bool microphone = true;
  bool camera = false;
  int cameraState = 0;
  bool recording = false;
  bool paused = false;
  RecordingFlowPhase phase;
  double elapsed = 0;
  bool noSignalWarning = false;
  std::string noSignalText = "No microphone signal yet";
  std::optional<RecordingDiagnostics> lastError;
  bool lastErrorDiscarded = false;
  std::optional<std::string> recoveryMessage;
  bool includeScreen = false;
  std::optional<Uuid> lookID;
  bool keystrokes = false;
  bool typing = false;
  // One entry per call: an empty entry is a request for no camera, which differs from no call at
  // all.
  std::vector<std::optional<std::string>> cameraSelections;
  int stopCalls = 0, pauseCalls = 0, discardCalls = 0;
  // What the controller does when asked; the defaults only count.
  std::function<void()> onStop, onTogglePause, onDiscard;

  // Directly connected listeners run before this returns, so set all related fields first or they
  // will see a half-changed state.
  void publish() { emit changed(); }

  bool includeSystemAudio() const override { return systemAudio; }
  // Publishes even when the value is the same, so a changed() handler that always writes back
  // through a setter would call itself without end.
  void setIncludeSystemAudio(bool value) override { systemAudio = value; publish(); }
  bool includeMicrophone() const override { return microphone; }
  void setIncludeMicrophone(bool value) override { microphone = value; publish(); }
  bool includeCamera() const override { return camera; }
  int cameraToggleState() const override { return cameraState; }
  void selectCamera(const std::optional<CaptureDeviceInfo>& device) override {
    cameraSelections.push_back(device ? std::optional(device->uniqueID) : std::nullopt);
    camera = device.has_value();
    // Kept in step with `camera` only on this path; a test that writes `camera` directly must set
    // the state itself.
    cameraState = device ? 2 : 0;
    publish();
  }
  bool isRecording() const override { return recording; }
  bool isPaused() const override { return paused; }
  RecordingFlowPhase recordingFlowPhase() const override { return phase; }
  double elapsedSeconds() const override { return elapsed; }
  bool showsNoMicrophoneSignalWarning() const override { return noSignalWarning; }
  std::string noMicrophoneSignalWarningText() const override { return noSignalText; }
  // The call is counted before the hook runs. The check is needed because calling an empty
  // std::function throws. Without a hook `recording` and `phase` stay as they were, so a test that
  // needs the state to move must do it in the hook and publish.
  void stopRecording() override { ++stopCalls; if (onStop) onStop(); }
  void togglePause() override { ++pauseCalls; if (onTogglePause) onTogglePause(); }
  void discardRecording() override { ++discardCalls; if (onDiscard) onDiscard(); }
  std::optional<RecordingDiagnostics> lastRecordingError() const override { return lastError; }
  bool lastRecordingErrorWasDiscarded() const override { return lastErrorDiscarded; }
  // Both values are reset before the single signal, so no listener sees the discarded flag without
  // its error.
  void clearLastRecordingError() override { lastError.reset(); lastErrorDiscarded = false; publish(); }
  std::optional<std::string> windowSelectionRecoveryMessage() const override { return recoveryMessage; }
  void setWindowSelectionRecoveryMessage(std::optional<std::string> message) override { recoveryMessage = std::move(message); publish(); }
  // Stores without publishing, unlike the other value setters of this class.
  void setIncludeScreen(bool value) override { includeScreen = value; }
  std::optional<Uuid> nextRecordingLookID() const override { return lookID; }
  void setNextRecordingLookID(std::optional<Uuid> id) override { lookID = id; publish(); }
  bool recordKeystrokes() const override { return keystrokes; }
  void setRecordKeystrokes(bool value) override { keystrokes = value; publish(); }
  bool captureTypingSensitive() const override { return typing; }
  void setCaptureTypingSensitive(bool value) override { typing = value; publish(); }
};

class StandInRecorderShell : public RecorderShell {
public:
  bool processingSelection = false;
  std::vector<WindowInfo> windows;
  // Kept apart from `windows`: a fetched list does not become the available one until
  // setAvailableWindows is called with it. Tests replace this and the conversion below, whose
  // default returns the frame unchanged.
  std::function<std::vector<WindowInfo>()> fetchWindows = [] { return std::vector<WindowInfo>{}; };
  std::function<Rect(const WindowInfo&)> convertFrame = [](const WindowInfo& window) { return window.frame; };
  std::optional<AppStateTarget> previewTarget;
  bool micGranted = true, cameraGranted = true;
  std::string script;
  // Three states: empty, shown and hidden. An empty value is passed on as it is.
  std::optional<bool> previewVisible;
  bool cameraOnLaunch = false;
  bool keyboardFeature = true;
  bool inputMonitoringGrantedAtOnce = true;
  std::function<void()> pendingGrant;
  // Given to whatever screen is asked about, so on several screens the ids are the same unless the
  // test changes this between calls.
  std::uint32_t displayIDForScreens = 1;
  bool essentialGranted = true;

  int previewOnAllDisplaysCalls = 0, areaSelectionCalls = 0, teleprompterShows = 0, teleprompterToggles = 0,
      previewToggles = 0, updateChecks = 0, settingsShows = 0, quitCalls = 0, controlBarShows = 0,
      inputMonitoringCancels = 0, openPanelShows = 0;
  // Not owned; null until a test supplies a menu.
  QMenu* recentMenu = nullptr;
  std::vector<std::pair<Rect, AppStateTarget>> highlights;
  std::vector<DisplayScreen> recordingStarts;
  // Holds the argument of each dismissal, true meaning a return to the control bar. Nothing is
  // closed, so a panel under test stays open after it cancels.
  std::vector<bool> dismissals;
  // An empty entry is a report made without an incident.
  std::vector<std::optional<RecordingDiagnostics>> issueReports;

  void publish() { emit changed(); }

  bool isProcessingSelection() const override { return processingSelection; }
  // Hands out the list itself, so a reference or iterator into its elements does not survive
  // setAvailableWindows.
  const std::vector<WindowInfo>& availableWindows() const override { return windows; }
  void setAvailableWindows(std::vector<WindowInfo> list) override { windows = std::move(list); publish(); }
  std::vector<WindowInfo> fetchEligibleWindows() const override { return fetchWindows(); }
  Rect convertWindowFrameToScreen(const WindowInfo& window) const override { return convertFrame(window); }
  std::optional<AppStateTarget> currentPreviewTarget() const override { return previewTarget; }
  std::optional<DisplayScreen> displayScreen(const QScreen* screen) const override {
    // A null screen gives an empty result; otherwise the frame keeps the screen's offset on the
    // desktop, not just its size.
    if (!screen) return std::nullopt;
    const QRect frame = screen->geometry();
    return DisplayScreen{displayIDForScreens, screen->name().toStdString(), Rect(frame.x(), frame.y(), frame.width(), frame.height())};
  }
  bool allEssentialPermissionsGranted() const override { return essentialGranted; }
  void showRecordingPreviewOnAllDisplays() override { ++previewOnAllDisplaysCalls; }
  void showAreaSelectionOverlay() override { ++areaSelectionCalls; }
  void showTargetHighlight(const Rect& frame, const AppStateTarget& target) override { highlights.emplace_back(frame, target); }
  void startRecording(const DisplayScreen& screen) override { recordingStarts.push_back(screen); }
  void dismissPreviewOverlays(bool returnToControlBar) override { dismissals.push_back(returnToControlBar); }
  void showControlBar() override { ++controlBarShows; }
  bool microphoneAccessGranted() const override { return micGranted; }
  bool cameraAccessGranted() const override { return cameraGranted; }
  std::string teleprompterText() const override { return script; }
  void showTeleprompterPanel() override { ++teleprompterShows; }
  void toggleTeleprompterPanel() override { ++teleprompterToggles; }
  std::optional<bool> cameraPreviewVisible() const override { return previewVisible; }
  // An empty state stays empty and only the call is counted; true becomes false and back. No
  // signal is sent.
  void toggleCameraPreview() override { ++previewToggles; if (previewVisible) previewVisible = !*previewVisible; }
  bool showCameraOnLaunch() const override { return cameraOnLaunch; }
  void setShowCameraOnLaunch(bool value) override { cameraOnLaunch = value; }
  bool keyboardOverlayFeatureEnabled() const override { return keyboardFeature; }
  bool requestInputMonitoring(std::function<void()> onGranted) override {
    // When access is granted at once the true result is the whole answer, and the callback is
    // neither kept nor called. Otherwise it is stored for the test to invoke as a late grant, and
    // a second request replaces the first.
    if (!inputMonitoringGrantedAtOnce) pendingGrant = std::move(onGranted);
    return inputMonitoringGrantedAtOnce;
  }
  // Counts only: a stored `pendingGrant` stays and can still be invoked.
  void cancelInputMonitoringRequest() override { ++inputMonitoringCancels; }
  void checkForUpdates() override { ++updateChecks; }
  void reportIssue(const std::optional<RecordingDiagnostics>& incident) override { issueReports.push_back(incident); }
  void showSettingsWindow() override { ++settingsShows; }
  void showOpenProjectPanel() override { ++openPanelShows; }
  QMenu* recentProjectsMenu() const override { return recentMenu; }
  void quit() override { ++quitCalls; }
};

}  // namespace qf::test
