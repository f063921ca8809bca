#pragma once
// The X connection the input stand-ins talk through: one connection per user (the event monitor
// thread owns its own, the cursor-name lookups share another), closed when the object goes.
// Replies are handed out as owning pointers so no caller frees them by hand.
#include "platform/screen/XcbReply.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace qf {

class InputDisplayConnection {
public:
  // Connects to `displayName`, or to $DISPLAY when empty; nullopt when no display answers.
  static std::optional<InputDisplayConnection> open(const std::string& displayName = {});

  InputDisplayConnection(InputDisplayConnection&&) noexcept = default;
  InputDisplayConnection& operator=(InputDisplayConnection&&) noexcept = default;

  xcb_connection_t* get() const { return connection_.get(); }
  xcb_window_t root() const { return root_; }
  // False once the server has gone away; every later request fails.
  bool isHealthy() const { return xcb_connection_has_error(connection_.get()) == 0; }
  // Interns (or looks up) an atom; XCB_ATOM_NONE on failure.
  xcb_atom_t atom(const std::string& name, bool onlyIfExists = false) const;
  std::string atomName(xcb_atom_t atom) const;

private:
  struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };
  InputDisplayConnection(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}

  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

}  // namespace qf
