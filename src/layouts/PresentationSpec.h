#pragma once
// How one section, or a format as a whole, shows the screen recording and the camera: the
// arrangement, how each medium sits in its pane, the camera card's style, the split between
// panes, the zoom-time switches and the transition into the section.
#include "model/CameraSettings.h"
#include "model/CursorDataPackage.h"
#include "model/Geometry.h"
#include "model/RecordedPointerEvent.h"
#include "model/RenderPlan.h"
#include "model/SegmentMapping.h"
#include "model/SourceCropSettings.h"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

enum class LayoutMode { screen, camera, floating, split };
enum class LayoutFraming { fit, fill };
enum class LayoutSplitAxis { horizontal, vertical };
enum class LayoutSplitOrder { screenFirst, cameraFirst };
enum class LayoutTransition { cut, fadeThroughBackground, morph };
enum class LayoutRatioID { automatic, widescreen16x9, vertical9x16, square1x1, portrait2x3, landscape3x2, classic4x3, portrait4x5 };

template <>
struct EnumText<LayoutMode> {
  static constexpr std::array cases{
      std::pair{LayoutMode::screen, std::string_view("screen")},
      std::pair{LayoutMode::camera, std::string_view("camera")},
      std::pair{LayoutMode::floating, std::string_view("floating")},
      std::pair{LayoutMode::split, std::string_view("split")}};
};
template <>
struct EnumText<LayoutFraming> {
  static constexpr std::array cases{
      std::pair{LayoutFraming::fit, std::string_view("fit")},
      std::pair{LayoutFraming::fill, std::string_view("fill")}};
};
template <>
struct EnumText<LayoutSplitAxis> {
  static constexpr std::array cases{
      std::pair{LayoutSplitAxis::horizontal, std::string_view("horizontal")},
      std::pair{LayoutSplitAxis::vertical, std::string_view("vertical")}};
};
template <>
struct EnumText<LayoutSplitOrder> {
  static constexpr std::array cases{
      std::pair{LayoutSplitOrder::screenFirst, std::string_view("screenFirst")},
      std::pair{LayoutSplitOrder::cameraFirst, std::string_view("cameraFirst")}};
};
template <>
struct EnumText<LayoutTransition> {
  static constexpr std::array cases{
      std::pair{LayoutTransition::cut, std::string_view("cut")},
      std::pair{LayoutTransition::fadeThroughBackground, std::string_view("fadeThroughBackground")},
      std::pair{LayoutTransition::morph, std::string_view("morph")}};
};
template <>
struct EnumText<LayoutRatioID> {
  static constexpr std::array cases{
      std::pair{LayoutRatioID::automatic, std::string_view("automatic")},
      std::pair{LayoutRatioID::widescreen16x9, std::string_view("widescreen16x9")},
      std::pair{LayoutRatioID::vertical9x16, std::string_view("vertical9x16")},
      std::pair{LayoutRatioID::square1x1, std::string_view("square1x1")},
      std::pair{LayoutRatioID::portrait2x3, std::string_view("portrait2x3")},
      std::pair{LayoutRatioID::landscape3x2, std::string_view("landscape3x2")},
      std::pair{LayoutRatioID::classic4x3, std::string_view("classic4x3")},
      std::pair{LayoutRatioID::portrait4x5, std::string_view("portrait4x5")}};
};

// Width divided by height; "automatic" takes the source canvas, a height below 1 counting as 1.
double aspect(LayoutRatioID ratio, Size sourceCanvasSize);

struct PresentationSpec {
  LayoutMode mode = LayoutMode::screen;
  std::optional<bool> cameraHidden;
  LayoutFraming screenFraming = LayoutFraming::fit;
  LayoutFraming presenterFraming = LayoutFraming::fill;
  Point screenFocalPoint{0.5, 0.5};
  Point presenterFocalPoint{0.5, 0.5};
  double screenScale = 1.0;
  double presenterScale = 1.0;
  CameraSettings cameraSettings;
  std::optional<bool> cameraStyleFollowsDefault;
  LayoutSplitAxis splitAxis = LayoutSplitAxis::vertical;
  LayoutSplitOrder splitOrder = LayoutSplitOrder::screenFirst;
  double splitFraction = 0.5;
  bool keepCursorClear = false;
  bool shrinkDuringZoom = false;
  bool giveScreenRoomDuringZoom = false;
  LayoutTransition transition = LayoutTransition::cut;

  // Absent and false differ for both optional switches.
  bool operator==(const PresentationSpec&) const = default;

  bool isValid() const;
  bool isCameraHidden() const { return cameraHidden.value_or(false); }
  LayoutMode effectiveMode() const { return isCameraHidden() ? LayoutMode::screen : mode; }
  Point effectivePresenterFocalPoint() const;

  // The presentation of a new project: floating only when the project's camera is enabled and
  // the project has a camera track.
  static PresentationSpec defaultFromSettings(const CameraSettings& projectCameraSettings, bool hasCameraTrack);

  // No value check here: the document's validation judges the values.
  static Decoded<PresentationSpec> decode(const Json& json);
};

void to_json(Json& json, const PresentationSpec& presentation);

}  // namespace qf
