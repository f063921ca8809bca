/*
 * Reduces a recording incident receipt to an allowlisted copy and places it in the bundle. `copy`
 * checks and reads the source, `reduce` picks one of two property tables by the schema key
 * present, and `reduceWith` builds a new object from the rows of that table. The result is
 * encoded, parsed once more and then written, so a refused receipt leaves no file behind. The
 * tables are the place to change what may leave the machine.
 */
#include "diagnostics/DiagnosticsIncidentReceiptCopier.h"

#include "diagnostics/DiagnosticsValueRules.h"
#include "platform/system/Files.h"

#include <functional>
#include <utility>
#include <vector>

namespace qf {
namespace {

using Rules = DiagnosticsValueRules;
using Category = DiagnosticsComponent::ErrorCategory;
using Rule = std::function<std::optional<Json>(const Json*)>;

constexpr const char* kIdentifier = "last-recording-incident";
constexpr const char* kDisplayName = "Last recording incident receipt";

// Brings the differently typed results of the value rules to one type, so that integer, string and
// boolean rules fit the same table. An empty optional means the value was refused and stays empty.
template <class T>
std::optional<Json> wrap(std::optional<T> value) {
  if (!value) return std::nullopt;
  return Json(*value);
}

Rule integer(std::int64_t minimum, std::int64_t maximum) {
  return [=](const Json* v) { return wrap(Rules::boundedInteger(v, minimum, maximum)); };
}
// The set is taken by value and moved into the lambda, so the rule owns it and stays usable for as
// long as the static table holds it.
Rule oneOf(Rules::TextSet allowed) {
  return [allowed = std::move(allowed)](const Json* v) { return wrap(Rules::allowedString(v, allowed)); };
}
Rule boolean() {
  return [](const Json* v) { return wrap(Rules::strictBoolean(v)); };
}
Rule session() {
  return [](const Json* v) { return wrap(Rules::sessionIdentifier(v)); };
}
Rule sizeBucket() {
  return [](const Json* v) { return wrap(Rules::streamSizeBucket(v)); };
}

const Rules::TextSet kCountBuckets = {"0", "1", "2_to_9", "10_to_99", "100_to_999", "1000_plus", "unknown"};
const Rules::TextSet kCallbackAgeBuckets = {"never_received", "unknown", "lt_250ms", "250ms_to_1s", "1_to_5s", "5_to_15s", "gte_15s"};
const Rules::TextSet kRecencyBuckets = {"never_observed", "lt_1s", "1_to_5s", "5_to_30s", "30_to_120s", "gte_120s"};
const Rules::TextSet kTerminationKinds = {"confirmed_app_crash_during_recording", "graceful_app_termination_during_recording",
                                          "unclean_termination_unknown"};

using Table = std::vector<std::pair<const char*, Rule>>;

// The allowlist for stream stops, built on the first call and then shared. A property without a
// row here is left out of the copy silently; one with a row refuses the whole receipt if its value
// fails. `integer(2, 2)` pins the schema version to exactly 2, so a new version needs a change
// both here and in `reduce`.
const Table& streamStopTable() {
  static const Table table = {
      {"stream_stop_schema_version", integer(2, 2)},
      {"incident_kind", oneOf({"unexpected_scstream_stop"})},
      {"attempt_number", integer(0, 1'000'000)},
      {"recording_mode", oneOf(Rules::recordingModes())},
      {"recording_route", oneOf(Rules::recordingRoutes())},
      {"lifecycle_phase", oneOf({"active_capture", "manual_stop_requested"})},
      {"stream_stop_signal_source", oneOf({"stream_delegate"})},
      {"evidence_instant", oneOf({"error_callback", "manual_stop_entry"})},
      {"stop_requested_before_callback", boolean()},
      {"error_domain_category", oneOf({"screen_capture_kit", "other"})},
      {"error_code", integer(-2147483648LL, 2147483647LL)},
      {"recording_duration_bucket", oneOf({"unknown", "lt_15s", "15_to_60s", "1_to_5m", "5_to_15m", "gte_15m"})},
      {"writer_health", oneOf({"unknown", "writing", "completed", "failed", "cancelled"})},
      {"camera_requested", boolean()},
      {"system_audio_requested", boolean()},
      {"microphone_requested", boolean()},
      {"stream_captured_system_audio", boolean()},
      {"stream_captured_microphone", boolean()},
      {"stream_size_bucket", sizeBucket()},
      {"frame_rate_bucket", oneOf({"unknown", "lte_24", "25_to_30", "31_to_60", "gt_60"})},
      {"queue_depth_bucket", oneOf(kCountBuckets)},
      {"was_paused", boolean()},
      {"app_was_active", boolean()},
      {"app_was_hidden", boolean()},
      {"stream_stop_screen_callback_age_bucket", oneOf(kCallbackAgeBuckets)},
      {"stream_stop_system_audio_callback_age_bucket", oneOf(kCallbackAgeBuckets)},
      {"stream_stop_microphone_callback_age_bucket", oneOf(kCallbackAgeBuckets)},
      {"stream_stop_screen_callback_count_bucket", oneOf(kCountBuckets)},
      {"stream_stop_system_audio_callback_count_bucket", oneOf(kCountBuckets)},
      {"stream_stop_microphone_callback_count_bucket", oneOf(kCountBuckets)},
      {"active_space_event_recency_bucket", oneOf(kRecencyBuckets)},
      {"app_activation_recency_bucket", oneOf(kRecencyBuckets)},
      {"window_reassertion_recency_bucket", oneOf(kRecencyBuckets)},
      {"local_snapshot_persisted", boolean()},
      {"recording_session_id", session()},
  };
  return table;
}

// The allowlist for recording terminations, with the same rules as the stream-stop table but
// schema version 1. Several names occur in both tables, so a change to a shared property such as
// "recording_mode" has to be made twice.
const Table& terminationTable() {
  static const Table table = {
      {"recording_termination_schema_version", integer(1, 1)},
      {"termination_kind", oneOf(kTerminationKinds)},
      {"recording_session_id", session()},
      {"attempt_number", integer(0, 1'000'000)},
      {"recording_mode", oneOf(Rules::recordingModes())},
      {"recording_route", oneOf(Rules::recordingRoutes())},
      {"last_recording_phase", oneOf({"capturing", "finalizing_manual_stop", "finalizing_stream_interruption",
                                      "finalizing_system_user_stop", "terminating_gracefully", "completed"})},
      {"microphone_requested", boolean()},
      {"system_audio_requested", boolean()},
      {"camera_requested", boolean()},
      {"build_changed", boolean()},
      {"local_snapshot_persisted", boolean()},
  };
  return table;
}

// The pointer refers into `object` and is valid only while that object lives unchanged; null means
// the key is absent.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Walks the table, not the object, which is what keeps unlisted properties out. An absent property
// is skipped, while a present one that fails its rule ends the whole reduction. With "was_paused"
// missing the rest is still copied; with "was_paused" set to a value its rule refuses, nothing is.
std::optional<Json> reduceWith(const Json& object, const Table& table) {
  Json reduced = Json::object();
  for (const auto& [name, rule] : table) {
    const Json* value = member(object, name);
    if (!value) continue;
    auto normalized = rule(value);
    if (!normalized) return std::nullopt;
    reduced[name] = std::move(*normalized);
  }
  return reduced;
}

DiagnosticsComponent failed(Category category) { return DiagnosticsComponent::failed(kIdentifier, kDisplayName, category); }

}  // namespace

// Returns a new object and leaves the input alone. An empty object or one that is not an object is
// refused before the keys are looked at.
std::optional<Json> DiagnosticsIncidentReceiptCopier::reduce(const Json& object) {
  if (!object.is_object() || object.empty()) return std::nullopt;
  const bool termination = object.contains("recording_termination_schema_version");
  const bool streamStop = object.contains("stream_stop_schema_version");
  // Equal flags mean that both schema keys are present or neither is. Either way the kind of
  // incident is undecided, so the receipt is refused.
  if (termination == streamStop) return std::nullopt;
  if (streamStop) {
    // These two properties are required, and `reduceWith` cannot enforce that because it skips
    // absent ones. Without this check, a receipt with a schema version but no "incident_kind"
    // would be accepted.
    if (!Rules::boundedInteger(member(object, "stream_stop_schema_version"), 2, 2) ||
        !Rules::allowedString(member(object, "incident_kind"), {"unexpected_scstream_stop"}))
      return std::nullopt;
    return reduceWith(object, streamStopTable());
  }
  if (!Rules::boundedInteger(member(object, "recording_termination_schema_version"), 1, 1) ||
      !Rules::allowedString(member(object, "termination_kind"), kTerminationKinds))
    return std::nullopt;
  return reduceWith(object, terminationTable());
}

std::optional<DiagnosticsComponent> DiagnosticsIncidentReceiptCopier::copy(const std::filesystem::path& sourceURL,
                                                                           const std::filesystem::path& bundleFolder) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(sourceURL, error);
  // Tested before `error`, because a missing path may set the error code as well. In the other
  // order, having no incident could be reported as a failed read.
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (error) return failed(Category::readFailed);
  // Only a regular file is read; a link, even to a regular file, is refused unread.
  if (status.type() != std::filesystem::file_type::regular) return failed(Category::readFailed);
  const auto size = std::filesystem::file_size(sourceURL, error);
  if (error) return failed(Category::readFailed);
  // An oversized file is turned down by its size alone, before its content is loaded.
  if (size > kMaximumBytes) return failed(Category::sizeLimit);
  // The file may change after the checks above, so the read repeats both conditions: the limit is
  // passed in again, and a link now standing at the path is not followed.
  auto bytes = readFile(sourceURL, kMaximumBytes, ReadOptions::noFinalSymlink);
  // A file that grew past the limit since the size check is reported as `encodingFailed`, not as
  // `sizeLimit`.
  if (!bytes) return failed(bytes.error().code == FileError::Code::tooLarge ? Category::encodingFailed : Category::readFailed);
  auto parsed = parseJson(*bytes);
  if (!parsed) return failed(Category::readFailed);
  if (!parsed->is_object()) return failed(Category::encodingFailed);
  auto reduced = reduce(*parsed);
  // A receipt refused by its content counts as `encodingFailed`, whereas text that does not parse
  // counts as `readFailed` above.
  if (!reduced) return failed(Category::encodingFailed);
  auto encoded = toPrettyJson(*reduced);
  if (!encoded) return failed(Category::readFailed);
  // Pretty printing adds white space, so the limit is applied to the output as well as to the
  // source.
  if (encoded->size() > kMaximumBytes) return failed(Category::encodingFailed);
  // The encoded text must parse back to an object before it is written; the parsed value itself is
  // not used further.
  auto again = parseJson(*encoded);
  if (!again) return failed(Category::readFailed);
  if (!again->is_object()) return failed(Category::encodingFailed);
  if (!writeFileAtomically(bundleFolder / "last-recording-incident.json", *encoded)) return failed(Category::readFailed);
  // The size reported is that of the reduced text, not of the source file.
  return DiagnosticsComponent::included(kIdentifier, kDisplayName, "last-recording-incident.json",
                                        static_cast<std::int64_t>(encoded->size()), true);
}

}  // namespace qf
