/*
 * Pins down how MotionSettings fills in open values, survives encoding and keeps its zoom units
 * through style changes, along with the MotionMapping numbers and the display labels. Most values
 * are built by decoding small JSON objects, so the decode defaults and the constructor's override
 * are exercised on the way.
 */
#include "looks/MotionSettings.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(MotionSettings, EmptyObjectDecodesToUnstyledBalancedValue) {
  auto decoded = MotionSettings::decode(Json::object());
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->motionStyle());
  EXPECT_EQ(decoded->zoomInSpeed, MotionSpeed::normal);
  EXPECT_EQ(decoded->panSpeed, MotionSpeed::normal);
  EXPECT_EQ(decoded->cameraBehaviorMode, CameraBehaviorMode::smartFraming);
  EXPECT_EQ(decoded->zoomMotion, MotionLevel::balanced);
  EXPECT_EQ(decoded->cursorMotion, MotionLevel::balanced);
  EXPECT_FALSE(decoded->cursorSmoothingDisabled);
  // Area and no blur are the results for a value without a style; the default settings have one,
  // hence the inequality below.
  EXPECT_EQ(decoded->resolvedZoomLevelUnits(), ZoomLevelUnits::area);
  EXPECT_EQ(decoded->resolvedMotionBlur(), MotionBlurStrength::off);
  EXPECT_NE(*decoded, MotionSettings::defaultSettings());
}

TEST(MotionSettings, ResolvedValuesFollowTheStyle) {
  auto cinematic = MotionSettings::decode(Json{{"motionStyle", "cinematic"}});
  ASSERT_TRUE(cinematic);
  EXPECT_EQ(cinematic->resolvedMotionBlur(), MotionBlurStrength::strong);
  EXPECT_EQ(cinematic->resolvedZoomLevelUnits(), ZoomLevelUnits::linear);

  // The camera level beats the explicit loose zoom level and also fills the pan level, which has
  // no key here.
  auto levels = MotionSettings::decode(Json{{"cameraMotionLevel", "tight"}, {"zoomMotion", "loose"}});
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->zoomMotion, MotionLevel::tight);
  EXPECT_EQ(levels->panMotion, MotionLevel::tight);
}

TEST(MotionSettings, DefaultEncodesWithoutAbsentOptionals) {
  Json json = MotionSettings::defaultSettings();
  // An open optional must leave no key behind, or decoding would turn it into an explicit choice
  // and break the round trip below.
  for (const char* key : {"cameraResponse", "motionBlur", "zoomLevelUnits", "cursorBlur"}) EXPECT_FALSE(json.contains(key)) << key;
  EXPECT_EQ(json["cameraMotionLevel"], "balanced");
  EXPECT_EQ(json["motionStyle"], "steady");
  auto back = MotionSettings::decode(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, MotionSettings::defaultSettings());
}

TEST(MotionSettings, UnknownEnumerationTextFailsTheDecode) {
  // One case each for unknown text, wrong letter case and a wrong JSON type; none of them falls
  // back to a default.
  EXPECT_FALSE(MotionSettings::decode(Json{{"motionBlur", "heavy"}}));
  EXPECT_FALSE(MotionSettings::decode(Json{{"panSpeed", "Normal"}}));
  EXPECT_FALSE(MotionSettings::decode(Json{{"cursorSmoothingDisabled", "yes"}}));
}

// Both routes from no style must stay on area, although a styled value with open units would
// resolve to linear.
TEST(MotionSettings, StyleChangesKeepResolvedZoomUnits) {
  auto unstyled = *MotionSettings::decode(Json::object());
  auto viaSetter = unstyled;
  viaSetter.setMotionStyle(MotionStyle::balanced);
  EXPECT_EQ(viaSetter.resolvedZoomLevelUnits(), ZoomLevelUnits::area);
  auto viaApply = unstyled;
  viaApply.applyStyle(MotionStyle::cinematic);
  EXPECT_EQ(viaApply.resolvedZoomLevelUnits(), ZoomLevelUnits::area);
  // This value starts with a style, so the units that get pinned are linear.
  auto styled = MotionSettings::defaultSettings();
  styled.applyStyle(MotionStyle::balanced);
  EXPECT_EQ(styled.resolvedZoomLevelUnits(), ZoomLevelUnits::linear);
}

TEST(MotionSettings, CameraMotionSetsAllThreeLevels) {
  auto settings = *MotionSettings::decode(Json::object());
  EXPECT_EQ(settings.cameraMotion(), MotionLevel::balanced);
  settings.setCameraMotion(MotionLevel::loose);
  EXPECT_EQ(settings.cameraMotionLevel(), MotionLevel::loose);
  EXPECT_EQ(settings.zoomMotion, MotionLevel::loose);
  // Reads through the override, while the line above reads the raw field; both must agree.
  EXPECT_EQ(settings.resolvedPanMotion(), MotionLevel::loose);
}

TEST(MotionMapping, LevelTable) {
  EXPECT_EQ(MotionMapping::zoomDuration(MotionLevel::tight), 0.6);
  EXPECT_EQ(MotionMapping::zoomDuration(MotionLevel::loose), 1.8);
  EXPECT_EQ(MotionMapping::deadZone(MotionLevel::balanced), (DeadZoneParameters{0.07, 1.5}));
  EXPECT_EQ(MotionMapping::cursorSmoothingFactor(MotionLevel::loose), 0.2);
  auto zone = MotionMapping::deadZone(MotionLevel::tight);
  // The height is the shorter side, so the expected radius is 27.
  EXPECT_DOUBLE_EQ(zone.innerRadius(1920, 1080, 2), 0.05 * 1080 / 2);
  EXPECT_EQ(zone.innerRadius(1920, 0, 2), 0);
  EXPECT_DOUBLE_EQ(zone.outerRadius(10), 13);
  // A multiplier below 1 leaves the radius at 10 instead of shrinking it to 9.
  EXPECT_EQ((DeadZoneParameters{0.05, 0.9}).outerRadius(10), 10);
}

TEST(MotionSettings, DisplayTexts) {
  EXPECT_EQ(displayName(MotionStyle::steady), "Roomy");
  EXPECT_EQ(displayName(MotionStyle::cinematic), "Tight");
  EXPECT_EQ(displayName(MotionResponse::responsive), "Responsive");
  EXPECT_EQ(displayName(CameraBehaviorMode::classic), "Contained");
  // Labels are for display only: parsing accepts the lower-case stored text and refuses the
  // capitalised form.
  EXPECT_FALSE(fromString<MotionSpeed>("Fast"));
  EXPECT_EQ(fromString<MotionSpeed>("fast"), MotionSpeed::fast);
}

}  // namespace
}  // namespace qf
