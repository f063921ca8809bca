/*
 * Groups one recording's audio evidence into nested plain structs and ties each nested enumeration
 * to its stored text. Reading starts at the top-level decode and reaches down into the nested
 * records; writing starts at the top-level toJson, and of the nested records just the recovery
 * summary can also be written alone. Every member has a default and equality is memberwise, so a
 * value written and read back can be compared whole. The text tables come last because a template
 * specialization has to stand at namespace scope, after the enumerations it names are declared.
 */
#pragma once
// The audio evidence of one recording, frozen when it stops and kept in the package manifest
// under "recordingAudioHealth": what each lane (screen callbacks, microphone, system audio)
// received, appended and repaired, the device events, the last automatic microphone recovery
// and one verdict per audio lane. A plain value with its stored JSON form; the recorder builds it
// (`RecordingAudioHealthBuilder`), the manifest reads it back with `decode`.
//
//   manifest.recordingAudioHealth = snapshot.toJson();
//   auto read = RecordingAudioHealthSnapshot::decode(json);   // the error's coding path names the key
//
// Reading is strict about required keys and JSON types (the error's coding path names the key),
// lenient about unknown keys and about enumeration texts a newer writer may add (they read as
// `unknown`).
#include "model/AudioDeviceEventSummary.h"
#include "model/EnumText.h"
#include "model/JsonCoding.h"
#include "model/RecordingAudioRoute.h"
#include "platform/system/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// A new field has to be added to toJson and decode as well, or a written value no longer reads
// back equal. An empty optional means that the record says nothing on that point, which is kept
// apart from a stored zero or false.
struct RecordingAudioHealthSnapshot {
  // Reaches a new value through the default of schemaVersion. Reading keeps the number found, so a
  // version 1 record stays 1 and is written back as 1.
  static constexpr std::int64_t kSchemaVersion = 2;
  // In seconds. The struct does not apply it by itself: SourceSummary::stallThresholdSeconds
  // starts empty, so the threshold must be set there to appear in the record.
  static constexpr double kDefaultStallThresholdSeconds = 3.0;

  enum class RecordingMode { fullDisplay, window, area, unknown };
  // A lane holds one of these at a time. The stored form is text, so the order of the enumerators
  // may change without touching existing manifests.
  enum class StallClassification {
    notRequested, healthy, callbackNeverStarted, callbackStalled, signalDropout, timelineGap,
    writerPathFailure, globalStreamStopped, insufficientEvidence, unknown
  };
  using DeviceEventSummary = AudioDeviceEventSummary;

  // One automatic microphone recovery attempt.
  struct MicrophoneRecoverySummary {
    enum class Strategy { streamReconnectToggle, unknown };
    // As attempting is the default, a summary that was never updated says that the attempt had not
    // finished, not that it failed.
    enum class Outcome { attempting, callbacksResumed, timedOut, aborted, unknown };
    // An absent or null key leaves the optional field empty, while a text missing from the table
    // reads as unknown; the two results stay distinct.
    enum class FailureStage {
      disableConfiguration, enableConfiguration, verificationTimeout, requestRejected,
      callbackResumedBeforeAttempt, screenNotFreshBeforeAttempt, stopping, generationChanged, unknown
    };
    // Keeps a coarse class instead of the domain text, so two domains that both fall into other
    // cannot be told apart later. The case other comes from categorizing an unrecognised domain,
    // while unknown is where an unrecognised stored text lands.
    enum class ErrorDomainCategory { captureStream, quillframeRecovery, cocoa, posix, osStatus, mach, other, unknown };
    enum class LateCleanupOutcome { pending, succeeded, failed, skippedOwnershipInvalidated, unknown };
    enum class LatePhysicalUpdateStage { disable, enable, unknown };
    enum class LatePhysicalUpdateOutcome { pending, succeeded, failed, unknown };

