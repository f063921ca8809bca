#pragma once
// A package built under a hidden name beside its destination and renamed into place only once it
// is whole, so a copy cut short (the process killed, the disk full) never looks like a project and
// never takes the name the user chose. Each copy in progress is recorded in a folder of ours, so
// one a killed process left behind is found and removed at the next start: only a folder we
// recorded, still the same folder (device, inode, birth time), a real folder owned by this user,
// and whose record no running copy holds locked (another Quillframe window may be saving).
#include "model/ProjectPackageIdentity.h"
#include "platform/system/Files.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qf {

class StagedPackage {
public:
  // Application Support/"Unfinished Copies".
  static std::filesystem::path defaultRecordFolder();

  // Records the copy, then names its hidden folder beside `destination`; creates no folder.
  static std::expected<StagedPackage, FileError> begin(const std::filesystem::path& recordFolder, const std::filesystem::path& destination);

  StagedPackage(StagedPackage&& other) noexcept;
  StagedPackage& operator=(StagedPackage&&) = delete;
  StagedPackage(const StagedPackage&) = delete;
  ~StagedPackage();

  const std::filesystem::path& stagingURL() const { return stagingURL_; }
  const std::filesystem::path& destination() const { return destination_; }

  // Once the folder exists: what proves later that it is still the one made here.
  std::expected<void, FileError> claim(const ProjectPackageIdentity& identity);
  // Renames the folder to the destination, never over anything already there, and forgets it.
  std::expected<void, FileError> commit();
  // Forgets the copy; the caller has removed (or kept on purpose) what it made. Done on destruction too.
  void abandon();

  // Removes the recorded copies that are still ours and forgets every record; answers how many
  // folders went. Called once at start, before anything else may begin a copy.
  static int removeLeftovers(const std::filesystem::path& recordFolder);

private:
  StagedPackage(std::filesystem::path record, std::filesystem::path staging, std::filesystem::path destination)
      : recordURL_(std::move(record)), stagingURL_(std::move(staging)), destination_(std::move(destination)) {}
  std::expected<void, FileError> writeRecord(const std::optional<ProjectPackageIdentity>& identity) const;

  // The record, open and locked while this copy lives.
  int recordFd_ = -1;
  std::filesystem::path recordURL_;
  std::filesystem::path stagingURL_;
  std::filesystem::path destination_;
};

}  // namespace qf
