#pragma once
// Test-only: real X windows of the test's own, on the test display, filled with one colour and
// carrying the properties a client sets (pid, name, class), so capture tests know exactly which
// pixels belong to which window.
#include "platform/screen/X11Connection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qf::test {

class TestWindow {
public:
  struct Options {
    int x = 0, y = 0, width = 200, height = 150;
    std::uint32_t rgb = 0x336699;
    std::string title = "Quillframe test window";
    std::string windowClass = "QuillframeTest";
    bool overrideRedirect = true;  // no window manager moves it; it stays where the test put it
    bool setPid = true;
    bool map = true;
  };

  // Creates the window on `connection` (the test keeps the connection open).
  TestWindow(X11Connection& connection, Options options);
  ~TestWindow();

  std::uint32_t id() const { return window_; }
  std::uint32_t rgb() const { return options_.rgb; }
  const Options& options() const { return options_; }

  // Fills the whole window, or a rectangle of it, and waits until the server has drawn it.
  void fill(std::uint32_t rgb);
  void fillRect(int x, int y, int width, int height, std::uint32_t rgb);
  // Fills the whole window with pixels of random colour drawn from `seed`: content no encoder
  // compresses well, so a recording of it grows fast. Waits until the server has drawn it.
  void fillNoise(std::uint32_t seed);
  void map();
  void unmap();
  void raise();
  void moveResize(int x, int y, int width, int height);
  void destroy();

private:
  void sync();
  X11Connection& connection_;
  Options options_;
  std::uint32_t window_ = 0;
  std::uint32_t gc_ = 0;
};

// Waits until the server has handled every request sent on `connection`.
void syncConnection(X11Connection& connection);

}  // namespace qf::test

namespace qf::test {

// A private Xvfb of the test's own (on a free display number), for what must not touch the shared
// test display: servers without an extension, displays that come and go, a server that dies.
class PrivateXServer {
public:
  // `extraArguments` such as {"-extension", "Composite"}. Fails the test when Xvfb does not start.
  explicit PrivateXServer(std::vector<std::string> extraArguments = {}, std::string screen = "640x480x24");
  ~PrivateXServer();
  bool isRunning() const { return pid_ > 0; }
  const std::string& displayName() const { return displayName_; }
  // Ends the server at once, as a crash would.
  void kill();

private:
  int pid_ = -1;
  std::string displayName_;
};

}  // namespace qf::test
