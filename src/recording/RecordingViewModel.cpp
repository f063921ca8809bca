// The controller's state, its start (checks, alerts, the package first, the capture engine's start
// and its outcome), pause and the elapsed clock, the diagnostics tick and the no-signal notice.
#include "recording/RecordingViewModel.h"

#include "capture/DeviceManager.h"
#include "looks/LookStore.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/Uuid.h"
#include "recording/MainThread.h"
#include "recording/RecordingCameraPipeline.h"
#include "recording/RecordingTerminationLifecycle.h"
#include "recording/RecordingViewModelInternal.h"
#include "telemetry/ProductAnalytics.h"

#include <QPointer>

#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace qf {

using namespace recording_controller;

// ---- The engine's notifications, moved to the main thread before they touch the controller ----

class RecordingViewModel::EngineDelegate : public ScreenRecorderDelegate {
public:
  // The owner is held as a QPointer, which reads as null once the controller has been destroyed,
  // so the delegate neither prolongs the controller's life nor is left with a dangling pointer.
  explicit EngineDelegate(RecordingViewModel* owner) : owner_(owner) {}

  // The session ID is captured by value because the work runs later, when the engine's reference
  // argument may be gone. No session check is made here; the ID is passed on for notices_ to
  // judge.
  void microphoneSignalWarningChanged(const std::string& sessionID, bool applies) override {
    post([sessionID, applies](RecordingViewModel& c) { c.notices_.noSignalWarningChanged(sessionID, applies); });
  }
  void microphoneAudioStopped(const std::string& sessionID, const std::string& reason) override {
    post([sessionID, reason](RecordingViewModel& c) { c.notices_.microphoneAudioStopped(sessionID, reason); });
  }
  // Reaches receiveMasterStartTime, which restarts the elapsed clock and hands the same start time
  // to the camera writer, so the two tracks share one origin.
  void screenWriterDidStart(MediaTime startTime) override {
    post([startTime](RecordingViewModel& c) { c.receiveMasterStartTime(startTime); });
  }
  void noScreenFrames(const std::string& sessionID) override {
    post([sessionID](RecordingViewModel& c) {
      // Tested when the work runs, not when it is posted. If session A reports missing frames but
      // B is current by the time the main thread gets here, the report is dropped and B goes on
      // recording.
      if (c.currentRecordingSessionID_ != sessionID || !c.isRecording_) return;
      appLog().error("[REC_FLOW][NO_SCREEN_FRAMES] Stopping a recording that delivered no screen frames.",
                     {{"session", sessionID}});
      c.stopRecording();
    });
  }
  // The ownership token travels unchanged to the handler, which decides whether this stop still
  // concerns the running recording.
  void streamStoppedUnexpectedly(const RecordingStopOwnership::Token& token) override {
    post([token](RecordingViewModel& c) { c.handleUnexpectedStreamStop(token); });
  }
  void interruptedRecordingFinalized(const RecordingStopEnginePayload& payload) override {
    post([payload](RecordingViewModel& c) { c.handleInterruptedRecordingFinalized(payload); });
  }

  // Called from the controller's destructor, so that an engine callback arriving at a delegate
  // still held elsewhere posts work that finds no owner and does nothing.
  void detach() { owner_ = nullptr; }

private:
  // Carries engine callbacks over to the main thread. The pointer is copied into the closure and
  // tested there, just before the work runs, because the controller may be destroyed between
  // posting and running; a test made at the time of posting would not cover that gap.
  void post(std::function<void(RecordingViewModel&)> work) {
    QPointer<RecordingViewModel> owner = owner_;
    postToMainThread([owner, work = std::move(work)] {
      if (owner) work(*owner);
    });
  }
  QPointer<RecordingViewModel> owner_;
};

// ---- Creation ----

RecordingViewModel::RecordingViewModel(RecordingControllerHost& host, std::shared_ptr<ScreenRecorder> recorder,
                                       RecordingAlertPresenter& alerts, QObject* parent)
    : QObject(parent),
      host_(host),
      recorder_(std::move(recorder)),
      alerts_(alerts),
      startPrompts_(host_, alerts_, hooks_),
      notices_(hooks_, alerts_,
               MicrophoneSignalNotices::Host{
                   .recording = [this] {
                     // Built afresh on each call, so the notices see the flags as they are now and
                     // not as they were at construction. It carries the controller's session ID
                     // and the engine's separately, since the two can differ around a start or
                     // stop; without a recorder the engine's is empty.
                     return MicrophoneSignalNotices::Recording{
                         .isRecording = isRecording_,
                         .isStopInProgress = isStopRecordingInProgress_,
                         .isPaused = isPaused_,
                         .includeMicrophone = choices_.includeMicrophone(),
                         .elapsedSeconds = elapsedSeconds(),
                         .sessionID = currentRecordingSessionID_,
                         .engineSessionID = recorder_ ? recorder_->currentRecordingSessionID() : std::nullopt};
                   },
                   .changed = [this] { emit noMicrophoneSignalWarningChanged(); },
                   .announce = [this](const QString& text) { emit accessibilityAnnouncement(text); },
                   .alertParent = [this] { return host_.alertParentWindow(); },
                   .stopRecording = [this] { stopRecording(); }}),
      choices_([this] { emit inputChoicesChanged(); }),
      phase_([this](const RecordingFlowPhase& phase) {
        // The host hears of the phase before the signal goes out, so a directly connected slot
        // runs when the host has already been told.
        host_.recordingPhaseChanged(phase);
        emit recordingFlowPhaseChanged(phase);
      }),
      camera_(std::make_unique<RecordingCameraPipeline>()),
      compositionDiagnostics_(recorder_.get(), *camera_,
                              {.verboseLogging = [this] { return host_.verboseLogging(); },
                               .cameraPreviewVisible = [this] { return host_.isCameraPreviewVisible(); }}),
      activeRecordingLook_(SavedLook::builtInDefault()) {
  // The microphone as the user left it: "Continue Without It" is not asked again every session.
  if (const auto stored = host_.storedIncludeMicrophone()) choices_.restoreIncludeMicrophone(*stored);
  // Set even when there is no recorder, which lets the destructor call detach without a null
  // check.
  engineDelegate_ = std::make_shared<EngineDelegate>(this);
  if (recorder_) {
    // The two functions below ask the host for the current project at call time instead of holding
    // its paths. The package must therefore have been made the current project before the engine
    // needs it, which continueStartAfterPreflight does.
    recorder_->setDelegate(engineDelegate_);
    // The recording's audio health goes into the package open when the recording started.
    recorder_->setAudioHealthProjectAccess(
        {[this] { return host_.currentProjectPaths(); },
         [this](const PackageManifest& manifest) { host_.setCurrentProjectManifest(manifest); }});
  }
  // Default way of saving a termination request, replaceable through setTerminalPersistence. Just
  // the result "written" counts as success; any other result, or having no recorder, gives false.
  terminalPersistence_ = [this](const RecordingTerminationTerminalPersistenceRequest& request) {
    if (!recorder_) return false;
    return recorder_->terminationLifecycle().persist(request) == RecordingTerminationMarkerStore::MutationResult::written;
  };
  connect(camera_.get(), &RecordingCameraPipeline::stateChanged, this, [this] {
    // The state is copied before the signal, so a listener that reads the controller's cached
    // state in response gets the new value.
    cameraState_ = camera_->state();
    emit cameraStateChanged();
  });
  connect(camera_.get(), &RecordingCameraPipeline::firstPreviewFrame, this, [this] {
    hasFirstPreviewFrame_ = true;
    emit cameraStateChanged();
  });
}

