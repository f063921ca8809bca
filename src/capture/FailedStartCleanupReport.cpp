/*
 * Turns one clean-up report into a flat property map and a severity, and sends both on. The
 * reporter builds the map once, gives it to analytics, then moves it into the crash-report
 * breadcrumb beside the severity. The two parsers go the other way, from text back to enum values,
 * and the stage set is a fixed lookup table that depends on no report.
 */
#include "capture/FailedStartCleanupReport.h"

#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include <limits>

namespace qf {

namespace {
// The parsers search these two lists, so a value missing here can be written by toString but not
// read back.
constexpr FailedStartCleanupPhase kPhases[] = {
    FailedStartCleanupPhase::teardown, FailedStartCleanupPhase::retry,         FailedStartCleanupPhase::held,
    FailedStartCleanupPhase::abandon,  FailedStartCleanupPhase::lateSettlement, FailedStartCleanupPhase::abandonedReturned};
constexpr FailedStartCleanupOutcome kOutcomes[] = {
    FailedStartCleanupOutcome::completed, FailedStartCleanupOutcome::stopUnconfirmed, FailedStartCleanupOutcome::timedOut,
    FailedStartCleanupOutcome::abandoned, FailedStartCleanupOutcome::killSwitchLegacy};
}  // namespace

std::optional<FailedStartCleanupPhase> failedStartCleanupPhaseFromString(std::string_view text) {
  for (auto phase : kPhases)
    if (toString(phase) == text) return phase;
  return std::nullopt;
}

// Compares with the toString text of each outcome, so the spelling is kept in one place; the match
// is exact and case-sensitive, and unknown text gives nullopt.
std::optional<FailedStartCleanupOutcome> failedStartCleanupOutcomeFromString(std::string_view text) {
  for (auto outcome : kOutcomes)
    if (toString(outcome) == text) return outcome;
  return std::nullopt;
}

const std::set<std::string, std::less<>>& expectedStartFailureStages() {
  // Built on the first call and shared afterwards, so the returned reference stays valid. The
  // transparent std::less<> allows lookup by string_view without building a std::string.
  static const std::set<std::string, std::less<>> stages{
      "window_target_resolution",   "window_primary_resolution", "teleprompter_window_target",
      "teleprompter_own_window_target", "start_cleanup_in_progress", "stop_cleanup_in_progress",
      "permissions"};
  return stages;
}

TelemetryProperties FailedStartCleanupReport::telemetryProperties() const {
  TelemetryProperties properties{{"cleanup_phase", toString(phase)},
                                 {"cleanup_outcome", toString(outcome)},
                                 {"output_removal_failure_count", outputRemovalFailures}};
  if (abandonReason) properties["abandon_reason"] = *abandonReason;
  // The three failure keys appear together or not at all.
  if (failure) {
    properties["failure_stage_detail"] = toString(failure->stage);
    properties["stop_error_domain"] = failure->errorDomain;
    properties["stop_error_code"] = failure->errorCode;
  }
  if (startWasRequested) properties["start_was_requested"] = *startWasRequested;
  if (elapsedMs) properties["cleanup_elapsed_ms"] = *elapsedMs;
  if (pendingAgeMs) properties["pending_age_ms"] = *pendingAgeMs;
  if (generation) {
    // The generation is unsigned but is sent as a signed 64-bit number, so it is capped before the
    // cast: 7 stays 7, while the largest uint64 becomes 9223372036854775807 instead of a negative
    // number.
    constexpr auto maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    properties["cleanup_generation"] = static_cast<std::int64_t>(std::min(*generation, maximum));
  }
  if (recordingSessionID) properties["recording_session_id"] = *recordingSessionID;
  if (startingRecordingSessionID) properties["starting_recording_session_id"] = *startingRecordingSessionID;
  return properties;
}

int FailedStartCleanupReport::severity() const {
  // Tested before the outcome, because a late return counts as an error unless it completed: with
  // outcome abandoned and reason "kill_switch" this gives 2, where the switch below would give 0.
  if (phase == Phase::abandonedReturned) return outcome == Outcome::completed ? 0 : 2;
  switch (outcome) {
    case Outcome::stopUnconfirmed:
    case Outcome::timedOut: return 1;
    // An absent reason compares unequal to the text, so abandoning without a reason is an error
    // too.
    case Outcome::abandoned: return abandonReason == "kill_switch" ? 0 : 2;
    case Outcome::completed:
    case Outcome::killSwitchLegacy: return 0;
  }
  return 0;
}

void reportFailedStartCleanup(const FailedStartCleanupReport& report, ProductAnalytics& analytics,
                              CrashReporting& crashReporting) {
  auto properties = report.telemetryProperties();
  analytics.capture("recording_start_cleanup", properties);
  // The properties are moved here, so this call has to stay after the analytics capture that still
  // reads them.
  crashReporting.addFailedStartCleanupBreadcrumb({report.phase, report.outcome, std::move(properties), report.severity()},
                                                 "recording.start_cleanup");
}

void reportFailedStartCleanup(const FailedStartCleanupReport& report) {
  reportFailedStartCleanup(report, ProductAnalytics::shared(), CrashReporting::shared());
}

}  // namespace qf
