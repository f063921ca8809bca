/*
 * Places and stacks the application's top-level windows: the control bar, the recording control
 * and the preview overlays with their confirmation panel. The static functions are plain geometry
 * over rectangles, and the other methods feed them the live screens. Windows and state are reached
 * through the `AppDelegate`, which is checked for null before use. After a change of desktop with
 * overlays up, control runs from `reassertWindowOrdering` through a delayed
 * `checkOverlaysAfterSpaceChange` to `recreatePreviewOverlays`, which chooses between the
 * all-display preview and `showTargetHighlight`.
 */
#include "app/WindowCoordinator.h"

#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/AppPermissionCoordinator.h"
#include "app/OverlayWindows.h"
#include "app/ScreenGeometry.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

const Logger& log() { return appLog(AppLogCategory::appDelegate); }

Rect toRect(const QRect& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }
// Position and size are rounded separately, so the far edge can shift: x 10.5 with width 99.5 ends
// at 110, but becomes 11 and 100, ending at 111.
QRect toQRect(const Rect& r) {
  return QRect(static_cast<int>(std::lround(r.minX())), static_cast<int>(std::lround(r.minY())),
               static_cast<int>(std::lround(r.width())), static_cast<int>(std::lround(r.height())));
}

// Rectangles that merely touch give 0. The early return also keeps two negative extents from
// multiplying into a positive area.
double intersectionArea(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.minX(), b.minX());
  const double y0 = std::max(a.minY(), b.minY());
  const double x1 = std::min(a.maxX(), b.maxX());
  const double y1 = std::min(a.maxY(), b.maxY());
  if (x1 <= x0 || y1 <= y0) return 0;
  return (x1 - x0) * (y1 - y0);
}

// A missing permission coordinator counts as not granted, so the control bar stays suppressed
// until there is one to ask.
bool essentialsGranted(const AppDelegate& delegate) {
  return delegate.permissionCoordinator() && delegate.permissionCoordinator()->allEssentialPermissionsGranted();
}

// Makes no request for activation; a window that needs the keyboard has to ask for it separately,
// as the confirmation panel does.
void orderFrontRegardless(QWidget* window) {
  if (!window) return;
  window->show();
  window->raise();
}

}  // namespace

WindowCoordinator::WindowCoordinator(AppDelegate* delegate) : appDelegate_(delegate) {}
WindowCoordinator::~WindowCoordinator() = default;

// Here y grows downwards, so the bottom edge is `maxY`. On a 1920 by 1080 display at the origin
// whose visible frame ends at 1040, a 400 by 60 window gets x = (1920 - 400) / 2 = 760 and y =
// 1040 - 60 = 980, less the gap.
Point WindowCoordinator::controlBarOrigin(const Rect& frame, const Rect& visibleFrame, const Size& window) {
  const double x = visibleFrame.minX() + (visibleFrame.width() - window.width) * 0.5;
  // A panel along the bottom of this display shortens the visible frame from below.
  const bool panelAtBottom = visibleFrame.maxY() < frame.maxY() && visibleFrame.height() < frame.height();
  const double bottom = panelAtBottom ? visibleFrame.maxY() : frame.maxY();
  return {x, bottom - kControlBarBottomGap - window.height};
}

// Chooses the display that the target covers most. Areas within 0.5 of the largest count as tied;
// the preferred display wins a tie it is part of, otherwise the lowest index does. With areas
// 50000 and 50000 and a preference for 1 the answer is 1; with 60000 and 40000 it is 0 whatever is
// preferred.
int WindowCoordinator::confirmationScreenIndex(const std::vector<WindowConfirmationScreenGeometry>& geometries,
                                               std::optional<int> preferredIndex, const Rect& target) {
  const int count = static_cast<int>(geometries.size());
  // An index outside the list is treated as no preference.
  const bool preferredCounts = preferredIndex && *preferredIndex >= 0 && *preferredIndex < count;
  const Rect standardTarget = target.standardized();
  std::vector<double> areas;
  double largest = 0;
  for (const auto& geometry : geometries) {
    areas.push_back(intersectionArea(standardTarget, geometry.frame.standardized()));
    largest = std::max(largest, areas.back());
  }
  // A target that lies on no display keeps the preferred one. For an empty list the answer is 0,
  // which is not a valid index, so a caller must rule that out before using it.
  if (count == 0 || largest <= 0) return preferredCounts ? *preferredIndex : 0;
  std::vector<int> candidates;
  for (int i = 0; i < count; ++i) {
    if (largest - areas[static_cast<std::size_t>(i)] <= 0.5) candidates.push_back(i);
  }
  if (preferredCounts && std::ranges::find(candidates, *preferredIndex) != candidates.end()) return *preferredIndex;
  return candidates.front();
}

