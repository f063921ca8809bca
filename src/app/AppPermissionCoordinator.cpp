/*
 * Keeps five permission statuses current by asking a probe on a detached thread and applying its
 * answers from the application's event loop. The timer, activation of the application and
 * probeScreenCapture all go through requestProbe, which lets one probe run at a time and merges
 * what arrives meanwhile. applyProbeAnswers then updates the statuses, the essential pair and the
 * screen recording step, in that order. Statuses live in members; what must outlast the process,
 * such as shown requests and restart records, lives in the defaults.
 */
#include "app/AppPermissionCoordinator.h"

#include "platform/system/DetachedThread.h"

#include <QGuiApplication>
#include <QMetaObject>

namespace qf {

std::string ScreenRecordingSetupStep::text() const {
  switch (kind) {
    case Kind::needsRequest: return "needsRequest";
    case Kind::granted: return "granted";
    case Kind::awaitingToggle:
      return std::string("awaitingToggle(restartSuggested: ") + (restartSuggested ? "true" : "false") +
             ", restartAlreadyTried: " + (restartAlreadyTried ? "true" : "false") + ")";
  }
  return "needsRequest";
}

AppPermissionCoordinator::AppPermissionCoordinator(UserDefaults& defaults, const AppReporting& reporting,
                                                   std::shared_ptr<PermissionProbe> probe, Bundle bundle,
                                                   std::chrono::milliseconds backgroundCheckInterval)
    : permissionDefaults_(defaults),
      reporting_(reporting),
      probe_(std::move(probe)),
      bundle_(std::move(bundle)),
      log_(appLog(AppLogCategory::permissions)) {
  // Both keys are cleared at every construction, so neither value carries over from an earlier
  // run.
  permissionDefaults_.remove(legacyInputMonitoringRequestedDefaultsKey);
  permissionDefaults_.remove(inputMonitoringUnavailableDefaultsKey);
  accessibilityPromptShown_ = permissionDefaults_.boolValue(accessibilityPromptShownDefaultsKey).value_or(false);
  // The timer is a member: it stops with the coordinator, so a late tick can never reach it.
  backgroundCheckTimer_.setInterval(backgroundCheckInterval);
  connect(&backgroundCheckTimer_, &QTimer::timeout, this, &AppPermissionCoordinator::checkAllPermissions);
  backgroundCheckTimer_.start();
  // The cast gives null without an application object or with one that is not a GUI application;
  // activation then triggers no check, but the timer still does.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) appDidBecomeActive();
    });
}

AppPermissionCoordinator::~AppPermissionCoordinator() {
  backgroundCheckTimer_.stop();
  inputMonitoringExpiryTask_.reset();
  // With alive_ released, lock() fails in an answer that is still queued, and the answer is
  // dropped. The probe thread is not waited for.
  alive_.reset();
}

struct AppPermissionCoordinator::ProbeAnswers {
  // Tells whether the availability and device fields hold real answers. When false they are mere
  // defaults, and applyProbeAnswers must not take them for refusals; this is also what a probe
  // that threw delivers.
  bool permissions = false;
  bool screenCaptureAvailable = false, accessibilityAvailable = false, inputEventsAvailable = false;
  DeviceAuthorization microphone = DeviceAuthorization::notDetermined, camera = DeviceAuthorization::notDetermined;
  // Empty when the hint was not asked for, which is different from an answer of false.
  std::optional<bool> otherApplicationWindowTitleVisible;
};

// Runs on the probe thread and works on its arguments alone, so it shares no coordinator state
// with the main thread.
AppPermissionCoordinator::ProbeAnswers AppPermissionCoordinator::askProbe(PermissionProbe& probe, ProbeRequest request) {
  ProbeAnswers answers;
  if (request.permissions) {
    answers.permissions = true;
    answers.screenCaptureAvailable = probe.screenCaptureAvailable();
    answers.microphone = probe.microphoneAuthorization();
    answers.camera = probe.cameraAuthorization();
    answers.accessibilityAvailable = probe.accessibilityAvailable();
    answers.inputEventsAvailable = probe.inputEventsAvailable();
  }
  if (request.grantHint) answers.otherApplicationWindowTitleVisible = probe.otherApplicationWindowTitleVisible();
  return answers;
}

