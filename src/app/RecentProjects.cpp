/*
 * Keeps no copy of the list: each call reads or writes the user defaults directly.
 */
#include "app/RecentProjects.h"

#include "app/ProjectPackageRepair.h"

namespace qf {

void RecentProjects::noteNewRecentDocumentURL(const std::filesystem::path& url) {
  std::vector<std::string> stored{std::filesystem::absolute(url).lexically_normal().string()};
  for (const auto& existing : recentDocumentURLs()) {
    if (isSameProjectPackage(existing, url)) continue;
    // The new entry already holds one place, so of ten other packages nine stay and the oldest
    // drops out.
    if (stored.size() == kMaximumCount) break;
    stored.push_back(existing.string());
  }
  defaults_.setStringArray(kDefaultsKey, stored);
}

std::vector<std::filesystem::path> RecentProjects::recentDocumentURLs() const {
  std::vector<std::filesystem::path> urls;
  // A missing value counts as an empty list.
  for (const auto& text : defaults_.stringArrayValue(kDefaultsKey).value_or(std::vector<std::string>{})) {
    if (!text.empty() && urls.size() < kMaximumCount) urls.emplace_back(text);
  }
  return urls;
}

void RecentProjects::clearRecentDocuments() { defaults_.remove(kDefaultsKey); }

}  // namespace qf
