/*
 * Condenses what a recording's audio lanes counted into one snapshot, and turns that snapshot into
 * JSON. The snapshot's make rejects input without a session or a usable time, then fills
 * microphone and system audio through the same summary helper and gives each a separately computed
 * verdict. The verdict functions are ordered lists of early returns, so moving a line changes
 * which cause gets reported. The JSON side walks the finished value through small helpers that
 * leave out empty optionals. No state is kept between calls.
 */
#include "recording/RecordingAudioHealthSnapshot.h"

#include "platform/screen/ScreenCaptureError.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

using Snapshot = RecordingAudioHealthSnapshot;
using Classification = Snapshot::StallClassification;

// The comparison against this is strict: a gap of exactly 2.0 seconds passes, one of 2.1 does not.
constexpr double kGapLimitSeconds = 2.0;

// Rejects a missing value, NaN, infinities and negatives; zero is accepted, so a snapshot taken at
// the very start still counts.
bool usable(std::optional<double> value) { return value && std::isfinite(*value) && *value >= 0; }

// An empty optional leaves its key out instead of writing null, so readers of the JSON must treat
// an absent key as "not known".
template <class T>
void put(Json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}
// Same omission rule as put, but the value is stored as its text, so changing what toString yields
// for an enumerator changes the JSON.
template <TextEnum E>
void putEnum(Json& json, const char* key, const std::optional<E>& value) {
  if (value) json[key] = std::string(toString(*value));
}

// Tells whether buffers arrived but were lost on the way into the writer. Receiving 50 and
// appending 0 is dirty, and so is a single append failure among thousands of successes. Drops
// before the writer or video started, while waiting for resume, or with the input not ready are
// not tested here; they matter only if they leave nothing appended.
bool writerPathDirty(const AudioSourceCaptureDiagnostics& d) {
  return (d.receivedBufferCount > 0 && d.appendedBufferCount == 0) || d.droppedMissingWriterInputCount > 0 ||
         d.timingAdjustmentFailureCount > 0 || d.appendFailureCount > 0;
}

// Needs at least one appended buffer, since without one there is no timeline to have a hole in.
// Either a hole between appended buffers or one at the end is enough: a largest gap of 0.3 with an
// end gap of 2.5 counts.
bool timelineGap(const AudioSourceCaptureDiagnostics& d) {
  return d.appendedBufferCount >= 1 &&
         (d.largestAppendedBufferGapSeconds > kGapLimitSeconds || d.endGapSeconds > kGapLimitSeconds);
}

// Picks the microphone's verdict, the first matching rule winning. The override does not have one
// fixed rank: insufficientEvidence is honoured before the writer checks, any other override after
// them. An override of callbackStalled with one append failure therefore comes out as
// writerPathFailure, while insufficientEvidence with the same failure stays as it is.
Classification microphoneVerdict(const Snapshot::Request& request, const Snapshot::Evidence& evidence) {
  const auto& d = evidence.microphoneDiagnostics;
  std::optional<Classification> effective = request.microphoneClassificationOverride;
  // On the sidecar route a requested microphone counts as insufficientEvidence unless the caller
  // supplied an override, so the lane's counters are not judged.
  if (!effective && request.microphoneRequested && request.recordingRoute == RecordingAudioRoute::fallbackMicrophoneSidecar)
    effective = Classification::insufficientEvidence;
  if (!request.microphoneRequested) return Classification::notRequested;
  if (request.globalStreamStoppedUnexpectedly) return Classification::globalStreamStopped;
  if (effective == Classification::insufficientEvidence) return Classification::insufficientEvidence;
  // Must come before the zero-buffer test below: a refused writer input is then reported as the
  // cause even if no buffer was received.
  if (!d.writerInputAccepted || writerPathDirty(d)) return Classification::writerPathFailure;
  // The only path by which callbackStalled can be returned, as no rule here derives it from the
  // counters.
  if (effective) return *effective;
  if (d.receivedBufferCount == 0) return Classification::callbackNeverStarted;
  // Dropout outranks a timeline gap, so a lane showing both is reported as signalDropout.
  if (evidence.microphoneMonitor.sawSignalDropout) return Classification::signalDropout;
  if (d.requested && timelineGap(d)) return Classification::timelineGap;
  return Classification::healthy;
}

