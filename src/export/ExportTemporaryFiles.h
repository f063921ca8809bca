#pragma once
// The writer's temporary file. An export never writes into its destination: the writer's file
// lives in the temporary folder, the second audio pass writes a hidden file beside the
// destination (`makeExportTempURL`), and every one of them is removed when the run ends
// (`removeExportTemporaryFiles`), never the destination itself.
#include <filesystem>

#include "export/ExportDestinationProtection.h"

namespace qf {

// The temporary folder, "export-" + a new upper-case UUID + "." + extension. Creates nothing.
std::filesystem::path makeWriterTempURL(const std::filesystem::path& temporaryFolder, const char* extension);

// Held for as long as an export runs: a locked "export-<UUID>.lock" beside the writer's file, so
// a start of the application meanwhile (another window) knows the file is in use.
class ExportTemporaryFileLock {
public:
  explicit ExportTemporaryFileLock(const std::filesystem::path& writerTempURL);
  ExportTemporaryFileLock(ExportTemporaryFileLock&& other) noexcept;
  ExportTemporaryFileLock& operator=(ExportTemporaryFileLock&&) = delete;
  ExportTemporaryFileLock(const ExportTemporaryFileLock&) = delete;
  ~ExportTemporaryFileLock();

private:
  std::filesystem::path lockURL_;
  int fd_ = -1;
};

// Removes the writer's files that a killed export left in the temporary folder: only names this
// program gives ("export-<UUID>.mp4", ".mov" and their ".lock"), only this user's regular files,
// and only where no running export holds the lock. Answers how many files went.
int removeExportLeftovers(const std::filesystem::path& temporaryFolder);

}  // namespace qf