// The delegate is detached while the members still exist. Work already posted holds its own
// QPointer and drops itself once the controller is gone.
RecordingViewModel::~RecordingViewModel() {
  appLogCategory("ExportDiagnostics").info("[MEMORY_LIFECYCLE] RecordingViewModel deinit called");
  engineDelegate_->detach();
}

// Replaces the function installed by the constructor, so requests sent after this call no longer
// reach the recorder's own lifecycle unless the new function passes them there.
void RecordingViewModel::setTerminalPersistence(
    std::function<bool(const RecordingTerminationTerminalPersistenceRequest&)> persist) {
  terminalPersistence_ = std::move(persist);
}

// ---- Input choices ----

void RecordingViewModel::setIncludeMicrophone(bool value) {
  // The choice is also stored with the host, and the constructor restores it from there. Dropping
  // the microphone in the preflight comes through here too, so that answer outlasts the attempt.
  choices_.setIncludeMicrophone(value);
  host_.storeIncludeMicrophone(value);
}

// Both fields are cleared together, otherwise the discarded flag of an old error would stick to
// the next one. The signal is sent even if there was no error.
void RecordingViewModel::clearLastRecordingError() {
  lastRecordingError_.reset();
  lastRecordingErrorWasDiscarded_ = false;
  emit lastRecordingErrorChanged();
}

// An empty optional removes the message. Setting the value that is already there sends no signal,
// which lets callers clear it freely on paths where it may never have been set.
void RecordingViewModel::setWindowSelectionRecoveryMessage(std::optional<std::string> message) {
  if (windowSelectionRecoveryMessage_ == message) return;
  windowSelectionRecoveryMessage_ = std::move(message);
  emit windowSelectionRecoveryMessageChanged();
}

// Gives 0 when the camera is off, 1 when it is on but no usable device is selected, and 2 when it
// is on with a device. A missing device manager, no selection and a selection with an empty ID all
// count as 1.
int RecordingViewModel::cameraToggleState() const {
  if (!choices_.includeCamera()) return 0;
  auto* devices = host_.deviceManager();
  return devices && devices->selectedCamera() && !devices->selectedCamera()->uniqueID.empty() ? 2 : 1;
}

// ---- Phase and flags ----

void RecordingViewModel::transitionFlowPhase(RecordingFlowPhase next, std::string_view reason) {
  // The phase object calls back into the function given to it in the constructor, which informs
  // the host and emits the signal. Going through this method is thus enough to keep both up to
  // date.
  phase_.transition(std::move(next), reason);
}

// The exchange stores the new value first and then compares, so slots already see it and setting
// the same value twice emits once. The microphone warning is announced as well, because its
// snapshot includes the recording flag.
void RecordingViewModel::setIsRecording(bool value) {
  if (std::exchange(isRecording_, value) != value) {
    emit recordingChanged(value);
    emit noMicrophoneSignalWarningChanged();
  }
}

// The phase receives the recording flag along with the pause flag, so the recording flag has to be
// settled before this is called; completeAcceptedStart sets them in that order.
void RecordingViewModel::setIsPaused(bool value) {
  if (std::exchange(isPaused_, value) == value) return;
  phase_.setPaused(isRecording_, value);
  emit pausedChanged(value);
}

// A stop in progress is part of the snapshot the notices read, hence the second signal whenever
// this flag changes.
void RecordingViewModel::setStopInProgress(bool value) {
  if (std::exchange(isStopRecordingInProgress_, value) == value) return;
  emit stopInProgressChanged(value);
  emit noMicrophoneSignalWarningChanged();
}

// Computed from the host time at the moment of the call. Repeated calls give growing values while
// the clock runs, with no counter to keep in step.
double RecordingViewModel::elapsedSeconds() const { return elapsedClock_.elapsed(hostTimeSeconds()); }

// Covers the screen choice and the permissions, with the coordinator tested before the grants are
// asked for. It says nothing about a missing target or a recording under way; startRecording
// checks those itself.
bool RecordingViewModel::canStartRecording() const {
  if (!choices_.includeScreen() || !host_.hasPermissionCoordinator()) return false;
  return host_.screenRecordingGranted() && host_.accessibilityGranted();
}

// ---- Start ----


