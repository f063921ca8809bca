/*
 * Copies a project's files into the bundle in sanitised form and records the outcome of each
 * attempt. collect prepares the folder, lists the sources, hands them one by one to collectFile
 * and finally writes an index over all the records. collectFile stamps the source, reads,
 * sanitises and writes it, then stamps it again to notice a change made meanwhile. Each attempt
 * yields a record for the index and a component for the manifest, and one file's failure does not
 * stop the others.
 */
#include "diagnostics/DiagnosticsProjectEvidenceCollector.h"

#include "platform/system/Files.h"

#include <sys/stat.h>

namespace qf {
namespace {

using Collector = DiagnosticsProjectEvidenceCollector;
using Category = DiagnosticsComponent::ErrorCategory;

// What identifies a state of a source file without reading it: its size and modification time. The
// nanoseconds are kept apart because Date is built from whole seconds here, and two writes of
// equal size within one second could otherwise look alike.
struct RevisionStamp {
  std::optional<std::int64_t> byteCount;
  std::optional<Date> modifiedAt;
  std::optional<std::int64_t> modifiedNanoseconds;
  bool operator==(const RevisionStamp&) const = default;

  static RevisionStamp capture(const std::filesystem::path& path) {
    struct stat info {};
    // A file that cannot be examined gives a stamp with no values, which differs from any stamp
    // that was really taken.
    if (::stat(path.c_str(), &info) != 0) return {};
    return {static_cast<std::int64_t>(info.st_size), Date(std::chrono::seconds(info.st_mtim.tv_sec)),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
  }
};

// Top-level members copied from a sanitised document into its record, so that the index shows
// which revision was collected.
constexpr std::array<const char*, 10> kRevisionKeys = {
    "schemaVersion", "projectId", "recordingSessionID", "lastExportAttemptID", "lastModifiedAt", "createdAt",
    "minimumAppVersion", "recordingMode", "originalCaptureWidth_points", "originalCaptureHeight_points"};

// Leaves, for example, "history.jsonl.error.txt" where the copy would have been. The result is
// discarded on purpose: the failure is already carried by the record and the component, and a
// missing note must not stop the collection.
void writeErrorNote(const std::string& name, const std::filesystem::path& folder, const std::string& reason) {
  (void)writeFileAtomically(folder / (name + ".error.txt"),
                            "Quillframe could not include " + name + " in this diagnostics bundle.\nreason: " + reason +
                                "\nThe original file was left untouched in the project and no unsanitized copy was included.\n");
}

// The size and time from the stamp are kept, so the index still describes a source that could not
// be copied. Marking the record inconsistent makes the whole index inconsistent too.
Collector::FileRecord failedRecord(const std::string& name, const std::string& reason, const RevisionStamp& stamp) {
  Collector::FileRecord record;
  record.name = name;
  record.status = "failed";
  record.errorReason = reason;
  record.sourceByteCount = stamp.byteCount;
  record.sourceModifiedAt = stamp.modifiedAt;
  record.consistent = false;
  return record;
}

}  // namespace

void to_json(Json& json, const Collector::FileRecord& record) {
  // These three members are present in every record. The optional ones below are left out when
  // unset rather than written as null, so a reader must test for them.
  json = {{"name", record.name}, {"status", record.status}, {"consistent", record.consistent}};
  if (record.relativePath) json["relativePath"] = *record.relativePath;
  if (record.errorReason) json["errorReason"] = *record.errorReason;
  if (record.sourceByteCount) json["sourceByteCount"] = *record.sourceByteCount;
  if (record.sanitizedByteCount) json["sanitizedByteCount"] = *record.sanitizedByteCount;
  if (record.sourceModifiedAt) json["sourceModifiedAt"] = formatIsoDate(*record.sourceModifiedAt);
  if (record.contentDigest) json["contentDigest"] = *record.contentDigest;
  if (record.recordCount) json["recordCount"] = *record.recordCount;
  if (record.transformedFieldCount) json["transformedFieldCount"] = *record.transformedFieldCount;
  if (record.droppedFieldCount) json["droppedFieldCount"] = *record.droppedFieldCount;
  if (record.revision) json["revision"] = *record.revision;
}

std::optional<std::filesystem::path> Collector::cursorDataURL(const std::filesystem::path& packageURL) {
  auto url = packageURL / "media" / "cursor.json";
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined counts as
  // missing.
  if (!std::filesystem::exists(url, error)) return std::nullopt;
  return url;
}

// The returns come in the order of the steps, so the reason in the record names the first step
// that failed. The caller must have created the folder.
std::pair<Collector::FileRecord, DiagnosticsComponent> Collector::collectFile(const SourceFile& source,
                                                                             const std::filesystem::path& folder) const {
  std::error_code error;
  if (!std::filesystem::exists(source.url, error)) {
    // An absent file keeps the record's default of consistent = true: a project without a history,
    // for instance, does not make the evidence inconsistent. No note is written for it either.
    FileRecord record;
    record.name = source.name;
    record.status = "unavailable";
    record.errorReason = "absent";
    return {record, DiagnosticsComponent::unavailable(source.identifier, source.displayName, Category::sourceUnavailable)};
  }
  // Taken before the read, so that a change during reading or sanitising shows up against the
  // second stamp.
  const RevisionStamp first = RevisionStamp::capture(source.url);
  // Checked before reading, to avoid loading a huge file. A source of exactly 33,554,432 bytes
  // passes and one byte more is refused. Without a stamp there is no size to test, and the read
  // below decides.
  if (first.byteCount && *first.byteCount > kMaximumSourceBytes) {
    writeErrorNote(source.name, folder, "source exceeds the " + std::to_string(kMaximumSourceBytes) + " byte project-evidence limit");
    return {failedRecord(source.name, "size_limit", first),
            DiagnosticsComponent::failed(source.identifier, source.displayName, Category::sizeLimit)};
  }
  // The limit is given again because the file may have grown since it was stamped.
  auto bytes = readFile(source.url, kMaximumSourceBytes);
  if (!bytes) {
    writeErrorNote(source.name, folder, "unreadable");
    return {failedRecord(source.name, "read_failed", first),
            DiagnosticsComponent::failed(source.identifier, source.displayName, Category::readFailed)};
  }
  // Cursor data takes the last branch and has no policy argument, since sanitizeCursorData chooses
  // its own. Every branch yields the same result type, so the steps below need not know the
  // format, except for the revision.
  auto sanitized = source.format == Format::json        ? sanitizer_.sanitize(*bytes, DiagnosticsJSONSanitizer::Policy::projectEvidence())
                   : source.format == Format::jsonLines ? sanitizer_.sanitizeJSONLines(*bytes, DiagnosticsJSONSanitizer::Policy::projectEvidence())
                                                        : sanitizer_.sanitizeCursorData(*bytes);
  // Only the failure's case name goes into the note, never a piece of the source text.
  if (!sanitized) {
    writeErrorNote(source.name, folder, "sanitization failed: " + std::string(DiagnosticsJSONSanitizer::toString(sanitized.error())));
    return {failedRecord(source.name, "sanitization_failed", first),
            DiagnosticsComponent::failed(source.identifier, source.displayName, Category::encodingFailed)};
  }
  if (!writeFileAtomically(folder / source.name, sanitized->data)) {
    return {failedRecord(source.name, "write_failed", first),
            DiagnosticsComponent::failed(source.identifier, source.displayName, Category::collectionFailed)};
  }
  // Must follow the read; taken any earlier, it would miss a change made while the bytes were
  // being loaded.
  const RevisionStamp second = RevisionStamp::capture(source.url);

  FileRecord record;
  record.name = source.name;
  // Relative to the bundle folder, whereas the folder passed in is already the "project" folder
  // inside it.
  record.relativePath = "project/" + source.name;
  record.status = "included";
  // Source size and time come from the first stamp, the state found before reading. The sanitised
  // size and the digest describe the copy, so they can be checked against the file in the bundle.
  record.sourceByteCount = first.byteCount;
  record.sourceModifiedAt = first.modifiedAt;
  record.sanitizedByteCount = static_cast<std::int64_t>(sanitized->data.size());
  record.contentDigest = DiagnosticsJSONSanitizer::contentDigest(sanitized->data);
  record.recordCount = sanitized->recordCount;
  record.transformedFieldCount = sanitized->transformedFieldCount;
  record.droppedFieldCount = sanitized->droppedFieldCount;
  // Any difference in size, seconds or nanoseconds makes the copy inconsistent. It is still
  // included, because its content was sanitised and written in full.
  record.consistent = first == second;
  if (source.format == Format::jsonLines) {
    // A file of many lines has no single top-level object to take revision members from, so only
    // its format is noted.
    record.revision = std::map<std::string, std::string>{{"format", "jsonl"}};
  } else if (auto parsed = parseJson(sanitized->data); parsed && parsed->is_object()) {
    // Read from the sanitised text and not from the source bytes, so the index cannot reveal a
    // value that the copy has removed.
    std::map<std::string, std::string> revision;
    for (const char* key : kRevisionKeys) {
      const auto found = parsed->find(key);
      if (found == parsed->end()) continue;
      // Strings are stored without their quotes and other values as JSON text, so a number 3
      // becomes "3".
      revision[key] = found->is_string() ? found->get<std::string>() : found->dump();
    }
    if (!revision.empty()) record.revision = std::move(revision);
  }

  auto component = DiagnosticsComponent::included(source.identifier, source.displayName, *record.relativePath,
                                                  *record.sanitizedByteCount, true);
  // The component stays included but carries an error category, which lets the manifest show that
  // the source changed during the copy.
  if (!record.consistent) component.errorCategory = Category::sourceUnavailable;
  return {record, component};
}

// The index is written last because it needs every record. Components are appended in the order of
// the sources, followed by the one for the index.
Collector::Output Collector::collect(const Request& request) const {
  Output output;
  const auto folder = request.bundleFolder / "project";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Creating a folder that already exists is no error, so the second test confirms that a
  // directory really is there. Without one nothing can be written, and a single failed component
  // stands for all the evidence.
  if (error || !std::filesystem::is_directory(folder, error)) {
    output.components.push_back(DiagnosticsComponent::failed("project-evidence", "Project evidence", Category::collectionFailed));
    output.notes.push_back("projectEvidenceError=staging_directory_unavailable");
    return output;
  }

  std::vector<SourceFile> sources;
  // Without a package these three files are not attempted and get no record, unlike a file that is
  // looked for and found absent.
  if (request.packageURL) {
    sources.push_back({"manifest.json", "project-manifest", "Project manifest", *request.packageURL / "manifest.json", Format::json});
    sources.push_back({"project.json", "project-document", "Project settings and timeline", *request.packageURL / "project.json", Format::json});
    sources.push_back({"history.jsonl", "project-history", "Project edit history", *request.packageURL / "history.jsonl", Format::jsonLines});
  }
  // Independent of the package, so cursor data can be collected even when no package is given.
  if (request.cursorDataURL)
    sources.push_back({"cursor.json", "project-cursor-data", "Cursor movement data", *request.cursorDataURL, Format::losslessJSON});

  Json files = Json::array();
  // Starts true and is only ever lowered; with no sources at all the evidence counts as
  // consistent.
  bool consistent = true;
  for (const auto& source : sources) {
    auto [record, component] = collectFile(source, folder);
    consistent = consistent && record.consistent;
    // Counts that a failed or absent file does not have are shown as 0. A missing history reads
    // "projectEvidence history.jsonl status=unavailable bytes=0 records=0 consistent=true".
    output.notes.push_back("projectEvidence " + record.name + " status=" + record.status +
                           " bytes=" + std::to_string(record.sanitizedByteCount.value_or(0)) +
                           " records=" + std::to_string(record.recordCount.value_or(0)) +
                           " consistent=" + (record.consistent ? "true" : "false"));
    files.push_back(record);
    output.components.push_back(std::move(component));
  }

  // Built after the loop because it takes over the finished list of records.
  Json index = {{"schemaVersion", 1},
                {"collectedAt", formatIsoDate(request.collectedAt)},
                {"scope", request.scope},
                {"consistent", consistent},
                {"files", std::move(files)}};
  // Unknown identifiers are left out of the index instead of being written as null or as empty
  // text.
  if (request.projectID) index["projectID"] = *request.projectID;
  if (request.recordingSessionID) index["recordingSessionID"] = *request.recordingSessionID;
  auto encoded = toPrettyJson(index);
  // Encoding and writing share one outcome: if either fails, the index is reported as failed with
  // the encoding category, while the copies already made keep their own components.
  if (encoded && writeFileAtomically(folder / "evidence.json", *encoded)) {
    output.components.push_back(DiagnosticsComponent::included("project-evidence-index", "Project evidence index",
                                                               "project/evidence.json",
                                                               static_cast<std::int64_t>(encoded->size()), true));
  } else {
    output.components.push_back(DiagnosticsComponent::failed("project-evidence-index", "Project evidence index", Category::encodingFailed));
  }
  // Added whether or not the index could be written, so the notes still give the overall verdict.
  output.notes.push_back(std::string("projectEvidenceConsistent=") + (consistent ? "true" : "false"));
  return output;
}

}  // namespace qf
