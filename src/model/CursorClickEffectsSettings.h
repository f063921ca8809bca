#pragma once
// How the pointer is drawn in the styled video: its style, the pack's colour variant, the touch
// dot's look, a custom image, and the click press and ripple.
//
// A project made by a newer version survives a round trip: a style, variant, look or click-effect
// style this version does not know is kept as text beside a fallback value it can draw, written
// back unchanged, and reported through `isSupported` and `compatibilityNotice`.
#include "model/CursorStyle.h"

#include <optional>
#include <string>

namespace qf {

enum class CursorClickEffectStyle { signatureV1 };
// How precisely the pointer is tracked while recording; stored by its text.
enum class CursorDetailLevel { maximum, enhanced, standard };

template <>
struct EnumText<CursorClickEffectStyle> {
  static constexpr std::array cases{std::pair{CursorClickEffectStyle::signatureV1, std::string_view("signatureV1")}};
};
template <>
struct EnumText<CursorDetailLevel> {
  static constexpr std::array cases{std::pair{CursorDetailLevel::maximum, std::string_view("Maximum")},
                                    std::pair{CursorDetailLevel::enhanced, std::string_view("Enhanced")},
                                    std::pair{CursorDetailLevel::standard, std::string_view("Standard")}};
};

std::string_view descriptionText(CursorDetailLevel level);

struct CursorClickEffectsSettings {
  CursorStyle cursorStyle = CursorStyle::system;
  TouchDotLook touchDotLook = TouchDotLook::halo;
  CursorPackVariant packVariant = CursorPackVariant::dark;
  std::optional<std::string> unsupportedPackVariantRawValue;
  std::optional<CustomCursorAsset> customCursorAsset;
  std::optional<std::string> unsupportedCursorStyleRawValue;
  std::optional<std::string> unsupportedTouchDotLookRawValue;
  bool isCursorPressEnabled = true;
  bool isClickRippleEnabled = true;
  CursorClickEffectStyle style = CursorClickEffectStyle::signatureV1;
  std::optional<std::string> unsupportedStyleRawValue;

  static CursorClickEffectsSettings defaults() { return {}; }
  // What an empty JSON object reads as; the settings snapshot's value when its key is absent.
  static CursorClickEffectsSettings effectsOff();

  bool isSupported() const;
  CursorPackVariant effectivePackVariant() const;
  std::string_view packVariantName() const;  // "none" for a style without packs
  std::optional<std::string_view> compatibilityNotice() const;

  // Every key is optional; a key of the wrong JSON type fails the record. Unknown texts are
  // kept and logged under "CursorPreview".
  static Decoded<CursorClickEffectsSettings> decode(const Json& json);
  bool operator==(const CursorClickEffectsSettings&) const = default;
};

void to_json(Json& json, const CursorClickEffectsSettings& settings);

}  // namespace qf
