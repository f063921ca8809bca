/*
 * Answers pointer questions through a connection of its own, which open() hands over only once
 * XFixes has proved recent enough. Each query is one or more requests whose replies are awaited at
 * once, and nothing is cached, so two calls may see different desktops. A failed reply becomes an
 * empty or shortened result rather than an error.
 */
#include "platform/screen/CursorNameSource.h"

#include <xcb/xfixes.h>

namespace qf {

std::optional<CursorNameSource> CursorNameSource::open(const std::string& displayName) {
  auto connection = InputDisplayConnection::open(displayName);
  if (!connection) return std::nullopt;
  xcb_connection_t* c = connection->get();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!extension || !extension->present) return std::nullopt;
  // XFixes expects a client to negotiate the version before its other requests. The server answers
  // with what it supports, up to the 4.0 asked for; naming cursors needs version 2.
  XcbReply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
  if (!version || version->major_version < 2) return std::nullopt;
  return CursorNameSource(std::move(*connection));
}

std::string CursorNameSource::currentCursorName() const {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_xfixes_get_cursor_image_and_name_reply_t> reply(
      xcb_xfixes_get_cursor_image_and_name_reply(c, xcb_xfixes_get_cursor_image_and_name(c), nullptr));
  if (!reply) return {};
  const int length = xcb_xfixes_get_cursor_image_and_name_name_length(reply.get());
  // The name in the reply has no terminating zero, so its length must be passed along. With no
  // name in the reply, the cursor's atom is looked up instead.
  if (length > 0)
    return std::string(xcb_xfixes_get_cursor_image_and_name_name(reply.get()), static_cast<size_t>(length));
  return connection_.atomName(reply->cursor_atom);
}

std::optional<xcb_window_t> CursorNameSource::topLevelWindowUnderPointer() const {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_.root()), nullptr));
  if (!reply || reply->child == XCB_WINDOW_NONE) return std::nullopt;
  return reply->child;
}

std::vector<xcb_window_t> CursorNameSource::windowsAt(double x, double y) const {
  xcb_connection_t* c = connection_.get();
  std::vector<xcb_window_t> chain;
  xcb_window_t parent = connection_.root();
  // Nesting deeper than this is a toolkit's inner windows, which never decide ownership.
  constexpr int kMaxDepth = 8;
  // Each step asks which child of parent holds the point and then descends into it. With a frame
  // holding an application window, the chain grows to {frame, application} and ends when no child
  // is hit. The point stays in root coordinates throughout, because the root is always the source
  // window; fractions are cut, so 150.9 becomes 150.
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    XcbReply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, connection_.root(), parent, static_cast<int16_t>(x), static_cast<int16_t>(y)),
        nullptr));
    if (!reply || reply->child == XCB_WINDOW_NONE) break;
    chain.push_back(reply->child);
    parent = reply->child;
  }
  return chain;
}

}  // namespace qf
