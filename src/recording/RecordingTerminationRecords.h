#pragma once
// The crash-safe records of a recording's stop: the active-recording marker (present from the
// start of capture until the stop is completed, so a marker found at launch means a recording was
// cut off), the stop receipt of each terminal outcome, and one recorded stop step. Stored as
// compact JSON with dates as seconds since 2001-01-01T00:00:00Z; decoding is strict: a missing
// required key, a wrong type or an unknown enumeration text makes the whole record unreadable
// (an unknown audio route reads as "unknown").
#include "model/EnumText.h"
#include "platform/system/Json.h"
#include "model/RecordingAudioRoute.h"
#include "recording/UnexpectedStreamStopMode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// Seconds (with fraction) since 2001-01-01T00:00:00Z, the date form of these records.
using TerminationDate = double;
TerminationDate terminationDateNow();
// Seconds between the Unix epoch and the records' reference date.
inline constexpr double kTerminationReferenceDateUnixSeconds = 978'307'200.0;


enum class RecordingTerminationPhase {
  capturing,
  finalizingManualStop,
  finalizingStreamInterruption,
  finalizingSystemUserStop,
  terminatingGracefully,
  completed
};
enum class RecordingTerminationSubstage {
  stopEntered,
  recoveryDrainEntered,
  recoveryDrainReturned,
  outputRemovalEntered,
  outputRemovalReturned,
  captureStopEntered,
  captureStopReturned,
  tailAppendEntered,
  tailAppendReturned,
  writerFinishEntered,
  writerFinishReturned,
  finalizationReturned,
  projectCompletionEntered,
  projectCompletionReturned,
  terminalOutcome
};
enum class RecordingTerminationSubstageOutcome { entered, completed, failed, timedOut, notNeeded, cancelled, invalidated };
enum class RecordingTerminationFailureReason {
  writerFailed,
  noVideoFrames,
  backpressure,
  ownershipInvalidated,
  captureStopFailed,
  outputRemovalFailed,
  recoveryDrainTimedOut,
  cancelled,
  persistenceFailed,
  unknown
};
// In the order of the movie writer's numeric status codes 0 to 4.
enum class RecordingTerminationWriterState { unknown, writing, completed, failed, cancelled };
// `media` is the movie writer's and media layer's errors; the reports keep its older text "av_foundation".
enum class RecordingTerminationErrorCategory { media, cocoa, posix, osStatus, other };
enum class RecordingTerminationAudioSource { microphone, systemAudio };
enum class RecordingTerminationImplementationID { stopTailSyncV1, stopTailAsyncV1 };
enum class RecordingTerminationTerminalOutcome { completed, failed, cancelled, invalidated };

// The outcomes that make a step the stop's first failure.
bool isFailureOutcome(RecordingTerminationSubstageOutcome outcome);

struct RecordingTerminationOSContext {
  std::int64_t majorVersion = 0;
  std::int64_t minorVersion = 0;
  std::int64_t patchVersion = 0;

  // The running kernel's version (a negative part stored as 0).
  static RecordingTerminationOSContext current();
  bool operator==(const RecordingTerminationOSContext&) const = default;
};

struct RecordingTerminationSubstageRecord {
  RecordingTerminationSubstage stage = RecordingTerminationSubstage::stopEntered;
  RecordingTerminationSubstageOutcome outcome = RecordingTerminationSubstageOutcome::entered;
  TerminationDate recordedAt = 0;
  std::uint64_t elapsedMilliseconds = 0;
  std::optional<RecordingTerminationAudioSource> source;
  std::optional<std::int64_t> plannedSampleCount;
  std::optional<std::int64_t> appendedSampleCount;
  std::optional<std::int64_t> failedSampleCount;
  std::optional<std::int64_t> waitCount;
  std::optional<std::uint64_t> appendedMilliseconds;
  std::optional<std::int64_t> writerStatus;
  std::optional<bool> errorPresent;
  std::optional<RecordingTerminationFailureReason> failureReason;
  std::optional<RecordingTerminationWriterState> writerState;
  std::optional<RecordingTerminationErrorCategory> errorCategory;
  std::optional<std::int64_t> errorCode;
  std::optional<std::uint64_t> microphoneCallbackAgeMilliseconds;
  std::optional<std::uint64_t> systemAudioCallbackAgeMilliseconds;

  // Negative counts are stored as 0.
  void clampCounts();
  bool operator==(const RecordingTerminationSubstageRecord&) const = default;
};

struct RecordingTerminationMarker {
  static constexpr std::int64_t kSchemaVersion = 1;
  static constexpr std::size_t kMaximumSubstageRecords = 24;

