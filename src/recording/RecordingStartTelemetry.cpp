/*
 * Turns the stages of a recording start into log lines, breadcrumbs, analytics events and failure
 * captures. A context made once per attempt supplies the session, attempt number, inputs and route
 * that blocked and prompt reports build on. Once the engine has answered, a plan reduces the
 * outcome to an event name and failure facts, which are added to the properties the caller passes
 * in. The enum-to-text functions supply the values these reports send. Nothing is stored here
 * between calls, so callers keep the context and the attempt count.
 */
#include "recording/RecordingStartTelemetry.h"

#include "platform/system/Log.h"
#include "platform/system/Uuid.h"
#include "platform/system/AppLog.h"

#include <array>

namespace qf {

namespace {

// Stands in both for a missing outcome and for a failed outcome that names no stage.
constexpr std::string_view kFailureStageUnknown = "screen_recorder_unavailable";

// The order in each array is the order of the buttons on the alert, first button at index 0. A
// change to an alert's buttons needs the same change here, or dismissals are reported under the
// wrong button.
std::span<const RecordingStartPromptButton> buttonsOf(RecordingStartPrompt prompt) {
  using B = RecordingStartPromptButton;
  // The arrays are static because the returned span only points at them; plain locals would be
  // gone when the caller reads it.
  static constexpr std::array ok{B::ok};
  static constexpr std::array settingsCancel{B::openSettings, B::cancel};
  static constexpr std::array okReport{B::ok, B::reportIssue};
  static constexpr std::array settingsCancelReport{B::openSettings, B::cancel, B::reportIssue};
  static constexpr std::array continueCancel{B::continueWithout, B::cancel};
  switch (prompt) {
    case RecordingStartPrompt::fallbackMicFinalizing: return ok;
    case RecordingStartPrompt::accessibilityRequired: return settingsCancel;
    case RecordingStartPrompt::cannotStartRecording: return okReport;
    case RecordingStartPrompt::inputPermissionNotDetermined: return okReport;
    case RecordingStartPrompt::inputPermissionDenied: return settingsCancelReport;
    case RecordingStartPrompt::inputUnavailable: return continueCancel;
    case RecordingStartPrompt::lookLoadFailed: return ok;
  }
  return {};
}

}  // namespace

RecordingStartContext RecordingStartContext::make(std::int64_t currentAttemptNumber, bool includeMicrophone,
                                                  bool includeCamera, bool includeSystemAudio, bool unifiedRoute) {
  // The values are matched to the struct's fields by position, so reordering the fields in the
  // header changes what each one receives. With currentAttemptNumber 4 the attempt is numbered 5.
  // The fixed true is builtWithStreamMicrophone, and unifiedRoute sets both the route's name and
  // the last flag, which keeps those two in agreement.
  return {Uuid::random().toLowerString(),
          currentAttemptNumber + 1,
          includeMicrophone,
          includeCamera,
          includeSystemAudio,
          std::string(unifiedRoute ? kUnifiedRoute : kFallbackRoute),
          true,
          unifiedRoute};
}

TelemetryProperties RecordingStartContext::telemetryProperties() const {
  return {{"recording_session_id", recordingSessionID},
          {"attempt_number", attemptNumber},
          {"include_mic", includeMicrophone},
          {"include_camera", includeCamera},
          {"include_sys_audio", includeSystemAudio},
          {"selected_route", selectedRoute},
          {"compiled_sck4", builtWithStreamMicrophone},
          {"runtime_macos15_or_later", runtimeStreamCarriesMicrophone}};
}

RecordingStartTelemetryPlan RecordingStartTelemetryPlan::make(const std::optional<RecordingStartOutcome>& outcome) {
  if (!outcome) return {false, "recording_start_failed", std::string(kFailureStageUnknown), {}, {}, {}, {}};
  // A started outcome drops whatever failure facts it still carries.
  if (outcome->didStart) return {true, "recording_started", {}, {}, {}, {}, {}};
  // The fallback ensures that a failed plan has a stage, which reportStartOutcome relies on when
  // it dereferences it.
  return {false,
          "recording_start_failed",
          outcome->failureStage.value_or(std::string(kFailureStageUnknown)),
          outcome->errorDomain,
          outcome->errorCode,
          outcome->failedStartCleanup,
          outcome->failedStartCleanupElapsedMs};
}

// Works on its own copy and returns it. A fact that is absent adds no key, so a started plan adds
// just did_start and telemetry_phase.
TelemetryProperties RecordingStartTelemetryPlan::addTelemetryProperties(TelemetryProperties properties) const {
  properties["did_start"] = didStart;
  properties["telemetry_phase"] = didStart ? "started" : "failed";
  if (failureStage) properties["failure_stage"] = *failureStage;
  if (errorDomain) properties["error_domain"] = *errorDomain;
  if (errorCode) properties["error_code"] = *errorCode;
  if (failedStartCleanup) properties["failed_start_cleanup"] = *failedStartCleanup;
  if (failedStartCleanupElapsedMs) properties["failed_start_cleanup_elapsed_ms"] = *failedStartCleanupElapsedMs;
  return properties;
}

// These words are the "reason" value in the log line, breadcrumb and event, so changing one
// changes what reports are grouped by.
std::string_view toString(RecordingStartBlockReason reason) {
  switch (reason) {
    case RecordingStartBlockReason::stopCleanupOwnsTransaction: return "stop_cleanup_owns_transaction";
    case RecordingStartBlockReason::fallbackMicFinalizing: return "fallback_mic_finalizing";
    case RecordingStartBlockReason::accessibilityMissing: return "accessibility_missing";
    case RecordingStartBlockReason::noTarget: return "no_target";
    case RecordingStartBlockReason::essentialPermissionsMissing: return "essential_permissions_missing";
    case RecordingStartBlockReason::inputPreflightUndetermined: return "input_preflight_undetermined";
    case RecordingStartBlockReason::inputPreflightDenied: return "input_preflight_denied";
    case RecordingStartBlockReason::inputPreflightUnavailableCancelled: return "input_preflight_unavailable_cancelled";
    case RecordingStartBlockReason::lookLoadFailed: return "look_load_failed";
  }
  return {};
}

// Two words, "fallback_mic_finalizing" and "look_load_failed", also occur as block reasons. The
// property key, "prompt" or "reason", tells them apart.
std::string_view toString(RecordingStartPrompt prompt) {
  switch (prompt) {
    case RecordingStartPrompt::fallbackMicFinalizing: return "fallback_mic_finalizing";
    case RecordingStartPrompt::accessibilityRequired: return "accessibility_required";
    case RecordingStartPrompt::cannotStartRecording: return "cannot_start_recording";
    case RecordingStartPrompt::inputPermissionNotDetermined: return "input_permission_not_determined";
    case RecordingStartPrompt::inputPermissionDenied: return "input_permission_denied";
    case RecordingStartPrompt::inputUnavailable: return "input_unavailable";
    case RecordingStartPrompt::lookLoadFailed: return "look_load_failed";
  }
  return {};
}

std::string_view toString(RecordingStartPromptButton button) {
  switch (button) {
    case RecordingStartPromptButton::ok: return "ok";
    case RecordingStartPromptButton::openSettings: return "open_settings";
    case RecordingStartPromptButton::cancel: return "cancel";
    case RecordingStartPromptButton::reportIssue: return "report_issue";
    case RecordingStartPromptButton::continueWithout: return "continue_without";
    case RecordingStartPromptButton::other: return "other";
  }
  return "other";
}

// For inputPermissionDenied, position 2 gives reportIssue, while -1 or 3 falls outside its three
// buttons and gives other.
RecordingStartPromptButton recordingStartPromptButton(RecordingStartPrompt prompt, int position) {
  auto buttons = buttonsOf(prompt);
  if (position < 0 || static_cast<std::size_t>(position) >= buttons.size()) return RecordingStartPromptButton::other;
  return buttons[static_cast<std::size_t>(position)];
}

void reportStartBlocked(RecordingStartBlockReason reason, const RecordingStartContext& context,
                        const RecordingTelemetryHooks& hooks) {
  appDelegateLog().info("[RCA_PATH][REC_START_BLOCKED]", {{"session", context.recordingSessionID},
                                                  {"reason", toString(reason)},
                                                  {"route", context.selectedRoute}});
  // The breadcrumb and the event carry the whole context plus the reason, while the log line has
  // only session, reason and route.
  auto properties = context.telemetryProperties();
  properties["reason"] = toString(reason);
  hooks.addRecordingDiagnosticBreadcrumb("recording.start_blocked", "Recording start blocked", properties);
  hooks.captureAnalyticsEvent("recording_start_blocked", properties);
}

void reportStartPrompt(RecordingStartPrompt prompt, std::string_view phase,
                       std::optional<RecordingStartPromptButton> button, const RecordingStartContext& context,
                       const RecordingTelemetryHooks& hooks) {
  // The log line writes "none" when there is no button, whereas the properties below leave the key
  // out.
  appDelegateLog().info("[RCA_PATH][REC_START_PROMPT]", {{"session", context.recordingSessionID},
                                                 {"prompt", toString(prompt)},
                                                 {"phase", phase},
                                                 {"button", button ? toString(*button) : "none"}});
  auto properties = context.telemetryProperties();
  properties["prompt"] = toString(prompt);
  properties["phase"] = phase;
  if (button) properties["button"] = toString(*button);
  hooks.addRecordingDiagnosticBreadcrumb("recording.start_prompt", "Recording start prompt", properties);
  hooks.captureAnalyticsEvent("recording_start_prompt", properties);
}

bool shouldCaptureRecordingStartFailure(std::string_view failureStage,
                                        std::optional<CameraResourcePreparationError> cameraError) {
  // Stages are compared as whole strings, so a stage renamed where it is produced must be renamed
  // here too, or its failures start being captured.
  static constexpr std::array kExemptStages{
      std::string_view("window_target_resolution"),   std::string_view("window_primary_resolution"),
      std::string_view("teleprompter_window_target"), std::string_view("teleprompter_own_window_target"),
      std::string_view("start_cleanup_in_progress"),  std::string_view("stop_cleanup_in_progress"),
      std::string_view("permissions")};
  for (auto stage : kExemptStages)
    if (stage == failureStage) return false;
  // The camera error matters only at this stage. Here permissionDenied gives false, but the same
  // error with another unlisted stage gives true. An absent cameraError equals neither value, so
  // that failure is captured.
  if (failureStage == "camera_session_preparation" &&
      (cameraError == CameraResourcePreparationError::disabled ||
       cameraError == CameraResourcePreparationError::permissionDenied))
    return false;
  return true;
}

TelemetryProperties reportStartOutcome(const std::optional<RecordingStartOutcome>& outcome,
                                       const TelemetryProperties& acceptedRequestProperties,
                                       std::optional<CameraResourcePreparationError> cameraError,
                                       const RecordingTelemetryHooks& hooks) {
  auto plan = RecordingStartTelemetryPlan::make(outcome);
  auto properties = plan.addTelemetryProperties(acceptedRequestProperties);
  // The context and breadcrumb are recorded for started and failed outcomes alike, and before the
  // failure capture below.
  hooks.setRecordingDiagnosticContext("recording_start_outcome", properties);
  hooks.addRecordingDiagnosticBreadcrumb(
      "recording.start", plan.didStart ? "Recording start acknowledged" : "Recording start rejected", properties);
  // A started outcome sends no analytics event from here; its event name stays in the plan.
  if (!plan.didStart) {
    hooks.captureAnalyticsEvent(plan.analyticsEventName, properties);
    // Refers to text owned by the local plan, which outlives the capture call below. An exempt
    // stage such as "permissions" skips that capture but has already sent its analytics event.
    const auto& stage = *plan.failureStage;
    if (shouldCaptureRecordingStartFailure(stage, cameraError))
      hooks.captureRecordingStartFailure(stage, plan.errorDomain, plan.errorCode, properties);
  }
  return properties;
}

}  // namespace qf
