/*
 * Writes a recording's audio health record to JSON, reads it back, and derives counts and
 * categories from it. The writers and readers follow the nesting of the record: the outermost pair
 * covers the session and hands the callbacks, the two audio sources and the microphone recovery to
 * their own pairs. Keys are spelled out separately on each side, so a renamed or added field has
 * to change in both. Optional values that are absent are left out of the object, and enumerations
 * travel as text. The derived counts are worked out on request from the fields and are not
 * written.
 */
#include "model/RecordingAudioHealthSnapshot.h"

#include "model/OrUnknown.h"
#include "platform/screen/ScreenCaptureError.h"
#include "platform/system/Uuid.h"

#include <algorithm>

namespace qf {

namespace {

using Snapshot = RecordingAudioHealthSnapshot;
using Media = AudioDeviceEventSummary::MediaClass;

// Adds the key only when a value is held. A held 0 or false is still written, so a reader can tell
// a measured zero from a figure that was never taken.
template <class T>
void put(Json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}
// Does the same for enumerations but stores their text, the form that requiredEnum and
// optionalEnum read. Using put instead would hand over the enumeration value itself.
template <TextEnum E>
void putEnum(Json& json, const char* key, const std::optional<E>& value) {
  if (value) json[key] = std::string(toString(*value));
}
// For enumerations that always have a value and so can stand directly in an object's initial list.
template <TextEnum E>
std::string text(E value) {
  return std::string(toString(value));
}

// Enumerations of this record read leniently: a text a newer writer added reads as unknown.
template <TextEnum E>
E requiredEnum(const JsonObjectReader& r, std::string_view key) {
  return r.required<OrUnknown<E>>(key).value;
}
template <TextEnum E>
std::optional<E> optionalEnum(const JsonObjectReader& r, std::string_view key) {
  // An absent key stays absent, while an unfamiliar text comes back as unknown, so callers can
  // still tell the two apart.
  if (auto value = r.optional<OrUnknown<E>>(key)) return value->value;
  return std::nullopt;
}

// Shared by the screen stream and both audio sources. The two counts are always written; the four
// times appear only when held, so a stream without a first callback can have a count of 0 and no
// times.
Json callbacksJson(const Snapshot::CallbackSummary& c) {
  Json json{{"receivedCount", c.receivedCount}, {"gapOverThresholdCount", c.gapOverThresholdCount}};
  put(json, "firstCallbackSeconds", c.firstCallbackSeconds);
  put(json, "lastCallbackSeconds", c.lastCallbackSeconds);
  put(json, "ageAtSnapshotSeconds", c.ageAtSnapshotSeconds);
  put(json, "largestGapSeconds", c.largestGapSeconds);
  return json;
}

// The three buffer counters are always present. The other six figures may be missing, and the
// matching decode reads them as optional for that reason.
Json monitorJson(const Snapshot::LiveSignalMonitorSummary& m) {
  Json json{{"receivedBufferCount", m.receivedBufferCount},
            {"decodedBufferCount", m.decodedBufferCount},
            {"undecodableBufferCount", m.undecodableBufferCount}};
  put(json, "formatChangeCount", m.formatChangeCount);
  put(json, "silentBucketCount", m.silentBucketCount);
  put(json, "totalBucketCount", m.totalBucketCount);
  put(json, "maxSilentStreakSeconds", m.maxSilentStreakSeconds);
  put(json, "sawSignalDropout", m.sawSignalDropout);
  put(json, "firstDropoutAtRecordingSeconds", m.firstDropoutAtRecordingSeconds);
  return json;
}

// Planned figures are always written, appended ones only when held. A missing appended count
// therefore says nothing about how many buffers went in, while 0 says that none did; filling in 0
// for a missing value would lose that difference.
Json guardJson(const Snapshot::ContinuityGuardSummary& g) {
  Json json{{"plannedInfillBufferCount", g.plannedInfillBufferCount},
            {"plannedInfillSeconds", g.plannedInfillSeconds},
            {"plannedTailInfillBufferCount", g.plannedTailInfillBufferCount},
            {"tailInfillAppendFailureCount", g.tailInfillAppendFailureCount},
            {"plannedTailInfillSeconds", g.plannedTailInfillSeconds},
            {"formatChangeCount", g.formatChangeCount},
            {"convertedBufferCount", g.convertedBufferCount},
            {"droppedIncompatibleBufferCount", g.droppedIncompatibleBufferCount},
            {"unrepairedMicroGapSeconds", g.unrepairedMicroGapSeconds}};
  put(json, "appendedInfillBufferCount", g.appendedInfillBufferCount);
  put(json, "appendedInfillSeconds", g.appendedInfillSeconds);
  put(json, "appendedTailInfillBufferCount", g.appendedTailInfillBufferCount);
  put(json, "appendedTailInfillSeconds", g.appendedTailInfillSeconds);
  return json;
}

// Microphone and system audio use the same layout, so a key added here appears under both and
// needs its counterpart in SourceSummary::decode.
Json sourceJson(const Snapshot::SourceSummary& s) {
  Json json{{"requested", s.requested},
            {"classification", text(s.classification)},
            {"callbacks", callbacksJson(s.callbacks)},
            {"receivedBufferCount", s.receivedBufferCount},
            {"appendedBufferCount", s.appendedBufferCount},
            {"droppedBeforeWriterStartCount", s.droppedBeforeWriterStartCount},
            {"droppedMissingWriterInputCount", s.droppedMissingWriterInputCount},
            {"droppedInputNotReadyCount", s.droppedInputNotReadyCount},
            {"droppedBeforeVideoStartCount", s.droppedBeforeVideoStartCount},
            {"droppedWaitingForResumeVideoCount", s.droppedWaitingForResumeVideoCount},
            {"timingAdjustmentFailureCount", s.timingAdjustmentFailureCount},
            {"appendFailureCount", s.appendFailureCount}};
  put(json, "stallDetectedAtSeconds", s.stallDetectedAtSeconds);
  put(json, "stallThresholdSeconds", s.stallThresholdSeconds);
  put(json, "writerInputAccepted", s.writerInputAccepted);
  // Without a monitor or a guard the whole nested object is left out, not written as an object of
  // zeros.
  if (s.liveSignalMonitor) json["liveSignalMonitor"] = monitorJson(*s.liveSignalMonitor);
  if (s.continuityGuard) json["continuityGuard"] = guardJson(*s.continuityGuard);
  return json;
}

}  // namespace

// Reduces an error domain to a small category, so the domain's own text need not be recorded. An
// absent and an empty domain both give no category, which differs from other: that one means a
// domain was given but is not one of the two known here. The comparison is exact, so a domain that
// merely begins with a known text also counts as other.
std::optional<MicrophoneRecoverySummary::ErrorDomainCategory> MicrophoneRecoverySummary::categorize(
    const std::optional<std::string>& domain) {
  using C = ErrorDomainCategory;
  if (!domain || domain->empty()) return std::nullopt;
  // The capture stream's own errors keep the category their readers know it by.
  if (*domain == ScreenCaptureError::domain) return C::captureStream;
  if (*domain == "com.quillframe.microphone-recovery") return C::quillframeRecovery;
  return C::other;
}

// Returns a changed copy and leaves this summary as it was. The three cleanup fields are replaced
// together, so passing no value clears an earlier one; a caller that wants to keep it has to pass
// it in again.
MicrophoneRecoverySummary MicrophoneRecoverySummary::withLateDisableCleanup(std::optional<LateCleanupOutcome> outcome,
                                                                            std::optional<ErrorDomainCategory> category,
                                                                            std::optional<std::int64_t> code) const {
  MicrophoneRecoverySummary copy = *this;
  // The copy's attempt number is at least 1: 0 or a negative number becomes 1, and 3 stays 3.
  // Neither decode nor toJson does this, so a lower number read from JSON stays until it passes
  // through here. The type is spelled out because the literal 1 alone is an int.
  copy.attemptNumber = std::max<std::int64_t>(1, attemptNumber);
  copy.lateDisableCleanupOutcome = outcome;
  copy.lateDisableCleanupErrorDomainCategory = category;
  copy.lateDisableCleanupErrorCode = code;
  return copy;
}

// Attempt number, strategy and outcome are always written and are the three keys decode reads as
// required. Everything after them depends on how far the attempt got and is left out when absent.
Json MicrophoneRecoverySummary::toJson() const {
  Json json{{"attemptNumber", attemptNumber}, {"strategy", text(strategy)}, {"outcome", text(outcome)}};
  put(json, "attemptedAtRecordingSeconds", attemptedAtRecordingSeconds);
  put(json, "completedAtRecordingSeconds", completedAtRecordingSeconds);
  put(json, "callbackResumeLatencySeconds", callbackResumeLatencySeconds);
  put(json, "disableConfigurationSucceeded", disableConfigurationSucceeded);
  put(json, "enableConfigurationSucceeded", enableConfigurationSucceeded);
  putEnum(json, "disableConfigurationErrorDomainCategory", disableConfigurationErrorDomainCategory);
  put(json, "disableConfigurationErrorCode", disableConfigurationErrorCode);
  putEnum(json, "enableConfigurationErrorDomainCategory", enableConfigurationErrorDomainCategory);
  put(json, "enableConfigurationErrorCode", enableConfigurationErrorCode);
  putEnum(json, "failureStage", failureStage);
  put(json, "screenCallbacksContinuedDuringAttempt", screenCallbacksContinuedDuringAttempt);
  put(json, "systemAudioCallbacksContinuedDuringAttempt", systemAudioCallbacksContinuedDuringAttempt);
  putEnum(json, "lateDisableCleanupOutcome", lateDisableCleanupOutcome);
  putEnum(json, "lateDisableCleanupErrorDomainCategory", lateDisableCleanupErrorDomainCategory);
  put(json, "lateDisableCleanupErrorCode", lateDisableCleanupErrorCode);
  putEnum(json, "latePhysicalUpdateStage", latePhysicalUpdateStage);
  putEnum(json, "latePhysicalUpdateOutcome", latePhysicalUpdateOutcome);
  putEnum(json, "latePhysicalUpdateErrorDomainCategory", latePhysicalUpdateErrorDomainCategory);
  put(json, "latePhysicalUpdateErrorCode", latePhysicalUpdateErrorCode);
  return json;
}

// Starts from a default summary and assigns by name, so the order of these lines does not affect
// the result. The key texts must match those in toJson. Numbers are taken as they stand, without
// any range check.
Decoded<MicrophoneRecoverySummary> MicrophoneRecoverySummary::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    MicrophoneRecoverySummary s;
    s.attemptNumber = r.required<std::int64_t>("attemptNumber");
    s.strategy = requiredEnum<Strategy>(r, "strategy");
    s.outcome = requiredEnum<Outcome>(r, "outcome");
    s.attemptedAtRecordingSeconds = r.optional<double>("attemptedAtRecordingSeconds");
    s.completedAtRecordingSeconds = r.optional<double>("completedAtRecordingSeconds");
    s.callbackResumeLatencySeconds = r.optional<double>("callbackResumeLatencySeconds");
    s.disableConfigurationSucceeded = r.optional<bool>("disableConfigurationSucceeded");
    s.enableConfigurationSucceeded = r.optional<bool>("enableConfigurationSucceeded");
    s.disableConfigurationErrorDomainCategory = optionalEnum<ErrorDomainCategory>(r, "disableConfigurationErrorDomainCategory");
    s.disableConfigurationErrorCode = r.optional<std::int64_t>("disableConfigurationErrorCode");
    s.enableConfigurationErrorDomainCategory = optionalEnum<ErrorDomainCategory>(r, "enableConfigurationErrorDomainCategory");
    s.enableConfigurationErrorCode = r.optional<std::int64_t>("enableConfigurationErrorCode");
    s.failureStage = optionalEnum<FailureStage>(r, "failureStage");
    s.screenCallbacksContinuedDuringAttempt = r.optional<bool>("screenCallbacksContinuedDuringAttempt");
    s.systemAudioCallbacksContinuedDuringAttempt = r.optional<bool>("systemAudioCallbacksContinuedDuringAttempt");
    s.lateDisableCleanupOutcome = optionalEnum<LateCleanupOutcome>(r, "lateDisableCleanupOutcome");
    s.lateDisableCleanupErrorDomainCategory = optionalEnum<ErrorDomainCategory>(r, "lateDisableCleanupErrorDomainCategory");
    s.lateDisableCleanupErrorCode = r.optional<std::int64_t>("lateDisableCleanupErrorCode");
    s.latePhysicalUpdateStage = optionalEnum<LatePhysicalUpdateStage>(r, "latePhysicalUpdateStage");
    s.latePhysicalUpdateOutcome = optionalEnum<LatePhysicalUpdateOutcome>(r, "latePhysicalUpdateOutcome");
    s.latePhysicalUpdateErrorDomainCategory = optionalEnum<ErrorDomainCategory>(r, "latePhysicalUpdateErrorDomainCategory");
    s.latePhysicalUpdateErrorCode = r.optional<std::int64_t>("latePhysicalUpdateErrorCode");
    return s;
  });
}

