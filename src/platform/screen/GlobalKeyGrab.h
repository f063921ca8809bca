#pragma once
// One system-wide key combination: a passive grab of the key on the root window, on an X
// connection of its own, with the Caps Lock and Num Lock variants so the key works whatever those
// locks say. Only presses are reported, and a held key's auto-repeat is not. Another client that
// already grabbed the combination makes the grab fail (the server answers BadAccess). Main thread:
// presses arrive through the main event loop.
#include <QObject>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace qf {

class X11Connection;

struct GlobalKeyGrabError {
  enum class Code { noDisplay, unknownKey, alreadyGrabbed };
  Code code = Code::noDisplay;
  std::string message() const;
};

class GlobalKeyGrab : public QObject {
public:
  // Modifier bits as X names them.
  static constexpr std::uint16_t kShift = 1, kControl = 4, kAlt = 8;

  // `keysym` is the key's X keysym (0x20 for Space); `modifiers` a combination of the bits above.
  static std::expected<std::unique_ptr<GlobalKeyGrab>, GlobalKeyGrabError> grab(std::uint32_t keysym, std::uint16_t modifiers,
                                                                                 std::function<void()> pressed);
  // Releases the grab.
  ~GlobalKeyGrab() override;

private:
  GlobalKeyGrab(std::unique_ptr<X11Connection> connection, std::uint8_t keycode, std::uint16_t modifiers,
                std::function<void()> pressed);
  void readEvents();

  std::unique_ptr<X11Connection> connection_;
  std::uint8_t keycode_ = 0;
  std::uint16_t modifiers_ = 0;
  std::function<void()> pressed_;
  QSocketNotifier* notifier_ = nullptr;
  bool held_ = false;
  std::uint32_t lastReleaseTime_ = 0;
};

}  // namespace qf