    std::int64_t attemptNumber = 1;
    Strategy strategy = Strategy::streamReconnectToggle;
    Outcome outcome = Outcome::attempting;
    std::optional<double> attemptedAtRecordingSeconds;
    std::optional<double> completedAtRecordingSeconds;
    // A stored 0.0 differs from an empty value, so test for presence and not for a non-zero
    // number.
    std::optional<double> callbackResumeLatencySeconds;
    // Three states: empty, false and true. Testing the optional itself asks only whether a result
    // was recorded; dereference it to learn whether the step succeeded.
    std::optional<bool> disableConfigurationSucceeded;
    std::optional<bool> enableConfigurationSucceeded;
    // Category and code belong together, since a bare number means little without its domain. They
    // are separate optionals, so the type does not enforce the pairing.
    std::optional<ErrorDomainCategory> disableConfigurationErrorDomainCategory;
    std::optional<std::int64_t> disableConfigurationErrorCode;
    std::optional<ErrorDomainCategory> enableConfigurationErrorDomainCategory;
    std::optional<std::int64_t> enableConfigurationErrorCode;
    std::optional<FailureStage> failureStage;
    std::optional<bool> screenCallbacksContinuedDuringAttempt;
    std::optional<bool> systemAudioCallbacksContinuedDuringAttempt;
    // withLateDisableCleanup replaces these three as a group, so a new outcome does not keep the
    // error of an earlier one.
    std::optional<LateCleanupOutcome> lateDisableCleanupOutcome;
    std::optional<ErrorDomainCategory> lateDisableCleanupErrorDomainCategory;
    std::optional<std::int64_t> lateDisableCleanupErrorCode;
    std::optional<LatePhysicalUpdateStage> latePhysicalUpdateStage;
    std::optional<LatePhysicalUpdateOutcome> latePhysicalUpdateOutcome;
    std::optional<ErrorDomainCategory> latePhysicalUpdateErrorDomainCategory;
    std::optional<std::int64_t> latePhysicalUpdateErrorCode;

    // No category for an absent or empty domain; whole-string, case-sensitive matches.
    static std::optional<ErrorDomainCategory> categorize(const std::optional<std::string>& domain);
    // Returns a changed copy and leaves this value alone. Empty arguments overwrite too: passing
    // pending with no category and no code removes both earlier error entries from the JSON. The
    // other fields carry over, except that an attemptNumber of 0 comes out as 1, while 3 stays 3.
    MicrophoneRecoverySummary withLateDisableCleanup(std::optional<LateCleanupOutcome> outcome,
                                                     std::optional<ErrorDomainCategory> category,
                                                     std::optional<std::int64_t> code) const;
    // Empty optionals are left out rather than written as null, so a summary holding nothing
    // beyond attemptNumber, strategy and outcome gives an object with three keys.
    Json toJson() const;
    static Decoded<MicrophoneRecoverySummary> decode(const Json& json);
    bool operator==(const MicrophoneRecoverySummary&) const = default;
  };