// Counterpart of callbacksJson: both counts are required and the four times optional.
Decoded<Snapshot::CallbackSummary> Snapshot::CallbackSummary::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    CallbackSummary c;
    c.receivedCount = r.required<std::int64_t>("receivedCount");
    c.firstCallbackSeconds = r.optional<double>("firstCallbackSeconds");
    c.lastCallbackSeconds = r.optional<double>("lastCallbackSeconds");
    c.ageAtSnapshotSeconds = r.optional<double>("ageAtSnapshotSeconds");
    c.largestGapSeconds = r.optional<double>("largestGapSeconds");
    c.gapOverThresholdCount = r.required<std::int64_t>("gapOverThresholdCount");
    return c;
  });
}

// Counterpart of monitorJson. Values left out on writing come back as absent and not as 0 or
// false, so a missing sawSignalDropout does not claim that the signal held.
Decoded<Snapshot::LiveSignalMonitorSummary> Snapshot::LiveSignalMonitorSummary::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    LiveSignalMonitorSummary m;
    m.receivedBufferCount = r.required<std::int64_t>("receivedBufferCount");
    m.decodedBufferCount = r.required<std::int64_t>("decodedBufferCount");
    m.undecodableBufferCount = r.required<std::int64_t>("undecodableBufferCount");
    m.formatChangeCount = r.optional<std::int64_t>("formatChangeCount");
    m.silentBucketCount = r.optional<std::int64_t>("silentBucketCount");
    m.totalBucketCount = r.optional<std::int64_t>("totalBucketCount");
    m.maxSilentStreakSeconds = r.optional<double>("maxSilentStreakSeconds");
    m.sawSignalDropout = r.optional<bool>("sawSignalDropout");
    m.firstDropoutAtRecordingSeconds = r.optional<double>("firstDropoutAtRecordingSeconds");
    return m;
  });
}

