/*
 * Drives a connection attempt by hand on the calling thread until the context is ready, fails or
 * runs out of time; only ready gives true.
 */
#include "platform/audio/PulseServerProbe.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>

namespace qf {

bool pulseServerAnswers(const std::optional<std::string>& server, std::chrono::milliseconds timeout) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Quillframe permission check");
  bool ready = false;
  if (context && pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) {
        ready = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      // Caps one turn's wait at 50 ms so the deadline is checked again even when nothing arrives.
      pa_mainloop_prepare(loop, 50'000);  // microseconds
      pa_mainloop_poll(loop);
      pa_mainloop_dispatch(loop);
    }
    pa_context_disconnect(context);
  }
  // The context uses the loop's API, so it is released before the loop.
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return ready;
}

}  // namespace qf
