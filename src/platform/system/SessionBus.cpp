#include "platform/system/SessionBus.h"

// GLib only: this file includes no Qt header, whose keywords clash with GLib's names.
#include <gio/gio.h>

#include <mutex>

namespace qf::session_bus {

namespace {

std::mutex heldMutex;
// GLib keeps its shared connection only while somebody holds it: held here, it stays the one every
// GLib-based client gets, with the setting made below.
GDBusConnection* held = nullptr;

}  // namespace

bool keepProcessAliveOnClose() {
  std::lock_guard lock(heldMutex);
  if (held && !g_dbus_connection_is_closed(held)) return true;
  // A closed connection is never handed out again: GLib makes a new shared one.
  g_clear_object(&held);
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) {
    g_clear_error(&error);
    return false;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  held = connection;
  return true;
}

}  // namespace qf::session_bus
