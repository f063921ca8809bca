/*
 * Converts saved Looks to and from JSON and defines when two sets of settings count as equal.
 * Reading goes from decodeLook to decodeSettings, which checks the schema version before any
 * field, and a version error stays distinct from an ordinary decoding error all the way out.
 * Motion settings are normalised on both writing and reading: a style is always present and the
 * zoom units are dropped. Equality follows the same rule, so a Look still matches itself after a
 * reload.
 */
#include "looks/SavedLook.h"

#include <chrono>

namespace qf {
namespace {

// Seconds from 1970 to 2001.
constexpr double referenceDateOffset = 978307200.0;

// A missing style is written as steady, the value it resolves to, and the zoom units are removed
// even when explicit.
Json storedMotion(const MotionSettings& m) {
  Json json = m;
  json.erase("zoomLevelUnits");
  json["motionStyle"] = toString(m.resolvedMotionStyle());
  return json;
}

// The reading side of the same rule. With a style present and the units open, they resolve to
// linear, so unstyled settings that resolved to area come back as steady with linear units.
MotionSettings motionFromStored(const MotionSettings& m) {
  return MotionSettings(m.resolvedMotionStyle(), m.zoomInSpeed, m.zoomOutSpeed, m.panSpeed, m.cameraResponse, m.motionBlur, std::nullopt,
                        m.cameraBehaviorMode, m.cameraMotionLevel(), m.zoomMotion, m.panMotion, m.cursorMotion, m.cursorBlur,
                        m.cursorSmoothingDisabled);
}

// Compares what a save would keep. The units are cleared on copies, and a side without a style is
// read as steady, so unstyled and steady settings with otherwise equal fields match.
bool sameMotion(const MotionSettings& a, const MotionSettings& b) {
  MotionSettings left = a, right = b;
  left.zoomLevelUnits.reset();
  right.zoomLevelUnits.reset();
  if (!left.motionStyle()) left = motionFromStored(left);
  if (!right.motionStyle()) right = motionFromStored(right);
  return left == right;
}

struct SchemaFailure {
  std::int64_t version;
};

}  // namespace

std::string describe(const LookDecodeError& error) {
  if (auto schema = std::get_if<LookSchemaError>(&error)) return schema->errorDescription();
  // Any error that is not a schema error must be a DecodingError here; std::get would throw for a
  // further alternative, so adding one needs a branch above.
  return std::get<DecodingError>(error).message();
}

Decoded<SerializableColor> SerializableColor::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) { return SerializableColor{r.required<std::string>("hex")}; });
}
void to_json(Json& json, const SerializableColor& color) { json = Json{{"hex", color.hex}}; }

// The case is the object's single key: {"none":{}}, {"builtin":{}} or {"custom":{"_0":asset}}.
Decoded<LookBrandingAsset> LookBrandingAsset::decode(const Json& json) {
  return decodeObject(json, [&](const JsonObjectReader& r) {
    // Exactly one known key may be present. An object with both "none" and "custom" counts 2 and
    // fails, as does one with neither of them nor "builtin".
    int keys = (json.contains("none") ? 1 : 0) + (json.contains("builtin") ? 1 : 0) + (json.contains("custom") ? 1 : 0);
    if (keys != 1) throw DecodingFailure{DecodingError::typeMismatch("Invalid number of keys found, expected one.")};
    for (const char* empty : {"none", "builtin"})
      if (json.contains(empty)) {
        if (!json[empty].is_object()) r.fail(empty, detail::wrongType("an object", json[empty]));
        return std::string(empty) == "none" ? LookBrandingAsset::none() : LookBrandingAsset::builtin();
      }
    // The count was 1 and the other two keys are ruled out, so "custom" exists, which the const
    // operator[] requires.
    const Json& custom = json["custom"];
    auto asset = decodeObject(custom, [](const JsonObjectReader& inner) { return inner.required<LookAsset>("_0"); });
    // Passes the inner error on under "custom". The next line relies on fail not returning,
    // because it dereferences the asset.
    if (!asset) r.fail("custom", asset.error());
    return LookBrandingAsset::custom(std::move(*asset));
  });
}

void to_json(Json& json, const LookBrandingAsset& asset) {
  if (std::holds_alternative<LookBrandingAsset::None>(asset.value)) json = Json{{"none", Json::object()}};
  else if (std::holds_alternative<LookBrandingAsset::Builtin>(asset.value)) json = Json{{"builtin", Json::object()}};
  else json = Json{{"custom", Json{{"_0", *asset.customAsset()}}}};
}

