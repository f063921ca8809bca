/*
 * Turns termination markers, substage records and receipts into JSON and back, and holds the rules
 * that keep their contents consistent. Readers throw on a missing required field or a wrong type,
 * and the public decode functions turn that into std::nullopt, so a caller gets a whole record or
 * none. Encoders leave out unset optional fields, which the readers accept as absent. Appending a
 * substage to a marker updates its latest record, its first failure and a bounded list together.
 * The remaining functions translate outcomes, writer status, error domains and tail-append results
 * into the fields of a substage record.
 */
#include "recording/RecordingTerminationRecords.h"

#include "platform/media/MediaError.h"
#include "recording/StrictJsonReading.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qf {
namespace {

using namespace strict_json;

// Accepts whole as well as fractional JSON numbers, since a date that falls on a full second may
// be written without a fraction.
TerminationDate asDate(const Json& value) {
  if (!value.is_number()) throw Unreadable{};
  return value.get<double>();
}

// Text that names no known value makes the whole record unreadable. Use fromString with a
// fallback, as readMarker does for the route, where a newer value should not cost the record.
template <TextEnum E>
E asEnum(const Json& value) {
  auto parsed = fromString<E>(asString(value));
  if (!parsed) throw Unreadable{};
  return *parsed;
}

// Only an absent field gives std::nullopt. A field that is present with the wrong type still
// throws from the reader, so damage isn't mistaken for absence.
template <class T, class Read>
std::optional<T> optionalField(const Json& object, std::string_view key, Read read) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  return read(*value);
}


// Counterpart of optionalField: an unset value writes no key at all rather than null. Enums go out
// as their text, other types as plain JSON values.
template <class T>
void put(Json& json, const char* key, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (TextEnum<T>) json[key] = std::string(toString(*value));
  else json[key] = *value;
}

RecordingTerminationOSContext readOSContext(const Json& json) {
  requireObject(json);
  return {asSigned(required(json, "majorVersion")), asSigned(required(json, "minorVersion")),
          asSigned(required(json, "patchVersion"))};
}

// Takes the counts as they stand in the file; negative ones are not raised to zero here, because
// clamping happens when records are built or appended.
RecordingTerminationSubstageRecord readSubstage(const Json& json) {
  requireObject(json);
  RecordingTerminationSubstageRecord record;
  record.stage = asEnum<RecordingTerminationSubstage>(required(json, "stage"));
  record.outcome = asEnum<RecordingTerminationSubstageOutcome>(required(json, "outcome"));
  record.recordedAt = asDate(required(json, "recordedAt"));
  record.elapsedMilliseconds = asUnsigned(required(json, "elapsedMilliseconds"));
  record.source = optionalField<RecordingTerminationAudioSource>(json, "source", asEnum<RecordingTerminationAudioSource>);
  record.plannedSampleCount = optionalField<std::int64_t>(json, "plannedSampleCount", asSigned);
  record.appendedSampleCount = optionalField<std::int64_t>(json, "appendedSampleCount", asSigned);
  record.failedSampleCount = optionalField<std::int64_t>(json, "failedSampleCount", asSigned);
  record.waitCount = optionalField<std::int64_t>(json, "waitCount", asSigned);
  record.appendedMilliseconds = optionalField<std::uint64_t>(json, "appendedMilliseconds", asUnsigned);
  record.writerStatus = optionalField<std::int64_t>(json, "writerStatus", asSigned);
  record.errorPresent = optionalField<bool>(json, "errorPresent", asBool);
  record.failureReason =
      optionalField<RecordingTerminationFailureReason>(json, "failureReason", asEnum<RecordingTerminationFailureReason>);
  record.writerState =
      optionalField<RecordingTerminationWriterState>(json, "writerState", asEnum<RecordingTerminationWriterState>);
  record.errorCategory =
      optionalField<RecordingTerminationErrorCategory>(json, "errorCategory", asEnum<RecordingTerminationErrorCategory>);
  record.errorCode = optionalField<std::int64_t>(json, "errorCode", asSigned);
  record.microphoneCallbackAgeMilliseconds =
      optionalField<std::uint64_t>(json, "microphoneCallbackAgeMilliseconds", asUnsigned);
  record.systemAudioCallbackAgeMilliseconds =
      optionalField<std::uint64_t>(json, "systemAudioCallbackAgeMilliseconds", asUnsigned);
  return record;
}

