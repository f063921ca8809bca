#pragma once
// The recording session controller: takes one recording at a time from the user's Start through
// its checks, the capture engine's start, pause and resume, to the stop that finishes the media,
// moves them into the project package, writes the first project document and hands the project to
// the editor. The recorder's windows watch its published state (the change signals below) and
// call its commands; it drives the capture engine only through the engine's public operations.
//
//   RecordingViewModel controller(host, recorder, alerts);
//   controller.startRecording();            // refused or accepted; the capture starts later
//   controller.togglePause();
//   controller.stopRecording([] { ... });   // runs once the stop transaction has ended
//
// Main thread only. No command waits in a nested event loop: alerts answer through callbacks and
// the asynchronous steps of a start or stop continue in completion callbacks, each re-checking
// that its recording (start) or its stop token (stop) is still the current one.
#include "capture/AudioAssetSignalAnalysis.h"
#include "capture/CameraPreferencePolicy.h"
#include "capture/DeviceManager.h"
#include "model/CameraSettings.h"
#include "model/RecordingDiagnostics.h"
#include "recording/MicrophoneSignalNotices.h"
#include "recording/RecordingAlertPresenter.h"
#include "recording/RecordingCompositionDiagnostics.h"
#include "recording/RecordingControllerHost.h"
#include "recording/RecordingElapsedClock.h"
#include "recording/RecordingFlowPhase.h"
#include "recording/RecordingInputChoices.h"
#include "recording/RecordingStartPrompts.h"
#include "recording/RecordingStartTelemetry.h"
#include "recording/RecordingStopContexts.h"
#include "recording/RecordingStopOwnership.h"
#include "recording/RecordingStopPayloads.h"
#include "recording/RecordingTelemetryHooks.h"
#include "recording/RecordingTerminationRecords.h"
#include "recording/ScreenRecorder.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf {

class RecordingCameraPipeline;

class RecordingViewModel : public QObject {
  Q_OBJECT
public:
  // Texts of the recording control window and the interrupted-recording notice.
  static constexpr std::string_view kWindowSelectionRecoveryMessage =
      "That window closed or moved to another desktop. Choose a different window from the Window menu.";

  // Waits of a stop that must never hold the stop token for good.
  struct Timeouts {
    double cameraFinishSeconds = 10.0;
    double relocationSeconds = 60.0;
    double durationLoadSeconds = 10.0;
    double durationRetryDelaySeconds = 0.5;
    double noScreenFramesStopSeconds = 0.0;  // 0: the engine's own watchdog decides
  };

  // `recorder` may be absent (the start then fails as "screen_recorder_unavailable"); the
  // controller becomes its delegate. `alerts` shows the flow's alerts.
  RecordingViewModel(RecordingControllerHost& host, std::shared_ptr<ScreenRecorder> recorder,
                     RecordingAlertPresenter& alerts, QObject* parent = nullptr);
  ~RecordingViewModel() override;

  // ---- Input choices for the next recording (the views may set them) ----
  const RecordingInputChoices& inputChoices() const { return choices_; }
  bool includeScreen() const { return choices_.includeScreen(); }
  bool includeSystemAudio() const { return choices_.includeSystemAudio(); }
  bool includeMicrophone() const { return choices_.includeMicrophone(); }
  bool includeCamera() const { return choices_.includeCamera(); }
  bool recordKeystrokes() const { return choices_.recordKeystrokes(); }
  bool captureTypingSensitive() const { return choices_.captureTypingSensitive(); }
  void setIncludeScreen(bool value) { choices_.setIncludeScreen(value); }
  void setIncludeSystemAudio(bool value) { choices_.setIncludeSystemAudio(value); }
  // Kept for the next session too, whoever turns it (the bar, the picker, the start's question).
  void setIncludeMicrophone(bool value);
  void setIncludeCamera(bool value) { choices_.setIncludeCamera(value); }
  void setRecordKeystrokes(bool value) { choices_.setRecordKeystrokes(value); }
  void setCaptureTypingSensitive(bool value) { choices_.setCaptureTypingSensitive(value); }
  const std::optional<Uuid>& nextRecordingLookID() const { return choices_.nextRecordingLookID(); }
  void setNextRecordingLookID(std::optional<Uuid> id) { choices_.setNextRecordingLookID(std::move(id)); }
  const CameraSettings& cameraSettings() const { return choices_.cameraSettings(); }
  void setCameraSettings(CameraSettings settings) { choices_.setCameraSettings(std::move(settings)); }

