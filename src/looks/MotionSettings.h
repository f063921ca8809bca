#pragma once
// How the camera and the pointer move in a styled video: motion style, speeds, camera response,
// blur, zoom units, camera behaviour and the motion levels, with the one table (MotionMapping)
// that turns a level into numbers for the zoom engine and the cursor smoothing.
#include "model/EnumText.h"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

enum class MotionLevel { tight, balanced, loose };
enum class MotionStyle { steady, balanced, cinematic };
enum class MotionResponse { responsive, balanced, steady };
enum class MotionSpeed { slow, normal, fast };
enum class MotionBlurStrength { off, subtle, strong };
enum class ZoomLevelUnits { area, linear };
enum class CameraBehaviorMode { smartFraming, classic };

template <>
struct EnumText<MotionLevel> {
  static constexpr std::array cases{std::pair{MotionLevel::tight, std::string_view("tight")},
                                    std::pair{MotionLevel::balanced, std::string_view("balanced")},
                                    std::pair{MotionLevel::loose, std::string_view("loose")}};
};
template <>
struct EnumText<MotionStyle> {
  static constexpr std::array cases{std::pair{MotionStyle::steady, std::string_view("steady")},
                                    std::pair{MotionStyle::balanced, std::string_view("balanced")},
                                    std::pair{MotionStyle::cinematic, std::string_view("cinematic")}};
};
template <>
struct EnumText<MotionResponse> {
  static constexpr std::array cases{std::pair{MotionResponse::responsive, std::string_view("responsive")},
                                    std::pair{MotionResponse::balanced, std::string_view("balanced")},
                                    std::pair{MotionResponse::steady, std::string_view("steady")}};
};
template <>
struct EnumText<MotionSpeed> {
  static constexpr std::array cases{std::pair{MotionSpeed::slow, std::string_view("slow")},
                                    std::pair{MotionSpeed::normal, std::string_view("normal")},
                                    std::pair{MotionSpeed::fast, std::string_view("fast")}};
};
template <>
struct EnumText<MotionBlurStrength> {
  static constexpr std::array cases{std::pair{MotionBlurStrength::off, std::string_view("off")},
                                    std::pair{MotionBlurStrength::subtle, std::string_view("subtle")},
                                    std::pair{MotionBlurStrength::strong, std::string_view("strong")}};
};
template <>
struct EnumText<ZoomLevelUnits> {
  static constexpr std::array cases{std::pair{ZoomLevelUnits::area, std::string_view("area")},
                                    std::pair{ZoomLevelUnits::linear, std::string_view("linear")}};
};
template <>
struct EnumText<CameraBehaviorMode> {
  static constexpr std::array cases{std::pair{CameraBehaviorMode::smartFraming, std::string_view("smartFraming")},
                                    std::pair{CameraBehaviorMode::classic, std::string_view("classic")}};
};

std::string displayName(MotionStyle value);
std::string displayName(MotionResponse value);
std::string displayName(MotionSpeed value);
std::string displayName(MotionBlurStrength value);
std::string displayName(CameraBehaviorMode value);
std::string_view summary(CameraBehaviorMode value);

class MotionSettings {
public:
  // All fourteen fields; a camera motion level, when given, replaces both zoom and pan motion.
  MotionSettings(std::optional<MotionStyle> motionStyle, MotionSpeed zoomInSpeed, MotionSpeed zoomOutSpeed,
                 MotionSpeed panSpeed, std::optional<MotionResponse> cameraResponse,
                 std::optional<MotionBlurStrength> motionBlur, std::optional<ZoomLevelUnits> zoomLevelUnits,
                 CameraBehaviorMode cameraBehaviorMode, std::optional<MotionLevel> cameraMotionLevel,
                 MotionLevel zoomMotion, MotionLevel panMotion, MotionLevel cursorMotion,
                 std::optional<MotionBlurStrength> cursorBlur, bool cursorSmoothingDisabled);

  static MotionSettings defaultSettings();

  std::optional<MotionStyle> motionStyle() const { return motionStyle_; }
  // Choosing a first style keeps the resolved zoom units where they were (area).
  void setMotionStyle(std::optional<MotionStyle> style);
  // Pins the resolved zoom units before the style changes, so they never change through it.
  void applyStyle(MotionStyle style);

  std::optional<MotionLevel> cameraMotionLevel() const { return cameraMotionLevel_; }
  void setCameraMotionLevel(std::optional<MotionLevel> level) { cameraMotionLevel_ = level; }
  MotionLevel cameraMotion() const { return cameraMotionLevel_.value_or(panMotion); }
  void setCameraMotion(MotionLevel level);

  MotionStyle resolvedMotionStyle() const { return motionStyle_.value_or(MotionStyle::steady); }
  ZoomLevelUnits resolvedZoomLevelUnits() const;
  MotionBlurStrength resolvedMotionBlur() const;
  MotionResponse resolvedCameraResponse() const { return cameraResponse.value_or(MotionResponse::balanced); }
  MotionBlurStrength resolvedCursorBlur() const { return cursorBlur.value_or(MotionBlurStrength::off); }
  MotionLevel resolvedZoomMotion() const { return cameraMotionLevel_.value_or(zoomMotion); }
  MotionLevel resolvedPanMotion() const { return cameraMotionLevel_.value_or(panMotion); }

  bool operator==(const MotionSettings&) const = default;

  // Every key optional; a value that names no case of its enumeration fails the whole decode.
  static Decoded<MotionSettings> decode(const Json& json);

  MotionSpeed zoomInSpeed = MotionSpeed::normal;
  MotionSpeed zoomOutSpeed = MotionSpeed::normal;
  MotionSpeed panSpeed = MotionSpeed::normal;
  std::optional<MotionResponse> cameraResponse;
  std::optional<MotionBlurStrength> motionBlur;
  std::optional<ZoomLevelUnits> zoomLevelUnits;
  CameraBehaviorMode cameraBehaviorMode = CameraBehaviorMode::smartFraming;
  MotionLevel zoomMotion = MotionLevel::balanced;
  MotionLevel panMotion = MotionLevel::balanced;
  MotionLevel cursorMotion = MotionLevel::balanced;
  std::optional<MotionBlurStrength> cursorBlur;
  bool cursorSmoothingDisabled = false;

private:
  std::optional<MotionStyle> motionStyle_;
  std::optional<MotionLevel> cameraMotionLevel_;
};

void to_json(Json& json, const MotionSettings& settings);

struct DeadZoneParameters {
  double innerRatio = 0;
  double outerMultiplier = 1;
  double innerRadius(double width, double height, double zoomScale) const;
  double outerRadius(double innerRadius) const;
  bool operator==(const DeadZoneParameters&) const = default;
};

namespace MotionMapping {
double zoomDuration(MotionLevel level);
DeadZoneParameters deadZone(MotionLevel level);
double cursorSmoothingFactor(MotionLevel level);
}  // namespace MotionMapping

}  // namespace qf