  std::int64_t schemaVersion = kSchemaVersion;
  std::string recordingSessionID;
  std::int64_t attemptNumber = 0;
  UnexpectedStreamStopMode recordingMode = UnexpectedStreamStopMode::unknown;
  RecordingAudioRoute recordingRoute = RecordingAudioRoute::unknown;
  bool microphoneRequested = false;
  bool systemAudioRequested = false;
  bool cameraRequested = false;
  std::string appVersion = "unknown";
  std::string buildNumber = "unknown";
  std::optional<RecordingTerminationImplementationID> implementationID;
  TerminationDate startedAt = 0;
  RecordingTerminationPhase phase = RecordingTerminationPhase::capturing;
  std::optional<std::uint64_t> operationGeneration;
  std::optional<std::vector<RecordingTerminationSubstageRecord>> substageRecords;
  std::optional<bool> substageRecordsTruncated;
  std::optional<RecordingTerminationSubstageRecord> latestSubstageRecord;
  std::optional<RecordingTerminationSubstageRecord> firstFailureSubstageRecord;
  std::optional<RecordingTerminationOSContext> operatingSystem;

  // Appends one stop step keeping the marker's invariants: counts clamped, elapsed time never
  // below the previous entry's, at most 24 entries (older ones dropped, truncation flagged),
  // latest and first failure kept.
  void appendSubstage(RecordingTerminationSubstageRecord record);

  bool operator==(const RecordingTerminationMarker&) const = default;
};

struct RecordingTerminationReceipt {
  std::int64_t schemaVersion = 1;
  RecordingTerminationMarker marker;
  RecordingTerminationTerminalOutcome outcome = RecordingTerminationTerminalOutcome::completed;
  TerminationDate finishedAt = 0;

  bool operator==(const RecordingTerminationReceipt&) const = default;
};

// In memory only: the recording controller's request for the final entry of a stop.
struct RecordingTerminationTerminalPersistenceRequest {
  RecordingTerminationTerminalOutcome outcome = RecordingTerminationTerminalOutcome::completed;
  std::optional<std::string> sessionID;
  std::optional<std::uint64_t> operationGeneration;
  std::optional<RecordingTerminationFailureReason> failureReason;
  std::optional<RecordingTerminationWriterState> writerState;
  std::optional<RecordingTerminationErrorCategory> errorCategory;
  std::optional<std::int64_t> errorCode;
};

Json encodeTerminationRecord(const RecordingTerminationOSContext& context);
Json encodeTerminationRecord(const RecordingTerminationSubstageRecord& record);
Json encodeTerminationRecord(const RecordingTerminationMarker& marker);
Json encodeTerminationRecord(const RecordingTerminationReceipt& receipt);
// Nothing when the record is unreadable.
std::optional<RecordingTerminationOSContext> decodeTerminationOSContext(const Json& json);
std::optional<RecordingTerminationSubstageRecord> decodeTerminationSubstageRecord(const Json& json);
std::optional<RecordingTerminationMarker> decodeTerminationMarker(const Json& json);
std::optional<RecordingTerminationReceipt> decodeTerminationReceipt(const Json& json);

// The error category of an error domain, compared whole and case-sensitively; nothing for an
// absent or empty domain. The platform's own domains: POSIX errors are "NSPOSIXErrorDomain".
std::optional<RecordingTerminationErrorCategory> recordingTerminationErrorCategory(
    const std::optional<std::string>& domain);

// The "terminal_outcome" entry's outcome for a terminal outcome.
RecordingTerminationSubstageOutcome substageOutcome(RecordingTerminationTerminalOutcome outcome);

// A writer-finish step's outcome, reason and state from the writer's numeric status (2 = completed).
struct WriterFinishSubstageFacts {
  RecordingTerminationSubstageOutcome outcome;
  RecordingTerminationWriterState writerState;
  std::optional<RecordingTerminationFailureReason> failureReason;
};
WriterFinishSubstageFacts writerFinishSubstageFacts(std::int64_t writerStatus, bool wroteAnyVideoFrame);

// The tail appender's per-lane outcome and what "tail_append_returned" records for it.
enum class StopTailAppendOutcome { completed, backpressure, appendFailed, cancelled, invalidated };
struct StopTailAppendSourceResult {
  RecordingTerminationAudioSource source = RecordingTerminationAudioSource::microphone;
  StopTailAppendOutcome outcome = StopTailAppendOutcome::completed;
  std::int64_t plannedBufferCount = 0;
  std::int64_t appendedBufferCount = 0;
  std::int64_t appendFailureCount = 0;
  std::int64_t requestedReadinessWaitCount = 0;
  double appendedSeconds = 0;
};
// The record's facts (time and elapsed milliseconds are the caller's).
RecordingTerminationSubstageRecord tailAppendReturnedRecord(const StopTailAppendSourceResult& result);
// A lane with nothing buffered: "not_needed" with its source and planned count only.
RecordingTerminationSubstageRecord tailAppendNotNeededRecord(RecordingTerminationAudioSource source,
                                                            std::int64_t plannedBufferCount);

