/*
 * Checks how colour tags and the user's mode become an output profile, and what the telemetry says
 * about it. Named tag sets stand for typical movies and are combined into a table of sources,
 * modes and expected results. Each row runs through resolve(), which exercises classification,
 * merging and the sRGB adjustment together. A second test looks at the telemetry alone: its size,
 * its identifiers and the screen's tags.
 */
#include "export/ExportColorPolicy.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using P = ExportSourceColorProfile;
using O = ExportOutputColorProfile;

// All three arguments are strings, so a swapped order compiles: primaries, transfer, matrix.
ExportVideoColorTags tags(std::string_view primaries, std::string_view transfer, std::string_view matrix) {
  return {std::string(primaries), std::string(transfer), std::string(matrix)};
}
const ExportVideoColorTags kP3 = tags(ColorTag::primariesP3D65, ColorTag::transferSRGB, ColorTag::matrixBT709);
// Differs from kScreen in the transfer function alone. Both classify as rec709, but kScreen ends
// in sRGB output where Rec. 709 would be written.
const ExportVideoColorTags k709 = tags(ColorTag::primariesBT709, ColorTag::transferBT709, ColorTag::matrixBT709);
const ExportVideoColorTags kScreen = tags(ColorTag::primariesBT709, ColorTag::transferSRGB, ColorTag::matrixBT709);  // as recorded
// Shares primaries and matrix with k2020; the PQ transfer is what makes it HDR, and so Rec. 709
// output instead of Display P3 in automatic mode.
const ExportVideoColorTags kHDR = tags(ColorTag::primariesBT2020, ColorTag::transferPQ, ColorTag::matrixBT2020);
const ExportVideoColorTags k2020 = tags(ColorTag::primariesBT2020, ColorTag::transferBT709, ColorTag::matrixBT2020);

TEST(ExportColorPolicy, TheOutputFollowsTheModeAndTheMergedSources) {
  struct Case {
    ExportColorMode mode;
    std::vector<ExportVideoColorTags> screen;
    // nullopt means no camera takes part; an empty list means one does but has no tags, which adds
    // "unknown" to the sources.
    std::optional<std::vector<ExportVideoColorTags>> camera;
    P merged;
    O output;
    std::string sources;
  };
  const std::vector<Case> cases{
      {ExportColorMode::automatic, {kP3}, std::vector{k709}, P::displayP3, O::displayP3, "displayP3,rec709"},
      {ExportColorMode::automatic, {kHDR}, std::nullopt, P::hdr, O::rec709, "hdr"},
      {ExportColorMode::automatic, {k2020}, std::nullopt, P::rec2020SDR, O::displayP3, "rec2020SDR"},
      {ExportColorMode::automatic, {kP3, k709}, std::nullopt, P::unknown, O::rec709, "unknown"},  // descriptions disagree
      {ExportColorMode::automatic, {k709}, std::vector<ExportVideoColorTags>{}, P::unknown, O::rec709, "rec709,unknown"},
      {ExportColorMode::automatic, {}, std::nullopt, P::unknown, O::rec709, "unknown"},
      {ExportColorMode::standard, {kP3}, std::nullopt, P::displayP3, O::rec709, "displayP3"},
      {ExportColorMode::displayP3, {k709}, std::nullopt, P::rec709, O::displayP3, "rec709"},
      // A recorded screen's sRGB pixels keep their transfer in the standard gamut, a camera beside it or not.
      {ExportColorMode::automatic, {kScreen}, std::nullopt, P::rec709, O::sRGB, "rec709"},
      {ExportColorMode::automatic, {kScreen}, std::vector{k709}, P::rec709, O::sRGB, "rec709,rec709"},
      {ExportColorMode::standard, {kScreen}, std::nullopt, P::rec709, O::sRGB, "rec709"},
      {ExportColorMode::displayP3, {kScreen}, std::nullopt, P::rec709, O::displayP3, "rec709"},
  };
  // The streamed source list helps to find a failing row, though several rows share the same text.
  for (const auto& c : cases) {
    const auto policy = ExportColorPolicy::resolve(c.mode, c.screen, c.camera, "a-1", std::nullopt, "p-1");
    EXPECT_EQ(policy.mergedSourceProfile, c.merged) << c.sources;
    EXPECT_EQ(policy.outputProfile, c.output) << c.sources;
    EXPECT_EQ(policy.sourceList(), c.sources);
    EXPECT_EQ(policy.properties.at("camera_participates"), TelemetryValue(c.camera.has_value()));
    EXPECT_EQ(policy.properties.at("output_color_profile"), TelemetryValue(std::string(toString(c.output))));
  }
}

TEST(ExportColorPolicy, TheEventCarriesTheScreensFirstTagsAndTheIdentifiers) {
  // The two descriptions disagree, so the source is unknown, yet the screen_source values below
  // still come from kP3, the first one.
  const auto policy = ExportColorPolicy::resolve(ExportColorMode::automatic, {kP3, k709}, std::nullopt, "a-1", std::nullopt, std::nullopt);
  // Eight properties set by resolve() itself plus the three screen_source ones.
  EXPECT_EQ(policy.properties.size(), 11u);
  EXPECT_EQ(policy.properties.at("export_attempt_id"), TelemetryValue("a-1"));
  EXPECT_EQ(policy.properties.at("color_mode"), TelemetryValue("automatic"));
  EXPECT_EQ(policy.properties.at("source_color_profile"), TelemetryValue("unknown"));
  EXPECT_EQ(policy.properties.at("color_telemetry_schema_version"), TelemetryValue(1));
  EXPECT_EQ(policy.properties.at("recording_session_id"), TelemetryValue("unknown"));
  EXPECT_EQ(policy.properties.at("project_id"), TelemetryValue("unknown"));
  EXPECT_EQ(policy.properties.at("screen_source_color_primaries"), TelemetryValue("P3-D65"));
  EXPECT_EQ(policy.properties.at("screen_source_transfer_function"), TelemetryValue("sRGB"));
  EXPECT_EQ(policy.properties.at("screen_source_ycbcr_matrix"), TelemetryValue("BT.709"));

  // Without a screen description the three keys are not left out: those checked here read "none".
  const auto untagged = ExportColorPolicy::resolve(ExportColorMode::automatic, {}, std::nullopt, "a-2", "s", "p");
  EXPECT_EQ(untagged.properties.at("screen_source_color_primaries"), TelemetryValue("none"));
  EXPECT_EQ(untagged.properties.at("screen_source_ycbcr_matrix"), TelemetryValue("none"));
}

}  // namespace
}  // namespace qf
