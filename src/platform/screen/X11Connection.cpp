/*
 * Opens an X display, finds its screen, and records which extensions the server offers and in
 * which versions. open() hands out a connection only after both steps, so holders can read the
 * extension table without asking the server again. Atoms are looked up on demand and cached under
 * a mutex for the life of the connection. Failures to open come back as error values carrying the
 * display name.
 */
#include "platform/screen/X11Connection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace qf {

std::string X11ConnectionError::message() const {
  switch (code) {
    case Code::cannotConnect: return "The X display \"" + displayName + "\" could not be opened.";
    case Code::connectionLost: return "The connection to the X display \"" + displayName + "\" was lost.";
  }
  return "X display error.";
}

std::expected<std::unique_ptr<X11Connection>, X11ConnectionError> X11Connection::open(std::string displayName) {
  if (displayName.empty()) {
    // Resolved here, although xcb would read the variable itself, so that errors and the
    // connection can name the actual display.
    const char* fromEnvironment = std::getenv("DISPLAY");
    displayName = fromEnvironment ? fromEnvironment : "";
  }
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  // xcb_connect never returns null; a failed attempt gives an object in an error state that still
  // has to be disconnected.
  if (int error = xcb_connection_has_error(connection); error != 0) {
    xcb_disconnect(connection);
    return std::unexpected(X11ConnectionError{X11ConnectionError::Code::cannotConnect, displayName, error});
  }
  const xcb_screen_t* screen = nullptr;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The screen number comes from the display name: ":0.1" gives 1, which picks the second root in
  // the list.
  for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
    if (i == screenNumber) {
      screen = it.data;
      break;
    }
  }
  if (!screen) {
    xcb_disconnect(connection);
    // The error number is 0 because the connection itself worked and only the screen was not
    // found.
    return std::unexpected(X11ConnectionError{X11ConnectionError::Code::cannotConnect, displayName, 0});
  }
  // From here the object owns the connection and its destructor closes it.
  std::unique_ptr<X11Connection> result(new X11Connection(connection, screen, displayName));
  result->queryExtensions();
  return result;
}

X11Connection::X11Connection(xcb_connection_t* connection, const xcb_screen_t* screen, std::string displayName)
    : connection_(connection), screen_(screen), displayName_(std::move(displayName)) {}

// Closing also makes the server free what this client created, such as windows and its side of
// shared segments.
X11Connection::~X11Connection() { xcb_disconnect(connection_); }

