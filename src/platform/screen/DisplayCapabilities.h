#pragma once
// What an X display offers the recorder: MIT-SHM and Composite for frames and windows, XFixes for
// cursor images and names, XInput 2 for raw pointer and key events. Reading it opens a connection
// of its own and makes round trips to the server, so it can block while the server is slow.
#include <string>

namespace qf {

struct DisplayCapabilities {
  bool reachable = false;
  bool shm = false;
  bool composite = false;
  bool xfixes = false;
  bool xinput2 = false;  // version 2.0 or later, not only the extension's presence

  // `displayName` empty: $DISPLAY. An unreachable display reads all false. Any thread.
  static DisplayCapabilities read(const std::string& displayName);
  bool operator==(const DisplayCapabilities&) const = default;
};

}  // namespace qf