  // Serves the screen and both audio lanes. The counts start at zero, but the times are optional,
  // because a lane without callbacks has no first or last one.
  struct CallbackSummary {
    std::int64_t receivedCount = 0;
    std::optional<double> firstCallbackSeconds;
    std::optional<double> lastCallbackSeconds;
    std::optional<double> ageAtSnapshotSeconds;
    std::optional<double> largestGapSeconds;
    std::int64_t gapOverThresholdCount = 0;
    static Decoded<CallbackSummary> decode(const Json& json);
    bool operator==(const CallbackSummary&) const = default;
  };
  // What the lane's live signal monitor saw; the recorder fills every field, older records may
  // carry only the three buffer counts.
  struct LiveSignalMonitorSummary {
    // The tests fill this struct by position, so swapping fields of the same type would change
    // what their numbers mean without a compile error.
    std::int64_t receivedBufferCount = 0;
    std::int64_t decodedBufferCount = 0;
    std::int64_t undecodableBufferCount = 0;
    std::optional<std::int64_t> formatChangeCount;
    std::optional<std::int64_t> silentBucketCount;
    std::optional<std::int64_t> totalBucketCount;
    std::optional<double> maxSilentStreakSeconds;
    std::optional<bool> sawSignalDropout;
    std::optional<double> firstDropoutAtRecordingSeconds;
    static Decoded<LiveSignalMonitorSummary> decode(const Json& json);
    bool operator==(const LiveSignalMonitorSummary&) const = default;
  };
  // Planned and appended amounts are kept apart, and the appended ones are optional: an empty one
  // leaves the result open and does not say that nothing was appended.
  struct ContinuityGuardSummary {
    std::int64_t plannedInfillBufferCount = 0;
    std::optional<std::int64_t> appendedInfillBufferCount;
    double plannedInfillSeconds = 0;
    std::optional<double> appendedInfillSeconds;
    std::int64_t plannedTailInfillBufferCount = 0;
    std::optional<std::int64_t> appendedTailInfillBufferCount;
    std::int64_t tailInfillAppendFailureCount = 0;
    double plannedTailInfillSeconds = 0;
    std::optional<double> appendedTailInfillSeconds;
    std::int64_t formatChangeCount = 0;
    std::int64_t convertedBufferCount = 0;
    std::int64_t droppedIncompatibleBufferCount = 0;
    double unrepairedMicroGapSeconds = 0;
    static Decoded<ContinuityGuardSummary> decode(const Json& json);
    bool operator==(const ContinuityGuardSummary&) const = default;
  };
  // Both audio lanes share this shape. A default lane has requested false but the verdict unknown,
  // so the code that builds a lane that was off must set notRequested itself.
  struct SourceSummary {
    bool requested = false;
    StallClassification classification = StallClassification::unknown;
    std::optional<double> stallDetectedAtSeconds;
    // Kept with the lane, so a record still shows its own threshold after
    // kDefaultStallThresholdSeconds changes.
    std::optional<double> stallThresholdSeconds;
    CallbackSummary callbacks;
    std::optional<bool> writerInputAccepted;
    std::int64_t receivedBufferCount = 0;
    std::int64_t appendedBufferCount = 0;
    // The five drop counts start here and end with droppedWaitingForResumeVideoCount.
    // totalDroppedBufferCount adds just these; the two failure counts after them stay out. A new
    // drop reason must be added to that sum too.
    std::int64_t droppedBeforeWriterStartCount = 0;
    std::int64_t droppedMissingWriterInputCount = 0;
    std::int64_t droppedInputNotReadyCount = 0;
    std::int64_t droppedBeforeVideoStartCount = 0;
    std::int64_t droppedWaitingForResumeVideoCount = 0;
    std::int64_t timingAdjustmentFailureCount = 0;
    std::int64_t appendFailureCount = 0;
    std::optional<LiveSignalMonitorSummary> liveSignalMonitor;
    std::optional<ContinuityGuardSummary> continuityGuard;

    // The five drop counts together; shown in diagnostics, not stored.
    std::int64_t totalDroppedBufferCount() const;
    static Decoded<SourceSummary> decode(const Json& json);
    bool operator==(const SourceSummary&) const = default;
  };

  // Has to be a JSON integer when read: the text "2" is a type mismatch, and 2.5 counts as
  // corrupted data.
  std::int64_t schemaVersion = kSchemaVersion;
  // Stored as plain text, and operator== compares it with letter case; use sessionIDsMatch when
  // only the identity matters.
  std::string recordingSessionID;
  RecordingMode recordingMode = RecordingMode::unknown;
  RecordingAudioRoute recordingRoute = RecordingAudioRoute::unknown;
  bool cameraRequested = false;
  std::optional<double> recordingDurationSeconds;
  std::optional<double> snapshotTimeSeconds;
  bool writerCompleted = false;
  bool globalStreamStoppedUnexpectedly = false;
  CallbackSummary screenCallbacks;
  SourceSummary microphone;
  SourceSummary systemAudio;
  // May exceed the size of deviceEvents, which holds just the retained events, so do not recompute
  // it from the list.
  std::int64_t totalDeviceEventCount = 0;
  std::vector<AudioDeviceEventSummary> deviceEvents;
  std::optional<MicrophoneRecoverySummary> microphoneRecovery;