// Shorter than the microphone's list: there is no override and no dropout rule, and whether the
// lane was requested comes from its diagnostics. Zero received buffers give insufficientEvidence
// here, where the microphone would get callbackNeverStarted.
Classification systemAudioVerdict(const Snapshot::Request& request, const AudioSourceCaptureDiagnostics& d) {
  if (!d.requested) return Classification::notRequested;
  if (request.globalStreamStoppedUnexpectedly) return Classification::globalStreamStopped;
  if (!d.writerInputAccepted || writerPathDirty(d)) return Classification::writerPathFailure;
  if (d.receivedBufferCount == 0) return Classification::insufficientEvidence;
  if (timelineGap(d)) return Classification::timelineGap;
  return Classification::healthy;
}

// The guard's totals include the tail infill, so the tail is subtracted to report the two apart.
// With 10 infill buffers over 1.5 seconds, of which 3 buffers and 0.5 seconds are tail, the result
// is 7 buffers and 1.0 second plus the tail figures.
Snapshot::ContinuityGuardSummary continuitySummary(const AudioStreamContinuityGuard::Snapshot& guard,
                                                   const AudioSourceCaptureDiagnostics& d) {
  Snapshot::ContinuityGuardSummary s;
  const double tailSeconds = std::max(0.0, guard.tailInfillSeconds);
  // The buffer count comes from the guard and the tail count from the diagnostics, two separate
  // sources; clamping at zero keeps a disagreement between them from yielding a negative count.
  s.plannedInfillBufferCount = std::max<std::int64_t>(0, guard.infillBufferCount - d.tailInfillBuffersPlanned);
  s.plannedInfillSeconds = std::max(0.0, guard.infillSecondsTotal - tailSeconds);
  s.plannedTailInfillBufferCount = d.tailInfillBuffersPlanned;
  s.appendedTailInfillBufferCount = d.tailInfillBuffersAppended;
  s.tailInfillAppendFailureCount = d.tailInfillAppendFailureCount;
  s.plannedTailInfillSeconds = tailSeconds;
  s.appendedTailInfillSeconds = d.tailInfillSecondsAppended;
  s.formatChangeCount = guard.formatChangeCount;
  s.convertedBufferCount = guard.convertedBufferCount;
  s.droppedIncompatibleBufferCount = guard.droppedIncompatibleBufferCount;
  s.unrepairedMicroGapSeconds = guard.unrepairedMicroGapSeconds;
  return s;
}

// Gives no age when there was no callback, when its time is not finite, or when it lies after the
// snapshot, so a computed age is never negative. A last callback at 9.5 seconds seen from a
// snapshot at 12.0 gives 2.5.
std::optional<double> ageAt(double snapshotTime, std::optional<double> last) {
  if (!last || !std::isfinite(*last) || *last > snapshotTime) return std::nullopt;
  return snapshotTime - *last;
}

// Merges two sources for one lane: the lane's diagnostics and the callback context. It leaves
// classification, stall times and writerInputAccepted to the caller, which must set them after
// assigning the result, because that assignment replaces the whole summary.
Snapshot::SourceSummary sourceSummary(bool requested, const AudioSourceCaptureDiagnostics& d, std::int64_t contextCount,
                                      std::optional<double> contextFirst, std::optional<double> contextLast,
                                      const AudioLiveSignalMonitor::Snapshot& monitor,
                                      const AudioStreamContinuityGuard::Snapshot& guard, double snapshotTime) {
  Snapshot::SourceSummary s;
  s.requested = requested;
  // The larger count wins, so buffers seen by only one of the two counters still show. The verdict
  // functions read the diagnostics' own count instead, not this merged one.
  s.receivedBufferCount = std::max(d.receivedBufferCount, contextCount);
  s.callbacks.receivedCount = s.receivedBufferCount;
  // The diagnostics' times take precedence, and the context fills in only where they are empty.
  // First and last are chosen independently, so one may come from each source.
  s.callbacks.firstCallbackSeconds = d.firstReceivedAtRecordingSeconds ? d.firstReceivedAtRecordingSeconds : contextFirst;
  s.callbacks.lastCallbackSeconds = d.lastReceivedAtRecordingSeconds ? d.lastReceivedAtRecordingSeconds : contextLast;
  s.callbacks.ageAtSnapshotSeconds = ageAt(snapshotTime, s.callbacks.lastCallbackSeconds);
  s.callbacks.largestGapSeconds = d.largestCallbackGapSeconds;
  s.callbacks.gapOverThresholdCount = d.callbackGapOverTwoSecondsCount;
  s.diagnostics = d;
  s.liveSignalMonitor = monitor;
  s.continuityGuard = continuitySummary(guard, d);
  return s;
}

