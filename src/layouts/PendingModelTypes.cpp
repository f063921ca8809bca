#include "layouts/PendingModelTypes.h"

#include "looks/EnumText.h"
#include "looks/JsonReading.h"

#include <cmath>

namespace qf {
namespace {
constexpr std::array<std::string_view, 9> alignmentNames{"topLeft",     "topCenter",  "topRight",     "centerLeft", "center",
                                                          "centerRight", "bottomLeft", "bottomCenter", "bottomRight"};
constexpr std::array<std::string_view, 5> cameraAspectNames{"landscape", "landscape3x2", "square", "portrait2x3", "portrait"};
}  // namespace

Json toJson(const CameraSettings& s) {
  return Json{{"isEnabled", s.isEnabled},
              {"alignment", enumText(alignmentNames, s.alignment)},
              {"paddingPercent", s.paddingPercent},
              {"sizePercent", s.sizePercent},
              {"roundnessPercent", s.roundnessPercent},
              {"isFlippedHorizontally", s.isFlippedHorizontally},
              {"aspectRatio", enumText(cameraAspectNames, s.aspectRatio)}};
}

std::expected<CameraSettings, std::string> cameraSettingsFromJson(const Json& json) {
  using namespace jsonread;
  if (!json.is_object()) return std::unexpected("camera settings are not an object");
  CameraSettings s;
  std::string error;
  auto alignment = [](std::string_view text) { return enumFromText<AlignmentPosition>(alignmentNames, text); };
  auto shape = [](std::string_view text) { return enumFromText<CameraAspectRatio>(cameraAspectNames, text); };
  bool ok = readBool(json, "isEnabled", s.isEnabled, error) && readEnum(json, "alignment", s.alignment, alignment, error) &&
            readNumber(json, "paddingPercent", s.paddingPercent, error) &&
            readNumber(json, "sizePercent", s.sizePercent, error) &&
            readNumber(json, "roundnessPercent", s.roundnessPercent, error) &&
            readBool(json, "isFlippedHorizontally", s.isFlippedHorizontally, error) &&
            readEnum(json, "aspectRatio", s.aspectRatio, shape, error);
  if (!ok) return std::unexpected(error);
  return s;
}

Rect aspectFittedRect(Size aspect, Rect rect) {
  double w = aspect.width, h = aspect.height;
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h) || !(rect.width > 0) || !(rect.height > 0))
    return Rect{rect.x, rect.y, 0, 0};
  double target = w / h;
  if (rect.width / rect.height <= target) {
    double height = rect.width / target;
    return Rect{rect.x, rect.y + (rect.height - height) / 2, rect.width, height};
  }
  double width = rect.height * target;
  return Rect{rect.x + (rect.width - width) / 2, rect.y, width, rect.height};
}

}  // namespace qf