  // Over the retained events ("deviceEvents"), not the total count.
  std::int64_t retainedTypedDeviceEventCount() const;
  // Counts audio and muxed devices, and also a video device flagged as the selected microphone.
  // Audio, muxed and an unflagged video device give 2.
  std::int64_t retainedMicrophoneDeviceEventCount() const;
  std::int64_t retainedUnknownDeviceEventCount() const;

  // The engine's capture-mode word: "display", "window", "area"; anything else is unknown.
  static RecordingMode modeFromCaptureWord(const std::optional<std::string>& word);
  // Both present, both UUIDs, equal whatever their letter case.
  static bool sessionIDsMatch(const std::optional<std::string>& a, const std::optional<std::string>& b);

  // Enumerations go out as text from the tables below. A text that was read as unknown is written
  // as "unknown", and unrecognised keys are dropped, so reading and rewriting a newer record loses
  // those details.
  Json toJson() const;
  // A required key that is missing or null gives keyNotFound. An optional one may be missing or
  // null, but a wrong JSON type there still fails the whole read. Paths run through list
  // positions, as in deviceEvents/1/mediaClass.
  static Decoded<RecordingAudioHealthSnapshot> decode(const Json& json);
  // Compares times exactly, without tolerance, and a NaN in any of them makes a value unequal even
  // to itself.
  bool operator==(const RecordingAudioHealthSnapshot&) const = default;
};

// Lets a snapshot convert to Json implicitly. The library finds it by argument-dependent lookup,
// so it must stay in the struct's namespace.
void to_json(Json& json, const RecordingAudioHealthSnapshot& snapshot);

using MicrophoneRecoverySummary = RecordingAudioHealthSnapshot::MicrophoneRecoverySummary;

