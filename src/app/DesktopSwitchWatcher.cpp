#include "app/DesktopSwitchWatcher.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace qf {

DesktopSwitchWatcher::DesktopSwitchWatcher(std::function<void()> switched) : switched_(std::move(switched)) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  const char name[] = "_NET_CURRENT_DESKTOP";
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
  if (!reply) return;
  currentDesktopAtom_ = reply->atom;
  std::free(reply);
  // The root's property changes: Qt listens to some already; asking again adds nothing harmful.
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);
  qGuiApp->installNativeEventFilter(this);
}

DesktopSwitchWatcher::~DesktopSwitchWatcher() {
  if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

bool DesktopSwitchWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !currentDesktopAtom_) return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
  if (reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == currentDesktopAtom_ && switched_) switched_();
  return false;
}

}  // namespace qf
