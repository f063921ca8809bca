#include "project/PackageEditLock.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qf {

namespace fs = std::filesystem;

struct PackageEditLock::Holder {
  FileIdentity identity;
  fs::path packageURL;
  int fd = -1;
  ~Holder();
};

namespace {

// The claims this process holds, by the package folder's identity.
struct Claims {
  std::mutex lock;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<PackageEditLock::Holder>> held;
};

Claims& claims() {
  static auto* all = new Claims;  // lives to the end of the process
  return *all;
}

}  // namespace

PackageEditLock::Holder::~Holder() {
  {
    std::lock_guard guard(claims().lock);
    auto it = claims().held.find({identity.device, identity.inode});
    if (it != claims().held.end() && it->second.expired()) claims().held.erase(it);
  }
  if (fd >= 0) ::close(fd);
}

std::expected<PackageEditLock, PackageEditLock::Refusal> PackageEditLock::acquire(const fs::path& packageURL) {
  const int fd = ::open(packageURL.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Refusal::cannotOpen);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return std::unexpected(Refusal::cannotOpen);
  }
  const FileIdentity identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  std::lock_guard guard(claims().lock);
  auto& slot = claims().held[{identity.device, identity.inode}];
  if (auto existing = slot.lock()) {
    ::close(fd);
    return PackageEditLock(std::move(existing));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return std::unexpected(busy ? Refusal::openInAnotherWindow : Refusal::cannotOpen);
  }
  auto holder = std::make_shared<Holder>();
  holder->identity = identity;
  holder->packageURL = packageURL;
  holder->fd = fd;
  slot = holder;
  return PackageEditLock(std::move(holder));
}

std::string PackageEditLock::openElsewhereMessage(const fs::path& packageURL) {
  return "\u201c" + packageURL.stem().string() +
         "\u201d is open in another Quillframe window. Close it there, or switch to that window to keep working on it.";
}

const fs::path& PackageEditLock::packageURL() const { return holder_->packageURL; }

}  // namespace qf
