#pragma once
// An image file carried by value inside a look or a project's settings, the folder its copies are
// written out to (named by content, so equal bytes share one file), and the process-wide cache of
// recently read image files.
#include "model/JsonCoding.h"
#include "platform/system/Files.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qf {

struct LookAsset {
  std::string filename;  // last path component of the file it was read from
  std::string data;      // the file's complete content

  // Equal bytes are the same asset, whatever the file name.
  bool operator==(const LookAsset& other) const { return data == other.data; }

  // The content-derived file name: 64 hex digits of SHA-256, "-asset." and the extension of
  // `filename` (or "-asset" without one). An extension that would carry a path separator is refused.
  std::expected<std::string, FileError> materializedFileName() const;
  // Writes the bytes into `folder` (created on demand, 0700) unless an equal file is already
  // there; none without a folder.
  std::expected<std::optional<std::filesystem::path>, FileError> materialize(
      const std::optional<std::filesystem::path>& folder) const;

  // Reads the file through the cache; on failure the fallback when given, else a not-found error
  // naming the path.
  static std::expected<LookAsset, FileError> load(const std::filesystem::path& path, const std::optional<LookAsset>& fallback);

  static Decoded<LookAsset> decode(const Json& json);
};

void to_json(Json& json, const LookAsset& asset);

// "Quillframe-LookAssets-v1" in this user's private temporary folder (never a fixed name in the
// shared temporary folder, where another user could plant or read files).
std::filesystem::path lookAssetsDirectory();

namespace LookAssetDataCache {
// Total bytes the cache may hold; a dropped entry only means a new read.
inline constexpr std::size_t totalCostLimit = 64ull * 1024 * 1024;

// The file's bytes; a file whose modification time and size are unchanged is not read again.
std::expected<std::string, FileError> data(const std::filesystem::path& path);
// How many times the disk was read (for tests and diagnostics).
std::size_t diskReadCount();
}  // namespace LookAssetDataCache

}  // namespace qf