// The schema version is read but not judged here, so a marker of another version with the same
// fields still decodes and the caller must check the number. Optional fields may be missing
// without harm; a missing required one loses the marker.
RecordingTerminationMarker readMarker(const Json& json) {
  requireObject(json);
  RecordingTerminationMarker marker;
  marker.schemaVersion = asSigned(required(json, "schemaVersion"));
  marker.recordingSessionID = asString(required(json, "recordingSessionID"));
  marker.attemptNumber = asSigned(required(json, "attemptNumber"));
  marker.recordingMode = asEnum<UnexpectedStreamStopMode>(required(json, "recordingMode"));
  // A route this reader does not know is kept as unknown rather than losing the marker.
  marker.recordingRoute =
      fromString<RecordingAudioRoute>(asString(required(json, "recordingRoute"))).value_or(RecordingAudioRoute::unknown);
  marker.microphoneRequested = asBool(required(json, "microphoneRequested"));
  marker.systemAudioRequested = asBool(required(json, "systemAudioRequested"));
  marker.cameraRequested = asBool(required(json, "cameraRequested"));
  marker.appVersion = asString(required(json, "appVersion"));
  marker.buildNumber = asString(required(json, "buildNumber"));
  marker.implementationID = optionalField<RecordingTerminationImplementationID>(
      json, "implementationID", asEnum<RecordingTerminationImplementationID>);
  marker.startedAt = asDate(required(json, "startedAt"));
  marker.phase = asEnum<RecordingTerminationPhase>(required(json, "phase"));
  marker.operationGeneration = optionalField<std::uint64_t>(json, "operationGeneration", asUnsigned);
  // An absent list stays unset, while an empty array gives an empty list, and the encoder keeps
  // that difference. One unreadable entry makes the entire marker unreadable. The length isn't
  // limited here; appendSubstage trims an overlong list at the next append.
  if (const Json* records = field(json, "substageRecords")) {
    if (!records->is_array()) throw Unreadable{};
    std::vector<RecordingTerminationSubstageRecord> list;
    for (const auto& record : *records) list.push_back(readSubstage(record));
    marker.substageRecords = std::move(list);
  }
  marker.substageRecordsTruncated = optionalField<bool>(json, "substageRecordsTruncated", asBool);
  marker.latestSubstageRecord = optionalField<RecordingTerminationSubstageRecord>(json, "latestSubstageRecord", readSubstage);
  marker.firstFailureSubstageRecord =
      optionalField<RecordingTerminationSubstageRecord>(json, "firstFailureSubstageRecord", readSubstage);
  marker.operatingSystem = optionalField<RecordingTerminationOSContext>(json, "operatingSystem", readOSContext);
  return marker;
}

