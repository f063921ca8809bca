/*
 * Picks the application's folders from environment variables and Qt's standard locations, falling
 * back to the home folder. Documents, videos and logs are just worked out as paths, while
 * application support and the private temporary folder are also created. The temporary folder goes
 * under the runtime folder when that passes its checks, and its path is kept in a static for the
 * rest of the process.
 */
#include "platform/system/Folders.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace qf {

namespace {

// An empty HOME counts as unset. The path is not checked for existence.
std::filesystem::path home() {
  if (const char* value = std::getenv("HOME"); value && *value) return value;
  return QDir::homePath().toStdString();
}

// create_directories returns true when it made the folder, so one that already existed keeps its
// permissions. Errors stay in `ec` and the path is returned regardless, so a failure surfaces when
// the folder is used.
std::filesystem::path ensure(const std::filesystem::path& folder, std::filesystem::perms perms) {
  std::error_code ec;
  if (std::filesystem::create_directories(folder, ec)) std::filesystem::permissions(folder, perms, ec);
  return folder;
}

}  // namespace

std::filesystem::path Folders::applicationSupport() {
  auto location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  std::filesystem::path folder = location.empty() ? home() / ".local/share/quillframe" : std::filesystem::path(location);
  return ensure(folder, std::filesystem::perms::owner_all);
}

std::filesystem::path Folders::documents() {
  auto location = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
  return location.empty() ? home() / "Documents" : std::filesystem::path(location);
}

std::filesystem::path Folders::videosOrHome() {
  return existingOrHome(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString());
}

// The error-code overload turns a failed lookup into false, so an unreadable path leads to home
// instead of an exception.
std::filesystem::path Folders::existingOrHome(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) return folder;
  return home();
}

std::filesystem::path Folders::logs() {
  if (const char* value = std::getenv("QF_LOG_DIR"); value && *value) return value;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state && state[0] == '/')
    return std::filesystem::path(state) / "quillframe" / "logs";
  return home() / ".local/state/quillframe/logs";
}

std::filesystem::path Folders::privateTemporary() {
  static std::once_flag once;
  static std::filesystem::path folder;
  // If the lambda throws, the flag stays unset and the next call tries again; `folder` is assigned
  // after mkdtemp has succeeded.
  std::call_once(once, [] {
    const std::filesystem::path parent = trustedRuntime().value_or(std::filesystem::temp_directory_path());
    std::string pattern = (parent / "quillframe-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a private temporary folder");
    folder = pattern;
  });
  return folder;
}

// Mode 0700 passes because 0700 & 077 is 0; mode 0750 leaves 050 and is refused.
std::optional<std::filesystem::path> Folders::trustedRuntime() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  struct stat info {};
  // Only a runtime folder that is ours and closed to others is trusted.
  if (::stat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
    return std::nullopt;
  return std::filesystem::path(runtime);
}

}  // namespace qf
