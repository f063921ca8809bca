#pragma once
// The settings window's texts and rules apart from its widgets: which tab a stored text opens,
// the size a stored one gives the window, the footer's texts and the one-line diagnostics text.
#include "model/SettingsTab.h"

#include <QSize>

#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct SettingsWindowModel {
  static constexpr int kMinimumWidth = 680;
  static constexpr int kMinimumHeight = 420;
  // How long "Copied" stays after a copy.
  static constexpr int kCopiedConfirmationMs = 1200;

  // The stored tab, or `general` for a text that names none.
  static SettingsTab restoredTab(std::string_view stored);
  // None when either stored value is 0 or less; otherwise each raised to the minimum.
  static std::optional<QSize> savedWindowSize(double width, double height);
  static std::string chipTitle(SettingsTab tab);  // "General", "Recording", "Permissions"
  // "settings.tab.general", …
  static std::string chipIdentifier(SettingsTab tab);

  // "Version 0.1.0 (42)", each missing value "?".
  static std::string versionText(const std::optional<std::string>& shortVersion,
                                 const std::optional<std::string>& build);
  // "Quillframe 0.1.0(42) • Debian GNU/Linux 12 (bookworm) 6.1 | FrameRate=auto | Cursor=Enhanced |
  // DevMode=off": the short version "0.0" and the build "?" when missing; stored texts that name no
  // mode or level read as "auto" and "Enhanced".
  static std::string diagnosticsSummary(const std::optional<std::string>& shortVersion,
                                        const std::optional<std::string>& build, std::string_view system,
                                        std::string_view frameRateRaw, std::string_view cursorDetailRaw,
                                        bool developerMode);
  // "Reset All…" while Shift is held (every tab), else "Restore Defaults…" (the shown tab).
  static std::string restoreDefaultsTitle(bool shiftDown);
};

}  // namespace qf