// Counterpart of guardJson. Each appended figure is read next to its planned one, but only the
// appended one may be missing; the tail append failure count is required like the planned figures.
Decoded<Snapshot::ContinuityGuardSummary> Snapshot::ContinuityGuardSummary::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    ContinuityGuardSummary g;
    g.plannedInfillBufferCount = r.required<std::int64_t>("plannedInfillBufferCount");
    g.appendedInfillBufferCount = r.optional<std::int64_t>("appendedInfillBufferCount");
    g.plannedInfillSeconds = r.required<double>("plannedInfillSeconds");
    g.appendedInfillSeconds = r.optional<double>("appendedInfillSeconds");
    g.plannedTailInfillBufferCount = r.required<std::int64_t>("plannedTailInfillBufferCount");
    g.appendedTailInfillBufferCount = r.optional<std::int64_t>("appendedTailInfillBufferCount");
    g.tailInfillAppendFailureCount = r.required<std::int64_t>("tailInfillAppendFailureCount");
    g.plannedTailInfillSeconds = r.required<double>("plannedTailInfillSeconds");
    g.appendedTailInfillSeconds = r.optional<double>("appendedTailInfillSeconds");
    g.formatChangeCount = r.required<std::int64_t>("formatChangeCount");
    g.convertedBufferCount = r.required<std::int64_t>("convertedBufferCount");
    g.droppedIncompatibleBufferCount = r.required<std::int64_t>("droppedIncompatibleBufferCount");
    g.unrepairedMicroGapSeconds = r.required<double>("unrepairedMicroGapSeconds");
    return g;
  });
}