// The texts are the stored format: an enumerator may be renamed freely, but changing a text makes
// existing manifests read as unknown.
template <>
struct EnumText<RecordingAudioHealthSnapshot::RecordingMode> {
  using E = RecordingAudioHealthSnapshot::RecordingMode;
  // Each pair spells out string_view because the array type is deduced from its elements; a bare
  // literal would deduce a pair holding a const char pointer instead.
  static constexpr std::array cases{std::pair{E::fullDisplay, std::string_view("full_display")},
                                    std::pair{E::window, std::string_view("window")},
                                    std::pair{E::area, std::string_view("area")},
                                    std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<RecordingAudioHealthSnapshot::StallClassification> {
  using E = RecordingAudioHealthSnapshot::StallClassification;
  // Has a pair for each of the ten enumerators. The array size is deduced, so the compiler does
  // not notice when a new enumerator lacks its pair.
  static constexpr std::array cases{std::pair{E::notRequested, std::string_view("not_requested")},
                                    std::pair{E::healthy, std::string_view("healthy")},
                                    std::pair{E::callbackNeverStarted, std::string_view("callback_never_started")},
                                    std::pair{E::callbackStalled, std::string_view("callback_stalled")},
                                    std::pair{E::signalDropout, std::string_view("signal_dropout")},
                                    std::pair{E::timelineGap, std::string_view("timeline_gap")},
                                    std::pair{E::writerPathFailure, std::string_view("writer_path_failure")},
                                    std::pair{E::globalStreamStopped, std::string_view("global_stream_stopped")},
                                    std::pair{E::insufficientEvidence, std::string_view("insufficient_evidence")},
                                    std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<MicrophoneRecoverySummary::Strategy> {
  using E = MicrophoneRecoverySummary::Strategy;
  // The stored name of the stream reconfiguration strategy is kept as readers of manifests know it.
  static constexpr std::array cases{
      std::pair{E::streamReconnectToggle, std::string_view("screen_capture_kit_configuration_toggle")},
      std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<MicrophoneRecoverySummary::Outcome> {
  using E = MicrophoneRecoverySummary::Outcome;
  static constexpr std::array cases{std::pair{E::attempting, std::string_view("attempting")},
                                    std::pair{E::callbacksResumed, std::string_view("callbacks_resumed")},
                                    std::pair{E::timedOut, std::string_view("timed_out")},
                                    std::pair{E::aborted, std::string_view("aborted")},
                                    std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<MicrophoneRecoverySummary::FailureStage> {
  using E = MicrophoneRecoverySummary::FailureStage;
  static constexpr std::array cases{
      std::pair{E::disableConfiguration, std::string_view("disable_configuration")},
      std::pair{E::enableConfiguration, std::string_view("enable_configuration")},
      std::pair{E::verificationTimeout, std::string_view("verification_timeout")},
      std::pair{E::requestRejected, std::string_view("request_rejected")},
      std::pair{E::callbackResumedBeforeAttempt, std::string_view("callback_resumed_before_attempt")},
      std::pair{E::screenNotFreshBeforeAttempt, std::string_view("screen_not_fresh_before_attempt")},
      std::pair{E::stopping, std::string_view("stopping")},
      std::pair{E::generationChanged, std::string_view("generation_changed")},
      std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<MicrophoneRecoverySummary::ErrorDomainCategory> {
  using E = MicrophoneRecoverySummary::ErrorDomainCategory;
  // The text cannot be derived from the enumerator name: captureStream is stored as
  // "screen_capture_kit".
  static constexpr std::array cases{std::pair{E::captureStream, std::string_view("screen_capture_kit")},
                                    std::pair{E::quillframeRecovery, std::string_view("quillframe_recovery")},
                                    std::pair{E::cocoa, std::string_view("cocoa")},
                                    std::pair{E::posix, std::string_view("posix")},
                                    std::pair{E::osStatus, std::string_view("os_status")},
                                    std::pair{E::mach, std::string_view("mach")},
                                    std::pair{E::other, std::string_view("other")},
                                    std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<MicrophoneRecoverySummary::LateCleanupOutcome> {
  using E = MicrophoneRecoverySummary::LateCleanupOutcome;
  static constexpr std::array cases{
      std::pair{E::pending, std::string_view("pending")}, std::pair{E::succeeded, std::string_view("succeeded")},
      std::pair{E::failed, std::string_view("failed")},
      std::pair{E::skippedOwnershipInvalidated, std::string_view("skipped_ownership_invalidated")},
      std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<MicrophoneRecoverySummary::LatePhysicalUpdateStage> {
  using E = MicrophoneRecoverySummary::LatePhysicalUpdateStage;
  // Shorter texts than FailureStage uses for its steps, "disable" against "disable_configuration",
  // so the two tables are not interchangeable.
  static constexpr std::array cases{std::pair{E::disable, std::string_view("disable")},
                                    std::pair{E::enable, std::string_view("enable")},
                                    std::pair{E::unknown, std::string_view("unknown")}};
};
template <>
struct EnumText<MicrophoneRecoverySummary::LatePhysicalUpdateOutcome> {
  using E = MicrophoneRecoverySummary::LatePhysicalUpdateOutcome;
  static constexpr std::array cases{
      std::pair{E::pending, std::string_view("pending")}, std::pair{E::succeeded, std::string_view("succeeded")},
      std::pair{E::failed, std::string_view("failed")}, std::pair{E::unknown, std::string_view("unknown")}};
};

}  // namespace qf