  // ---- Published state ----
  bool isRecording() const { return isRecording_; }
  bool isPaused() const { return isPaused_; }
  const RecordingFlowPhase& recordingFlowPhase() const { return phase_.phase(); }
  // A start or a stop is under way: the recording controls ignore Stop, Pause and Discard.
  bool isFlowTransitioning() const { return phase_.phase().isTransitioning(); }
  bool isStopRecordingInProgress() const { return isStopRecordingInProgress_; }
  // Recording time without the paused spans; the recording clock shows it.
  double elapsedSeconds() const;
  const RecordingElapsedClock& elapsedClock() const { return elapsedClock_; }
  const std::optional<std::filesystem::path>& latestCursorDataURL() const { return latestCursorDataURL_; }
  const std::optional<std::filesystem::path>& pendingRecordingBootstrapScreenURL() const {
    return pendingRecordingBootstrapScreenURL_;
  }
  const std::optional<RecordingDiagnostics>& lastRecordingDiagnostics() const { return lastRecordingDiagnostics_; }
  // The last recording that ended in an interruption or an error; the control bar's notice shows
  // it until the user acts on it (`clearLastRecordingError`).
  const std::optional<RecordingDiagnostics>& lastRecordingError() const { return lastRecordingError_; }
  bool lastRecordingErrorWasDiscarded() const { return lastRecordingErrorWasDiscarded_; }
  void clearLastRecordingError();
  const std::optional<std::string>& windowSelectionRecoveryMessage() const { return windowSelectionRecoveryMessage_; }
  void setWindowSelectionRecoveryMessage(std::optional<std::string> message);
  const CameraState& cameraState() const { return cameraState_; }
  bool hasFirstPreviewFrame() const { return hasFirstPreviewFrame_; }
  // 0: camera off; 1: camera on without a usable device; 2: camera on with a device.
  int cameraToggleState() const;
  // The non-modal no-signal notice of the recording control window.
  bool showsNoMicrophoneSignalWarning() const { return notices_.showsNoSignalWarning(); }
  std::string noMicrophoneSignalWarningText() const { return notices_.noSignalWarningText(); }
  const std::optional<std::string>& noMicrophoneSignalWarningDeviceName() const { return notices_.deviceName(); }
  // The recording session of the running (or last) recording.
  const std::optional<std::string>& currentRecordingSessionID() const { return currentRecordingSessionID_; }
  // Essential permissions granted and a screen chosen.
  bool canStartRecording() const;

  // ---- Commands ----
  // The user's Start: checks, alerts, the package first, then the capture engine's start. Refused
  // unless the flow is idle.
  void startRecording();
  // The user's Stop. `done` runs once when this stop (or the one it joined) has ended.
  void stopRecording(std::function<void()> done = {});
  void togglePause();
  void pauseRecording() { if (!isPaused_) togglePause(); }
  void resumeRecording() { if (isPaused_) togglePause(); }
  // Stops the capture and deletes the recording's package. `done` runs once it has settled.
  void discardRecording(std::function<void()> done = {});
  // Camera choice of the camera picker; absent turns the camera off.
  void selectCamera(const std::optional<CaptureDeviceInfo>& camera);
  void releaseCameraResources(CameraPreferencePolicy::ReleaseReason reason);
  void restoreLastUsedCameraPreference(const std::optional<std::string>& cameraID);

