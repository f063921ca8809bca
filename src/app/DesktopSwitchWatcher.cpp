/*
 * Turns X events into a callback: the constructor builds the desktop watch on Qt's X connection
 * and installs the filter, and nativeEventFilter then asks the watch about each xcb event it
 * receives.
 */
#include "app/DesktopSwitchWatcher.h"

#include "platform/screen/CurrentDesktopWatch.h"

#include <QGuiApplication>

namespace qf {

DesktopSwitchWatcher::DesktopSwitchWatcher(std::function<void()> switched) : switched_(std::move(switched)) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // Without an X11 connection watch_ stays null and the filter is not installed.
  if (!x11 || !x11->connection()) return;
  watch_ = std::make_unique<CurrentDesktopWatch>(x11->connection());
  if (!watch_->isActive()) return;
  qGuiApp->installNativeEventFilter(this);
}

DesktopSwitchWatcher::~DesktopSwitchWatcher() {
  if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

bool DesktopSwitchWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !watch_) return false;
  if (watch_->isCurrentDesktopChange(*static_cast<const xcb_generic_event_t*>(message)) && switched_) switched_();
  // False leaves the event to Qt, even after a reported switch.
  return false;
}

}  // namespace qf
