#pragma once
// The facts typed crash-report events read from records that belong to higher layers (capture
// guards, recording health, errors of any area). Those layers fill these small values from their
// own records, so telemetry stays below them.
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// An error as reported: its domain and integer code.
struct TelemetryError {
  std::string domain;
  std::int64_t code = 0;
  bool operator==(const TelemetryError&) const = default;
};

enum class FailedStartCleanupPhase { teardown, retry, held, abandon, lateSettlement, abandonedReturned };
enum class FailedStartCleanupOutcome { completed, stopUnconfirmed, timedOut, abandoned, killSwitchLegacy };
std::string_view toString(FailedStartCleanupPhase phase);      // "teardown" … "abandoned_returned"
std::string_view toString(FailedStartCleanupOutcome outcome);  // "completed" … "kill_switch_legacy"

// A failed start's clean-up, as its breadcrumb needs it.
struct FailedStartCleanupFacts {
  FailedStartCleanupPhase phase = FailedStartCleanupPhase::teardown;
  FailedStartCleanupOutcome outcome = FailedStartCleanupOutcome::completed;
  TelemetryProperties telemetryProperties;
  int severity = 0;  // 0 info, 1 warning, 2 error
  bool operator==(const FailedStartCleanupFacts&) const = default;
};

// A recording's video-lane health, as the video-lane issue event needs it.
struct VideoLaneHealthFacts {
  bool writerSessionStarted = false;
  std::int64_t framesAppended = 0;
  std::string recordingMode;
  bool displayCropFallbackAttempted = false;
  // The health record's capture-target properties, set as the event's tags.
  TelemetryTags captureTargetProperties;
  bool operator==(const VideoLaneHealthFacts&) const = default;
};

}  // namespace qf
