#pragma once
// A look: a named, reusable style for a recording (background, card, shadow, watermark, pointer,
// motion, click effects, keyboard overlay, camera, zoom effects), with the JSON form written
// wherever a look is stored: the look library, a project's applied look and look-apply records.
#include "looks/LookAsset.h"
#include "looks/MotionSettings.h"
#include "model/CameraSettings.h"
#include "model/CursorClickEffectsSettings.h"
#include "model/KeyboardOverlaySettings.h"
#include "platform/system/Uuid.h"

#include <optional>
#include <string>
#include <variant>

namespace qf {

// A colour as hexadecimal text, {"hex": "#RRGGBB"}; equal when the texts are equal.
struct SerializableColor {
  std::string hex;
  bool operator==(const SerializableColor&) const = default;
  static Decoded<SerializableColor> decode(const Json& json);
};
void to_json(Json& json, const SerializableColor& color);

// The watermark image of a look: none, the built-in image, or the user's image carried by value.
struct LookBrandingAsset {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Builtin {
    bool operator==(const Builtin&) const = default;
  };
  std::variant<None, Builtin, LookAsset> value;

  static LookBrandingAsset none() { return {None{}}; }
  static LookBrandingAsset builtin() { return {Builtin{}}; }
  static LookBrandingAsset custom(LookAsset asset) { return {std::move(asset)}; }
  const LookAsset* customAsset() const { return std::get_if<LookAsset>(&value); }
  bool operator==(const LookBrandingAsset&) const = default;

  // Exactly one of "none", "builtin" and "custom" must be present.
  static Decoded<LookBrandingAsset> decode(const Json& json);
};
void to_json(Json& json, const LookBrandingAsset& asset);

struct LookSchemaError {
  std::int64_t version = 0;
  std::string errorDescription() const {
    return "This Look requires a newer Quillframe version (schema " + std::to_string(version) + ").";
  }
  bool operator==(const LookSchemaError&) const = default;
};

using LookDecodeError = std::variant<LookSchemaError, DecodingError>;
std::string describe(const LookDecodeError& error);

struct LookSettings {
  std::int64_t schemaVersion = 2;
  std::int64_t aspectRatioOption = 1;
  std::string backgroundType = "Wallpaper";
  SerializableColor solidColor{"#333333"};
  SerializableColor gradientStartColor{"#4568DC"};
  SerializableColor gradientEndColor{"#B06AB3"};
  std::optional<std::string> wallpaperBundle;
  std::optional<LookAsset> wallpaperAsset;
  double paddingPercent = 5.0;
  double cornerRadiusPercent = 2.0;
  std::string shadowStyle = "Medium";
  bool watermarkEnabled = false;
  LookBrandingAsset brandingAsset;
  std::string watermarkPosition = "Bottom Right";
  double watermarkScalePercent = 10.0;
  double watermarkOpacityPercent = 70.0;
  double watermarkMarginPercent = 2.0;
  bool showCursor = true;
  double customCursorScale = 1.0;
  std::string cursorDetailLevel = "Enhanced";
  MotionSettings motionSettings = MotionSettings::defaultSettings();
  CursorClickEffectsSettings cursorClickEffectsSettings;
  KeyboardOverlaySettings keyboardOverlaySettings;
  CameraSettings cameraSettings;
  bool zoomEffectsEnabled = true;

  // Every field but the schema version; motion compares without zoom units, an absent style as steady.
  bool operator==(const LookSettings& other) const;

  // Versions 1 and 2 are read alike; any other version is refused.
  static std::expected<LookSettings, LookDecodeError> decodeSettings(const Json& json);
};
void to_json(Json& json, const LookSettings& settings);

// Seconds since 1 January 2001 00:00:00 UTC, the form the look library stores dates in.
using LookDate = double;
LookDate currentLookDate();
// The first day of year 1.
inline constexpr LookDate distantPastLookDate = -63114076800.0;

struct SavedLook {
  Uuid id;
  std::string name;
  LookSettings settings;
  LookDate createdAt = 0;
  LookDate updatedAt = 0;
  bool isModified = false;

  bool operator==(const SavedLook&) const = default;

  static Uuid builtInDefaultID();
  // Built anew on every call.
  static SavedLook builtInDefault();
  static std::expected<SavedLook, LookDecodeError> decodeLook(const Json& json);
};
void to_json(Json& json, const SavedLook& look);

// A look nested in another document; a look error that is no decoding error reads as corrupted data.
template <>
struct JsonDecoder<SavedLook> {
  static Decoded<SavedLook> decode(const Json& json);
};

}  // namespace qf
