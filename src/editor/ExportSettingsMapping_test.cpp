/*
 * Feeds hand-built editor states to the export mapping and checks both the settings that come back
 * and the diagnostic lines written on the way. Most tests start from inputFor, change the fields
 * they are about, and map. Where log lines matter, the LogCapture is created before the mapping
 * call and read back by tag afterwards with messages and anyContains. The preset name is tested
 * straight from a sheet, because it depends on nothing else in the editor.
 */
#include "editor/ExportSettingsMapping.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using P = ExportSettings::ResolutionPreset;
using C = ExportSettings::Codec;

// Gives the smallest input that maps: one enabled segment from 0 to 5 and defaults for the rest,
// so the aspect ratio stays on auto and a preset's own size is the output size.
ExportMappingInput inputFor(P preset, int fps, int quality, C codec, Size source) {
  ExportMappingInput input;
  input.sheet.resolutionPreset = preset;
  input.sheet.frameRatePreset = fps;
  input.sheet.qualityLevel = quality;
  input.sheet.codec = codec;
  input.effectiveSourceVideoSize = source;
  input.segments = {VideoSegment{Uuid::random(), 0, 5, true, 1}};
  return input;
}

// A tagged line without a message still yields an empty string, so the size of the result equals
// the number of lines logged under the tag.
std::vector<std::string> messages(const test::LogCapture& log, std::string_view tag) {
  std::vector<std::string> result;
  for (const auto& line : log.linesWithTag(tag)) result.push_back(line.value("message", std::string()));
  return result;
}

bool anyContains(const std::vector<std::string>& lines, std::string_view text) {
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The rows reach both ends of the plan. 4K H.264 at 60 fps computes to 90 Mbps and is cut to 50,
// which counts as capped. 720p HEVC at 24 fps and quality 1 computes to 0.84 Mbps and is raised to
// 1.00, which does not, since wasCapped looks at the upper limit alone. The placeholder codec is
// expected to reach the writer as H.264.
TEST(ExportSettingsMapping, BitratePlansWithAutoAspect) {
  struct Case {
    P preset;
    int fps;
    int quality;
    C codec;
    Size source;
    double plannedBitsPerSecond;
    VideoCodec writerCodec;
    std::string_view plannedLine;
    std::string_view capLine;
  } cases[] = {
      {P::p1080, 60, 5, C::hevc, {1920, 1080}, 30'800'000, VideoCodec::hevc, "plannedBitrate=30.80 Mbps", "wasCapped=no"},
      {P::p4k, 60, 5, C::h264, {3840, 2160}, 50'000'000, VideoCodec::h264, "plannedBitrate=50.00 Mbps", "uncappedMbps=90.00 cappedMbps=50.00 wasCapped=YES"},
      {P::p720, 24, 1, C::hevc, {1280, 720}, 1'000'000, VideoCodec::hevc, "plannedBitrate=1.00 Mbps", "cappedMbps=0.84 wasCapped=no"},
      {P::p1080, 30, 3, C::proresPlaceholder, {1920, 1080}, 10'000'000, VideoCodec::h264, "plannedBitrate=10.00 Mbps", "wasCapped=no"},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    auto mapped = mapExportSettings(inputFor(c.preset, c.fps, c.quality, c.codec, c.source));
    // Stops the test on a refusal, because the checks below dereference the result.
    ASSERT_TRUE(mapped) << c.plannedLine;
    EXPECT_NEAR(mapped->targetVideoBitrate, c.plannedBitsPerSecond, 1e-3);
    EXPECT_EQ(mapped->outputCodec, c.writerCodec);
    EXPECT_EQ(mapped->customFrameRate, static_cast<float>(c.fps));
    EXPECT_TRUE(anyContains(messages(log, "[EXPORT_DIAG:UI_CONFIG]"), c.plannedLine)) << c.plannedLine;
    EXPECT_TRUE(anyContains(messages(log, "[EXPORT_DIAG:BITRATE_PLAN]"), c.capLine)) << c.capLine;
  }
}

TEST(ExportSettingsMapping, UnknownSourceSizeWithAPresetIsRefusedNotZeroSized) {
  test::LogCapture log;
  auto mapped = mapExportSettings(inputFor(P::p1080, 30, 3, C::h264, {0, 0}));
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().reason, "unknown_source_size");
  EXPECT_FALSE(mapped.error().message.empty());
  // The plan is still logged, without an upscaling warning.
  EXPECT_TRUE(anyContains(messages(log, "[EXPORT_DIAG:UI_CONFIG]"), "isUpscaling=no"));
  // A 0 x 0 source is smaller than every preset, so a bare size comparison would call this
  // upscaling; an unknown size has to be told apart from a small one.
  EXPECT_TRUE(messages(log, "[EXPORT_DIAG:QUALITY_WARNING]").empty());
  // An original-size export of an unknown source keeps the source's own size: nothing to refuse.
  auto original = mapExportSettings(inputFor(P::original, 30, 3, C::h264, {0, 0}));
  ASSERT_TRUE(original);
  EXPECT_FALSE(original->outputResolution);
}

