/*
 * Turns a folder of stop receipt files into one JSON document that holds only values accepted by
 * closed schemas. Collecting runs in two passes: the first lists directory entries and sorts the
 * usable ones by the number leading their names, and the second reads them from the highest number
 * down until a count or byte limit is met. Each parsed file goes through nested schemas that
 * rebuild it from rule results, so a refusal at any depth refuses the whole receipt. The counters
 * from both passes end up in the document and in the returned notes.
 */
#include "diagnostics/DiagnosticsStopReceiptCollector.h"

#include "diagnostics/DiagnosticsValueRules.h"
#include "platform/system/Files.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

namespace qf {
namespace {

using Rules = DiagnosticsValueRules;
using Rule = std::function<std::optional<Json>(const Json&)>;
constexpr std::int64_t kMaximumInteger = std::numeric_limits<std::int64_t>::max();

template <class T>
std::optional<Json> wrap(std::optional<T> value) {
  if (!value) return std::nullopt;
  return Json(*value);
}

// Both bounds are captured by value because the returned rule outlives this call inside a static
// schema.
Rule integer(std::int64_t minimum, std::int64_t maximum = kMaximumInteger) {
  return [=](const Json& v) { return wrap(Rules::boundedInteger(&v, minimum, maximum)); };
}
Rule oneOf(Rules::TextSet allowed) {
  return [allowed = std::move(allowed)](const Json& v) { return wrap(Rules::allowedString(&v, allowed)); };
}
Rule boolean() {
  return [](const Json& v) { return wrap(Rules::strictBoolean(&v)); };
}
Rule finite() {
  return [](const Json& v) { return wrap(Rules::finiteNumber(&v)); };
}
Rule safe() {
  return [](const Json& v) { return wrap(Rules::safeIdentifier(&v)); };
}

struct Field {
  bool required = false;
  Rule rule;
};
using Schema = std::map<std::string, Field, std::less<>>;

// Every name must be in the schema and every required name present; any refusal refuses the object.
std::optional<Json> reduceObject(const Json& object, const Schema& schema) {
  if (!object.is_object()) return std::nullopt;
  // Unknown names are looked for first, because the loop below walks the schema and would never
  // notice an extra name in the object.
  for (const auto& [name, value] : object.items())
    if (!schema.contains(name)) return std::nullopt;
  Json reduced = Json::object();
  for (const auto& [name, field] : schema) {
    const auto found = object.find(name);
    if (found == object.end()) {
      if (field.required) return std::nullopt;
      continue;
    }
    // Only what the rule returns is stored, and an optional field that is present but refused
    // still refuses the object.
    auto value = field.rule(*found);
    if (!value) return std::nullopt;
    reduced[name] = std::move(*value);
  }
  return reduced;
}

const Rules::TextSet kPhases = {"capturing", "finalizing_manual_stop", "finalizing_stream_interruption", "finalizing_system_user_stop",
                                "terminating_gracefully", "completed"};

// Built once on the first call and shared after that, like the other schemas. Counts and durations
// start at zero, while writerStatus and errorCode take the signed 32-bit range.
const Schema& substageSchema() {
  static const Schema schema = {
      {"stage", {true, oneOf({"stop_entered", "recovery_drain_entered", "recovery_drain_returned", "output_removal_entered",
                              "output_removal_returned", "capture_stop_entered", "capture_stop_returned", "tail_append_entered",
                              "tail_append_returned", "writer_finish_entered", "writer_finish_returned", "finalization_returned",
                              "project_completion_entered", "project_completion_returned", "terminal_outcome"})}},
      {"outcome", {true, oneOf({"entered", "completed", "failed", "timed_out", "not_needed", "cancelled", "invalidated"})}},
      {"recordedAt", {true, finite()}},
      {"elapsedMilliseconds", {true, integer(0)}},
      {"source", {false, oneOf({"microphone", "system_audio"})}},
      {"plannedSampleCount", {false, integer(0)}},
      {"appendedSampleCount", {false, integer(0)}},
      {"failedSampleCount", {false, integer(0)}},
      {"waitCount", {false, integer(0)}},
      {"appendedMilliseconds", {false, integer(0)}},
      {"writerStatus", {false, integer(-2147483648LL, 2147483647LL)}},
      {"errorPresent", {false, boolean()}},
      {"failureReason", {false, oneOf({"writer_failed", "no_video_frames", "backpressure", "ownership_invalidated", "capture_stop_failed",
                                       "output_removal_failed", "recovery_drain_timed_out", "cancelled", "persistence_failed", "unknown"})}},
      {"writerState", {false, oneOf({"unknown", "writing", "completed", "failed", "cancelled"})}},
      {"errorCategory", {false, oneOf({"av_foundation", "cocoa", "posix", "os_status", "other"})}},
      {"errorCode", {false, integer(-2147483648LL, 2147483647LL)}},
      {"microphoneCallbackAgeMilliseconds", {false, integer(0)}},
      {"systemAudioCallbackAgeMilliseconds", {false, integer(0)}},
  };
  return schema;
}

std::optional<Json> reduceSubstage(const Json& value) { return reduceObject(value, substageSchema()); }

const Schema& operatingSystemSchema() {
  static const Schema schema = {{"majorVersion", {true, integer(0, 1000)}},
                                {"minorVersion", {true, integer(0, 1000)}},
                                {"patchVersion", {true, integer(0, 1000)}}};
  return schema;
}

// Describes the marker nested in a receipt and pulls in the substage and operating system schemas
// through its rules. schemaVersion uses integer(1, 1), which leaves 1 as the one value in range.
const Schema& markerSchema() {
  static const Schema schema = {
      {"schemaVersion", {true, integer(1, 1)}},
      {"recordingSessionID", {true, [](const Json& v) { return wrap(Rules::sessionIdentifier(&v)); }}},
      {"attemptNumber", {true, integer(0, 1'000'000)}},
      {"recordingMode", {true, oneOf(Rules::recordingModes())}},
      {"recordingRoute", {true, oneOf(Rules::recordingRoutes())}},
      {"microphoneRequested", {true, boolean()}},
      {"systemAudioRequested", {true, boolean()}},
      {"cameraRequested", {true, boolean()}},
      {"appVersion", {true, safe()}},
      {"buildNumber", {true, safe()}},
      {"startedAt", {true, finite()}},
      {"phase", {true, oneOf(kPhases)}},
      {"operationGeneration", {false, integer(0)}},
      {"substageRecords", {false, [](const Json& v) -> std::optional<Json> {
                             // A list longer than 24 refuses the whole marker rather than being
                             // cut, while an empty list passes and stays an empty array.
                             if (!v.is_array() || v.size() > 24) return std::nullopt;
                             Json records = Json::array();
                             for (const auto& element : v) {
                               auto reduced = reduceSubstage(element);
                               if (!reduced) return std::nullopt;
                               records.push_back(std::move(*reduced));
                             }
                             return records;
                           }}},
      {"substageRecordsTruncated", {false, boolean()}},
      {"latestSubstageRecord", {false, reduceSubstage}},
      {"firstFailureSubstageRecord", {false, reduceSubstage}},
      {"operatingSystem", {false, [](const Json& v) { return reduceObject(v, operatingSystemSchema()); }}},
      {"implementationID", {false, oneOf({"stop_tail_sync_v1", "stop_tail_async_v1"})}},
  };
  return schema;
}

const Schema& receiptSchema() {
  static const Schema schema = {
      {"schemaVersion", {true, integer(1, 1)}},
      {"marker", {true, [](const Json& v) { return reduceObject(v, markerSchema()); }}},
      {"outcome", {true, oneOf({"completed", "failed", "cancelled", "invalidated"})}},
      {"finishedAt", {true, finite()}},
  };
  return schema;
}

struct Candidate {
  std::uint64_t sequence = 0;
  std::filesystem::path url;
  std::int64_t size = 0;
};

// Reads the sequence from the first non-empty piece between dashes of the name without its
// extension. "--12-ab.json" gives 12, while "12a-b.json" gives nothing because from_chars stops
// before the a. A number above the 64-bit unsigned range also gives nothing.
std::optional<std::uint64_t> sequenceOf(const std::filesystem::path& file) {
  const std::string stem = file.stem().string();
  std::size_t start = 0;
  while (start < stem.size() && stem[start] == '-') ++start;  // empty pieces are dropped
  // When no dash follows, find returns npos and the resulting huge count makes substr take the
  // rest of the stem.
  const std::string first = stem.substr(start, stem.find('-', start) - start);
  if (first.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), value);
  if (error != std::errc() || end != first.data() + first.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Json> DiagnosticsStopReceiptCollector::reduceStopReceipt(const Json& object) {
  return reduceObject(object, receiptSchema());
}

// A missing or unreadable folder does not fail the component: a document with zero receipts is
// still written, and its collectionStatus tells the cases apart. Only an encoding or write
// failure, or a document that stays too large with no receipts left, gives the failed component.
DiagnosticsStopReceiptCollector::Output DiagnosticsStopReceiptCollector::collect(const std::filesystem::path& folder,
                                                                               const std::filesystem::path& bundleFolder) {
  std::string status = "available";
  // The refused and included counts need not add up to discovered, since a limit can end the
  // reading loop with candidates left uncounted.
  std::int64_t discovered = 0, malformed = 0, oversized = 0, readFailures = 0;
  bool sourceLimit = false, totalLimit = false;
  std::vector<Candidate> candidates;

  std::error_code error;
  // symlink_status does not follow a link, so a link to a directory ends as read_failed below even
  // if the iterator can open it.
  const auto folderStatus = std::filesystem::symlink_status(folder, error);
  if (folderStatus.type() == std::filesystem::file_type::not_found) {
    status = "unavailable";
  } else {
    std::filesystem::directory_iterator it(folder, error);
    if (error || folderStatus.type() != std::filesystem::file_type::directory) {
      status = "read_failed";
    } else {
      std::size_t examined = 0;
      for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto& entry = *it;
        if (entry.path().filename().string().starts_with(".")) continue;
        // Tested before the entry is counted, so exactly 100 visible entries leave the flag clear
        // and the 101st sets it. Entries of any extension use up this limit, but names starting
        // with a dot do not.
        if (examined == kMaximumEntriesExamined) {
          sourceLimit = true;
          break;
        }
        ++examined;
        if (entry.path().extension() != ".json") continue;
        ++discovered;
        std::error_code entryError;
        const auto type = entry.symlink_status(entryError).type();
        if (entryError) {
          ++readFailures;
          continue;
        }
        if (type != std::filesystem::file_type::regular) {
          ++malformed;
          continue;
        }
        const auto sequence = sequenceOf(entry.path());
        if (!sequence) {
          ++malformed;
          continue;
        }
        // A size that cannot be read becomes the largest integer, so the reading pass counts the
        // file as oversized and does not open it.
        const auto size = entry.file_size(entryError);
        candidates.push_back({*sequence, entry.path(),
                              entryError ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(size)});
      }
    }
  }
  // Highest sequence first, so the limits below drop the lowest ones. Equal sequences keep their
  // listing order.
  std::ranges::stable_sort(candidates, std::greater<>(), &Candidate::sequence);

  std::vector<Json> receipts;
  std::int64_t total = 0;
  for (const auto& candidate : candidates) {
    // Only accepted receipts fill the ten places. The flag needs a further candidate to be looked
    // at, so ten accepted with none left leaves it clear.
    if (receipts.size() == kMaximumReceipts) {
      sourceLimit = true;
      break;
    }
    if (candidate.size > kMaximumReceiptBytes) {
      ++oversized;
      continue;
    }
    // Ten files of 32768 bytes add up to exactly 327680 and pass. Sizes of files refused after
    // this point stay in the total, so the limit can be met with fewer than ten receipts. The loop
    // stops here instead of trying smaller files with lower sequences.
    if (total + candidate.size > kMaximumTotalBytes) {
      totalLimit = true;
      break;
    }
    total += candidate.size;
    auto bytes = readFile(candidate.url, kMaximumReceiptBytes, ReadOptions::noFinalSymlink);
    if (!bytes) {
      if (bytes.error().code == FileError::Code::tooLarge) ++oversized;
      else if (bytes.error().code == FileError::Code::notAFile) ++malformed;
      else ++readFailures;
      continue;
    }
    // A different length means the file changed between listing and reading.
    if (static_cast<std::int64_t>(bytes->size()) != candidate.size) {
      ++malformed;
      continue;
    }
    auto parsed = parseJson(*bytes);
    std::optional<Json> reduced = parsed ? reduceStopReceipt(*parsed) : std::nullopt;
    if (!reduced) {
      ++malformed;
      continue;
    }
    receipts.push_back(std::move(*reduced));
  }

  // Captures by reference and builds the document anew at each call, so the trimming loop below
  // gets the current receipts and flags.
  const auto document = [&] {
    return Json{{"schemaVersion", 1},
                {"collectionStatus", status},
                {"discoveredReceiptCount", discovered},
                {"includedReceiptCount", receipts.size()},
                {"malformedReceiptCount", malformed},
                {"oversizedReceiptCount", oversized},
                {"readFailureCount", readFailures},
                {"sourceLimitReached", sourceLimit},
                {"totalLimitReached", totalLimit},
                {"receipts", receipts}};
  };
  auto failedOutput = [] {
    return Output{DiagnosticsComponent::failed("recording-stop-receipts", "Recent recording Stop receipts",
                                               DiagnosticsComponent::ErrorCategory::encodingFailed),
                  {"stopReceiptsStatus=write_failed"}};
  };
  auto encoded = toCompactJson(document());
  // The limit now applies to the encoded output, which also holds the counts and key names.
  // Receipts leave from the back, where the lowest sequence sits, and the document is encoded
  // again each time because includedReceiptCount changes too.
  while (encoded && static_cast<std::int64_t>(encoded->size()) > kMaximumTotalBytes) {
    if (receipts.empty()) return failedOutput();
    receipts.pop_back();
    totalLimit = true;
    encoded = toCompactJson(document());
  }
  if (!encoded || !writeFileAtomically(bundleFolder / "recording-stop-receipts.json", *encoded)) return failedOutput();

  auto component = DiagnosticsComponent::included("recording-stop-receipts", "Recent recording Stop receipts",
                                                  "recording-stop-receipts.json", static_cast<std::int64_t>(encoded->size()), true);
  // Malformed files and read failures do not mark the component truncated; they show only in the
  // counts.
  if (sourceLimit || totalLimit || oversized > 0) {
    component.wasTruncated = true;
    component.errorCategory = DiagnosticsComponent::ErrorCategory::sizeLimit;
    component.truncationStrategy = DiagnosticsBundleManifest::TruncationStrategy::retainedNewestTail;
  }
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  return {component,
          {"stopReceiptsStatus=" + status, "stopReceiptsIncluded=" + std::to_string(receipts.size()),
           "stopReceiptsMalformed=" + std::to_string(malformed), "stopReceiptsOversized=" + std::to_string(oversized),
           "stopReceiptsReadFailures=" + std::to_string(readFailures), "stopReceiptsSourceLimitReached=" + flag(sourceLimit),
           "stopReceiptsTotalLimitReached=" + flag(totalLimit)}};
}

}  // namespace qf
