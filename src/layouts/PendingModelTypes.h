/*
 * Defines the plain values for camera styling, source cropping and computed layout geometry.
 * CameraSettings is the one struct here with JSON conversion declared beside it; its two enums go
 * through the EnumText tables, which pair each enumerator with its stored string. The structs
 * compare field by field, doubles exactly, so a rounding difference makes two values unequal.
 */
#pragma once
// TEMPORARY stand-ins for data-model types that src/model does not provide yet. Each one is to
// be replaced by the model's own type (same name, same fields) as soon as it lands; nothing here
// is the layouts engine's own.
#include "model/EnumText.h"
#include "model/Geometry.h"
#include "model/CursorDataPackage.h"
#include "model/RecordedPointerEvent.h"
#include "model/SegmentMapping.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace qf {

enum class AlignmentPosition { topLeft, topCenter, topRight, centerLeft, center, centerRight, bottomLeft, bottomCenter, bottomRight };
enum class CameraAspectRatio { landscape, landscape3x2, square, portrait2x3, portrait };
// A position added to the enum needs its pair here too, and a changed string no longer matches
// JSON written with the old one.
template <>
struct EnumText<AlignmentPosition> {
  static constexpr std::array cases{
      std::pair{AlignmentPosition::topLeft, std::string_view("topLeft")},
      std::pair{AlignmentPosition::topCenter, std::string_view("topCenter")},
      std::pair{AlignmentPosition::topRight, std::string_view("topRight")},
      std::pair{AlignmentPosition::centerLeft, std::string_view("centerLeft")},
      std::pair{AlignmentPosition::center, std::string_view("center")},
      std::pair{AlignmentPosition::centerRight, std::string_view("centerRight")},
      std::pair{AlignmentPosition::bottomLeft, std::string_view("bottomLeft")},
      std::pair{AlignmentPosition::bottomCenter, std::string_view("bottomCenter")},
      std::pair{AlignmentPosition::bottomRight, std::string_view("bottomRight")}};
};
template <>
struct EnumText<CameraAspectRatio> {
  static constexpr std::array cases{std::pair{CameraAspectRatio::landscape, std::string_view("landscape")},
                                    std::pair{CameraAspectRatio::landscape3x2, std::string_view("landscape3x2")},
                                    std::pair{CameraAspectRatio::square, std::string_view("square")},
                                    std::pair{CameraAspectRatio::portrait2x3, std::string_view("portrait2x3")},
                                    std::pair{CameraAspectRatio::portrait, std::string_view("portrait")}};
};

// The three percentages are fractions of one, not of a hundred: 0.25 is a quarter.
// PresentationSpec::isValid accepts padding and roundness from 0 to 1 and a size above 0 up to 1.
struct CameraSettings {
  bool isEnabled = true;
  AlignmentPosition alignment = AlignmentPosition::bottomLeft;
  double paddingPercent = 0.02;
  double sizePercent = 0.25;
  double roundnessPercent = 0.22;
  bool isFlippedHorizontally = false;
  CameraAspectRatio aspectRatio = CameraAspectRatio::square;
  bool operator==(const CameraSettings&) const = default;
};
void to_json(Json& json, const CameraSettings& settings);
template <>
struct JsonDecoder<CameraSettings> {
  static Decoded<CameraSettings> decode(const Json& json);
};

// The default rectangle covers the whole unit square, so it crops nothing.
struct NormalizedSourceCrop {
  double x = 0, y = 0, width = 1, height = 1;
  bool operator==(const NormalizedSourceCrop&) const = default;
};
struct SourceCropSettings {
  int version = 1;
  // No value and a value holding the full default crop compare unequal.
  std::optional<NormalizedSourceCrop> rect;
  int aspectLock = 0;
  bool operator==(const SourceCropSettings&) const = default;
};

// Declaration order carries meaning: SmartCameraPlan.cpp ranks these states by their integer
// value, from normal at 0 to hidden at 3.
enum class CameraPresentationState { normal, bubble, dot, hidden };
struct CameraPresentationSample {
  CameraPresentationState state = CameraPresentationState::normal;
  Rect frame;
  double opacity = 1;
  bool operator==(const CameraPresentationSample&) const = default;
};

struct StageLayoutGeometry {
  Rect canvasRect;
  Rect contentRect;
  // An absent rectangle differs from a default one under the comparison below.
  std::optional<Rect> screenRect;
  std::optional<Rect> cameraRect;
  bool operator==(const StageLayoutGeometry&) const = default;
};

struct RenderPlan {
  Size finalCanvasSize;
  Rect videoContentRect;
  double cornerRadiusPixels = 0;
  bool operator==(const RenderPlan&) const = default;
};

struct SourceCropGeometry {
  Size originalCaptureSize;
  Rect visibleSourceRect;
  Rect cropRect;
  Size sourcePixelSize;
  Size cropPixelSize;
  bool operator==(const SourceCropGeometry&) const = default;
};

}  // namespace qf
