/*
 * These tests cover assets as values and JSON, their copies on disk, the file cache and the image
 * size bounds. Files go into temporary folders, apart from the default-folder test, which uses the
 * real one. The cache and its read counter are shared by the whole process, so counts are compared
 * with a starting value.
 */
#include "looks/BoundedImage.h"
#include "looks/LookAsset.h"
#include "platform/system/Sha256.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace qf {
namespace {

std::string pngBytes(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  // A new QImage has uninitialised pixels, so it is filled before being encoded.
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(LookAsset, EqualityAndJsonUseTheBytes) {
  LookAsset a{"wall.png", "\x01\x02\xff"};
  LookAsset b{"other.jpg", "\x01\x02\xff"};
  EXPECT_EQ(a, b);
  Json json = a;
  // The bytes 01 02 ff split into the six-bit groups 0, 16, 11 and 63, which Base64 writes as A,
  // Q, L and /.
  EXPECT_EQ(json["data"], "AQL/");
  auto back = LookAsset::decode(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->filename, "wall.png");
  EXPECT_EQ(back->data, a.data);
  EXPECT_FALSE(LookAsset::decode(Json{{"filename", "x"}, {"data", "not base64!"}}));
  EXPECT_FALSE(LookAsset::decode(Json{{"data", "AQL/"}}));
}

TEST(LookAsset, MaterializedNamesComeFromContentAndExtension) {
  test::TempDir dir;
  LookAsset png{"a.png", "same bytes"}, otherName{"b.png", "same bytes"}, jpeg{"a.jpeg", "same bytes"}, bare{"README", "same bytes"};
  auto first = png.materialize(dir.path());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->filename(), toHex(sha256("same bytes")) + "-asset.png");
  EXPECT_EQ(*otherName.materialize(dir.path()), *first);
  EXPECT_NE(*jpeg.materialize(dir.path()), *first);
  EXPECT_EQ((*bare.materialize(dir.path()))->filename().string(), toHex(sha256("same bytes")) + "-asset");
  // Four assets make three files: the two png names share one, while the jpeg and the bare name
  // each get their own.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);

  // An unchanged file is left alone.
  auto before = std::filesystem::last_write_time(**first);
  // The pause gives a rewrite a visibly later modification time, so the comparison below would
  // notice it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(png.materialize(dir.path()));
  EXPECT_EQ(std::filesystem::last_write_time(**first), before);

  // The star unwraps the expected, so this checks the inner optional: the call succeeds but yields
  // no path.
  EXPECT_FALSE(*png.materialize(std::nullopt));
}

// The text after the last dot is "\evil" in the first name and "p\ng" in the second. Both hold a
// backslash, which is refused.
TEST(LookAsset, NamesCarryingPathSyntaxAreRefused) {
  test::TempDir dir;
  for (const char* name : {"x.png\\..\\evil", "x.p\\ng"}) {
    LookAsset asset{name, "bytes"};
    EXPECT_FALSE(asset.materialize(dir.path())) << name;
  }
  // A name whose directory part has dots keeps only its own extension.
  LookAsset nested{"../../etc/passwd", "bytes"};
  // The last dot comes before the last slash, so there is no extension and the file is named by
  // its hash and "-asset".
  auto written = nested.materialize(dir.path());
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)->parent_path(), dir.path());
}

TEST(LookAsset, DefaultFolderIsPrivate) {
  auto folder = lookAssetsDirectory();
  EXPECT_EQ(folder.filename(), "Quillframe-LookAssets-v1");
  EXPECT_NE(folder.parent_path(), std::filesystem::temp_directory_path());
  LookAsset asset{"a.png", "private"};
  auto written = asset.materialize(folder);
  ASSERT_TRUE(written);
  auto perms = std::filesystem::status(folder).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);
  // This folder outlives the test, so the file is removed by hand.
  std::filesystem::remove(**written);
}

TEST(LookAssetDataCache, ReadsAnUnchangedFileOnce) {
  test::TempDir dir;
  auto path = dir / "image.png";
  writeText(path, "first");
  auto reads = LookAssetDataCache::diskReadCount();
  EXPECT_EQ(*LookAssetDataCache::data(path), "first");
  EXPECT_EQ(*LookAssetDataCache::data(path), "first");
  EXPECT_EQ(LookAssetDataCache::diskReadCount(), reads + 1);
  // The new text has 14 bytes against 5, so the stamp differs even if both writes get the same
  // modification time.
  writeText(path, "second, longer");
  EXPECT_EQ(*LookAssetDataCache::data(path), "second, longer");
  EXPECT_FALSE(LookAssetDataCache::data(dir / "missing.png"));

  auto loaded = LookAsset::load(path, std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->filename, "image.png");
  LookAsset fallback{"kept.png", "old bytes"};
  auto kept = LookAsset::load(dir / "gone.png", fallback);
  // The fallback comes back whole, with its own file name and not that of the path asked for.
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->filename, "kept.png");
  auto missing = LookAsset::load(dir / "gone.png", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, FileError::Code::notFound);
  EXPECT_EQ(missing.error().path, dir / "gone.png");
}

// The byte figures count four bytes a pixel. 16384 × 1024 is also exactly 64 MiB, while 16385 × 1
// is small in bytes and fails on its side length alone.
TEST(BoundedImage, RefusesImagesBeyondTheBounds) {
  EXPECT_TRUE(BoundedImage::isWithinBounds(16384, 1024));
  EXPECT_FALSE(BoundedImage::isWithinBounds(16385, 1));
  EXPECT_FALSE(BoundedImage::isWithinBounds(8192, 8192));  // 256 MiB of pixels
  EXPECT_TRUE(BoundedImage::isWithinBounds(4096, 4096));   // exactly 64 MiB
  auto small = BoundedImage::decode(pngBytes(4, 3));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 4);
  auto huge = BoundedImage::decode(pngBytes(16385, 1));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().code, ImageReadError::Code::tooLarge);
  EXPECT_FALSE(BoundedImage::decode("not an image"));
  EXPECT_FALSE(BoundedImage::read("/nonexistent/file.png"));
}

}  // namespace
}  // namespace qf
