/*
 * Covers how looks go to JSON and back, and what counts as equal between two of them. The cases
 * mostly take the built-in default, encode it, erase or replace keys in the JSON and decode the
 * result, so encoder and decoder are checked against each other. Refusals are told apart by error
 * type: an unsupported schema number gives a LookSchemaError, a missing camera section a
 * DecodingError. Equality of settings skips some fields, so a test that cares about such a field
 * checks it on its own.
 */
#include "looks/SavedLook.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

Json defaultSettingsJson() { return Json(SavedLook::builtInDefault().settings); }

TEST(LookSettings, EncodeDecodeRoundTripAndKeys) {
  LookSettings s = SavedLook::builtInDefault().settings;
  s.wallpaperAsset = LookAsset{"wall.jpg", "jpeg bytes"};
  s.brandingAsset = LookBrandingAsset::custom(LookAsset{"logo.png", "png bytes"});
  // Set on purpose, so that the missing key below shows the encoder dropping the units rather than
  // having none to write.
  s.motionSettings.zoomLevelUnits = ZoomLevelUnits::linear;
  Json json = s;
  // One key per field of LookSettings, reached only while both optional wallpaper fields are set;
  // a new field changes this number.
  EXPECT_EQ(json.size(), 25u);
  EXPECT_FALSE(json["motionSettings"].contains("zoomLevelUnits"));
  // The custom image sits one level deeper, under "_0"; an empty "custom" object does not decode.
  EXPECT_EQ(json["brandingAsset"]["custom"]["_0"]["filename"], "logo.png");
  EXPECT_EQ(json["solidColor"]["hex"], "#333333");
  auto back = LookSettings::decodeSettings(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);  // zoom units take no part
  EXPECT_FALSE(back->motionSettings.zoomLevelUnits);

  LookSettings plain = SavedLook::builtInDefault().settings;
  // The default look names a bundled wallpaper, so it must be cleared before the absent key can be
  // seen.
  plain.wallpaperBundle.reset();
  Json withoutWallpaper = plain;
  EXPECT_FALSE(withoutWallpaper.contains("wallpaperBundle"));
  EXPECT_FALSE(withoutWallpaper.contains("wallpaperAsset"));
}

TEST(LookSettings, VersionsAndDefaults) {
  Json json = defaultSettingsJson();
  // A missing schema number reads as 1, not as the struct's initial 2, and is written back as 1.
  json.erase("schemaVersion");
  json.erase("showCursor");
  json.erase("zoomEffectsEnabled");
  json.erase("keyboardOverlaySettings");
  // With no branding key, the old watermark switch decides: true gives the built-in image, false
  // gives none.
  json.erase("brandingAsset");
  json["watermarkEnabled"] = true;
  auto old = LookSettings::decodeSettings(json);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->schemaVersion, 1);
  EXPECT_EQ(Json(*old)["schemaVersion"], 1);
  EXPECT_TRUE(old->showCursor);
  EXPECT_TRUE(old->zoomEffectsEnabled);
  EXPECT_EQ(old->keyboardOverlaySettings, KeyboardOverlaySettings::defaults());
  EXPECT_EQ(old->brandingAsset, LookBrandingAsset::builtin());
  json["watermarkEnabled"] = false;
  EXPECT_EQ(LookSettings::decodeSettings(json)->brandingAsset, LookBrandingAsset::none());

  // 3 and 0 lie just outside the accepted range of 1 to 2 on either side.
  for (int version : {3, 0}) {
    json["schemaVersion"] = version;
    auto refused = LookSettings::decodeSettings(json);
    ASSERT_FALSE(refused);
    EXPECT_EQ(describe(refused.error()),
              "This Look requires a newer Quillframe version (schema " + std::to_string(version) + ").");
  }
  // Back to an accepted number, so that the failure comes from the camera section, which has no
  // fallback, unlike the keyboard overlay erased above.
  json["schemaVersion"] = 2;
  json.erase("cameraSettings");
  EXPECT_TRUE(std::holds_alternative<DecodingError>(LookSettings::decodeSettings(json).error()));
}

