/*
 * Tests the settings store over a real INI file, writing on one side and reading on the other:
 * literal keys in the defaults against the typed accessors. The fixture tests cover an empty
 * store, key names and signals, the frame rate migration, unknown texts and the reach of each
 * reset. One test needs no store and checks the frame rate clamp and the text forms of modes and
 * tabs. Each fixture test gets its own folder, so no value carries over to the next.
 */
#include "app/SettingsManager.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// Members are built in declaration order and destroyed in reverse. The folder must exist before
// the defaults open a file in it, and the defaults must outlive the settings that refer to them.
class SettingsManagerTest : public ::testing::Test {
protected:
  test::TempDir dir;
  UserDefaults defaults{dir / "defaults.ini"};
  SettingsManager settings{defaults};
};

TEST_F(SettingsManagerTest, EmptyDefaultsReadTheDefaultsAndCreatingWritesNothing) {
  EXPECT_EQ(settings.cursorDetailLevelRawValue(), "Enhanced");
  EXPECT_TRUE(settings.showCameraOnLaunch());
  EXPECT_TRUE(settings.showCameraPreviewDuringRecording());
  EXPECT_TRUE(settings.useYUV420fCapture());
  EXPECT_TRUE(settings.timelineHoverPreviewEnabled());
  EXPECT_FALSE(settings.verboseLogging());
  EXPECT_FALSE(settings.developerModeEnabled());
  EXPECT_TRUE(settings.useWriterExportEngine());
  EXPECT_TRUE(settings.keyboardOverlayFeatureEnabled());
  EXPECT_EQ(settings.lastSelectedTabRaw(), "general");
  EXPECT_EQ(settings.settingsWindowWidth(), 720);
  EXPECT_EQ(settings.settingsWindowHeight(), 460);
  EXPECT_EQ(settings.preferredFrameRateModeRaw(), "auto");
  EXPECT_TRUE(settings.showTipsOnFirstLaunch());
  // The getters have all returned their defaults by now, and still no key exists. The migration
  // depends on this, as it takes a present mode key for a choice already made.
  EXPECT_FALSE(defaults.contains("cursorDetailLevel"));
  EXPECT_FALSE(defaults.contains("preferredFrameRateMode"));

  // With no older value the migration still stores "auto", and that key marks it as done.
  migrateFrameRatePreference(defaults);
  EXPECT_EQ(defaults.stringValue("preferredFrameRateMode"), "auto");
}

// The keys are spelled out here instead of shared with the code, so a changed key fails the test
// before it can orphan saved preferences.
TEST_F(SettingsManagerTest, WritesLandUnderTheirKeysAndAnnounceAChange) {
  int changes = 0;
  // A connection to a lambda without a context object is direct, so the count is up to date when
  // each setter returns.
  QObject::connect(&settings, &SettingsManager::changed, [&] { ++changes; });
  settings.setTimelineHoverPreviewEnabled(false);
  settings.setUseWriterExportEngine(false);
  settings.setKeyboardOverlayFeatureEnabled(false);
  settings.setLastSelectedTabRaw("recording");
  settings.setSettingsWindowWidth(800.5);
  settings.setPreferredFrameRateMode(FrameRateMode::fps60);
  // Six setters were called, and each sends one signal.
  EXPECT_EQ(changes, 6);
  EXPECT_EQ(defaults.boolValue("editor.timelineHoverPreviewEnabled"), false);
  EXPECT_EQ(defaults.boolValue("export.useWriterEngine"), false);
  EXPECT_EQ(defaults.boolValue("feature.keyboardOverlayMVP"), false);
  EXPECT_EQ(defaults.stringValue("settings.lastSelectedTab"), "recording");
  EXPECT_EQ(defaults.doubleValue("settings.windowWidth"), 800.5);
  EXPECT_EQ(defaults.stringValue("preferredFrameRateMode"), "fps60");

  // A second store over the same file sees the values (they live in the defaults, not the object).
  defaults.sync();
  // `defaults` is still alive, so nothing has been flushed by its destruction; the sync above is
  // what puts the values in the file for this second reader.
  UserDefaults reopened(dir / "defaults.ini");
  EXPECT_EQ(SettingsManager(reopened).preferredFrameRateMode(), FrameRateMode::fps60);
}

TEST_F(SettingsManagerTest, OlderFrameRatePreferenceMovesOnce) {
  struct Case {
    std::optional<std::string> legacy;
    std::string expected;
  };
  // "24" is a number without a mode, "thirty" is no number, and nullopt leaves the older key
  // absent; all three end as "auto".
  const Case cases[] = {{"60", "fps60"}, {"30", "fps30"}, {"24", "auto"}, {"thirty", "auto"}, {std::nullopt, "auto"}};
  for (const auto& c : cases) {
    // Removes the mode the previous case stored. Otherwise the migration would return at once and
    // this case would see the earlier result.
    defaults.removeAll();
    if (c.legacy) defaults.setString("preferredExportFPS", *c.legacy);
    migrateFrameRatePreference(defaults);
    EXPECT_EQ(defaults.stringValue("preferredFrameRateMode"), c.expected) << c.legacy.value_or("<absent>");
    if (c.legacy) {
      EXPECT_EQ(defaults.stringValue("preferredExportFPS"), *c.legacy);  // the older key stays
    }
  }
  defaults.removeAll();
  // The table stored texts; this goes through the integer setter, so both ways of storing the
  // older value are covered.
  defaults.setInteger("preferredExportFPS", 30);
  migrateFrameRatePreference(defaults);
  EXPECT_EQ(settings.preferredFrameRateMode(), FrameRateMode::fps30);
  // An existing mode is never overwritten.
  defaults.setString("preferredFrameRateMode", "fps60");
  // The older key still holds 30, so without the presence check this call would turn fps60 back
  // into fps30.
  migrateFrameRatePreference(defaults);
  EXPECT_EQ(defaults.stringValue("preferredFrameRateMode"), "fps60");
}

