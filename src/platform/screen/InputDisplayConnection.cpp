#include "platform/screen/InputDisplayConnection.h"

namespace qf {

std::optional<InputDisplayConnection> InputDisplayConnection::open(const std::string& displayName) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  if (!connection) return std::nullopt;
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return std::nullopt;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return std::nullopt;
  }
  return InputDisplayConnection(connection, screens.data->root);
}

xcb_atom_t InputDisplayConnection::atom(const std::string& name, bool onlyIfExists) const {
  auto cookie = xcb_intern_atom(get(), onlyIfExists ? 1 : 0, static_cast<uint16_t>(name.size()), name.data());
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(get(), cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string InputDisplayConnection::atomName(xcb_atom_t atom) const {
  if (atom == XCB_ATOM_NONE) return {};
  XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(get(), xcb_get_atom_name(get(), atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()), static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace qf