// Sums the five counters of dropped buffers. Timing adjustment failures and append failures are
// separate and not included: drops of 2, 0, 3, 0 and 1 with 4 append failures give 6. A new drop
// reason has to be added here as well as to the JSON pair.
std::int64_t Snapshot::SourceSummary::totalDroppedBufferCount() const {
  return droppedBeforeWriterStartCount + droppedMissingWriterInputCount + droppedInputNotReadyCount +
         droppedBeforeVideoStartCount + droppedWaitingForResumeVideoCount;
}

// Counterpart of sourceJson. The callback summary is required even for a source that was not
// requested, while the monitor and the guard may be missing.
Decoded<Snapshot::SourceSummary> Snapshot::SourceSummary::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    SourceSummary s;
    s.requested = r.required<bool>("requested");
    s.classification = requiredEnum<StallClassification>(r, "classification");
    s.stallDetectedAtSeconds = r.optional<double>("stallDetectedAtSeconds");
    s.stallThresholdSeconds = r.optional<double>("stallThresholdSeconds");
    s.callbacks = r.required<CallbackSummary>("callbacks");
    s.writerInputAccepted = r.optional<bool>("writerInputAccepted");
    s.receivedBufferCount = r.required<std::int64_t>("receivedBufferCount");
    s.appendedBufferCount = r.required<std::int64_t>("appendedBufferCount");
    s.droppedBeforeWriterStartCount = r.required<std::int64_t>("droppedBeforeWriterStartCount");
    s.droppedMissingWriterInputCount = r.required<std::int64_t>("droppedMissingWriterInputCount");
    s.droppedInputNotReadyCount = r.required<std::int64_t>("droppedInputNotReadyCount");
    s.droppedBeforeVideoStartCount = r.required<std::int64_t>("droppedBeforeVideoStartCount");
    s.droppedWaitingForResumeVideoCount = r.required<std::int64_t>("droppedWaitingForResumeVideoCount");
    s.timingAdjustmentFailureCount = r.required<std::int64_t>("timingAdjustmentFailureCount");
    s.appendFailureCount = r.required<std::int64_t>("appendFailureCount");
    s.liveSignalMonitor = r.optional<LiveSignalMonitorSummary>("liveSignalMonitor");
    s.continuityGuard = r.optional<ContinuityGuardSummary>("continuityGuard");
    return s;
  });
}