Json callbacksJson(const Snapshot::CallbackSummary& c) {
  Json json{{"receivedCount", c.receivedCount}, {"gapOverThresholdCount", c.gapOverThresholdCount}};
  put(json, "firstCallbackSeconds", c.firstCallbackSeconds);
  put(json, "lastCallbackSeconds", c.lastCallbackSeconds);
  put(json, "ageAtSnapshotSeconds", c.ageAtSnapshotSeconds);
  put(json, "largestGapSeconds", c.largestGapSeconds);
  return json;
}

// The required counters are written even when zero; what sits in an optional is written only when
// present. The raw counters come from the stored diagnostics, but receivedBufferCount is the
// merged value of the summary.
Json sourceJson(const Snapshot::SourceSummary& s) {
  const auto& d = s.diagnostics;
  Json json{{"requested", s.requested},
            {"classification", std::string(toString(s.classification))},
            {"callbacks", callbacksJson(s.callbacks)},
            {"receivedBufferCount", s.receivedBufferCount},
            {"appendedBufferCount", d.appendedBufferCount},
            {"droppedBeforeWriterStartCount", d.droppedBeforeWriterStartCount},
            {"droppedMissingWriterInputCount", d.droppedMissingWriterInputCount},
            {"droppedInputNotReadyCount", d.droppedInputNotReadyCount},
            {"droppedBeforeVideoStartCount", d.droppedBeforeVideoStartCount},
            {"droppedWaitingForResumeVideoCount", d.droppedWaitingForResumeVideoCount},
            {"timingAdjustmentFailureCount", d.timingAdjustmentFailureCount},
            {"appendFailureCount", d.appendFailureCount}};
  put(json, "stallDetectedAtSeconds", s.stallDetectedAtSeconds);
  put(json, "stallThresholdSeconds", s.stallThresholdSeconds);
  put(json, "writerInputAccepted", s.writerInputAccepted);
  // Summaries built by make carry a monitor and a guard, but a default-built snapshot can also be
  // serialised, so both blocks are conditional.
  if (const auto& m = s.liveSignalMonitor) {
    Json monitor{{"receivedBufferCount", m->receivedBufferCount},
                 {"decodedBufferCount", m->decodedBufferCount},
                 {"undecodableBufferCount", m->undecodableBufferCount},
                 {"formatChangeCount", m->formatChangeCount},
                 {"silentBucketCount", m->silentBucketCount},
                 {"totalBucketCount", m->totalBucketCount},
                 {"maxSilentStreakSeconds", m->maxSilentStreakSeconds},
                 {"sawSignalDropout", m->sawSignalDropout}};
    put(monitor, "firstDropoutAtRecordingSeconds", m->firstDropoutAtRecordingSeconds);
    json["liveSignalMonitor"] = std::move(monitor);
  }
  if (const auto& g = s.continuityGuard) {
    Json guard{{"plannedInfillBufferCount", g->plannedInfillBufferCount},
               {"plannedInfillSeconds", g->plannedInfillSeconds},
               {"plannedTailInfillBufferCount", g->plannedTailInfillBufferCount},
               {"tailInfillAppendFailureCount", g->tailInfillAppendFailureCount},
               {"plannedTailInfillSeconds", g->plannedTailInfillSeconds},
               {"formatChangeCount", g->formatChangeCount},
               {"convertedBufferCount", g->convertedBufferCount},
               {"droppedIncompatibleBufferCount", g->droppedIncompatibleBufferCount},
               {"unrepairedMicroGapSeconds", g->unrepairedMicroGapSeconds}};
    put(guard, "appendedTailInfillBufferCount", g->appendedTailInfillBufferCount);
    put(guard, "appendedTailInfillSeconds", g->appendedTailInfillSeconds);
    json["continuityGuard"] = std::move(guard);
  }
  return json;
}

}  // namespace

