#include "export/ExportTemporaryFiles.h"

#include "platform/system/Uuid.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace qf {

std::filesystem::path makeExportTempURL(const std::filesystem::path& destination) {
  std::string extension = destination.extension().string();
  extension = extension.empty() ? "tmp" : extension.substr(1);
  return destination.parent_path() /
         ("." + destination.stem().string() + "-mux-" + Uuid::random().toString() + ".tmp." + extension);
}

std::filesystem::path makeWriterTempURL(const std::filesystem::path& temporaryFolder, const char* extension) {
  return temporaryFolder / ("export-" + Uuid::random().toString() + "." + extension);
}

void cleanupTemporaryExportFiles(const std::vector<std::filesystem::path>& files,
                                 const std::vector<std::filesystem::path>& protectedFiles) {
  auto standardized = [](const std::filesystem::path& path) { return std::filesystem::absolute(path).lexically_normal(); };
  std::set<std::filesystem::path> protectedPaths;
  for (const auto& path : protectedFiles) protectedPaths.insert(standardized(path));
  std::set<std::filesystem::path> removed;
  for (const auto& file : files) {
    const auto path = standardized(file);
    if (protectedPaths.contains(path) || !removed.insert(path).second) continue;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

}  // namespace qf
