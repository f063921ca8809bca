#pragma once
// One stretch of the recording during which the styled video zooms in. Times are seconds of the
// source recording; the target rectangle is normalised to the source frame (0 to 1).
#include "model/EnumText.h"
#include "model/Geometry.h"
#include "platform/system/Uuid.h"

#include <optional>
#include <string_view>

namespace qf {

enum class ZoomType { auto_, custom };
enum class ZoomOrigin { automatic, manual };
enum class FollowStyle { tight, balanced, loose };

template <>
struct EnumText<ZoomType> {
  static constexpr std::array cases{std::pair{ZoomType::auto_, std::string_view("auto")}, std::pair{ZoomType::custom, std::string_view("custom")}};
};
template <>
struct EnumText<ZoomOrigin> {
  static constexpr std::array cases{std::pair{ZoomOrigin::automatic, std::string_view("automatic")},
                                    std::pair{ZoomOrigin::manual, std::string_view("manual")}};
};
template <>
struct EnumText<FollowStyle> {
  static constexpr std::array cases{std::pair{FollowStyle::tight, std::string_view("tight")},
                                    std::pair{FollowStyle::balanced, std::string_view("balanced")},
                                    std::pair{FollowStyle::loose, std::string_view("loose")}};
};

std::string_view descriptionText(FollowStyle style);

struct ZoomRegion {
  // The zoom level of regions proposed from clicks when a recording stops.
  static constexpr double kProposedZoomLevel = 1.7;

  Uuid id;
  double startTime = 0;
  double duration = 0;
  double zoomLevel = 1;
  ZoomType type = ZoomType::auto_;
  std::optional<ZoomOrigin> origin;  // absent in regions proposed when a recording stops
  FollowStyle followStyle = FollowStyle::balanced;
  std::optional<Rect> normalizedTargetRect;

  // A region with a fresh identifier.
  static ZoomRegion make(double startTime, double duration, double zoomLevel, ZoomType type, std::optional<ZoomOrigin> origin,
                         FollowStyle followStyle, std::optional<Rect> normalizedTargetRect);

  double endTime() const { return startTime + duration; }
  // Keeps the start; a value below the start gives a negative duration, which the record allows.
  void setEndTime(double endTime) { duration = endTime - startTime; }
  std::string_view displayName() const;  // "Auto Zoom" or "Manual Zoom"

  static Decoded<ZoomRegion> decode(const Json& json);
  // Target rectangles compare in their standardised form.
  bool operator==(const ZoomRegion&) const = default;
};

void to_json(Json& json, const ZoomRegion& region);

// One click with its place on screen and, when known, in the capture.
struct ClickEvent {
  double timestamp = 0;
  Point location;
  std::optional<Point> locationInCapture;
  std::optional<bool> isInsideCaptureRegion;

  static Decoded<ClickEvent> decode(const Json& json);
  bool operator==(const ClickEvent&) const = default;
};

void to_json(Json& json, const ClickEvent& click);

}  // namespace qf

template <>
struct std::hash<qf::ZoomRegion> {
  std::size_t operator()(const qf::ZoomRegion& region) const noexcept;
};
