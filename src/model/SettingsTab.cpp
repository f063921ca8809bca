/*
 * Converts settings tabs to and from their stored text. Reading compares against toString for each
 * listed tab, so a new tab needs both a case there and an entry in allSettingsTabs.
 */
#include "model/SettingsTab.h"

namespace qf {

std::string_view toString(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general: return "general";
    case SettingsTab::recording: return "recording";
    case SettingsTab::permissions: return "permissions";
  }
  return "general";
}

std::optional<SettingsTab> settingsTabFromString(std::string_view text) {
  for (SettingsTab tab : allSettingsTabs())
    if (toString(tab) == text) return tab;
  return std::nullopt;
}

const std::vector<SettingsTab>& allSettingsTabs() {
  static const std::vector<SettingsTab> tabs = {SettingsTab::general, SettingsTab::recording, SettingsTab::permissions};
  return tabs;
}

}  // namespace qf
