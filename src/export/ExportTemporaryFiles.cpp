/*
 * Names the writer's temporary files, marks them as in use with a locked neighbour file, and
 * sweeps up those whose run has ended. The lock constructor and the sweep derive the lock's name
 * the same way, which is how a sweep in another process finds it. The kernel drops the lock when
 * its process dies, so a killed run needs no cleanup of its own to be recognised.
 */
#include "export/ExportTemporaryFiles.h"

#include "platform/system/Uuid.h"

#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qf {

namespace fs = std::filesystem;

fs::path makeWriterTempURL(const fs::path& temporaryFolder, const char* extension) {
  return temporaryFolder / ("export-" + Uuid::random().toString() + "." + extension);
}

namespace {

fs::path lockURLFor(const fs::path& writerTempURL) {
  fs::path lock = writerTempURL;
  return lock.replace_extension(".lock");
}

}  // namespace

// O_EXCL refuses a name that already exists. On failure the path is cleared, so the destructor
// can't delete a file this object didn't create.
ExportTemporaryFileLock::ExportTemporaryFileLock(const fs::path& writerTempURL) : lockURL_(lockURLFor(writerTempURL)) {
  fd_ = ::open(lockURL_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  else lockURL_.clear();
}

// Empties the source, so only the new owner unlinks and closes.
ExportTemporaryFileLock::ExportTemporaryFileLock(ExportTemporaryFileLock&& other) noexcept
    : lockURL_(std::exchange(other.lockURL_, {})), fd_(std::exchange(other.fd_, -1)) {}

// The name goes before the descriptor closes, so the lock is still held while its file is being
// removed.
ExportTemporaryFileLock::~ExportTemporaryFileLock() {
  if (!lockURL_.empty()) ::unlink(lockURL_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

int removeExportLeftovers(const fs::path& temporaryFolder) {
  // Must keep matching what `makeWriterTempURL` produces, upper-case digits included.
  static const std::regex name("export-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.(mp4|mov|lock)");
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(temporaryFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path();
    if (!std::regex_match(file.filename().string(), name)) continue;
    struct stat info {};
    // `lstat` looks at the entry itself, so a symbolic link isn't a regular file and is skipped.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) continue;
    // A lock a running export holds keeps its files; a missing or free lock means its run is gone.
    const fs::path lock = lockURLFor(file);
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Any failure to take the lock counts as held, which errs towards keeping the file.
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    if (held) continue;
    if (::unlink(file.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace qf
