#pragma once
// The listen-only input tap of the X desktop: XInput2 raw events selected on the root window, so
// every pointer movement, button press and release and (when asked) key press and release of the
// session is seen whatever window has the focus or a grab. It runs on a thread of its own with its
// own X connection; each event is stamped on the host clock, carries the pointer's root position
// (top-left origin, as the other platform's event taps report it) and, for presses, a click count
// derived as the desktop derives it. Handlers are called on the monitor thread, in event order;
// consumers move what they need to their own thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/screen/KeyTranslation.h"

namespace qf {

struct MonitoredPointerMotion {
  double hostTimeSeconds = 0;
  double x = 0;  // root coordinates, origin at the top left of the X screen
  double y = 0;
};

struct MonitoredPointerButton {
  enum class Phase { press, release };
  double hostTimeSeconds = 0;
  Phase phase = Phase::press;
  int64_t buttonNumber = 0;  // 0 left, 1 right, 2 middle, 3 and above the others
  int clickCount = 1;        // at least 1; releases repeat the count of their press
  double x = 0;
  double y = 0;
};

struct MonitoredKey {
  double hostTimeSeconds = 0;
  TranslatedKey key;
};

enum class InputMonitorError { noDisplay, noInputExtension, noKeyboardExtension };
std::string_view toString(InputMonitorError error);

// X button numbers 1, 3, 2 are left, right, middle; 4 to 7 are wheel steps, not buttons;
// 8 and above follow as 3, 4, …
std::optional<int64_t> buttonNumberForXButton(uint32_t xButton);

class InputEventMonitor {
public:
  struct Options {
    std::string displayName;  // empty: $DISPLAY
    bool keys = false;        // key events are selected only when asked for
  };
  struct Handlers {
    std::function<void(const MonitoredPointerMotion&)> motion;
    std::function<void(const MonitoredPointerButton&)> button;
    std::function<void(const MonitoredKey&)> key;
    // The connection broke: no further events will come from this monitor.
    std::function<void()> lost;
  };

  // Connects, selects the raw events (acknowledged by the server before this returns, so every
  // later input is seen) and starts the thread. Any thread.
  static std::expected<std::unique_ptr<InputEventMonitor>, InputMonitorError> start(Options options, Handlers handlers);
  // Stops the thread and waits for it; no handler runs after this returns. Not from a handler.
  ~InputEventMonitor();
  InputEventMonitor(const InputEventMonitor&) = delete;
  InputEventMonitor& operator=(const InputEventMonitor&) = delete;

private:
  struct State;
  explicit InputEventMonitor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qf