void RecordingViewModel::startRecording() {
  // One shared object follows the start through the preflight, continueStartAfterPreflight,
  // runCaptureStart and the engine's answer. Later steps compare it with startInFlight_ by
  // identity to tell whether they still belong to the current start.
  auto attempt = std::make_shared<StartAttempt>();
  // The attempt number is still the previous one here, because it is raised after the preflight
  // has been accepted. With three attempts behind it, the context is made with 3, while the route
  // properties below report 3 + 1 = 4, the number this attempt will get.
  attempt->context = RecordingStartContext::make(currentRecordingAttemptNumber_, choices_.includeMicrophone(), choices_.includeCamera(),
                                                 choices_.includeSystemAudio(), true);
  const auto& context = attempt->context;
  // Sent ahead of the checks, so a request that is refused below is counted as well.
  hooks_.captureAnalyticsEvent("recording_start_requested", context.telemetryProperties());

  // One recording at a time: a start while another is starting, running or finishing is refused.
  if (phase_.phase() != RecordingFlowPhase::idle() || isRecording_ || discardInProgress_) {
    appLog().info("[REC_START_REJECTED] A recording is already under way.", {{"phase", phase_.phase().label()}});
    return;
  }
  // An idle phase does not prove that the previous recording has been wound up: the engine's stop
  // ownership and the controller's stop transaction can each outlast it. Starting over them would
  // mix two recordings' cleanup, so this refusal is also reported as a block.
  if ((recorder_ && !recorder_->recordingStopOwnership().isIdle()) || activeStopTransaction_) {
    appLog().info("[REC_START_REJECTED] Stop cleanup still owns the recording transaction.");
    startPrompts_.reportBlocked(RecordingStartBlockReason::stopCleanupOwnsTransaction, context);
    return;
  }

  // Forgets the screen file of an earlier start; a new one is set once this attempt has its own
  // package.
  pendingRecordingBootstrapScreenURL_.reset();
  attempt->invokedAt = hostTimeSeconds();
  appLog().info("[REC_START_TIMING] startRecording invoked at " + formatIsoDate(currentDate()));
  if (auto trigger = host_.recordingTriggerHostSeconds())
    appLog().info(fmt::format("[REC_START_TIMING] startRecording entered {:.3f}s after trigger.", attempt->invokedAt - *trigger));
  else
    appLog().info("[REC_START_TIMING] startRecording entered (no trigger timestamp).");

  auto* devices = host_.deviceManager();
  const bool micSelected = devices && devices->selectedMicrophone();
  // The target is read once and kept in the attempt, so a change of selection during the preflight
  // does not alter what this start records. It may still be empty here and is checked further
  // down, before anything dereferences it.
  attempt->target = host_.currentPreviewTarget();
  const std::string targetLabel = targetLabelOf(attempt->target);
  appLog().debug(fmt::format("[MIC_LIFECYCLE] Start recording triggered. IncludeMic: {}, SelectedMicPresent: {}",
                             trueFalse(choices_.includeMicrophone()), yesNo(micSelected)));
  appLog().info("[RCA_PATH][REC_START_REQUEST]",
                {{"session", context.recordingSessionID}, privateField("target", targetLabel),
                 {"includeCam", yesNo(choices_.includeCamera())}, {"includeMic", yesNo(choices_.includeMicrophone())},
                 {"includeSys", yesNo(choices_.includeSystemAudio())}});

  // Route decision: the microphone always travels inside the capture stream here.
  TelemetryProperties route{{"attempt_number", currentRecordingAttemptNumber_ + 1},
                            {"recording_session_id", context.recordingSessionID},
                            {"compiled_sck4", true},
                            {"runtime_macos15_or_later", context.runtimeStreamCarriesMicrophone},
                            {"selected_route", context.selectedRoute},
                            {"include_mic", choices_.includeMicrophone()},
                            {"include_sys_audio", choices_.includeSystemAudio()},
                            {"include_camera", choices_.includeCamera()},
                            {"selected_mic_id_present", micSelected},
                            {"telemetry_phase", "request"}};
  // The device manager's details are merged in after the fixed entries. With a map's emplace, a
  // key that is already present keeps its first value, so these details cannot overwrite the route
  // decision.
  if (devices)
    for (auto& [key, value] : devices->microphoneSelectionTelemetry()) route.emplace(key, value);
  appLog().info("[MIC_ROUTE] start decision",
                {{"session", context.recordingSessionID}, {"compiledSCK4", "YES"},
                 {"runtimeMacOS15", yesNo(context.runtimeStreamCarriesMicrophone)},
                 {"selectedRoute", context.selectedRoute}, {"includeMic", yesNo(choices_.includeMicrophone())},
                 {"includeSys", yesNo(choices_.includeSystemAudio())}, {"includeCamera", yesNo(choices_.includeCamera())},
                 {"selectedMicPresent", yesNo(micSelected)}, {"micIDPresent", yesNo(micSelected)}});
  // These texts are read out of the route properties, so this has to come after the merge above,
  // which supplies the device manager's entries.
  audioLog().notice("[MIC_SELECTION]", {{"session", context.recordingSessionID},
                                        {"origin", propertyText(route, "mic_selection_origin", false)},
                                        {"reason", propertyText(route, "mic_selection_reason", false)},
                                        {"explicitPreference", propertyText(route, "mic_selection_has_explicit_preference", true)},
                                        {"systemDefaultAvailable", propertyText(route, "mic_system_default_available", true)},
                                        {"matchesSystemDefault", propertyText(route, "mic_selected_matches_system_default", true)},
                                        {"transport", propertyText(route, "mic_device_transport", false)},
                                        {"sourceChannels", propertyText(route, "mic_source_channels", false)},
                                        {"available", propertyText(route, "mic_available_count", false)},
                                        {"virtualAvailable", propertyText(route, "mic_virtual_available_count", false)},
                                        {"fixEnabled", propertyText(route, "mic_selection_fix_enabled", true)},
                                        {"includeMic", yesNo(choices_.includeMicrophone())}});
  hooks_.setRecordingDiagnosticContext("mic_route", route);
  hooks_.addRecordingDiagnosticBreadcrumb("recording.mic_route", "Recording route selected", route);
  // The context and the breadcrumb are recorded for every start that gets this far, but the
  // analytics event is sent just for those that include the microphone.
  if (choices_.includeMicrophone()) hooks_.captureAnalyticsEvent("mic_route_decision", route);
  hooks_.addRecordingDiagnosticBreadcrumb("recording", "Recording requested", {{"target_type", targetLabel}});

  // Tested ahead of canStartRecording, which would fail for the same reasons but lead to the
  // general alert. Here the user gets the specific explanation and a button that opens the right
  // settings page.
  if (!host_.hasPermissionCoordinator() || !host_.accessibilityGranted()) {
    appLog().error("Cannot start recording: Accessibility permission is not granted.");
    appLog().info("[REC_START_TIMING] Blocked: accessibility permission not granted.");
    startPrompts_.reportBlocked(RecordingStartBlockReason::accessibilityMissing, context);
    startPrompts_.show(context, RecordingStartPrompt::accessibilityRequired,
                   {"Accessibility Permission Required",
                    "QuillframeRecorder needs Accessibility access to properly record cursor styles and detect clicks "
                    "for auto-zoom. Please enable it in System Settings.",
                    {"Open Settings", "Cancel"}, RecordingAlert::Style::warning, "recording.alert.accessibility"},
                   [this](int position) {
                     // The position is an index into the button list above: 0 opens the settings,
                     // and 1, Cancel, needs no action.
                     if (position == 0) host_.openSystemSettings("Accessibility");
                   });
    host_.showWindow(AppState::Role::controlBar);
    return;
  }
  // No alert in this case: the control bar is brought back so that the user can pick a target.
  // From here on the attempt's target can be dereferenced.
  if (!attempt->target) {
    appLog().error("No recording target selected.");
    appLog().info("[REC_START_TIMING] Blocked: no recording target selected.");
    startPrompts_.reportBlocked(RecordingStartBlockReason::noTarget, context);
    host_.showWindow(AppState::Role::controlBar);
    return;
  }
  // The coordinator and accessibility have just been checked, so what normally fails here is the
  // screen choice or the screen recording permission.
  if (!canStartRecording()) {
    appLog().error("Cannot start recording: essential permissions missing.");
    appLog().info("[REC_START_TIMING] Blocked: canStartRecording=false.");
    startPrompts_.reportBlocked(RecordingStartBlockReason::essentialPermissionsMissing, context);
    startPrompts_.show(context, RecordingStartPrompt::cannotStartRecording,
                   {"Cannot Start Recording", "Please ensure Screen Recording and Accessibility permissions are granted.",
                    {"OK", "Report This Issue…"}, RecordingAlert::Style::warning, "recording.alert.cannotStart"},
                   [this](int position) {
                     // Position 1 is the second button, the issue report; with OK nothing further
                     // happens.
                     if (position == 1) host_.openReportIssuePanel();
                   });
    return;
  }

  // The preflight may wait for the user; the phase stays idle meanwhile, so a second Start is
  // refused by the alert's modality and, should it come, by the check above once accepted.
  startInFlight_ = attempt;
  // Cleared before asking, so that a camera skipped for an earlier attempt that went no further is
  // not skipped again without a new answer.
  skipCameraForNextRecordingAttempt_ = false;
  // The answer may arrive after the controller is gone, so the callback holds a QPointer and keeps
  // just the attempt alive.
  QPointer<RecordingViewModel> self = this;
  startPrompts_.preflightInputs(context, choices_.includeMicrophone(), choices_.includeCamera(),
                                [self, attempt](RecordingStartPrompts::PreflightDecision decision) {
    if (!self) return;
    if (decision.dropMicrophone || decision.skipCamera) {
      // The two answers last differently. Dropping the microphone changes the user's stored
      // choice, while skipping the camera leaves that choice on and sets a flag for the coming
      // attempt.
      if (decision.dropMicrophone) self->setIncludeMicrophone(false);
      if (decision.skipCamera) self->skipCameraForNextRecordingAttempt_ = true;
      appLog().info("[REC_FLOW][PREFLIGHT] User continued without unavailable inputs.",
                    {{"mic", onOff(self->choices_.includeMicrophone())},
                     {"camera", onOff(self->choices_.includeCamera() && !self->skipCameraForNextRecordingAttempt_)}});
    }
    const bool proceed = decision.proceed;
    // An identity test: if the attempt was dropped or replaced while the prompt was open, the
    // answer ends here without touching the phase or the windows.
    if (self->startInFlight_ != attempt) return;
    if (!proceed) {
      self->startInFlight_.reset();
      self->transitionFlowPhase(RecordingFlowPhase::idle(), "start cancelled by unavailable-input preflight");
      // The target's windows went when Start was pressed: without the bar nothing would be left.
      self->host_.showWindow(AppState::Role::controlBar);
      return;
    }
    self->continueStartAfterPreflight(attempt);
  });
}