// Centres the panel on the target, then moves it as little as needed to stay inside the visible
// frame. None means the frame has no area to hold a panel.
std::optional<Rect> WindowCoordinator::confirmationPanelRect(const Rect& visibleFrame, const Rect& target) {
  const Rect v = visibleFrame.standardized();
  if (v.width() <= 0 || v.height() <= 0) return std::nullopt;
  // The margin is 16, or half the shorter side when that is less. For a frame 20 wide and 400 high
  // it is 10, which uses up the whole width, so the check below goes back to the full frame.
  const double inset = std::min(std::max(std::min(v.width(), v.height()) * 0.5, 0.0), 16.0);
  Rect a(v.minX() + inset, v.minY() + inset, v.width() - 2 * inset, v.height() - 2 * inset);
  if (a.width() <= 0 || a.height() <= 0) a = v;
  const double width = std::min(a.width(), kPanelMaxWidth);
  const double height = std::min(a.height(), kPanelMaxHeight);
  // `width` is capped at the area's width, so the upper bound cannot fall below the lower. In an
  // area from 16 to 1904, a panel 400 wide for a target centred at 100 would start at -100 and is
  // moved to 16.
  const double x = std::min(std::max(target.midX() - width / 2, a.minX()), a.maxX() - width);
  const double y = std::min(std::max(target.midY() - height / 2, a.minY()), a.maxY() - height);
  return Rect(x, y, width, height);
}

// Returns the list's own entry, so the caller gets the frame as that list has it, not as it was
// when the target was picked. None means the id is not in the list.
std::optional<WindowInfo> WindowCoordinator::revalidateWindowTarget(std::uint32_t windowID,
                                                                    const std::vector<WindowInfo>& windows) {
  for (const auto& window : windows) {
    if (window.id == windowID) return window;
  }
  return std::nullopt;
}

void WindowCoordinator::positionControlBar() {
  if (!appDelegate_ || !appDelegate_->controlBarWindow()) {
    log().error("[WINDOWS] positionControlBar aborted: window nil");
    return;
  }
  QWidget* window = appDelegate_->controlBarWindow();
  // Prefers the display under the pointer. `screenAt` gives null when the point lies on no
  // display, and the primary one then stands in.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) {
    log().notice("[WINDOWS] control bar centered (no screen)");
    return;
  }
  // Uses the window's present size, so a bar that changes size later has to be positioned again to
  // stay centred.
  const Point origin = controlBarOrigin(toRect(screen->geometry()), toRect(screen->availableGeometry()),
                                        {static_cast<double>(window->width()), static_cast<double>(window->height())});
  window->move(static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y)));
  log().debug("[WINDOWS] control bar positioned", {{"x", origin.x}, {"y", origin.y}});
}

void WindowCoordinator::showControlBar() {
  if (appDelegate_ && essentialsGranted(*appDelegate_)) {
    // Moved before it is shown, so that it does not appear at its old place and then jump.
    positionControlBar();
    orderFrontRegardless(appDelegate_->controlBarWindow());
    log().info("[WINDOWS] showControlBar → orderFrontRegardless");
  } else {
    log().info("[WINDOWS] showControlBar suppressed - permissions not granted");
  }
}

// Unlike the control bar, this window is shown without a permission check.
void WindowCoordinator::showRecordingControl() {
  if (appDelegate_) orderFrontRegardless(appDelegate_->recordingControlWindow());
  log().info("[WINDOWS] showRecordingControl → orderFrontRegardless");
}

