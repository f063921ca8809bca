// The crop draft: nudges stay inside the source, the draft's settings, the bucket of its area and
// what applying it says.
#include "editor/SourceCropEditing.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(SourceCropEditing, NudgesMoveTheDraftAndKeepItInsideTheSource) {
  SourceCropEditing editing({1280, 720}, SourceCropSettings::defaults());
  EXPECT_EQ(editing.pixelRect(), Rect(0, 0, 1280, 720));
  EXPECT_FALSE(editing.draftSettings().rect()) << "the whole source is no crop";
  // Half of 1280 px at full height leaves 640 px of room sideways and none up or down.
  editing.setDraft({0, 0, 0.5, 1});
  for (int i = 0; i < 3; ++i) editing.nudge(10, 0);
  EXPECT_EQ(editing.pixelRect(), Rect(30, 0, 640, 720));
  editing.nudge(0, 5);
  EXPECT_EQ(editing.pixelRect(), Rect(30, 0, 640, 720)) << "no room below";
  // The left edge is clamped to 1280 - 640 = 640.
  editing.nudge(10000, 0);
  EXPECT_EQ(editing.pixelRect(), Rect(640, 0, 640, 720)) << "stops at the right edge, size kept";
  // One pixel back from the edge puts x at 639, which the settings must return as 639 / 1280 with
  // the width still half.
  editing.nudge(-1, 0);
  const auto settings = editing.draftSettings();
  ASSERT_TRUE(settings.rect());
  EXPECT_DOUBLE_EQ(settings.rect()->x, 639.0 / 1280);
  EXPECT_DOUBLE_EQ(settings.rect()->width, 0.5);

  // A crop in place is where the draft starts, with its lock.
  auto square = *SourceCropSettings::make(1, NormalizedSourceCrop{0.25, 0, 0.5, 1}, CropAspectLock::square);
  // 0.25 and 0.5 of 1280 are exactly 320 and 640, and dividing back gives the same fractions, so
  // the settings can be compared whole.
  SourceCropEditing again({1280, 720}, square);
  EXPECT_EQ(again.pixelRect(), Rect(320, 0, 640, 720));
  EXPECT_EQ(again.draftSettings(), square);
}

TEST(SourceCropEditing, AreaBucketsAndMessages) {
  // The areas after the first row are 0.2, 0.25, 0.5 and 0.75. The last three lie exactly on a
  // boundary, so they pin down that each boundary belongs to the bucket above it.
  const struct {
    std::optional<NormalizedSourceCrop> rect;
    const char* bucket;
  } cases[] = {{std::nullopt, "full"},
               {NormalizedSourceCrop{0, 0, 0.4, 0.5}, "under_25pct"},
               {NormalizedSourceCrop{0, 0, 0.5, 0.5}, "25_to_49pct"},
               {NormalizedSourceCrop{0, 0, 1, 0.5}, "50_to_74pct"},
               {NormalizedSourceCrop{0, 0, 1, 0.75}, "75_to_99pct"}};
  for (const auto& c : cases) {
    // Every row fails on the same line, so the trace tells which bucket was being checked.
    SCOPED_TRACE(c.bucket);
    EXPECT_EQ(SourceCropEditing::areaBucket(*SourceCropSettings::make(1, c.rect, CropAspectLock::free)), c.bucket);
  }
  EXPECT_EQ(SourceCropEditing::appliedMessage(std::nullopt), "Crop applied throughout the video.");
  // Zero is a count and keeps the numbered wording, while nullopt above selects the other message.
  EXPECT_EQ(SourceCropEditing::appliedMessage(0), "Crop applied. 0 automatic zooms inactive with this crop.");
  EXPECT_EQ(SourceCropEditing::appliedMessage(3), "Crop applied. 3 automatic zooms inactive with this crop.");
  // Without automatic zooms the cursor data is not even looked for.
  const std::vector<ZoomRegion> custom{ZoomRegion::make(0, 1, 2, ZoomType::custom, std::nullopt, FollowStyle::balanced, std::nullopt)};
  // The one region is custom, so the function returns before it reaches the path.
  EXPECT_EQ(SourceCropEditing::inactiveAutomaticZoomCount(custom, std::filesystem::path("/nonexistent/cursor.json"), {}, SourceCropSettings::defaults(),
                                                          {1280, 720}),
            std::nullopt);
}

}  // namespace
}  // namespace qf
