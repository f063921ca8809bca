#pragma once
// The content of "recording-liveness.json", rewritten about once a second while a recording runs
// and read at the next launch when the recording did not end cleanly; one compact JSON line with
// ISO 8601 dates. Also the stop summary and the launch telemetry built from a record.
#include "platform/system/Clock.h"
#include "platform/system/Json.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// One recorded native exception, as the process's exception observer keeps it.
struct NativeExceptionThrow {
  std::int64_t sequence = 0;
  std::string name;
  std::string reason;
  bool isMainThread = false;
  std::string queueLabel;
  std::uint64_t uptimeMilliseconds = 0;
  std::vector<std::string> callStackSymbols;

  bool operator==(const NativeExceptionThrow&) const = default;
};

struct RecordingLivenessRecord {
  static constexpr std::size_t kMaximumExceptions = 12;
  static constexpr std::size_t kMaximumThreadLabels = 4;
  static constexpr std::size_t kMaximumThreadLabelLength = 64;

  std::int64_t schemaVersion = 1;
  std::string recordingSessionID;  // as given to the monitor
  Date startedAt{};
  Date writtenAt{};
  std::uint64_t elapsedMilliseconds = 0;
  std::uint64_t mainThreadBeatAgeMilliseconds = 0;
  bool mainThreadStallInProgress = false;
  std::uint64_t longestMainThreadStallMilliseconds = 0;
  std::int64_t mainThreadStallCount = 0;
  std::optional<std::uint64_t> captureCallbackAgeMilliseconds;
  std::optional<std::uint64_t> captureProcessingAgeMilliseconds;
  std::int64_t captureCallbacksDuringCurrentStall = 0;
  std::int64_t exceptionCountSinceStart = 0;
  std::vector<NativeExceptionThrow> exceptions;
  std::optional<std::string> screenMediaPath;
  std::optional<std::string> cameraMediaPath;
  std::optional<std::vector<std::string>> swallowedExceptionThreads;
  std::optional<std::int64_t> writeFailureCount;  // never written as 0
  std::optional<std::string> livenessStoppedReason;

  // How a record found at launch relates to the recording the launch expected.
  enum class PreviousRecordStatus { matched, absent, corrupt, sessionMismatch };

  Json toJson() const;
  // Nothing when a required key is missing or a value has the wrong type.
  static std::optional<RecordingLivenessRecord> fromJson(const Json& json);

  // The stop summary's properties.
  TelemetryProperties summaryProperties() const;
  // The launch report's properties. The media probes' and the previous launch's own properties
  // are built by their owners and passed in whole.
  static TelemetryProperties telemetryProperties(PreviousRecordStatus status,
                                                 const std::optional<RecordingLivenessRecord>& record,
                                                 std::string_view recordingSessionID,
                                                 const std::optional<TelemetryProperties>& screenMediaProbe,
                                                 const std::optional<TelemetryProperties>& cameraMediaProbe,
                                                 const std::optional<TelemetryProperties>& previousLaunchFacts,
                                                 std::optional<std::int64_t> recordBytes);

  bool operator==(const RecordingLivenessRecord&) const = default;
};

std::string_view toString(RecordingLivenessRecord::PreviousRecordStatus status);
// "M_" or "__" from a "HIE:" thread label (spaces after the prefix skipped), else "other".
std::string swallowedExceptionThreadKind(std::string_view label);

}  // namespace qf
