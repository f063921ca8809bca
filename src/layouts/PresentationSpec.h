#pragma once
// How one section, or a format as a whole, shows the screen recording and the camera: the
// arrangement, how each medium sits in its pane, the camera card's style, the split between
// panes, the zoom-time switches and the transition into the section.
#include "layouts/PendingModelTypes.h"
#include "platform/system/Json.h"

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

std::string_view toString(LayoutMode value);
std::string_view toString(LayoutFraming value);
std::string_view toString(LayoutSplitAxis value);
std::string_view toString(LayoutSplitOrder value);
std::string_view toString(LayoutTransition value);
std::string_view toString(LayoutRatioID value);

template <typename Enum>
std::optional<Enum> layoutEnumFromString(std::string_view text);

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
};

Json toJson(const PresentationSpec& presentation);
// No value check here: the document's validation judges the values.
std::expected<PresentationSpec, std::string> presentationSpecFromJson(const Json& json);

}  // namespace qf
