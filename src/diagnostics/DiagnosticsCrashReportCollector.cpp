/*
 * Copies recent crash records into a bundle after passing them through the JSON sanitizer.
 * Collection first gathers candidates from the given folders, sorts them newest first and caps
 * them, then reads, parses, sanitizes and writes them one by one until enough are included. An
 * index is written last, since it describes the copies that were really written. Problems do not
 * stop the caller: they end up as counts in the notes and, for some, as omitted or failed
 * components.
 */
#include "diagnostics/DiagnosticsCrashReportCollector.h"

#include "platform/system/Files.h"
#include "telemetry/CrashHandler.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace qf {
namespace {

using Category = DiagnosticsComponent::ErrorCategory;

// The source is the name of the folder the record was found in, and it is written to the index as
// is.
struct Candidate {
  std::filesystem::path url;
  std::int64_t modifiedSeconds = 0;
  std::string source;
};

}  // namespace

// The order counts when two records have the same modification second, because the sort below is
// stable and keeps the earlier folder's record first.
std::vector<std::filesystem::path> DiagnosticsCrashReportCollector::reportFolders(const std::filesystem::path& crashFolder) {
  return {crashFolder, crashFolder / "pending", crashFolder / "sent"};
}

DiagnosticsCrashReportCollector::Output DiagnosticsCrashReportCollector::collect(const std::vector<std::filesystem::path>& folders,
                                                                                 const std::filesystem::path& bundleFolder, Date now) const {
  std::vector<Candidate> candidates;
  std::vector<std::string> unreadable;
  const auto nowSeconds = now.time_since_epoch().count();
  for (const auto& folder : folders) {
    std::error_code error;
    // A folder that does not exist is normal and leaves no note; only one that exists but cannot
    // be opened is listed as unreadable.
    if (!std::filesystem::exists(folder, error)) continue;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
      unreadable.push_back(folder.filename().string());
      continue;
    }
    // An error while stepping ends this folder's listing, but the candidates already found in it
    // are kept.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const auto& path = it->path();
      if (path.filename().string().starts_with(".") || !CrashHandler::isRecordFile(path)) continue;
      struct stat info {};
      // A link is not followed: only the handler's own regular files are records.
      if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      // A record exactly 604,800 seconds old still counts and one a second older does not. A
      // modification time in the future gives a negative age and is kept.
      if (static_cast<double>(nowSeconds - info.st_mtim.tv_sec) > kLookbackSeconds) continue;
      candidates.push_back({path, info.st_mtim.tv_sec, folder.filename().string()});
    }
  }
  std::ranges::stable_sort(candidates, std::greater<>(), &Candidate::modifiedSeconds);
  // Counted before the cap, so with 450 recent records the note says 450 although only the newest
  // 400 are looked at.
  const std::size_t scanned = candidates.size();
  if (candidates.size() > kMaximumCandidates) candidates.resize(kMaximumCandidates);

  const auto folder = bundleFolder / "crash-reports";
  bool created = false;
  std::size_t matched = 0, rejectedForSize = 0, unparsable = 0;
  Json records = Json::array();
  Output output;
  for (const auto& candidate : candidates) {
    // The limit is on copies written, not on records tried: with seven candidates of which the two
    // newest do not parse, the other five are still included.
    if (records.size() == kMaximumIncluded) break;
    // A record that cannot be read or is empty is passed over before it is counted as matched. The
    // link rule is applied again here because the path may have changed since lstat.
    auto bytes = readFile(candidate.url, kMaximumSourceBytes, ReadOptions::noFinalSymlink);
    if (!bytes || bytes->empty()) continue;
    ++matched;
    auto parsed = parseJson(*bytes);
    if (!parsed || !parsed->is_object()) {
      ++unparsable;
      continue;
    }
    DiagnosticsJSONSanitizer::Statistics statistics;
    const Json sanitized = sanitizer_.sanitizeValue(*parsed, std::nullopt, DiagnosticsJSONSanitizer::Policy::crashReport(), statistics);
    auto copy = toPrettyJson(sanitized);
    // The sanitized text is parsed once more, so a copy that would not read back is never written
    // and counts as unparsable.
    if (!copy || !parseJson(*copy)) {
      ++unparsable;
      continue;
    }
    if (copy->size() > kMaximumCopyBytes) {
      ++rejectedForSize;
      continue;
    }
    // The folder is made only when a first copy is ready, so a bundle without usable records gets
    // no empty folder. If it cannot be made, no copy could be written, so the loop ends.
    if (!created) {
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (error) break;
      created = true;
    }
    char name[16];
    // The number comes from the records already written. If writing "01.json" fails, the next
    // candidate takes that name and the numbering has no gap.
    std::snprintf(name, sizeof name, "%02zu.json", records.size());
    if (!writeFileAtomically(folder / name, *copy)) continue;
    const auto index = records.size();
    Json record = {{"relativePath", std::string("crash-reports/") + name},
                   {"source", candidate.source},
                   {"sanitizedByteCount", copy->size()},
                   {"transformedFieldCount", statistics.transformedFieldCount}};
    // Taken from the sanitized record and not from the parsed source, so the index holds nothing
    // that the copy had removed. Keys the record lacks are left out.
    for (const char* key : {"signal", "signalName", "crashedAt"})
      if (auto found = sanitized.find(key); found != sanitized.end()) record[key] = *found;
    records.push_back(std::move(record));
    output.components.push_back(DiagnosticsComponent::included("crash-report-" + std::to_string(index),
                                                               "Quillframe crash report " + std::to_string(index + 1),
                                                               std::string("crash-reports/") + name,
                                                               static_cast<std::int64_t>(copy->size()), true));
  }

  // These five notes are present on each run and in this order, even when nothing was found;
  // further notes are appended after them.
  output.notes = {"crashReportsScanned=" + std::to_string(scanned), "crashReportsMatched=" + std::to_string(matched),
                  "crashReportsIncluded=" + std::to_string(records.size()),
                  "crashReportsRejectedForSize=" + std::to_string(rejectedForSize),
                  "crashReportsUnparsable=" + std::to_string(unparsable)};
  if (!unreadable.empty()) {
    std::string joined;
    for (const auto& name : unreadable) joined += (joined.empty() ? "" : ",") + name;
    output.notes.push_back("crashReportDirectoriesUnreadable=" + joined);
  }
  // One component stands for all oversized records, and likewise for unparsable ones below; how
  // many there were is told in the notes and the index.
  if (rejectedForSize > 0)
    output.components.push_back(DiagnosticsComponent::omitted("crash-report-oversized", "Quillframe crash report over the size limit",
                                                              Category::sizeLimit));
  if (unparsable > 0)
    output.components.push_back(DiagnosticsComponent::failed("crash-report-unparsable", "Unreadable Quillframe crash report",
                                                             Category::encodingFailed));
  // The folder can exist without records when each write failed, and then there is nothing to
  // index.
  if (created && !records.empty()) {
    // The seven days are written out here apart from kLookbackSeconds (7 × 86,400 = 604,800), so
    // the two must be changed together.
    const Json index = {{"schemaVersion", 1},
                        {"collectedAt", formatIsoDate(now)},
                        {"lookbackDays", 7},
                        {"scannedFileCount", scanned},
                        {"matchedFileCount", matched},
                        {"includedFileCount", records.size()},
                        {"rejectedForSizeCount", rejectedForSize},
                        {"unparsableFileCount", unparsable},
                        {"directoriesUnreadable", unreadable},
                        {"reports", records}};
    auto encoded = toPrettyJson(index);
    if (encoded && writeFileAtomically(folder / "index.json", *encoded)) {
      output.components.push_back(DiagnosticsComponent::included("crash-reports-index", "Quillframe crash report index",
                                                                 "crash-reports/index.json", static_cast<std::int64_t>(encoded->size()), true));
      output.notes.push_back("crashReportIndexWritten=YES");
    } else {
      // Without its index the bundle still keeps the copies and their components; only the index
      // is reported as failed.
      output.components.push_back(DiagnosticsComponent::failed("crash-reports-index", "Quillframe crash report index", Category::encodingFailed));
    }
  }
  return output;
}

}  // namespace qf
