/*
 * Decides whether a path may be read as a look image and loads the wallpaper, trying the user's
 * file before the bundled one and returning a null image if both fail.
 */
#include "export/ExportLookImages.h"

#include "capture/VolumeClassProbe.h"

#include <QString>

#include <system_error>

namespace qf {

namespace fs = std::filesystem;

bool isLocalRegularFile(const fs::path& path) {
  if (!path.is_absolute()) return false;
  std::error_code error;
  // Symbolic links are resolved first, so the type and volume checks apply to the target.
  const fs::path resolved = fs::canonical(path, error);
  if (error || !fs::is_regular_file(fs::status(resolved, error)) || error) return false;
  const auto flags = VolumeClassProbe::readVolumeFlags(resolved);
  // Unreadable volume flags refuse the path.
  return flags && flags->isLocal != false;
}

QImage loadWallpaperImage(const std::optional<std::string>& predefinedName, const std::optional<fs::path>& userCustomWallpaper,
                          const std::function<std::optional<fs::path>(const std::string&)>& bundledWallpaper) {
  if (userCustomWallpaper && isLocalRegularFile(*userCustomWallpaper)) {
    QImage image(QString::fromStdString(userCustomWallpaper->string()));
    // A file that does not decode falls through to the bundled wallpaper.
    if (!image.isNull()) return image;
  }
  if (predefinedName && bundledWallpaper) {
    if (auto bundled = bundledWallpaper(*predefinedName)) {
      QImage image(QString::fromStdString(bundled->string()));
      if (!image.isNull()) return image;
    }
  }
  return {};
}

}  // namespace qf
