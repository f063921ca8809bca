#include "platform/screen/TestWindows.h"

#include <unistd.h>

#include <stdexcept>

namespace qf::test {

void syncConnection(X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  XcbReply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TestWindow::TestWindow(X11Connection& connection, Options options) : connection_(connection), options_(std::move(options)) {
  xcb_connection_t* c = connection_.get();
  window_ = xcb_generate_id(c);
  std::uint32_t values[] = {options_.rgb, options_.overrideRedirect ? 1u : 0u,
                            XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, connection_.root(), static_cast<std::int16_t>(options_.x),
                    static_cast<std::int16_t>(options_.y), static_cast<std::uint16_t>(options_.width),
                    static_cast<std::uint16_t>(options_.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    connection_.screen().root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(options_.title.size()), options_.title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_.atom("_NET_WM_NAME"), connection_.atom("UTF8_STRING"),
                      8, static_cast<std::uint32_t>(options_.title.size()), options_.title.data());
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
  if (options_.map) fill(options_.rgb);
}

TestWindow::~TestWindow() { destroy(); }

void TestWindow::sync() { syncConnection(connection_); }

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
  options_.x = x, options_.y = y, options_.width = width, options_.height = height;
  std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(width),
                            static_cast<std::uint32_t>(height)};
  xcb_configure_window(connection_.get(), window_,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  sync();
}

void TestWindow::destroy() {
  if (!window_) return;
  xcb_free_gc(connection_.get(), gc_);
  xcb_destroy_window(connection_.get(), window_);
  window_ = 0;
  sync();
}

}  // namespace qf::test
