/*
 * Builds a directory's identity from a single statx call, so type, inode and birth time come from
 * the same look at the path.
 */
#include "model/ProjectPackageIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace qf {

std::optional<ProjectPackageIdentity> ProjectPackageIdentity::read(const std::filesystem::path& url) {
  struct statx status {};
  if (::statx(AT_FDCWD, url.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0 ||
      !S_ISDIR(status.stx_mode))
    return std::nullopt;
  ProjectPackageIdentity identity;
  // Major number in the upper 32 bits, minor in the lower: 8 and 1 give 0x800000001.
  identity.device = (std::uint64_t{status.stx_dev_major} << 32) | status.stx_dev_minor;
  identity.inode = status.stx_ino;
  if (status.stx_mask & STATX_BTIME)
    identity.birthTimeNanoseconds = status.stx_btime.tv_sec * std::int64_t{1'000'000'000} + status.stx_btime.tv_nsec;
  return identity;
}

}  // namespace qf
