#pragma once
// What can be captured right now: the displays (RandR monitors), the top-level windows with their
// owners, and the applications those owners are. A snapshot: loading reads the server once, and
// the values keep no link to it. Frames are in global display points (origin at the top-left of
// the root window, y down); on X11 a point is one pixel, so every display's scale is 1.0.
#include "platform/screen/ScreenCaptureError.h"

#include <QRectF>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class X11Connection;

// Marks the capture's own helper windows (the background reader), which are never content.
inline constexpr std::string_view kCaptureHelperWindowProperty = "_QUILLFRAME_CAPTURE_HELPER";

struct ShareableDisplay {
  std::uint32_t displayID = 0;  // the monitor's name atom: stable while the monitor exists
  std::string name;             // the monitor's name ("DP-1", "screen")
  QRectF frame;
  double scale = 1.0;
  bool isPrimary = false;

  int width() const { return static_cast<int>(frame.width()); }
  int height() const { return static_cast<int>(frame.height()); }
  bool operator==(const ShareableDisplay&) const = default;
};

struct RunningApplication {
  std::int64_t processID = 0;
  std::string applicationName;   // the process's command name
  std::string applicationID;  // the class of WM_CLASS, the closest X11 has to an application id

  bool operator==(const RunningApplication&) const = default;
};

struct ShareableWindow {
  std::uint32_t windowID = 0;        // the client window
  std::uint32_t topLevelWindowID = 0;// the root child that holds it (a window manager's frame, or itself)
  QRectF frame;                      // the client window's area on the root
  std::string title;                 // _NET_WM_NAME, else WM_NAME
  std::string windowClass;           // class of WM_CLASS
  std::optional<RunningApplication> owningApplication;  // absent without _NET_WM_PID
  bool isOnScreen = false;           // viewable, not hidden, and on some display
  bool isOverrideRedirect = false;   // menus, tooltips, panels placed by their client
  bool isDesktopWindow = false;      // desktop and dock windows

  bool operator==(const ShareableWindow&) const = default;
};

struct ShareableContent {
  struct Options {
    bool excludeDesktopWindows = false;
    bool onScreenWindowsOnly = true;
  };

  std::vector<ShareableDisplay> displays;    // primary first, then by position
  std::vector<ShareableWindow> windows;      // topmost first
  std::vector<RunningApplication> applications;  // one per process owning a listed window

  // Loads from `displayName` ($DISPLAY when empty). Any thread; blocks for a few round trips.
  static std::expected<ShareableContent, ScreenCaptureError> load(Options options, const std::string& displayName = {});
  // The same from an open connection (the stream uses its own).
  static std::expected<ShareableContent, ScreenCaptureError> load(Options options, X11Connection& connection);

  const ShareableDisplay* display(std::uint32_t displayID) const;
  const ShareableWindow* window(std::uint32_t windowID) const;
};

// The displays alone, as the RandR monitors report them; the root window as one display when the
// server has no RandR 1.5 monitors.
std::vector<ShareableDisplay> loadDisplays(X11Connection& connection);

}  // namespace qf
