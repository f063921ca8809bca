/*
 * Converts rectangles from X root-window pixels to Qt screen coordinates and finds the screen a
 * capture target belongs to. `current` takes a snapshot by joining Qt's screens with the X11
 * display list; the other methods work on that stored list, so a changed layout needs a new
 * object. Both conversions pick a reference screen by position and then share the same arithmetic,
 * and target lookup and cutouts build on the window conversion. Returned screen pointers refer to
 * the object's own list and must not outlive it.
 */
#include "app/ScreenGeometry.h"

#include "app/AppLog.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/X11Connection.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstdio>

namespace qf {

namespace {

// Rectangles that only touch do not count: (0, 0, 10, 10) and (10, 0, 10, 10) share an edge of
// zero width.
bool intersects(const Rect& a, const Rect& b) {
  const auto common = a.intersection(b);
  return common && common->width() > 0 && common->height() > 0;
}

// Right and bottom edges are excluded, so a point on a shared border belongs to one screen: with
// screens spanning 0 to 1440 and 1440 to 3360, x = 1440 is on the second.
bool containsPoint(const Rect& rect, double x, double y) {
  return x >= rect.minX() && x < rect.maxX() && y >= rect.minY() && y < rect.maxY();
}

}  // namespace

std::string describe(const Rect& rect) {
  char text[128];
  // `%g` keeps six significant digits, which suits log text but not values to be read back. Four
  // such numbers fit well within the buffer.
  std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", rect.minX(), rect.minY(), rect.width(), rect.height());
  return text;
}

ScreenGeometry::ScreenGeometry(std::vector<ScreenDescription> screens) : screens_(std::move(screens)) {}

ScreenGeometry ScreenGeometry::current() {
  // The window list names displays by their RandR monitor; Qt names its screens after the same
  // monitors, so names join the two (geometry where a name is missing).
  std::vector<ShareableDisplay> displays;
  // Without an X connection the list stays empty, and each screen keeps the native frame estimated
  // from Qt's geometry.
  if (auto connection = X11Connection::open()) displays = loadDisplays(**connection);
  std::vector<ScreenDescription> screens;
  const QScreen* primaryScreen = QGuiApplication::primaryScreen();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect logical = screen->geometry();
    const double scale = screen->devicePixelRatio();
    ScreenDescription description;
    description.screen.localizedName = screen->name().toStdString();
    description.screen.frame = Rect(logical.x(), logical.y(), logical.width(), logical.height());
    description.scale = scale;
    description.isPrimary = screen == primaryScreen;
    // An estimate that also serves as the key for matching by geometry below; a matched display
    // replaces it with the frame reported by the window server.
    description.nativeFrame = Rect(logical.x() * scale, logical.y() * scale, logical.width() * scale,
                                   logical.height() * scale);
    for (const ShareableDisplay& display : displays) {
      const bool sameName = display.name == description.screen.localizedName;
      const bool sameSize = display.frame.width() == description.nativeFrame.width() &&
                            display.frame.height() == description.nativeFrame.height();
      if (sameName || (sameSize && display.frame.x() == description.nativeFrame.minX() &&
                       display.frame.y() == description.nativeFrame.minY())) {
        description.screen.displayID = display.displayID;
        description.nativeFrame =
            Rect(display.frame.x(), display.frame.y(), display.frame.width(), display.frame.height());
        // The first display that passes either test is taken, by name or by equal size and
        // position.
        break;
      }
    }
    screens.push_back(std::move(description));
  }
  return ScreenGeometry(std::move(screens));
}

// Falls back from the flagged screen to the one at the root origin, then to the first in the list.
// The result is null only when there are no screens.
const ScreenDescription* ScreenGeometry::primary() const {
  for (const auto& screen : screens_)
    if (screen.isPrimary) return &screen;
  for (const auto& screen : screens_)
    if (screen.nativeFrame.minX() == 0 && screen.nativeFrame.minY() == 0) return &screen;
  return screens_.empty() ? nullptr : &screens_.front();
}

// The centre goes first so that a rectangle across two screens is measured from the one holding
// its middle. Overlap matters only when the centre lies on no screen, for example when a window is
// mostly off the edge.
const ScreenDescription* ScreenGeometry::nativeScreenHolding(const Rect& rect) const {
  for (const auto& screen : screens_)
    if (containsPoint(screen.nativeFrame, rect.midX(), rect.midY())) return &screen;
  for (const auto& screen : screens_)
    if (intersects(screen.nativeFrame, rect)) return &screen;
  return primary();
}

// Takes the offset from the screen's native origin, divides it by the scale and adds the screen's
// own origin. With native x 2880, screen x 1440 and scale 2, a left edge of 3080 becomes 1440 +
// 200 / 2 = 1540. A scale that is not positive counts as 1, which avoids dividing by zero.
Rect ScreenGeometry::toScreenCoordinates(const Rect& rect, const ScreenDescription& screen) {
  const double scale = screen.scale > 0 ? screen.scale : 1;
  const Rect standard = rect.standardized();
  return Rect(screen.screen.frame.minX() + (standard.minX() - screen.nativeFrame.minX()) / scale,
              screen.screen.frame.minY() + (standard.minY() - screen.nativeFrame.minY()) / scale,
              standard.width() / scale, standard.height() / scale);
}