// Written by hand because motion is compared through sameMotion and schemaVersion is left out: a
// Look read from a version 1 file equals the same Look at version 2. A new field must be added
// here as well as to to_json and decodeSettings, or changes to it go unnoticed.
bool LookSettings::operator==(const LookSettings& o) const {
  return aspectRatioOption == o.aspectRatioOption && backgroundType == o.backgroundType && solidColor == o.solidColor &&
         gradientStartColor == o.gradientStartColor && gradientEndColor == o.gradientEndColor && wallpaperBundle == o.wallpaperBundle &&
         wallpaperAsset == o.wallpaperAsset && paddingPercent == o.paddingPercent && cornerRadiusPercent == o.cornerRadiusPercent &&
         shadowStyle == o.shadowStyle && watermarkEnabled == o.watermarkEnabled && brandingAsset == o.brandingAsset &&
         watermarkPosition == o.watermarkPosition && watermarkScalePercent == o.watermarkScalePercent &&
         watermarkOpacityPercent == o.watermarkOpacityPercent && watermarkMarginPercent == o.watermarkMarginPercent &&
         showCursor == o.showCursor && customCursorScale == o.customCursorScale && cursorDetailLevel == o.cursorDetailLevel &&
         sameMotion(motionSettings, o.motionSettings) && cursorClickEffectsSettings == o.cursorClickEffectsSettings &&
         keyboardOverlaySettings == o.keyboardOverlaySettings && cameraSettings == o.cameraSettings &&
         zoomEffectsEnabled == o.zoomEffectsEnabled;
}

// The version is written as the value holds it; nothing here raises it to the current one.
void to_json(Json& json, const LookSettings& s) {
  json = Json{{"schemaVersion", s.schemaVersion},
              {"aspectRatioOption", s.aspectRatioOption},
              {"backgroundType", s.backgroundType},
              {"solidColor", s.solidColor},
              {"gradientStartColor", s.gradientStartColor},
              {"gradientEndColor", s.gradientEndColor},
              {"paddingPercent", s.paddingPercent},
              {"cornerRadiusPercent", s.cornerRadiusPercent},
              {"shadowStyle", s.shadowStyle},
              {"watermarkEnabled", s.watermarkEnabled},
              {"brandingAsset", s.brandingAsset},
              {"watermarkPosition", s.watermarkPosition},
              {"watermarkScalePercent", s.watermarkScalePercent},
              {"watermarkOpacityPercent", s.watermarkOpacityPercent},
              {"watermarkMarginPercent", s.watermarkMarginPercent},
              {"showCursor", s.showCursor},
              {"customCursorScale", s.customCursorScale},
              {"cursorDetailLevel", s.cursorDetailLevel},
              {"motionSettings", storedMotion(s.motionSettings)},
              {"cursorClickEffectsSettings", s.cursorClickEffectsSettings},
              {"keyboardOverlaySettings", s.keyboardOverlaySettings},
              {"cameraSettings", s.cameraSettings},
              {"zoomEffectsEnabled", s.zoomEffectsEnabled}};
  // Absent wallpaper values leave no key, matching the optional reads in decodeSettings.
  if (s.wallpaperBundle) json["wallpaperBundle"] = *s.wallpaperBundle;
  if (s.wallpaperAsset) json["wallpaperAsset"] = *s.wallpaperAsset;
}

std::expected<LookSettings, LookDecodeError> LookSettings::decodeSettings(const Json& json) {
  // Runs before the field decode so that a newer layout is reported by its version and not as some
  // missing key: {"schemaVersion":3} gives a schema error although the required fields are absent
  // too. A version that is not an integer is left to the field decode.
  if (json.is_object())
    if (auto version = json.find("schemaVersion"); version != json.end() && version->is_number_integer()) {
      auto value = version->get<std::int64_t>();
      if (value != 1 && value != 2) return std::unexpected(LookDecodeError(LookSchemaError{value}));
    }
  auto decoded = decodeObject(json, [](const JsonObjectReader& r) {
    LookSettings s;
    // A missing version means 1.
    s.schemaVersion = r.valueOr<std::int64_t>("schemaVersion", 1);
    s.aspectRatioOption = r.required<std::int64_t>("aspectRatioOption");
    s.backgroundType = r.required<std::string>("backgroundType");
    s.solidColor = r.required<SerializableColor>("solidColor");
    s.gradientStartColor = r.required<SerializableColor>("gradientStartColor");
    s.gradientEndColor = r.required<SerializableColor>("gradientEndColor");
    s.wallpaperBundle = r.optional<std::string>("wallpaperBundle");
    s.wallpaperAsset = r.optional<LookAsset>("wallpaperAsset");
    s.paddingPercent = r.required<double>("paddingPercent");
    s.cornerRadiusPercent = r.required<double>("cornerRadiusPercent");
    s.shadowStyle = r.required<std::string>("shadowStyle");
    s.watermarkEnabled = r.required<bool>("watermarkEnabled");
    // Needs watermarkEnabled to be read first: without a branding key, an enabled watermark gets
    // the built-in branding and a disabled one gets none.
    s.brandingAsset = r.valueOr("brandingAsset", s.watermarkEnabled ? LookBrandingAsset::builtin() : LookBrandingAsset::none());
    s.watermarkPosition = r.required<std::string>("watermarkPosition");
    s.watermarkScalePercent = r.required<double>("watermarkScalePercent");
    s.watermarkOpacityPercent = r.required<double>("watermarkOpacityPercent");
    s.watermarkMarginPercent = r.required<double>("watermarkMarginPercent");
    s.showCursor = r.valueOr("showCursor", true);
    s.customCursorScale = r.required<double>("customCursorScale");
    s.cursorDetailLevel = r.required<std::string>("cursorDetailLevel");
    // Only the motion object itself is required. If it has no style it becomes steady, and any
    // stored zoom units are discarded.
    s.motionSettings = motionFromStored(r.required<MotionSettings>("motionSettings"));
    s.cursorClickEffectsSettings = r.required<CursorClickEffectsSettings>("cursorClickEffectsSettings");
    s.keyboardOverlaySettings = r.valueOr("keyboardOverlaySettings", KeyboardOverlaySettings::defaults());
    s.cameraSettings = r.required<CameraSettings>("cameraSettings");
    s.zoomEffectsEnabled = r.valueOr("zoomEffectsEnabled", true);
    return s;
  });
  if (!decoded) return std::unexpected(LookDecodeError(decoded.error()));
  return std::move(*decoded);
}