// Requests merge instead of queueing: a permission check and a hint check that both arrive during
// a probe are answered by one follow-up. The pending request and the running flag have no lock, so
// calls belong on the thread that applies the answers.
void AppPermissionCoordinator::requestProbe(ProbeRequest request) {
  pendingRequest_.permissions |= request.permissions;
  pendingRequest_.grantHint |= request.grantHint;
  if (!probeRunning_) startProbe();
}

void AppPermissionCoordinator::startProbe() {
  // Takes the pending request and leaves an empty one behind, in which requests made during this
  // probe are collected.
  const ProbeRequest request = std::exchange(pendingRequest_, {});
  probeRunning_ = true;
  // The thread may outlive the coordinator, so it carries a weak pointer to it and its own share
  // of the probe object.
  std::weak_ptr<AppPermissionCoordinator*> alive = alive_;
  auto deliver = [alive](ProbeAnswers answers) {
    auto* application = QCoreApplication::instance();
    if (!application) return;  // the process is ending
    // Queued to the application object, so the answers are applied in its thread and not on the
    // probe thread.
    QMetaObject::invokeMethod(
        application,
        [alive, answers] {
          if (auto coordinator = alive.lock()) (*coordinator)->applyProbeAnswers(answers);
        },
        Qt::QueuedConnection);
  };
  startDetachedThread("permission probe", [probe = probe_, request, deliver] {
    ProbeAnswers answers;
    try {
      answers = askProbe(*probe, request);
    } catch (...) {
      deliver(ProbeAnswers{});  // the coordinator still learns the probe ended, so later checks run
      throw;
    }
    deliver(std::move(answers));
  });
}

void AppPermissionCoordinator::applyProbeAnswers(const ProbeAnswers& answers) {
  // Cleared before anything is emitted, so a slot or handler that asks for a new probe below can
  // start it at once.
  probeRunning_ = false;
  if (answers.permissions) {
    std::string key;
    for (PermissionStatus status : {screenRecordingStatus_, microphoneStatus_, cameraStatus_, accessibilityStatus_,
                                    inputMonitoringStatus_}) {
      if (!key.empty()) key += '-';
      key += toString(status);
    }
    // Detail only when something moved since the last logged check, so quiet periods leave no trace.
    const bool logging = key != lastLoggedPermissionState_;
    if (logging) log_.info("Checking all permissions...");
    checkScreenRecordingPermission(answers.screenCaptureAvailable, logging);
    checkMicrophonePermission(answers.microphone, logging);
    checkCameraPermission(answers.camera, logging);
    checkAccessibilityPermission(answers.accessibilityAvailable, logging);
    checkInputMonitoringPermission(answers.inputEventsAvailable, logging);
    // Called on each permission probe, even when no status moved, so the signal and the snapshot
    // go out at least once per probe.
    updateEssentialPermissionCache();
    if (logging) lastLoggedPermissionState_ = key;
  }
  // The hint is read alongside; it counts only where the set-up still waits for the grant.
  if (answers.otherApplicationWindowTitleVisible && screenRecordingStatus_ != PermissionStatus::granted &&
      permissionDefaults_.boolValue(screenRecordingRequestShownDefaultsKey).value_or(false)) {
    // The statuses are already updated at this point, so a grant found by the same probe keeps the
    // hint from being stored.
    screenRecordingGrantHintVisible_ = *answers.otherApplicationWindowTitleVisible;
    setScreenRecordingSetupStep();
  }
  emit permissionCheckFinished();
  // A slot connected to permissionCheckFinished may have started a probe already, so the flag is
  // tested again before the collected requests are sent off.
  if (!pendingRequest_.empty() && !probeRunning_) startProbe();
}

// Emits without comparing; callers check for a difference first, which keeps the signal for real
// changes.
void AppPermissionCoordinator::setStatus(PermissionStatus& status, PermissionStatus value) {
  status = value;
  emit statusesChanged();
}

void AppPermissionCoordinator::appDidBecomeActive() {
  log_.info("App became active, checking all permissions immediately.");
  // One probe for both: the hint is weighed against the statuses that probe finds.
  requestProbe({.permissions = true, .grantHint = true});
}

void AppPermissionCoordinator::checkAllPermissions() { requestProbe({.permissions = true}); }

