/*
 * Opens a file below a folder one path component at a time, each relative to the descriptor of the
 * directory before it, then reads or copies it through the descriptor whose type was checked. The
 * opened object owns that descriptor and closes it when destroyed. Reading and copying both start
 * at offset 0 and leave the descriptor's position alone, so they can be repeated in either order.
 */
#include "platform/system/ContainedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qf {

namespace fs = std::filesystem;

namespace {

// The operation a link refusal names: "follow symbolic link failed for …: not a regular file".
constexpr std::string_view kFollowLink = "follow symbolic link";

class Descriptor {
public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // The swap hands the old descriptor to `other`, whose destructor closes it. In the walk below
  // this closes the parent directory once its child is open.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

FileError refusal(FileError::Code code, fs::path path, std::string operation) {
  FileError error;
  error.code = code;
  error.path = std::move(path);
  error.operation = std::move(operation);
  return error;
}

// Why opening `name` in `folder` failed: a link is named as one, whatever errno the open gave.
FileError openFailure(int folder, const std::string& name, int error, const fs::path& shown) {
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW examines the entry itself, not its target. The open's errno arrives as
  // `error`, so this call cannot overwrite it.
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    return refusal(FileError::Code::notAFile, shown, std::string(kFollowLink));
  return FileError::fromErrno(error, shown, "open");
}

}  // namespace

std::expected<ContainedFile, FileError> ContainedFile::open(const fs::path& folder, const fs::path& path) {
  // The normalising is purely textual: "media/../a.mov" becomes "a.mov" and passes, while "/x/b"
  // seen from "/x/a" becomes "../b" and is refused in the loop below.
  const fs::path relative = (path.is_absolute() ? path.lexically_relative(folder) : path).lexically_normal();
  const fs::path shown = path.is_absolute() ? path : folder / path;
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    // A trailing slash yields an empty last part, so "media/" still gives just "media".
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(refusal(FileError::Code::notAFile, shown, "open outside its folder"));
    parts.push_back(part.string());
  }
  // No parts remain when the path names the folder itself.
  if (parts.empty()) return std::unexpected(refusal(FileError::Code::notAFile, shown, "open"));

  Descriptor current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return std::unexpected(FileError::fromErrno(errno, folder, "open"));
  fs::path walked = folder;
  // Opens all parts but the last: for "media/screen.mov" the loop opens "media" and leaves
  // "screen.mov" for the final open.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    walked /= parts[i];
    // O_NOFOLLOW guards only the last component of the name it is given, so each part needs an
    // open of its own; opening the joined path at once would follow links in the middle.
    Descriptor next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::unexpected(openFailure(current.get(), parts[i], errno, walked));
    current = std::move(next);
  }
  // Non-blocking, so a FIFO cannot hold the open.
  Descriptor fd(::openat(current.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(openFailure(current.get(), parts.back(), errno, shown));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(FileError::fromErrno(errno, shown, "stat"));
  if (!S_ISREG(info.st_mode)) return std::unexpected(refusal(FileError::Code::notAFile, shown, "open"));
  // The flag was needed only for the open, so it is cleared before any read.
  if (const int status = ::fcntl(fd.get(), F_GETFL); status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return ContainedFile(fd.release(), shown, static_cast<std::uintmax_t>(info.st_size));
}

// Other refusals share the notAFile code, so the operation text is what tells a link from them.
bool ContainedFile::isLink(const FileError& error) { return error.code == FileError::Code::notAFile && error.operation == kFollowLink; }

// Leaves -1 in the source, so only the new object closes the descriptor.
ContainedFile::ContainedFile(ContainedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

// The file held before goes to `other` and stays open until that object is destroyed.
ContainedFile& ContainedFile::operator=(ContainedFile&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  std::swap(size_, other.size_);
  return *this;
}

ContainedFile::~ContainedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, FileError> ContainedFile::read(std::uintmax_t maxBytes) {
  if (size_ > maxBytes) return std::unexpected(refusal(FileError::Code::tooLarge, path_, "read"));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size_));
  char buffer[65536];
  for (off_t offset = 0;;) {
    // `offset` advances by what was actually read, so a short read simply continues from there.
    const ssize_t count = ::pread(fd_, buffer, sizeof buffer, offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError::fromErrno(errno, path_, "read"));
    }
    if (count == 0) break;
    // The file may grow after the size was taken.
    if (bytes.size() + static_cast<std::size_t>(count) > maxBytes) return std::unexpected(refusal(FileError::Code::tooLarge, path_, "read"));
    bytes.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
  return bytes;
}

std::expected<void, FileError> ContainedFile::copyTo(const fs::path& destination) {
  // O_EXCL fails with EEXIST if anything, even a dangling link, has this name. `fail` is defined
  // after this check, so its unlink is not reached for an entry that was already there.
  Descriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return std::unexpected(FileError::fromErrno(errno, destination, "create"));
  // `error` is taken by value at the call, before unlink can change errno.
  auto fail = [&](int error, const fs::path& path, const char* operation) {
    ::unlink(destination.c_str());
    return std::unexpected(FileError::fromErrno(error, path, operation));
  };
  std::vector<char> buffer(1 << 20);
  for (off_t offset = 0;;) {
    const ssize_t count = ::pread(fd_, buffer.data(), buffer.size(), offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(errno, path_, "read");
    }
    if (count == 0) break;
    // A write may take fewer bytes than offered: if 600 of 1000 go out, `done` is 600 and the next
    // pass offers the remaining 400.
    for (ssize_t done = 0; done < count;) {
      const ssize_t written = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(count - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail(errno, destination, "write");
      }
      done += written;
    }
    offset += count;
  }
  if (::fsync(out.get()) != 0) return fail(errno, destination, "fsync");
  // Closed by hand because close can still report a write error; releasing first keeps the
  // destructor from closing the same number again.
  if (::close(out.release()) != 0) return fail(errno, destination, "close");
  return {};
}

}  // namespace qf