template <>
struct EnumText<RecordingTerminationPhase> {
  using E = RecordingTerminationPhase;
  static constexpr std::array cases{
      std::pair{E::capturing, std::string_view("capturing")},
      std::pair{E::finalizingManualStop, std::string_view("finalizing_manual_stop")},
      std::pair{E::finalizingStreamInterruption, std::string_view("finalizing_stream_interruption")},
      std::pair{E::finalizingSystemUserStop, std::string_view("finalizing_system_user_stop")},
      std::pair{E::terminatingGracefully, std::string_view("terminating_gracefully")},
      std::pair{E::completed, std::string_view("completed")}};
};
template <>
struct EnumText<RecordingTerminationSubstage> {
  using E = RecordingTerminationSubstage;
  static constexpr std::array cases{
      std::pair{E::stopEntered, std::string_view("stop_entered")},
      std::pair{E::recoveryDrainEntered, std::string_view("recovery_drain_entered")},
      std::pair{E::recoveryDrainReturned, std::string_view("recovery_drain_returned")},
      std::pair{E::outputRemovalEntered, std::string_view("output_removal_entered")},
      std::pair{E::outputRemovalReturned, std::string_view("output_removal_returned")},
      std::pair{E::captureStopEntered, std::string_view("capture_stop_entered")},
      std::pair{E::captureStopReturned, std::string_view("capture_stop_returned")},
      std::pair{E::tailAppendEntered, std::string_view("tail_append_entered")},
      std::pair{E::tailAppendReturned, std::string_view("tail_append_returned")},
      std::pair{E::writerFinishEntered, std::string_view("writer_finish_entered")},
      std::pair{E::writerFinishReturned, std::string_view("writer_finish_returned")},
      std::pair{E::finalizationReturned, std::string_view("finalization_returned")},
      std::pair{E::projectCompletionEntered, std::string_view("project_completion_entered")},
      std::pair{E::projectCompletionReturned, std::string_view("project_completion_returned")},
      std::pair{E::terminalOutcome, std::string_view("terminal_outcome")}};
};
template <>
struct EnumText<RecordingTerminationSubstageOutcome> {
  using E = RecordingTerminationSubstageOutcome;
  static constexpr std::array cases{std::pair{E::entered, std::string_view("entered")},
                                    std::pair{E::completed, std::string_view("completed")},
                                    std::pair{E::failed, std::string_view("failed")},
                                    std::pair{E::timedOut, std::string_view("timed_out")},
                                    std::pair{E::notNeeded, std::string_view("not_needed")},
                                    std::pair{E::cancelled, std::string_view("cancelled")},
                                    std::pair{E::invalidated, std::string_view("invalidated")}};
};
template <>
struct EnumText<RecordingTerminationFailureReason> {
  using E = RecordingTerminationFailureReason;
  static constexpr std::array cases{
      std::pair{E::writerFailed, std::string_view("writer_failed")},
      std::pair{E::noVideoFrames, std::string_view("no_video_frames")},
      std::pair{E::backpressure, std::string_view("backpressure")},
      std::pair{E::ownershipInvalidated, std::string_view("ownership_invalidated")},
      std::pair{E::captureStopFailed, std::string_view("capture_stop_failed")},
      std::pair{E::outputRemovalFailed, std::string_view("output_removal_failed")},
      std::pair{E::recoveryDrainTimedOut, std::string_view("recovery_drain_timed_out")},
      std::pair{E::cancelled, std::string_view("cancelled")},
      std::pair{E::persistenceFailed, std::string_view("persistence_failed")},
      std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<RecordingTerminationWriterState> {
  using E = RecordingTerminationWriterState;
  static constexpr std::array cases{std::pair{E::unknown, std::string_view("unknown")},
                                    std::pair{E::writing, std::string_view("writing")},
                                    std::pair{E::completed, std::string_view("completed")},
                                    std::pair{E::failed, std::string_view("failed")},
                                    std::pair{E::cancelled, std::string_view("cancelled")}};
};
template <>
struct EnumText<RecordingTerminationErrorCategory> {
  using E = RecordingTerminationErrorCategory;
  static constexpr std::array cases{std::pair{E::media, std::string_view("av_foundation")},
                                    std::pair{E::cocoa, std::string_view("cocoa")},
                                    std::pair{E::posix, std::string_view("posix")},
                                    std::pair{E::osStatus, std::string_view("os_status")},
                                    std::pair{E::other, std::string_view("other")}};
};
template <>
struct EnumText<RecordingTerminationAudioSource> {
  using E = RecordingTerminationAudioSource;
  static constexpr std::array cases{std::pair{E::microphone, std::string_view("microphone")},
                                    std::pair{E::systemAudio, std::string_view("system_audio")}};
};
template <>
struct EnumText<RecordingTerminationImplementationID> {
  using E = RecordingTerminationImplementationID;
  static constexpr std::array cases{std::pair{E::stopTailSyncV1, std::string_view("stop_tail_sync_v1")},
                                    std::pair{E::stopTailAsyncV1, std::string_view("stop_tail_async_v1")}};
};
template <>
struct EnumText<RecordingTerminationTerminalOutcome> {
  using E = RecordingTerminationTerminalOutcome;
  static constexpr std::array cases{std::pair{E::completed, std::string_view("completed")},
                                    std::pair{E::failed, std::string_view("failed")},
                                    std::pair{E::cancelled, std::string_view("cancelled")},
                                    std::pair{E::invalidated, std::string_view("invalidated")}};
};

}  // namespace qf
