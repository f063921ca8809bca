/*
 * Checks the property keys and values built from hand-made settings, which start from one shared
 * baseline that each case then alters. The checks cover the complete key set, the fallbacks for
 * target kind, size and frame rate, the aspect ratio names, and the crop buckets at and between
 * their limits. No export runs and nothing is sent; the functions are called directly and their
 * returned dictionaries compared.
 */
#include "export/ExportTelemetryProperties.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// Value-initialises the settings, then sets recognisable values for the fields that the first test
// reads back. Crop, output size and custom frame rate are left alone, which lets that test expect
// "full" and "source".
VideoExportSettings plainSettings() {
  VideoExportSettings settings{};
  settings.exportFormat = ExportFileType::mpeg4;
  settings.outputCodec = VideoCodec::hevc;
  settings.colorMode = ExportColorMode::displayP3;
  settings.aspectRatioOption = AspectRatioOption::portrait_2_3;
  settings.targetVideoBitrate = 12'500'000;
  settings.targetAudioBitrate = 192'000;
  settings.backgroundType = VideoBackgroundType::gradient;
  settings.shadowStyle = ShadowStyle::maximum;
  settings.enableCursor = true;
  return settings;
}

// Runs the same settings twice, first without a size or custom rate and then with both, so the
// fallback and the explicit value of each are covered.
TEST(ExportTelemetryProperties, TwentyKeysWithTheProjectConfigurationNested) {
  auto settings = plainSettings();
  settings.keyboardOverlaySettings.isVisible = true;
  settings.keyboardOverlaySettings.displayMode = KeyboardOverlayDisplayMode::allKeys;
  settings.keyboardOverlaySettings.position = KeyboardOverlayPosition::centerRight;
  settings.keyboardOverlaySettings.style = KeyboardOverlayStyle::solidKeycaps;
  settings.enableZoom = true;  // no regions: no zoom effects
  settings.autoDuckEnabled = true;
  // Only the preview target is given, so "window" below proves the fallback. The keyboard switch
  // is set to false because its default is true, and a dropped value would otherwise go unnoticed.
  const auto properties = exportTelemetryProperties(
      settings, {.recordingAttempt = 3, .recordingTargetKind = std::nullopt, .previewTargetKind = "window", .hasCameraTrack = true,
                 .keyboardOverlayFeatureEnabled = false});
  // Eleven direct rows including the nested dictionary, eight crop and pointer rows, and the frame
  // rate. Adding or removing a property means changing this number.
  EXPECT_EQ(properties.size(), 20u);
  EXPECT_EQ(properties.at("recording_attempt"), TelemetryValue(3));
  EXPECT_EQ(properties.at("recording_mode"), TelemetryValue("window"));
  EXPECT_EQ(properties.at("format"), TelemetryValue("mp4"));
  EXPECT_EQ(properties.at("color_mode"), TelemetryValue("displayP3"));
  EXPECT_EQ(properties.at("aspect_ratio"), TelemetryValue("portrait 2:3"));
  // The identifier is the option's raw value, so renumbering the enumeration would change what is
  // reported.
  EXPECT_EQ(properties.at("aspect_ratio_id"), TelemetryValue(7));
  EXPECT_EQ(properties.at("resolution"), TelemetryValue("source"));
  EXPECT_EQ(properties.at("fps"), TelemetryValue("source"));
  EXPECT_EQ(properties.at("codec"), TelemetryValue("hevc"));
  // 12,500,000 divided by 1,000,000; the half shows that the division isn't done in integers.
  EXPECT_EQ(properties.at("video_bitrate_mbps"), TelemetryValue(12.5));
  EXPECT_EQ(properties.at("audio_bitrate_kbps"), TelemetryValue(192.0));
  EXPECT_EQ(properties.at("source_crop_enabled"), TelemetryValue(false));
  EXPECT_EQ(properties.at("source_crop_area_bucket"), TelemetryValue("full"));
  EXPECT_EQ(properties.at("cursor_enabled"), TelemetryValue(true));
  const auto* project = properties.at("project_config").dictionary();
  // Stops the test here if the value isn't a dictionary, since the following lines dereference the
  // pointer.
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->size(), 11u);
  EXPECT_EQ(project->at("has_camera_track"), TelemetryValue(true));
  EXPECT_EQ(project->at("has_zoom_effects"), TelemetryValue(false));
  // Keyboard names keep their capitals, whereas the background type and shadow style below are
  // lower-cased before they are reported.
  EXPECT_EQ(project->at("keyboard_overlay_mode"), TelemetryValue("All Keys"));
  EXPECT_EQ(project->at("keyboard_overlay_position"), TelemetryValue("Center Right"));
  EXPECT_EQ(project->at("keyboard_overlay_style"), TelemetryValue("Solid Keycaps"));
  EXPECT_EQ(project->at("keyboard_overlay_feature_flag_enabled"), TelemetryValue(false));
  EXPECT_EQ(project->at("background_type"), TelemetryValue("gradient"));
  EXPECT_EQ(project->at("shadow_style"), TelemetryValue("maximum"));
  EXPECT_EQ(project->at("audio_ducking_enabled"), TelemetryValue(true));

  // Fractional sides show that the text is cut to whole pixels: rounding would turn 1920.7 into
  // 1921.
  settings.outputResolution = Size{1920.7, 1080.2};
  settings.customFrameRate = 59.94f;
  // With both kinds present the recording target must win over the preview target.
  const auto sized = exportTelemetryProperties(settings, {.recordingTargetKind = "area", .previewTargetKind = "window"});
  EXPECT_EQ(sized.at("resolution"), TelemetryValue("1920x1080"));
  // 59.94 has no exact float form, so the value widened to double differs slightly from the
  // literal and needs a tolerance.
  EXPECT_NEAR(*sized.at("fps").number(), 59.94, 1e-4);
  EXPECT_EQ(sized.at("recording_mode"), TelemetryValue("area"));
  EXPECT_EQ(exportTelemetryProperties(settings, {}).at("recording_mode"), TelemetryValue("unknown"));
}