// The probe answers only yes or no, so a no is read against the last status: notDetermined stays
// notDetermined, while granted and denied both become denied. A grant that is withdrawn while the
// application runs therefore shows as denied.
void AppPermissionCoordinator::checkScreenRecordingPermission(bool available, bool logging) {
  PermissionStatus status = PermissionStatus::granted;
  if (!available)
    status = screenRecordingStatus_ == PermissionStatus::notDetermined ? PermissionStatus::notDetermined
                                                                       : PermissionStatus::denied;
  if (logging)
    log_.debug("[DIAGNOSTIC] screen capture preflight", {{"available", available}, {"deduced_status", toString(status)}});
  if (status != screenRecordingStatus_) {
    setStatus(screenRecordingStatus_, status);
    if (logging) log_.info("[STATE_CHANGE] Screen Recording status changed", {{"status", toString(status)}});
    updateEssentialPermissionCache();
  }
  // Runs even when the status is unchanged, because the step also depends on the defaults: whether
  // the request was shown and whether a restart was tried.
  setScreenRecordingSetupStep();
}

void AppPermissionCoordinator::checkDevicePermission(PermissionStatus& current, DeviceAuthorization authorization,
                                                     const char* name, bool logging) {
  // These starting values serve an authorization outside the listed cases: denied, and logged as
  // an error. The restricted and denied cases keep both and change only the text.
  PermissionStatus status = PermissionStatus::denied;
  std::string line = std::string(name) + " permission is in an unknown state.";
  bool failure = true;
  switch (authorization) {
    case DeviceAuthorization::notDetermined:
      status = PermissionStatus::notDetermined;
      line = std::string(name) + " permission is not determined.";
      failure = false;
      break;
    case DeviceAuthorization::restricted:
    case DeviceAuthorization::denied: line = std::string(name) + " permission is denied or restricted."; break;
    case DeviceAuthorization::authorized:
      status = PermissionStatus::granted;
      line = std::string(name) + " permission is granted.";
      failure = false;
      break;
  }
  if (logging) log_.log(failure ? LogLevel::error : LogLevel::info, line);
  if (status != current) {
    setStatus(current, status);
    updateEssentialPermissionCache();
  }
}

void AppPermissionCoordinator::checkMicrophonePermission(DeviceAuthorization authorization, bool logging) {
  checkDevicePermission(microphoneStatus_, authorization, "Microphone", logging);
}

void AppPermissionCoordinator::checkCameraPermission(DeviceAuthorization authorization, bool logging) {
  checkDevicePermission(cameraStatus_, authorization, "Camera", logging);
}

void AppPermissionCoordinator::checkAccessibilityPermission(bool trusted, bool logging) {
  if (logging) log_.debug("[DIAGNOSTIC] accessibility available", {{"trusted", trusted}});
  // There is no undecided state here: a first answer of false gives denied at once, unlike screen
  // recording.
  const PermissionStatus status = trusted ? PermissionStatus::granted : PermissionStatus::denied;
  if (status != accessibilityStatus_) {
    setStatus(accessibilityStatus_, status);
    if (logging) log_.info("[STATE_CHANGE] Accessibility status changed", {{"status", toString(status)}});
    updateEssentialPermissionCache();
  }
}