// The boundary where reader exceptions become std::nullopt. It catches the strict readers' own
// type and the JSON library's exceptions; anything else, such as a failed allocation, passes
// through to the caller.
template <class T, class Read>
std::optional<T> decodeWith(const Json& json, Read read) {
  try {
    return read(json);
  } catch (const Unreadable&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::int64_t clampCount(std::int64_t value) { return value < 0 ? 0 : value; }

}  // namespace

// Dates are fractional seconds counted from the reference date, not from 1970, so the Unix time is
// shifted by the constant. The system clock can be set back, so a later call may return a smaller
// value.
TerminationDate terminationDateNow() {
  using namespace std::chrono;
  auto unixSeconds = duration<double>(system_clock::now().time_since_epoch()).count();
  return unixSeconds - kTerminationReferenceDateUnixSeconds;
}

// Decides what appendSubstage may keep as the first failure. Cancelled and invalidated count as
// failures; entered, completed and notNeeded do not.
bool isFailureOutcome(RecordingTerminationSubstageOutcome outcome) {
  using O = RecordingTerminationSubstageOutcome;
  return outcome == O::failed || outcome == O::timedOut || outcome == O::cancelled || outcome == O::invalidated;
}

RecordingTerminationOSContext RecordingTerminationOSContext::current() {
  RecordingTerminationOSContext context;
  utsname name{};
  // If the system gives no answer, the context keeps its default values instead of failing the
  // marker.
  if (uname(&name) != 0) return context;
  long long major = 0, minor = 0, patch = 0;
  // Reads the kernel release, which need not equal the product version of the system.
  // "6.8.0-45-generic" gives 6, 8, 0, as parsing stops at the first character that doesn't fit.
  // Numbers that are missing keep the zeros set above.
  std::sscanf(name.release, "%lld.%lld.%lld", &major, &minor, &patch);
  context.majorVersion = major < 0 ? 0 : major;
  context.minorVersion = minor < 0 ? 0 : minor;
  context.patchVersion = patch < 0 ? 0 : patch;
  return context;
}

// Visits the four signed counts through pointers so that each is changed in place: -3 becomes 0
// and an unset count stays unset. Writer status and error code are left alone, because a negative
// value can be meaningful there.
void RecordingTerminationSubstageRecord::clampCounts() {
  for (auto* count : {&plannedSampleCount, &appendedSampleCount, &failedSampleCount, &waitCount})
    if (*count) **count = clampCount(**count);
}

// Adds a record while keeping elapsed time from running backwards and the list within its limit.
// The record is corrected first and copied afterwards, so the latest record, the first failure and
// the list entry agree.
void RecordingTerminationMarker::appendSubstage(RecordingTerminationSubstageRecord record) {
  std::uint64_t previous = 0;
  // The last list entry stands in when a decoded marker has a list but no latest record. With
  // neither, the lower bound is 0.
  if (latestSubstageRecord) previous = latestSubstageRecord->elapsedMilliseconds;
  else if (substageRecords && !substageRecords->empty()) previous = substageRecords->back().elapsedMilliseconds;
  // If the previous record says 500 ms and this one says 300, it is stored as 500. Equal values
  // are allowed, and recordedAt is not adjusted.
  record.elapsedMilliseconds = std::max(record.elapsedMilliseconds, previous);
  record.clampCounts();
  latestSubstageRecord = record;
  // Set once and then kept, so the first failure remains known even after its entry has been
  // trimmed from the list.
  if (!firstFailureSubstageRecord && isFailureOutcome(record.outcome)) firstFailureSubstageRecord = record;
  auto& list = substageRecords ? *substageRecords : substageRecords.emplace();
  if (list.size() >= kMaximumSubstageRecords) {
    // Drops the oldest entries until one place is free. A full list loses one; a decoded list five
    // over the limit loses six. After the push below, the size is exactly the maximum.
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - (kMaximumSubstageRecords - 1)));
    // Nothing here resets this flag, so once entries are lost the marker keeps saying so.
    substageRecordsTruncated = true;
  }
  // The move must come last, since the copies above still needed the record.
  list.push_back(std::move(record));
}

Json encodeTerminationRecord(const RecordingTerminationOSContext& context) {
  return Json{{"majorVersion", context.majorVersion},
              {"minorVersion", context.minorVersion},
              {"patchVersion", context.patchVersion}};
}

// The four required fields are written in every case; each optional one appears only when set. A
// key renamed here must be renamed in readSubstage too, or the value is lost or the record
// rejected.
Json encodeTerminationRecord(const RecordingTerminationSubstageRecord& record) {
  Json json{{"stage", toString(record.stage)},
            {"outcome", toString(record.outcome)},
            {"recordedAt", record.recordedAt},
            {"elapsedMilliseconds", record.elapsedMilliseconds}};
  put(json, "source", record.source);
  put(json, "plannedSampleCount", record.plannedSampleCount);
  put(json, "appendedSampleCount", record.appendedSampleCount);
  put(json, "failedSampleCount", record.failedSampleCount);
  put(json, "waitCount", record.waitCount);
  put(json, "appendedMilliseconds", record.appendedMilliseconds);
  put(json, "writerStatus", record.writerStatus);
  put(json, "errorPresent", record.errorPresent);
  put(json, "failureReason", record.failureReason);
  put(json, "writerState", record.writerState);
  put(json, "errorCategory", record.errorCategory);
  put(json, "errorCode", record.errorCode);
  put(json, "microphoneCallbackAgeMilliseconds", record.microphoneCallbackAgeMilliseconds);
  put(json, "systemAudioCallbackAgeMilliseconds", record.systemAudioCallbackAgeMilliseconds);
  return json;
}

