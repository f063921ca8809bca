// The catalogue of typed error events: one fixed sentence, level, fingerprint, tags and one
// context per kind of trouble, all built by captureTypedEvent.
#include "telemetry/CrashReporting.h"
#include "telemetry/PrivacyFilters.h"
#include "telemetry/ProductAnalytics.h"

namespace qf {

namespace {

// Returns the property only when it is present and holds a string. A number counts as missing, so
// an "error_code" stored as the integer 5 yields the fallback, not "5".
std::string stringOr(const TelemetryProperties& properties, std::string_view key, std::string_view fallback) {
  auto found = properties.find(key);
  if (found != properties.end()) {
    if (auto text = found->second.string()) return *text;
  }
  return std::string(fallback);
}

// Copies the context's string values of `keys` to tags of the same names.
void copyStringTags(CrashScope& scope, const TelemetryProperties& context, std::initializer_list<std::string_view> keys) {
  // Keys that are absent or hold something other than a string are skipped without a placeholder
  // tag. The caller still sends the whole context, so a skipped value is not lost from the event.
  for (auto key : keys) {
    auto found = context.find(key);
    if (found == context.end()) continue;
    if (auto text = found->second.string()) scope.setTag(key, *text);
  }
}

// Entries are applied over what the scope already holds, so a key set earlier is replaced by the
// value given here.
void setTags(CrashScope& scope, const TelemetryTags& tags) {
  for (const auto& [key, value] : tags) scope.setTag(key, value);
}

}  // namespace

// Groups events by reason and error kind. With reason "gpu_lost" and no error kind the fingerprint
// parts are "gpu_lost" and "none", so that position is filled either way, while the error kind tag
// is left off rather than set to "none".
void CrashReporting::capturePreviewRendererFallback(std::string_view reason, const std::optional<std::string>& errorKind,
                                                    const TelemetryProperties& context) {
  // Leaves before the strings and the fingerprint are built when reporting is off.
  if (!isEnabled()) return;
  std::string reasonText(reason);
  captureTypedEvent(CrashLevel::error, "Sharp preview renderer fell back to the layer preview",
                    "preview_renderer_fallback", {reasonText, errorKind.value_or("none")},
                    [&](CrashScope& scope) {
                      // The block captures locals and parameters by reference, so it has to run
                      // before captureTypedEvent returns. The other events here rely on the same
                      // rule; storing the block for later would leave it with dangling references.
                      scope.setTag("preview_renderer_fallback_reason", reasonText);
                      if (errorKind) scope.setTag("preview_renderer_error_kind", *errorKind);
                      scope.setContext("preview_renderer", redactProperties(context));
                    });
}

// The fingerprint part is a constant, so these events form one group whatever was skipped; the
// details travel in the context that the scope helper writes.
void CrashReporting::captureDiagnosticsExportLimitations(const TelemetryProperties& context) {
  captureTypedEvent(CrashLevel::warning, "Diagnostics export completed with limitations", "diagnostics_export",
                    {"partial_bundle"},
                    [&](CrashScope& scope) { applyDiagnosticsExportLimitationScope(scope, context); });
}

// The reason is both the fingerprint part and a tag, so events split into one group per reason.
// Callers should pass a value from a small fixed set, since free text would scatter them over many
// groups.
void CrashReporting::captureExportAudioAnomaly(std::string_view reason, const TelemetryProperties& context) {
  std::string reasonText(reason);
  captureTypedEvent(CrashLevel::warning, "Final export audio anomaly detected", "export_audio_signal_sample_anomaly",
                    {reasonText}, [&](CrashScope& scope) {
                      scope.setTag("export_audio_signal_anomaly_reason", reasonText);
                      // Lifts the correlation ids out of the context so that an event can be
                      // searched by them. An id stored as a number stays in the context alone: a
                      // project_id of 7 produces no tag.
                      copyStringTags(scope, context, {"export_attempt_id", "recording_session_id", "project_id"});
                      scope.setContext("export_audio_signal", context);
                    });
}

// The first argument is unnamed because it is not used. The fingerprint part is fixed too, so
// stalls share one group and differ only in their tags and context.
void CrashReporting::captureMicrophoneCallbackStall(std::string_view, const TelemetryProperties& properties,
                                                    const TelemetryTags& tags) {
  captureTypedEvent(CrashLevel::warning, "Microphone callbacks stalled while recording", "microphone_callback_stall",
                    {"callback_liveness"}, [&](CrashScope& scope) {
                      setTags(scope, tags);
                      scope.setContext("microphone_callback_stall", properties);
                    });
}

void CrashReporting::captureMicrophoneCallbackRecovery(std::string_view, const TelemetryProperties& properties,
                                                       const TelemetryTags& tags) {
  // The outcome decides both level and grouping. "callbacks_resumed" gives info; other values,
  // including the "unknown" used when the property is missing or not a string, give warning, so an
  // unreported outcome is not mistaken for a success.
  std::string outcome = stringOr(properties, "recovery_outcome", "unknown");
  captureTypedEvent(outcome == "callbacks_resumed" ? CrashLevel::info : CrashLevel::warning,
                    "Microphone callback recovery completed", "microphone_callback_recovery", {outcome},
                    [&](CrashScope& scope) {
                      setTags(scope, tags);
                      scope.setContext("microphone_callback_recovery", properties);
                    });
}

void CrashReporting::captureMicrophoneRecoveryLateCleanup(std::string_view, const TelemetryProperties& properties,
                                                          const TelemetryTags& tags) {
  // Same scheme as the callback recovery, but with its own property name and success word. Here
  // "succeeded" lowers the level to info, and a value spelled in another way stays a warning.
  std::string outcome = stringOr(properties, "late_cleanup_outcome", "unknown");
  captureTypedEvent(outcome == "succeeded" ? CrashLevel::info : CrashLevel::warning,
                    "Microphone recovery late cleanup completed", "microphone_recovery_late_cleanup", {outcome},
                    [&](CrashScope& scope) {
                      setTags(scope, tags);
                      scope.setContext("microphone_recovery_late_cleanup", properties);
                    });
}

void CrashReporting::captureMicrophoneRecoveryLatePhysicalUpdate(std::string_view, const TelemetryProperties& properties,
                                                                 const TelemetryTags& tags) {
  std::string outcome = stringOr(properties, "late_update_outcome", "unknown");
  // The stage goes before the outcome in the fingerprint and has no influence on the level.
  // Properties holding only late_update_outcome "timed_out" give the parts "unknown", "timed_out"
  // and a warning. Swapping the two would start new groups for events already being collected.
  std::string stage = stringOr(properties, "late_update_stage", "unknown");
  captureTypedEvent(outcome == "succeeded" ? CrashLevel::info : CrashLevel::warning,
                    "Microphone recovery timed-out physical update completed",
                    "microphone_recovery_late_physical_update", {stage, outcome}, [&](CrashScope& scope) {
                      setTags(scope, tags);
                      scope.setContext("microphone_recovery_late_physical_update", properties);
                    });
}

// Close to the export audio anomaly but kept apart from it: event kind, reason tag and context
// name all lack the "export" wording, so silence in a recording and trouble in an exported file do
// not share a group. No ids are copied to tags here; they remain in the context if the caller put
// them there.
void CrashReporting::captureRecordingAudioSilence(std::string_view reason, const TelemetryProperties& context) {
  std::string reasonText(reason);
  captureTypedEvent(CrashLevel::warning, "Sampled finalized microphone windows were digitally silent",
                    "audio_signal_sample_anomaly", {reasonText}, [&](CrashScope& scope) {
                      scope.setTag("audio_signal_anomaly_reason", reasonText);
                      scope.setContext("recording_audio_signal", context);
                    });
}

void CrashReporting::captureGIFTimelineAnomaly(std::string_view reason, const TelemetryProperties& context) {
  std::string reasonText(reason);
  captureTypedEvent(CrashLevel::warning, "GIF intermediate timeline anomaly detected",
                    "gif_intermediate_timeline_anomaly", {reasonText}, [&](CrashScope& scope) {
                      scope.setTag("gif_timeline_anomaly_reason", reasonText);
                      // Differs from the "gif" value that a conversion failure uses, so the two
                      // steps can be told apart by this tag alone.
                      scope.setTag("export_mode", "gif_intermediate");
                      copyStringTags(scope, context, {"export_attempt_id"});
                      scope.setContext("gif_timeline_validation", context);
                    });
}

void CrashReporting::captureGIFConversionFailure(const TelemetryError& error, const TelemetryProperties& context,
                                                 const TelemetryTags& gifFrameTags) {
  // Converted once because the code is needed as text twice, as a fingerprint part and as a tag.
  // Domain NSCocoaErrorDomain with code 4 gives the parts "NSCocoaErrorDomain" and "4".
  std::string code = std::to_string(error.code);
  captureTypedEvent(CrashLevel::error, "GIF conversion failed", "gif_conversion_failure", {error.domain, code},
                    [&](CrashScope& scope) {
                      scope.setTag("failure_stage", "gif_conversion");
                      scope.setTag("export_mode", "gif");
                      scope.setTag("error_domain", error.domain);
                      scope.setTag("error_code", code);
                      copyStringTags(scope, context, {"export_attempt_id"});
                      // Applied after the fixed tags, so a frame tag that reuses a name such as
                      // failure_stage would replace the value set above. Frame tags therefore need
                      // names of their own.
                      setTags(scope, gifFrameTags);
                      scope.setContext("gif_conversion_failure", context);
                    });
}

// The context is named recording_audio_capture while the event kind is
// microphone_capture_incomplete; a search by context has to use the former.
void CrashReporting::captureMicrophoneCaptureIncomplete(std::string_view reason, const TelemetryProperties& context) {
  std::string reasonText(reason);
  captureTypedEvent(CrashLevel::warning, "Requested microphone capture was incomplete", "microphone_capture_incomplete",
                    {reasonText}, [&](CrashScope& scope) {
                      scope.setTag("microphone_capture_issue_reason", reasonText);
                      copyStringTags(scope, context, {"recording_session_id"});
                      scope.setContext("recording_audio_capture", context);
                    });
}

void CrashReporting::captureVideoLaneIssue(const VideoLaneHealthFacts& health, const TelemetryProperties& context) {
  // One appended frame or a started writer session is enough to count as recovered, and this
  // choice drives level, message and kind together. No session and 0 frames gives the error
  // "recording_no_video_frames"; no session and 1 frame gives the warning kind.
  const bool recovered = health.writerSessionStarted || health.framesAppended != 0;
  const char* kind = recovered ? "window_capture_recovered_with_display_crop" : "recording_no_video_frames";
  captureTypedEvent(recovered ? CrashLevel::warning : CrashLevel::error,
                    recovered ? "Window capture recovered with display crop after no screen frames"
                              : "Recording captured no video frames",
                    kind,
                    {health.recordingMode,
                     health.displayCropFallbackAttempted ? "fallback_attempted" : "fallback_not_attempted"},
                    [&](CrashScope& scope) {
                      // The capture target's entries become tags of the same names, while the
                      // caller's context is sent whole under one context key.
                      setTags(scope, health.captureTargetProperties);
                      scope.setContext("recording_video_lane", context);
                    });
}

void CrashReporting::captureUnexpectedStreamStop(const UnexpectedStreamStopTelemetryPayload& payload) {
  // "unexpected_scstream_stop" is the crash reports' grouping key for this event; it stays as sent.
  captureTypedEvent(CrashLevel::error, "Screen capture stream stopped unexpectedly", "unexpected_scstream_stop",
                    {payload.errorDomainCategory, std::to_string(payload.errorCode)},
                    [&](CrashScope& scope) { applyUnexpectedStreamStopScope(scope, payload); });
}

// Groups by stage, error domain category and code, for example "download", "network", "-1009". The
// stage text comes from the kUpdateStages table, so renaming an entry there also changes the
// grouping of these events.
void CrashReporting::captureSoftwareUpdateFailure(const SoftwareUpdateFailureTelemetryPayload& payload) {
  captureTypedEvent(CrashLevel::error, "Software update failed", "software_update_failure",
                    {std::string(toString(payload.failureStage)), payload.errorDomainCategory,
                     std::to_string(payload.errorCode)},
                    [&](CrashScope& scope) { applySoftwareUpdateFailureScope(scope, payload); });
}

void CrashReporting::captureLayoutEditFailure(std::string_view stage, std::string_view errorCase,
                                              const TelemetryProperties& context) {
  if (!isEnabled()) return;
  std::string stageText(stage);
  // The error case appears in the fingerprint but gets no tag, so it separates groups without
  // being a searchable field. The stage appears in both.
  captureTypedEvent(CrashLevel::warning, "Layouts edit could not be applied", "layout_edit_failed",
                    {stageText, std::string(errorCase)}, [&](CrashScope& scope) {
                      scope.setTag("layout_stage", stageText);
                      // Runs inside the block, so the redacted copy is made only when the event is
                      // actually being built.
                      scope.setContext("layout_edit", redactProperties(context));
                    });
}

// Leaves a trace for later events instead of sending one itself. Phase and outcome are written
// into the message as text, giving for example "Failed start cleanup late_settlement:
// stop_unconfirmed".
void CrashReporting::addFailedStartCleanupBreadcrumb(const FailedStartCleanupFacts& report, std::string_view category) {
  if (!isEnabled()) return;
  Breadcrumb breadcrumb;
  breadcrumb.category = std::string(category);
  breadcrumb.message = "Failed start cleanup " + std::string(toString(report.phase)) + ": " +
                       std::string(toString(report.outcome));
  breadcrumb.data = sanitizedTelemetryProperties(report.telemetryProperties);
  // Severity 2 and above is an error, 1 a warning, and 0 or below is info. The outcome has no say:
  // a completed cleanup with severity 2 is still recorded as an error.
  breadcrumb.level = report.severity >= 2 ? CrashLevel::error : report.severity == 1 ? CrashLevel::warning : CrashLevel::info;
  addBreadcrumb(std::move(breadcrumb));
}

void KeyboardOverlayFeatureTelemetry::defaultAnalytics(std::string_view eventName,
                                                       const std::optional<TelemetryProperties>& properties) {
  captureAnalyticsEvent(eventName, properties);
}

// Forwards to the process-wide reporter, which must have been started for the breadcrumb to be
// kept.
void KeyboardOverlayFeatureTelemetry::defaultBreadcrumb(std::string_view category, std::string_view message,
                                                        const std::optional<TelemetryProperties>& data) {
  CrashReporting::shared().addBreadcrumb(category, message, data);
}

// Binds the failure event to the process-wide reporter. The work sits in captureFailureEvent,
// which takes the reporter as an argument and so can run against a separate instance.
void KeyboardOverlayFeatureTelemetry::defaultCaptureFailure(const TelemetryProperties& properties) {
  captureFailureEvent(CrashReporting::shared(), properties);
}

// Fills a CrashEvent directly instead of going through captureTypedEvent, so its fingerprint
// starts with "keyboard-capture" and lacks the common first element of the typed events. Routing
// it through captureTypedEvent would move these events to new groups.
void KeyboardOverlayFeatureTelemetry::captureFailureEvent(CrashReporting& reporting, const TelemetryProperties& properties) {
  if (!reporting.isEnabled()) return;
  CrashEvent event;
  event.level = CrashLevel::error;
  event.message = "Keyboard capture could not start";
  // Missing or non-string values become "unknown". Properties with only stage "tap_create" give
  // "keyboard-capture", "tap_create", "unknown".
  event.fingerprint = {"keyboard-capture", stringOr(properties, "stage", "unknown"),
                       stringOr(properties, "error_code", "unknown")};
  event.contexts = TelemetryContexts{{"keyboard_capture_failure", properties}};
  reporting.captureEvent(std::move(event));
}

// The switch has no default, which lets the compiler warn when a new phase is not handled. The
// return after it serves values outside the enumerators.
std::string_view toString(FailedStartCleanupPhase phase) {
  switch (phase) {
    case FailedStartCleanupPhase::teardown: return "teardown";
    case FailedStartCleanupPhase::retry: return "retry";
    case FailedStartCleanupPhase::held: return "held";
    case FailedStartCleanupPhase::abandon: return "abandon";
    case FailedStartCleanupPhase::lateSettlement: return "late_settlement";
    case FailedStartCleanupPhase::abandonedReturned: return "abandoned_returned";
  }
  return "teardown";
}

// These texts end up in breadcrumb messages, so changing one changes what a reader of the reports
// has to search for.
std::string_view toString(FailedStartCleanupOutcome outcome) {
  switch (outcome) {
    case FailedStartCleanupOutcome::completed: return "completed";
    case FailedStartCleanupOutcome::stopUnconfirmed: return "stop_unconfirmed";
    case FailedStartCleanupOutcome::timedOut: return "timed_out";
    case FailedStartCleanupOutcome::abandoned: return "abandoned";
    case FailedStartCleanupOutcome::killSwitchLegacy: return "kill_switch_legacy";
  }
  return "completed";
}

namespace {
// Serves both directions of the conversion, which keeps writing and parsing in step. A new stage
// needs a row here; without one it is written as "unknown" and its own name does not parse.
constexpr std::pair<SoftwareUpdateFailureStage, std::string_view> kUpdateStages[] = {
    {SoftwareUpdateFailureStage::configuration, "configuration"}, {SoftwareUpdateFailureStage::appcast, "appcast"},
    {SoftwareUpdateFailureStage::download, "download"},           {SoftwareUpdateFailureStage::extraction, "extraction"},
    {SoftwareUpdateFailureStage::installation, "installation"},   {SoftwareUpdateFailureStage::api, "api"},
    {SoftwareUpdateFailureStage::network, "network"},             {SoftwareUpdateFailureStage::unknown, "unknown"}};
}  // namespace

std::string_view toString(SoftwareUpdateFailureStage stage) {
  for (auto [value, text] : kUpdateStages)
    if (value == stage) return text;
  return "unknown";
}

// Matches the exact, case-sensitive text. The word "unknown" is itself a row and returns that
// stage, whereas unrecognised text returns nullopt, so callers can tell a reported unknown from
// bad input.
std::optional<SoftwareUpdateFailureStage> softwareUpdateFailureStageFromString(std::string_view text) {
  for (auto [value, name] : kUpdateStages)
    if (name == text) return value;
  return std::nullopt;
}

}  // namespace qf