// An unavailable answer can mean two things. It is notDetermined while a request is pending,
// denied if a grant was once confirmed or the status was already denied, and otherwise
// notDetermined. For example, a grant confirmed in an earlier run and now gone gives denied on the
// first check of a new process, since the confirmation is kept in the defaults.
void AppPermissionCoordinator::checkInputMonitoringPermission(bool available, bool logging) {
  const PermissionStatus old = inputMonitoringStatus_;
  const bool confirmed = permissionDefaults_.boolValue(inputMonitoringConfirmedGrantDefaultsKey).value_or(false);
  PermissionStatus status;
  if (available) status = PermissionStatus::granted;
  else if (inputMonitoringRequestPending_) status = PermissionStatus::notDetermined;
  else if (confirmed || old == PermissionStatus::denied) status = PermissionStatus::denied;
  else status = PermissionStatus::notDetermined;

  std::function<void()> grantHandler;
  if (available) {
    // The handler is taken out here but called last, when status, defaults and snapshot are
    // settled. It thus runs once per request and can begin a new request without having it cleared
    // afterwards.
    grantHandler = std::move(inputMonitoringGrantHandler_);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    inputMonitoringGrantHandler_ = nullptr;
    inputMonitoringExpiryTask_.reset();
    inputMonitoringRequestPending_ = false;
    permissionDefaults_.setBool(inputMonitoringConfirmedGrantDefaultsKey, true);
    permissionDefaults_.remove(inputMonitoringUnavailableDefaultsKey);
  }
  if (status != old) {
    setStatus(inputMonitoringStatus_, status);
    if (logging) log_.info("[STATE_CHANGE] Input Monitoring status changed", {{"status", toString(status)}});
    // Input monitoring is not part of the essential pair, so the snapshot is published directly
    // instead of through updateEssentialPermissionCache.
    publishPermissionSnapshot();
    recordInputMonitoringTransition("probe", old, status, available ? "granted" : "observed");
  }
  if (grantHandler) grantHandler();
}

// Only screen recording and accessibility count as essential, yet microphone and camera changes
// come here too, because the last step publishes the snapshot that holds them. The signal goes out
// on every call; the defaults and the log line follow only a flip of the combined value.
void AppPermissionCoordinator::updateEssentialPermissionCache() {
  const bool previous = allEssentialPermissionsGranted_;
  allEssentialPermissionsGranted_ =
      screenRecordingStatus_ == PermissionStatus::granted && accessibilityStatus_ == PermissionStatus::granted;
  emit allEssentialPermissionsGrantedChanged(allEssentialPermissionsGranted_);
  if (allEssentialPermissionsGranted_ != previous) {
    permissionDefaults_.setBool(essentialPermissionsCacheDefaultsKey, allEssentialPermissionsGranted_);
    log_.info("SWR: Cached permission state updated",
              {{"state", allEssentialPermissionsGranted_ ? "granted" : "denied"}});
  }
  publishPermissionSnapshot();
}

Json AppPermissionCoordinator::permissionSnapshot() const {
  return {{"screen_recording", toString(screenRecordingStatus_)},
          {"accessibility", toString(accessibilityStatus_)},
          {"microphone", toString(microphoneStatus_)},
          {"camera", toString(cameraStatus_)},
          {"input_monitoring", toString(inputMonitoringStatus_)}};
}

void AppPermissionCoordinator::publishPermissionSnapshot() {
  const Json snapshot = permissionSnapshot();
  reporting_.crashContext("permissions", snapshot);
  reporting_.superProperties({{"permissions_status", snapshot}});
}

// Asks for the hint alone, so no status is rechecked. The two early returns match the conditions
// under which applyProbeAnswers would discard the hint anyway.
void AppPermissionCoordinator::probeScreenCapture() {
  if (screenRecordingStatus_ == PermissionStatus::granted) return;
  if (!permissionDefaults_.boolValue(screenRecordingRequestShownDefaultsKey).value_or(false)) return;
  requestProbe({.grantHint = true});
}

std::string AppPermissionCoordinator::currentBuildIdentity() const { return qf::currentBuildIdentity(bundle_); }

bool AppPermissionCoordinator::screenRecordingRestartAlreadyTried() const {
  // A missing record compares unequal to any text. A restart recorded under "2.1+55" no longer
  // counts once the build is "2.1+56", so another restart can be offered as untried.
  return permissionDefaults_.stringValue(screenRecordingRestartBuildDefaultsKey) == currentBuildIdentity();
}

void AppPermissionCoordinator::setScreenRecordingSetupStep() {
  // Comes before the early return below, since a restart outcome must be reported even where the
  // step stays the same.
  reportRestartOutcome(screenRecordingStatus_ == PermissionStatus::granted);
  ScreenRecordingSetupStep step;
  if (screenRecordingStatus_ == PermissionStatus::granted) step.kind = ScreenRecordingSetupStep::Kind::granted;
  else if (!permissionDefaults_.boolValue(screenRecordingRequestShownDefaultsKey).value_or(false))
    step.kind = ScreenRecordingSetupStep::Kind::needsRequest;
  else
    step = {ScreenRecordingSetupStep::Kind::awaitingToggle, screenRecordingGrantHintVisible_,
            screenRecordingRestartAlreadyTried()};
  if (step == screenRecordingSetupStep_) return;
  log_.info("[SCREEN_RECORDING_SETUP] step", {{"from", screenRecordingSetupStep_.text()}, {"to", step.text()}});
  screenRecordingSetupStep_ = step;
  emit screenRecordingSetupStepChanged();
}