LookDate currentLookDate() {
  using namespace std::chrono;
  // The system clock counts from 1970, so the offset moves zero to the start of 2001: a clock
  // reading of 978307260 becomes 60.
  return duration<double>(system_clock::now().time_since_epoch()).count() - referenceDateOffset;
}

Uuid SavedLook::builtInDefaultID() {
  // Parsed once, on first use. The result is dereferenced unchecked, so the text must stay a valid
  // UUID; the store's tests rely on this ID to recognise the built-in Look.
  static const Uuid id = *Uuid::fromString("A1B2C3D4-E5F6-47A8-9012-3456789ABCDE");
  return id;
}

// Built afresh on each call. The fixed ID and the distant past dates, in place of the current
// time, let results from separate calls compare equal.
SavedLook SavedLook::builtInDefault() {
  LookSettings settings;
  settings.wallpaperBundle = "BgWallpaper/macos-bigsur-color-light.jpg";
  return SavedLook{builtInDefaultID(), "Quillframe Default", settings, distantPastLookDate, distantPastLookDate, false};
}

void to_json(Json& json, const SavedLook& look) {
  json = Json{{"id", look.id.toString()},     {"name", look.name},           {"settings", look.settings},
              {"createdAt", look.createdAt}, {"updatedAt", look.updatedAt}, {"isModified", look.isModified}};
}

std::expected<SavedLook, LookDecodeError> SavedLook::decodeLook(const Json& json) {
  // Kept outside the lambda because a failure raised through the reader carries a DecodingError,
  // which has no place for the version number.
  std::optional<LookSchemaError> schema;
  auto decoded = decodeObject(json, [&](const JsonObjectReader& r) {
    SavedLook look;
    look.id = r.required<Uuid>("id");
    look.name = r.required<std::string>("name");
    const Json* settings = r.find("settings");
    // Looked up by hand, since decodeSettings has its own error type and does not fit the reader's
    // required call. As above, fail must not return, because the pointer is used next.
    if (!settings) r.fail("settings", {DecodingError::Kind::keyNotFound, {}, "No value associated with key \"settings\"."});
    auto read = LookSettings::decodeSettings(*settings);
    if (!read) {
      if (auto s = std::get_if<LookSchemaError>(&read.error())) {
        // Has to be stored before fail, which leaves the lambda.
        schema = *s;
        r.fail("settings", DecodingError::dataCorrupted(s->errorDescription()));
      }
      // Reported under "settings", so the error shows that the fault lies inside the nested
      // object.
      r.fail("settings", std::get<DecodingError>(read.error()));
    }
    look.settings = std::move(*read);
    look.createdAt = r.required<double>("createdAt");
    look.updatedAt = r.required<double>("updatedAt");
    look.isModified = r.required<bool>("isModified");
    return look;
  });
  // Checked before the general result: a schema error also makes decoded fail, and testing that
  // first would lose the version.
  if (schema) return std::unexpected(LookDecodeError(*schema));
  if (!decoded) return std::unexpected(LookDecodeError(decoded.error()));
  return std::move(*decoded);
}

// Lets generic decoding code read a SavedLook. Its error type is DecodingError alone, so a schema
// error is reduced to its message as corrupted data; callers that must tell a newer version from
// damage need decodeLook.
Decoded<SavedLook> JsonDecoder<SavedLook>::decode(const Json& json) {
  auto look = SavedLook::decodeLook(json);
  if (look) return std::move(*look);
  if (const auto* decoding = std::get_if<DecodingError>(&look.error())) return std::unexpected(*decoding);
  return std::unexpected(DecodingError::dataCorrupted(describe(look.error())));
}

}  // namespace qf
