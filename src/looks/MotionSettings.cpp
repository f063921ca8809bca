/*
 * Holds the rules that turn motion choices into labels, JSON and effective values. A setting can
 * be explicit, left open or overridden: the resolved getters fill open ones from the style, and a
 * camera motion level overrides the zoom and pan levels. The constructor applies that override,
 * and decode goes through it, so loaded values follow the same rule. MotionMapping then turns a
 * level into durations, dead zones and smoothing factors.
 */
#include "looks/MotionSettings.h"

#include <algorithm>

namespace qf {
namespace {

// Changes only a first letter from a to z, without consulting the locale; empty text and other
// first characters come back unchanged.
std::string capitalised(std::string_view text) {
  std::string result(text);
  if (!result.empty() && result[0] >= 'a' && result[0] <= 'z') result[0] = static_cast<char>(result[0] - 'a' + 'A');
  return result;
}

}  // namespace

std::string displayName(MotionStyle value) {
  // Indexed by the enumerator's number, so the order must match the enumeration (steady gives
  // "Roomy", cinematic gives "Tight") and a new style needs an entry here, or the lookup runs past
  // the array.
  static constexpr std::array<std::string_view, 3> names{"Roomy", "Balanced", "Tight"};
  return std::string(names[static_cast<std::size_t>(value)]);
}
// These labels come from the stored text, so "responsive" shows as "Responsive" and a changed
// spelling in toString changes the label too.
std::string displayName(MotionResponse value) { return capitalised(toString(value)); }
std::string displayName(MotionSpeed value) { return capitalised(toString(value)); }
std::string displayName(MotionBlurStrength value) { return capitalised(toString(value)); }
std::string displayName(CameraBehaviorMode value) {
  return value == CameraBehaviorMode::smartFraming ? "Smart Framing" : "Contained";
}
std::string_view summary(CameraBehaviorMode value) {
  return value == CameraBehaviorMode::smartFraming ? "Follows the action with soft, gliding camera moves."
                                                   : "Locks framing inside the recording bounds. Steadier and more predictable.";
}

// The parameters share the fields' names; inside the parentheses the name means the parameter.
// With a camera level of tight and a zoom level of loose, zoomMotion therefore starts as tight.
// The cursor level is outside the override.
MotionSettings::MotionSettings(std::optional<MotionStyle> motionStyle, MotionSpeed zoomInSpeed,
                               MotionSpeed zoomOutSpeed, MotionSpeed panSpeed,
                               std::optional<MotionResponse> cameraResponse,
                               std::optional<MotionBlurStrength> motionBlur,
                               std::optional<ZoomLevelUnits> zoomLevelUnits, CameraBehaviorMode cameraBehaviorMode,
                               std::optional<MotionLevel> cameraMotionLevel, MotionLevel zoomMotion,
                               MotionLevel panMotion, MotionLevel cursorMotion,
                               std::optional<MotionBlurStrength> cursorBlur, bool cursorSmoothingDisabled)
    : zoomInSpeed(zoomInSpeed),
      zoomOutSpeed(zoomOutSpeed),
      panSpeed(panSpeed),
      cameraResponse(cameraResponse),
      motionBlur(motionBlur),
      zoomLevelUnits(zoomLevelUnits),
      cameraBehaviorMode(cameraBehaviorMode),
      zoomMotion(cameraMotionLevel.value_or(zoomMotion)),
      panMotion(cameraMotionLevel.value_or(panMotion)),
      cursorMotion(cursorMotion),
      cursorBlur(cursorBlur),
      cursorSmoothingDisabled(cursorSmoothingDisabled),
      motionStyle_(motionStyle),
      cameraMotionLevel_(cameraMotionLevel) {}

// Has a style but no explicit zoom units, so the units resolve to linear. An empty JSON object has
// no style and resolves to area, so the two are not equal.
MotionSettings MotionSettings::defaultSettings() {
  return MotionSettings(MotionStyle::steady, MotionSpeed::normal, MotionSpeed::normal, MotionSpeed::normal,
                        std::nullopt, std::nullopt, std::nullopt, CameraBehaviorMode::smartFraming,
                        MotionLevel::balanced, MotionLevel::balanced, MotionLevel::balanced, MotionLevel::balanced,
                        std::nullopt, false);
}

void MotionSettings::setMotionStyle(std::optional<MotionStyle> style) {
  // Without a style or explicit units the units resolve to area, and adding a style would turn
  // that into linear. Pinning area first prevents the jump. Going from one style to another needs
  // no pin, as both resolve to linear.
  if (!motionStyle_ && style && !zoomLevelUnits) zoomLevelUnits = ZoomLevelUnits::area;
  motionStyle_ = style;
}

void MotionSettings::applyStyle(MotionStyle style) {
  // Must run before the style is assigned, because the result depends on whether a style is
  // present. Afterwards the units are explicit, so they are also encoded and take part in
  // equality.
  zoomLevelUnits = resolvedZoomLevelUnits();
  motionStyle_ = style;
}

// Writes the override and both single levels, so the raw fields agree with the resolved ones and
// keep this level if the override is later cleared.
void MotionSettings::setCameraMotion(MotionLevel level) {
  cameraMotionLevel_ = level;
  zoomMotion = level;
  panMotion = level;
}

ZoomLevelUnits MotionSettings::resolvedZoomLevelUnits() const {
  if (zoomLevelUnits) return *zoomLevelUnits;
  // Only the presence of a style matters here, not which one it is.
  return motionStyle_ ? ZoomLevelUnits::linear : ZoomLevelUnits::area;
}

// An explicit blur wins, then the style decides, and no style means off. The final return covers a
// value outside the enumeration.
MotionBlurStrength MotionSettings::resolvedMotionBlur() const {
  if (motionBlur) return *motionBlur;
  if (!motionStyle_) return MotionBlurStrength::off;
  switch (*motionStyle_) {
    case MotionStyle::steady: return MotionBlurStrength::off;
    case MotionStyle::balanced: return MotionBlurStrength::subtle;
    case MotionStyle::cinematic: return MotionBlurStrength::strong;
  }
  return MotionBlurStrength::off;
}

// Open optionals are left out instead of being written as null, so decoding brings them back as
// open and not as their resolved values.
void to_json(Json& json, const MotionSettings& settings) {
  json = Json::object();
  if (settings.motionStyle()) json["motionStyle"] = toString(*settings.motionStyle());
  json["zoomInSpeed"] = toString(settings.zoomInSpeed);
  json["zoomOutSpeed"] = toString(settings.zoomOutSpeed);
  json["panSpeed"] = toString(settings.panSpeed);
  if (settings.cameraResponse) json["cameraResponse"] = toString(*settings.cameraResponse);
  if (settings.motionBlur) json["motionBlur"] = toString(*settings.motionBlur);
  if (settings.zoomLevelUnits) json["zoomLevelUnits"] = toString(*settings.zoomLevelUnits);
  json["cameraBehaviorMode"] = toString(settings.cameraBehaviorMode);
  if (settings.cameraMotionLevel()) json["cameraMotionLevel"] = toString(*settings.cameraMotionLevel());
  json["zoomMotion"] = toString(settings.zoomMotion);
  json["panMotion"] = toString(settings.panMotion);
  json["cursorMotion"] = toString(settings.cursorMotion);
  if (settings.cursorBlur) json["cursorBlur"] = toString(*settings.cursorBlur);
  json["cursorSmoothingDisabled"] = settings.cursorSmoothingDisabled;
}

// A missing key takes its default, but a key with unknown text fails the whole decode: "Normal" is
// not accepted for "normal".
Decoded<MotionSettings> MotionSettings::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    return MotionSettings(r.optional<MotionStyle>("motionStyle"), r.valueOr("zoomInSpeed", MotionSpeed::normal),
                          r.valueOr("zoomOutSpeed", MotionSpeed::normal), r.valueOr("panSpeed", MotionSpeed::normal),
                          r.optional<MotionResponse>("cameraResponse"), r.optional<MotionBlurStrength>("motionBlur"),
                          r.optional<ZoomLevelUnits>("zoomLevelUnits"),
                          r.valueOr("cameraBehaviorMode", CameraBehaviorMode::smartFraming),
                          r.optional<MotionLevel>("cameraMotionLevel"), r.valueOr("zoomMotion", MotionLevel::balanced),
                          r.valueOr("panMotion", MotionLevel::balanced), r.valueOr("cursorMotion", MotionLevel::balanced),
                          r.optional<MotionBlurStrength>("cursorBlur"), r.valueOr("cursorSmoothingDisabled", false));
  });
}

