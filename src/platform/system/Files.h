#pragma once
// File operations whose guarantees the rest of the application builds on: a write that is whole
// or absent after a crash, a folder that is ours because we created it, and a file's identity that
// survives renames.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qf {

struct FileError {
  enum class Code { notFound, alreadyExists, permissionDenied, noSpace, tooLarge, notAFile, ioFailure };
  Code code = Code::ioFailure;
  int errnoValue = 0;
  std::filesystem::path path;
  std::string operation;

  std::string message() const;
  bool operator==(const FileError&) const = default;
  static FileError fromErrno(int error, std::filesystem::path path, std::string operation);
};

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Writes to a temporary file in the same folder, fsyncs it, renames it over `path` and fsyncs
// the folder. On failure the old file, if any, is left as it was and no temporary remains.
std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                   std::filesystem::perms permissions = std::filesystem::perms(0644));

// Creates exactly this folder (not its parents) with `mode`; fails with alreadyExists when
// anything is already at the path, so the caller knows the folder is new and its own.
std::expected<void, FileError> createDirectoryExclusively(const std::filesystem::path& path, unsigned mode = 0755);

// Device and inode of the entry itself; a final symbolic link is not followed.
std::expected<FileIdentity, FileError> fileIdentity(const std::filesystem::path& path);

enum class ReadOptions {
  followSymlinks,
  noFinalSymlink,  // a final symbolic link is refused with notAFile
};

// The whole of a regular file, refused with tooLarge beyond `maxBytes`. Anything else (a FIFO, a
// device, a socket, or a link to one) is refused with notAFile without blocking or reading, and a
// folder with notAFile too.
std::expected<std::string, FileError> readFile(const std::filesystem::path& path,
                                               std::uintmax_t maxBytes = 256ull * 1024 * 1024,
                                               ReadOptions options = ReadOptions::followSymlinks);

}  // namespace qf