  // ---- Hooks (tests, previews and the application set them before the first recording) ----
  RecordingTelemetryHooks& telemetryHooks() { return hooks_; }
  void setTerminalPersistence(std::function<bool(const RecordingTerminationTerminalPersistenceRequest&)> persist);
  void setTimeouts(Timeouts timeouts) { timeouts_ = timeouts; }
  // The camera frames of a recording come from the camera pipeline; a stand-in source may replace
  // the device here (no camera runs on a test machine).
  RecordingCameraPipeline& cameraPipeline() { return *camera_; }
  ScreenRecorder* screenRecorder() const { return recorder_.get(); }

signals:
  void inputChoicesChanged();
  void recordingFlowPhaseChanged(const qf::RecordingFlowPhase& phase);
  void recordingChanged(bool isRecording);
  void pausedChanged(bool isPaused);
  void stopInProgressChanged(bool inProgress);
  void lastRecordingErrorChanged();
  void lastRecordingDiagnosticsChanged();
  void windowSelectionRecoveryMessageChanged();
  void cameraStateChanged();
  void noMicrophoneSignalWarningChanged();
  void latestCursorDataURLChanged();
  // A high-priority announcement for assistive technology; the recording control window speaks it.
  void accessibilityAnnouncement(const QString& text);
  // A finished recording's project is ready in its package: the editor opens it.
  void recordingHandedOver(const qf::ProjectStore::Paths& paths);

private:
  class EngineDelegate;
  struct StartAttempt;
  struct StopTransaction;
  struct CompletionState;
  friend class EngineDelegate;
  // A stop or discard that arrives while a stop runs joins it; one that arrives while the engine starts
  // runs once the start settles. True when the request was taken that way.
  bool deferBehindStopOrStart(std::function<void()>& done, bool StartAttempt::*request, const char* line);

  // State and phases
  void transitionFlowPhase(RecordingFlowPhase next, std::string_view reason);
  void setIsRecording(bool value);
  void setIsPaused(bool value);
  void setStopInProgress(bool value);

  // Start
  void continueStartAfterPreflight(std::shared_ptr<StartAttempt> attempt);
  void runCaptureStart(std::shared_ptr<StartAttempt> attempt);
  bool applyStartOutcome(const std::optional<RecordingStartOutcome>& outcome, const RecordingPackageCleanupContext& context,
                         const std::string& sessionID, const TelemetryProperties& startProperties);
  void completeAcceptedStart(const StartAttempt& attempt);
  void placeRecordingHighlight(const AppStateTarget& target);
  void cancelStartInFlight(std::string_view reason);

  // Stop
  void performStopTransaction(std::shared_ptr<StopTransaction> transaction);
  void finishStopTransaction(std::shared_ptr<StopTransaction> transaction, bool release);
  void completeRecordingProject(std::optional<std::filesystem::path> finalURL, RecordingDiagnostics diagnostics,
                                RecordingStopViewModelCompletionContext context, RecordingStopEnginePayload payload,
                                std::function<void(RecordingStopOwnedOutcome<std::monostate>)> done);
  void continueAfterRecoveryDecision(std::shared_ptr<CompletionState> state);
  void relocateAndLoad(std::shared_ptr<CompletionState> state);
  // The finished movie's audio, analysed off the main thread and reported; not waited for.
  void analyzeRecordingAudioSignal(std::filesystem::path movie, RecordingDiagnostics diagnostics, bool microphoneRequested);
  void compareMicrophonePeaks(const AudioSignalHealthReport& report, const RecordingDiagnostics& diagnostics,
                              bool microphoneRequested);
  void loadDurationAndCreateProject(std::shared_ptr<CompletionState> state, int attempt);
  void createInitialProjectDocument(std::shared_ptr<CompletionState> state, std::optional<double> duration,
                                    std::optional<std::string> durationError);
  void settleRecordingOutcome(std::shared_ptr<CompletionState> state);
  void finishRecordingCompletion(std::shared_ptr<CompletionState> state);
  bool tokenIsCurrent(const RecordingStopOwnership::Token& token) const;
  RecordingStopViewModelCompletionContext stopCompletionContext(const RecordingStopOwnership::Token& token,
                                                                const std::optional<RecordingPackageCleanupContext>& packageContext) const;
  void logStopInvalidated(const RecordingStopOwnership::Token& token, std::string_view stage, std::string_view reason,
                          std::string_view source);
  void clearActiveStopTransaction(const RecordingStopOwnership::Token& token);
  void clearActiveRecordingPackageContext(const std::optional<RecordingPackageCleanupContext>& context);