// Looks only at the events kept in deviceEvents. totalDeviceEventCount is a stored number of its
// own and plays no part here.
std::int64_t Snapshot::retainedTypedDeviceEventCount() const {
  return std::ranges::count_if(deviceEvents, [](const auto& e) { return e.mediaClass != Media::unknown; });
}

// An event counts if it matches the selected microphone, whatever its class, or if its class is
// audio or muxed; one that meets both tests counts once. A match that was not recorded is taken as
// no match. An event of unknown class that matches the microphone is also in the unknown count, so
// these totals overlap and must not be added up.
std::int64_t Snapshot::retainedMicrophoneDeviceEventCount() const {
  return std::ranges::count_if(deviceEvents, [](const auto& e) {
    return e.selectedMicrophoneMatch.value_or(false) || e.mediaClass == Media::audio || e.mediaClass == Media::muxed;
  });
}

// The exact complement of retainedTypedDeviceEventCount: of five kept events with two unknown,
// this gives 2 and the other 3.
std::int64_t Snapshot::retainedUnknownDeviceEventCount() const {
  return std::ranges::count_if(deviceEvents, [](const auto& e) { return e.mediaClass == Media::unknown; });
}

// Maps the capture's own word to a mode. The words differ from the mode names, as display stands
// for fullDisplay. An absent word equals none of the texts and so ends as unknown, as does a word
// in another letter case such as Display.
Snapshot::RecordingMode Snapshot::modeFromCaptureWord(const std::optional<std::string>& word) {
  if (word == "display") return RecordingMode::fullDisplay;
  if (word == "window") return RecordingMode::window;
  if (word == "area") return RecordingMode::area;
  return RecordingMode::unknown;
}