// Pins the name and number of each listed option. Several names carry no ratio, while the last two
// do, so the texts can't be derived from one pattern.
TEST(ExportTelemetryProperties, AspectRatiosByTheirLowerCasedNames) {
  const std::vector<std::tuple<AspectRatioOption, std::string, int>> cases{
      {AspectRatioOption::auto_, "auto", 1},          {AspectRatioOption::widescreen_16_9, "widescreen", 2},
      {AspectRatioOption::square_1_1, "square", 3},   {AspectRatioOption::vertical_9_16, "vertical", 4},
      {AspectRatioOption::classic_4_3, "classic", 5}, {AspectRatioOption::portrait_4_5, "portrait", 6},
      {AspectRatioOption::portrait_2_3, "portrait 2:3", 7}, {AspectRatioOption::landscape_3_2, "landscape 3:2", 8}};
  for (const auto& [option, name, id] : cases) {
    auto settings = plainSettings();
    settings.aspectRatioOption = option;
    const auto properties = exportTelemetryProperties(settings, {});
    EXPECT_EQ(properties.at("aspect_ratio"), TelemetryValue(name));
    EXPECT_EQ(properties.at("aspect_ratio_id"), TelemetryValue(id));
  }
}

// Covers a crop with a rectangle in each bucket, then a crop without any rectangle.
TEST(SourceCropAreaBucket, ByTheCropRectanglesArea) {
  // The areas are 0.2, 0.25, 0.5 and 0.81. The second and third sit exactly on a limit and must
  // land in the upper bucket; both products are exact in binary, so rounding can't tip them over.
  const std::vector<std::pair<NormalizedSourceCrop, std::string>> cases{{{0, 0, 0.4, 0.5}, "under_25pct"},
                                                                        {{0, 0, 0.5, 0.5}, "25_to_49pct"},
                                                                        {{0, 0, 0.5, 1.0}, "50_to_74pct"},
                                                                        {{0, 0, 0.9, 0.9}, "75_to_99pct"}};
  for (const auto& [rect, bucket] : cases) {
    SourceCropSettings crop;
    crop.setRect(rect);
    EXPECT_EQ(sourceCropAreaBucket(crop), bucket) << rect.width << "x" << rect.height;
    auto settings = plainSettings();
    settings.sourceCropSettings = crop;
    // Goes through the full property set as well, to show that setting a rectangle alone turns the
    // enabled flag on.
    EXPECT_EQ(exportTelemetryProperties(settings, {}).at("source_crop_enabled"), TelemetryValue(true));
  }
  // An aspect lock without a rectangle is a crop of the full frame.
  auto locked = SourceCropSettings::make(1, std::nullopt, CropAspectLock::square);
  // `make` can refuse its arguments, so the result is checked before it is dereferenced below.
  ASSERT_TRUE(locked);
  auto settings = plainSettings();
  settings.sourceCropSettings = *locked;
  const auto properties = exportTelemetryProperties(settings, {});
  EXPECT_EQ(properties.at("source_crop_enabled"), TelemetryValue(true));
  // Enabled together with "full" is a valid pair: the flag asks whether there is a crop at all,
  // the bucket only looks at the rectangle.
  EXPECT_EQ(properties.at("source_crop_area_bucket"), TelemetryValue("full"));
}

}  // namespace
}  // namespace qf
