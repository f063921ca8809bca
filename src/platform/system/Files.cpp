/*
 * Reads and writes whole files through POSIX calls and reports failures as a `FileError` with the
 * path and the operation. A write goes to a temporary file beside the target and is renamed over
 * it at the end, so a reader finds either the old contents or the new. A read checks type and size
 * on the opened descriptor and enforces the limit again while reading.
 */
#include "platform/system/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qf {

namespace {

// Closes the descriptor on every early return; copying is deleted because two owners would close
// the same number twice.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// Loops because one write may take only part of the bytes. On false, errno is still that of the
// failed write, which the caller reads.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

FileError FileError::fromErrno(int error, std::filesystem::path path, std::string operation) {
  FileError result;
  result.errnoValue = error;
  result.path = std::move(path);
  result.operation = std::move(operation);
  switch (error) {
    case ENOENT: result.code = Code::notFound; break;
    case EEXIST: result.code = Code::alreadyExists; break;
    case EACCES:
    case EPERM:
    case EROFS: result.code = Code::permissionDenied; break;
    case ENOSPC:
    case EDQUOT: result.code = Code::noSpace; break;
    case EFBIG: result.code = Code::tooLarge; break;
    case EISDIR: result.code = Code::notAFile; break;
    // Anything not listed, EIO or ELOOP for example, lands here; `errnoValue` still keeps the
    // exact cause.
    default: result.code = Code::ioFailure;
  }
  return result;
}

std::string FileError::message() const {
  std::string text = operation + " failed for " + path.string();
  // The system's text wins when there is an errno. The fixed texts serve refusals made by a size
  // or type check, where no system call failed.
  if (errnoValue != 0) text += ": " + std::string(std::strerror(errnoValue));
  else if (code == Code::tooLarge) text += ": file too large";
  else if (code == Code::notAFile) text += ": not a regular file";
  return text;
}

std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                   std::filesystem::perms permissions) {
  // A bare name such as "a.txt" has an empty parent path, so the current directory is used.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Being in the target's folder keeps both names on one file system, which rename needs. For
  // "/x/a.txt" the pattern is "/x/.a.txt.tmp-XXXXXX"; mkstemp replaces the X's in place, so
  // `temporary` then holds the real name.
  std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) return std::unexpected(FileError::fromErrno(errno, path, "create temporary file"));
  auto fail = [&](const char* operation) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(FileError::fromErrno(error, path, operation));
  };
  // mkstemp creates the file readable and writable by its owner only; fchmod sets the requested
  // permissions unaffected by the umask.
  if (::fchmod(fd.get(), static_cast<mode_t>(permissions)) != 0) return fail("chmod");
  if (!writeAll(fd.get(), bytes)) return fail("write");
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (::fsync(fd.get()) != 0) return fail("fsync");
  if (::close(fd.release()) != 0) return fail("close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename");
  // The rename is durable only once the folder's entry is on disk.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is already in place here, so the outcome of this sync does not change the result.
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

std::expected<void, FileError> createDirectoryExclusively(const std::filesystem::path& path, unsigned mode) {
  // mkdir fails with EEXIST if the name is taken, so getting past this line means this call made
  // the folder.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0)
    return std::unexpected(FileError::fromErrno(errno, path, "create folder"));
  // The umask may have narrowed the mode; the caller asked for exactly this one.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    return std::unexpected(FileError::fromErrno(errno, path, "chmod"));
  return {};
}

std::expected<FileIdentity, FileError> fileIdentity(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow a final link, so a link yields its own identity and not its target's.
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(FileError::fromErrno(errno, path, "stat"));
  // Inode numbers repeat across file systems, so the device is needed to tell files apart.
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::expected<std::string, FileError> readFile(const std::filesystem::path& path, std::uintmax_t maxBytes,
                                               ReadOptions options) {
  // Non-blocking, so a FIFO (or a link to one) cannot hold the open; the type is checked on the
  // opened descriptor, so nothing can swap the entry between the check and the read.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (options == ReadOptions::noFinalSymlink) flags |= O_NOFOLLOW;
  FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    const int error = errno;
    // With O_NOFOLLOW a final link makes open fail with ELOOP, which `fromErrno` would class as
    // ioFailure. The code is changed to notAFile, while the errno stays for the message.
    if (error == ELOOP && options == ReadOptions::noFinalSymlink) {
      FileError refused = FileError::fromErrno(error, path, "open");
      refused.code = FileError::Code::notAFile;
      return std::unexpected(refused);
    }
    return std::unexpected(FileError::fromErrno(error, path, "open"));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(FileError::fromErrno(errno, path, "stat"));
  // A directory can be opened read-only, so it gets this far; EISDIR gives it the notAFile code
  // along with the system's text.
  if (S_ISDIR(info.st_mode)) return std::unexpected(FileError::fromErrno(EISDIR, path, "read"));
  if (!S_ISREG(info.st_mode)) {
    FileError error;
    error.code = FileError::Code::notAFile;
    error.path = path;
    error.operation = "read";
    return std::unexpected(error);
  }
  // A file of exactly `maxBytes` is accepted.
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    FileError error;
    error.code = FileError::Code::tooLarge;
    error.path = path;
    error.operation = "read";
    return std::unexpected(error);
  }
  // A regular file never blocks; the flag goes so reads behave as usual.
  if (const int status = ::fcntl(fd.get(), F_GETFL); status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError::fromErrno(errno, path, "read"));
    }
    if (count == 0) break;
    // The file may have grown since its size was taken. Checking before the append keeps `bytes`
    // within the limit: with a limit of 100 and 90 bytes held, a further 20 are refused.
    if (bytes.size() + static_cast<std::size_t>(count) > maxBytes) {
      FileError error;
      error.code = FileError::Code::tooLarge;
      error.path = path;
      error.operation = "read";
      return std::unexpected(error);
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

}  // namespace qf
