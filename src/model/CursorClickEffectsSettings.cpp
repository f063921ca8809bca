/*
 * Decides whether a stored cursor configuration can be shown, what to tell the user if not, and
 * how it is read and written. Decoding replaces a text it does not recognise with a fallback
 * enumerator and keeps the original text beside it. The support check and the notice look at those
 * kept texts, and writing prefers them over the enumerators. A project with newer values can
 * therefore be opened and saved without losing those texts.
 */
#include "model/CursorClickEffectsSettings.h"

#include "platform/system/Log.h"

#include <algorithm>

namespace qf {

std::string_view descriptionText(CursorDetailLevel level) {
  switch (level) {
    case CursorDetailLevel::maximum: return "Highest precision cursor tracking (~45-60 FPS)";
    case CursorDetailLevel::enhanced: return "Balanced precision and performance (~25-35 FPS)";
    case CursorDetailLevel::standard: return "Basic cursor tracking (~10-20 FPS)";
  }
  return {};
}

// Sets the look and both effect switches explicitly, so these do not depend on the defaults of the
// type. The other fields keep theirs.
CursorClickEffectsSettings CursorClickEffectsSettings::effectsOff() {
  CursorClickEffectsSettings settings;
  settings.touchDotLook = TouchDotLook::amber;
  settings.isCursorPressEnabled = false;
  settings.isClickRippleEnabled = false;
  return settings;
}

bool CursorClickEffectsSettings::isSupported() const {
  // An unrecognised style is decoded as hidden, and this kept text is what tells it apart from a
  // style that was deliberately hidden.
  if (unsupportedCursorStyleRawValue) return false;
  if (cursorStyle == CursorStyle::hidden) return false;
  // An unrecognised variant matters only when the current style offers variants. For other styles
  // it is ignored.
  if (!packVariants(cursorStyle).empty() && unsupportedPackVariantRawValue) return false;
  if (cursorStyle == CursorStyle::custom) return customCursorAsset.has_value();
  if (cursorStyle == CursorStyle::touchDot) return !unsupportedTouchDotLookRawValue;
  return true;
}

// The stored variant may not be offered by the current style, for instance after a change of
// style. The first offered one then stands in, and the stored field stays as it was. Checking for
// an empty offer first keeps front() valid.
CursorPackVariant CursorClickEffectsSettings::effectivePackVariant() const {
  const auto offered = packVariants(cursorStyle);
  if (offered.empty()) return CursorPackVariant::light;
  if (std::ranges::find(offered, packVariant) != offered.end()) return packVariant;
  return offered.front();
}

std::string_view CursorClickEffectsSettings::packVariantName() const {
  if (packVariants(cursorStyle).empty()) return "none";
  return toString(effectivePackVariant());
}

// Returns only the first notice that applies, so a variant problem hides a missing image. A hidden
// style whose texts were all recognised gets no notice, although isSupported is false for it.
std::optional<std::string_view> CursorClickEffectsSettings::compatibilityNotice() const {
  if (!packVariants(cursorStyle).empty() && unsupportedPackVariantRawValue)
    return "This cursor uses a newer color variant. Choose a variant to show it.";
  if (unsupportedCursorStyleRawValue) return "This project uses a newer cursor style. Choose a style to show the pointer.";
  if (cursorStyle == CursorStyle::custom && !customCursorAsset)
    return "This saved cursor has no image. Choose another style or remove the saved asset.";
  if (cursorStyle == CursorStyle::touchDot && unsupportedTouchDotLookRawValue)
    return "This project uses a newer dot look. Choose a look to show the pointer.";
  return std::nullopt;
}

Decoded<CursorClickEffectsSettings> CursorClickEffectsSettings::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    // A missing key takes a default that is itself a known text, so it is not reported as
    // unsupported. Only a text that is present and unrecognised is logged and kept.
    const auto packText = reader.valueOr<std::string>("packVariant", "dark");
    const auto asset = reader.optional<CustomCursorAsset>("customCursorAsset");
    const auto lookText = reader.valueOr<std::string>("touchDotLook", "amber");
    const auto styleText = reader.valueOr<std::string>("cursorStyle", "system");
    const auto pack = fromString<CursorPackVariant>(packText);
    const auto cursorStyle = fromString<CursorStyle>(styleText);
    const auto look = fromString<TouchDotLook>(lookText);

    // Being static, the logger is built on the first decode and shared by later ones.
    static const Logger log("com.quillframe", "CursorPreview");
    if (!pack) log.info("[CURSOR_VARIANT_UNSUPPORTED]", {{"token", packText}});
    if (!cursorStyle) log.info("[CURSOR_STYLE_UNSUPPORTED]", {{"token", styleText}});
    if (!look) log.info("[CURSOR_DOT_LOOK_UNSUPPORTED]", {{"token", lookText}});

    const bool press = reader.valueOr<bool>("isCursorPressEnabled", false);
    const bool ripple = reader.valueOr<bool>("isClickRippleEnabled", false);
    const auto effectText = reader.valueOr<std::string>("style", "signatureV1");
    const bool knownEffect = fromString<CursorClickEffectStyle>(effectText).has_value();

    CursorClickEffectsSettings settings;
    settings.packVariant = pack.value_or(CursorPackVariant::dark);
    if (!pack) settings.unsupportedPackVariantRawValue = packText;
    // For an unknown style such as "neon", the field becomes hidden while "neon" is kept, and
    // to_json writes "neon" again.
    settings.cursorStyle = cursorStyle.value_or(CursorStyle::hidden);
    if (!cursorStyle) settings.unsupportedCursorStyleRawValue = styleText;
    settings.touchDotLook = look.value_or(TouchDotLook::amber);
    if (!look) settings.unsupportedTouchDotLookRawValue = lookText;
    settings.customCursorAsset = asset;
    // The field holds this value even for an unknown effect. The kept text and the two switches
    // below carry the difference.
    settings.style = CursorClickEffectStyle::signatureV1;
    // An unknown click effect is not drawn at all rather than drawn as something else.
    settings.isCursorPressEnabled = knownEffect && press;
    settings.isClickRippleEnabled = knownEffect && ripple;
    if (!knownEffect) settings.unsupportedStyleRawValue = effectText;
    return settings;
  });
}

void to_json(Json& json, const CursorClickEffectsSettings& settings) {
  // A kept text wins over its enumerator. Code that assigns a new variant, look, style or effect
  // must also clear the matching kept text, or the old one is written.
  json = Json{{"packVariant", settings.unsupportedPackVariantRawValue.value_or(std::string(toString(settings.packVariant)))},
              {"touchDotLook", settings.unsupportedTouchDotLookRawValue.value_or(std::string(toString(settings.touchDotLook)))},
              {"cursorStyle", settings.unsupportedCursorStyleRawValue.value_or(std::string(toString(settings.cursorStyle)))},
              {"isCursorPressEnabled", settings.isCursorPressEnabled},
              {"isClickRippleEnabled", settings.isClickRippleEnabled},
              {"style", settings.unsupportedStyleRawValue.value_or(std::string(toString(settings.style)))}};
  // Without an asset the key is left out, which the optional read in decode accepts.
  if (settings.customCursorAsset) json["customCursorAsset"] = *settings.customCursorAsset;
}

}  // namespace qf
