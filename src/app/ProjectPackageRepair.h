#pragma once
// File work behind opening packages: whether two URLs name one package, whether a damaged package
// still holds its screen recording, and the repair into a fresh copy beside it. The damaged
// package itself is never written.
#include <expected>
#include <filesystem>
#include <string>

namespace qf {

// The path without a trailing separator ("Demo.quillframe/" → "Demo.quillframe").
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& url);
// The package's name: its last component without the extension.
std::string packageDisplayName(const std::filesystem::path& url);
// Both URLs, made absolute with symbolic links and dot components resolved, are one path.
bool isSameProjectPackage(const std::filesystem::path& a, const std::filesystem::path& b);
// An existing directory holding "media/screen.mov".
bool packageHasScreenRecording(const std::filesystem::path& url);
// "<name> repaired.quillframe", else "<name> repaired 2.quillframe", 3, … beside the package.
std::filesystem::path repairedCopyURL(const std::filesystem::path& url);

struct RepairedPackage {
  std::filesystem::path url;
  std::string projectId;
};
// Copies the package to `repairedCopyURL` and gives the copy a new manifest (new project id,
// schema version 1 unless the copied manifest is readable and higher, the package's name as its
// display name). On failure the half-made copy is removed and the error's text returned.
std::expected<RepairedPackage, std::string> repairProjectPackageCopy(const std::filesystem::path& url);

}  // namespace qf
