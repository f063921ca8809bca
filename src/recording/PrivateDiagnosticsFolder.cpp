/*
 * Picks the folder for this user's diagnostics records and makes it fit for them. choose() tries
 * the application's own folder first, then one in the runtime folder, and ends with a temporary
 * one. refusal() creates the folder and closes it to others as well as judging it, so a call can
 * change the disk. Landing on a fallback is logged with the reason.
 */
#include "recording/PrivateDiagnosticsFolder.h"

#include "platform/system/Folders.h"
#include "recording/ScreenRecorderLogText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qf::private_diagnostics_folder {
namespace fs = std::filesystem;

std::optional<std::string> refusal(const fs::path& folder) {
  // A failure here is not reported at once: lstat below judges what is really there, and does not
  // follow a link in the last place.
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::string("cannot be made: ") + std::strerror(errno);
  if (S_ISLNK(info.st_mode)) return std::string("is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return std::string("is not a folder");
  if (info.st_uid != ::getuid()) return std::string("belongs to another user");
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return std::string("cannot be closed to other users: ") + std::strerror(errno);
  return std::nullopt;
}

fs::path choose() {
  std::string reason;
  try {
    const fs::path preferred = Folders::applicationSupport() / "Diagnostics";
    const auto refused = refusal(preferred);
    if (!refused) return preferred;
    reason = preferred.string() + " " + *refused;
  } catch (const std::exception& error) {
    reason = error.what();
  }
  fs::path fallback;
  if (auto runtime = Folders::trustedRuntime()) {
    fallback = *runtime / "quillframe" / "Diagnostics";
    if (auto refused = refusal(fallback)) fallback.clear();
  }
  if (fallback.empty()) {
    fallback = Folders::privateTemporary() / "Diagnostics";
    refusal(fallback);
  }
  screenRecorderLog().error("[RECORDING_TERMINATION_DIAGNOSTICS] Diagnostics folder not usable",
                            {{"reason", reason}, {"fallback", fallback.string()}});
  return fallback;
}

}  // namespace qf::private_diagnostics_folder
