/*
 * Holds two unrelated checks. One edits a copy of the export settings and then reads the original,
 * to show that nested vectors and optionals are not shared. The other samples single pixels of the
 * shared preview image.
 */
#include "model/CursorUnavailablePreviewImage.h"
#include "model/VideoExportSettings.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(VideoExportSettings, CopiesAreIndependentSnapshots) {
  // The braces zero the fields that have no default initialiser; without them the copy below would
  // read indeterminate values.
  VideoExportSettings settings{};
  settings.keyboardOverlaySettings = KeyboardOverlaySettings::defaults();
  settings.zoomRegions.push_back(ZoomRegion::make(1, 2, 1.7, ZoomType::auto_, std::nullopt, FollowStyle::balanced, std::nullopt));
  settings.watermarkImageData = std::vector<unsigned char>{1, 2, 3};

  auto copy = settings;
  copy.keyboardOverlaySettings.isVisible = true;
  copy.keyboardOverlaySettings.style = KeyboardOverlayStyle::solidKeycaps;
  copy.zoomRegions.front().zoomLevel = 3;
  copy.watermarkImageData->push_back(4);
  copy.renderedSourceRanges = std::vector<SourceTimeRange>{{0, 5}};

  EXPECT_EQ(settings.keyboardOverlaySettings, KeyboardOverlaySettings::defaults());
  EXPECT_EQ(settings.zoomRegions.front().zoomLevel, 1.7);
  EXPECT_EQ(settings.watermarkImageData->size(), 3u);
  EXPECT_FALSE(settings.renderedSourceRanges);
}

TEST(CursorUnavailablePreviewImage, GlowDotAndCentre) {
  const auto& preview = CursorUnavailablePreviewImage::shared();
  EXPECT_EQ(&preview, &CursorUnavailablePreviewImage::shared());
  ASSERT_FALSE(preview.image.isNull());
  EXPECT_EQ(preview.image.size(), QSize(256, 256));
  EXPECT_EQ(preview.sizePoints, (Size{36, 36}));

  // Converts points to pixels at 256 / 36, about 7.1 pixels per point, and truncates: 21.5 points
  // becomes pixel 152.
  auto at = [&](double xPoints, double yPoints) { return preview.image.pixelColor(int(xPoints * 256 / 36), int(yPoints * 256 / 36)); };
  const QColor centre = at(18, 18);
  EXPECT_EQ(centre.alpha(), 255);
  EXPECT_NEAR(centre.green(), 224, 2);
  // This spot, 3.5 points right of the centre, is as opaque as the centre, so the green channel is
  // what tells them apart.
  const QColor dot = at(21.5, 18);
  EXPECT_EQ(dot.alpha(), 255);
  EXPECT_NEAR(dot.green(), 20, 2);
  const QColor glow = at(26, 18);
  EXPECT_GT(glow.alpha(), 0);
  EXPECT_LT(glow.alpha(), 128);
  EXPECT_EQ(at(1, 1).alpha(), 0);  // outside the glow's outer circle
}