TEST_F(SettingsManagerTest, UnknownStoredValuesReadAsTheirFallback) {
  // Stored directly in the defaults, past the settings setters. "FPS30" and "Auto" differ from
  // valid texts in case alone.
  for (const char* raw : {"", "fps90", "FPS30", "Auto"}) {
    defaults.setString("preferredFrameRateMode", raw);
    EXPECT_EQ(settings.preferredFrameRateMode(), FrameRateMode::automatic) << raw;
  }
  // Both getters are checked because they part ways here: the typed one falls back, the raw one
  // returns the text just written, even an empty one.
  for (const char* raw : {"Ultra", "", "enhanced", "maximum"}) {
    settings.setCursorDetailLevelRawValue(raw);
    EXPECT_EQ(settings.cursorDetailLevel(), CursorDetailLevel::enhanced) << raw;
    EXPECT_EQ(settings.cursorDetailLevelRawValue(), raw);  // the stored text itself is kept
  }
  // Goes through whatever `allCases` lists, so a new level is tested for surviving the trip
  // through its text.
  for (CursorDetailLevel level : allCases<CursorDetailLevel>()) {
    settings.setCursorDetailLevelRawValue(toString(level));
    EXPECT_EQ(settings.cursorDetailLevel(), level);
  }
}

TEST(FrameRateModeTest, ClampedFrameRateAndRawValues) {
  struct Case {
    FrameRateMode mode;
    int requested;
    int expected;
  };
  // The rule in the table: zero or less gives the mode's ceiling, and a positive request is kept
  // up to that ceiling. Automatic has a ceiling of 60, so 120 becomes 60 and 59 stays; fps30 turns
  // 60 into 30 but keeps 24.
  const Case cases[] = {
      {FrameRateMode::fps30, 24, 24}, {FrameRateMode::fps30, 30, 30},     {FrameRateMode::fps30, 60, 30},
      {FrameRateMode::fps30, 0, 30},  {FrameRateMode::fps30, -5, 30},     {FrameRateMode::automatic, 59, 59},
      {FrameRateMode::automatic, 120, 60}, {FrameRateMode::automatic, 0, 60}, {FrameRateMode::fps60, 1, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(clampedFrameRate(c.mode, c.requested), c.expected) << c.requested;
  // Modes are stored as text, so each must parse back to itself.
  for (FrameRateMode mode : allFrameRateModes()) EXPECT_EQ(frameRateModeFromString(toString(mode)), mode);
  EXPECT_EQ(toString(FrameRateMode::automatic), "auto");
  EXPECT_EQ(settingsTabFromString("permissions"), SettingsTab::permissions);
  // Tab names match by exact case too.
  EXPECT_EQ(settingsTabFromString("General"), std::nullopt);
}

// All preferences are first moved off their defaults, so a reset that reaches too far shows as
// clearly as one that falls short.
TEST_F(SettingsManagerTest, RestoringDefaultsResetsOnlyWhatTheTabShows) {
  settings.setShowCameraOnLaunch(false);
  settings.setShowTipsOnFirstLaunch(false);
  settings.setTimelineHoverPreviewEnabled(false);
  settings.setPreferredFrameRateMode(FrameRateMode::fps30);
  settings.setCursorDetailLevelRawValue("Maximum");
  settings.setShowCameraPreviewDuringRecording(false);
  settings.setDeveloperModeEnabled(true);
  settings.setVerboseLogging(true);
  settings.setUseYUV420fCapture(false);
  settings.setUseWriterExportEngine(false);
  settings.setKeyboardOverlayFeatureEnabled(false);
  settings.setLastSelectedTabRaw("permissions");
  settings.setSettingsWindowWidth(900);
  settings.setSettingsWindowHeight(600);

  // This tab resets nothing; one general and one recording preference are sampled to show it.
  settings.restoreDefaults(SettingsTab::permissions);
  EXPECT_FALSE(settings.showCameraOnLaunch());
  EXPECT_EQ(settings.preferredFrameRateMode(), FrameRateMode::fps30);

  settings.restoreDefaults(SettingsTab::general);
  EXPECT_TRUE(settings.showCameraOnLaunch());
  EXPECT_TRUE(settings.showTipsOnFirstLaunch());
  EXPECT_TRUE(settings.timelineHoverPreviewEnabled());
  // The frame rate belongs to the recording tab, so the general reset leaves it at fps30.
  EXPECT_EQ(settings.preferredFrameRateMode(), FrameRateMode::fps30);

  settings.restoreAllDefaults();
  EXPECT_EQ(settings.preferredFrameRateModeRaw(), "auto");
  EXPECT_EQ(settings.cursorDetailLevelRawValue(), "Enhanced");
  EXPECT_TRUE(settings.showCameraPreviewDuringRecording());
  // From here on the expected values are the ones set at the start, since no tab resets these
  // preferences.
  EXPECT_TRUE(settings.developerModeEnabled());
  EXPECT_TRUE(settings.verboseLogging());
  EXPECT_FALSE(settings.useYUV420fCapture());
  EXPECT_FALSE(settings.useWriterExportEngine());
  EXPECT_FALSE(settings.keyboardOverlayFeatureEnabled());
  EXPECT_EQ(settings.lastSelectedTabRaw(), "permissions");
  EXPECT_EQ(settings.settingsWindowWidth(), 900);
  EXPECT_EQ(settings.settingsWindowHeight(), 600);
}

}  // namespace
}  // namespace qf
