#pragma once
// The guard that refuses an export destination before any byte is written: a folder, a symbolic
// link or a special file; one of the open project's source files (also through a hard link or
// another path); anything inside the open project package (also through a linked folder). Plus
// the names of an export's temporary files beside its destination, and their removal.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

enum class ExportDestinationProtectionError { destinationInsideProjectPackage, destinationMatchesProjectSource, destinationIsNotRegularFile };

// The user-facing text of each refusal.
std::string_view description(ExportDestinationProtectionError error);

struct ExportDestinationProtection {
  std::optional<std::filesystem::path> projectPackageURL;
  std::vector<std::filesystem::path> protectedSourceURLs;

  std::optional<ExportDestinationProtectionError> validate(const std::filesystem::path& destination) const;
};

// Links in existing ancestors resolved, even when the path's end does not exist yet.
std::filesystem::path canonicalExportURL(const std::filesystem::path& url);
// "device:inode" of the entry itself (a final link is not followed); none when it cannot be read.
std::optional<std::string> fileIdentityKey(const std::filesystem::path& url);
std::set<std::string> ancestorFileIdentityKeys(const std::filesystem::path& url);
bool pathComponentsHavePrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& components);

// "." + stem + "-mux-" + UUID + ".tmp." + extension ("tmp" without one), beside the destination.
std::filesystem::path makeExportTempURL(const std::filesystem::path& destination);
// Removes each candidate not in `preserve`; never fails.
void removeExportTemporaryFiles(const std::vector<std::filesystem::path>& candidates,
                                const std::vector<std::filesystem::path>& preserve);

// The file a GIF export writes before its result reaches the user's destination.
struct GIFStagingDestination {
  std::filesystem::path url;
  bool operator==(const GIFStagingDestination&) const = default;
};

}  // namespace qf
