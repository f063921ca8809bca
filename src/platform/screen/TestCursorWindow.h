/*
 * Shows a window with a named cursor so that a test can see which name is reported while the
 * pointer is over it. The constructor builds pixmap, cursor and window in that order, each needing
 * the one before, and the destructor frees them in reverse. Both end with a round trip, so other
 * connections see the finished change. The connection has to outlive the object, which keeps only
 * the raw pointer.
 */
#pragma once
// Test-only: a mapped top-level window of the test's own that shows a named cursor, the way a
// toolkit shows a themed one (a cursor with its XFixes name set).
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <string>

#include "platform/screen/InputDisplayConnection.h"

namespace qf::test {

class TestCursorWindow {
public:
  TestCursorWindow(const InputDisplayConnection& connection, int16_t x, int16_t y, uint16_t width, uint16_t height,
                   const std::string& cursorName)
      : c_(connection.get()) {
    // The reply is not read; asking announces this client's XFixes version, which has to happen
    // before the naming request below.
    XcbReply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    pixmap_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 1, pixmap_, connection.root(), 16, 16);
    cursor_ = xcb_generate_id(c_);
    // One pixmap serves as both shape and mask, with the hotspot at the centre of its 16 by 16
    // pixels.
    xcb_create_cursor(c_, cursor_, pixmap_, pixmap_, 0, 0, 0, 0xffff, 0xffff, 0xffff, 8, 8);
    if (!cursorName.empty())
      xcb_xfixes_set_cursor_name(c_, cursor_, static_cast<uint16_t>(cursorName.size()), cursorName.data());
    window_ = xcb_generate_id(c_);
    // The values have to follow the order of the mask bits, lowest first: background,
    // override-redirect, cursor.
    const uint32_t values[] = {screen->white_pixel, 1, cursor_};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, connection.root(), x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_CURSOR, values);
    xcb_map_window(c_, window_);
    XcbReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~TestCursorWindow() {
    xcb_destroy_window(c_, window_);
    xcb_free_cursor(c_, cursor_);
    xcb_free_pixmap(c_, pixmap_);
    XcbReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  TestCursorWindow(const TestCursorWindow&) = delete;
  TestCursorWindow& operator=(const TestCursorWindow&) = delete;

  xcb_window_t id() const { return window_; }

private:
  xcb_connection_t* c_;
  xcb_pixmap_t pixmap_ = 0;
  xcb_cursor_t cursor_ = 0;
  xcb_window_t window_ = 0;
};

}  // namespace qf::test
