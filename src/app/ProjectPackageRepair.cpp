/*
 * Compares package paths, checks a damaged package for its movie and rebuilds the package as a
 * sibling copy. Paths are first stripped of trailing separators, since a path ending in one has an
 * empty last component and would yield no name and the wrong parent. The repair picks a free name,
 * copies the tree, fills in missing folders and writes the manifest last; once copying has begun,
 * a reported error goes through one exit that deletes the copy.
 */
#include "app/ProjectPackageRepair.h"

#include "app/AppLog.h"
#include "project/PackageManifest.h"
#include "project/ProjectStore.h"
#include "platform/system/Uuid.h"

#include <system_error>

namespace qf {

// Strips repeated separators too, so "Demo.quillframe//" becomes "Demo.quillframe". The size check
// keeps the root "/" intact, and an empty path stays empty.
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& url) {
  std::string text = url.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Only the last extension goes: "My.Demo.quillframe" gives "My.Demo".
std::string packageDisplayName(const std::filesystem::path& url) {
  return withoutTrailingSeparator(url).stem().string();
}

bool isSameProjectPackage(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ea;
  std::error_code eb;
  // The weak form accepts paths whose end does not exist, so a missing package can still be
  // compared instead of giving an error.
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(withoutTrailingSeparator(a)), ea);
  const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(withoutTrailingSeparator(b)), eb);
  // If either path cannot be resolved, both are compared by spelling alone: "x/../Demo" still
  // equals "Demo", but links are not followed.
  if (ea || eb) return withoutTrailingSeparator(a).lexically_normal() == withoutTrailingSeparator(b).lexically_normal();
  return withoutTrailingSeparator(ca) == withoutTrailingSeparator(cb);
}

// File system errors count as no recording, not as exceptions.
bool packageHasScreenRecording(const std::filesystem::path& url) {
  std::error_code error;
  return std::filesystem::is_directory(url, error) &&
         std::filesystem::is_regular_file(withoutTrailingSeparator(url) / "media" / "screen.mov", error);
}

std::filesystem::path repairedCopyURL(const std::filesystem::path& url) {
  const auto package = withoutTrailingSeparator(url);
  const auto parent = package.parent_path();
  const std::string name = packageDisplayName(package);
  const std::string extension = "." + std::string(ProjectStore::kPackageExtension);
  std::error_code error;
  auto candidate = parent / (name + " repaired" + extension);
  // symlink_status does not follow links, so even a dangling link occupies its name. Numbering
  // starts at 2 because the plain "repaired" name counts as the first.
  for (int counter = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++counter) {
    candidate = parent / (name + " repaired " + std::to_string(counter) + extension);
  }
  return candidate;
}

std::expected<RepairedPackage, std::string> repairProjectPackageCopy(const std::filesystem::path& url) {
  const auto package = withoutTrailingSeparator(url);
  const std::string name = packageDisplayName(package);
  const std::string projectId = Uuid::random().toString();
  const auto destination = repairedCopyURL(package);
  const auto paths = ProjectStore::Paths::make(destination, projectId);

  // Deleting the whole destination is right only because repairedCopyURL chose a name that was
  // free, so what lies there came from this call. The removal's own error is dropped so the caller
  // gets the original cause.
  auto fail = [&](const std::string& description) -> std::expected<RepairedPackage, std::string> {
    std::error_code ignored;
    std::filesystem::remove_all(destination, ignored);
    appLog(AppLogCategory::project).error("[PROJECT] Failed to repair package", {{"error", description}});
    return std::unexpected(description);
  };

  std::error_code error;
  // The copy keeps symbolic links as links: a link inside a damaged package must not pull in
  // files from elsewhere.
  std::filesystem::copy(package, destination,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, error);
  if (error) return fail(error.message());
  // Succeeds without change when the copied package already has the folder.
  std::filesystem::create_directories(paths.mediaDirectoryURL, error);
  if (error) return fail(error.message());
  std::filesystem::create_directories(paths.thumbnailsDirectoryURL, error);
  if (error) return fail(error.message());

  PackageManifest manifest;
  manifest.schemaVersion = 1;
  manifest.minimumAppVersion = currentAppVersion();
  manifest.createdAt = currentDate();
  // Copied from createdAt instead of reading the clock again, so both dates are equal in a fresh
  // copy.
  manifest.lastModifiedAt = manifest.createdAt;
  manifest.projectId = projectId;
  manifest.displayName = name;
  manifest.generator = {"QuillframeRecorder", currentAppVersion(), currentAppBuild()};
  if (auto written = ProjectStore::writeManifest(manifest, paths.manifestURL); !written) {
    return fail(written.error().message());
  }
  appLog(AppLogCategory::project)
      .info("[PROJECT] Repaired package copy", {privateField("original", package.string()), privateField("copy", destination.string())});
  return RepairedPackage{destination, projectId};
}

}  // namespace qf
