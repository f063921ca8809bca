#include "platform/screen/InputEventMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <atomic>
#include <thread>
#include <utility>

#include "platform/screen/ClickCounter.h"
#include "platform/screen/InputEventClock.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"

namespace qf {

std::string_view toString(InputMonitorError error) {
  switch (error) {
    case InputMonitorError::noDisplay: return "No X display could be opened.";
    case InputMonitorError::noInputExtension: return "The X server has no XInput 2.2 extension.";
    case InputMonitorError::noKeyboardExtension: return "The X server has no XKB keyboard extension.";
  }
  return "";
}

std::optional<int64_t> buttonNumberForXButton(uint32_t xButton) {
  switch (xButton) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    case 4: case 5: case 6: case 7: return std::nullopt;
    default:
      if (xButton >= 8) return static_cast<int64_t>(xButton) - 5;
      return std::nullopt;
  }
}

namespace {
const Logger& monitorLog() {
  static const Logger logger("com.quillframe", "CursorTracking");
  return logger;
}
}  // namespace

struct InputEventMonitor::State {
  InputDisplayConnection connection;
  Handlers handlers;
  uint8_t inputOpcode = 0;
  std::optional<KeyTranslation> keys;
  ClickCounter clicks;
  InputEventClock clock;
  // The press each button's release belongs to, so releases carry their press's count.
  int lastClickCount[64] = {};
  std::optional<double> pendingMotionTime;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;

  State(InputDisplayConnection c, Handlers h) : connection(std::move(c)), handlers(std::move(h)) {}
  ~State() {
    if (wakeFd >= 0) close(wakeFd);
  }

  std::pair<double, double> pointerPosition() {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
    if (!reply) return {0, 0};
    return {reply->root_x, reply->root_y};
  }

  void handle(xcb_generic_event_t* event, double receivedAt) {
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return;
    auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
    if (generic->extension != inputOpcode) return;
    if (generic->event_type != XCB_INPUT_RAW_MOTION) flushMotion();
    switch (generic->event_type) {
      case XCB_INPUT_RAW_MOTION: {
        // Movements queued together need one position, the newest: sent when the queue runs dry
        // or before the next other event.
        auto* raw = reinterpret_cast<xcb_input_raw_motion_event_t*>(event);
        pendingMotionTime = clock.hostTimeSeconds(raw->time, receivedAt);
        return;
      }
      case XCB_INPUT_RAW_BUTTON_PRESS:
      case XCB_INPUT_RAW_BUTTON_RELEASE: {
        auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
        const auto button = buttonNumberForXButton(raw->detail);
        if (!button || !handlers.button) return;
        MonitoredPointerButton out;
        out.hostTimeSeconds = clock.hostTimeSeconds(raw->time, receivedAt);
        std::tie(out.x, out.y) = pointerPosition();
        out.buttonNumber = *button;
        const bool press = generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
        out.phase = press ? MonitoredPointerButton::Phase::press : MonitoredPointerButton::Phase::release;
        const size_t slot = static_cast<size_t>(*button) % 64;
        if (press) lastClickCount[slot] = clicks.press(*button, out.hostTimeSeconds, out.x, out.y);
        out.clickCount = std::max(1, lastClickCount[slot]);
        handlers.button(out);
        return;
      }
      case XCB_INPUT_RAW_KEY_PRESS:
      case XCB_INPUT_RAW_KEY_RELEASE: {
        if (!keys) return;
        auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
        const double time = clock.hostTimeSeconds(raw->time, receivedAt);
        auto translated = keys->translate(raw->detail, generic->event_type == XCB_INPUT_RAW_KEY_PRESS);
        if (translated && handlers.key) handlers.key(MonitoredKey{time, std::move(*translated)});
        return;
      }
      default:
        return;
    }
  }

  // Sends the pending movement; false when there was none.
  bool flushMotion() {
    if (!pendingMotionTime) return false;
    const double time = *pendingMotionTime;
    pendingMotionTime.reset();
    if (!handlers.motion) return true;
    auto [x, y] = pointerPosition();
    handlers.motion(MonitoredPointerMotion{time, x, y});
    return true;
  }

  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(connection.get()), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (!stopping.load()) {
      try {
        // The position lookups are round trips that may read further events into the queue, so
        // the queue is drained again until a pass leaves no movement to send.
        do {
          while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
            const double receivedAt = hostTimeSeconds();
            handle(event, receivedAt);
            std::free(event);
            if (stopping.load()) return;
          }
        } while (flushMotion());
      } catch (const std::exception& error) {
        monitorLog().error("[InputEventMonitor]", {{"handlerFailed", error.what()}});
      } catch (...) {
        monitorLog().error("[InputEventMonitor]", {{"handlerFailed", "unknown"}});
      }
      if (!connection.isHealthy()) {
        monitorLog().error("[InputEventMonitor]", {{"connectionLost", true}});
        if (handlers.lost) handlers.lost();
        return;
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    }
  }
};

InputEventMonitor::InputEventMonitor(std::unique_ptr<State> state) : state_(std::move(state)) {}

InputEventMonitor::~InputEventMonitor() {
  state_->stopping = true;
  const uint64_t one = 1;
  [[maybe_unused]] auto written = write(state_->wakeFd, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

std::expected<std::unique_ptr<InputEventMonitor>, InputMonitorError> InputEventMonitor::start(Options options,
                                                                                                  Handlers handlers) {
  auto connection = InputDisplayConnection::open(options.displayName);
  if (!connection) return std::unexpected(InputMonitorError::noDisplay);
  xcb_connection_t* c = connection->get();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
  if (!extension || !extension->present) return std::unexpected(InputMonitorError::noInputExtension);
  XcbReply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
    return std::unexpected(InputMonitorError::noInputExtension);

  auto state = std::make_unique<State>(std::move(*connection), std::move(handlers));
  state->inputOpcode = extension->major_opcode;
  state->clicks = ClickCounter(DoubleClickSettings::fromSession(state->connection));
  if (options.keys) {
    state->keys = KeyTranslation::create(state->connection);
    if (!state->keys) return std::unexpected(InputMonitorError::noKeyboardExtension);
  }

  uint32_t mask = XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                  XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
  if (options.keys) mask |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
  struct {
    xcb_input_event_mask_t head;
    uint32_t mask;
  } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
  XcbReply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_input_xi_select_events_checked(c, state->connection.root(), 1, &selection.head)));
  if (error) return std::unexpected(InputMonitorError::noInputExtension);

  state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<InputEventMonitor>(new InputEventMonitor(std::move(state)));
}

}  // namespace qf
