#pragma once
// What the X desktop can tell about the pointer from outside other applications: the name of the
// cursor it currently shows (set by toolkits through XFixes when they load a themed cursor:
// "left_ptr", "xterm", "hand2", or the CSS names "text", "pointer", "ew-resize", …) and the
// top-level window under it. This stands in for asking the accessibility interface what lies under
// the pointer. Calls are blocking round trips; one source is used from one thread at a time.
#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/screen/InputDisplayConnection.h"

namespace qf {

class CursorNameSource {
public:
  // nullopt without a display or without XFixes 2.
  static std::optional<CursorNameSource> open(const std::string& displayName = {});

  // The current cursor's name; empty when it has none (the root window's default cursor, a
  // cursor made from a bitmap) or the server could not answer.
  std::string currentCursorName() const;
  // The top-level window (child of the root) under the pointer; none over the bare root.
  std::optional<xcb_window_t> topLevelWindowUnderPointer() const;
  // The windows that hold the root point (x, y), from the root's child down to the deepest one
  // (a window manager's frame comes before the application window it holds); empty over the root.
  std::vector<xcb_window_t> windowsAt(double x, double y) const;

private:
  explicit CursorNameSource(InputDisplayConnection connection) : connection_(std::move(connection)) {}
  InputDisplayConnection connection_;
};

}  // namespace qf
