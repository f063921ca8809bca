#pragma once
// The settings window's pages, stored by their raw text ("general", "recording", "permissions").
#include <optional>
#include <string_view>
#include <vector>

namespace qf {

enum class SettingsTab { general, recording, permissions };
std::string_view toString(SettingsTab tab);
std::optional<SettingsTab> settingsTabFromString(std::string_view text);
const std::vector<SettingsTab>& allSettingsTabs();

}  // namespace qf
