#pragma once
// Where rectangles meet the screens. The window list and the capture engine give frames in
// X root-window pixels, origin at the top-left corner of the root ("pixel" frames). Screens and
// Qt windows use Qt's screen coordinates: device-independent pixels, also with a top-left origin
// ("screen" frames). The two coincide at a scale of 1; a scaled screen divides its root-window
// offset by its scale. Area targets are kept in screen coordinates. Main thread.
#include "model/AppStateTarget.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qf {

// One screen: its identity and frame in screen coordinates (`screen`), its frame in window-server
// pixels and its scale (device pixels per screen unit).
struct ScreenDescription {
  DisplayScreen screen;
  Rect nativeFrame;
  double scale = 1;
  bool isPrimary = false;
};

class ScreenGeometry {
public:
  // The screens in the system's order.
  explicit ScreenGeometry(std::vector<ScreenDescription> screens);
  // Qt's screens, each with the RandR monitor identifier the window list uses.
  static ScreenGeometry current();

  const std::vector<ScreenDescription>& screens() const { return screens_; }

  const ScreenDescription* screenForDisplayID(std::optional<std::uint32_t> displayID) const;
  const ScreenDescription* screenForTarget(const std::optional<AppStateTarget>& target) const;
  // A window frame: measured from the screen whose window-server frame holds it (else the primary).
  Rect convertWindowPixelFrameToScreen(std::optional<std::uint32_t> displayID, const Rect& frame) const;
  // An area rectangle of the capture engine: measured from the screen that contains it (centre
  // first, then any overlap), else the primary.
  Rect convertPixelFrameToScreen(const Rect& rect) const;
  // The target's rectangle in the highlight window of `screen` (window-local, top-left origin),
  // snapped outwards to whole device pixels and not clipped; none when the target is not on it.
  std::optional<Rect> highlightCutout(const AppStateTarget& target, const ScreenDescription& screen,
                                      const Size& windowBounds) const;

private:
  const ScreenDescription* primary() const;
  const ScreenDescription* nativeScreenHolding(const Rect& rect) const;
  static Rect toScreenCoordinates(const Rect& rect, const ScreenDescription& screen);

  std::vector<ScreenDescription> screens_;
};

std::string describe(const Rect& rect);  // "(x, y, w, h)"

}  // namespace qf
