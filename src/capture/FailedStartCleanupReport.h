#pragma once
// One moment in the life of a failed-start teardown (see FailedStartCaptureCleanup): how it ended,
// that a later start waited for it, retried or abandoned it, or that it returned late. The engine
// builds one from each result or event of its clean-up and hands it to `reportFailedStartCleanup`,
// which sends the analytics event "recording_start_cleanup" and leaves a crash-report breadcrumb
// in "recording.start_cleanup" at the report's severity.
#include "capture/FailedStartCaptureCleanup.h"

#include "telemetry/TelemetryValue.h"
#include "telemetry/TypedEventInputs.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qf {

class CrashReporting;
class ProductAnalytics;

struct FailedStartCleanupReport {
  using Phase = FailedStartCleanupPhase;
  using Outcome = FailedStartCleanupOutcome;

  Phase phase = Phase::teardown;
  Outcome outcome = Outcome::completed;
  std::optional<std::string> abandonReason;
  std::optional<FailedStartCaptureCleanup::Failure> failure;
  int outputRemovalFailures = 0;
  std::optional<bool> startWasRequested;
  std::optional<std::int64_t> elapsedMs;
  std::optional<std::int64_t> pendingAgeMs;
  std::optional<std::uint64_t> generation;
  std::optional<std::string> recordingSessionID;
  std::optional<std::string> startingRecordingSessionID;

  bool operator==(const FailedStartCleanupReport&) const = default;

  // Flat properties: phase, outcome and the removal failure count always, the rest when present.
  TelemetryProperties telemetryProperties() const;
  // 0 informational, 1 warning, 2 error.
  int severity() const;
};

std::optional<FailedStartCleanupPhase> failedStartCleanupPhaseFromString(std::string_view text);
std::optional<FailedStartCleanupOutcome> failedStartCleanupOutcomeFromString(std::string_view text);

// Start-failure stages that are part of ordinary use (a vanished window, a refused permission, a
// clean-up still running); the session controller reports only failures outside this set.
const std::set<std::string, std::less<>>& expectedStartFailureStages();

// The default reporter. Any thread.
void reportFailedStartCleanup(const FailedStartCleanupReport& report, ProductAnalytics& analytics,
                              CrashReporting& crashReporting);
void reportFailedStartCleanup(const FailedStartCleanupReport& report);

}  // namespace qf