// Turns the accepted attempt into a package on disk, a current project and a prepared camera, then
// posts runCaptureStart. Everything that can fail without leaving files behind comes first, so the
// early returns have no package to remove.
void RecordingViewModel::continueStartAfterPreflight(std::shared_ptr<StartAttempt> attempt) {
  const auto& context = attempt->context;
  // The flow may have moved while the preflight alert was open.
  if (phase_.phase() != RecordingFlowPhase::idle() || isRecording_ ||
      (recorder_ && !recorder_->recordingStopOwnership().isIdle())) {
    appLog().info("[REC_START_REJECTED] A recording is already under way.", {{"phase", phase_.phase().label()}});
    startInFlight_.reset();
    return;
  }
  // The flag is copied before it is cleared, since it is needed once more for the release below.
  // With the camera chosen and skipped, capture becomes false, the camera is released, and the
  // cleared flag lets the next attempt use the camera again.
  const bool skipped = skipCameraForNextRecordingAttempt_;
  captureCameraForActiveRecording_ = choices_.includeCamera() && !skipCameraForNextRecordingAttempt_;
  skipCameraForNextRecordingAttempt_ = false;
  if (skipped) releaseCameraResources(CameraPreferencePolicy::ReleaseReason::previewEnded);

  // The look is loaded while the phase is still idle. A failure therefore needs no phase change,
  // just the reset of startInFlight_, and the user can start again at once.
  auto look = LookStore::shared().look(choices_.nextRecordingLookID());
  if (!look) {
    startPrompts_.reportBlocked(RecordingStartBlockReason::lookLoadFailed, context);
    startPrompts_.show(context, RecordingStartPrompt::lookLoadFailed,
                   {"Look Could Not Be Loaded", describe(look.error()), {}, RecordingAlert::Style::warning,
                    "recording.alert.lookLoadFailed"},
                   {});
    startInFlight_.reset();
    return;
  }
  activeRecordingLook_ = *look;
  // The choice applies to one recording. It is cleared after a successful load, so a failed load
  // keeps it for the next try.
  choices_.clearNextRecordingLookID();

  // Leaving idle is what makes startRecording refuse further starts. From here each failure path
  // has to bring the phase back to idle.
  transitionFlowPhase(RecordingFlowPhase::preparing(), "startRecording accepted");
  ++recordingAttemptCounter_;
  currentRecordingAttemptNumber_ = recordingAttemptCounter_;
  if (recorder_) recorder_->setCurrentRecordingAttemptNumber(static_cast<int>(currentRecordingAttemptNumber_));
  // The cursor data of the previous recording no longer applies. The signal is sent just when
  // there was a URL to clear.
  if (std::exchange(latestCursorDataURL_, std::nullopt)) emit latestCursorDataURLChanged();
  // applyStartOutcome compares this ID with the attempt's own to recognise an answer that belongs
  // to an earlier start.
  currentRecordingSessionID_ = context.recordingSessionID;

  auto* devices = host_.deviceManager();
  const bool micSelected = devices && devices->selectedMicrophone();
  // Fixed now and reused for the started and the failed event, so both describe the same request
  // even if the choices change meanwhile. The camera entry uses the decision for this attempt: a
  // camera that is chosen but skipped is reported as false.
  attempt->startProperties = {{"attempt_number", currentRecordingAttemptNumber_},
                              {"recording_session_id", context.recordingSessionID},
                              {"mode", std::string(attempt->target->kindName())},
                              {"requested_size_bucket", sizeBucketOf(*attempt->target)},
                              {"has_camera", captureCameraForActiveRecording_},
                              {"has_mic", choices_.includeMicrophone()},
                              {"has_sys_audio", choices_.includeSystemAudio()},
                              {"is_macos15_unified", context.runtimeStreamCarriesMicrophone},
                              {"compiled_sck4", true},
                              {"recording_route", context.selectedRoute},
                              {"runtime_macos15_or_later", context.runtimeStreamCarriesMicrophone},
                              {"mic_device_id_present", micSelected},
                              {"camera_device_present", captureCameraForActiveRecording_ && devices && devices->selectedCamera()},
                              {"mic_device_present", micSelected && choices_.includeMicrophone()}};

  sessionBaseFileName_ = sessionBaseFileName(currentDate());
  const std::string projectID = Uuid::random().toString();
  // A folder set by the host takes precedence; without one, the store's overload that takes no
  // folder is used.
  auto created = host_.recordingsFolder()
                     ? ProjectStore::createPackage(*host_.recordingsFolder(), *sessionBaseFileName_, projectID,
                                                   context.recordingSessionID)
                     : ProjectStore::createPackage(*sessionBaseFileName_, projectID, context.recordingSessionID);
  if (!created) {
    const std::string description = created.error().message();
    projectLog().error("[PROJECT] Failed to create project package: " + description);
    alerts_.present({"Unable to Create Project",
                     "Quillframe couldn’t create a new project file. Please check your Documents folder permissions and "
                     "try again.",
                     {"OK"}, RecordingAlert::Style::critical, "recording.alert.projectCreation"},
                    host_.alertParentWindow(), {});
    // The engine has not been called yet and no package exists, so the cleanup is limited to the
    // camera and the fields set for this attempt.
    pendingRecordingBootstrapScreenURL_.reset();
    camera_->cancelWriter();
    releaseCameraResources(CameraPreferencePolicy::ReleaseReason::recordingStartFailed);
    captureCameraForActiveRecording_ = false;
    startInFlight_.reset();
    // Listeners get the failed phase with its reason and then idle straight after. Without the
    // second step startRecording would go on refusing, because it requires the idle phase.
    transitionFlowPhase(RecordingFlowPhase::failed(std::string(RecordingFlowPhase::kProjectCreationFailed)), description);
    transitionFlowPhase(RecordingFlowPhase::idle(), "project creation failure cleanup");
    host_.showWindow(AppState::Role::controlBar);
    return;
  }
  const auto& paths = created->paths;
  // Tracks that will not be recorded get an empty URL instead of a path to a file that never
  // appears. The camera and microphone outputs below are taken from here, so both follow the same
  // decision.
  RecordingPackageCleanupContext package{paths, paths.screenRecordingURL,
                                         captureCameraForActiveRecording_ ? std::optional(paths.cameraRecordingURL) : std::nullopt,
                                         choices_.includeMicrophone() ? std::optional(paths.microphoneRecordingURL) : std::nullopt,
                                         paths.cursorDataURL};
  // Kept twice on purpose. The attempt's copy lets a late engine answer clean up its own package,
  // even when the controller's copy already describes a newer recording.
  attempt->packageContext = package;
  activeRecordingPackageContext_ = package;
  // Done before the camera and the engine start, because the audio health access set up in the
  // constructor asks for the current project, and applyStartOutcome later compares the failed
  // package with it.
  host_.setCurrentProject(paths, created->manifest, true);
  if (recorder_) {
    // Points the recorder's output into the package. Both overrides have to be in place before
    // runCaptureStart calls the engine.
    recorder_->setRecordingOutputURLOverride(paths.screenRecordingURL);
    recorder_->setCursorDataOutputURLOverride(paths.cursorDataURL);
  }
  pendingRecordingBootstrapScreenURL_ = paths.screenRecordingURL;
  appLog().info("[REC_FLOW][BOOTSTRAP]", {privateField("pendingScreen", paths.screenRecordingURL.string())});
  cameraOutputURL_ = package.cameraURL;
  microphoneOutputURL_ = package.microphoneURL;
  projectLog().info("[PROJECT] Created package for recording", {privateField("package", paths.packageURL.filename().string())});
  projectLog().info("[RCA_PATH][PROJECT_PATHS]",
                    {privateField("package", paths.packageURL.string()), privateField("screen", paths.screenRecordingURL.string()),
                     privateField("cursor", paths.cursorDataURL.string()),
                     privateField("camera", cameraOutputURL_ ? cameraOutputURL_->string() : "disabled"),
                     privateField("mic", microphoneOutputURL_ ? microphoneOutputURL_->string() : "disabled")});

  if (captureCameraForActiveRecording_) {
    // The selected device, the user's choice and the camera permission all go into the
    // preparation, and any failure ends the whole start instead of recording without the camera.
    auto prepared = camera_->prepare(devices ? devices->selectedCamera() : std::nullopt, choices_.includeCamera(),
                                     host_.cameraAuthorization() == RecordingInputAuthorization::authorized);
    if (!prepared) {
      startInFlight_.reset();
      // A camera failure is dressed as a start outcome so that it takes the same route as an
      // engine failure: telemetry, removal of the package, control bar, and the phase back to
      // idle. The result is ignored because a failed outcome gives false.
      applyStartOutcome(RecordingStartOutcome::failed("camera_session_preparation",
                                                      std::string(CameraResourcePreparationErrorDomain),
                                                      static_cast<std::int64_t>(prepared.error())),
                        package, context.recordingSessionID, attempt->startProperties);
      return;
    }
  }
  attempt->cameraWillBeUsed = captureCameraForActiveRecording_;
  appLog().info(fmt::format("[CAMERA_DEBUG] includeCamera: {}, captureThisAttempt: {}", trueFalse(choices_.includeCamera()),
                            trueFalse(captureCameraForActiveRecording_)));
  appLog().info(fmt::format("[CAMERA_DEBUG] willUseCameraForRecording: {}", trueFalse(attempt->cameraWillBeUsed)));
  appLog().info("[CAMERA_DEBUG] selectedCamera: " +
                (devices && devices->selectedCamera() ? devices->selectedCamera()->localizedName : std::string("None")));

  // Camera preview policy.
  const bool setting = host_.showCameraPreviewDuringRecording();
  const bool visibleBefore = host_.isCameraPreviewVisible();
  // Either reason is enough to keep the preview. With the setting off but the preview already open
  // it stays; with the setting off and no preview open it is hidden. The camera track is recorded
  // in both cases.
  const bool keep = setting || visibleBefore;
  appLog().debug(fmt::format("[REC_PREVIEW_POLICY] Decision point: 'Show Preview' setting is {}, preview visible before "
                             "start: {} → keep visible: {}.",
                             onOff(setting), yesNo(visibleBefore), yesNo(keep)));
  // Without a camera in this attempt the preview is left as it is.
  if (attempt->cameraWillBeUsed) {
    std::string policy;
    if (!keep) {
      appLog().info("[REC_PREVIEW_POLICY] Hiding preview to record camera as a separate track.");
      host_.hideCameraPreview();
      policy = "hidden";
    } else {
      appLog().info("[REC_PREVIEW_POLICY] Keeping camera preview overlay visible during recording (overlay excluded "
                    "from screen capture; camera still recorded as a separate camera.mov track).");
      host_.showCameraPreview();
      hooks_.addRecordingDiagnosticBreadcrumb("preview", "recording-start reassert visible",
                                              {{"setting", setting}, {"was_visible", visibleBefore}});
      policy = "visible";
    }
    hooks_.addRecordingDiagnosticBreadcrumb(
        "camera", "Recording started with camera",
        {{"preview_policy", policy}, {"session_running", camera_->state().kind == CameraState::Case::ready},
         {"camera_state", camera_->state().text()}});
  }

  QPointer<RecordingViewModel> self = this;
  // The attempt is compared again when the posted work runs, so one that was dropped or replaced
  // in the meantime does not reach the engine.
  postToMainThread([self, attempt] {
    if (self && self->startInFlight_ == attempt) self->runCaptureStart(attempt);
  });
}

