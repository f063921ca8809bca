/*
 * Talks to the window manager through one lazily opened connection that both functions share. One
 * function asks who owns a selection and waits for the answer; the other writes properties on a
 * window and only flushes, so it learns nothing of a failure.
 */
#include "platform/screen/DesktopWindowHints.h"

#include "platform/screen/X11Connection.h"

#include <array>
#include <string>

namespace qf {

namespace {

// The static is initialised on the first call and keeps its outcome: if opening fails then, later
// calls return null too.
X11Connection* hintConnection() {
  // One connection for the process: these hints are set a few times per recording.
  static auto connection = X11Connection::open();
  return connection ? connection->get() : nullptr;
}

}  // namespace

bool compositingManagerRunning() {
  X11Connection* connection = hintConnection();
  if (!connection || !connection->isAlive()) return false;
  int screenNumber = 0;
  // The default screen's number is the part after the dot of the display name (":0.1" → 1).
  const std::string& name = connection->displayName();
  // The dot counts only after the last colon, since a host name may contain dots: "a.b:0" keeps
  // screen 0.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > name.rfind(':')) screenNumber = std::stoi(name.substr(dot + 1));
  const xcb_atom_t selection = connection->atom("_NET_WM_CM_S" + std::to_string(screenNumber));
  if (selection == XCB_ATOM_NONE) return false;
  XcbReply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(connection->get(), xcb_get_selection_owner(connection->get(), selection), nullptr));
  return reply && reply->owner != XCB_WINDOW_NONE;
}

void keepOnAllDesktops(std::uint32_t windowID) {
  X11Connection* connection = hintConnection();
  if (!connection || !connection->isAlive() || windowID == 0) return;
  const std::uint32_t allDesktops = 0xFFFFFFFF;
  xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, windowID, connection->atom("_NET_WM_DESKTOP"),
                      XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
  const std::array<xcb_atom_t, 2> states{connection->atom("_NET_WM_STATE_STICKY"), connection->atom("_NET_WM_STATE_ABOVE")};
  // Appending keeps states already set on the window, whereas the desktop number above is a single
  // value and is replaced.
  xcb_change_property(connection->get(), XCB_PROP_MODE_APPEND, windowID, connection->atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                      32, static_cast<std::uint32_t>(states.size()), states.data());
  connection->flush();
}

}  // namespace qf