double DeadZoneParameters::innerRadius(double width, double height, double zoomScale) const {
  // Written as negated comparisons so that NaN is caught along with zero and negative values,
  // which also keeps the division below away from zero.
  if (!(width > 0) || !(height > 0) || !(zoomScale > 0)) return 0;
  // A share of the shorter side, shrunk as the zoom grows: 0.05 of 1080 at zoom 2 gives 27.
  return innerRatio * std::min(width, height) / zoomScale;
}

double DeadZoneParameters::outerRadius(double inner) const {
  // A multiplier of 1 or less is ignored, so the outer radius does not fall inside the inner one:
  // 10 with 1.3 gives 13, 10 with 0.9 stays 10.
  return outerMultiplier > 1 ? inner * outerMultiplier : inner;
}

namespace MotionMapping {
double zoomDuration(MotionLevel level) {
  switch (level) {
    case MotionLevel::tight: return 0.6;
    case MotionLevel::balanced: return 1.2;
    case MotionLevel::loose: return 1.8;
  }
  // A value outside the enumeration is treated as balanced, as in the two functions below; keep
  // these fallbacks in step with the balanced rows.
  return 1.2;
}
DeadZoneParameters deadZone(MotionLevel level) {
  switch (level) {
    case MotionLevel::tight: return {0.05, 1.3};
    case MotionLevel::balanced: return {0.07, 1.5};
    case MotionLevel::loose: return {0.09, 1.7};
  }
  return {0.07, 1.5};
}
// Runs opposite to the other two tables: the looser the level, the smaller the factor.
double cursorSmoothingFactor(MotionLevel level) {
  switch (level) {
    case MotionLevel::tight: return 0.6;
    case MotionLevel::balanced: return 0.35;
    case MotionLevel::loose: return 0.2;
  }
  return 0.35;
}
}  // namespace MotionMapping

}  // namespace qf