// Arms the notices, resets the camera and shows the first highlight, then calls the engine. It
// relies on continueStartAfterPreflight having set the target, the base file name and the package
// context, all of which are dereferenced here unchecked.
void RecordingViewModel::runCaptureStart(std::shared_ptr<StartAttempt> attempt) {
  const auto& context = attempt->context;
  appLog().notice(fmt::format("--- [CHECKPOINT 1] RECORDING INITIATED. User Intent -> Mic: {}, Camera: {}, System Audio: "
                              "{}. (isMacOS15+: {})",
                              trueFalse(choices_.includeMicrophone()), trueFalse(captureCameraForActiveRecording_),
                              trueFalse(choices_.includeSystemAudio()), trueFalse(true)));
  appLog().info("[PIPELINE_SETUP] Capture route: microphone inside the capture stream.");

  auto* devices = host_.deviceManager();
  // The device ID is taken whether or not the microphone is included; the request's own flag says
  // if it is to be recorded. The name below is given just for an included microphone, as the
  // notices use it.
  std::optional<std::string> micID = devices && devices->selectedMicrophone()
                                         ? std::optional(devices->selectedMicrophone()->uniqueID)
                                         : std::nullopt;
  std::optional<std::string> micName = choices_.includeMicrophone() && devices && devices->selectedMicrophone()
                                           ? std::optional(devices->selectedMicrophone()->localizedName)
                                           : std::nullopt;
  // Armed before the engine starts, since a signal warning for this session can arrive as soon as
  // capture runs.
  notices_.arm(micName, context.recordingSessionID, host_.isMicrophoneNoSignalWarningKilled());
  appLog().debug(micID ? "[PIPELINE_SETUP] VERIFICATION: explicit microphone ID present=YES"
                       : "[PIPELINE_SETUP] INFO: No microphone selected or microphone capture disabled.");
  std::optional<std::string> cameraID = devices && devices->selectedCamera()
                                            ? std::optional(devices->selectedCamera()->uniqueID)
                                            : std::nullopt;
  // Readies the writer without starting it; writing begins in receiveMasterStartTime, when the
  // screen writer's start time is known. An empty URL means this recording has no camera track.
  camera_->resetForRecording(attempt->cameraWillBeUsed ? cameraOutputURL_ : std::nullopt);
  // Clears the previous recording's start time, so that until the screen writer reports, the value
  // is empty and not out of date.
  masterStartTime_.reset();
  appLog().debug(fmt::format("--- [CHECKPOINT 2] UNIFIED STREAM CALL. Params -> Mic: {}, SystemAudio: {}, MicIDPresent: {}",
                             choices_.includeMicrophone() ? 1 : 0, choices_.includeSystemAudio() ? 1 : 0, yesNo(micID.has_value())));
  // A first highlight from the chosen target. Once the engine has started, placeRecordingHighlight
  // redraws it from the frame really captured; a failed start hides it.
  host_.showRecordingHighlight(*attempt->target);

  QPointer<RecordingViewModel> self = this;
  // Handles the engine's answer as well as a missing recorder, for which the outcome is empty.
  // Holding the attempt keeps its package, its properties and its waiting callbacks alive until
  // the answer comes.
  auto onOutcome = [self, attempt](std::optional<RecordingStartOutcome> outcome) {
    if (!self) return;
    auto& c = *self;
    // An answer to an earlier start must not clear the slot of a newer one, so the slot is emptied
    // just when it still holds this attempt.
    const bool stillOurs = c.startInFlight_ == attempt;
    if (stillOurs) c.startInFlight_.reset();
    if (!c.applyStartOutcome(outcome, *attempt->packageContext, attempt->context.recordingSessionID,
                             attempt->startProperties)) {
      // Whoever asked to stop during the start is answered now: the start has failed and been
      // cleaned up, so there is no recording left to stop.
      for (auto& waiter : attempt->stopWaiters)
        if (waiter) waiter();
      return;
    }
    if (c.choices_.includeMicrophone()) {
      // These values are asked of the recorder after the start, so they show what the engine
      // really set up and can be compared with the route chosen beforehand. A successful start is
      // certain at this point, hence the fixed true.
      TelemetryProperties confirmation{
          {"attempt_number", c.currentRecordingAttemptNumber_},
          {"recording_session_id", attempt->context.recordingSessionID},
          {"compiled_sck4", true},
          {"runtime_macos15_or_later", attempt->context.runtimeStreamCarriesMicrophone},
          {"selected_route", attempt->context.selectedRoute},
          {"screen_recorder_capture_include_mic", c.recorder_ && c.recorder_->captureIncludeMicrophone()},
          {"screen_recorder_stream_capture_mic", c.recorder_ && c.recorder_->streamConfigCapturesMicrophone()},
          {"screen_recorder_mic_writer_input_present", c.recorder_ && c.recorder_->streamConfigCapturesMicrophone()},
          {"fallback_mic_recorder_present", false},
          {"fallback_mic_recorder_recording", false},
          {"mic_output_url_set", c.microphoneOutputURL_.has_value()},
          {"did_start", true},
          {"telemetry_phase", "started"}};
      appLog().info("[MIC_ROUTE] started",
                    {{"session", attempt->context.recordingSessionID}, {"compiledSCK4", "YES"},
                     {"runtimeMacOS15", yesNo(attempt->context.runtimeStreamCarriesMicrophone)},
                     {"captureIncludeMic", yesNo(c.recorder_ && c.recorder_->captureIncludeMicrophone())},
                     {"streamCaptureMic", yesNo(c.recorder_ && c.recorder_->streamConfigCapturesMicrophone())},
                     {"micWriterInput", yesNo(c.recorder_ && c.recorder_->streamConfigCapturesMicrophone())},
                     {"fallbackRecorderPresent", "NO"}, {"fallbackRecording", "NO"}});
      c.hooks_.setRecordingDiagnosticContext("mic_route_post_screen_recorder", confirmation);
      c.hooks_.addRecordingDiagnosticBreadcrumb("recording.mic_route", "Screen recorder started with selected route",
                                                confirmation);
      c.hooks_.captureAnalyticsEvent("mic_route_post_screen_recorder", confirmation);
    }
    // Has to come before a pending stop or discard, because it sets the recording flag, the phase
    // and the clock on which those operations work.
    c.completeAcceptedStart(*attempt);
    // A stop or discard the user asked for while the engine started now runs on the started recording.
    if (attempt->discardRequested) {
      // The waiters are copied so that the completion holds its own list. Discard is tested first,
      // so it wins when both a discard and a stop were requested.
      auto waiters = attempt->stopWaiters;
      c.discardRecording([waiters] {
        for (auto& waiter : waiters)
          if (waiter) waiter();
      });
    } else if (attempt->stopRequested) {
      auto waiters = attempt->stopWaiters;
      c.stopRecording([waiters] {
        for (auto& waiter : waiters)
          if (waiter) waiter();
      });
    }
  };
  // An empty outcome runs through the ordinary failure path, so the package and the phase are
  // cleaned up as after an engine failure.
  if (!recorder_) {
    onOutcome(std::nullopt);
    return;
  }
  ScreenRecorder::StartRequest request;
  request.target = *attempt->target;
  request.baseFileName = *sessionBaseFileName_;
  request.includeSystemAudio = choices_.includeSystemAudio();
  request.includeMicrophone = choices_.includeMicrophone();
  request.microphoneDeviceID = micID;
  // Uses the decision for this attempt and not the user's choice, otherwise a camera skipped in
  // the preflight would be requested after all.
  request.includeCamera = captureCameraForActiveRecording_;
  request.cameraDeviceID = cameraID;
  request.recordKeystrokes = choices_.recordKeystrokes();
  // Capturing sensitive typing depends on recording keystrokes at all: with keystrokes off and
  // this option on, the request carries false.
  request.captureTypingSensitive = choices_.recordKeystrokes() && choices_.captureTypingSensitive();
  request.recordingSessionID = context.recordingSessionID;
  if (choices_.includeMicrophone() && devices) {
    Json selection = Json::object();
    for (const auto& [key, value] : devices->microphoneSelectionTelemetry()) selection[key] = toJson(value);
    request.extraTelemetryProperties = selection;
  }
  recorder_->startRecording(std::move(request), [onOutcome](RecordingStartOutcome outcome) { onOutcome(outcome); });
}

