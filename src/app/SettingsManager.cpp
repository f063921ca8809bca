/*
 * Turns each preference into one key in the `UserDefaults` it was given; the object itself caches
 * nothing, so two managers over one store agree. A public getter hands its key and default to one
 * of three typed helpers, and a setter goes through the matching helper, which writes and then
 * emits `changed()`. Enumerated preferences are stored as text, and the typed getters parse that
 * text at each reading. Resets go through the same setters, so they store the default values
 * instead of removing the keys. The frame rate migration works on the store alone and emits no
 * signal.
 */
#include "app/SettingsManager.h"


namespace qf {

namespace {

// These texts are the format on disk. If one changes, the values already saved under it read as
// absent and the default comes back. A prefix such as "editor." is part of the key itself.
constexpr std::string_view kCursorDetailLevel = "cursorDetailLevel";
constexpr std::string_view kShowCameraOnLaunch = "showCameraOnLaunch";
constexpr std::string_view kShowCameraPreviewDuringRecording = "showCameraPreviewDuringRecording";
constexpr std::string_view kUseYUV420fCapture = "useYUV420fCapture";
constexpr std::string_view kTimelineHoverPreviewEnabled = "editor.timelineHoverPreviewEnabled";
constexpr std::string_view kVerboseLogging = "verboseLogging";
constexpr std::string_view kDeveloperModeEnabled = "developerModeEnabled";
constexpr std::string_view kUseWriterExportEngine = "export.useWriterEngine";
constexpr std::string_view kKeyboardOverlayFeatureEnabled = "feature.keyboardOverlayMVP";
constexpr std::string_view kLastSelectedTab = "settings.lastSelectedTab";
constexpr std::string_view kSettingsWindowWidth = "settings.windowWidth";
constexpr std::string_view kSettingsWindowHeight = "settings.windowHeight";
constexpr std::string_view kPreferredFrameRateMode = "preferredFrameRateMode";
constexpr std::string_view kShowTipsOnFirstLaunch = "showTipsOnFirstLaunch";
// Read by the migration alone; no setter here writes it, and it is left in the store afterwards.
constexpr std::string_view kLegacyExportFPS = "preferredExportFPS";

// Serves the absent key, the text that names no level and the reset of the recording tab, so the
// three cannot drift apart.
constexpr CursorDetailLevel kDefaultCursorDetailLevel = CursorDetailLevel::enhanced;

}  // namespace

// Calling it again changes nothing, because the first call leaves the newer key in place even when
// the result is "auto". A stored 60 becomes "fps60" and 30 becomes "fps30"; 24, a text that is no
// number, or no value at all becomes "auto".
void migrateFrameRatePreference(UserDefaults& defaults) {
  // Presence is tested, not validity: a mode chosen since then wins over the older number, and an
  // unknown text is left alone too.
  if (defaults.contains(kPreferredFrameRateMode)) return;
  // The INI store keeps no types: a stored text that reads as 30 or 60 counts as that number.
  const auto legacy = defaults.integerValue(kLegacyExportFPS);
  FrameRateMode mode = FrameRateMode::automatic;
  if (legacy == 60) mode = FrameRateMode::fps60;
  else if (legacy == 30) mode = FrameRateMode::fps30;
  defaults.setString(kPreferredFrameRateMode, toString(mode));
}

// Keeps a reference, so the defaults must outlive this object.
SettingsManager::SettingsManager(UserDefaults& defaults) : defaults_(defaults) {}

SettingsManager& SettingsManager::shared() {
  // Never deleted, so no destructor runs while other statics are being torn down at exit. C++
  // makes concurrent first calls wait for a single initialisation.
  static SettingsManager* instance = new SettingsManager(UserDefaults::standard());  // lives as long as the process
  return *instance;
}

// The fallback is returned but not stored. The key stays absent until a setter runs, so a default
// changed in code reaches users who have not set the preference.
bool SettingsManager::boolSetting(std::string_view key, bool fallback) const {
  return defaults_.boolValue(key).value_or(fallback);
}
// Writes before it signals, so a directly connected slot that reads the preference gets the new
// value. The signal carries no key and is sent even if the value is the same as before, so a
// listener has to read again whatever it shows.
void SettingsManager::setBoolSetting(std::string_view key, bool value) {
  defaults_.setBool(key, value);
  emit changed();
}
// A stored empty text is a value and comes back empty; the fallback is for an absent key.
std::string SettingsManager::textSetting(std::string_view key, std::string_view fallback) const {
  return defaults_.stringValue(key).value_or(std::string(fallback));
}
void SettingsManager::setTextSetting(std::string_view key, std::string_view value) {
  defaults_.setString(key, value);
  emit changed();
}
double SettingsManager::doubleSetting(std::string_view key, double fallback) const {
  return defaults_.doubleValue(key).value_or(fallback);
}
void SettingsManager::setDoubleSetting(std::string_view key, double value) {
  defaults_.setDouble(key, value);
  emit changed();
}

// The text may name no level, since the setter stores whatever it is given. Code that needs a
// valid level uses `cursorDetailLevel()`.
std::string SettingsManager::cursorDetailLevelRawValue() const {
  return textSetting(kCursorDetailLevel, toString(kDefaultCursorDetailLevel));
}
void SettingsManager::setCursorDetailLevelRawValue(std::string_view value) { setTextSetting(kCursorDetailLevel, value); }
// There are two fallbacks: an absent key yields the default's own text, which then parses, while a
// stored "Ultra" fails to parse and takes the default here.
CursorDetailLevel SettingsManager::cursorDetailLevel() const {
  return fromString<CursorDetailLevel>(cursorDetailLevelRawValue()).value_or(kDefaultCursorDetailLevel);
}

// The default stands here as a literal, and `restoreDefaults` repeats it. For a switch that a tab
// resets, both places have to change together.
bool SettingsManager::showCameraOnLaunch() const { return boolSetting(kShowCameraOnLaunch, true); }
void SettingsManager::setShowCameraOnLaunch(bool value) { setBoolSetting(kShowCameraOnLaunch, value); }
bool SettingsManager::showCameraPreviewDuringRecording() const {
  return boolSetting(kShowCameraPreviewDuringRecording, true);
}
void SettingsManager::setShowCameraPreviewDuringRecording(bool value) {
  setBoolSetting(kShowCameraPreviewDuringRecording, value);
}
bool SettingsManager::useYUV420fCapture() const { return boolSetting(kUseYUV420fCapture, true); }
void SettingsManager::setUseYUV420fCapture(bool value) { setBoolSetting(kUseYUV420fCapture, value); }
bool SettingsManager::timelineHoverPreviewEnabled() const { return boolSetting(kTimelineHoverPreviewEnabled, true); }
void SettingsManager::setTimelineHoverPreviewEnabled(bool value) { setBoolSetting(kTimelineHoverPreviewEnabled, value); }
bool SettingsManager::verboseLogging() const { return boolSetting(kVerboseLogging, false); }
void SettingsManager::setVerboseLogging(bool value) { setBoolSetting(kVerboseLogging, value); }
bool SettingsManager::developerModeEnabled() const { return boolSetting(kDeveloperModeEnabled, false); }
void SettingsManager::setDeveloperModeEnabled(bool value) { setBoolSetting(kDeveloperModeEnabled, value); }
bool SettingsManager::useWriterExportEngine() const { return boolSetting(kUseWriterExportEngine, true); }
void SettingsManager::setUseWriterExportEngine(bool value) { setBoolSetting(kUseWriterExportEngine, value); }
bool SettingsManager::keyboardOverlayFeatureEnabled() const { return boolSetting(kKeyboardOverlayFeatureEnabled, true); }
void SettingsManager::setKeyboardOverlayFeatureEnabled(bool value) {
  setBoolSetting(kKeyboardOverlayFeatureEnabled, value);
}
std::string SettingsManager::lastSelectedTabRaw() const { return textSetting(kLastSelectedTab, "general"); }
void SettingsManager::setLastSelectedTabRaw(std::string_view value) { setTextSetting(kLastSelectedTab, value); }
// The size passes unbounded in both directions; 720 by 460 holds until a size is first stored.
double SettingsManager::settingsWindowWidth() const { return doubleSetting(kSettingsWindowWidth, 720); }
void SettingsManager::setSettingsWindowWidth(double value) { setDoubleSetting(kSettingsWindowWidth, value); }
double SettingsManager::settingsWindowHeight() const { return doubleSetting(kSettingsWindowHeight, 460); }
void SettingsManager::setSettingsWindowHeight(double value) { setDoubleSetting(kSettingsWindowHeight, value); }
// The literal has to equal `toString(FrameRateMode::automatic)`, which is what the migration and
// the reset store.
std::string SettingsManager::preferredFrameRateModeRaw() const { return textSetting(kPreferredFrameRateMode, "auto"); }
void SettingsManager::setPreferredFrameRateModeRaw(std::string_view value) {
  setTextSetting(kPreferredFrameRateMode, value);
}
bool SettingsManager::showTipsOnFirstLaunch() const { return boolSetting(kShowTipsOnFirstLaunch, true); }
void SettingsManager::setShowTipsOnFirstLaunch(bool value) { setBoolSetting(kShowTipsOnFirstLaunch, value); }

// Matching is exact, so "FPS30" reads as automatic although "fps30" is a mode. The stored text is
// not corrected.
FrameRateMode SettingsManager::preferredFrameRateMode() const {
  return frameRateModeFromString(preferredFrameRateModeRaw()).value_or(FrameRateMode::automatic);
}
void SettingsManager::setPreferredFrameRateMode(FrameRateMode mode) { setPreferredFrameRateModeRaw(toString(mode)); }

// Each reset value is written through its public setter and sends its own `changed()`: three
// signals for general, three for recording, none for permissions.
void SettingsManager::restoreDefaults(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general:
      setShowCameraOnLaunch(true);
      setShowTipsOnFirstLaunch(true);
      setTimelineHoverPreviewEnabled(true);
      break;
    case SettingsTab::recording:
      setPreferredFrameRateMode(FrameRateMode::automatic);
      setCursorDetailLevelRawValue(toString(kDefaultCursorDetailLevel));
      setShowCameraPreviewDuringRecording(true);
      break;
    // Named although it resets nothing: without a default branch, a compiler can warn about a tab
    // that has no case.
    case SettingsTab::permissions: break;
  }
}

// A preference added to a tab's case is covered here too, as long as `allSettingsTabs()` lists
// that tab.
void SettingsManager::restoreAllDefaults() {
  for (SettingsTab tab : allSettingsTabs()) restoreDefaults(tab);
}

}  // namespace qf
