#pragma once
// The export settings remembered for the next export, one preset for video and one for GIF, each
// a small JSON document {"settings": …} in the application's settings store under
// "export.lastVideoPreset" and "export.lastGifPreset".
#include "export/ExportSettings.h"

#include <string_view>

namespace qf {

class UserDefaults;

class ExportPresetManager {
public:
  static constexpr std::string_view videoKey = "export.lastVideoPreset";
  static constexpr std::string_view gifKey = "export.lastGifPreset";

  // The application's settings store when none is given.
  explicit ExportPresetManager(UserDefaults* defaults = nullptr);

  // The remembered video settings, or the defaults when none are stored or they do not decode.
  ExportSettings loadPresets() const;
  // The remembered GIF settings (mode GIF), or the defaults in GIF mode.
  ExportSettings loadGifPreset() const;
  // Each stores only settings of its own mode.
  void saveVideoPreset(const ExportSettings& settings) const;
  void saveGifPreset(const ExportSettings& settings) const;

private:
  UserDefaults& defaults_;
};

}  // namespace qf
