#pragma once
// The recently opened project packages, most recent first, kept in the user defaults under
// "recentProjectURLs" (at most `kMaximumCount`). Stands in for the desktop's recent-documents list
// that "Open Recent" reads.
#include "platform/system/UserDefaults.h"

#include <filesystem>
#include <vector>

namespace qf {

class RecentProjects {
public:
  static constexpr std::size_t kMaximumCount = 10;
  static constexpr std::string_view kDefaultsKey = "recentProjectURLs";

  explicit RecentProjects(UserDefaults& defaults) : defaults_(defaults) {}

  // Moves `url` to the front; the same package under another spelling replaces its old entry.
  void noteNewRecentDocumentURL(const std::filesystem::path& url);
  std::vector<std::filesystem::path> recentDocumentURLs() const;
  void clearRecentDocuments();

private:
  UserDefaults& defaults_;
};

}  // namespace qf
