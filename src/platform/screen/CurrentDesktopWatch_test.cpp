/*
 * Checks the watch against a real X server with two connections: one is watched, the other plays
 * the window manager and changes root properties. The helpers set a property, collect what the
 * watch says about each root property change, and read back the event mask. The main test follows
 * that mask before, during and after the watch's life, and a second one covers a null connection.
 */
#include "platform/screen/CurrentDesktopWatch.h"

#include "platform/screen/X11Connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qf {
namespace {

// your_event_mask holds what this client alone selected on the root, so the other connection's
// selections do not show up here. A failed request reads as 0.
std::uint32_t rootEventMask(X11Connection& connection) {
  const XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      connection.get(), xcb_get_window_attributes(connection.get(), connection.root()), nullptr));
  return attributes ? attributes->your_event_mask : 0;
}

void setRootCardinal(X11Connection& connection, std::string_view property, std::uint32_t value) {
  xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, connection.root(), connection.atom(property),
                      XCB_ATOM_CARDINAL, 32, 1, &value);
  connection.flush();
}

// Reads the watched connection's property changes up to and including the one of `lastProperty`,
// each with what the watch made of it.
std::vector<std::pair<std::string, bool>> readPropertyChanges(X11Connection& connection, const CurrentDesktopWatch& watch,
                                                              std::string_view lastProperty) {
  std::vector<std::pair<std::string, bool>> seen;
  // Blocks until an event comes, so lastProperty must really be changed by the test or the loop
  // waits on. A null event means the connection failed and ends the loop with what was seen so
  // far.
  while (auto* raw = xcb_wait_for_event(connection.get())) {
    const XcbReply<xcb_generic_event_t> event(raw);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
    if (change.window != connection.root()) continue;
    seen.emplace_back(connection.atomName(change.atom), watch.isCurrentDesktopChange(*event));
    if (seen.back().first == lastProperty) break;
  }
  return seen;
}

TEST(CurrentDesktopWatch, ReportsOnlyTheRootsCurrentDesktopChangeAndKeepsTheConnectionsOwnMask) {
  auto watchedConnection = X11Connection::open();
  auto windowManagerConnection = X11Connection::open();
  ASSERT_TRUE(watchedConnection && windowManagerConnection) << "no test display";
  X11Connection* watched = watchedConnection->get();
  X11Connection* windowManager = windowManagerConnection->get();
  // What a toolkit asked of the root before the watch came.
  const std::uint32_t toolkitMask = XCB_EVENT_MASK_FOCUS_CHANGE;
  // Focus changes are a bit the watch does not ask for itself, so finding it later shows that the
  // old mask was merged and not replaced.
  xcb_change_window_attributes(watched->get(), watched->root(), XCB_CW_EVENT_MASK, &toolkitMask);
  watched->flush();
  {
    // The inner scope ends the watch before the mask is read again below.
    CurrentDesktopWatch watch(watched->get());
    ASSERT_TRUE(watch.isActive());
    const std::uint32_t mask = rootEventMask(*watched);
    EXPECT_EQ(mask & toolkitMask, toolkitMask);
    EXPECT_NE(mask & XCB_EVENT_MASK_PROPERTY_CHANGE, 0u);

    // Both changes go out on one connection, so the server handles them in this order. The
    // unrelated one comes first because reading stops at "_NET_CURRENT_DESKTOP".
    setRootCardinal(*windowManager, "QF_TEST_UNRELATED_ROOT_PROPERTY", 7);
    setRootCardinal(*windowManager, "_NET_CURRENT_DESKTOP", 1);
    const auto seen = readPropertyChanges(*watched, watch, "_NET_CURRENT_DESKTOP");
    const std::vector<std::pair<std::string, bool>> expected{{"QF_TEST_UNRELATED_ROOT_PROPERTY", false},
                                                             {"_NET_CURRENT_DESKTOP", true}};
    EXPECT_EQ(seen, expected);
  }
  // The destructor's request and this query use the same connection, so the server restores the
  // mask before it answers.
  EXPECT_EQ(rootEventMask(*watched), toolkitMask);
  // Root properties outlive the client that set them, so they are removed for the tests that run
  // later on this display.
  xcb_delete_property(windowManager->get(), windowManager->root(), windowManager->atom("QF_TEST_UNRELATED_ROOT_PROPERTY"));
  xcb_delete_property(windowManager->get(), windowManager->root(), windowManager->atom("_NET_CURRENT_DESKTOP"));
  windowManager->flush();
}

TEST(CurrentDesktopWatch, WithoutAConnectionWatchesNothing) {
  const CurrentDesktopWatch watch(nullptr);
  EXPECT_FALSE(watch.isActive());
  // No server is needed here: a zeroed event has window and atom 0, which equal the inactive
  // watch's own root and atom, so only the isActive() check makes the answer false.
  xcb_property_notify_event_t change{};
  change.response_type = XCB_PROPERTY_NOTIFY;
  EXPECT_FALSE(watch.isCurrentDesktopChange(reinterpret_cast<const xcb_generic_event_t&>(change)));
}

}  // namespace
}  // namespace qf
