/*
 * Reduces a list of locations to the newest packages in one pass. Each location is tested by its
 * extension, normalised by its text alone and counted once; its modification time then places it
 * in a sorted list that is cut back to the limit after each insertion. The result holds the paths
 * as the caller first spelled them.
 */
#include "diagnostics/DiagnosticsRecordingPackageScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>

namespace qf {
namespace {

struct Entry {
  std::filesystem::path url;
  std::string path;
  std::int64_t modifiedNanoseconds = 0;  // 0 stands for the distant past
};

bool isPackage(const std::filesystem::path& location) {
  std::string extension = location.extension().string();
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".quillframe";
}

std::int64_t modificationTime(const std::filesystem::path& location) {
  struct stat info {};
  if (::stat(location.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Later first; equal dates: different paths by ascending order.
bool goesBefore(const Entry& a, const Entry& b) {
  if (a.modifiedNanoseconds != b.modifiedNanoseconds) return a.modifiedNanoseconds > b.modifiedNanoseconds;
  return a.path != b.path && a.path < b.path;
}

}  // namespace

DiagnosticsRecordingPackageScanner::Result DiagnosticsRecordingPackageScanner::scan(const std::vector<std::filesystem::path>& locations,
                                                                                    std::int64_t limit) {
  // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge number.
  const std::size_t capacity = limit < 0 ? 0 : static_cast<std::size_t>(limit);
  std::set<std::string> seen;
  std::vector<Entry> entries;
  Result result;
  for (const auto& location : locations) {
    if (!isPackage(location)) continue;
    auto path = location;
    path = path.lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (!seen.insert(text).second) continue;
    ++result.discoveredCount;
    if (limit < 1) continue;
    Entry entry{location, text, modificationTime(location)};
    // The limit is at least 1 here, so a full list has an entry for back() to return. Once full,
    // the list takes only an entry that sorts ahead of its last one.
    if (entries.size() >= capacity && !goesBefore(entry, entries.back())) continue;
    // Upper bound keeps entries that compare equal in their order of arrival.
    auto at = std::upper_bound(entries.begin(), entries.end(), entry,
                               [](const Entry& value, const Entry& element) { return goesBefore(value, element); });
    entries.insert(at, std::move(entry));
    // With room for two, the hours 10, 12 and 11 give [12, 10], then [12, 11, 10], and the 10
    // drops off.
    if (entries.size() > capacity) entries.pop_back();
  }
  for (auto& entry : entries) result.packages.push_back(std::move(entry.url));
  return result;
}

}  // namespace qf
