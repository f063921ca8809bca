#pragma once
// Tells, from the events of one X connection, when the user switches to another virtual desktop:
// the window manager then changes the root window's "_NET_CURRENT_DESKTOP". While the watch lives,
// the connection also receives the root's property changes (added to what it already asked for,
// restored when the watch goes). Without an EWMH window manager no such event ever comes. Used on
// the thread that reads the connection's events (the GUI thread for the application's own).
#include <xcb/xcb.h>

#include <cstdint>

namespace qf {

class CurrentDesktopWatch {
public:
  // Watches the first screen's root of `connection`; inactive when the connection is absent or
  // the server refuses the atom.
  explicit CurrentDesktopWatch(xcb_connection_t* connection);
  ~CurrentDesktopWatch();
  CurrentDesktopWatch(const CurrentDesktopWatch&) = delete;
  CurrentDesktopWatch& operator=(const CurrentDesktopWatch&) = delete;

  bool isActive() const { return currentDesktopAtom_ != XCB_ATOM_NONE; }
  // True for the root's "_NET_CURRENT_DESKTOP" property change; false for every other event.
  bool isCurrentDesktopChange(const xcb_generic_event_t& event) const;

private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t currentDesktopAtom_ = XCB_ATOM_NONE;
  std::uint32_t previousRootEventMask_ = 0;
};

}  // namespace qf
