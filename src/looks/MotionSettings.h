#pragma once
// How the camera and the pointer move in a styled video: motion style, speeds, camera response,
// blur, zoom units, camera behaviour and the motion levels, with the one table (MotionMapping)
// that turns a level into numbers for the zoom engine and the cursor smoothing.
#include "model/MotionOptions.h"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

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
