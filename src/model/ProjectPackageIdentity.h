#pragma once
// Device, inode and birth time of a package directory: proves that the directory is still the one
// its creator made. A file system may give a deleted folder's inode to the next folder made, so
// the birth time (where the file system records one; 0 otherwise) tells the two apart. Never
// written to a file. The project store and the microphone sidecar's attempt records share it.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace qf {

struct ProjectPackageIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t birthTimeNanoseconds = 0;
  bool operator==(const ProjectPackageIdentity&) const = default;

  // Absent when nothing is there, it cannot be examined, or it is not a directory (a final
  // symbolic link is not followed).
  static std::optional<ProjectPackageIdentity> read(const std::filesystem::path& url);
};

}  // namespace qf
