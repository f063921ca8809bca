#pragma once
// Placement and ordering of the floating windows: the control bar's place on the screen under the
// pointer, the single-target preview (a highlight and a compact ready panel beside the target),
// and bringing the floating windows back after activation or a desktop switch. Holds the
// delegate weakly (it never outlives it) and keeps no state of its own. Main thread; geometry is
// in Qt's screen coordinates (top-left origin).
#include "model/AppStateTarget.h"

#include <QPointer>

#include <optional>
#include <string>
#include <vector>

namespace qf {

class AppDelegate;

struct WindowConfirmationScreenGeometry {
  Rect frame;
  Rect visibleFrame;
  bool operator==(const WindowConfirmationScreenGeometry&) const = default;
};

class WindowCoordinator {
public:
  static constexpr double kControlBarBottomGap = 60;
  static constexpr double kPanelMaxWidth = 460;
  static constexpr double kPanelMaxHeight = 400;

  explicit WindowCoordinator(AppDelegate* delegate);
  ~WindowCoordinator();

  // The control bar's top-left corner: centred in the visible frame, 60 above the bottom of the
  // visible frame when a panel takes the bottom of this display, else above the display's bottom.
  static Point controlBarOrigin(const Rect& frame, const Rect& visibleFrame, const Size& window);
  static int confirmationScreenIndex(const std::vector<WindowConfirmationScreenGeometry>& geometries,
                                     std::optional<int> preferredIndex, const Rect& target);
  // The compact panel centred on the target and kept inside the inset visible frame; none for an
  // empty visible frame.
  static std::optional<Rect> confirmationPanelRect(const Rect& visibleFrame, const Rect& target);
  static std::optional<WindowInfo> revalidateWindowTarget(std::uint32_t windowID, const std::vector<WindowInfo>& windows);

  void positionControlBar();
  void showControlBar();
  void showRecordingControl();
  void reassertWindowOrdering(const std::string& reason);
  void checkOverlaysAfterSpaceChange();
  void recreatePreviewOverlays(const std::string& reason);
  void showTargetHighlight(const AppStateTarget& target, const Rect& frameToHighlight);

private:
  QPointer<AppDelegate> appDelegate_;
};

}  // namespace qf
