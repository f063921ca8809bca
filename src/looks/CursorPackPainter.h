#pragma once
// The built-in cursor packs are drawn by this code (QPainter into QImage) and written as pack
// folders with their manifests, so every pointer image the application shows is its own.
#include <filesystem>
#include <string>
#include <vector>

namespace qf::CursorPackPainter {

// Every pack identifier the cursor styles can name.
const std::vector<std::string>& builtInPackIdentifiers();

// Writes "CursorPacks/<pack>/manifest.json" with one PNG per pointer kind, and
// "CursorPacks/Notices/NOTICE.md", into `resourceFolder`. Returns false when a file could not be written.
bool writeBuiltInPacks(const std::filesystem::path& resourceFolder);

}  // namespace qf::CursorPackPainter
