#pragma once
// The audio-health facts of a recording as telemetry: four reporters, each sending one analytics
// event and one crash-reporter event at most once per recording.
//
//   RecordingAudioHealthReporter::shared().report(MicrophoneCallbackStallObservation::make(snapshot, writing, continuing),
//                                                 recordingScope);
//
// A report is keyed by the recording's session identifier (lower-case UUID). A report without one
// is keyed by the caller's per-recording scope, so each recording is reported once, not only the
// first recording of the process. At most 64 keys are remembered per reporter; `report` is safe
// from any thread.
#include "model/RecordingAudioHealthSnapshot.h"
#include "telemetry/TelemetryValue.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qf {

// Capture-device events of a recording by kind.
struct RecordingAudioTypedDeviceEventCounts {
  std::int64_t microphoneConnected = 0;
  std::int64_t microphoneDisconnected = 0;
  std::int64_t microphoneKindUnknown = 0;
  std::int64_t nonMicrophoneConnected = 0;
  std::int64_t nonMicrophoneDisconnected = 0;
  std::int64_t nonMicrophoneKindUnknown = 0;
  std::int64_t unclassified = 0;

  static RecordingAudioTypedDeviceEventCounts make(const RecordingAudioHealthSnapshot& snapshot);
  std::int64_t totalCount() const;
  std::int64_t microphoneCount() const;
  // "none", "microphone_only", "microphone_and_other", "non_microphone_only", "unclassified_only",
  // "non_microphone_and_unclassified".
  std::string_view presence() const;
  bool operator==(const RecordingAudioTypedDeviceEventCounts&) const = default;
};

struct MicrophoneCallbackStallObservation {
  std::optional<std::string> recordingSessionID;
  std::string route;        // "sck4_unified_runtime", "runtime_fallback_multisession", "no_microphone", …
  std::string mode;         // "display", "window", "area", "unknown"
  bool cameraRequested = false;
  bool systemAudioRequested = false;
  bool microphoneRequested = false;
  bool microphoneCallbacksObserved = false;
  std::optional<double> microphoneCallbackAgeSeconds;
  bool screenCallbacksObserved = false;
  std::optional<double> screenCallbackAgeSeconds;
  bool systemAudioCallbacksObserved = false;
  std::optional<double> systemAudioCallbackAgeSeconds;
  RecordingAudioTypedDeviceEventCounts deviceEvents;
  std::string writerHealth = "unknown";        // "writing", "completed", "failed", "cancelled", "unknown"
  std::string globalStreamHealth = "unknown";  // "callbacks_continuing", "stopped_with_error", …
  std::int64_t microphoneReceivedBufferCount = 0;
  std::int64_t microphoneAppendedBufferCount = 0;
  std::int64_t microphoneAppendFailureCount = 0;
  std::int64_t monitorReceivedBufferCount = 0;
  std::int64_t monitorDecodedBufferCount = 0;
  std::int64_t monitorUndecodableBufferCount = 0;
  bool monitorSummaryAvailable = false;
  std::optional<double> continuityInfillSeconds;

  static MicrophoneCallbackStallObservation make(const RecordingAudioHealthSnapshot& snapshot,
                                                 std::optional<std::string> writerHealth = std::nullopt,
                                                 std::optional<std::string> globalStreamHealth = std::nullopt);
  bool operator==(const MicrophoneCallbackStallObservation&) const = default;
};

struct MicrophoneCallbackRecoveryObservation {
  std::optional<std::string> recordingSessionID;
  MicrophoneRecoverySummary summary;
  std::optional<bool> localSnapshotPersisted;
  bool operator==(const MicrophoneCallbackRecoveryObservation&) const = default;
};

struct MicrophoneRecoveryLateCleanupObservation {
  std::optional<std::string> recordingSessionID;
  MicrophoneRecoverySummary::LateCleanupOutcome outcome = MicrophoneRecoverySummary::LateCleanupOutcome::unknown;
  std::optional<MicrophoneRecoverySummary::ErrorDomainCategory> errorDomainCategory;
  std::optional<std::int64_t> errorCode;
  bool localSnapshotPersisted = false;
  bool operator==(const MicrophoneRecoveryLateCleanupObservation&) const = default;
};

