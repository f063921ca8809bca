/*
 * Pins down when a recorded capture size is accepted, what replaces it otherwise, and how the
 * results appear in the telemetry properties. Each test builds a check through resolve and then
 * reads its fields or properties; the size estimate is static and is called directly.
 */
#include "export/ExportGeometryCheck.h"

#include <limits>

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(ExportGeometryCheck, TheRecordedCaptureSizeWhenUsableElseTheMoviesOwn) {
  const Size movie{3456, 2234};
  // The movie is twice the recorded size on both sides, 3456 / 1728 and 2234 / 1117, so both
  // scales are exactly 2.
  const auto recorded = ExportGeometryCheck::resolve(Size{1728, 1117}, Rect{10, 20, 800, 600}, movie);
  EXPECT_EQ(recorded.captureSizeSource, "recorded_metadata");
  EXPECT_EQ(recorded.widthScale, 2);
  EXPECT_EQ(recorded.heightScale, 2);
  EXPECT_FALSE(recorded.isNonUniformScale());
  const auto properties = recorded.properties(movie, "a-1", "s-1", std::nullopt, 4, "display");
  EXPECT_EQ(properties.size(), 12u);
  // Sides go to the nearest hundred: 1728 becomes 1700 and 1117 becomes 1100.
  EXPECT_EQ(properties.at("capture_size_bucket"), TelemetryValue("1700x1100"));
  EXPECT_EQ(properties.at("asset_size_bucket"), TelemetryValue("3500x2200"));
  EXPECT_EQ(properties.at("visible_rect_size_bucket"), TelemetryValue("800x600"));
  EXPECT_EQ(properties.at("non_uniform_scale"), TelemetryValue(false));
  EXPECT_EQ(properties.at("project_id"), TelemetryValue("unknown"));
  EXPECT_EQ(properties.at("recording_attempt"), TelemetryValue(4));

  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Covers an absent size, a zero, a negative, an infinite and a NaN side; one bad side is enough
  // to reject the whole size.
  for (const auto& unusable : std::vector<std::optional<Size>>{std::nullopt, Size{0, 1117}, Size{-5, 1117}, Size{inf, 1117}, Size{1728, nan}}) {
    const auto fallback = ExportGeometryCheck::resolve(unusable, Rect{10, 20, 800, 600}, movie);
    EXPECT_EQ(fallback.captureSizeSource, "asset_fallback");
    EXPECT_EQ(fallback.effectiveCaptureSize, movie);
    EXPECT_EQ(fallback.widthScale, 1);
    EXPECT_EQ(fallback.heightScale, 1);
    // The rectangle passed in is valid, yet it is dropped along with the size.
    EXPECT_FALSE(fallback.visibleRect.has_value());
    EXPECT_EQ(fallback.properties(movie, "a", std::nullopt, std::nullopt, 0, std::nullopt).at("visible_rect_size_bucket"),
              TelemetryValue("none"));
  }
}

TEST(ExportGeometryCheck, ScalesApartByMoreThanAHundredthAreNonUniform) {
  // The width scale stays 2.0, so the heights put the difference at about 0.02, about 0.01 and 0;
  // the middle case must stay uniform.
  const std::vector<std::tuple<Size, bool, double>> cases{{{2000, 2020}, true, 2.02}, {{2000, 2010}, false, 2.01}, {{2000, 2000}, false, 2.0}};
  for (const auto& [movie, mismatch, height] : cases) {
    const auto check = ExportGeometryCheck::resolve(Size{1000, 1000}, std::nullopt, movie);
    EXPECT_EQ(check.isNonUniformScale(), mismatch) << movie.height;
    EXPECT_EQ(check.properties(movie, "a", std::nullopt, std::nullopt, 0, std::nullopt).at("height_scale"), TelemetryValue(height));
  }
}

TEST(ExportGeometryCheck, SizeBucketsAndTheEstimate) {
  // Values at and just below the halfway point: 150 and 250 go up to 200 and 300, 149 and 249 go
  // down to 100 and 200.
  const auto check = ExportGeometryCheck::resolve(Size{150, 250}, std::nullopt, Size{149, 249});
  const auto properties = check.properties(Size{149, 249}, "a", std::nullopt, std::nullopt, 0, std::nullopt);
  EXPECT_EQ(properties.at("capture_size_bucket"), TelemetryValue("200x300"));
  EXPECT_EQ(properties.at("asset_size_bucket"), TelemetryValue("100x200"));
  // 60 s at 8 Mb/s is 60 MB of video, audio not counted.
  EXPECT_NEAR(ExportGeometryCheck::estimatedFileSizeMegabytes(60, 8 * 1'048'576), 60.0, 1e-9);
  // 5000 s at this rate lands exactly on the limit, which itself is not yet above it.
  EXPECT_EQ(ExportGeometryCheck::estimatedFileSizeMegabytes(5000, 8 * 1'048'576), ExportGeometryCheck::kVeryLargeExportMegabytes);
}

}  // namespace
}  // namespace qf
