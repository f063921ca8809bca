#include "looks/BuiltInWallpapers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "looks/SavedLook.h"
#include "support/TempDir.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// The default look's wallpaper is a picture drawn into the resources on first use, found by the
// name every new project stores; it is neither black nor flat.
TEST(BuiltInWallpapers, TheDefaultLooksWallpaperIsDrawnAndFoundByItsStoredName) {
  test::TempDir resources;
  const auto stored = SavedLook::builtInDefault().settings.wallpaperBundle;
  ASSERT_TRUE(stored);
  EXPECT_FALSE(BuiltInWallpapers::resolve(*stored, resources.path()));  // nothing drawn yet

  ASSERT_TRUE(BuiltInWallpapers::ensureDrawn(resources.path()));
  const auto file = BuiltInWallpapers::resolve(*stored, resources.path());
  ASSERT_TRUE(file);
  const QImage image(QString::fromStdString(file->string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 1920);
  const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
  EXPECT_GT(centre.lightness(), 100);
  EXPECT_NE(image.pixelColor(image.width() / 10, image.height() / 10), image.pixelColor(image.width() * 9 / 10, image.height() * 9 / 10));

  // Every drawn file is found by its stored name; a second call leaves the drawn files alone.
  const auto written = fs::last_write_time(*file);
  ASSERT_TRUE(BuiltInWallpapers::ensureDrawn(resources.path()));
  EXPECT_EQ(fs::last_write_time(*file), written);
  for (const auto& name : BuiltInWallpapers::fileNames())
    EXPECT_TRUE(BuiltInWallpapers::resolve("BgWallpaper/" + name, resources.path())) << name;
}

// A stored name comes from a project document: it never reaches outside the wallpaper folder.
TEST(BuiltInWallpapers, NamesThatLeaveTheFolderAreRefused) {
  test::TempDir resources;
  ASSERT_TRUE(BuiltInWallpapers::ensureDrawn(resources.path()));
  {
    std::ofstream outside(resources / "secret.jpg");
    outside << "not a wallpaper";
  }
  fs::create_symlink(resources / "secret.jpg", resources / "BgWallpaper" / "link.jpg");
  for (const std::string& name : std::vector<std::string>{"BgWallpaper/../secret.jpg", "BgWallpaper//etc/passwd", "BgWallpaper/", "BgWallpaper/link.jpg",
                                 "secret.jpg", "/BgWallpaper/Dusk.jpg", "BgWallpaper/./Dusk.jpg", "BgWallpaper/missing.jpg",
                                 std::string("BgWallpaper/Dusk.jpg\0x", 22)})
    EXPECT_FALSE(BuiltInWallpapers::resolve(name, resources.path())) << name;
}

}  // namespace
}  // namespace qf
