/*
 * Turns stored preference values and build details into what the settings window shows: a tab, a
 * window size, and the chip, footer and diagnostics texts. The functions are static and keep no
 * state, so they can be called in any order. Unusable input gives a fixed fallback, except for a
 * size, where nothing is returned and the choice stays with the caller.
 */
#include "settings/SettingsWindowModel.h"

#include "settings/RecordingSettingsModel.h"

#include <algorithm>
#include <cmath>

namespace qf {

SettingsTab SettingsWindowModel::restoredTab(std::string_view stored) {
  return settingsTabFromString(stored).value_or(SettingsTab::general);
}

// The checks are written as "not greater than 0" because a NaN compares false with everything and
// would slip past "width <= 0".
std::optional<QSize> SettingsWindowModel::savedWindowSize(double width, double height) {
  // A NaN or 0 means nothing usable was stored.
  if (!(width > 0) || !(height > 0)) return std::nullopt;
  // Capping at 16384 before rounding keeps a huge or infinite stored number within int. So 500 x
  // 300 becomes 680 x 420, and 800.4 becomes 800.
  const auto clamp = [](double value, int minimum) {
    return static_cast<int>(std::lround(std::min(std::max(value, double(minimum)), 16384.0)));
  };
  return QSize(clamp(width, kMinimumWidth), clamp(height, kMinimumHeight));
}

std::string SettingsWindowModel::chipTitle(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general: return "General";
    case SettingsTab::recording: return "Recording";
    case SettingsTab::permissions: return "Permissions";
  }
  // Reached only for a value that none of the cases names.
  return "General";
}

std::string SettingsWindowModel::chipIdentifier(SettingsTab tab) { return "settings.tab." + std::string(toString(tab)); }

std::string SettingsWindowModel::versionText(const std::optional<std::string>& shortVersion,
                                             const std::optional<std::string>& build) {
  return "Version " + shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

std::string SettingsWindowModel::diagnosticsSummary(const std::optional<std::string>& shortVersion,
                                                    const std::optional<std::string>& build, std::string_view system,
                                                    std::string_view frameRateRaw, std::string_view cursorDetailRaw,
                                                    bool developerMode) {
  // The raw texts go through the recording model first, so the line shows the setting in effect: a
  // stored "FPS30" prints as "auto".
  return "Quillframe " + shortVersion.value_or("0.0") + "(" + build.value_or("?") + ") \u2022 " + std::string(system) +
         " | FrameRate=" + RecordingSettingsModel::currentFrameRate(frameRateRaw) +
         " | Cursor=" + RecordingSettingsModel::currentCursorDetail(cursorDetailRaw) +
         " | DevMode=" + (developerMode ? "on" : "off");
}

std::string SettingsWindowModel::restoreDefaultsTitle(bool shiftDown) {
  return shiftDown ? "Reset All\u2026" : "Restore Defaults\u2026";
}

}  // namespace qf
