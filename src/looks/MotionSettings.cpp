#include "looks/MotionSettings.h"

#include "looks/EnumText.h"

#include <algorithm>
#include <type_traits>

namespace qf {
namespace {

constexpr std::array<std::string_view, 3> levelNames{"tight", "balanced", "loose"};
constexpr std::array<std::string_view, 3> styleNames{"steady", "balanced", "cinematic"};
constexpr std::array<std::string_view, 3> responseNames{"responsive", "balanced", "steady"};
constexpr std::array<std::string_view, 3> speedNames{"slow", "normal", "fast"};
constexpr std::array<std::string_view, 3> blurNames{"off", "subtle", "strong"};
constexpr std::array<std::string_view, 2> unitNames{"area", "linear"};
constexpr std::array<std::string_view, 2> behaviorNames{"smartFraming", "classic"};

std::string capitalised(std::string_view text) {
  std::string result(text);
  if (!result.empty() && result[0] >= 'a' && result[0] <= 'z') result[0] = static_cast<char>(result[0] - 'a' + 'A');
  return result;
}

template <typename Enum>
constexpr const auto& namesOf() {
  if constexpr (std::is_same_v<Enum, MotionLevel>) return levelNames;
  else if constexpr (std::is_same_v<Enum, MotionStyle>) return styleNames;
  else if constexpr (std::is_same_v<Enum, MotionResponse>) return responseNames;
  else if constexpr (std::is_same_v<Enum, MotionSpeed>) return speedNames;
  else if constexpr (std::is_same_v<Enum, MotionBlurStrength>) return blurNames;
  else if constexpr (std::is_same_v<Enum, ZoomLevelUnits>) return unitNames;
  else return behaviorNames;
}

// Reads an optional enumeration key; a present value that names no case is an error.
template <typename Enum>
bool readOptional(const Json& json, const char* key, std::optional<Enum>& out, std::string& error) {
  auto found = json.find(key);
  if (found == json.end()) return true;
  if (!found->is_string()) {
    error = std::string("motion key \"") + key + "\" is not a string";
    return false;
  }
  auto value = motionEnumFromString<Enum>(found->get<std::string>());
  if (!value) {
    error = std::string("motion key \"") + key + "\" names no case: " + found->get<std::string>();
    return false;
  }
  out = value;
  return true;
}

}  // namespace

std::string_view toString(MotionLevel value) { return enumText(levelNames, value); }
std::string_view toString(MotionStyle value) { return enumText(styleNames, value); }
std::string_view toString(MotionResponse value) { return enumText(responseNames, value); }
std::string_view toString(MotionSpeed value) { return enumText(speedNames, value); }
std::string_view toString(MotionBlurStrength value) { return enumText(blurNames, value); }
std::string_view toString(ZoomLevelUnits value) { return enumText(unitNames, value); }
std::string_view toString(CameraBehaviorMode value) { return enumText(behaviorNames, value); }

template <typename Enum>
std::optional<Enum> motionEnumFromString(std::string_view text) {
  return enumFromText<Enum>(namesOf<Enum>(), text);
}
template std::optional<MotionLevel> motionEnumFromString<MotionLevel>(std::string_view);
template std::optional<MotionStyle> motionEnumFromString<MotionStyle>(std::string_view);
template std::optional<MotionResponse> motionEnumFromString<MotionResponse>(std::string_view);
template std::optional<MotionSpeed> motionEnumFromString<MotionSpeed>(std::string_view);
template std::optional<MotionBlurStrength> motionEnumFromString<MotionBlurStrength>(std::string_view);
template std::optional<ZoomLevelUnits> motionEnumFromString<ZoomLevelUnits>(std::string_view);
template std::optional<CameraBehaviorMode> motionEnumFromString<CameraBehaviorMode>(std::string_view);

std::string displayName(MotionStyle value) {
  static constexpr std::array<std::string_view, 3> names{"Roomy", "Balanced", "Tight"};
  return std::string(names[static_cast<std::size_t>(value)]);
}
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

MotionSettings MotionSettings::defaultSettings() {
  return MotionSettings(MotionStyle::steady, MotionSpeed::normal, MotionSpeed::normal, MotionSpeed::normal,
                        std::nullopt, std::nullopt, std::nullopt, CameraBehaviorMode::smartFraming,
                        MotionLevel::balanced, MotionLevel::balanced, MotionLevel::balanced, MotionLevel::balanced,
                        std::nullopt, false);
}

void MotionSettings::setMotionStyle(std::optional<MotionStyle> style) {
  if (!motionStyle_ && style && !zoomLevelUnits) zoomLevelUnits = ZoomLevelUnits::area;
  motionStyle_ = style;
}

void MotionSettings::applyStyle(MotionStyle style) {
  zoomLevelUnits = resolvedZoomLevelUnits();
  motionStyle_ = style;
}

void MotionSettings::setCameraMotion(MotionLevel level) {
  cameraMotionLevel_ = level;
  zoomMotion = level;
  panMotion = level;
}

ZoomLevelUnits MotionSettings::resolvedZoomLevelUnits() const {
  if (zoomLevelUnits) return *zoomLevelUnits;
  return motionStyle_ ? ZoomLevelUnits::linear : ZoomLevelUnits::area;
}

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

Json toJson(const MotionSettings& settings) {
  Json json = Json::object();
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
  return json;
}

std::expected<MotionSettings, MotionDecodeError> motionSettingsFromJson(const Json& json) {
  if (!json.is_object()) return std::unexpected(MotionDecodeError{"motion settings are not an object"});
  std::string error;
  std::optional<MotionStyle> style;
  std::optional<MotionSpeed> zoomIn, zoomOut, pan;
  std::optional<MotionResponse> response;
  std::optional<MotionBlurStrength> blur, cursorBlur;
  std::optional<ZoomLevelUnits> units;
  std::optional<CameraBehaviorMode> behavior;
  std::optional<MotionLevel> cameraLevel, zoomMotion, panMotion, cursorMotion;
  bool ok = readOptional(json, "motionStyle", style, error) && readOptional(json, "zoomInSpeed", zoomIn, error) &&
            readOptional(json, "zoomOutSpeed", zoomOut, error) && readOptional(json, "panSpeed", pan, error) &&
            readOptional(json, "cameraResponse", response, error) && readOptional(json, "motionBlur", blur, error) &&
            readOptional(json, "zoomLevelUnits", units, error) &&
            readOptional(json, "cameraBehaviorMode", behavior, error) &&
            readOptional(json, "cameraMotionLevel", cameraLevel, error) &&
            readOptional(json, "zoomMotion", zoomMotion, error) && readOptional(json, "panMotion", panMotion, error) &&
            readOptional(json, "cursorMotion", cursorMotion, error) &&
            readOptional(json, "cursorBlur", cursorBlur, error);
  if (!ok) return std::unexpected(MotionDecodeError{error});
  bool smoothingDisabled = false;
  if (auto found = json.find("cursorSmoothingDisabled"); found != json.end()) {
    if (!found->is_boolean()) return std::unexpected(MotionDecodeError{"cursorSmoothingDisabled is not a boolean"});
    smoothingDisabled = found->get<bool>();
  }
  return MotionSettings(style, zoomIn.value_or(MotionSpeed::normal), zoomOut.value_or(MotionSpeed::normal),
                        pan.value_or(MotionSpeed::normal), response, blur, units,
                        behavior.value_or(CameraBehaviorMode::smartFraming), cameraLevel,
                        zoomMotion.value_or(MotionLevel::balanced), panMotion.value_or(MotionLevel::balanced),
                        cursorMotion.value_or(MotionLevel::balanced), cursorBlur, smoothingDisabled);
}

double DeadZoneParameters::innerRadius(double width, double height, double zoomScale) const {
  if (!(width > 0) || !(height > 0) || !(zoomScale > 0)) return 0;
  return innerRatio * std::min(width, height) / zoomScale;
}

double DeadZoneParameters::outerRadius(double inner) const {
  return outerMultiplier > 1 ? inner * outerMultiplier : inner;
}

namespace MotionMapping {
double zoomDuration(MotionLevel level) {
  switch (level) {
    case MotionLevel::tight: return 0.6;
    case MotionLevel::balanced: return 1.2;
    case MotionLevel::loose: return 1.8;
  }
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
