#pragma once
// One vocabulary for every start attempt, whatever happens to it: refused before capture, stopped
// at an alert, refused or failed by the capture engine, or started. The context is fixed when the
// controller's start begins and every report of that attempt carries its properties.
#include "recording/CameraResourcePreparationError.h"
#include "recording/RecordingTelemetryHooks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct RecordingStartContext {
  // The capture routes: microphone inside the capture stream (ours), or a separate recording.
  static constexpr std::string_view kUnifiedRoute = "sck4_unified_runtime";
  static constexpr std::string_view kFallbackRoute = "runtime_fallback_multisession";

  std::string recordingSessionID;
  std::int64_t attemptNumber = 0;
  bool includeMicrophone = false;
  bool includeCamera = false;
  bool includeSystemAudio = false;
  std::string selectedRoute;
  // Whether this build, and the running system, can carry the microphone in the capture stream;
  // sent under the report keys "compiled_sck4" and "runtime_macos15_or_later", which reports keep.
  bool builtWithStreamMicrophone = true;
  bool runtimeStreamCarriesMicrophone = false;

  // A new lower-case session UUID and attempt number `currentAttemptNumber` + 1. The unified route
  // is the one whose system carries the microphone in the capture stream; the route flag follows it.
  static RecordingStartContext make(std::int64_t currentAttemptNumber, bool includeMicrophone, bool includeCamera,
                                    bool includeSystemAudio, bool unifiedRoute = true);

  TelemetryProperties telemetryProperties() const;

  bool operator==(const RecordingStartContext&) const = default;
};

// The capture engine's answer to a start.
struct RecordingStartOutcome {
  bool didStart = false;
  std::optional<std::string> failureStage;
  std::optional<std::string> errorDomain;
  std::optional<std::int64_t> errorCode;
  std::optional<std::string> failedStartCleanup;
  std::optional<std::int64_t> failedStartCleanupElapsedMs;

  static RecordingStartOutcome started() { return {.didStart = true}; }
  static RecordingStartOutcome failed(std::string stage, std::optional<std::string> domain = std::nullopt,
                                      std::optional<std::int64_t> code = std::nullopt) {
    return {.didStart = false, .failureStage = std::move(stage), .errorDomain = std::move(domain), .errorCode = code};
  }
  bool operator==(const RecordingStartOutcome&) const = default;
};

struct RecordingStartTelemetryPlan {
  bool didStart = false;
  std::string analyticsEventName;
  std::optional<std::string> failureStage;
  std::optional<std::string> errorDomain;
  std::optional<std::int64_t> errorCode;
  std::optional<std::string> failedStartCleanup;
  std::optional<std::int64_t> failedStartCleanupElapsedMs;

  // No outcome means there was no capture engine to ask.
  static RecordingStartTelemetryPlan make(const std::optional<RecordingStartOutcome>& outcome);
  TelemetryProperties addTelemetryProperties(TelemetryProperties properties) const;

  bool operator==(const RecordingStartTelemetryPlan&) const = default;
};

enum class RecordingStartBlockReason {
  stopCleanupOwnsTransaction,
  fallbackMicFinalizing,
  accessibilityMissing,
  noTarget,
  essentialPermissionsMissing,
  inputPreflightUndetermined,
  inputPreflightDenied,
  inputPreflightUnavailableCancelled,
  lookLoadFailed,
};

enum class RecordingStartPrompt {
  fallbackMicFinalizing,
  accessibilityRequired,
  cannotStartRecording,
  inputPermissionNotDetermined,
  inputPermissionDenied,
  inputUnavailable,
  lookLoadFailed,
};

enum class RecordingStartPromptButton { ok, openSettings, cancel, reportIssue, continueWithout, other };

std::string_view toString(RecordingStartBlockReason reason);
std::string_view toString(RecordingStartPrompt prompt);
std::string_view toString(RecordingStartPromptButton button);
// The button at `position` (0 = first) of the prompt's alert; `other` for any other response.
RecordingStartPromptButton recordingStartPromptButton(RecordingStartPrompt prompt, int position);

// A start refused before capture: log line, breadcrumb "recording.start_blocked", analytics event
// "recording_start_blocked".
void reportStartBlocked(RecordingStartBlockReason reason, const RecordingStartContext& context,
                        const RecordingTelemetryHooks& hooks);
// An alert of the start, once "shown" (no button) and once "dismissed" with the chosen button.
void reportStartPrompt(RecordingStartPrompt prompt, std::string_view phase,
                       std::optional<RecordingStartPromptButton> button, const RecordingStartContext& context,
                       const RecordingTelemetryHooks& hooks);

// Whether a failed start goes to the crash reporter: not for the targeting, clean-up and
// permission stages, nor for a camera that is off or not permitted.
bool shouldCaptureRecordingStartFailure(std::string_view failureStage,
                                        std::optional<CameraResourcePreparationError> cameraError);

// The start-outcome handling after the engine answered: the plan's keys added to the accepted
// request's properties, handed to the diagnostic context "recording_start_outcome", a breadcrumb
// "recording.start", and for a failed start its analytics event and (unless exempt) the crash
// reporter's start failure. Returns the properties it reported.
TelemetryProperties reportStartOutcome(const std::optional<RecordingStartOutcome>& outcome,
                                       const TelemetryProperties& acceptedRequestProperties,
                                       std::optional<CameraResourcePreparationError> cameraError,
                                       const RecordingTelemetryHooks& hooks);

}  // namespace qf
