/*
 * Holds the choices a user can make about the overlay, together with the texts that stand for them
 * in JSON. Each enum has an EnumText table that links its values to their texts, and the settings
 * object stores the enums and converts them through those tables. The theme builder uses style,
 * preset and custom colour; the timeline resolver uses visibility, display mode and linger time.
 */
#pragma once
// The on-screen keyboard overlay of the styled video, and the two recorder switches that decide
// which keys are captured at all. No range checks: a negative linger time or a malformed colour
// text is stored unchanged and interpreted by the overlay's drawing.
#include "model/EnumText.h"

#include <string>

namespace qf {

// shortcutOnly shows just the keys that isShortcutKeystroke accepts, while allKeys skips that
// test.
enum class KeyboardOverlayDisplayMode { shortcutOnly, allKeys };
enum class KeyboardOverlayStyle { basicDark, basicLight, keycapsDark, keycapsLight, solidKeycaps };
// sameAsKeycap leaves the keycap styles untinted and means teal for solid keycaps. custom is the
// one preset that reads customAccentHex.
enum class KeyboardOverlayAccentPreset { sameAsKeycap, teal, blue, green, purple, pink, orange, red, yellow, custom };
enum class KeyboardOverlayPosition { topLeft, topCenter, topRight, centerLeft, center, centerRight, bottomLeft, bottomCenter, bottomRight };

// These texts are the stored form, and matching is exact. Renaming one makes objects that hold the
// old text fail to decode.
template <>
struct EnumText<KeyboardOverlayDisplayMode> {
  static constexpr std::array cases{std::pair{KeyboardOverlayDisplayMode::shortcutOnly, std::string_view("Shortcut Only")},
                                    std::pair{KeyboardOverlayDisplayMode::allKeys, std::string_view("All Keys")}};
};
// A renamed style does not fail: objects with the old text quietly decode as basicDark.
template <>
struct EnumText<KeyboardOverlayStyle> {
  using E = KeyboardOverlayStyle;
  static constexpr std::array cases{std::pair{E::basicDark, std::string_view("Basic Dark")}, std::pair{E::basicLight, std::string_view("Basic Light")},
                                    std::pair{E::keycapsDark, std::string_view("Keycaps Dark")},
                                    std::pair{E::keycapsLight, std::string_view("Keycaps Light")},
                                    std::pair{E::solidKeycaps, std::string_view("Solid Keycaps")}};
};
template <>
struct EnumText<KeyboardOverlayAccentPreset> {
  using E = KeyboardOverlayAccentPreset;
  static constexpr std::array cases{
      std::pair{E::sameAsKeycap, std::string_view("Same as Keycap")}, std::pair{E::teal, std::string_view("Teal")},
      std::pair{E::blue, std::string_view("Blue")},     std::pair{E::green, std::string_view("Green")},
      std::pair{E::purple, std::string_view("Purple")}, std::pair{E::pink, std::string_view("Pink")},
      std::pair{E::orange, std::string_view("Orange")}, std::pair{E::red, std::string_view("Red")},
      std::pair{E::yellow, std::string_view("Yellow")}, std::pair{E::custom, std::string_view("Custom")},
  };
};
// Case matters here too: "top left" is refused where "Top Left" is read.
template <>
struct EnumText<KeyboardOverlayPosition> {
  using E = KeyboardOverlayPosition;
  static constexpr std::array cases{
      std::pair{E::topLeft, std::string_view("Top Left")},         std::pair{E::topCenter, std::string_view("Top Center")},
      std::pair{E::topRight, std::string_view("Top Right")},       std::pair{E::centerLeft, std::string_view("Center Left")},
      std::pair{E::center, std::string_view("Center")},            std::pair{E::centerRight, std::string_view("Center Right")},
      std::pair{E::bottomLeft, std::string_view("Bottom Left")},   std::pair{E::bottomCenter, std::string_view("Bottom Center")},
      std::pair{E::bottomRight, std::string_view("Bottom Right")},
  };
};

// The name shown is also the stored text, so a new label for display would change what is written
// to JSON unless the two are separated first.
inline std::string_view displayName(KeyboardOverlayDisplayMode mode) { return toString(mode); }
inline std::string_view displayName(KeyboardOverlayStyle style) { return toString(style); }

// The initial values below are what defaults() returns, and they should stay in step with the
// fallbacks written out in decode.
struct KeyboardOverlaySettings {
  bool isVisible = false;
  KeyboardOverlayDisplayMode displayMode = KeyboardOverlayDisplayMode::shortcutOnly;
  KeyboardOverlayPosition position = KeyboardOverlayPosition::bottomCenter;
  KeyboardOverlayStyle style = KeyboardOverlayStyle::basicDark;
  KeyboardOverlayAccentPreset accentPreset = KeyboardOverlayAccentPreset::sameAsKeycap;
  // Compared as text, so "#3dc2ba" and "#3DC2BA" are unequal settings although they give the same
  // colour.
  std::string customAccentHex = "#3DC2BA";
  // The resolver limits this to 0.4 to 2.0 seconds when it is used; a stored -2 therefore lingers
  // for 0.4.
  double lingerDurationSeconds = 1.0;

  static const KeyboardOverlaySettings& defaults();

  // "style" is read leniently (an unknown text gives `basicDark`; only a non-text fails); the
  // last three keys fall back to their defaults; the first three are required.
  static Decoded<KeyboardOverlaySettings> decode(const Json& json);
  bool operator==(const KeyboardOverlaySettings&) const = default;
};

void to_json(Json& json, const KeyboardOverlaySettings& settings);

// Both switches start off, but these initial values serve only objects built in code: decode
// requires both keys and has no fallback.
struct RecorderKeystrokeCaptureSettings {
  bool recordKeystrokes = false;
  bool captureTypingSensitive = false;

  static Decoded<RecorderKeystrokeCaptureSettings> decode(const Json& json);
  bool operator==(const RecorderKeystrokeCaptureSettings&) const = default;
};

void to_json(Json& json, const RecorderKeystrokeCaptureSettings& settings);

}  // namespace qf
