/*
 * Tracks a package being saved by pairing a hidden folder with a small JSON record whose file lock
 * says the copy is alive. begin() writes the record, claim() adds the folder's identity to it, and
 * commit() or abandon() deletes it. The open descriptor carries the lock, so a killed process
 * loses it and its record becomes free for removeLeftovers() to act on. That sweep deletes a
 * folder only after checks on its name, type, owner and any recorded identity.
 */
#include "project/StagedPackage.h"

#include "platform/system/Folders.h"
#include "platform/system/Json.h"
#include "platform/system/Log.h"
#include "project/ProjectLog.h"
#include "platform/system/Uuid.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qf {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxRecordBytes = 64 * 1024;

}  // namespace

fs::path StagedPackage::defaultRecordFolder() { return Folders::applicationSupport() / "Unfinished Copies"; }

// The record and the hidden folder share one token, and the folder's name sits in the
// destination's own parent so that commit() is a plain rename. For "/a/Copy" the staging path is
// "/a/.Copy.saving-" followed by the token.
std::expected<StagedPackage, FileError> StagedPackage::begin(const fs::path& recordFolder, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(recordFolder, ec);
  if (ec) return std::unexpected(FileError::fromErrno(ec.value(), recordFolder, "create folder"));
  const std::string token = Uuid::random().toString();
  fs::path target = destination;
  // A trailing slash leaves no filename: "/a/Copy/" becomes "/a/Copy" here. Without this the
  // staging path would lie inside the destination.
  if (!target.has_filename()) target = target.parent_path();
  StagedPackage staged(recordFolder / (token + ".json"), target.parent_path() / ("." + target.filename().string() + ".saving-" + token), target);
  // Recorded before the folder exists, so a kill at any later moment leaves a record to find it by.
  staged.recordFd_ = ::open(staged.recordURL_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (staged.recordFd_ < 0) {
    const int error = errno;
    // Cleared so the destructor's abandon() does not delete a file this call failed to create,
    // such as one O_EXCL found already there.
    staged.recordURL_.clear();
    return std::unexpected(FileError::fromErrno(error, recordFolder / (token + ".json"), "create"));
  }
  ::flock(staged.recordFd_, LOCK_EX);
  if (auto written = staged.writeRecord(std::nullopt); !written) return std::unexpected(written.error());
  return staged;
}

// A moved-from path may keep its text, so the source's record path is cleared outright; otherwise
// its destructor would delete the record the new object now owns.
StagedPackage::StagedPackage(StagedPackage&& other) noexcept
    : recordFd_(std::exchange(other.recordFd_, -1)),
      recordURL_(std::move(other.recordURL_)),
      stagingURL_(std::move(other.stagingURL_)),
      destination_(std::move(other.destination_)) {
  other.recordURL_.clear();
}

StagedPackage::~StagedPackage() { abandon(); }

std::expected<void, FileError> StagedPackage::writeRecord(const std::optional<ProjectPackageIdentity>& identity) const {
  Json record{{"stagingURL", stagingURL_.string()}, {"destination", destination_.string()}};
  if (identity)
    record["identity"] = Json{{"device", identity->device}, {"inode", identity->inode}, {"birthTimeNanoseconds", identity->birthTimeNanoseconds}};
  auto text = toCompactJson(record);
  if (!text) return std::unexpected(FileError{FileError::Code::ioFailure, 0, recordURL_, "encode"});
  // Rewritten in place: the lock stays on the one file.
  if (::ftruncate(recordFd_, 0) != 0 || ::pwrite(recordFd_, text->data(), text->size(), 0) != static_cast<ssize_t>(text->size()) ||
      ::fsync(recordFd_) != 0)
    return std::unexpected(FileError::fromErrno(errno, recordURL_, "write"));
  return {};
}

std::expected<void, FileError> StagedPackage::claim(const ProjectPackageIdentity& identity) { return writeRecord(identity); }

std::expected<void, FileError> StagedPackage::commit() {
  // RENAME_NOREPLACE makes the check for a taken name and the rename one step. A failure returns
  // with the record and lock untouched, so commit() can be tried again.
  if (::renameat2(AT_FDCWD, stagingURL_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(FileError::fromErrno(errno, destination_, "move into place"));
  // Syncs the parent folder, which holds the renamed entry, before the record goes. Failing to
  // open it does not fail a rename already done.
  if (const int folder = ::open(destination_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  abandon();
  return {};
}

// A second call does nothing, since both members are emptied. The record is unlinked before the
// descriptor closes, so the lock holds until the name is gone.
void StagedPackage::abandon() {
  if (!recordURL_.empty()) {
    std::error_code ec;
    fs::remove(recordURL_, ec);
    recordURL_.clear();
  }
  if (recordFd_ >= 0) ::close(std::exchange(recordFd_, -1));
}

int StagedPackage::removeLeftovers(const fs::path& recordFolder) {
  std::error_code ec;
  int removed = 0;
  // A missing record folder sets ec, which skips the loop and answers 0.
  for (fs::directory_iterator it(recordFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path recordURL = it->path();
    if (recordURL.extension() != ".json") continue;
    // A record another window holds locked is a copy still being made.
    const int held = ::open(recordURL.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (held < 0) continue;
    // The lock belongs to the open file and not to the process, so a copy held by this same
    // process also counts as in use.
    const bool inUse = ::flock(held, LOCK_EX | LOCK_NB) != 0;
    struct CloseOnExit {
      int fd;
      ~CloseOnExit() { ::close(fd); }
    } closer{held};
    if (inUse) continue;
    auto bytes = readFile(recordURL, kMaxRecordBytes, ReadOptions::noFinalSymlink);
    std::optional<Json> record;
    if (bytes) {
      if (auto parsed = parseJson(*bytes)) record = std::move(*parsed);
    }
    std::error_code ignored;
    // Deleted before the folder is checked, so each record is tried once: a folder kept below is
    // not looked at again by a later sweep.
    fs::remove(recordURL, ignored);
    if (!record || !record->is_object() || !record->contains("stagingURL") || !(*record)["stagingURL"].is_string()) continue;
    const fs::path staging = (*record)["stagingURL"].get<std::string>();
    // Only a hidden folder of the name we give, never a link, and this user's.
    struct stat info {};
    if (!staging.filename().string().starts_with(".") || staging.filename().string().find(".saving-") == std::string::npos) continue;
    if (::lstat(staging.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    const auto identity = ProjectPackageIdentity::read(staging);
    // A copy killed before claim() has no identity in its record, and then name, type and owner
    // decide alone.
    if (const auto recorded = record->find("identity"); recorded != record->end() && recorded->is_object()) {
      const ProjectPackageIdentity expected{recorded->value("device", std::uint64_t{0}), recorded->value("inode", std::uint64_t{0}),
                                            recorded->value("birthTimeNanoseconds", std::int64_t{0})};
      if (!identity || *identity != expected) {
        projectStoreLog().error("[PROJECT] Kept an unfinished copy that is no longer the folder we made", {privateField("path", staging.string())});
        continue;
      }
    }
    fs::remove_all(staging, ignored);
    if (ignored) {
      projectStoreLog().error("[PROJECT] Failed to remove an unfinished copy", {{"error", ignored.message()}});
      continue;
    }
    projectStoreLog().info("[PROJECT] Removed an unfinished copy left by an interrupted save", {privateField("path", staging.string())});
    ++removed;
  }
  return removed;
}

}  // namespace qf