struct MicrophoneRecoveryLatePhysicalUpdateObservation {
  std::optional<std::string> recordingSessionID;
  MicrophoneRecoverySummary::LatePhysicalUpdateStage stage = MicrophoneRecoverySummary::LatePhysicalUpdateStage::unknown;
  MicrophoneRecoverySummary::LatePhysicalUpdateOutcome outcome = MicrophoneRecoverySummary::LatePhysicalUpdateOutcome::unknown;
  std::optional<MicrophoneRecoverySummary::ErrorDomainCategory> errorDomainCategory;
  std::optional<std::int64_t> errorCode;
  bool localSnapshotPersisted = false;
  bool operator==(const MicrophoneRecoveryLatePhysicalUpdateObservation&) const = default;
};

// What one report sends.
struct RecordingAudioTelemetryPayload {
  std::optional<std::string> recordingSessionID;  // normalised
  TelemetryProperties properties;
  TelemetryTags crashReportTags;

  static RecordingAudioTelemetryPayload make(const MicrophoneCallbackStallObservation& observation);
  static RecordingAudioTelemetryPayload make(const MicrophoneCallbackRecoveryObservation& observation);
  static RecordingAudioTelemetryPayload make(const MicrophoneRecoveryLateCleanupObservation& observation);
  static RecordingAudioTelemetryPayload make(const MicrophoneRecoveryLatePhysicalUpdateObservation& observation);
};

// Bucket labels of these reports.
std::string_view recordingAudioCallbackAgeBucket(bool observed, std::optional<double> seconds);
std::string_view recordingAudioSecondsBucket(std::optional<double> seconds);
std::string_view recordingAudioDecodeCoverage(const MicrophoneCallbackStallObservation& observation);

// The once-per-recording rule and the two sinks shared by the four reporters.
class RecordingAudioReporter {
public:
  using Capture = std::function<void(const RecordingAudioTelemetryPayload& payload)>;
  static constexpr std::size_t kRetainedSessionLimit = 64;

  RecordingAudioReporter(std::string eventName, Capture analyticsCapture, Capture crashReportCapture);
  // Tests and the application point the sinks elsewhere; any thread.
  void setCaptures(Capture analyticsCapture, Capture crashReportCapture);
  const std::string& eventName() const { return eventName_; }

protected:
  // True when this call took the key; the key is the session or "unscoped:<recordingScope>".
  bool claim(const RecordingAudioTelemetryPayload& payload, std::string_view recordingScope, std::string* keyOut = nullptr);
  void send(const RecordingAudioTelemetryPayload& payload) const;

private:
  std::string eventName_;
  mutable std::mutex lock_;
  Capture analyticsCapture_;
  Capture crashReportCapture_;
  std::set<std::string> reportedSessionKeys_;
  std::deque<std::string> reportedSessionOrder_;
};

class RecordingAudioHealthReporter : public RecordingAudioReporter {
public:
  using RecordingAudioReporter::RecordingAudioReporter;
  static RecordingAudioHealthReporter& shared();
  bool report(const MicrophoneCallbackStallObservation& observation, std::string_view recordingScope);
};

class MicrophoneCallbackRecoveryReporter : public RecordingAudioReporter {
public:
  using RecordingAudioReporter::RecordingAudioReporter;
  static MicrophoneCallbackRecoveryReporter& shared();
  // An attempt still running is not reported and does not use up the recording.
  bool report(const MicrophoneCallbackRecoveryObservation& observation, std::string_view recordingScope);
};

class MicrophoneRecoveryLateCleanupReporter : public RecordingAudioReporter {
public:
  using RecordingAudioReporter::RecordingAudioReporter;
  static MicrophoneRecoveryLateCleanupReporter& shared();
  bool report(const MicrophoneRecoveryLateCleanupObservation& observation, std::string_view recordingScope);
};

class MicrophoneRecoveryLatePhysicalUpdateReporter : public RecordingAudioReporter {
public:
  using RecordingAudioReporter::RecordingAudioReporter;
  static MicrophoneRecoveryLatePhysicalUpdateReporter& shared();
  bool report(const MicrophoneRecoveryLatePhysicalUpdateObservation& observation, std::string_view recordingScope);
};

}  // namespace qf
