/*
 * Takes a snapshot of the displays, windows and owning applications on an X server, for choosing
 * what to capture. The load overload that takes a display name opens a connection and hands over
 * to the one that does the work. That one reads displays first, because window visibility is
 * judged against their frames, then gathers candidate windows, queries their properties, filters
 * them, finds their ancestors directly under the root and derives applications from the windows
 * that remain. Requests go out in batches before their replies are read, so a batch costs about
 * one round trip rather than one per window. The two lookups at the end search the finished
 * snapshot and do not contact the server.
 */
#include "platform/screen/ShareableContent.h"

#include "platform/screen/X11Connection.h"

#include <xcb/randr.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <span>

namespace qf {

namespace {


// Returns an empty string for a failed request, a missing property or data that is not 8-bit. Only
// trailing nulls are stripped: "xterm\0XTerm\0" becomes "xterm\0XTerm", and load relies on that
// inner null to split WM_CLASS.
std::string propertyText(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 8) return {};
  const char* data = static_cast<const char*>(xcb_get_property_value(reply));
  int length = xcb_get_property_value_length(reply);
  std::string text(data, static_cast<std::size_t>(std::max(length, 0)));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The span points into the reply's own memory, so the reply must outlive it. The length arrives in
// bytes, hence the division: 12 bytes give 3 words. A null reply or another format gives an empty
// span, which callers treat as an absent property.
std::span<const std::uint32_t> propertyWords(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 32) return {};
  auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4};
}

// Yields an empty name when the process has exited or its comm entry cannot be read. Linux cuts
// comm to 15 characters, so long program names come back shortened.
std::string processName(std::int64_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Only sends the request; the caller must collect the reply through the cookie. The limit counts
// 32-bit units, so the default of 1024 reads at most 4096 bytes and longer values are cut off
// there. The 0 after the connection leaves the property in place on the server.
xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      std::uint32_t words = 1024) {
  return xcb_get_property(c, 0, window, property, type, 0, words);
}

}  // namespace

// Returns at least one display, exactly one of them flagged by the fallbacks when the server marks
// none as primary. RandR monitors are preferred; the whole X screen stands in when they yield
// nothing.
std::vector<ShareableDisplay> loadDisplays(X11Connection& connection) {
  std::vector<ShareableDisplay> displays;
  xcb_connection_t* c = connection.get();
  const auto& randr = connection.extensions().randr;
  // The monitor request exists from RandR 1.5 on, so 1.4 takes the whole-screen fallback below.
  if (randr.present && (randr.majorVersion > 1 || randr.minorVersion >= 5)) {
    // The final 1 asks for active monitors only.
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        if (m->width == 0 || m->height == 0) continue;
        ShareableDisplay display;
        display.displayID = m->name;
        display.name = connection.atomName(m->name);
        display.frame = QRectF(m->x, m->y, m->width, m->height);
        display.isPrimary = m->primary != 0;
        displays.push_back(std::move(display));
      }
    }
  }
  // Covers an old or absent RandR, a failed request and a list with only zero-sized monitors. The
  // ID is an atom here too, as it is for monitors, whose name is an atom.
  if (displays.empty()) {
    const xcb_screen_t& screen = connection.screen();
    ShareableDisplay display;
    display.displayID = connection.atom("screen");
    display.name = "screen";
    display.frame = QRectF(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    display.isPrimary = true;
    displays.push_back(std::move(display));
  }
  // Without a primary output (Xvfb has none) the monitor at the root's origin is the main one.
  if (std::none_of(displays.begin(), displays.end(), [](const ShareableDisplay& d) { return d.isPrimary; })) {
    // With monitors at (1920,0) and (0,0), the second is chosen; if none sits at the origin, the
    // first is. Calling front() is valid because the fallback above guarantees an entry.
    auto atOrigin = std::find_if(displays.begin(), displays.end(), [](const ShareableDisplay& d) { return d.frame.topLeft() == QPointF(0, 0); });
    (atOrigin != displays.end() ? *atOrigin : displays.front()).isPrimary = true;
  }
  // Primary first, then top to bottom, then left to right. A primary at (1920,0) therefore
  // precedes a secondary at (0,0).
  std::stable_sort(displays.begin(), displays.end(), [](const ShareableDisplay& a, const ShareableDisplay& b) {
    if (a.isPrimary != b.isPrimary) return a.isPrimary;
    if (a.frame.y() != b.frame.y()) return a.frame.y() < b.frame.y();
    return a.frame.x() < b.frame.x();
  });
  return displays;
}

