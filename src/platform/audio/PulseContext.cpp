/*
 * Wraps PulseAudio's callback-driven client in blocking calls. The loop's thread reports state
 * changes through `signal`, while `connect` and `wait` sleep on the loop and look at the state
 * again after each wake-up.
 */
#include "platform/audio/PulseContext.h"

#include <string_view>

namespace qf {

std::expected<std::unique_ptr<PulseContext>, AudioCaptureError> PulseContext::connect(const std::string& clientName) {
  // Owned from the start, so an early return below releases whatever was created so far; the
  // destructor accepts a null loop or context.
  std::unique_ptr<PulseContext> pulse(new PulseContext());
  pulse->loop_ = pa_threaded_mainloop_new();
  if (!pulse->loop_) return std::unexpected(AudioCaptureError{AudioCaptureError::Code::serverUnavailable, "no main loop"});
  pulse->context_ = pa_context_new(pa_threaded_mainloop_get_api(pulse->loop_), clientName.c_str());
  if (!pulse->context_) return std::unexpected(AudioCaptureError{AudioCaptureError::Code::serverUnavailable, "no context"});
  // Set before connecting so that no state change is missed. The object's address stays valid when
  // the pointer to it is returned.
  pa_context_set_state_callback(
      pulse->context_, [](pa_context*, void* self) { static_cast<PulseContext*>(self)->signal(); }, pulse.get());
  if (pa_context_connect(pulse->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(AudioCaptureError{AudioCaptureError::Code::serverUnavailable, pulse->lastError()});
  if (pa_threaded_mainloop_start(pulse->loop_) < 0)
    return std::unexpected(AudioCaptureError{AudioCaptureError::Code::serverUnavailable, "main loop did not start"});
  // Declared after `pulse`, so on an early return it unlocks before the destructor stops the loop,
  // which must not happen with the lock held.
  Lock lock(*pulse);
  for (;;) {
    pa_context_state_t state = pa_context_get_state(pulse->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state))
      return std::unexpected(AudioCaptureError{AudioCaptureError::Code::serverUnavailable, pulse->lastError()});
    pa_threaded_mainloop_wait(pulse->loop_);
  }
  return pulse;
}

PulseContext::~PulseContext() {
  // Ends the loop's thread first, so the context can be taken down without the lock.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

// Takes over the caller's reference to the operation. A cancelled operation or a lost connection
// gives false.
bool PulseContext::wait(pa_operation* operation) {
  if (!operation) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
    pa_threaded_mainloop_wait(loop_);
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

std::string PulseContext::lastError() const {
  return context_ ? pa_strerror(pa_context_errno(context_)) : "no context";
}

// The reported bus wins; the device class is consulted only without one.
std::string sourceBus(const pa_source_info& info) {
  const char* bus = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_BUS);
  if (bus) return bus;
  const char* deviceClass = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_CLASS);
  if (deviceClass && (std::string_view(deviceClass) == "abstract" || std::string_view(deviceClass) == "monitor"))
    return "virtual";
  return {};
}

}  // namespace qf
