/*
 * Tests the cache against generated artwork in a temporary folder and against the artwork built
 * into the application. The generated files have known colours and sizes, so sharing and fallback
 * show up as equal or different bitmaps. The built-in files are also checked for size, for a
 * visible hotspot and for being distinct from each other. The last test calls the image
 * preparation directly with input it must refuse.
 */
#include "capture/CursorPreviewImageCache.h"

#include <QImage>
#include <gtest/gtest.h>

#include <map>

#include "support/TempDir.h"

namespace qf {
namespace {

// Writes every artwork file the cache looks for (each a solid 24 x 24 square of its own colour,
// at 144 dpi so it measures 12 x 12 points), leaving out `missing`.
void writeArtwork(const std::filesystem::path& folder, const QString& missing = {}) {
  // Sixteen shapes name a file, so the hue reaches at most 16 x 20 = 320 and no colour repeats. A
  // file shared by two shapes is written twice and keeps the later colour, which both shapes then
  // read.
  int hue = 0;
  for (InferredCursorType type : allCases<InferredCursorType>()) {
    const auto name = CursorPreviewImageCache::artworkFileName(type);
    if (!name || *name == missing) continue;
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv((hue += 20) % 360, 200, 200, 180));
    // 5669 dots per metre is 143.99 dpi, so 24 pixels measure slightly over 12 points. The size
    // check therefore needs a tolerance.
    image.setDotsPerMeterX(5669);  // 144 dpi
    image.setDotsPerMeterY(5669);
    // A failed ASSERT_TRUE leaves only this helper, not the test that called it.
    ASSERT_TRUE(image.save(QString::fromStdString((folder / name->toStdString()).string())));
  }
}

TEST(CursorPreviewImageCache, PreparesEveryShapeOnceAndSharesFiles) {
  test::TempDir folder;
  writeArtwork(folder.path());
  const CursorPreviewImageCache cache(QString::fromStdString(folder.path().string()));
  // Of the 17 shapes, `unknown` has no file and `waiting` shares the arrow's, which leaves 15
  // files.
  EXPECT_EQ(cache.summary(), (CursorPreviewImageCache::PreparationSummary{15, 17, 0}));
  const auto& arrow = cache.image(InferredCursorType::arrow);
  EXPECT_EQ(arrow.bitmap.format(), QImage::Format_RGBA8888_Premultiplied);
  EXPECT_EQ(arrow.bitmap.size(), QSize(24, 24));
  EXPECT_NEAR(arrow.size.width, 12, 0.01);
  EXPECT_EQ(cache.image(InferredCursorType::waiting).bitmap, arrow.bitmap);  // one "normal.png"
  EXPECT_NE(cache.image(InferredCursorType::iBeam).bitmap, arrow.bitmap);
  EXPECT_EQ(cache.image(InferredCursorType::unknown).bitmap, cache.fallback().bitmap);
  EXPECT_TRUE(cache.fallback().isTemplate);
}

TEST(CursorPreviewImageCache, AMissingFileFallsBackForItsShapeOnly) {
  test::TempDir folder;
  writeArtwork(folder.path(), "text.png");
  const CursorPreviewImageCache cache(QString::fromStdString(folder.path().string()));
  // Only iBeam uses "text.png", so one absent file is one failure and the other shapes keep their
  // own artwork.
  EXPECT_EQ(cache.summary().failures, 1);
  EXPECT_EQ(cache.image(InferredCursorType::iBeam).bitmap, cache.fallback().bitmap);
  EXPECT_NE(cache.image(InferredCursorType::arrow).bitmap, cache.fallback().bitmap);
}

TEST(CursorPreviewImageCache, TheApplicationsOwnArtworkDrawsEveryShape) {
  const auto& cache = CursorPreviewImageCache::shared();
  EXPECT_EQ(cache.summary(), (CursorPreviewImageCache::PreparationSummary{15, 17, 0}));
  std::map<QString, QImage> byFile;
  for (InferredCursorType type : allCases<InferredCursorType>()) {
    const auto& prepared = cache.image(type);
    const auto name = CursorPreviewImageCache::artworkFileName(type);
    if (!name) {
      EXPECT_EQ(prepared.bitmap, cache.fallback().bitmap);
      continue;
    }
    SCOPED_TRACE(name->toStdString());
    EXPECT_NE(prepared.bitmap, cache.fallback().bitmap);
    EXPECT_NEAR(prepared.size.width, 32, 0.01);  // 64 pixels at 144 dpi
    EXPECT_NEAR(prepared.size.height, 32, 0.01);
    // The pointer's hotspot, where the rest of the application places it, touches the drawing.
    const Point hotspot = hotspotUnitPoint(type);
    // The hotspot is a fraction of the image, so 0.5 of 64 pixels gives pixel 32.
    const int hx = static_cast<int>(hotspot.x * prepared.bitmap.width()), hy = static_cast<int>(hotspot.y * prepared.bitmap.height());
    int nearAlpha = 0;
    // Takes the strongest alpha in a 5 x 5 block around the hotspot, so an antialiased edge or a
    // rounded coordinate does not fail the check. The bounds are clamped because a hotspot at
    // pixel 0 would otherwise read outside the bitmap.
    for (int y = std::max(0, hy - 2); y <= std::min(prepared.bitmap.height() - 1, hy + 2); ++y)
      for (int x = std::max(0, hx - 2); x <= std::min(prepared.bitmap.width() - 1, hx + 2); ++x)
        nearAlpha = std::max(nearAlpha, prepared.bitmap.pixelColor(x, y).alpha());
    EXPECT_GT(nearAlpha, 128);
    auto [known, added] = byFile.emplace(*name, prepared.bitmap);
    if (!added) EXPECT_EQ(known->second, prepared.bitmap);  // kinds that share a file share its image
  }
  EXPECT_EQ(byFile.size(), 15u);
  // Compares each unordered pair once, 15 x 14 / 2 = 105 comparisons.
  for (auto a = byFile.begin(); a != byFile.end(); ++a)
    for (auto b = std::next(a); b != byFile.end(); ++b)
      EXPECT_NE(a->second, b->second) << a->first.toStdString() << " looks like " << b->first.toStdString();
}

TEST(CursorPreviewImageCache, UndecodableDataAndZeroSizesAreRefused) {
  EXPECT_EQ(PreparedCursorImage::load(QByteArray("not an image")), std::nullopt);
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  EXPECT_EQ(PreparedCursorImage::prepare(image, false, Size{0, 4}), std::nullopt);
  // NaN compares false with every number, so a plain `<= 0` test would let it through; this case
  // pins that it is refused as well.
  EXPECT_EQ(PreparedCursorImage::prepare(image, false, Size{4, NAN}), std::nullopt);
  const auto prepared = PreparedCursorImage::prepare(image, true, Size{2, 2});
  ASSERT_TRUE(prepared);
  // An opaque colour is unchanged by premultiplying, so the comparison can be exact.
  EXPECT_EQ(prepared->bitmap.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_TRUE(prepared->isTemplate);
}

}  // namespace
}  // namespace qf
