/*
 * Checks which picture and hotspot the style picker gets, using real artwork folders on disk.
 * Caches are built over a folder with the arrow image and over one without it, and the resolved
 * image is compared with what the cache itself returns. The last test repeats the comparison for
 * the default cache argument.
 */
#include "capture/CursorPickerAppearance.h"

#include "model/CursorClickEffectsSettings.h"
#include "support/TempDir.h"

#include <QImage>
#include <gtest/gtest.h>

namespace qf {
namespace {

// A folder holding only the arrow artwork, or nothing at all.
QString artworkFolder(const test::TempDir& dir, bool withArrow) {
  if (withArrow) {
    QImage arrow(20, 30, QImage::Format_ARGB32);
    arrow.fill(QColor(10, 20, 30, 200));
    EXPECT_TRUE(arrow.save(QString::fromStdString((dir / "normal.png").string())));
  }
  return QString::fromStdString(dir.path().string());
}

TEST(CursorPickerAppearance, SystemStyleShowsTheCachedArrowOrTheFallback) {
  for (bool withArrow : {true, false}) {
    SCOPED_TRACE(withArrow ? "arrow artwork" : "no arrow artwork");
    // A new folder for each pass keeps the first pass's image out of the second.
    test::TempDir dir;
    const CursorPreviewImageCache cache(artworkFolder(dir, withArrow));
    const auto& expected = withArrow ? cache.image(InferredCursorType::arrow) : cache.fallback();
    // Confirms the setup first: the 20 by 30 arrow is served exactly when it was written.
    // Otherwise the arrow pass could end up comparing the fallback with itself.
    ASSERT_EQ(cache.image(InferredCursorType::arrow).bitmap.size() == QSize(20, 30), withArrow);

    CursorClickEffectsSettings settings;
    settings.cursorStyle = CursorStyle::system;
    // Whatever kind is asked for, the picker shows the arrow.
    for (auto kind : {InferredCursorType::arrow, InferredCursorType::iBeam}) {
      auto resolved = resolveCursorAppearanceForPicker(settings, kind, cache);
      ASSERT_TRUE(resolved);
      // Equal cache keys mean that both share the same image data, which is stricter than having
      // equal pixels.
      EXPECT_EQ(resolved->image.bitmap.cacheKey(), expected.bitmap.cacheKey());
      EXPECT_EQ(resolved->image.size.width, expected.size.width);
      // The hotspot follows the kind asked for, even though the picture is the arrow.
      EXPECT_EQ(resolved->hotspot, ResolvedCursorAppearance::hotspotFor(CursorStyle::system, kind));
    }

    settings.cursorStyle = CursorStyle::hidden;
    EXPECT_FALSE(resolveCursorAppearanceForPicker(settings, InferredCursorType::arrow, cache));
  }
}

TEST(CursorPickerAppearance, UsesTheSharedPreviewCacheByDefault) {
  CursorClickEffectsSettings settings;
  settings.cursorStyle = CursorStyle::system;
  auto resolved = resolveCursorAppearanceForPicker(settings, InferredCursorType::arrow);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->image.bitmap.cacheKey(), CursorPreviewImageCache::shared().image(InferredCursorType::arrow).bitmap.cacheKey());
}

}  // namespace
}  // namespace qf
