/*
 * Exercises the preset manager against settings stores opened on files in a temporary directory.
 * One test saves through a first store and reads through a second on the same path; the other
 * plants damaged or older documents directly in the store and loads them through the manager.
 */
#include "export/ExportPresetManager.h"

#include "platform/system/UserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(ExportPresets, VideoAndGifPresetsRoundTripThroughTheSettingsFile) {
  test::TempDir dir;
  const auto file = dir / "quillframe.ini";
  {
    // The inner scope destroys this store before `reopened` opens the same path, so the later
    // reads can't be served from its memory.
    UserDefaults defaults(file);
    ExportPresetManager presets(&defaults);
    EXPECT_EQ(presets.loadPresets(), ExportSettings{});
    EXPECT_EQ(presets.loadGifPreset().mode, ExportSettings::Mode::gif);
    EXPECT_TRUE(presets.loadGifPreset().gifDithering);

    ExportSettings video;
    video.resolutionPreset = ExportSettings::ResolutionPreset::p1080;
    video.frameRatePreset = 60;
    video.codec = ExportSettings::Codec::hevc;
    video.colorMode = ExportSettings::ColorMode::displayP3;
    ExportSettings gif = video;
    gif.mode = ExportSettings::Mode::gif;
    gif.gifFPS = 10;
    gif.gifDithering = false;
    gif.gifColors = 64;

    presets.saveVideoPreset(gif);  // the wrong mode changes nothing
    presets.saveGifPreset(video);
    EXPECT_FALSE(defaults.contains(ExportPresetManager::videoKey));
    EXPECT_FALSE(defaults.contains(ExportPresetManager::gifKey));
    presets.saveVideoPreset(video);
    presets.saveGifPreset(gif);
  }
  UserDefaults reopened(file);
  ExportPresetManager presets(&reopened);
  const ExportSettings gif = presets.loadGifPreset();
  EXPECT_EQ(presets.loadPresets().codec, ExportSettings::Codec::hevc);
  EXPECT_EQ(presets.loadPresets().colorMode, ExportSettings::ColorMode::displayP3);
  EXPECT_EQ(presets.loadPresets().mode, ExportSettings::Mode::video);
  EXPECT_EQ(gif.gifFPS, 10);
  EXPECT_FALSE(gif.gifDithering);
  EXPECT_EQ(gif.gifColors, 64);
  // Reads the raw document instead of going through the manager: one top-level key, with the
  // version that fromJson needs before it reads the colour mode.
  const auto stored = parseJson(*reopened.dataValue(ExportPresetManager::videoKey));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)["settings"]["colorModeVersion"], 1);
}

TEST(ExportPresets, UndecodableValuesLoadAsDefaultsAndStayInPlace) {
  test::TempDir dir;
  UserDefaults defaults(dir / "quillframe.ini");
  ExportPresetManager presets(&defaults);
  ExportSettings saved;
  saved.qualityLevel = 5;
  auto valid = saved.toJson();

  struct Case {
    std::string name;
    std::string stored;
  };
  // Both helpers edit a copy, so `valid` stays complete and each case differs from it in one key.
  auto without = [&](const char* key) {
    auto copy = valid;
    copy.erase(key);
    return nlohmann::ordered_json{{"settings", copy}}.dump();
  };
  auto with = [&](const char* key, nlohmann::ordered_json value) {
    auto copy = valid;
    copy[key] = value;
    return nlohmann::ordered_json{{"settings", copy}}.dump();
  };
  // The cases stop at different checks: the parser, the "settings" lookup, a missing name, an
  // unknown name, and an integer of the right type that isn't 24, 30 or 60.
  for (const Case& c : {Case{"not json", "{settings"}, Case{"no settings", R"({"preset": {}})"},
                        Case{"no codec", without("codec")}, Case{"unknown codec", with("codec", "vp9")},
                        Case{"frame rate 25", with("frameRatePreset", 25)}}) {
    defaults.setData(ExportPresetManager::videoKey, c.stored);
    EXPECT_EQ(presets.loadPresets(), ExportSettings{}) << c.name;
    EXPECT_EQ(defaults.dataValue(ExportPresetManager::videoKey), c.stored) << c.name;
  }
  // Without its version the colour mode is not read; missing colour keys are fine.
  auto legacy = valid;
  // With the version erased, displayP3 is skipped and the default colour mode stays, while the
  // quality of 5 is still read.
  legacy["colorMode"] = "displayP3";
  legacy.erase("colorModeVersion");
  defaults.setData(ExportPresetManager::videoKey, nlohmann::ordered_json{{"settings", legacy}}.dump());
  EXPECT_EQ(presets.loadPresets().colorMode, ExportSettings::ColorMode::automatic);
  EXPECT_EQ(presets.loadPresets().qualityLevel, 5);
}
