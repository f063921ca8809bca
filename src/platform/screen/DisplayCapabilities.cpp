/*
 * Probes a display once and returns plain flags; the connection it opens closes again on return.
 * The flags start false, so an early return or a failed query leaves the capability reported as
 * missing.
 */
#include "platform/screen/DisplayCapabilities.h"

#include "platform/screen/X11Connection.h"

#include <xcb/xinput.h>

namespace qf {

DisplayCapabilities DisplayCapabilities::read(const std::string& displayName) {
  DisplayCapabilities capabilities;
  auto connection = X11Connection::open(displayName);
  if (!connection) return capabilities;
  xcb_connection_t* c = (*connection)->get();
  const auto& extensions = (*connection)->extensions();
  capabilities.reachable = true;
  capabilities.shm = extensions.shm.present;
  capabilities.composite = extensions.composite.present;
  capabilities.xfixes = extensions.xfixes.present;
  const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
  if (xinput && xinput->present) {
    // The extension may be present in a 1.x version, so the server's answer to a request for 2.2
    // decides.
    XcbReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    capabilities.xinput2 = version && version->major_version >= 2;
  }
  return capabilities;
}

}  // namespace qf
