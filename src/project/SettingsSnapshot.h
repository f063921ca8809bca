#pragma once
// Every appearance and audio setting of a project as one value. Every key reads with its own
// fallback, so a project saved before a setting existed opens with it; enumerated settings are
// held as their stored text or integer, so a value a newer version wrote survives an edit.
#include "looks/LookAsset.h"
#include "looks/MotionSettings.h"
#include "looks/SavedLook.h"
#include "model/CameraSettings.h"
#include "model/CursorClickEffectsSettings.h"
#include "model/FileUrl.h"
#include "model/KeyboardOverlaySettings.h"
#include "model/SourceCropSettings.h"
#include "model/WatermarkAsset.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace qf {

struct SettingsSnapshot {
  std::optional<std::map<std::string, LookAsset>> appearanceAssets;
  SourceCropSettings sourceCropSettings = SourceCropSettings::defaults();
  std::int64_t aspectRatioOption = 1;
  std::string backgroundType = "Wallpaper";
  SerializableColor solidColor{"#333333"};
  SerializableColor gradientStartColor{"#4568DC"};
  SerializableColor gradientEndColor{"#B06AB3"};
  std::optional<std::string> wallpaperBundle;
  std::optional<FileUrl> wallpaperUserURL;
  double paddingPercent = 5;
  double cornerRadiusPercent = 2;
  std::string shadowStyle = "Medium";
  bool watermarkEnabled = false;
  std::optional<FileUrl> watermarkImageURL;
  std::string watermarkPosition = "Bottom Right";
  double watermarkScalePercent = 10;
  double watermarkOpacityPercent = 70;
  double watermarkMarginPercent = 2;
  bool showCursor = true;
  double customCursorScale = 1.0;
  std::string cursorDetailLevel = "Enhanced";
  MotionSettings motionSettings = MotionSettings::defaultSettings();
  CursorClickEffectsSettings cursorClickEffectsSettings = CursorClickEffectsSettings::defaults();
  bool hasPersistedCursorClickEffectsSettings = true;
  KeyboardOverlaySettings keyboardOverlaySettings = KeyboardOverlaySettings::defaults();
  bool audioSystemEnabled = true;
  bool audioMicEnabled = true;
  double audioSystemGainPercent = 100;
  double audioMicGainPercent = 100;
  bool audioAutoDuckEnabled = false;
  std::optional<WatermarkAsset::AssetType> brandingAsset;
  CameraSettings cameraSettings = CameraSettings::defaults();

  // The settings a new project starts with.
  static SettingsSnapshot defaultSnapshot();
  // The lowest package schema version the features used here need (1, 3, 4, 5, 6 or 8).
  int requiredSchemaVersion() const;

  bool operator==(const SettingsSnapshot&) const = default;
  static Decoded<SettingsSnapshot> decode(const Json& json);
};

// Throws SettingsEncodingError when a nested value cannot be written (an invalid crop rectangle);
// the project document writer turns it into a failed save.
void to_json(Json& json, const SettingsSnapshot& settings);

struct SettingsEncodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "#RRGGBB" of sRGB components in 0…1, each rounded half away from zero; alpha is dropped.
std::string hexString(double red, double green, double blue);

}  // namespace qf