// A negative attempt number is written as 0, but the marker in memory keeps its value, so such a
// marker doesn't compare equal to itself after being read back.
Json encodeTerminationRecord(const RecordingTerminationMarker& marker) {
  Json json{{"schemaVersion", marker.schemaVersion},
            {"recordingSessionID", marker.recordingSessionID},
            {"attemptNumber", marker.attemptNumber < 0 ? 0 : marker.attemptNumber},
            {"recordingMode", toString(marker.recordingMode)},
            {"recordingRoute", toString(marker.recordingRoute)},
            {"microphoneRequested", marker.microphoneRequested},
            {"systemAudioRequested", marker.systemAudioRequested},
            {"cameraRequested", marker.cameraRequested},
            {"appVersion", marker.appVersion},
            {"buildNumber", marker.buildNumber},
            {"startedAt", marker.startedAt},
            {"phase", toString(marker.phase)}};
  put(json, "implementationID", marker.implementationID);
  put(json, "operationGeneration", marker.operationGeneration);
  // Nested records can't go through put, which handles only enums and plain values, so they are
  // encoded one by one. A list that is set but empty is written as an empty array.
  if (marker.substageRecords) {
    Json list = Json::array();
    for (const auto& record : *marker.substageRecords) list.push_back(encodeTerminationRecord(record));
    json["substageRecords"] = std::move(list);
  }
  put(json, "substageRecordsTruncated", marker.substageRecordsTruncated);
  if (marker.latestSubstageRecord) json["latestSubstageRecord"] = encodeTerminationRecord(*marker.latestSubstageRecord);
  if (marker.firstFailureSubstageRecord)
    json["firstFailureSubstageRecord"] = encodeTerminationRecord(*marker.firstFailureSubstageRecord);
  if (marker.operatingSystem) json["operatingSystem"] = encodeTerminationRecord(*marker.operatingSystem);
  return json;
}

// Embeds the complete marker, so the receipt can still be understood after the marker file has
// been cleared.
Json encodeTerminationRecord(const RecordingTerminationReceipt& receipt) {
  return Json{{"schemaVersion", receipt.schemaVersion},
              {"marker", encodeTerminationRecord(receipt.marker)},
              {"outcome", toString(receipt.outcome)},
              {"finishedAt", receipt.finishedAt}};
}

std::optional<RecordingTerminationOSContext> decodeTerminationOSContext(const Json& json) {
  return decodeWith<RecordingTerminationOSContext>(json, readOSContext);
}

std::optional<RecordingTerminationSubstageRecord> decodeTerminationSubstageRecord(const Json& json) {
  return decodeWith<RecordingTerminationSubstageRecord>(json, readSubstage);
}

std::optional<RecordingTerminationMarker> decodeTerminationMarker(const Json& json) {
  return decodeWith<RecordingTerminationMarker>(json, readMarker);
}

// Calls readMarker rather than decodeTerminationMarker so that a damaged inner marker throws and
// rejects the receipt as a whole. The receipt's own schema version is returned unchecked, like the
// marker's.
std::optional<RecordingTerminationReceipt> decodeTerminationReceipt(const Json& json) {
  return decodeWith<RecordingTerminationReceipt>(json, [](const Json& object) {
    requireObject(object);
    return RecordingTerminationReceipt{asSigned(required(object, "schemaVersion")),
                                       readMarker(required(object, "marker")),
                                       asEnum<RecordingTerminationTerminalOutcome>(required(object, "outcome")),
                                       asDate(required(object, "finishedAt"))};
  });
}

// No domain, or an empty one, means there is nothing to categorize and gives std::nullopt; a
// domain that is present but not listed gives other. The comparison is exact, including letter
// case.
std::optional<RecordingTerminationErrorCategory> recordingTerminationErrorCategory(
    const std::optional<std::string>& domain) {
  using C = RecordingTerminationErrorCategory;
  if (!domain || domain->empty()) return std::nullopt;
  // Our media layer's domains stand for the media framework's and the POSIX domain.
  if (*domain == "AVFoundationErrorDomain" || *domain == MediaError::mediaDomain) return C::media;
  if (*domain == "NSCocoaErrorDomain") return C::cocoa;
  if (*domain == "NSPOSIXErrorDomain" || *domain == MediaError::posixDomain) return C::posix;
  if (*domain == "NSOSStatusErrorDomain") return C::osStatus;
  return C::other;
}

