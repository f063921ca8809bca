/*
 * Turns a liveness record into JSON and back, and reduces one to telemetry properties for the stop
 * summary and the launch report. Reading is all or nothing: the small converters throw Unreadable
 * on a value they cannot take, and fromJson turns that into an empty result, so callers see either
 * a complete record or none. Both telemetry builders replace counts and durations with coarse
 * bucket names and share the same handling of swallowed exception threads. The keys in toJson and
 * fromJson are paired by hand, so a change to one needs the same change in the other.
 */
#include "recording/RecordingLivenessRecord.h"

#include "platform/system/Uuid.h"
#include "telemetry/TelemetryBuckets.h"
#include "recording/StrictJsonReading.h"

#include <cmath>
#include <limits>

namespace qf {
namespace {

using namespace strict_json;

// Dates are accepted as ISO strings only; a number such as 787000000 ends the read.
Date asDate(const Json& value) {
  auto date = parseIsoDate(asString(value));
  if (!date) throw Unreadable{};
  return *date;
}

// A single element that is not a string discards the whole record. An empty array gives an empty
// list, which stays distinct from an absent key.
std::vector<std::string> asStrings(const Json& value) {
  if (!value.is_array()) throw Unreadable{};
  std::vector<std::string> list;
  for (const auto& item : value) list.push_back(asString(item));
  return list;
}

NativeExceptionThrow asThrow(const Json& value) {
  if (!value.is_object()) throw Unreadable{};
  // The values are matched by position to the fields of NativeExceptionThrow, so reordering that
  // struct means reordering this list. All seven keys are required, and one incomplete item makes
  // the whole record unreadable.
  return {asSigned(required(value, "sequence")),       asString(required(value, "name")),
          asString(required(value, "reason")),         asBool(required(value, "isMainThread")),
          asString(required(value, "queueLabel")),     asUnsigned(required(value, "uptimeMilliseconds")),
          asStrings(required(value, "callStackSymbols"))};
}

// Each upper bound is exclusive: 4095 bytes give "lt_4kb", 4096 and 5000 give "4_to_32kb".
std::string_view recordSizeBucket(std::int64_t bytes) {
  if (bytes < 4096) return "lt_4kb";
  if (bytes < 32768) return "4_to_32kb";
  if (bytes < 131072) return "32_to_128kb";
  return "gte_128kb";
}

// An absent age stays absent instead of becoming 0, because the recency bucket reports it as
// "never_received" and not as a very recent event.
std::optional<double> seconds(const std::optional<std::uint64_t>& milliseconds) {
  if (!milliseconds) return std::nullopt;
  return static_cast<double>(*milliseconds) / 1000.0;
}

// An absent list and an empty one both count as not seen, and then the kind key is left out. Only
// the first label decides the kind, however many there are.
void addSwallowedThreads(TelemetryProperties& properties, const RecordingLivenessRecord& record) {
  bool seen = record.swallowedExceptionThreads && !record.swallowedExceptionThreads->empty();
  properties["swallowed_exception_thread_seen"] = seen;
  if (seen) properties["swallowed_exception_thread_kind"] = swallowedExceptionThreadKind(record.swallowedExceptionThreads->front());
}

}  // namespace

Json RecordingLivenessRecord::toJson() const {
  // Starts as an array so that a record without exceptions still writes one; fromJson rejects
  // anything else under this key.
  Json list = Json::array();
  for (const auto& item : exceptions)
    list.push_back(Json{{"sequence", item.sequence},
                        {"name", item.name},
                        {"reason", item.reason},
                        {"isMainThread", item.isMainThread},
                        {"queueLabel", item.queueLabel},
                        {"uptimeMilliseconds", item.uptimeMilliseconds},
                        {"callStackSymbols", item.callStackSymbols}});
  // These twelve keys are written for every record and are exactly the ones fromJson requires.
  // Adding a key here does not make old files unreadable, but requiring it there does.
  Json json{{"schemaVersion", schemaVersion},
            {"recordingSessionID", recordingSessionID},
            {"startedAt", formatIsoDate(startedAt)},
            {"writtenAt", formatIsoDate(writtenAt)},
            {"elapsedMilliseconds", elapsedMilliseconds},
            {"mainThreadBeatAgeMilliseconds", mainThreadBeatAgeMilliseconds},
            {"mainThreadStallInProgress", mainThreadStallInProgress},
            {"longestMainThreadStallMilliseconds", longestMainThreadStallMilliseconds},
            {"mainThreadStallCount", mainThreadStallCount},
            {"captureCallbacksDuringCurrentStall", captureCallbacksDuringCurrentStall},
            {"exceptionCountSinceStart", exceptionCountSinceStart},
            {"exceptions", std::move(list)}};
  // Unset optionals leave no key at all, which is how fromJson gets them back as unset.
  if (captureCallbackAgeMilliseconds) json["captureCallbackAgeMilliseconds"] = *captureCallbackAgeMilliseconds;
  if (captureProcessingAgeMilliseconds) json["captureProcessingAgeMilliseconds"] = *captureProcessingAgeMilliseconds;
  if (screenMediaPath) json["screenMediaPath"] = *screenMediaPath;
  if (cameraMediaPath) json["cameraMediaPath"] = *cameraMediaPath;
  if (swallowedExceptionThreads) json["swallowedExceptionThreads"] = *swallowedExceptionThreads;
  // A count of 0 is treated like an unset one, so it reads back as unset and the two records do
  // not compare equal.
  if (writeFailureCount && *writeFailureCount != 0) json["writeFailureCount"] = *writeFailureCount;
  if (livenessStoppedReason) json["livenessStoppedReason"] = *livenessStoppedReason;
  return json;
}

std::optional<RecordingLivenessRecord> RecordingLivenessRecord::fromJson(const Json& json) {
  try {
    if (!json.is_object()) return std::nullopt;
    RecordingLivenessRecord record;
    record.schemaVersion = asSigned(required(json, "schemaVersion"));
    record.recordingSessionID = asString(required(json, "recordingSessionID"));
    record.startedAt = asDate(required(json, "startedAt"));
    record.writtenAt = asDate(required(json, "writtenAt"));
    record.elapsedMilliseconds = asUnsigned(required(json, "elapsedMilliseconds"));
    record.mainThreadBeatAgeMilliseconds = asUnsigned(required(json, "mainThreadBeatAgeMilliseconds"));
    record.mainThreadStallInProgress = asBool(required(json, "mainThreadStallInProgress"));
    record.longestMainThreadStallMilliseconds = asUnsigned(required(json, "longestMainThreadStallMilliseconds"));
    record.mainThreadStallCount = asSigned(required(json, "mainThreadStallCount"));
    record.captureCallbacksDuringCurrentStall = asSigned(required(json, "captureCallbacksDuringCurrentStall"));
    record.exceptionCountSinceStart = asSigned(required(json, "exceptionCountSinceStart"));
    const Json& list = required(json, "exceptions");
    if (!list.is_array()) return std::nullopt;
    for (const auto& item : list) record.exceptions.push_back(asThrow(item));
    // An absent optional key leaves the field unset, but a present one with the wrong type still
    // rejects the whole record.
    if (auto* value = field(json, "captureCallbackAgeMilliseconds")) record.captureCallbackAgeMilliseconds = asUnsigned(*value);
    if (auto* value = field(json, "captureProcessingAgeMilliseconds"))
      record.captureProcessingAgeMilliseconds = asUnsigned(*value);
    if (auto* value = field(json, "screenMediaPath")) record.screenMediaPath = asString(*value);
    if (auto* value = field(json, "cameraMediaPath")) record.cameraMediaPath = asString(*value);
    if (auto* value = field(json, "swallowedExceptionThreads")) record.swallowedExceptionThreads = asStrings(*value);
    if (auto* value = field(json, "writeFailureCount")) record.writeFailureCount = asSigned(*value);
    if (auto* value = field(json, "livenessStoppedReason")) record.livenessStoppedReason = asString(*value);
    return record;
  } catch (const Unreadable&) {
    // Two kinds of failure end here and below: values refused by the converters and errors raised
    // by the JSON type itself. Other exceptions, such as a failed allocation, pass on to the
    // caller.
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

TelemetryProperties RecordingLivenessRecord::summaryProperties() const {
  // Units differ between the helpers: callbackAgeBucket takes milliseconds, so 2400 gives
  // "1_to_5s", while eventRecencyBucket takes seconds and needs the conversion.
  TelemetryProperties properties{
      {"longest_main_thread_stall", callbackAgeBucket(static_cast<double>(longestMainThreadStallMilliseconds))},
      {"main_thread_stall_count", countMagnitudeBucket(mainThreadStallCount)},
      {"main_thread_stalled_at_end", mainThreadStallInProgress},
      {"capture_callback_age_at_end", eventRecencyBucket(seconds(captureCallbackAgeMilliseconds))},
      {"native_exception_count", countMagnitudeBucket(exceptionCountSinceStart)},
      {"liveness_write_failures", countMagnitudeBucket(writeFailureCount.value_or(0))}};
  addSwallowedThreads(properties, *this);
  return properties;
}

// Works in two tiers. Status, session ID, file size and probe results are reported for every
// status; everything taken from the record follows only when the status is matched and a record is
// present.
TelemetryProperties RecordingLivenessRecord::telemetryProperties(
    PreviousRecordStatus status, const std::optional<RecordingLivenessRecord>& record,
    std::string_view recordingSessionID, const std::optional<TelemetryProperties>& screenMediaProbe,
    const std::optional<TelemetryProperties>& cameraMediaProbe,
    const std::optional<TelemetryProperties>& previousLaunchFacts, std::optional<std::int64_t> recordBytes) {
  TelemetryProperties properties{{"liveness_record", toString(status)}};
  // Parsing brings the ID to one lower-case form, and text that is no UUID is reported as
  // "unknown" instead of being passed through.
  auto uuid = Uuid::fromString(recordingSessionID);
  properties["recording_session_id"] = uuid ? uuid->toLowerString() : std::string("unknown");
  if (recordBytes) properties["liveness_record_bytes"] = recordSizeBucket(*recordBytes);
  // insert keeps keys that already exist, so a probe cannot replace the status, the session ID or
  // the size. The loop holds pointers to avoid copying the maps.
  for (const auto* probe : {&screenMediaProbe, &cameraMediaProbe})
    if (*probe) properties.insert((*probe)->begin(), (*probe)->end());
  // A record passed along with any other status is ignored from here on.
  if (status != PreviousRecordStatus::matched || !record) return properties;

  // These facts cannot replace the keys set above, but the assignments below would overwrite a
  // fact of the same name.
  if (previousLaunchFacts) properties.insert(previousLaunchFacts->begin(), previousLaunchFacts->end());
  if (record->livenessStoppedReason) properties["liveness_stopped_reason"] = *record->livenessStoppedReason;
  properties["liveness_write_failures"] = countMagnitudeBucket(record->writeFailureCount.value_or(0));
  properties["liveness_elapsed"] = recordingLengthBucket(static_cast<double>(record->elapsedMilliseconds) / 1000.0);
  properties["main_thread_stalled_at_end"] = record->mainThreadStallInProgress;
  properties["main_thread_beat_age_at_end"] = callbackAgeBucket(static_cast<double>(record->mainThreadBeatAgeMilliseconds));
  properties["longest_main_thread_stall"] =
      callbackAgeBucket(static_cast<double>(record->longestMainThreadStallMilliseconds));
  properties["main_thread_stall_count"] = countMagnitudeBucket(record->mainThreadStallCount);
  properties["capture_callback_age_at_end"] = eventRecencyBucket(seconds(record->captureCallbackAgeMilliseconds));
  properties["capture_processing_age_at_end"] = eventRecencyBucket(seconds(record->captureProcessingAgeMilliseconds));
  properties["capture_callbacks_during_stall"] = countMagnitudeBucket(record->captureCallbacksDuringCurrentStall);
  properties["native_exception_count"] = countMagnitudeBucket(record->exceptionCountSinceStart);
  addSwallowedThreads(properties, *record);
  if (!record->exceptions.empty()) {
    const auto& first = record->exceptions.front();
    properties["native_exception_first_name"] = first.name;
    properties["native_exception_first_reason"] = first.reason;
    properties["native_exception_first_queue"] = first.queueLabel;
    properties["native_exception_first_on_main"] = first.isMainThread;
    // Collects up to five distinct names in order of first appearance. For A, B, A, C, D, E, F the
    // second A is skipped and F finds the list full, which gives "A,B,C,D,E".
    std::vector<std::string> names;
    for (const auto& item : record->exceptions)
      if (names.size() < 5 && std::find(names.begin(), names.end(), item.name) == names.end()) names.push_back(item.name);
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
    properties["native_exception_names"] = joined;
  }
  return properties;
}

std::string_view toString(RecordingLivenessRecord::PreviousRecordStatus status) {
  using S = RecordingLivenessRecord::PreviousRecordStatus;
  switch (status) {
    case S::matched: return "matched";
    case S::absent: return "absent";
    case S::corrupt: return "corrupt";
    case S::sessionMismatch: return "session_mismatch";
  }
  // Reached only for a value outside the enumeration. The switch has no default, so compiler
  // warnings can point out an enumerator that was added without a case.
  return "absent";
}

std::string swallowedExceptionThreadKind(std::string_view label) {
  // Drops four characters without checking what they are; the length test keeps substr from
  // throwing on shorter labels. "HIE:  __x" becomes "  __x", then "__x", and yields "__"; a bare
  // "HIE:" leaves nothing and yields "other".
  std::string_view rest = label.size() > 4 ? label.substr(4) : std::string_view();
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.size() < 2) return "other";
  auto kind = rest.substr(0, 2);
  return kind == "M_" || kind == "__" ? std::string(kind) : std::string("other");
}

}  // namespace qf
