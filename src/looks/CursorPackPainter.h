#pragma once
// The built-in cursor packs are drawn by this code (QPainter into QImage) and written as pack
// folders with their manifests, so every pointer image the application shows is its own.
#include <QImage>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qf::CursorPackPainter {

// Every pack identifier the cursor styles can name.
const std::vector<std::string>& builtInPackIdentifiers();

// Writes "CursorPacks/<pack>/manifest.json" with one PNG per pointer kind, and
// "CursorPacks/Notices/NOTICE.md", into `resourceFolder`. Returns false when a file could not be written.
bool writeBuiltInPacks(const std::filesystem::path& resourceFolder);

// The artwork the live preview draws for each recorded pointer kind, by the file name the kind
// names (kinds that share a name share the image), each with its hotspot where the kind puts it.
std::map<std::string, QImage> previewArtwork();
// Writes `previewArtwork` as PNG files into `folder` (the build turns them into the ":/cursors"
// resources) and returns their names; none when a file could not be written.
std::optional<std::vector<std::string>> writePreviewArtwork(const std::filesystem::path& folder);

}  // namespace qf::CursorPackPainter
