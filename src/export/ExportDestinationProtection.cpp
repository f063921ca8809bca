/*
 * Decides whether an export may write to a chosen path, and names and removes the temporary files
 * around it. validate() first looks at what stands at the destination, then compares it with the
 * project's sources, then with the project package. Paths are compared twice, as resolved text and
 * as device and inode, because one file can be reached under several names. The text comparison
 * still works for a destination that does not exist yet and so has no inode.
 */
#include "export/ExportDestinationProtection.h"

#include "platform/system/Uuid.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace qf {

namespace fs = std::filesystem;

std::string_view description(ExportDestinationProtectionError error) {
  switch (error) {
    case ExportDestinationProtectionError::destinationInsideProjectPackage:
      return "Choose an export location outside the current Quillframe project. Exporting into the project could "
             "overwrite or alter the original recording.";
    case ExportDestinationProtectionError::destinationMatchesProjectSource:
      return "Choose a different export location. The selected file is part of the current Quillframe project and must "
             "not be overwritten.";
    case ExportDestinationProtectionError::destinationIsNotRegularFile:
      return "Choose a regular file destination. Quillframe will not replace a folder, symbolic link, or special file.";
  }
  return {};
}

namespace {

// Works on the text alone: "/a/b/../c/" becomes "/a/c", and the root stays as it is.
fs::path standardized(const fs::path& url) {
  fs::path normal = url.lexically_normal();
  if (normal.has_filename() || normal == normal.root_path()) return normal;
  return normal.parent_path();  // no trailing separator
}

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) parts.push_back(part.string());
  return parts;
}

}  // namespace

// Resolves links in the part of the path that exists and appends the rest unchanged. If "/link"
// points to "/data" and "new" does not exist, "/link/new/out.mp4" becomes "/data/new/out.mp4".
fs::path canonicalExportURL(const fs::path& url) {
  fs::path current = standardized(url);
  std::vector<fs::path> removed;
  std::error_code error;
  while (!fs::exists(fs::symlink_status(current, error)) && current != current.root_path() && current.has_parent_path()) {
    // Climbing meets the last name first, so inserting at the front keeps the names in path order.
    removed.insert(removed.begin(), current.filename());
    current = current.parent_path();
  }
  fs::path resolved = fs::canonical(current, error);
  // Reached for instance by a dangling link: it exists as a link, but its target cannot be
  // resolved.
  if (error) resolved = current;
  for (const auto& part : removed) resolved /= part;
  return standardized(resolved);
}

// lstat describes a link itself, not its target, so callers that mean the target resolve the path
// first. Device 5 and inode 42 give "5:42".
std::optional<std::string> fileIdentityKey(const fs::path& url) {
  struct stat status {};
  if (::lstat(url.c_str(), &status) != 0) return std::nullopt;
  return std::to_string(static_cast<std::int64_t>(static_cast<std::int32_t>(status.st_dev))) + ":" +
         std::to_string(static_cast<std::uint64_t>(status.st_ino));
}

// Includes the path itself. Levels that do not exist add no key, but the climb continues to the
// ones that do.
std::set<std::string> ancestorFileIdentityKeys(const fs::path& url) {
  std::set<std::string> keys;
  fs::path current = standardized(url);
  while (true) {
    if (auto key = fileIdentityKey(current)) keys.insert(*key);
    if (current == current.root_path() || !current.has_parent_path() || current.parent_path() == current) break;
    current = current.parent_path();
  }
  return keys;
}

// Compares whole components, so "/a/proj" is no prefix of "/a/project" as it would be in a string
// comparison. Equal paths count as a prefix.
bool pathComponentsHavePrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& parts) {
  if (prefix.size() > parts.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (prefix[i] != parts[i]) return false;
  return true;
}

std::optional<ExportDestinationProtectionError> ExportDestinationProtection::validate(const fs::path& destination) const {
  struct stat status {};
  // The trailing separator has to go first, since lstat on "link/" would follow the link and miss
  // that it is one.
  if (::lstat(standardized(destination).c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) return ExportDestinationProtectionError::destinationIsNotRegularFile;
  } else if (errno != ENOENT) {
    // ENOENT is fine, as the file is yet to be created. Any other failure leaves the kind of file
    // unknown, so the destination is refused.
    return ExportDestinationProtectionError::destinationIsNotRegularFile;
  }
  const fs::path canonical = canonicalExportURL(destination);
  const auto key = fileIdentityKey(canonical);
  for (const auto& source : protectedSourceURLs) {
    const fs::path canonicalSource = canonicalExportURL(source);
    // The key also catches a hard link to a source, whose path differs. Without a key for the
    // destination, the path alone decides.
    if (canonicalSource == canonical || (key && key == fileIdentityKey(canonicalSource)))
      return ExportDestinationProtectionError::destinationMatchesProjectSource;
  }
  if (!projectPackageURL) return std::nullopt;
  const fs::path package = canonicalExportURL(*projectPackageURL);
  const auto packageKey = fileIdentityKey(package);
  // Keys find the package among the ancestors even when its path is spelled differently; the
  // component test covers a package without a key.
  if ((packageKey && ancestorFileIdentityKeys(canonical).contains(*packageKey)) ||
      pathComponentsHavePrefix(components(package), components(canonical)))
    return ExportDestinationProtectionError::destinationInsideProjectPackage;
  return std::nullopt;
}

// A hidden name in the destination's own directory: "/out/clip.mp4" gives "/out/.clip-mux-", a
// random UUID and ".tmp.mp4". The UUID keeps attempts at the same destination apart.
fs::path makeExportTempURL(const fs::path& destination) {
  const std::string extension = destination.has_extension() ? destination.extension().string().substr(1) : "tmp";
  const std::string stem = destination.stem().string();
  return destination.parent_path() / ("." + stem + "-mux-" + Uuid::random().toString() + ".tmp." + extension);
}

// Both lists are normalised before they are compared, so a different spelling such as "/out/./a"
// still protects "/out/a". A path in both lists is kept.
void removeExportTemporaryFiles(const std::vector<fs::path>& candidates, const std::vector<fs::path>& preserve) {
  std::set<fs::path> kept;
  for (const auto& path : preserve) kept.insert(standardized(path));
  std::set<fs::path> unique;
  for (const auto& path : candidates) unique.insert(standardized(path));
  for (const auto& path : unique) {
    if (kept.contains(path)) continue;
    std::error_code ignored;
    // Failures are ignored and the loop goes on; a file that is already gone is no error to
    // fs::remove.
    fs::remove(path, ignored);
  }
}

}  // namespace qf
