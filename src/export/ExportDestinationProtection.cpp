#include "export/ExportDestinationProtection.h"

#include <system_error>

namespace qf {

ExportError ExportDestinationProtection::error(Code code) {
  const char* description = "";
  switch (code) {
    case destinationInsideProjectPackage:
      description = "Choose an export location outside the current Quillframe project. Exporting into the project "
                    "could overwrite or alter the original recording.";
      break;
    case destinationMatchesProjectSource:
      description = "Choose a different export location. The selected file is part of the current Quillframe "
                    "project and must not be overwritten.";
      break;
    case destinationIsNotRegularFile:
      description = "Choose a regular file destination. Quillframe will not replace a folder, symbolic link, or "
                    "special file.";
      break;
  }
  return ExportError{.domain = errorDomain, .code = code, .localizedDescription = description};
}

namespace {
std::filesystem::path standardized(const std::filesystem::path& path) {
  return std::filesystem::absolute(path).lexically_normal();
}
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}
}  // namespace

std::optional<ExportError> ExportDestinationProtection::validate(const std::filesystem::path& destination,
                                                                 const ExportDestinationProtection& protection) {
  const auto path = standardized(destination);
  std::error_code failure;
  const auto status = std::filesystem::symlink_status(path, failure);
  if (status.type() != std::filesystem::file_type::not_found) {
    if (failure || status.type() != std::filesystem::file_type::regular) return error(destinationIsNotRegularFile);
  }
  for (const auto& source : protection.protectedSourceURLs)
    if (standardized(source) == path) return error(destinationMatchesProjectSource);
  if (protection.projectPackageURL && isInside(path, standardized(*protection.projectPackageURL)))
    return error(destinationInsideProjectPackage);
  return std::nullopt;
}

}  // namespace qf
