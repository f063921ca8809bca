#pragma once
// Where the application keeps its files: Application Support (its own data), Documents (the
// user's recordings), the log folder and a private temporary folder.
#include <filesystem>
#include <optional>

namespace qf {

class Folders {
public:
  // QStandardPaths::AppDataLocation, created on first use (0700).
  static std::filesystem::path applicationSupport();
  // The user's Documents folder (home/Documents when the desktop names none).
  static std::filesystem::path documents();
  // Where a file dialog starts for a movie: the user's videos folder when it exists, else home (a
  // dialog given a missing folder would start in the working folder).
  static std::filesystem::path videosOrHome();
  // Where the Open dialog starts: `folder` when it exists, else home.
  static std::filesystem::path existingOrHome(const std::filesystem::path& folder);
  // $XDG_STATE_HOME/quillframe/logs, or ~/.local/state/quillframe/logs; QF_LOG_DIR overrides.
  static std::filesystem::path logs();
  // A folder only this user can enter (0700), made with mkdtemp once per process under
  // $XDG_RUNTIME_DIR or the system temporary folder, so no other user can guess or pre-create it.
  // Throws std::runtime_error when no such folder can be made.
  static std::filesystem::path privateTemporary();
  // $XDG_RUNTIME_DIR when it is this user's and closed to others, else nothing: the one place that
  // lasts across this user's starts and that no other user can enter.
  static std::optional<std::filesystem::path> trustedRuntime();
};

}  // namespace qf