// Compares the parsed identifiers and not their texts. Anything missing or unreadable on either
// side means no match, so two absent identifiers do not count as the same session.
bool Snapshot::sessionIDsMatch(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return false;
  const auto left = Uuid::fromString(*a);
  const auto right = Uuid::fromString(*b);
  // Both parses must have succeeded before the values are compared. Comparing the two optionals
  // directly would make two failed parses equal.
  return left && right && *left == *right;
}

Json Snapshot::toJson() const {
  // Starts as an array so that a recording without device events still writes an empty list, since
  // decode reads this key as required.
  Json events = Json::array();
  for (const auto& event : deviceEvents) events.push_back(event);
  Json json{{"schemaVersion", schemaVersion},
            {"recordingSessionID", recordingSessionID},
            {"recordingMode", text(recordingMode)},
            {"recordingRoute", text(recordingRoute)},
            {"cameraRequested", cameraRequested},
            {"writerCompleted", writerCompleted},
            {"globalStreamStoppedUnexpectedly", globalStreamStoppedUnexpectedly},
            {"screenCallbacks", callbacksJson(screenCallbacks)},
            {"microphone", sourceJson(microphone)},
            {"systemAudio", sourceJson(systemAudio)},
            {"totalDeviceEventCount", totalDeviceEventCount},
            {"deviceEvents", std::move(events)}};
  // The two times and the recovery summary join the finished object only when held; the keys above
  // are written for every snapshot.
  put(json, "recordingDurationSeconds", recordingDurationSeconds);
  put(json, "snapshotTimeSeconds", snapshotTimeSeconds);
  if (microphoneRecovery) json["microphoneRecovery"] = microphoneRecovery->toJson();
  return json;
}

// Counterpart of toJson. The nested parts are asked for by type, with both audio sources required
// and the microphone recovery optional.
Decoded<Snapshot> Snapshot::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    Snapshot s;
    // Only carried along: no step here depends on the version, so a caller that treats versions
    // differently has to look at the field itself.
    s.schemaVersion = r.required<std::int64_t>("schemaVersion");
    s.recordingSessionID = r.required<std::string>("recordingSessionID");
    s.recordingMode = requiredEnum<RecordingMode>(r, "recordingMode");
    s.recordingRoute = requiredEnum<RecordingAudioRoute>(r, "recordingRoute");
    s.cameraRequested = r.required<bool>("cameraRequested");
    s.recordingDurationSeconds = r.optional<double>("recordingDurationSeconds");
    s.snapshotTimeSeconds = r.optional<double>("snapshotTimeSeconds");
    s.writerCompleted = r.required<bool>("writerCompleted");
    s.globalStreamStoppedUnexpectedly = r.required<bool>("globalStreamStoppedUnexpectedly");
    s.screenCallbacks = r.required<CallbackSummary>("screenCallbacks");
    s.microphone = r.required<SourceSummary>("microphone");
    s.systemAudio = r.required<SourceSummary>("systemAudio");
    // Taken as stored and not recounted from the list below, so it can differ from the number of
    // events kept.
    s.totalDeviceEventCount = r.required<std::int64_t>("totalDeviceEventCount");
    s.deviceEvents = r.required<std::vector<AudioDeviceEventSummary>>("deviceEvents");
    s.microphoneRecovery = r.optional<MicrophoneRecoverySummary>("microphoneRecovery");
    return s;
  });
}

// Lets a snapshot be turned into JSON like the other model types, replacing whatever the target
// held.
void to_json(Json& json, const RecordingAudioHealthSnapshot& snapshot) { json = snapshot.toJson(); }

}  // namespace qf