RecordingTerminationSubstageOutcome substageOutcome(RecordingTerminationTerminalOutcome outcome) {
  using O = RecordingTerminationSubstageOutcome;
  switch (outcome) {
    case RecordingTerminationTerminalOutcome::completed: return O::completed;
    case RecordingTerminationTerminalOutcome::failed: return O::failed;
    case RecordingTerminationTerminalOutcome::cancelled: return O::cancelled;
    case RecordingTerminationTerminalOutcome::invalidated: return O::invalidated;
  }
  // Reached only by a value outside the listed ones, for instance from a cast; it is then reported
  // as a failure rather than a success.
  return O::failed;
}

// Status 2 alone counts as completed, and then the video flag isn't looked at. Any other status is
// a failure, including one that means the writer is still busy. Status 3 without a video frame
// gives failed with noVideoFrames; with a frame written, the reason is writerFailed.
WriterFinishSubstageFacts writerFinishSubstageFacts(std::int64_t writerStatus, bool wroteAnyVideoFrame) {
  if (writerStatus == 2)
    return {RecordingTerminationSubstageOutcome::completed, RecordingTerminationWriterState::completed, std::nullopt};
  return {RecordingTerminationSubstageOutcome::failed, RecordingTerminationWriterState::failed,
          wroteAnyVideoFrame ? RecordingTerminationFailureReason::writerFailed
                             : RecordingTerminationFailureReason::noVideoFrames};
}

// Translates the result of one audio source into a substage record. The date and elapsed time are
// not set here, so the caller has to supply them before the record is meaningful in a marker.
RecordingTerminationSubstageRecord tailAppendReturnedRecord(const StopTailAppendSourceResult& result) {
  using O = RecordingTerminationSubstageOutcome;
  using R = RecordingTerminationFailureReason;
  RecordingTerminationSubstageRecord record;
  record.stage = RecordingTerminationSubstage::tailAppendReturned;
  switch (result.outcome) {
    // A completed append leaves the failure reason unset; each of the other outcomes sets one.
    case StopTailAppendOutcome::completed: record.outcome = O::completed; break;
    case StopTailAppendOutcome::backpressure: record.outcome = O::failed; record.failureReason = R::backpressure; break;
    case StopTailAppendOutcome::appendFailed: record.outcome = O::failed; record.failureReason = R::writerFailed; break;
    case StopTailAppendOutcome::cancelled: record.outcome = O::cancelled; record.failureReason = R::cancelled; break;
    case StopTailAppendOutcome::invalidated:
      record.outcome = O::invalidated;
      record.failureReason = R::ownershipInvalidated;
      break;
  }
  record.source = result.source;
  // The values are buffer counts although the record's fields speak of samples, so they must not
  // be read as audio samples.
  record.plannedSampleCount = result.plannedBufferCount;
  record.appendedSampleCount = result.appendedBufferCount;
  record.failedSampleCount = result.appendFailureCount;
  record.waitCount = result.requestedReadinessWaitCount;
  // Drops the fraction: 0.0125 s is 12.5 ms and is stored as 12. NaN and infinity become 0, since
  // converting them to an integer is undefined.
  double milliseconds = std::isfinite(result.appendedSeconds) ? std::trunc(result.appendedSeconds * 1000.0) : 0.0;
  // Beyond the unsigned range the conversion is undefined; no real tail comes near it.
  constexpr double kLargest = 18'446'744'073'709'549'568.0;  // the largest double below 2^64
  // Negative durations become 0. A finite number of seconds can still overflow to infinity when
  // multiplied by 1000, and std::min brings that down to the limit as well.
  record.appendedMilliseconds =
      milliseconds <= 0 ? 0 : static_cast<std::uint64_t>(std::min(milliseconds, kLargest));
  record.clampCounts();
  return record;
}

// Records that a source had no tail to append, using the same stage as a real append so that both
// cases appear in the same place. Only the planned count is set; the others stay unset, which
// differs from a count of zero. A negative plan is stored as 0.
RecordingTerminationSubstageRecord tailAppendNotNeededRecord(RecordingTerminationAudioSource source,
                                                            std::int64_t plannedBufferCount) {
  RecordingTerminationSubstageRecord record;
  record.stage = RecordingTerminationSubstage::tailAppendReturned;
  record.outcome = RecordingTerminationSubstageOutcome::notNeeded;
  record.source = source;
  record.plannedSampleCount = plannedBufferCount;
  record.clampCounts();
  return record;
}

}  // namespace qf
