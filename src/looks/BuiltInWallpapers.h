#pragma once
// The wallpapers that come with the application: drawn by this code into the "BgWallpaper" folder
// of the application's resources on first use, and found there by the name a look stores
// ("BgWallpaper/" followed by the file's path in that folder). The default look names
// "BgWallpaper/macos-bigsur-color-light.jpg", a name stored projects rely on.
#include <QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::BuiltInWallpapers {

inline constexpr std::string_view kFolderName = "BgWallpaper";

// The file names drawn into the folder, the default first.
const std::vector<std::string>& fileNames();
// The picture of one of `fileNames`, at `size`; null for another name.
QImage draw(std::string_view fileName, QSize size);

// Draws every wallpaper into `resourceFolder`/BgWallpaper unless that folder exists already.
// False when a file could not be written.
bool ensureDrawn(const std::filesystem::path& resourceFolder);

// The file a stored name means inside `resourceFolder`: only "BgWallpaper/<relative path>" naming a
// regular file that lies inside that folder (no "..", no absolute path, no link out of it).
std::optional<std::filesystem::path> resolve(std::string_view storedName, const std::filesystem::path& resourceFolder);
// The same in the application's resources, drawing them first when absent. Any thread.
std::optional<std::filesystem::path> resolve(std::string_view storedName);

}  // namespace qf::BuiltInWallpapers
