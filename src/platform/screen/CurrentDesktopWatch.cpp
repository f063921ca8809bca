/*
 * Widens the connection's event mask on the root in the constructor, recognises one property
 * change while it lives, and puts the earlier mask back in the destructor. The connection is
 * borrowed, so it must stay open until the watch is gone.
 */
#include "platform/screen/CurrentDesktopWatch.h"

#include "platform/screen/XcbReply.h"

#include <string_view>

namespace qf {

CurrentDesktopWatch::CurrentDesktopWatch(xcb_connection_t* connection) : connection_(connection) {
  if (!connection_ || xcb_connection_has_error(connection_)) return;
  constexpr std::string_view name = "_NET_CURRENT_DESKTOP";
  // The 0 asks the server to create the atom if it does not exist, so the watch can start before a
  // window manager has set the property.
  const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  if (!atom) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  if (!screen) return;
  root_ = screen->root;
  // The connection may already listen to the root (a toolkit does): its own mask is kept and
  // only widened, so nothing it relies on stops arriving.
  const XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, root_), nullptr));
  previousRootEventMask_ = attributes ? attributes->your_event_mask : 0;
  const std::uint32_t mask = previousRootEventMask_ | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection_);
  // Assigned last because isActive() tests this atom: after an early return above, the destructor
  // leaves the root's mask alone.
  currentDesktopAtom_ = atom->atom;
}

CurrentDesktopWatch::~CurrentDesktopWatch() {
  if (!isActive() || xcb_connection_has_error(connection_)) return;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &previousRootEventMask_);
  xcb_flush(connection_);
}

bool CurrentDesktopWatch::isCurrentDesktopChange(const xcb_generic_event_t& event) const {
  // The top bit of response_type marks events sent by another client, so it is masked off before
  // the comparison.
  if (!isActive() || (event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
  const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
  return change.window == root_ && change.atom == currentDesktopAtom_;
}

}  // namespace qf