// Returns true when the engine started and the session is still current. In any other case,
// including a start reported for a session that has been superseded, it reports the failure,
// releases the camera, removes the attempt's package and returns false. The caller goes on to
// completeAcceptedStart just after true.
bool RecordingViewModel::applyStartOutcome(const std::optional<RecordingStartOutcome>& outcome,
                                           const RecordingPackageCleanupContext& context, const std::string& sessionID,
                                           const TelemetryProperties& startProperties) {
  const auto plan = RecordingStartTelemetryPlan::make(outcome);
  const auto properties = plan.addTelemetryProperties(startProperties);
  hooks_.setRecordingDiagnosticContext("recording_start_outcome", properties);
  // The session that started must still be the one this controller runs.
  const bool sameSession = currentRecordingSessionID_ == sessionID;
  if (plan.didStart && sameSession) {
    hooks_.addRecordingDiagnosticBreadcrumb("recording.start", "Recording start acknowledged", properties);
    return true;
  }
  // When the plan names no stage, the recorder is taken to have been unavailable. The stage chosen
  // here also decides below whether the window recovery message appears.
  const std::string stage = plan.failureStage.value_or("screen_recorder_unavailable");
  appLog().error("[REC_START_REJECTED]",
                 {{"attempt", currentRecordingAttemptNumber_}, {"session", sessionID},
                  {"mode", propertyText(startProperties, "mode", false, "unknown")},
                  {"route", propertyText(startProperties, "recording_route", false, "unknown")},
                  {"stage", stage},
                  {"errorDomain", plan.errorDomain.value_or("none")},
                  {"errorCode", plan.errorCode.value_or(0)}});
  hooks_.addRecordingDiagnosticBreadcrumb("recording.start", "Recording start rejected", properties);
  // Written under the same key a successful start uses, so that the details of an earlier
  // recording's route are not mistaken for this attempt's.
  hooks_.setRecordingDiagnosticContext("mic_route_post_screen_recorder",
                                       {{"attempt_number", currentRecordingAttemptNumber_},
                                        {"recording_session_id", sessionID},
                                        {"did_start", false},
                                        {"telemetry_phase", "failed"},
                                        {"failure_stage", stage},
                                        {"supersedes_prior_started_route", true}});
  hooks_.captureAnalyticsEvent(plan.analyticsEventName, properties);
  // The number is turned back into the enum just when the stage and the domain match and the code
  // is 0 or 1. A code of 5, or the same number from another domain, leaves this empty and is
  // judged by its stage alone.
  std::optional<CameraResourcePreparationError> cameraError;
  if (stage == "camera_session_preparation" && plan.errorDomain &&
      plan.errorDomain->ends_with("CameraResourcePreparationError") && plan.errorCode &&
      (*plan.errorCode == 0 || *plan.errorCode == 1))
    cameraError = static_cast<CameraResourcePreparationError>(*plan.errorCode);
  if (shouldCaptureRecordingStartFailure(stage, cameraError))
    hooks_.captureRecordingStartFailure(stage, plan.errorDomain, plan.errorCode, properties);
  host_.hideRecordingHighlight();
  camera_->cancelWriter();
  releaseCameraResources(CameraPreferencePolicy::ReleaseReason::recordingStartFailed);
  captureCameraForActiveRecording_ = false;

  // Compared before anything is cleared, since clearCurrentProject below changes the answer. The
  // failed attempt's package is removed in either case, but the current project, its windows and
  // its output paths are reset just when they belong to that package.
  const bool isCurrent = isSameRecordingPackage(host_.currentProjectPaths(), context.paths);
  ProjectStore::removeOwnedPartialPackage(context.paths);
  if (!isCurrent) {
    projectLog().info("[PROJECT] Preserved current app project while cleaning stale failed recording startup.");
  } else {
    pendingRecordingBootstrapScreenURL_.reset();
    host_.clearCurrentProject();
    const bool windowStage = stage == "window_target_resolution" || stage == "window_primary_resolution";
    // The two stages about finding a window set the message. Any other failure passes an empty
    // value, which removes a message left by an earlier attempt.
    setWindowSelectionRecoveryMessage(windowStage ? std::optional(std::string(kWindowSelectionRecoveryMessage)) : std::nullopt);
    // The window that was chosen could not be resolved, so the list is renewed before the user
    // picks again.
    if (windowStage) host_.refreshAvailableWindows();
    host_.showWindow(AppState::Role::controlBar);
    cameraOutputURL_.reset();
    microphoneOutputURL_.reset();
    sessionBaseFileName_.reset();
  }
  clearActiveRecordingPackageContext(context);
  // A late answer of an earlier start leaves the phase of the current recording alone.
  if (sameSession) {
    transitionFlowPhase(RecordingFlowPhase::failed(std::string(RecordingFlowPhase::kRecordingStartFailed)), stage);
    transitionFlowPhase(RecordingFlowPhase::idle(), "recording start failure cleanup");
  }
  return false;
}

