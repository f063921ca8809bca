#pragma once
// TEMPORARY stand-ins for data-model types that src/model does not provide yet. Each one is to
// be replaced by the model's own type (same name, same fields) as soon as it lands; nothing here
// is the layouts engine's own.
#include "platform/system/Json.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

enum class AlignmentPosition { topLeft, topCenter, topRight, centerLeft, center, centerRight, bottomLeft, bottomCenter, bottomRight };
enum class CameraAspectRatio { landscape, landscape3x2, square, portrait2x3, portrait };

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
Json toJson(const CameraSettings& settings);
std::expected<CameraSettings, std::string> cameraSettingsFromJson(const Json& json);

struct NormalizedSourceCrop {
  double x = 0, y = 0, width = 1, height = 1;
  bool operator==(const NormalizedSourceCrop&) const = default;
};
struct SourceCropSettings {
  int version = 1;
  std::optional<NormalizedSourceCrop> rect;
  int aspectLock = 0;
  bool operator==(const SourceCropSettings&) const = default;
};

struct SegmentMapping {
  double sourceStartTime = 0;
  double outputStartTime = 0;
  double sourceDuration = 0;
  double outputDuration = 0;
  float playbackSpeed = 1;
  bool operator==(const SegmentMapping&) const = default;
};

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

struct CursorDataPoint {
  double timestamp = 0;
  double x = 0;
  double y = 0;
  std::string inferredType;
  std::optional<bool> isInsideCaptureRegion;
  std::optional<bool> isCaptureExcluded;
  // The excluded flag takes no part in equality.
  bool operator==(const CursorDataPoint& other) const {
    return timestamp == other.timestamp && x == other.x && y == other.y && inferredType == other.inferredType &&
           isInsideCaptureRegion == other.isInsideCaptureRegion;
  }
};

enum class RecordedPointerEventPhase { down, up, cancel };
struct RecordedPointerEvent {
  unsigned long long sequence = 0;
  double timestamp = 0;
  RecordedPointerEventPhase phase = RecordedPointerEventPhase::down;
  int buttonNumber = 0;
  int clickCount = 1;
  Point locationInCapture;
  bool isInsideCaptureRegion = true;
  bool isCaptureExcluded = false;
  std::optional<std::string> cancellationReason;
  bool operator==(const RecordedPointerEvent&) const = default;
};

enum class PointerEventCapability { exact, timingOnly, unavailable };

// The largest rectangle of the given aspect centred in `rect`; zero size at its origin when the
// aspect or the rectangle is unusable.
Rect aspectFittedRect(Size aspect, Rect rect);

}  // namespace qf
