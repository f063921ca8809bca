/*
 * Gives capture tests windows with known pixels and properties, and X servers they may break. Each
 * window operation sends its requests and then waits for a round trip, so a grab from another
 * connection sees the result. The window's options record the current colour and geometry, which
 * later fills rely on. A private server is a forked Xvfb, found by trying display numbers until
 * one answers, and it is killed with its object.
 */
#include "platform/screen/TestWindows.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace qf::test {

// The server handles one connection's requests in order, so the reply to this cheap query proves
// that the earlier ones are done.
void syncConnection(X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  XcbReply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TestWindow::TestWindow(X11Connection& connection, Options options) : connection_(connection), options_(std::move(options)) {
  xcb_connection_t* c = connection_.get();
  window_ = xcb_generate_id(c);
  // Values go in the order of the mask bits: background pixel, override-redirect, event mask. The
  // colour is used directly as a pixel value, with no colormap lookup.
  std::uint32_t values[] = {options_.rgb, options_.overrideRedirect ? 1u : 0u,
                            XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, connection_.root(), static_cast<std::int16_t>(options_.x),
                    static_cast<std::int16_t>(options_.y), static_cast<std::uint16_t>(options_.width),
                    static_cast<std::uint16_t>(options_.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    connection_.screen().root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(options_.title.size()), options_.title.data());
  // Typed as UTF-8, so a title with characters outside Latin-1 can be read correctly from this
  // property.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_.atom("_NET_WM_NAME"), connection_.atom("UTF8_STRING"),
                      8, static_cast<std::uint32_t>(options_.title.size()), options_.title.data());
  // WM_CLASS holds two strings, instance then class, each ended by a zero byte. The zeros are
  // pushed singly because appending a literal would stop at them.
  std::string classes = "quillframe-test";
  classes.push_back('\0');
  classes += options_.windowClass;
  classes.push_back('\0');
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(classes.size()), classes.data());
  if (options_.setPid) {
    std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  gc_ = xcb_generate_id(c);
  std::uint32_t gcValues[] = {options_.rgb, 0};
  xcb_create_gc(c, gc_, window_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, gcValues);
  if (options_.map) xcb_map_window(c, window_);
  sync();
  // Drawing into an unmapped window is lost, so the fill comes after mapping, and a hidden window
  // waits for map().
  if (options_.map) fill(options_.rgb);
}

TestWindow::~TestWindow() { destroy(); }

void TestWindow::sync() { syncConnection(connection_); }

// Remembers the colour so that map() can paint it again.
void TestWindow::fill(std::uint32_t rgb) {
  options_.rgb = rgb;
  fillRect(0, 0, options_.width, options_.height, rgb);
}

void TestWindow::fillRect(int x, int y, int width, int height, std::uint32_t rgb) {
  if (!window_) return;
  xcb_connection_t* c = connection_.get();
  xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, &rgb);
  xcb_rectangle_t rectangle{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                            static_cast<std::uint16_t>(height)};
  xcb_poly_fill_rectangle(c, window_, gc_, 1, &rectangle);
  sync();
}

void TestWindow::fillNoise(std::uint32_t seed) {
  if (!window_) return;
  xcb_connection_t* c = connection_.get();
  // 32 bits a pixel at depth 24; strips of at most 256 KiB, within a request without BIG-REQUESTS.
  const int width = options_.width;
  // At width 1920 this gives 34 rows, or 261120 bytes a strip; a height of 1080 takes 32 strips,
  // the last with 26 rows. The inner max avoids dividing by zero.
  const int rowsPerStrip = std::max(1, 65'536 / std::max(1, width));
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * rowsPerStrip);
  for (int top = 0; top < options_.height; top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, options_.height - top);
    // The seed runs on from strip to strip, so strips do not repeat, and the same seed and size
    // give the same picture. The shift drops the generator's weak low bits and leaves 24 bits of
    // colour.
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * rows; ++i)
      pixels[i] = (seed = seed * 1664525u + 1013904223u) >> 8;
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0, connection_.screen().root_depth,
                  static_cast<std::uint32_t>(static_cast<std::size_t>(width) * rows * 4),
                  reinterpret_cast<const std::uint8_t*>(pixels.data()));
  }
  sync();
}

// Unmapping loses the pixels, so the last solid colour is painted again; noise does not come back.
void TestWindow::map() {
  xcb_map_window(connection_.get(), window_);
  sync();
  fill(options_.rgb);
}

void TestWindow::unmap() {
  xcb_unmap_window(connection_.get(), window_);
  sync();
}

void TestWindow::raise() {
  std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_.get(), window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  sync();
}

void TestWindow::moveResize(int x, int y, int width, int height) {
  // Keeps the recorded size current so that a later fill() covers the whole window. Nothing is
  // repainted here.
  options_.x = x, options_.y = y, options_.width = width, options_.height = height;
  std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(width),
                            static_cast<std::uint32_t>(height)};
  xcb_configure_window(connection_.get(), window_,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  sync();
}

// Clearing the id makes a second call, such as the destructor's, do nothing, and turns later fills
// into no-ops.
void TestWindow::destroy() {
  if (!window_) return;
  xcb_free_gc(connection_.get(), gc_);
  xcb_destroy_window(connection_.get(), window_);
  window_ = 0;
  sync();
}

}  // namespace qf::test

#include <gtest/gtest.h>
#include <atomic>
#include <signal.h>
#include <sys/wait.h>

namespace qf::test {

PrivateXServer::PrivateXServer(std::vector<std::string> extraArguments, std::string screen) {
  // A number nobody uses: no lock file, and nothing answering on it (another server may hold the
  // abstract socket without a file that this process can see).
  static std::atomic<unsigned> sequence{0};
  for (unsigned attempt = 0; attempt < 200 && pid_ <= 0; ++attempt) {
    // Stays within 400 to 899. With pid 1234 and a fresh counter the first try is 400 + 8638 % 500
    // = 538 and the next 582, so parallel test processes tend to start apart.
    const unsigned number = 400 + (static_cast<unsigned>(getpid()) * 7 + sequence.fetch_add(1) * 13 + attempt * 31) % 500;
    const std::string name = ":" + std::to_string(number);
    if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) continue;
    // xcb_connect returns an object even on failure, so the probe is disconnected either way.
    xcb_connection_t* probe = xcb_connect(name.c_str(), nullptr);
    const bool taken = xcb_connection_has_error(probe) == 0;
    xcb_disconnect(probe);
    if (taken) continue;
    // The readiness probe below connects and leaves; -noreset keeps the server from resetting when
    // its last client goes.
    std::vector<std::string> arguments = {"Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    pid_ = fork();
    if (pid_ == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<char*> argv;
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      // Returns only on failure; _exit then ends the child without running the test process's exit
      // handlers.
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    // Polls for up to 200 * 50 ms, about ten seconds, and stops early if the child has exited.
    for (int wait = 0; wait < 200; ++wait) {
      xcb_connection_t* ready = xcb_connect(name.c_str(), nullptr);
      const bool up = xcb_connection_has_error(ready) == 0;
      xcb_disconnect(ready);
      if (up) {
        displayName_ = name;
        return;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // lost the race for this number
      usleep(50000);
    }
    // Resets pid_, which lets the outer loop go on to another number.
    kill();
  }
  ADD_FAILURE() << "private Xvfb did not start";
}

PrivateXServer::~PrivateXServer() { kill(); }

void PrivateXServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Reaps the child so that no zombie stays behind; the reset pid makes another call harmless.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace qf::test
