#pragma once
// The one way files of a project package are read: a package comes from other people and other
// machines, so nothing below it is followed through a symbolic link and only regular files are
// read. A file outside any package (the recorder's own working files) is held to its folder.
#include "model/CursorDataPackage.h"
#include "platform/system/ContainedFile.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace qf::PackageFile {

// The package `url` lies in, or its own folder when it lies in none.
std::filesystem::path containingFolder(const std::filesystem::path& url);
std::expected<ContainedFile, FileError> open(const std::filesystem::path& url);
std::expected<std::string, FileError> read(const std::filesystem::path& url, std::uintmax_t maxBytes);
// The file's path inside its package ("media/cursor.json"), for messages.
std::string nameInPackage(const std::filesystem::path& url);

// Cursor data is read whole and decoded; past this size it is refused unread.
inline constexpr std::uintmax_t kMaxCursorDataBytes = 256ull * 1024 * 1024;
// The decoded cursor data, or why it cannot be used, in the words the editor and the export both log.
std::expected<CursorDataPackage, std::string> readCursorData(const std::filesystem::path& url);

}  // namespace qf::PackageFile
