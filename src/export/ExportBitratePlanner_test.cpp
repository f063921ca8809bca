/*
 * Pins the bitrate, alignment and slot-count rules with worked values, mostly at their limits and
 * clamps. The tests call the static and free functions directly and share no fixture or state.
 */
#include "export/ExportBitratePlanner.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(ExportBitratePlanner, TargetBitratesFollowTheTable) {
  struct Case {
    double width, height;
    int quality;
    double fps;
    bool hevc;
    double megabits;
  };
  // Several cases meet a clamp: 3840x2160 at 60 fps forms 90 Mb/s and is cut to 50; 1280x720 at
  // level 1, 24 fps and HEVC forms 0.84 and is raised to 1; level 0 at 15 fps counts as level 1,
  // forms 0.75 and is raised too.
  for (const Case& c : {Case{1920, 1080, 5, 60, true, 30.80}, Case{3840, 2160, 5, 60, false, 50.00},
                        Case{1280, 720, 1, 24, true, 1.00}, Case{1920, 1080, 3, 30, false, 10.00},
                        Case{1280, 720, 9, 30, false, 12.00}, Case{1280, 720, 0, 15, false, 1.00}}) {
    EXPECT_NEAR(ExportBitratePlanner::targetVideoBitrate(c.width, c.height, c.quality, c.fps, c.hevc) / 1e6, c.megabits, 1e-9)
        << c.width << "x" << c.height << " q" << c.quality << " " << c.fps << (c.hevc ? " hevc" : " h264");
  }
  using B = ExportBitratePlanner::Bucket;
  EXPECT_EQ(ExportBitratePlanner::bucket(1280, 720), B::p720);
  EXPECT_EQ(ExportBitratePlanner::bucket(1200, 950), B::p720);  // 1,140,000 exactly
  EXPECT_EQ(ExportBitratePlanner::bucket(1920, 1080), B::p1080);
  EXPECT_EQ(ExportBitratePlanner::bucket(2500, 1396), B::p1080);  // 3,490,000 exactly
  // One pixel above the p1080 limit, so the inclusive bound is tested from both sides.
  EXPECT_EQ(ExportBitratePlanner::bucket(3490001, 1), B::p4k);
  EXPECT_EQ(ExportBitratePlanner::baseMbps(B::p4k, 3), 20);
}

TEST(ExportRenderSizeAlignment, OnlyRequestedSizesThatDifferAreRoundedUp) {
  using P = ExportRenderSizeAlignmentPolicy;
  using K = P::Decision::Kind;
  auto decide = [](bool explicitAspect, std::optional<P::Size> requested, P::Size render) {
    return P::decide(explicitAspect, requested, 32, render);
  };
  // The render size differs from the request, so it is rounded: 1920 is already 60 × 32, while
  // 1080 becomes 1088.
  auto aligned = decide(false, P::Size{1280, 720}, {1920, 1080});
  EXPECT_EQ(aligned.kind, K::align);
  EXPECT_EQ(aligned.size, (P::Size{1920, 1088}));
  EXPECT_EQ(aligned.telemetryValue(), "aligned_to_mod_32");
  // The widths differ by 0.5, inside the one-pixel tolerance.
  EXPECT_EQ(decide(true, P::Size{1919, 1080}, {1918.5, 1080}).telemetryValue(), "skipped_exact_target_resolution");
  // 736 is 16 away from the requested 720, so no exit for a match applies, and it is 23 × 32
  // already.
  EXPECT_EQ(decide(false, P::Size{1280, 720}, {1280, 736}).telemetryValue(), "already_mod_32");
  // Rounding would have given 1920x1056; with no request the odd size has to stay.
  EXPECT_EQ(decide(false, std::nullopt, {1917, 1033}).telemetryValue(), "skipped_full_frame_original");
  EXPECT_EQ(decide(true, std::nullopt, {1917, 1033}).telemetryValue(), "skipped_explicit_aspect_original_canvas");
}

TEST(ExportFrameSlots, CountsAndRefusals) {
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(10, 1), MediaTime(1, 30)), 300);
  // 10.01 s at 30 fps is 300.3 slots, so the partial one makes 301.
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(1001, 100), MediaTime(1, 30)), 301);
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(0, 600), MediaTime(1, 30)), 0);
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(10, 1), MediaTime(0, 30)), std::nullopt);
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(-1, 1), MediaTime(1, 30)), std::nullopt);
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime::positiveInfinity(), MediaTime(1, 30)), std::nullopt);
  // More samples appended than read must give 0, not -20.
  const auto facts = exportVideoSampleCountFactStrings(std::nullopt, 100, 120);
  EXPECT_EQ(facts.at("unaccepted_video_sample_count"), "0");
  EXPECT_FALSE(facts.contains("expected_cfr_slot_count"));
}
