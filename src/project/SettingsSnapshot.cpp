#include "project/SettingsSnapshot.h"

#include <cmath>
#include <cstdio>

namespace qf {

namespace {

// A URL key that holds text which is no local file URL reads as absent: the settings may only
// point at files on this machine. Any other type fails the snapshot like every other key.
std::optional<FileUrl> fileUrl(const JsonObjectReader& reader, std::string_view key) {
  const Json* value = reader.find(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) reader.fail(key, detail::wrongType("a string", *value));
  return FileUrl::fromString(value->get_ref<const std::string&>());
}

std::map<std::string, LookAsset> assets(const Json& json) {
  if (!json.is_object()) throw DecodingFailure{detail::wrongType("an object", json)};
  std::map<std::string, LookAsset> result;
  for (const auto& [role, asset] : json.items()) result.emplace(role, decodeOrThrow<LookAsset>(asset, role));
  return result;
}

}  // namespace

SettingsSnapshot SettingsSnapshot::defaultSnapshot() {
  SettingsSnapshot settings;
  settings.wallpaperBundle = "BgWallpaper/macos-bigsur-color-light.jpg";
  return settings;
}

Decoded<SettingsSnapshot> SettingsSnapshot::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    SettingsSnapshot s;
    if (const Json* value = r.find("appearanceAssets")) {
      try {
        s.appearanceAssets = assets(*value);
      } catch (DecodingFailure& failure) {
        r.fail("appearanceAssets", failure.error);
      }
    }
    s.sourceCropSettings = r.valueOr("sourceCrop", SourceCropSettings::defaults());
    s.aspectRatioOption = r.valueOr<std::int64_t>("aspectRatioOption", 1);
    s.backgroundType = r.valueOr<std::string>("backgroundType", "Wallpaper");
    s.solidColor = r.valueOr("solidColor", SerializableColor{"#333333"});
    s.gradientStartColor = r.valueOr("gradientStartColor", SerializableColor{"#4568DC"});
    s.gradientEndColor = r.valueOr("gradientEndColor", SerializableColor{"#B06AB3"});
    s.wallpaperBundle = r.optional<std::string>("wallpaperBundle");
    s.wallpaperUserURL = fileUrl(r, "wallpaperUserURL");
    s.paddingPercent = r.valueOr("paddingPercent", 5.0);
    s.cornerRadiusPercent = r.valueOr("cornerRadiusPercent", 2.0);
    s.shadowStyle = r.valueOr<std::string>("shadowStyle", "Medium");
    s.watermarkEnabled = r.valueOr("watermarkEnabled", false);
    s.watermarkImageURL = fileUrl(r, "watermarkImageURL");
    s.watermarkPosition = r.valueOr<std::string>("watermarkPosition", "Bottom Right");
    s.watermarkScalePercent = r.valueOr("watermarkScalePercent", 10.0);
    s.watermarkOpacityPercent = r.valueOr("watermarkOpacityPercent", 70.0);
    s.watermarkMarginPercent = r.valueOr("watermarkMarginPercent", 2.0);
    s.showCursor = r.valueOr("showCursor", true);
    s.customCursorScale = r.valueOr("customCursorScale", 1.0);
    s.cursorDetailLevel = r.valueOr<std::string>("cursorDetailLevel", "Enhanced");
    if (const Json* motion = r.find("motionSettings")) s.motionSettings = decodeOrThrow<MotionSettings>(*motion, "motionSettings");
    else s.motionSettings = decodeOrThrow<MotionSettings>(Json::object(), "motionSettings");
    const auto clickEffects = r.optional<CursorClickEffectsSettings>("cursorClickEffectsSettings");
    s.cursorClickEffectsSettings = clickEffects.value_or(CursorClickEffectsSettings::effectsOff());
    // Only settings that were actually stored count as persisted; older projects get effects off.
    s.hasPersistedCursorClickEffectsSettings = clickEffects.has_value() && r.valueOr("hasPersistedCursorClickEffectsSettings", true);
    s.keyboardOverlaySettings = r.valueOr("keyboardOverlaySettings", KeyboardOverlaySettings::defaults());
    s.audioSystemEnabled = r.valueOr("audioSystemEnabled", true);
    s.audioMicEnabled = r.valueOr("audioMicEnabled", true);
    s.audioSystemGainPercent = r.valueOr("audioSystemGainPercent", 100.0);
    s.audioMicGainPercent = r.valueOr("audioMicGainPercent", 100.0);
    s.audioAutoDuckEnabled = r.valueOr("audioAutoDuckEnabled", false);
    s.brandingAsset = r.optional<WatermarkAsset::AssetType>("brandingAsset");
    s.cameraSettings = r.valueOr("cameraSettings", CameraSettings::defaults());
    return s;
  });
}

void to_json(Json& json, const SettingsSnapshot& s) {
  json = Json{{"aspectRatioOption", s.aspectRatioOption},
              {"backgroundType", s.backgroundType},
              {"solidColor", s.solidColor},
              {"gradientStartColor", s.gradientStartColor},
              {"gradientEndColor", s.gradientEndColor},
              {"paddingPercent", s.paddingPercent},
              {"cornerRadiusPercent", s.cornerRadiusPercent},
              {"shadowStyle", s.shadowStyle},
              {"watermarkEnabled", s.watermarkEnabled},
              {"watermarkPosition", s.watermarkPosition},
              {"watermarkScalePercent", s.watermarkScalePercent},
              {"watermarkOpacityPercent", s.watermarkOpacityPercent},
              {"watermarkMarginPercent", s.watermarkMarginPercent},
              {"showCursor", s.showCursor},
              {"customCursorScale", s.customCursorScale},
              {"cursorDetailLevel", s.cursorDetailLevel},
              {"motionSettings", s.motionSettings},
              {"cursorClickEffectsSettings", s.cursorClickEffectsSettings},
              {"hasPersistedCursorClickEffectsSettings", s.hasPersistedCursorClickEffectsSettings},
              {"keyboardOverlaySettings", s.keyboardOverlaySettings},
              {"audioSystemEnabled", s.audioSystemEnabled},
              {"audioMicEnabled", s.audioMicEnabled},
              {"audioSystemGainPercent", s.audioSystemGainPercent},
              {"audioMicGainPercent", s.audioMicGainPercent},
              {"audioAutoDuckEnabled", s.audioAutoDuckEnabled},
              {"cameraSettings", s.cameraSettings}};
  if (s.appearanceAssets) {
    Json assets = Json::object();
    for (const auto& [role, asset] : *s.appearanceAssets) assets[role] = asset;
    json["appearanceAssets"] = std::move(assets);
  }
  if (s.sourceCropSettings != SourceCropSettings::defaults()) {
    auto crop = s.sourceCropSettings.encode();
    if (!crop) throw SettingsEncodingError("sourceCrop: " + crop.error().description());
    json["sourceCrop"] = std::move(*crop);
  }
  if (s.wallpaperBundle) json["wallpaperBundle"] = *s.wallpaperBundle;
  if (s.wallpaperUserURL) json["wallpaperUserURL"] = *s.wallpaperUserURL;
  if (s.watermarkImageURL) json["watermarkImageURL"] = *s.watermarkImageURL;
  if (s.brandingAsset) json["brandingAsset"] = *s.brandingAsset;
}

std::string hexString(double red, double green, double blue) {
  // std::lround rounds halves away from zero, so 0.5 of 255 becomes 128.
  auto component = [](double value) { return static_cast<int>(std::lround(value * 255.0)); };
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", component(red), component(green), component(blue));
  return text;
}

}  // namespace qf
