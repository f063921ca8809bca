// The scope operations: what the process-wide scope says while a recording or an export runs, and
// the one-event entries of the typed events' scope blocks.
#include "telemetry/CrashReporting.h"
#include "telemetry/ExportVolumeClassAttempt.h"
#include "telemetry/PrivacyFilters.h"
#include "telemetry/ProductAnalytics.h"

namespace qf {

// The versions come from the caller, but the commit is read from the main bundle. A missing or
// non-string commit becomes "unknown", so the tag is present in either case.
void CrashReporting::setReleaseTags(CrashScope& scope, std::string_view appVersion, std::string_view build,
                                    std::string_view osVersion, int osMajorVersion) {
  scope.setTag("app_version", appVersion);
  scope.setTag("build_number", build);
  auto release = ProductAnalytics::releaseProperties(mainBundleInfo());
  auto commit = release.find("release_commit");
  scope.setTag("release_commit", commit != release.end() && commit->second.string() ? *commit->second.string() : "unknown");
  scope.setTag("macos_version", osVersion);
  scope.setTag("macos_major", std::to_string(osMajorVersion));
}

// The value comes before the key here, the reverse of CrashScope::setTag. Both are string views,
// so a swapped call still compiles and writes the tag under the wrong name.
void CrashReporting::setTag(CrashScope& scope, std::string_view value, std::string_view key) { scope.setTag(key, value); }

void CrashReporting::setContext(CrashScope& scope, TelemetryProperties dictionary, std::string_view key) {
  scope.setContext(key, std::move(dictionary));
}

// Writes the session id and phase both as tags, for searching, and as contexts, for reading. The
// phase has a context of its own so that setRecordingPhase can replace it without knowing the
// session, mode or route.
void CrashReporting::setRecordingContext(CrashScope& scope, std::string_view recordingSessionId, std::string_view phase,
                                         std::string_view mode, std::string_view route) {
  scope.setTag("recording_in_progress", "true");
  scope.setTag("recording_session_id", recordingSessionId);
  scope.setTag("recording_phase", phase);
  scope.setContext("recording_correlation", {{"recording_session_id", recordingSessionId},
                                             {"recording_mode", mode},
                                             {"recording_route", route}});
  scope.setContext("recording_phase", {{"recording_phase", phase}});
}

// Updates the tag and the context together; changing one alone would let an event report two
// different phases.
void CrashReporting::setRecordingPhase(CrashScope& scope, std::string_view phase) {
  scope.setTag("recording_phase", phase);
  scope.setContext("recording_phase", {{"recording_phase", phase}});
}

// Mirrors setRecordingContext: three tags and two contexts. An entry added there must be removed
// here, or events after the recording would still carry it.
void CrashReporting::clearRecordingContext(CrashScope& scope) {
  scope.removeTag("recording_in_progress");
  scope.removeTag("recording_session_id");
  scope.removeTag("recording_phase");
  scope.removeContext("recording_correlation");
  scope.removeContext("recording_phase");
}

// Leaves the destination volume class in place; that tag has its own clear call.
void CrashReporting::clearExportContext(CrashScope& scope) {
  scope.removeTag("export_attempt_id");
  scope.removeContext("export_correlation");
}

void CrashReporting::applyExportDestinationVolumeClass(CrashScope& scope, std::string_view attemptId,
                                                       std::string_view volumeClass) {
  // The holder's lock is released before the scope changes.
  auto current = ExportVolumeClassAttempt::shared().current();
  // Drops a result that belongs to another attempt. While "attempt-b" is current, a class arriving
  // for "attempt-a" changes nothing, and with no current attempt the existing tag also stays as it
  // is.
  if (!current || *current != attemptId) return;
  scope.setTag("export_destination_volume_class", volumeClass);
}

void CrashReporting::clearExportDestinationVolumeClass(CrashScope& scope) {
  scope.removeTag("export_destination_volume_class");
}

void CrashReporting::clearCaptureGeometry(CrashScope& scope) { scope.removeContext("capture_geometry"); }

void CrashReporting::applyUnexpectedStreamStopScope(CrashScope& scope,
                                                    const UnexpectedStreamStopTelemetryPayload& payload) {
  for (const auto& [key, value] : payload.crashReportTags) scope.setTag(key, value);
  // The payload's error category and code are not written here; captureUnexpectedStreamStop puts
  // them in the fingerprint.
  scope.setContext("unexpected_stream_stop", payload.properties);
}

void CrashReporting::applyPreviousRecordingLivenessScope(CrashScope& scope, const TelemetryTags& tags,
                                                         TelemetryProperties context) {
  for (const auto& [key, value] : tags) scope.setTag(key, value);
  scope.setContext("previous_recording_liveness", std::move(context));
}

void CrashReporting::applySoftwareUpdateFailureScope(CrashScope& scope,
                                                     const SoftwareUpdateFailureTelemetryPayload& payload) {
  for (const auto& [key, value] : payload.crashReportTags) scope.setTag(key, value);
  scope.setContext("software_update_failure", payload.properties);
}

// Uses the context name diagnostics_export_limitation, which is distinct from the
// diagnostics_export context that clearDiagnosticsExportContext removes.
void CrashReporting::applyDiagnosticsExportLimitationScope(CrashScope& scope, TelemetryProperties dictionary) {
  scope.setTag("diagnostics_bundle_status", "partial");
  scope.setContext("diagnostics_export_limitation", std::move(dictionary));
}

void CrashReporting::clearDiagnosticsExportContext(CrashScope& scope) { scope.removeContext("diagnostics_export"); }

// The context is redacted before it enters the scope, while the stage is written as given and
// should be a fixed word.
void CrashReporting::applyRecordingStartFailureScope(CrashScope& scope, std::string_view stage,
                                                     const TelemetryProperties& context) {
  scope.setTag("recording_start_failure_stage", stage);
  scope.setContext("recording_start_failure", redactProperties(context));
}

}  // namespace qf