// Reports what came of a recorded restart without repeating itself on each timer check. A grant
// removes both keys, so the next call ends at the missing identity. A refusal stores the current
// build as reported, so later calls in that build send nothing until the record changes.
void AppPermissionCoordinator::reportRestartOutcome(bool granted) {
  const auto restartIdentity = permissionDefaults_.stringValue(screenRecordingRestartBuildDefaultsKey);
  if (!restartIdentity) return;
  const std::string current = currentBuildIdentity();
  const auto reported = permissionDefaults_.stringValue(screenRecordingRestartReportedBuildDefaultsKey);
  if (granted) {
    permissionDefaults_.remove(screenRecordingRestartBuildDefaultsKey);
    permissionDefaults_.remove(screenRecordingRestartReportedBuildDefaultsKey);
    // restarted_build_matches is false when the grant turns up in a different build from the one
    // that recorded the restart.
    reporting_.sendEvent("permission_action", {{"action", "restart_resolved_screen_recording"},
                                               {"type", "Screen Recording"},
                                               {"restarted_build_matches", *restartIdentity == current}});
    return;
  }
  // A record from another build says nothing about this one: with "2.1+55" stored and "2.1+56"
  // running, a refusal is not reported.
  if (*restartIdentity != current || reported == current) return;
  permissionDefaults_.setString(screenRecordingRestartReportedBuildDefaultsKey, current);
  reporting_.sendEvent("permission_action", {{"action", "restart_did_not_resolve_screen_recording"},
                                             {"type", "Screen Recording"},
                                             {"grant_hint_visible", screenRecordingGrantHintVisible_}});
}

void AppPermissionCoordinator::recordInputMonitoringTransition(const std::string& origin, PermissionStatus from,
                                                               PermissionStatus to, const std::string& reason) {
  log_.info("[INPUT_MONITORING_TRANSITION]",
            {{"origin", origin}, {"from", toString(from)}, {"to", toString(to)}, {"reason", reason}});
  // Transitions seen by a probe stay in the log; other origins also send an event and leave a
  // breadcrumb.
  if (origin == "probe") return;
  const Json properties = {
      {"origin", origin}, {"from_status", toString(from)}, {"to_status", toString(to)}, {"reason", reason}};
  reporting_.sendEvent("input_monitoring_transition", properties);
  reporting_.breadcrumb("permissions.input_monitoring", "Input Monitoring request state changed", properties);
}

// Opens a window in which an unavailable answer reads as notDetermined. It closes in one of two
// ways: a probe finds the grant and calls the handler, or the timer runs out and the handler is
// dropped uncalled. A second call replaces the first handler and restarts the window.
void AppPermissionCoordinator::beginInputMonitoringRequest(std::function<void()> grantHandler,
                                                           std::chrono::milliseconds pendingWindow) {
  inputMonitoringRequestPending_ = true;
  inputMonitoringGrantHandler_ = std::move(grantHandler);
  permissionDefaults_.remove(inputMonitoringUnavailableDefaultsKey);
  // Replacing the pointer destroys an earlier timer, so the expiry of a previous request cannot
  // end this one.
  inputMonitoringExpiryTask_ = std::make_unique<QTimer>();
  inputMonitoringExpiryTask_->setSingleShot(true);
  connect(inputMonitoringExpiryTask_.get(), &QTimer::timeout, this, &AppPermissionCoordinator::endInputMonitoringRequest);
  inputMonitoringExpiryTask_->start(pendingWindow);
}

// Leaves the status alone; the next probe sees the cleared flag and decides between denied and
// notDetermined. The timer object stays, because this runs from its timeout signal, where deleting
// the sender would be unsafe.
void AppPermissionCoordinator::endInputMonitoringRequest() {
  inputMonitoringRequestPending_ = false;
  inputMonitoringGrantHandler_ = nullptr;
}

}  // namespace qf
