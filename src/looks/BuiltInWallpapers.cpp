/*
 * Paints a fixed set of wallpapers from gradient recipes and maps stored names to files on disk.
 * The one-argument resolve finds the resource folder, has ensureDrawn fill it if needed, then
 * passes the name to the two-argument resolve, which checks its text first and its real location
 * on disk second. Drawing happens once per resource folder: the finished folder's existence is the
 * only sign that the work is done.
 */
#include "looks/BuiltInWallpapers.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <mutex>

#include <unistd.h>

#include "looks/CursorPackArtwork.h"

namespace qf::BuiltInWallpapers {

namespace {

struct Blob {
  double x, y, radius;  // fractions of the picture's width
  QColor colour;
};

// A vertical wash from top to bottom with glows painted over it in list order.
struct Recipe {
  std::string fileName;
  QColor top, bottom;
  std::vector<Blob> blobs;
};

// The order matters, because fileNames hands it on with the default first. A changed or added
// recipe is not drawn into a wallpaper folder that already exists.
const std::vector<Recipe>& recipes() {
  static const std::vector<Recipe> list{
      {"macos-bigsur-color-light.jpg",
       QColor(236, 241, 255),
       QColor(255, 236, 226),
       {{0.18, 0.22, 0.55, QColor(118, 164, 255, 190)},
        {0.82, 0.30, 0.50, QColor(255, 146, 196, 170)},
        {0.55, 0.95, 0.60, QColor(255, 196, 120, 170)},
        {0.05, 0.95, 0.40, QColor(140, 226, 214, 150)}}},
      {"Dusk.jpg",
       QColor(36, 30, 74),
       QColor(196, 92, 112),
       {{0.25, 0.75, 0.55, QColor(255, 140, 90, 150)}, {0.85, 0.20, 0.45, QColor(110, 90, 220, 170)}}},
      {"Lagoon.jpg",
       QColor(12, 70, 96),
       QColor(40, 170, 160),
       {{0.75, 0.70, 0.55, QColor(120, 230, 200, 140)}, {0.15, 0.15, 0.45, QColor(40, 110, 200, 160)}}},
      {"Graphite.jpg",
       QColor(46, 48, 54),
       QColor(24, 25, 28),
       {{0.30, 0.25, 0.60, QColor(90, 96, 110, 120)}, {0.80, 0.85, 0.50, QColor(70, 74, 86, 110)}}},
  };
  return list;
}

// Judges the text alone, without touching the disk. A trailing slash yields an empty last part and
// is refused, and "BgWallpaper//etc/passwd" leaves the absolute "/etc/passwd" once the prefix is
// cut.
bool staysInside(const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative)
    if (part == ".." || part == "." || part.empty()) return false;
  return true;
}

}  // namespace

const std::vector<std::string>& fileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& recipe : recipes()) out.push_back(recipe.fileName);
    return out;
  }();
  return names;
}

QImage draw(std::string_view fileName, QSize size) {
  const auto found = std::find_if(recipes().begin(), recipes().end(), [&](const Recipe& r) { return r.fileName == fileName; });
  if (found == recipes().end() || size.isEmpty()) return {};
  // The pixels start uninitialised; the opaque wash covers them all before the glows blend in.
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient wash(0, 0, 0, size.height());
  wash.setColorAt(0, found->top);
  wash.setColorAt(1, found->bottom);
  painter.fillRect(image.rect(), wash);
  const double w = size.width();
  for (const Blob& blob : found->blobs) {
    // Only y scales with the height; x and the radius scale with the width, which keeps the glow
    // circular. At 2560x1600 a blob at 0.25, 0.75 with radius 0.55 is centred on (640, 1200) and
    // reaches 1408 pixels.
    const QPointF centre(blob.x * w, blob.y * size.height());
    QRadialGradient glow(centre, blob.radius * w);
    // Both ends of the glow share one RGB value, so only the alpha falls towards the rim. Beyond
    // the rim the gradient stays transparent, which is why the whole picture can be filled.
    QColor clear = blob.colour;
    clear.setAlpha(0);
    glow.setColorAt(0, blob.colour);
    glow.setColorAt(1, clear);
    painter.fillRect(image.rect(), glow);
  }
  return image;
}

bool ensureDrawn(const std::filesystem::path& resourceFolder) {
  const auto folder = resourceFolder / kFolderName;
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return true;
  // Drawn beside the folder and moved into place whole, so a second process never sees half of it.
  const auto drawing = resourceFolder / (std::string(kFolderName) + ".drawing-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left. An error here is overwritten by
  // the next call, so only a failure to create the folder ends the attempt.
  std::filesystem::remove_all(drawing, error);
  std::filesystem::create_directories(drawing, error);
  if (error) return false;
  for (const auto& name : fileNames()) {
    if (!draw(name, QSize(2560, 1600)).save(QString::fromStdString((drawing / name).string()), "JPG", 92)) {
      std::filesystem::remove_all(drawing, error);
      return false;
    }
  }
  // Fails if another process has put its filled folder in place first. The copy drawn here is then
  // removed, and the final check still reports success.
  std::filesystem::rename(drawing, folder, error);
  if (error) std::filesystem::remove_all(drawing, error);
  return std::filesystem::is_directory(folder, error);
}

std::optional<std::filesystem::path> resolve(std::string_view storedName, const std::filesystem::path& resourceFolder) {
  const std::string prefix = std::string(kFolderName) + "/";
  if (!storedName.starts_with(prefix) || storedName.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path relative(std::string(storedName.substr(prefix.size())));
  if (!staysInside(relative)) return std::nullopt;
  std::error_code error;
  // Needs the folder to exist, so a name resolves to nothing before the wallpapers are drawn.
  const auto folder = std::filesystem::canonical(resourceFolder / kFolderName, error);
  if (error) return std::nullopt;
  const auto file = std::filesystem::weakly_canonical(folder / relative, error);
  if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
  // A link in the folder must not lead out of it.
  const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  // The paths are compared part by part, so a sibling folder whose name merely begins with the
  // same letters does not count as inside.
  if (end != folder.end()) return std::nullopt;
  return file;
}

std::optional<std::filesystem::path> resolve(std::string_view storedName) {
  const auto folder = CursorPackArtwork::resourceFolder();
  if (!folder) return std::nullopt;
  // Threads share one process id and so one drawing folder; the lock keeps them from deleting each
  // other's files.
  static std::mutex drawing;
  {
    std::lock_guard lock(drawing);
    // The result can be ignored: without the folder, the resolve below returns nothing.
    ensureDrawn(*folder);
  }
  return resolve(storedName, *folder);
}

}  // namespace qf::BuiltInWallpapers