// Reduces an error domain to a small fixed set, so the raw domain text does not enter the summary.
// A missing or empty domain gives no category, which differs from other: that one means an
// unrecognised domain was present.
std::optional<MicrophoneRecoverySummary::ErrorDomainCategory> MicrophoneRecoverySummary::categorize(
    const std::optional<std::string>& domain) {
  using C = ErrorDomainCategory;
  if (!domain || domain->empty()) return std::nullopt;
  // The capture stream's own errors keep the category their readers know it by.
  if (*domain == ScreenCaptureError::domain) return C::screenCaptureKit;
  if (*domain == "com.quillframe.microphone-recovery") return C::quillframeRecovery;
  return C::other;
}

// Returns a changed copy and leaves this summary as it was. All three cleanup fields are
// overwritten, so passing an empty optional clears an earlier value.
MicrophoneRecoverySummary MicrophoneRecoverySummary::withLateDisableCleanup(std::optional<LateCleanupOutcome> outcome,
                                                                            std::optional<ErrorDomainCategory> category,
                                                                            std::optional<std::int64_t> code) const {
  MicrophoneRecoverySummary copy = *this;
  // Raises an attempt number of 0 or below to 1; 3 stays 3.
  copy.attemptNumber = std::max<std::int64_t>(1, attemptNumber);
  copy.lateDisableCleanupOutcome = outcome;
  copy.lateDisableCleanupErrorDomainCategory = category;
  copy.lateDisableCleanupErrorCode = code;
  return copy;
}