// Failure to connect is reported as cannotConnect, which keeps it distinct from connectionLost,
// used once a connection exists.
std::expected<ShareableContent, ScreenCaptureError> ShareableContent::load(Options options, const std::string& displayName) {
  auto connection = X11Connection::open(displayName);
  if (!connection) return std::unexpected(ScreenCaptureError{ScreenCaptureError::Code::cannotConnect, connection.error().message()});
  return load(options, **connection);
}

std::expected<ShareableContent, ScreenCaptureError> ShareableContent::load(Options options, X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  const xcb_window_t root = connection.root();
  ShareableContent content;
  content.displays = loadDisplays(connection);

  const xcb_atom_t clientListStacking = connection.atom("_NET_CLIENT_LIST_STACKING");
  const xcb_atom_t wmPid = connection.atom("_NET_WM_PID");
  const xcb_atom_t netWmName = connection.atom("_NET_WM_NAME");
  const xcb_atom_t utf8String = connection.atom("UTF8_STRING");
  const xcb_atom_t netWmState = connection.atom("_NET_WM_STATE");
  const xcb_atom_t stateHidden = connection.atom("_NET_WM_STATE_HIDDEN");
  const xcb_atom_t windowType = connection.atom("_NET_WM_WINDOW_TYPE");
  const xcb_atom_t typeDesktop = connection.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  const xcb_atom_t typeDock = connection.atom("_NET_WM_WINDOW_TYPE_DOCK");
  const xcb_atom_t helper = connection.atom(kCaptureHelperWindowProperty);

  // Bottom to top. With a window manager its client list names the clients; override-redirect
  // windows (menus, tooltips, our own panels) are never in it, so root's children add them. Without
  // one, root's children are the windows.
  std::vector<xcb_window_t> candidates;
  // Root's children arrive in stacking order, bottom first, which the merge below depends on.
  // Failure here ends the load, since there would be no window list to build on.
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return std::unexpected(ScreenCaptureError{ScreenCaptureError::Code::connectionLost, "query_tree on root failed"});
  std::span<const xcb_window_t> rootChildren(xcb_query_tree_children(tree.get()),
                                             static_cast<std::size_t>(xcb_query_tree_children_length(tree.get())));
  // Room for 4096 window IDs, one per 32-bit unit. The reply stays in a named variable because
  // clients is a view into it.
  XcbReply<xcb_get_property_reply_t> stacking(
      xcb_get_property_reply(c, askProperty(c, root, clientListStacking, XCB_ATOM_WINDOW, 4096), nullptr));
  auto clients = propertyWords(stacking.get());
  // An absent or empty client list counts as having no window manager.
  const bool managed = !clients.empty();
  if (managed) candidates.assign(clients.begin(), clients.end());

  // All requests are sent before the first reply is read; asking and waiting per child would cost
  // a round trip each.
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  for (xcb_window_t child : rootChildren) attributeCookies.push_back(xcb_get_window_attributes(c, child));
  std::map<xcb_window_t, XcbReply<xcb_get_window_attributes_reply_t>> rootChildAttributes;
  for (std::size_t i = 0; i < rootChildren.size(); ++i)
    rootChildAttributes[rootChildren[i]].reset(xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
  if (!managed) {
    candidates.assign(rootChildren.begin(), rootChildren.end());
  } else {
    std::vector<xcb_window_t> merged;
    for (xcb_window_t child : rootChildren) {
      auto& attributes = rootChildAttributes[child];
      // Unmapped override-redirect windows are dropped here whatever the options say. The map
      // entry may hold a null reply if the child has since been destroyed, hence the first test.
      if (attributes && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
        merged.push_back(child);
    }
    // Appending places these windows above all managed clients in the bottom-to-top order.
    candidates.insert(candidates.end(), merged.begin(), merged.end());
  }

  // The cookies for one candidate's outstanding requests, kept together so that the replies can be
  // matched to their window later.
  struct Pending {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t pid, netName, name, wmClass, state, type, helperMark;
  };
  std::vector<Pending> pending;
  pending.reserve(candidates.size());
  for (xcb_window_t window : candidates) {
    pending.push_back({window, xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
                       xcb_translate_coordinates(c, window, root, 0, 0),
                       askProperty(c, window, wmPid, XCB_ATOM_CARDINAL, 1),
                       askProperty(c, window, netWmName, utf8String),
                       askProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY),
                       askProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
                       askProperty(c, window, netWmState, XCB_ATOM_ATOM, 64),
                       askProperty(c, window, windowType, XCB_ATOM_ATOM, 64),
                       askProperty(c, window, helper, XCB_ATOM_ANY, 1)});
  }

  std::vector<ShareableWindow> windows;
  for (const Pending& p : pending) {
    // Every reply is collected before the first continue, so skipping a window leaves no unclaimed
    // replies queued on the connection.
    XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, p.geometry, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, p.origin, nullptr));
    XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, p.pid, nullptr));
    XcbReply<xcb_get_property_reply_t> netName(xcb_get_property_reply(c, p.netName, nullptr));
    XcbReply<xcb_get_property_reply_t> name(xcb_get_property_reply(c, p.name, nullptr));
    XcbReply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, p.wmClass, nullptr));
    XcbReply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, p.state, nullptr));
    XcbReply<xcb_get_property_reply_t> type(xcb_get_property_reply(c, p.type, nullptr));
    XcbReply<xcb_get_property_reply_t> helperMark(xcb_get_property_reply(c, p.helperMark, nullptr));
    // A window destroyed between the list and the queries simply drops out.
    if (!attributes || !geometry || !origin) continue;
    // Input-only windows have no pixels to capture.
    if (attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
    // The mark counts by its presence, not its value: a reply type of none means that the property
    // does not exist.
    if (helperMark && helperMark->type != XCB_ATOM_NONE) continue;

    ShareableWindow window;
    window.windowID = p.window;
    // Geometry positions are relative to the parent, which may be a window manager frame, so the
    // position comes from translating the window's (0,0) to root coordinates. That matches the
    // coordinates of the display frames.
    window.frame = QRectF(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    window.title = propertyText(netName.get());
    // A _NET_WM_NAME stored with a type other than UTF8_STRING comes back without data, so it also
    // falls through to WM_NAME.
    if (window.title.empty()) window.title = propertyText(name.get());
    if (std::string classes = propertyText(wmClass.get()); !classes.empty()) {
      // WM_CLASS is "instance\0class"; the class names the application.
      auto separator = classes.find('\0');
      window.windowClass = separator == std::string::npos ? classes : classes.substr(separator + 1);
    }
    window.isOverrideRedirect = attributes->override_redirect != 0;
    bool hidden = false;
    for (std::uint32_t atom : propertyWords(state.get())) hidden = hidden || atom == stateHidden;
    for (std::uint32_t atom : propertyWords(type.get()))
      window.isDesktopWindow = window.isDesktopWindow || atom == typeDesktop || atom == typeDock;
    // A window that merely touches a display's edge does not count. With one 1920 wide display at
    // the origin, a window starting at x = 1920 is off screen.
    bool onSomeDisplay = std::any_of(content.displays.begin(), content.displays.end(),
                                     [&](const ShareableDisplay& d) { return d.frame.intersects(window.frame); });
    window.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden && onSomeDisplay;
    // Without a positive process ID the window stays in the list but has no owner. The class must
    // already be set, as it becomes the application's ID.
    if (auto words = propertyWords(pid.get()); !words.empty() && words[0] > 0) {
      RunningApplication application;
      application.processID = words[0];
      application.applicationName = processName(application.processID);
      application.applicationID = window.windowClass;
      window.owningApplication = std::move(application);
    }
    // Filtering comes after the flags are computed, and applications are later built from what
    // survives, so one whose windows are all filtered out is not listed.
    if (options.onScreenWindowsOnly && !window.isOnScreen) continue;
    if (options.excludeDesktopWindows && window.isDesktopWindow) continue;
    windows.push_back(std::move(window));
  }

  // The root child that holds each window: one parent walk per depth level, pipelined.
  std::vector<std::size_t> unresolved;
  std::vector<xcb_window_t> cursor;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // The window's own ID is the default and remains if the walk below fails or runs out of
    // rounds.
    windows[i].topLevelWindowID = windows[i].windowID;
    unresolved.push_back(i);
    cursor.push_back(windows[i].windowID);
  }
  // Each round moves the unresolved windows up one parent. A client 0x50 inside a frame 0x30 needs
  // two: the first finds parent 0x30, the second finds root as the parent of 0x30, so 0x30 is
  // recorded. The limit of 16 bounds the walk if windows are reparented meanwhile.
  for (int depth = 0; depth < 16 && !unresolved.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (std::size_t k = 0; k < unresolved.size(); ++k) cookies.push_back(xcb_query_tree(c, cursor[k]));
    std::vector<std::size_t> nextUnresolved;
    std::vector<xcb_window_t> nextCursor;
    for (std::size_t k = 0; k < unresolved.size(); ++k) {
      XcbReply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, cookies[k], nullptr));
      // The window or an ancestor has gone, or the walk has passed a root, so this entry leaves
      // the walk with its default.
      if (!reply || reply->parent == XCB_WINDOW_NONE) continue;
      if (reply->parent == root) {
        windows[unresolved[k]].topLevelWindowID = cursor[k];
        continue;
      }
      nextUnresolved.push_back(unresolved[k]);
      nextCursor.push_back(reply->parent);
    }
    unresolved = std::move(nextUnresolved);
    cursor = std::move(nextCursor);
  }

  // Turns bottom-to-top into topmost first. Applications follow that order and keep the record of
  // their topmost window: process 10 below 20 below another window of 10 gives 10, then 20.
  std::reverse(windows.begin(), windows.end());
  for (const ShareableWindow& window : windows) {
    if (!window.owningApplication) continue;
    bool known = std::any_of(content.applications.begin(), content.applications.end(), [&](const RunningApplication& a) {
      return a.processID == window.owningApplication->processID;
    });
    if (!known) content.applications.push_back(*window.owningApplication);
  }
  content.windows = std::move(windows);
  // A broken connection makes replies null, just as destroyed windows do, so without this check a
  // partial list would pass for a complete one.
  if (!connection.isAlive())
    return std::unexpected(ScreenCaptureError{ScreenCaptureError::Code::connectionLost, "connection broke while loading"});
  return content;
}

// Returns null for an unknown ID. The pointer refers into this object's vector, so it must not be
// used after the vector changes or the object is gone.
const ShareableDisplay* ShareableContent::display(std::uint32_t displayID) const {
  for (const auto& d : displays)
    if (d.displayID == displayID) return &d;
  return nullptr;
}

// Matches the window's own ID, not its topLevelWindowID, so a frame's ID finds nothing unless the
// frame is itself listed. The pointer has the same lifetime limits as the one from display.
const ShareableWindow* ShareableContent::window(std::uint32_t windowID) const {
  for (const auto& w : windows)
    if (w.windowID == windowID) return &w;
  return nullptr;
}

}  // namespace qf