// The delegate reorders its windows first. If overlays are showing, the rest is left to the
// delayed check; otherwise the current state decides whether the control bar or the recording
// control comes to the front.
void WindowCoordinator::reassertWindowOrdering(const std::string& reason) {
  if (!appDelegate_) return;
  AppDelegate& delegate = *appDelegate_;
  delegate.reassertWindowOrdering(reason);
  log().info("[WINDOWS] Reassert ordering", {{"reason", reason},
                                             {"overlayMode", delegate.isShowingPreviewOverlays() ? "ON" : "OFF"},
                                             {"overlays", delegate.previewOverlayWindows().size()}});
  if (delegate.isShowingPreviewOverlays()) {
    // Gives the windows 120 ms before their exposure is read. The delegate is the timer's context,
    // so its destruction cancels the call, and the coordinator is looked up again at that time
    // instead of being captured.
    QTimer::singleShot(120, &delegate, [coordinator = QPointer<AppDelegate>(&delegate)] {
      if (coordinator && coordinator->windowCoordinator()) coordinator->windowCoordinator()->checkOverlaysAfterSpaceChange();
    });
    return;
  }
  if (delegate.currentState() == AppState::role(AppState::Role::controlBar)) {
    if (!essentialsGranted(delegate)) {
      log().info("[WINDOWS] handleActiveSpaceDidChange suppressed controlBar - permissions not granted");
      // Leaves the whole method, so the overlays below are not raised either.
      return;
    }
    positionControlBar();
    orderFrontRegardless(delegate.controlBarWindow());
  }
  if (delegate.currentState() == AppState::role(AppState::Role::recordingControl)) showRecordingControl();
  // The visibility test matters because the helper would also show a hidden window.
  for (const auto& window : delegate.previewOverlayWindows()) {
    if (window && window->isVisible()) orderFrontRegardless(window);
  }
}

// Raises the overlays that are up and rebuilds the whole set if even one of them was not exposed.
void WindowCoordinator::checkOverlaysAfterSpaceChange() {
  if (!appDelegate_) return;
  AppDelegate& delegate = *appDelegate_;
  if (delegate.controlBarWindow()) delegate.controlBarWindow()->hide();
  bool needsRefresh = false;
  int index = 0;
  for (const auto& window : delegate.previewOverlayWindows()) {
    if (window && window->isVisible()) {
      // X11 has no per-desktop visibility of our own to read: an overlay that is exposed counts
      // as on the active desktop.
      const bool exposed = window->windowHandle() && window->windowHandle()->isExposed();
      log().info("[WINDOWS] Space change check overlay", {{"index", index},
                                                          {"onActive", exposed ? "YES" : "NO"},
                                                          {"visible", exposed ? "YES" : "NO"},
                                                          {"frame", describe(toRect(window->geometry()))}});
      // Exposure was read above, before this call, so raising the window cannot change the
      // verdict.
      orderFrontRegardless(window);
      window->update();
      if (!exposed) needsRefresh = true;
    }
    ++index;
  }
  // Waits for the loop to end, because recreating the overlays replaces the list it runs over.
  if (needsRefresh) {
    log().info("[WINDOWS] Detected hidden/inactive overlays after Space switch → refreshing all overlays");
    recreatePreviewOverlays("activeSpaceDidChange (invisible)");
  }
}

void WindowCoordinator::recreatePreviewOverlays(const std::string& reason) {
  if (!appDelegate_) return;
  AppDelegate& delegate = *appDelegate_;
  log().info("[WINDOWS] Recreating preview overlays", {{"reason", reason}, {"existing", delegate.previewOverlayWindows().size()}});
  // Held as a copy, since `showTargetHighlight` sets the delegate's current target while this one
  // is still in use.
  const auto target = delegate.currentPreviewTarget();
  // Having no target is handled like a full-display target: both go back to the preview on all
  // displays.
  if (!target || std::holds_alternative<AppStateTarget::FullDisplay>(target->value)) {
    delegate.dismissPreviewOverlays(false);
    delegate.showRecordingPreviewOnAllDisplays();
  } else if (const auto* window = std::get_if<AppStateTarget::Window>(&target->value)) {
    // A window's frame is in the pixels of its display and has to be converted to screen
    // coordinates; an area's rectangle is passed on as it is.
    const auto geometry = ScreenGeometry::current();
    showTargetHighlight(*target, geometry.convertWindowPixelFrameToScreen(window->info.displayID, window->info.frame));
  } else if (const auto* area = std::get_if<AppStateTarget::Area>(&target->value)) {
    showTargetHighlight(*target, area->rect);
  }
}

