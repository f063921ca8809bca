// Test-only: a window that keeps changing on the test display, for the input tests of the engine.
#include "platform/screen/TestWindows.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace qf {

namespace {

class ChangingWindow {
public:
  explicit ChangingWindow(std::unique_ptr<X11Connection> connection)
      : connection_(std::move(connection)), window_(*connection_, {.x = 800, .y = 500, .width = 160, .height = 120}) {
    thread_ = std::thread([this] {
      for (int step = 0; !stop_; ++step) {
        window_.fill(step % 2 ? 0x3366CC : 0xCC6633);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
  }
  ~ChangingWindow() {
    stop_ = true;
    thread_.join();
  }

private:
  std::unique_ptr<X11Connection> connection_;
  test::TestWindow window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::shared_ptr<void> showChangingWindow() {
  auto connection = X11Connection::open();
  if (!connection) return nullptr;
  return std::make_shared<ChangingWindow>(std::move(*connection));
}

}  // namespace qf