TEST(LookSettings, BrandingObjectNeedsExactlyOneCase) {
  for (Json bad : {Json::object(), Json{{"none", Json::object()}, {"builtin", Json::object()}}}) {
    auto failed = LookBrandingAsset::decode(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().debugDescription, "Invalid number of keys found, expected one.");
  }
  // Only known case names are counted, so an unknown extra key does no harm.
  auto none = LookBrandingAsset::decode(Json{{"none", Json::object()}, {"extra", 1}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, LookBrandingAsset::none());
  EXPECT_FALSE(LookBrandingAsset::decode(Json{{"custom", Json::object()}}));
}

TEST(LookSettings, StoredMotionForm) {
  Json json = defaultSettingsJson();
  // When both keys are present, cameraMotionLevel wins and sets zoom and pan alike.
  json["motionSettings"] = Json{{"cameraMotionLevel", "tight"}, {"zoomMotion", "loose"}};
  auto read = LookSettings::decodeSettings(json);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->motionSettings.zoomMotion, MotionLevel::tight);
  EXPECT_EQ(read->motionSettings.panMotion, MotionLevel::tight);

  json["motionSettings"] = Json::object();
  auto empty = LookSettings::decodeSettings(json)->motionSettings;
  EXPECT_EQ(empty.motionStyle(), MotionStyle::steady);
  EXPECT_EQ(empty.zoomInSpeed, MotionSpeed::normal);
  EXPECT_FALSE(empty.cameraMotionLevel());
  EXPECT_FALSE(empty.cameraResponse);
  EXPECT_FALSE(empty.zoomLevelUnits);

  // An absent motionBlur is accepted, but a value that cannot be decoded fails the whole settings
  // instead of falling back.
  json["motionSettings"] = Json{{"motionBlur", "heavy"}};
  EXPECT_FALSE(LookSettings::decodeSettings(json));

  // Absent style and steady are equal, as are different zoom units.
  LookSettings a = SavedLook::builtInDefault().settings, b = a;
  // The level alone must decode to the same motion as the default for this pair to be equal.
  b.motionSettings = *MotionSettings::decode(Json{{"cameraMotionLevel", "balanced"}});
  b.motionSettings.zoomLevelUnits = ZoomLevelUnits::area;
  EXPECT_EQ(a, b);
  b.schemaVersion = 1;
  EXPECT_EQ(a, b);
  // Same bytes under different file names: the name takes no part in the comparison.
  b.wallpaperAsset = LookAsset{"x.png", "bytes"};
  a.wallpaperAsset = LookAsset{"y.png", "bytes"};
  EXPECT_EQ(a, b);
}

TEST(SavedLook, BuiltInDefaultAndJson) {
  SavedLook look = SavedLook::builtInDefault();
  EXPECT_EQ(look, SavedLook::builtInDefault());
  EXPECT_EQ(look.id.toString(), "A1B2C3D4-E5F6-47A8-9012-3456789ABCDE");
  EXPECT_EQ(look.name, "Quillframe Default");
  EXPECT_EQ(look.settings.motionSettings, MotionSettings::defaultSettings());
  EXPECT_EQ(look.settings.brandingAsset, LookBrandingAsset::none());
  EXPECT_EQ(look.createdAt, distantPastLookDate);
  Json json = look;
  EXPECT_EQ(json["id"], "A1B2C3D4-E5F6-47A8-9012-3456789ABCDE");
  auto back = SavedLook::decodeLook(json);
  ASSERT_TRUE(back);
  // The look's own equality covers id, name, dates and the modified flag too, so the far-past date
  // must survive JSON exactly.
  EXPECT_EQ(*back, look);
  json.erase("isModified");
  EXPECT_FALSE(SavedLook::decodeLook(json));
  json = look;
  json["settings"]["schemaVersion"] = 7;
  // The schema error of the nested settings must come through unchanged, so that a caller can tell
  // a newer look from a damaged one.
  auto newer = SavedLook::decodeLook(json);
  ASSERT_FALSE(newer);
  EXPECT_TRUE(std::holds_alternative<LookSchemaError>(newer.error()));
}

}  // namespace
}  // namespace qf
