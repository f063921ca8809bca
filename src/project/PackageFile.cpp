#include "project/PackageFile.h"

#include "platform/system/Json.h"
#include "project/ProjectStore.h"

namespace qf::PackageFile {

namespace fs = std::filesystem;

fs::path containingFolder(const fs::path& url) {
  if (url.has_parent_path()) {
    if (auto package = ProjectStore::enclosingPackageURL(url.parent_path())) return *package;
  }
  return url.parent_path();
}

std::expected<ContainedFile, FileError> open(const fs::path& url) { return ContainedFile::open(containingFolder(url), url); }

std::expected<std::string, FileError> read(const fs::path& url, std::uintmax_t maxBytes) {
  auto file = open(url);
  if (!file) return std::unexpected(file.error());
  return file->read(maxBytes);
}

std::string nameInPackage(const fs::path& url) {
  const fs::path relative = url.lexically_relative(containingFolder(url));
  return relative.empty() ? url.filename().string() : relative.generic_string();
}

std::expected<CursorDataPackage, std::string> readCursorData(const fs::path& url) {
  auto bytes = read(url, kMaxCursorDataBytes);
  if (!bytes) {
    if (bytes.error().code == FileError::Code::tooLarge)
      return std::unexpected("The cursor data " + url.string() + " is larger than 256 MB, so the cursor is left out.");
    if (ContainedFile::isLink(bytes.error()))
      return std::unexpected("The cursor data " + nameInPackage(bytes.error().path) + " is a symbolic link, so the cursor is left out.");
    return std::unexpected("The cursor data could not be read, so the cursor is left out: " + bytes.error().message());
  }
  auto json = parseJson(*bytes);
  if (!json) return std::unexpected("The cursor data " + url.string() + " is damaged, so the cursor is left out: " + json.error().message());
  auto decoded = CursorDataPackage::decode(*json);
  if (!decoded) return std::unexpected("The cursor data " + url.string() + " is damaged, so the cursor is left out: " + decoded.error().message());
  return std::move(*decoded);
}

}  // namespace qf::PackageFile
