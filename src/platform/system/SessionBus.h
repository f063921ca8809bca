#pragma once
// The session bus connection that GLib-based libraries share within this process (the Secret
// Service client behind the keychain among them). GLib makes that shared connection end the whole
// process with SIGTERM when it closes, which is what a restart of the user's session bus does to
// it; for this program that is a failed keychain call, never a reason to quit.

namespace qf::session_bus {

// Makes (or takes) the shared connection, keeps it from ending the process when it closes and holds
// it, so that the clients get that one. Call it before each use of a GLib-based bus client: after a
// close, GLib makes a new shared connection with the default again. False when no session bus can
// be reached. Any thread.
bool keepProcessAliveOnClose();

}  // namespace qf::session_bus
