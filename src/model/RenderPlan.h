#pragma once
// The output canvas of a styled frame: its size in pixels, the card's area inside the padding
// and the card's corner radius. Export and live preview both start their card geometry from it.
#include "model/AppearanceOptions.h"
#include "model/Geometry.h"

#include <optional>

namespace qf {

struct RenderPlan {
  Size finalCanvasSize;  // whole and even; zero for a degenerate source
  Rect videoContentRect;
  double cornerRadiusPixels = 0;

  // With a target the target's shorter side becomes the canvas's shorter side; without one the
  // source width is kept. Each side is rounded up to an even number.
  static Size canvasSize(AspectRatioOption option, const std::optional<Size>& target, Size source);
  // Padding is limited to 25 percent and the radius to 50 percent of the shorter canvas side.
  static RenderPlan make(AspectRatioOption option, const std::optional<Size>& target, Size source, double paddingPercent,
                         double cornerRadiusPercent);

  bool operator==(const RenderPlan&) const = default;
};

// Where canvas, content, screen pane and camera pane lie in one frame.
struct StageLayoutGeometry {
  Rect canvasRect;
  Rect contentRect;
  std::optional<Rect> screenRect;
  std::optional<Rect> cameraRect;
  bool operator==(const StageLayoutGeometry&) const = default;
};

enum class CameraPresentationState { normal, bubble, dot, hidden };

template <>
struct EnumText<CameraPresentationState> {
  using E = CameraPresentationState;
  static constexpr std::array cases{std::pair{E::normal, std::string_view("normal")}, std::pair{E::bubble, std::string_view("bubble")},
                                    std::pair{E::dot, std::string_view("dot")}, std::pair{E::hidden, std::string_view("hidden")}};
};

struct CameraPresentationSample {
  CameraPresentationState state = CameraPresentationState::normal;
  Rect frame;
  double opacity = 1;
  bool operator==(const CameraPresentationSample&) const = default;
};

}  // namespace qf
