#pragma once
// The images a project's look names by path (a custom wallpaper, a watermark file), as an export
// loads them. A project document is outside input: a path in it is used only when it names a
// regular file on a local volume, never a device, a FIFO, a folder or a network mount.
#include <QImage>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qf {

bool isLocalRegularFile(const std::filesystem::path& path);

// The user's wallpaper when it loads, else the named wallpaper that `bundledWallpaper` finds among
// the application's own resources; a null image when neither loads.
QImage loadWallpaperImage(const std::optional<std::string>& predefinedName,
                          const std::optional<std::filesystem::path>& userCustomWallpaper,
                          const std::function<std::optional<std::filesystem::path>(const std::string&)>& bundledWallpaper);

}  // namespace qf