const ScreenDescription* ScreenGeometry::screenForDisplayID(std::optional<std::uint32_t> displayID) const {
  if (!displayID) return nullptr;
  for (const auto& screen : screens_)
    if (screen.screen.displayID == *displayID) return &screen;
  return nullptr;
}

const ScreenDescription* ScreenGeometry::screenForTarget(const std::optional<AppStateTarget>& target) const {
  if (!target) return nullptr;
  if (const auto* display = std::get_if<AppStateTarget::FullDisplay>(&target->value)) {
    for (const auto& screen : screens_)
      if (screen.screen == display->screen) return &screen;
    return nullptr;
  }
  if (const auto* area = std::get_if<AppStateTarget::Area>(&target->value)) {
    // Area rectangles are already in screen coordinates and need no conversion. The first
    // overlapping screen wins, even if a later one holds more of the area.
    for (const auto& screen : screens_)
      if (intersects(screen.screen.frame, area->rect)) return &screen;
    return nullptr;
  }
  const auto& info = std::get<AppStateTarget::Window>(target->value).info;
  // A display identifier that is still known settles the matter; otherwise the window's position
  // decides, so a window whose display has gone can still be given a screen.
  if (const auto* screen = screenForDisplayID(info.displayID)) return screen;
  const Rect converted = convertWindowPixelFrameToScreen(info.displayID, info.frame);
  for (const auto& screen : screens_)
    if (intersects(screen.screen.frame, converted)) return &screen;
  return nullptr;
}

// `displayID` appears only in the log; the reference screen comes from the frame's position.
Rect ScreenGeometry::convertWindowPixelFrameToScreen(std::optional<std::uint32_t> displayID, const Rect& frame) const {
  const Logger& log = appLog(AppLogCategory::appDelegate);
  const ScreenDescription* reference = nativeScreenHolding(frame);
  if (!reference) {
    log.info("[WINDOWS] convertWindowPixelFrameToScreen fallback passthrough", {{"input", describe(frame)}});
    return frame;
  }
  const Rect output = toScreenCoordinates(frame, *reference);
  log.info("[WINDOWS] convertWindowPixelFrameToScreen",
           {{"displayID", displayID ? std::to_string(*displayID) : std::string("nil")},
            {"screenFrame", describe(reference->nativeFrame)},
            {"input", describe(frame)},
            {"output", describe(output)}});
  return output;
}

Rect ScreenGeometry::convertPixelFrameToScreen(const Rect& rect) const {
  const Logger& log = appLog(AppLogCategory::appDelegate);
  const ScreenDescription* reference = nativeScreenHolding(rect);
  if (!reference) {
    log.info("[AREA_CAPTURE_TRACE] convertPixelFrameToScreen fallback passthrough", {{"input", describe(rect)}});
    return rect;
  }
  const Rect output = toScreenCoordinates(rect, *reference);
  log.info("[AREA_CAPTURE_TRACE] convertPixelFrameToScreen",
           {{"screenFrame", describe(reference->nativeFrame)}, {"input", describe(rect)}, {"output", describe(output)}});
  return output;
}

std::optional<Rect> ScreenGeometry::highlightCutout(const AppStateTarget& target, const ScreenDescription& screen,
                                                    const Size& windowBounds) const {
  Rect global;
  if (const auto* display = std::get_if<AppStateTarget::FullDisplay>(&target.value)) {
    if (!(display->screen == screen.screen)) return std::nullopt;
    // Uses the highlight window's size and not the screen's frame, so the cutout fills the window
    // exactly.
    return Rect(0, 0, windowBounds.width, windowBounds.height);
  }
  if (const auto* window = std::get_if<AppStateTarget::Window>(&target.value)) {
    // Stricter than `screenForTarget`: an identifier that matches no screen gives no cutout,
    // without falling back to position. A window without an identifier is judged by overlap alone.
    if (window->info.displayID) {
      const auto* shown = screenForDisplayID(window->info.displayID);
      if (!shown || !(shown->screen == screen.screen)) return std::nullopt;
    }
    global = convertWindowPixelFrameToScreen(window->info.displayID, window->info.frame);
  } else {
    global = std::get<AppStateTarget::Area>(target.value).rect.standardized();
  }
  if (!intersects(screen.screen.frame, global)) return std::nullopt;
  // Window-local (the window covers the screen), snapped outwards to whole device pixels.
  const double s = screen.scale > 0 ? screen.scale : 1;
  // The edges are rounded, not the width, so the cutout covers the whole target. At scale 2, a
  // span from 10.3 to 50.2 becomes floor(20.6) / 2 = 10 to ceil(100.4) / 2 = 50.5. Edges beyond
  // the screen stay negative or oversized.
  const double minX = std::floor(s * (global.minX() - screen.screen.frame.minX())) / s;
  const double maxX = std::ceil(s * (global.maxX() - screen.screen.frame.minX())) / s;
  const double minY = std::floor(s * (global.minY() - screen.screen.frame.minY())) / s;
  const double maxY = std::ceil(s * (global.maxY() - screen.screen.frame.minY())) / s;
  if (maxX - minX <= 0 || maxY - minY <= 0) return std::nullopt;
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

}  // namespace qf