// The attempt number, strategy and outcome are written every time. Each remaining key appears only
// if its value was recorded, so a configuration step without a result differs from one recorded as
// false.
Json MicrophoneRecoverySummary::toJson() const {
  Json json{{"attemptNumber", attemptNumber},
            {"strategy", std::string(qf::toString(strategy))},
            {"outcome", std::string(qf::toString(outcome))}};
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

// Matches the exact lowercase words; "Display", an empty word or no word at all gives unknown.
RecordingAudioHealthSnapshot::RecordingMode RecordingAudioHealthSnapshot::modeFromCaptureWord(
    const std::optional<std::string>& word) {
  if (word == "display") return RecordingMode::fullDisplay;
  if (word == "window") return RecordingMode::window;
  if (word == "area") return RecordingMode::area;
  return RecordingMode::unknown;
}

// Compares parsed identifiers instead of text, so two spellings that parse to the same value
// match. Missing or unparsable identifiers never match, not even two identical malformed strings.
bool RecordingAudioHealthSnapshot::sessionIDsMatch(const std::optional<std::string>& a,
                                                   const std::optional<std::string>& b) {
  if (!a || !b) return false;
  const auto left = Uuid::fromString(*a);
  const auto right = Uuid::fromString(*b);
  return left && right && *left == *right;
}

std::optional<RecordingAudioHealthSnapshot> RecordingAudioHealthSnapshot::make(const Request& request,
                                                                               const Evidence& evidence) {
  if (!request.recordingSessionID) return std::nullopt;
  const auto& context = evidence.callbackContext;
  // Ages are measured from this time, so without a usable value no snapshot is made. It also makes
  // the dereference below valid.
  if (!usable(context.activeRecordingSecondsAtSnapshot)) return std::nullopt;
  const double time = *context.activeRecordingSecondsAtSnapshot;

  RecordingAudioHealthSnapshot s;
  s.recordingSessionID = *request.recordingSessionID;
  s.recordingMode = request.recordingMode;
  s.recordingRoute = request.recordingRoute;
  s.cameraRequested = request.cameraRequested;
  // One clock reading serves as both the duration and the snapshot time, so the two are equal in
  // every snapshot made here.
  s.recordingDurationSeconds = time;
  s.snapshotTimeSeconds = time;
  s.writerCompleted = request.writerCompleted;
  s.globalStreamStoppedUnexpectedly = request.globalStreamStoppedUnexpectedly;
  s.screenCallbacks.receivedCount = context.screenCallbackCount;
  s.screenCallbacks.firstCallbackSeconds = context.screenFirstCallbackRecordingSeconds;
  s.screenCallbacks.lastCallbackSeconds = context.screenLastCallbackRecordingSeconds;
  s.screenCallbacks.ageAtSnapshotSeconds = ageAt(time, context.screenLastCallbackRecordingSeconds);

  s.microphone = sourceSummary(request.microphoneRequested, evidence.microphoneDiagnostics, context.microphoneCallbackCount,
                               context.microphoneFirstCallbackRecordingSeconds,
                               context.microphoneLastCallbackRecordingSeconds, evidence.microphoneMonitor,
                               evidence.microphoneContinuity, time);
  // Set after the summary has been assigned, and before the threshold default below, which depends
  // on it.
  s.microphone.classification = microphoneVerdict(request, evidence);
  s.microphone.stallDetectedAtSeconds = request.microphoneStallDetectedAtSeconds;
  s.microphone.stallThresholdSeconds = request.microphoneStallThresholdSeconds;
  // A caller's threshold is kept. The default is added just for the two verdicts about missing
  // callbacks, so a healthy lane without a supplied threshold shows none.
  if (!s.microphone.stallThresholdSeconds && (s.microphone.classification == Classification::callbackNeverStarted ||
                                              s.microphone.classification == Classification::callbackStalled))
    s.microphone.stallThresholdSeconds = kDefaultStallThresholdSeconds;
  // Gates only what is reported: the microphone verdict reads the diagnostics' writerInputAccepted
  // whether or not this flag is set. For system audio the value is copied unconditionally.
  if (request.unifiedMicrophoneDiagnosticsActive)
    s.microphone.writerInputAccepted = evidence.microphoneDiagnostics.writerInputAccepted;

  s.systemAudio = sourceSummary(evidence.systemAudioDiagnostics.requested, evidence.systemAudioDiagnostics,
                                context.systemAudioCallbackCount, context.systemAudioFirstCallbackRecordingSeconds,
                                context.systemAudioLastCallbackRecordingSeconds, evidence.systemAudioMonitor,
                                evidence.systemAudioContinuity, time);
  s.systemAudio.classification = systemAudioVerdict(request, evidence.systemAudioDiagnostics);
  s.systemAudio.writerInputAccepted = evidence.systemAudioDiagnostics.writerInputAccepted;

  s.deviceEvents = evidence.retainedDeviceEvents;
  // Keeps the total from falling below the number of events listed: a total of 40 with 16 retained
  // stays 40, while a total of 0 with 3 retained becomes 3.
  s.totalDeviceEventCount =
      std::max(evidence.totalDeviceEventCount, static_cast<std::int64_t>(evidence.retainedDeviceEvents.size()));
  s.microphoneRecovery = request.microphoneRecoverySummary;
  return s;
}

// Events keep their stored order, and the array is present even when empty. The two times and the
// recovery block are left out when they have no value.
Json RecordingAudioHealthSnapshot::toJson() const {
  Json events = Json::array();
  for (const auto& event : deviceEvents) events.push_back(event);
  Json json{{"schemaVersion", schemaVersion},
            {"recordingSessionID", recordingSessionID},
            {"recordingMode", std::string(qf::toString(recordingMode))},
            {"recordingRoute", std::string(qf::toString(recordingRoute))},
            {"cameraRequested", cameraRequested},
            {"writerCompleted", writerCompleted},
            {"globalStreamStoppedUnexpectedly", globalStreamStoppedUnexpectedly},
            {"screenCallbacks", callbacksJson(screenCallbacks)},
            {"microphone", sourceJson(microphone)},
            {"systemAudio", sourceJson(systemAudio)},
            {"totalDeviceEventCount", totalDeviceEventCount},
            {"deviceEvents", std::move(events)}};
  put(json, "recordingDurationSeconds", recordingDurationSeconds);
  put(json, "snapshotTimeSeconds", snapshotTimeSeconds);
  if (microphoneRecovery) json["microphoneRecovery"] = microphoneRecovery->toJson();
  return json;
}

}  // namespace qf
