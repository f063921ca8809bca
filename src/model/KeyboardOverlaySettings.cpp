/*
 * Reads and writes the overlay settings and the recorder's keystroke switches as JSON objects.
 * Decoding is strict about some keys and forgiving about others, while writing puts out every key,
 * so a written object does not depend on the fallbacks.
 */
#include "model/KeyboardOverlaySettings.h"

namespace qf {

const KeyboardOverlaySettings& KeyboardOverlaySettings::defaults() {
  // Built once, on the first call, and shared by all callers.
  static const KeyboardOverlaySettings value;
  return value;
}

Decoded<KeyboardOverlaySettings> KeyboardOverlaySettings::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    KeyboardOverlaySettings settings;
    settings.isVisible = reader.required<bool>("isVisible");
    settings.displayMode = reader.required<KeyboardOverlayDisplayMode>("displayMode");
    settings.position = reader.required<KeyboardOverlayPosition>("position");
    const auto styleText = reader.optional<std::string>("style");
    // The style is read as plain text first, so an unknown name can be replaced instead of failing
    // the whole object. Reading it directly as the enum would lose that.
    settings.style = styleText ? fromString<KeyboardOverlayStyle>(*styleText).value_or(KeyboardOverlayStyle::basicDark) : KeyboardOverlayStyle::basicDark;
    // The fallback covers an absent key only; an unknown preset name still fails.
    settings.accentPreset = reader.valueOr("accentPreset", KeyboardOverlayAccentPreset::sameAsKeycap);
    settings.customAccentHex = reader.valueOr<std::string>("customAccentHex", "#3DC2BA");
    settings.lingerDurationSeconds = reader.valueOr("lingerDurationSeconds", 1.0);
    return settings;
  });
}

void to_json(Json& json, const KeyboardOverlaySettings& settings) {
  json = Json{{"isVisible", settings.isVisible},
              {"displayMode", toString(settings.displayMode)},
              {"position", toString(settings.position)},
              {"style", toString(settings.style)},
              {"accentPreset", toString(settings.accentPreset)},
              {"customAccentHex", settings.customAccentHex},
              {"lingerDurationSeconds", settings.lingerDurationSeconds}};
}

Decoded<RecorderKeystrokeCaptureSettings> RecorderKeystrokeCaptureSettings::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    // Both switches are bool and positional, so a swap would compile and exchange their meaning.
    return RecorderKeystrokeCaptureSettings{reader.required<bool>("recordKeystrokes"), reader.required<bool>("captureTypingSensitive")};
  });
}

void to_json(Json& json, const RecorderKeystrokeCaptureSettings& settings) {
  json = Json{{"recordKeystrokes", settings.recordKeystrokes}, {"captureTypingSensitive", settings.captureTypingSensitive}};
}

}  // namespace qf
