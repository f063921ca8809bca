/*
 * Grabs a key combination on the root window and calls back once per physical press. grab() opens
 * a connection for this grab alone, turns the keysym into a keycode and asks for the key under
 * each lock state, giving everything back if one request is refused. The object then watches the
 * connection's socket from the Qt event loop, and readEvents() filters auto-repeat out. The
 * destructor releases the same set of grabs.
 */
#include "platform/screen/GlobalKeyGrab.h"

#include "platform/screen/X11Connection.h"

#include <QSocketNotifier>

#include <array>
#include <vector>

namespace qf {

namespace {

// Caps Lock and Num Lock (Mod2 on every common keymap).
constexpr std::array<std::uint16_t, 4> kLockVariants{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The X error code for a grab that conflicts with another client's.
constexpr std::uint8_t kBadAccess = 10;

// Finds the first keycode that carries the keysym in any of its columns, so the lowest keycode
// wins when several do.
std::optional<std::uint8_t> keycodeFor(X11Connection& connection, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  // X keycodes lie between 8 and 255, so the count requested below is at most 255 - 8 + 1 = 248
  // and fits its byte.
  const std::uint8_t first = setup->min_keycode, last = setup->max_keycode;
  XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      connection.get(), xcb_get_keyboard_mapping(connection.get(), first, static_cast<std::uint8_t>(last - first + 1)), nullptr));
  if (!mapping) return std::nullopt;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int perKeycode = mapping->keysyms_per_keycode;
  // The table is flat, with perKeycode entries for each keycode: with first 8 and 7 entries each,
  // column 1 of keycode 38 is at (38 - 8) * 7 + 1 = 211.
  for (int code = first; code <= last; ++code)
    for (int i = 0; i < perKeycode; ++i)
      if (keysyms[(code - first) * perKeycode + i] == keysym) return static_cast<std::uint8_t>(code);
  return std::nullopt;
}

}  // namespace

std::string GlobalKeyGrabError::message() const {
  switch (code) {
    case Code::noDisplay: return "no X display";
    case Code::unknownKey: return "the keyboard has no such key";
    case Code::alreadyGrabbed: return "another program holds this key combination";
  }
  return {};
}

std::expected<std::unique_ptr<GlobalKeyGrab>, GlobalKeyGrabError> GlobalKeyGrab::grab(std::uint32_t keysym, std::uint16_t modifiers,
                                                                                      std::function<void()> pressed) {
  auto opened = X11Connection::open();
  if (!opened) return std::unexpected(GlobalKeyGrabError{GlobalKeyGrabError::Code::noDisplay});
  auto connection = std::move(*opened);
  auto keycode = keycodeFor(*connection, keysym);
  if (!keycode) return std::unexpected(GlobalKeyGrabError{GlobalKeyGrabError::Code::unknownKey});
  std::vector<xcb_void_cookie_t> cookies;
  // A grab matches the modifier state exactly, so without these variants the key would go dead
  // while a lock is on. For Control (4) the masks are 4, 6, 20 and 22. All requests are sent
  // before the first check, which spares a wait after each.
  for (std::uint16_t lock : kLockVariants)
    cookies.push_back(xcb_grab_key_checked(connection->get(), 1, connection->root(), static_cast<std::uint16_t>(modifiers | lock),
                                           *keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  bool refused = false;
  for (auto cookie : cookies) {
    XcbReply<xcb_generic_error_t> error(xcb_request_check(connection->get(), cookie));
    if (error && error->error_code == kBadAccess) refused = true;
    else if (error) refused = true;
  }
  if (refused) {
    // Whatever part was granted goes back, so the other client keeps the combination whole.
    for (std::uint16_t lock : kLockVariants)
      xcb_ungrab_key(connection->get(), *keycode, connection->root(), static_cast<std::uint16_t>(modifiers | lock));
    connection->flush();
    return std::unexpected(GlobalKeyGrabError{GlobalKeyGrabError::Code::alreadyGrabbed});
  }
  return std::unique_ptr<GlobalKeyGrab>(new GlobalKeyGrab(std::move(connection), *keycode, modifiers, std::move(pressed)));
}

// The notifier and the queued first read both need a running event loop on the thread that creates
// the object. Using this object as their context drops a read still pending when it is destroyed.
GlobalKeyGrab::GlobalKeyGrab(std::unique_ptr<X11Connection> connection, std::uint8_t keycode, std::uint16_t modifiers,
                             std::function<void()> pressed)
    : connection_(std::move(connection)), keycode_(keycode), modifiers_(modifiers), pressed_(std::move(pressed)) {
  notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_->get()), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
  // Events that arrived while the grab was being checked already sit in the connection's queue.
  QMetaObject::invokeMethod(this, [this] { readEvents(); }, Qt::QueuedConnection);
}

GlobalKeyGrab::~GlobalKeyGrab() {
  // No more reads may start while the grab is being taken down.
  notifier_->setEnabled(false);
  if (connection_->isAlive()) {
    for (std::uint16_t lock : kLockVariants)
      xcb_ungrab_key(connection_->get(), keycode_, connection_->root(), static_cast<std::uint16_t>(modifiers_ | lock));
    // The reply itself is unused: waiting for it makes sure the server has handled the ungrabs
    // before the destructor goes on, so the combination is free for a new grab straight away.
    XcbReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
  }
}

// Drains the queue without blocking. It must read until nothing is left, because events already
// taken off the socket do not make the notifier fire again.
void GlobalKeyGrab::readEvents() {
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_->get())}) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_KEY_RELEASE) {
      const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
      if (release->detail == keycode_) {
        held_ = false;
        lastReleaseTime_ = release->time;
      }
    } else if (type == XCB_KEY_PRESS) {
      const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
      if (press->detail != keycode_) continue;
      // Auto-repeat comes either as presses without releases or as release/press pairs with one time.
      const bool repeat = held_ || (lastReleaseTime_ != 0 && press->time == lastReleaseTime_);
      // Set for repeats too, since the release of a repeat pair has just cleared it. A press at
      // 1000 calls back; a release and press both at 1500 count as a repeat; a release at 1600 and
      // a press at 1900 call back again.
      held_ = true;
      // The callback runs inside this loop, which goes on using the object afterwards, so it must
      // not destroy the grab.
      if (!repeat && pressed_) pressed_();
    }
  }
}

}  // namespace qf