// Runs in two rounds, presence and then versions. Each round sends all its requests before reading
// a reply, so the waits overlap.
void X11Connection::queryExtensions() {
  // Prefetch all presence queries first, so opening costs one round trip rather than six.
  xcb_extension_t* ids[] = {&xcb_shm_id, &xcb_composite_id, &xcb_damage_id,
                            &xcb_randr_id, &xcb_xfixes_id, &xcb_shape_id};
  for (xcb_extension_t* id : ids) xcb_prefetch_extension_data(connection_, id);
  auto fill = [&](xcb_extension_t* id, Extension& out) {
    // The data belongs to xcb's cache and must not be freed. The first call waits for the
    // prefetched reply.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, id);
    if (!data || !data->present) return;
    out.present = true;
    out.firstEvent = data->first_event;
    out.firstError = data->first_error;
  };
  fill(&xcb_shm_id, extensions_.shm);
  fill(&xcb_composite_id, extensions_.composite);
  fill(&xcb_damage_id, extensions_.damage);
  fill(&xcb_randr_id, extensions_.randr);
  fill(&xcb_xfixes_id, extensions_.xfixes);
  fill(&xcb_shape_id, extensions_.shape);

  // Version negotiation is required before DAMAGE and XFIXES requests are accepted.
  xcb_shm_query_version_cookie_t shm{};
  xcb_composite_query_version_cookie_t composite{};
  xcb_damage_query_version_cookie_t damage{};
  xcb_randr_query_version_cookie_t randr{};
  xcb_xfixes_query_version_cookie_t xfixes{};
  xcb_shape_query_version_cookie_t shape{};
  // An absent extension gets no request and keeps a zero cookie, which the matching check below
  // keeps from being read.
  if (extensions_.shm.present) shm = xcb_shm_query_version(connection_);
  if (extensions_.composite.present) composite = xcb_composite_query_version(connection_, 0, 4);
  if (extensions_.damage.present) damage = xcb_damage_query_version(connection_, 1, 1);
  if (extensions_.randr.present) randr = xcb_randr_query_version(connection_, 1, 5);
  if (extensions_.xfixes.present) xfixes = xcb_xfixes_query_version(connection_, 5, 0);
  if (extensions_.shape.present) shape = xcb_shape_query_version(connection_);
  // A failed version reply resets the whole entry, event and error bases included, so testing
  // `present` also covers a failed negotiation.
  if (extensions_.shm.present) {
    XcbReply<xcb_shm_query_version_reply_t> reply(xcb_shm_query_version_reply(connection_, shm, nullptr));
    if (reply) extensions_.shm.majorVersion = reply->major_version, extensions_.shm.minorVersion = reply->minor_version;
    else extensions_.shm = {};
  }
  // The server answers with the version it will speak: 0.1 counts as absent, while 0.2, 0.4 or 1.0
  // is kept.
  if (extensions_.composite.present) {
    XcbReply<xcb_composite_query_version_reply_t> reply(xcb_composite_query_version_reply(connection_, composite, nullptr));
    // Named window pixmaps need 0.2.
    if (reply && (reply->major_version > 0 || reply->minor_version >= 2))
      extensions_.composite.majorVersion = reply->major_version, extensions_.composite.minorVersion = reply->minor_version;
    else extensions_.composite = {};
  }
  if (extensions_.damage.present) {
    XcbReply<xcb_damage_query_version_reply_t> reply(xcb_damage_query_version_reply(connection_, damage, nullptr));
    if (reply) extensions_.damage.majorVersion = reply->major_version, extensions_.damage.minorVersion = reply->minor_version;
    else extensions_.damage = {};
  }
  if (extensions_.randr.present) {
    XcbReply<xcb_randr_query_version_reply_t> reply(xcb_randr_query_version_reply(connection_, randr, nullptr));
    if (reply) extensions_.randr.majorVersion = reply->major_version, extensions_.randr.minorVersion = reply->minor_version;
    else extensions_.randr = {};
  }
  if (extensions_.xfixes.present) {
    XcbReply<xcb_xfixes_query_version_reply_t> reply(xcb_xfixes_query_version_reply(connection_, xfixes, nullptr));
    if (reply) extensions_.xfixes.majorVersion = reply->major_version, extensions_.xfixes.minorVersion = reply->minor_version;
    else extensions_.xfixes = {};
  }
  if (extensions_.shape.present) {
    XcbReply<xcb_shape_query_version_reply_t> reply(xcb_shape_query_version_reply(connection_, shape, nullptr));
    if (reply) extensions_.shape.majorVersion = reply->major_version, extensions_.shape.minorVersion = reply->minor_version;
    else extensions_.shape = {};
  }
}

// The lock is held over the round trip, so two threads asking for the same new name send one
// request, and other lookups wait meanwhile. A name the server does not know is created.
xcb_atom_t X11Connection::atom(std::string_view name) {
  std::lock_guard lock(atomsMutex_);
  std::string key(name);
  if (auto it = atoms_.find(key); it != atoms_.end()) return it->second;
  auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), key.data());
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
  xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  // A failed lookup is not cached, so the next call asks again.
  if (value != XCB_ATOM_NONE) atoms_.emplace(std::move(key), value);
  return value;
}

// Asks the server on each call, without the cache, and gives an empty string when there is no
// reply, as for an unknown atom.
std::string X11Connection::atomName(xcb_atom_t atom) {
  XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
  if (!reply) return {};
  // The name in the reply has no closing zero, so its length has to be passed.
  return std::string(xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace qf
