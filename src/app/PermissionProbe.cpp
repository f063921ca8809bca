#include "app/PermissionProbe.h"

#include "platform/screen/ShareableContent.h"
#include "platform/screen/X11Connection.h"
#include "platform/system/Clock.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <xcb/xinput.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace qf {

namespace {

// A server that does not answer within this long counts as unreachable; the check runs on the
// main thread every 15 seconds and must stay short.
constexpr std::chrono::milliseconds kPulseConnectTimeout{1500};

bool pulseServerAnswers(const std::optional<std::string>& server) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Quillframe permission check");
  bool ready = false;
  if (context && pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + kPulseConnectTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) {
        ready = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      pa_mainloop_prepare(loop, 50'000);  // microseconds
      pa_mainloop_poll(loop);
      pa_mainloop_dispatch(loop);
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return ready;
}

}  // namespace

SessionPermissionProbe::SessionPermissionProbe(Sources sources) : sources_(std::move(sources)) {}

SessionPermissionProbe::DisplayFacts SessionPermissionProbe::displayFacts() {
  constexpr double kFactsLifetimeSeconds = 0.5;
  const double now = hostTimeSeconds();
  if (recentFacts_ && now - recentFacts_->first < kFactsLifetimeSeconds) return recentFacts_->second;
  DisplayFacts facts;
  auto connection = X11Connection::open(sources_.displayName);
  recentFacts_.reset();
  if (!connection) return facts;
  xcb_connection_t* c = (*connection)->get();
  const auto& extensions = (*connection)->extensions();
  facts.reachable = true;
  facts.shm = extensions.shm.present;
  facts.composite = extensions.composite.present;
  facts.xfixes = extensions.xfixes.present;
  // Raw events need XInput 2.0 or later, not only the extension's presence.
  const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
  if (xinput && xinput->present) {
    XcbReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    facts.xinput2 = version && version->major_version >= 2;
  }
  recentFacts_.emplace(now, facts);
  return facts;
}

bool SessionPermissionProbe::screenCaptureAvailable() {
  const auto facts = displayFacts();
  return facts.reachable && facts.shm && facts.composite;
}

bool SessionPermissionProbe::accessibilityAvailable() {
  const auto facts = displayFacts();
  return facts.reachable && facts.xfixes;
}

bool SessionPermissionProbe::inputEventsAvailable() {
  const auto facts = displayFacts();
  return facts.reachable && facts.xinput2;
}

DeviceAuthorization SessionPermissionProbe::microphoneAuthorization() {
  return pulseServerAnswers(sources_.pulseServer) ? DeviceAuthorization::authorized : DeviceAuthorization::denied;
}

DeviceAuthorization SessionPermissionProbe::cameraAuthorization() {
  std::error_code ec;
  bool anyDevice = false;
  for (const auto& entry : std::filesystem::directory_iterator(sources_.videoDeviceFolder, ec)) {
    if (!entry.path().filename().string().starts_with("video")) continue;
    anyDevice = true;
    // V4L2 capture opens the device for reading and writing; opening it is the whole question.
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return DeviceAuthorization::authorized;
    }
  }
  return anyDevice ? DeviceAuthorization::denied : DeviceAuthorization::notDetermined;
}

bool SessionPermissionProbe::otherApplicationWindowTitleVisible() {
  auto content = ShareableContent::load({.excludeDesktopWindows = true, .onScreenWindowsOnly = true}, sources_.displayName);
  if (!content) return false;
  const auto self = static_cast<std::int64_t>(getpid());
  for (const ShareableWindow& window : content->windows)
    if (window.owningApplication && window.owningApplication->processID != self && !window.isOverrideRedirect &&
        !window.title.empty())
      return true;
  return false;
}

}  // namespace qf
