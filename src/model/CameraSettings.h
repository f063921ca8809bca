#pragma once
// The camera overlay of a project: shown or not, anchor, inset, size and corner rounding as
// fractions of one (0.02 is two percent), mirroring and shape. No range checks: any number is
// stored and written unchanged, and the layers that draw the camera interpret it.
#include "model/EnumText.h"

namespace qf {

enum class AlignmentPosition { topLeft, topCenter, topRight, centerLeft, center, centerRight, bottomLeft, bottomCenter, bottomRight };
enum class CameraAspectRatio { landscape, landscape3x2, square, portrait2x3, portrait };
enum class CameraPosition { topLeft, topRight, bottomLeft, bottomRight };

template <>
struct EnumText<AlignmentPosition> {
  using E = AlignmentPosition;
  static constexpr std::array cases{
      std::pair{E::topLeft, std::string_view("topLeft")},         std::pair{E::topCenter, std::string_view("topCenter")},
      std::pair{E::topRight, std::string_view("topRight")},       std::pair{E::centerLeft, std::string_view("centerLeft")},
      std::pair{E::center, std::string_view("center")},           std::pair{E::centerRight, std::string_view("centerRight")},
      std::pair{E::bottomLeft, std::string_view("bottomLeft")},   std::pair{E::bottomCenter, std::string_view("bottomCenter")},
      std::pair{E::bottomRight, std::string_view("bottomRight")},
  };
};
template <>
struct EnumText<CameraAspectRatio> {
  using E = CameraAspectRatio;
  static constexpr std::array cases{
      std::pair{E::landscape, std::string_view("Landscape (16:9)")}, std::pair{E::landscape3x2, std::string_view("Landscape (3:2)")},
      std::pair{E::square, std::string_view("Square (1:1)")},        std::pair{E::portrait2x3, std::string_view("Portrait (2:3)")},
      std::pair{E::portrait, std::string_view("Portrait (9:16)")},
  };
};
template <>
struct EnumText<CameraPosition> {
  using E = CameraPosition;
  static constexpr std::array cases{std::pair{E::topLeft, std::string_view("Top Left")}, std::pair{E::topRight, std::string_view("Top Right")},
                                    std::pair{E::bottomLeft, std::string_view("Bottom Left")},
                                    std::pair{E::bottomRight, std::string_view("Bottom Right")}};
};

std::string_view iconName(AlignmentPosition position);
double ratio(CameraAspectRatio shape);  // width / height

struct CameraSettings {
  bool isEnabled = true;
  AlignmentPosition alignment = AlignmentPosition::bottomLeft;
  double paddingPercent = 0.02;
  double sizePercent = 0.25;
  double roundnessPercent = 0.22;
  bool isFlippedHorizontally = false;
  CameraAspectRatio aspectRatio = CameraAspectRatio::square;

  static CameraSettings defaults() { return {}; }

  // All seven keys are required; none falls back to its default.
  static Decoded<CameraSettings> decode(const Json& json);
  bool operator==(const CameraSettings&) const = default;
};

void to_json(Json& json, const CameraSettings& settings);

}  // namespace qf