// Moves the controller into the recording state once applyStartOutcome has accepted the start. The
// flags are set before the phase changes, so whoever reacts to the phase already finds the
// recording flag true and the pause flag false.
void RecordingViewModel::completeAcceptedStart(const StartAttempt& attempt) {
  hooks_.captureAnalyticsEvent("recording_started",
                               RecordingStartTelemetryPlan::make(RecordingStartOutcome::started())
                                   .addTelemetryProperties(attempt.startProperties));
  setIsRecording(true);
  setIsPaused(false);
  transitionFlowPhase(RecordingFlowPhase::recording(), "recording pipeline started");
  // A provisional zero point: receiveMasterStartTime resets the clock again when the screen writer
  // reports its start.
  elapsedClock_.reset(hostTimeSeconds());
  host_.showWindow(AppState::Role::recordingControl);
  compositionDiagnostics_.start();
  placeRecordingHighlight(*attempt.target);
  appLog().info(fmt::format("[REC_START_TIMING] startRecording completed in {:.3f}s", hostTimeSeconds() - attempt.invokedAt));
}

// Redraws the highlight from the frame the engine really captures, which may differ from the
// chosen target.
void RecordingViewModel::placeRecordingHighlight(const AppStateTarget& target) {
  if (!recorder_) return;
  const Rect frame = recorder_->captureContentFrame();
  // An empty frame means there is nothing usable to draw, so the highlight from runCaptureStart
  // stays. Written as a negated test, the condition also turns away sizes that are not numbers.
  if (!(frame.width() > 0 && frame.height() > 0)) return;
  appLog().info("[AREA_CAPTURE_TRACE] captureContentFrame",
                {{"frame", describeRect(frame)}, {"backingScale", recorder_->captureBackingScale()}});
  if (const auto* display = std::get_if<AppStateTarget::FullDisplay>(&target.value)) {
    appLog().info("[AREA_CAPTURE_TRACE] Using full-display highlight",
                  {{"screen", display->screen.localizedName}, {"frame", describeRect(display->screen.frame)}});
    // For a full display the target itself is shown again and the captured frame is not used,
    // unlike the area and window cases.
    host_.showRecordingHighlight(target);
  } else if (std::holds_alternative<AppStateTarget::Area>(target.value)) {
    appLog().info("[AREA_CAPTURE_TRACE] Using stored global area rect for highlight", {{"rect", describeRect(frame)}});
    host_.showRecordingHighlight(AppStateTarget::area(frame));
  } else if (const auto* window = std::get_if<AppStateTarget::Window>(&target.value)) {
    // The content frame is already in global top-left points here, the window list's own space.
    WindowInfo info = window->info;
    info.frame = frame;
    // std::unique removes just neighbouring duplicates, so the IDs have to be sorted first: 7, 3,
    // 7 becomes 3, 7, 7 and then 3, 7.
    std::sort(info.memberWindowIDs.begin(), info.memberWindowIDs.end());
    info.memberWindowIDs.erase(std::unique(info.memberWindowIDs.begin(), info.memberWindowIDs.end()),
                               info.memberWindowIDs.end());
    appLog().info("[WINDOWS] Showing recording highlight for window", {{"frame", describeRect(frame)}});
    host_.showRecordingHighlight(AppStateTarget::window(std::move(info)));
  }
}

