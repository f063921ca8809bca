#pragma once
// One connection to the X server, owned: opened with the extensions the capture and input code
// need queried once, closed when the object goes. Each capture stream and each input tap opens its
// own, so one component's blocking round trips and event queue never stall another's. Replies are
// held by `XcbReply` so that they are freed on every path.
#include "platform/screen/XcbReply.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qf {

struct X11ConnectionError {
  enum class Code { cannotConnect, connectionLost };
  Code code = Code::cannotConnect;
  std::string displayName;
  int xcbError = 0;  // xcb_connection_has_error's value

  std::string message() const;
};

class X11Connection {
public:
  // What the server offers; an absent extension has `present` false and the other fields 0.
  struct Extension {
    bool present = false;
    std::uint8_t firstEvent = 0;
    std::uint8_t firstError = 0;
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
  };
  struct Extensions {
    Extension shm;
    Extension composite;
    Extension damage;
    Extension randr;
    Extension xfixes;
    Extension shape;
  };

  // Opens `displayName`, or $DISPLAY when empty. Any thread.
  static std::expected<std::unique_ptr<X11Connection>, X11ConnectionError> open(std::string displayName = {});
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  const std::string& displayName() const { return displayName_; }
  const Extensions& extensions() const { return extensions_; }

  // False once the server went away or the stream broke; nothing on the connection works then.
  bool isAlive() const { return xcb_connection_has_error(connection_) == 0; }
  int connectionError() const { return xcb_connection_has_error(connection_); }

  // Interned once and cached; XCB_ATOM_NONE when the server refuses. Any thread.
  xcb_atom_t atom(std::string_view name);
  // The atom's name, or empty when the server does not know it.
  std::string atomName(xcb_atom_t atom);

  void flush() { xcb_flush(connection_); }

private:
  X11Connection(xcb_connection_t* connection, const xcb_screen_t* screen, std::string displayName);
  void queryExtensions();

  xcb_connection_t* connection_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  std::string displayName_;
  Extensions extensions_;
  std::mutex atomsMutex_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace qf
