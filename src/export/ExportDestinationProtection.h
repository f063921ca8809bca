#pragma once
// Keeps an export from damaging the open project: the destination must not lie inside the
// project package, must not be one of the project's media files, and must not be anything but a
// regular file when something is already there (a folder, a symbolic link, a device).
#include <filesystem>
#include <optional>
#include <vector>

#include "export/ExportError.h"

namespace qf {

struct ExportDestinationProtection {
  std::optional<std::filesystem::path> projectPackageURL;
  std::vector<std::filesystem::path> protectedSourceURLs;

  enum Code : long long { destinationInsideProjectPackage = 0, destinationMatchesProjectSource = 1, destinationIsNotRegularFile = 2 };
  static constexpr const char* errorDomain = "ExportDestinationProtection";
  static ExportError error(Code code);

  // Refuses, in this order: an existing item that is not a regular file (examined without
  // following a symbolic link; an item that cannot be examined is refused the same way), one of
  // the protected files, a path inside the package.
  static std::optional<ExportError> validate(const std::filesystem::path& destination,
                                             const ExportDestinationProtection& protection);
};

}  // namespace qf