TEST(ExportSettingsMapping, AudioSwitchesAndBitrateFollowTheSheet) {
  struct Case {
    bool includeAudio;
    bool system;
    bool microphone;
    int sheetKbps;
    std::int64_t expectedBitrate;
  } cases[] = {
      {true, true, true, 256, 256'000}, {true, true, false, 192, 192'000}, {true, false, false, 256, 0}, {false, true, true, 128, 0},
  };
  // The sheet's kilobits become bits, 192 giving 192'000, as long as audio is included and at
  // least one source is on. In the last row both sources are on but the sheet leaves audio out,
  // which wins and gives 0.
  for (const auto& c : cases) {
    auto input = inputFor(P::p1080, 30, 3, C::h264, {1920, 1080});
    input.sheet.includeAudio = c.includeAudio;
    input.sheet.audioBitrate = c.sheetKbps;
    input.audio.isSystemEnabled = c.system;
    input.audio.isMicEnabled = c.microphone;
    input.audio.systemGainPercent = 80;
    input.audio.autoDuckEnabled = true;
    auto mapped = mapExportSettings(input);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->targetAudioBitrate, c.expectedBitrate);
    EXPECT_EQ(mapped->isSystemAudioEnabled, c.includeAudio && c.system);
    EXPECT_EQ(mapped->isMicAudioEnabled, c.includeAudio && c.microphone);
    EXPECT_EQ(mapped->systemGainPercent, 80);  // copied whatever the switches say
    EXPECT_TRUE(mapped->autoDuckEnabled);
  }
}

TEST(ExportSettingsMapping, UpscalingIsWarnedAndRangesAreTheEnabledSegmentsInOrder) {
  test::LogCapture log;
  auto input = inputFor(P::p4k, 30, 4, C::h264, {1280, 720});
  // Listed out of source order with the last one disabled: 4 to 6, then 0 to 2, must come back as
  // 0 to 2, then 4 to 6, without 2 to 4.
  input.segments = {VideoSegment{Uuid::random(), 4, 6, true, 1}, VideoSegment{Uuid::random(), 0, 2, true, 2},
                    VideoSegment{Uuid::random(), 2, 4, false, 1}};
  input.zoomEffectsEnabled = false;
  // A region is supplied so that the empty list below proves that switching zoom off drops it.
  input.zoomRegions = {ZoomRegion::make(1, 2, 1.7, ZoomType::auto_, std::nullopt, FollowStyle::balanced, std::nullopt)};
  auto mapped = mapExportSettings(input);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->outputResolution, (Size{3840, 2160}));
  EXPECT_EQ(mapped->renderedSourceRanges, (std::vector<SourceTimeRange>{{0, 2}, {4, 6}}));
  EXPECT_TRUE(mapped->zoomRegions.empty());
  EXPECT_FALSE(mapped->enableZoom);
  EXPECT_EQ(messages(log, "[EXPORT_DIAG:QUALITY_WARNING]").size(), 1u);
  EXPECT_EQ(messages(log, "[EXPORT_DIAG:HIGH_QUALITY_EXPORT]").size(), 1u);
  EXPECT_TRUE(anyContains(messages(log, "[EXPORT_CONFIG]"), "mappedPreset=HighestQuality"));
}

// Quality 3 still maps to medium and 4 is the first to map to highest. The low name appears for
// 720p at quality 2, while an original-size export stays at medium even at quality 1.
TEST(ExportSettingsMapping, PresetNames) {
  struct Case {
    P preset;
    int quality;
    std::string_view name;
  } cases[] = {{P::original, 1, "MediumQuality"}, {P::original, 3, "MediumQuality"}, {P::original, 4, "HighestQuality"},
               {P::p720, 2, "LowQuality"},        {P::p1080, 3, "MediumQuality"},   {P::p1080, 5, "HighestQuality"}};
  for (const auto& c : cases) {
    ExportSettings sheet;
    sheet.resolutionPreset = c.preset;
    sheet.qualityLevel = c.quality;
    EXPECT_EQ(mappedExportPresetName(sheet), c.name);
  }
}

}  // namespace
}  // namespace qf
