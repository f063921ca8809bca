#pragma once
// Test-only: drives the test display's pointer and keyboard through XTest, as a user would, so the
// raw input events the monitor listens to are really produced. An absolute warp produces no raw
// motion, so positions are reached by a warp plus a relative XTest move.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/screen/InputDisplayConnection.h"

namespace qf::test {

class InputTestDriver {
public:
  InputTestDriver() : connection_(openOrThrow()) {}

  xcb_connection_t* get() const { return connection_.get(); }
  xcb_window_t root() const { return connection_.root(); }
  const InputDisplayConnection& connection() const { return connection_; }

  // Puts the pointer at (x, y) with a raw motion: warps next to it, then moves by XTest.
  void movePointerTo(int16_t x, int16_t y) {
    xcb_warp_pointer(get(), XCB_WINDOW_NONE, root(), 0, 0, 0, 0, static_cast<int16_t>(x - 3), static_cast<int16_t>(y - 2));
    moveRelative(3, 2);
  }
  void moveRelative(int16_t dx, int16_t dy) {
    xcb_test_fake_input(get(), XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, dx, dy, 0);
    sync();
  }
  void button(uint8_t xButton, bool press) {
    xcb_test_fake_input(get(), press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, xButton, XCB_CURRENT_TIME, XCB_WINDOW_NONE,
                        0, 0, 0);
    sync();
  }
  void click(uint8_t xButton) {
    button(xButton, true);
    button(xButton, false);
  }
  void key(uint8_t keycode, bool press) {
    xcb_test_fake_input(get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0,
                        0);
    sync();
  }
  void sync() {
    XcbReply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(get(), xcb_get_input_focus(get()), nullptr));
  }

private:
  static InputDisplayConnection openOrThrow() {
    auto connection = InputDisplayConnection::open();
    if (!connection) throw std::runtime_error("the input tests need an X display (run them through scripts/test)");
    return std::move(*connection);
  }
  InputDisplayConnection connection_;
};

// Collects values handed over from another thread and waits until enough have come.
template <typename T>
class Inbox {
public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  // Waits up to `timeout` until `done` holds over the values; returns a copy of them.
  std::vector<T> waitUntil(const std::function<bool(const std::vector<T>&)>& done,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return done(values_); });
    return values_;
  }
  std::vector<T> snapshot() {
    std::lock_guard lock(mutex_);
    return values_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

}  // namespace qf::test