  // Interruption
  void handleUnexpectedStreamStop(const RecordingStopOwnership::Token& token);
  void handleInterruptedRecordingFinalized(const RecordingStopEnginePayload& payload);
  void presentRecordingRecoveryAlert(const RecordingDiagnostics& diagnostics, std::function<void(bool recover)> answer);

  // Discard
  void performDiscard(std::function<void()> done);
  void settleDiscardCleanup(const std::optional<RecordingPackageCleanupContext>& context, std::string_view reason,
                            std::string_view phaseReason);

  // Pause, clock, diagnostics
  void freezeElapsedClock();

  void receiveMasterStartTime(MediaTime startTime);

  RecordingControllerHost& host_;
  std::shared_ptr<ScreenRecorder> recorder_;
  std::shared_ptr<EngineDelegate> engineDelegate_;
  RecordingAlertPresenter& alerts_;
  RecordingTelemetryHooks hooks_;
  RecordingStartPrompts startPrompts_;
  MicrophoneSignalNotices notices_;
  std::function<bool(const RecordingTerminationTerminalPersistenceRequest&)> terminalPersistence_;
  Timeouts timeouts_;

  RecordingInputChoices choices_;
  bool skipCameraForNextRecordingAttempt_ = false;
  bool captureCameraForActiveRecording_ = false;
  bool isRecording_ = false;
  bool isPaused_ = false;
  RecordingFlowPhaseState phase_;
  RecordingElapsedClock elapsedClock_;

  std::optional<std::filesystem::path> latestCursorDataURL_;
  std::optional<std::filesystem::path> pendingRecordingBootstrapScreenURL_;
  std::optional<RecordingDiagnostics> lastRecordingDiagnostics_;
  std::optional<RecordingDiagnostics> lastRecordingError_;
  bool lastRecordingErrorWasDiscarded_ = false;
  std::optional<std::string> windowSelectionRecoveryMessage_;
  CameraState cameraState_;
  bool hasFirstPreviewFrame_ = false;
  std::unique_ptr<RecordingCameraPipeline> camera_;
  RecordingCompositionDiagnostics compositionDiagnostics_;

  std::optional<std::filesystem::path> microphoneOutputURL_;
  std::optional<std::filesystem::path> cameraOutputURL_;
  std::optional<RecordingPackageCleanupContext> activeRecordingPackageContext_;
  std::optional<std::string> sessionBaseFileName_;
  std::optional<std::string> currentRecordingSessionID_;
  std::int64_t recordingAttemptCounter_ = 0;
  std::int64_t currentRecordingAttemptNumber_ = 0;
  SavedLook activeRecordingLook_;
  // The start whose capture is being started; a stop or discard while it waits cancels it.
  std::shared_ptr<StartAttempt> startInFlight_;

  bool isStopRecordingInProgress_ = false;
  std::shared_ptr<StopTransaction> activeStopTransaction_;
  std::optional<RecordingStopOwnership::Token> activeStopTransactionToken_;
  std::optional<RecordingStopViewModelCompletionContext> pendingInterruptedCompletionContext_;
  // Discards asked for while a start or stop settles; run once it has.
  std::vector<std::function<void()>> discardWaiters_;
  bool discardInProgress_ = false;
  // Discards already carried out, by recording session, so a second one reports nothing.
  std::vector<std::string> discardedSessionIDs_;

  std::optional<MediaTime> masterStartTime_;
};

}  // namespace qf
