#pragma once
// Names and removal of an export's temporary files. An export never writes into its destination:
// the writer's file lives in the temporary folder, the second audio pass writes a hidden file
// beside the destination, and every one of them is removed when the run ends, never the
// destination itself.
#include <filesystem>
#include <vector>

namespace qf {

// "." + destination stem + "-mux-" + a new UUID + ".tmp." + extension ("tmp" without one), in the
// destination's folder. Creates nothing.
std::filesystem::path makeExportTempURL(const std::filesystem::path& destination);

// The writer's file: the temporary folder, "export-" + a new upper-case UUID + "." + extension.
std::filesystem::path makeWriterTempURL(const std::filesystem::path& temporaryFolder, const char* extension);

// Removes each listed file once (compared by standardized path) unless it is protected; files
// that do not exist or cannot be removed are skipped.
void cleanupTemporaryExportFiles(const std::vector<std::filesystem::path>& files,
                                 const std::vector<std::filesystem::path>& protectedFiles);

}  // namespace qf
