#pragma once
// A regular file reached from a folder without following any symbolic link on the way, so a link
// planted inside the folder cannot point a reader at a file outside it. The folder itself may be
// reached through links; everything below it may not. The type is checked on the opened
// descriptor, so nothing can swap the entry between the check and the read.
#include "platform/system/Files.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace qf {

class ContainedFile {
public:
  // `path` lies in `folder` (absolute, or relative to it). A path that leaves the folder, a
  // symbolic link on the way (see `isLink`; the error names the link) and anything but a regular
  // file at the end are refused with notAFile, without reading.
  static std::expected<ContainedFile, FileError> open(const std::filesystem::path& folder, const std::filesystem::path& path);

  // The refusal was for a symbolic link.
  static bool isLink(const FileError& error);

  ContainedFile(ContainedFile&& other) noexcept;
  ContainedFile& operator=(ContainedFile&& other) noexcept;
  ContainedFile(const ContainedFile&) = delete;
  ContainedFile& operator=(const ContainedFile&) = delete;
  ~ContainedFile();

  const std::filesystem::path& path() const { return path_; }
  std::uintmax_t size() const { return size_; }

  // The whole file, refused with tooLarge beyond `maxBytes` before anything is read.
  std::expected<std::string, FileError> read(std::uintmax_t maxBytes);
  // Copies the file to a new file at `destination` (never over an existing entry, never through a
  // link there) and syncs it; a failed copy leaves nothing behind.
  std::expected<void, FileError> copyTo(const std::filesystem::path& destination);

private:
  ContainedFile(int fd, std::filesystem::path path, std::uintmax_t size) : fd_(fd), path_(std::move(path)), size_(size) {}

  int fd_ = -1;
  std::filesystem::path path_;
  std::uintmax_t size_ = 0;
};

}  // namespace qf
