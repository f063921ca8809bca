/*
 * Supplies the display icon and the numeric shape for the camera overlay's enumerations, and
 * converts the settings to and from JSON with the same seven keys on both sides.
 */
#include "model/CameraSettings.h"

namespace qf {

std::string_view iconName(AlignmentPosition position) {
  using E = AlignmentPosition;
  // With no default label, compilers can warn when a new enumerator lacks an icon. A value outside
  // the enumeration falls through to an empty view.
  switch (position) {
    case E::topLeft: return "arrow.up.left";
    case E::topCenter: return "arrow.up";
    case E::topRight: return "arrow.up.right";
    case E::centerLeft: return "arrow.left";
    case E::center: return "plus";
    case E::centerRight: return "arrow.right";
    case E::bottomLeft: return "arrow.down.left";
    case E::bottomCenter: return "arrow.down";
    case E::bottomRight: return "arrow.down.right";
  }
  return {};
}

// Multiply a height by this to get the width: portrait gives 0.5625, so 1600 high is 900 wide. A
// value outside the enumeration counts as square.
double ratio(CameraAspectRatio shape) {
  switch (shape) {
    case CameraAspectRatio::landscape: return 16.0 / 9.0;
    case CameraAspectRatio::landscape3x2: return 3.0 / 2.0;
    case CameraAspectRatio::square: return 1.0;
    case CameraAspectRatio::portrait2x3: return 2.0 / 3.0;
    case CameraAspectRatio::portrait: return 9.0 / 16.0;
  }
  return 1.0;
}

Decoded<CameraSettings> CameraSettings::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    // The values fill the fields by position, so the reads must stay in the struct's declaration
    // order. Padding, size and roundness are neighbouring doubles, and swapping two of them would
    // still compile.
    return CameraSettings{reader.required<bool>("isEnabled"),          reader.required<AlignmentPosition>("alignment"),
                          reader.required<double>("paddingPercent"),   reader.required<double>("sizePercent"),
                          reader.required<double>("roundnessPercent"), reader.required<bool>("isFlippedHorizontally"),
                          reader.required<CameraAspectRatio>("aspectRatio")};
  });
}

void to_json(Json& json, const CameraSettings& settings) {
  json = Json{{"isEnabled", settings.isEnabled},
              {"alignment", toString(settings.alignment)},
              {"paddingPercent", settings.paddingPercent},
              {"sizePercent", settings.sizePercent},
              {"roundnessPercent", settings.roundnessPercent},
              {"isFlippedHorizontally", settings.isFlippedHorizontally},
              {"aspectRatio", toString(settings.aspectRatio)}};
}

}  // namespace qf