// Replaces the overlays with a pair: an outline around the target and a confirmation panel near
// it. Placement is worked out before either window is made, so a failure has no half-built pair to
// clean up.
void WindowCoordinator::showTargetHighlight(const AppStateTarget& target, const Rect& frame) {
  if (!appDelegate_) return;
  AppDelegate& delegate = *appDelegate_;
  auto& overlays = delegate.mutablePreviewOverlayWindows();
  for (auto& window : overlays) {
    if (window) window->close();
  }
  overlays.clear();
  delegate.setShowingPreviewOverlays(false);
  delegate.setShowingPreviewOverlays(true);
  delegate.setCurrentStateDirectly(AppState::role(AppState::Role::multiDisplayPreview));

  const auto screens = QGuiApplication::screens();
  const auto geometry = ScreenGeometry::current();
  QScreen* preferred = nullptr;
  // The preferred display is the one whose name matches the target's screen, else the first that
  // overlaps the frame, else the primary. It is a preference only: `confirmationScreenIndex` still
  // decides by coverage.
  if (const auto* description = geometry.screenForTarget(target)) {
    for (QScreen* screen : screens) {
      if (screen->name().toStdString() == description->screen.localizedName) preferred = screen;
    }
  }
  if (!preferred) {
    for (QScreen* screen : screens) {
      if (!preferred && intersectionArea(toRect(screen->geometry()), frame.standardized()) > 0) preferred = screen;
    }
  }
  if (!preferred) preferred = QGuiApplication::primaryScreen();

  // Leaves no overlays, no preview flag and no target behind, then asks the delegate for the
  // control bar, so a failed placement does not strand the user in the preview state.
  auto fail = [&] {
    log().error("[WINDOWS] Unable to place confirmation panel");
    for (auto& window : overlays) {
      if (window) window->close();
    }
    overlays.clear();
    delegate.setShowingPreviewOverlays(false);
    delegate.setCurrentPreviewTarget(std::nullopt);
    delegate.showWindow(AppState::role(AppState::Role::controlBar));
  };
  // Must precede the index lookup, whose answer of 0 for an empty list would read past the end of
  // `geometries`.
  if (screens.isEmpty()) return fail();
  std::vector<WindowConfirmationScreenGeometry> geometries;
  std::optional<int> preferredIndex;
  for (int i = 0; i < screens.size(); ++i) {
    geometries.push_back({toRect(screens[i]->geometry()), toRect(screens[i]->availableGeometry())});
    if (screens[i] == preferred) preferredIndex = i;
  }
  const int index = confirmationScreenIndex(geometries, preferredIndex, frame);
  const auto panel = confirmationPanelRect(geometries[static_cast<std::size_t>(index)].visibleFrame, frame);
  if (!panel) return fail();
  // Set once placement has succeeded and before the panel is made, as the panel factory is handed
  // the delegate.
  delegate.setCurrentPreviewTarget(target);

  auto* highlight = new KeyAcceptingBorderlessWindow(toQRect(frame.standardized()));
  highlight->raiseToOverlayLevel();
  // The outline window covers the whole target, so mouse events have to pass through it to what
  // lies beneath.
  highlight->setAttribute(Qt::WA_TransparentForMouseEvents);
  highlight->setWindowTitle(QStringLiteral("Quillframe Target Highlight"));
  highlight->setStyleSheet(QStringLiteral("border: 3px solid rgba(64, 140, 255, 220);"));
  auto* outline = new QWidget;
  highlight->setContentWidget(outline);
  orderFrontRegardless(highlight);
  overlays.emplace_back(highlight);

  auto* confirmation = new KeyAcceptingBorderlessWindow(toQRect(*panel));
  confirmation->raiseToOverlayLevel();
  confirmation->setWindowTitle(QStringLiteral("Quillframe Ready to Record"));
  // Without a factory the confirmation window is still shown, but empty.
  if (delegate.services().surfaces.makeReadyPanel) {
    confirmation->setContentWidget(
        delegate.services().surfaces.makeReadyPanel(delegate, screens[index], /*exposesAutomationIdentifiers=*/true, /*compact=*/true));
  }
  // Raised after the highlight, to put it on top where the two overlap, and then activated to
  // receive the keyboard.
  orderFrontRegardless(confirmation);
  confirmation->activateWindow();
  overlays.emplace_back(confirmation);

  if (delegate.controlBarWindow()) delegate.controlBarWindow()->hide();
  log().info("[WINDOWS] Showed target highlight", {{"highlight", describe(frame)},
                                                   {"confirmation", describe(*panel)},
                                                   privateField("screen", screens[index]->name().toStdString())});
}

}  // namespace qf
