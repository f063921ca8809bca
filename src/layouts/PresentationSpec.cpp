#include "layouts/PresentationSpec.h"

#include "looks/JsonReading.h"
#include "looks/EnumText.h"

#include <cmath>
#include <type_traits>

namespace qf {
namespace {

constexpr std::array<std::string_view, 4> modeNames{"screen", "camera", "floating", "split"};
constexpr std::array<std::string_view, 2> framingNames{"fit", "fill"};
constexpr std::array<std::string_view, 2> axisNames{"horizontal", "vertical"};
constexpr std::array<std::string_view, 2> orderNames{"screenFirst", "cameraFirst"};
constexpr std::array<std::string_view, 3> transitionNames{"cut", "fadeThroughBackground", "morph"};
constexpr std::array<std::string_view, 8> ratioNames{"automatic",   "widescreen16x9", "vertical9x16", "square1x1",
                                                     "portrait2x3", "landscape3x2",   "classic4x3",   "portrait4x5"};

template <typename Enum>
constexpr const auto& namesOf() {
  if constexpr (std::is_same_v<Enum, LayoutMode>) return modeNames;
  else if constexpr (std::is_same_v<Enum, LayoutFraming>) return framingNames;
  else if constexpr (std::is_same_v<Enum, LayoutSplitAxis>) return axisNames;
  else if constexpr (std::is_same_v<Enum, LayoutSplitOrder>) return orderNames;
  else if constexpr (std::is_same_v<Enum, LayoutTransition>) return transitionNames;
  else return ratioNames;
}

bool inUnitRange(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

Json pointJson(Point point) { return Json{{"x", point.x}, {"y", point.y}}; }

}  // namespace

std::string_view toString(LayoutMode value) { return enumText(modeNames, value); }
std::string_view toString(LayoutFraming value) { return enumText(framingNames, value); }
std::string_view toString(LayoutSplitAxis value) { return enumText(axisNames, value); }
std::string_view toString(LayoutSplitOrder value) { return enumText(orderNames, value); }
std::string_view toString(LayoutTransition value) { return enumText(transitionNames, value); }
std::string_view toString(LayoutRatioID value) { return enumText(ratioNames, value); }

template <typename Enum>
std::optional<Enum> layoutEnumFromString(std::string_view text) {
  return enumFromText<Enum>(namesOf<Enum>(), text);
}
template std::optional<LayoutMode> layoutEnumFromString<LayoutMode>(std::string_view);
template std::optional<LayoutFraming> layoutEnumFromString<LayoutFraming>(std::string_view);
template std::optional<LayoutSplitAxis> layoutEnumFromString<LayoutSplitAxis>(std::string_view);
template std::optional<LayoutSplitOrder> layoutEnumFromString<LayoutSplitOrder>(std::string_view);
template std::optional<LayoutTransition> layoutEnumFromString<LayoutTransition>(std::string_view);
template std::optional<LayoutRatioID> layoutEnumFromString<LayoutRatioID>(std::string_view);

double aspect(LayoutRatioID ratio, Size sourceCanvasSize) {
  switch (ratio) {
    case LayoutRatioID::automatic: return sourceCanvasSize.width / std::max(sourceCanvasSize.height, 1.0);
    case LayoutRatioID::widescreen16x9: return 16.0 / 9.0;
    case LayoutRatioID::vertical9x16: return 9.0 / 16.0;
    case LayoutRatioID::square1x1: return 1.0;
    case LayoutRatioID::portrait2x3: return 2.0 / 3.0;
    case LayoutRatioID::landscape3x2: return 3.0 / 2.0;
    case LayoutRatioID::classic4x3: return 4.0 / 3.0;
    case LayoutRatioID::portrait4x5: return 4.0 / 5.0;
  }
  return 16.0 / 9.0;
}

bool PresentationSpec::isValid() const {
  for (double value : {screenFocalPoint.x, screenFocalPoint.y, presenterFocalPoint.x, presenterFocalPoint.y})
    if (!inUnitRange(value)) return false;
  if (!std::isfinite(screenScale) || !std::isfinite(presenterScale) || !std::isfinite(splitFraction)) return false;
  if (!(screenScale >= 1) || !(presenterScale >= 1)) return false;
  if (!(splitFraction >= 0.1) || !(splitFraction <= 0.9)) return false;
  const auto& camera = cameraSettings;
  if (!inUnitRange(camera.paddingPercent) || !inUnitRange(camera.roundnessPercent)) return false;
  if (!std::isfinite(camera.sizePercent) || !(camera.sizePercent > 0) || !(camera.sizePercent <= 1)) return false;
  return true;
}

Point PresentationSpec::effectivePresenterFocalPoint() const {
  if (!isCameraHidden() && mode == LayoutMode::split && presenterFraming == LayoutFraming::fill &&
      presenterFocalPoint.x == 0.5 && presenterFocalPoint.y == 0.5)
    return {0.5, 0.35};
  return presenterFocalPoint;
}

PresentationSpec PresentationSpec::defaultFromSettings(const CameraSettings& projectCameraSettings, bool hasCameraTrack) {
  PresentationSpec spec;
  spec.cameraSettings = projectCameraSettings;
  spec.mode = projectCameraSettings.isEnabled && hasCameraTrack ? LayoutMode::floating : LayoutMode::screen;
  return spec;
}

Json toJson(const PresentationSpec& p) {
  Json json = {
      {"mode", toString(p.mode)},
      {"screenFraming", toString(p.screenFraming)},
      {"presenterFraming", toString(p.presenterFraming)},
      {"screenFocalPoint", pointJson(p.screenFocalPoint)},
      {"presenterFocalPoint", pointJson(p.presenterFocalPoint)},
      {"screenScale", p.screenScale},
      {"presenterScale", p.presenterScale},
      {"cameraSettings", toJson(p.cameraSettings)},
      {"splitAxis", toString(p.splitAxis)},
      {"splitOrder", toString(p.splitOrder)},
      {"splitFraction", p.splitFraction},
      {"keepCursorClear", p.keepCursorClear},
      {"shrinkDuringZoom", p.shrinkDuringZoom},
      {"giveScreenRoomDuringZoom", p.giveScreenRoomDuringZoom},
      {"transition", toString(p.transition)},
  };
  if (p.cameraHidden) json["cameraHidden"] = *p.cameraHidden;
  if (p.cameraStyleFollowsDefault) json["cameraStyleFollowsDefault"] = *p.cameraStyleFollowsDefault;
  return json;
}

std::expected<PresentationSpec, std::string> presentationSpecFromJson(const Json& json) {
  using namespace jsonread;
  if (!json.is_object()) return std::unexpected("presentation is not an object");
  PresentationSpec p;
  std::string error;
  auto point = [&](const char* key, Point& out) {
    const Json* value = requiredKey(json, key, error);
    if (!value) return false;
    if (!value->is_object()) return fail(error, std::string(key) + " is not an object");
    return readNumber(*value, "x", out.x, error) && readNumber(*value, "y", out.y, error);
  };
  bool ok = readEnum(json, "mode", p.mode, layoutEnumFromString<LayoutMode>, error) &&
            readOptionalBool(json, "cameraHidden", p.cameraHidden, error) &&
            readEnum(json, "screenFraming", p.screenFraming, layoutEnumFromString<LayoutFraming>, error) &&
            readEnum(json, "presenterFraming", p.presenterFraming, layoutEnumFromString<LayoutFraming>, error) &&
            point("screenFocalPoint", p.screenFocalPoint) && point("presenterFocalPoint", p.presenterFocalPoint) &&
            readNumber(json, "screenScale", p.screenScale, error) &&
            readNumber(json, "presenterScale", p.presenterScale, error);
  if (!ok) return std::unexpected(error);
  const Json* camera = requiredKey(json, "cameraSettings", error);
  if (!camera) return std::unexpected(error);
  auto cameraSettings = cameraSettingsFromJson(*camera);
  if (!cameraSettings) return std::unexpected("cameraSettings: " + cameraSettings.error());
  p.cameraSettings = *cameraSettings;
  ok = readOptionalBool(json, "cameraStyleFollowsDefault", p.cameraStyleFollowsDefault, error) &&
       readEnum(json, "splitAxis", p.splitAxis, layoutEnumFromString<LayoutSplitAxis>, error) &&
       readEnum(json, "splitOrder", p.splitOrder, layoutEnumFromString<LayoutSplitOrder>, error) &&
       readNumber(json, "splitFraction", p.splitFraction, error) &&
       readBool(json, "keepCursorClear", p.keepCursorClear, error) &&
       readBool(json, "shrinkDuringZoom", p.shrinkDuringZoom, error) &&
       readBool(json, "giveScreenRoomDuringZoom", p.giveScreenRoomDuringZoom, error) &&
       readEnum(json, "transition", p.transition, layoutEnumFromString<LayoutTransition>, error);
  if (!ok) return std::unexpected(error);
  return p;
}

}  // namespace qf