// ---- Input preflight ----

// ---- Pause, clock, diagnostics ----

void RecordingViewModel::togglePause() {
  // Ignored without a recording and while the flow is changing, so a pause cannot cut into a start
  // or a stop.
  if (!isRecording_ || isFlowTransitioning()) return;
  // A single reading of the time serves the elapsed clock and the camera pause, so both stop at
  // the same instant.
  const double now = hostTimeSeconds();
  const std::string session = recorder_ && recorder_->currentRecordingSessionID()
                                  ? *recorder_->currentRecordingSessionID()
                                  : std::string("unknown");
  if (!isPaused_) {
    setIsPaused(true);
    // Paused before the event is built, so the reported duration and the log line give the total
    // at which the clock now stands.
    elapsedClock_.pause(now);
    hooks_.captureAnalyticsEvent("recording_paused", {{"recording_session_id", session},
                                                      {"duration_seconds", elapsedClock_.elapsed(now)}});
    camera_->pause(now);
    if (recorder_) recorder_->pauseRecording();
    if (host_.verboseLogging())
      appLog().info(fmt::format("[TIMER_UIMODEL] Recording Paused. Accumulated={:.2f}", elapsedClock_.elapsed(now)));
  } else {
    setIsPaused(false);
    // Read before the clock resumes, so the event reports the time recorded up to the pause,
    // without the pause itself.
    const double accumulated = elapsedClock_.elapsed(now);
    hooks_.captureAnalyticsEvent("recording_resumed", {{"recording_session_id", session}, {"duration_seconds", accumulated}});
    if (recorder_) recorder_->resumeRecording();
    // The camera gets a fresh reading taken after the recorder was told to resume, while the
    // elapsed clock continues from the moment the user pressed the button.
    camera_->resume(hostTimeSeconds());
    elapsedClock_.resume(now);
    if (host_.verboseLogging())
      appLog().info(fmt::format("[TIMER_UIMODEL] Recording Resumed. accumulated={:.2f}", elapsedClock_.elapsed(hostTimeSeconds())));
  }
}

// Stops the displayed time without setting the pause flag, so neither the phase nor the pause
// signal changes.
void RecordingViewModel::freezeElapsedClock() {
  elapsedClock_.pause(hostTimeSeconds());
  if (host_.verboseLogging()) appLog().info("[TIMER_UIMODEL] Elapsed clock frozen");
}

// Outside a running, unpaused recording just the time is stored. Otherwise the clock starts over,
// so the seconds between the engine's acceptance and this report are not counted: accepted at
// 100.0 and reported at 100.4, the clock shows 5.0 at 105.4.
void RecordingViewModel::receiveMasterStartTime(MediaTime startTime) {
  masterStartTime_ = startTime;
  if (!isRecording_ || isPaused_) return;
  elapsedClock_.reset(hostTimeSeconds());
  // The camera writer starts from the screen writer's time and not from the current time, which
  // keeps the two files aligned.
  if (captureCameraForActiveRecording_) camera_->startWriter(startTime.seconds());
}

// ---- Camera choice ----

void RecordingViewModel::selectCamera(const std::optional<CaptureDeviceInfo>& camera) {
  appLog().info("selectCamera called with device: " + (camera ? camera->localizedName : std::string("nil")));
  // The device is selected before the camera is switched on, so whoever reads cameraToggleState
  // after that finds the new device. Choosing no camera switches it off and releases the preview.
  if (auto* devices = host_.deviceManager()) devices->selectCamera(camera);
  setIncludeCamera(camera.has_value());
  if (!camera) releaseCameraResources(CameraPreferencePolicy::ReleaseReason::previewEnded);
}

void RecordingViewModel::releaseCameraResources(CameraPreferencePolicy::ReleaseReason reason) { camera_->release(reason); }

// Brings back the remembered camera. Whether the camera is included then depends on a device being
// selected afterwards, so a remembered camera that could not be selected does not leave it
// switched on with no device. A missing or empty ID changes nothing.
void RecordingViewModel::restoreLastUsedCameraPreference(const std::optional<std::string>& cameraID) {
  auto* devices = host_.deviceManager();
  if (!devices || !cameraID || cameraID->empty()) return;
  devices->restorePreferredCamera(*cameraID);
  choices_.restoreIncludeCamera(devices->selectedCamera().has_value());
}

}  // namespace qf
