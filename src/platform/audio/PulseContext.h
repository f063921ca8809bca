#pragma once
// A connected PulseAudio context on its own threaded main loop: the RAII base of the device
// queries and the record streams. Calls into libpulse happen under `Lock`; callbacks run on the
// loop's thread with the lock held.
#include "platform/audio/AudioCaptureError.h"

#include <pulse/pulseaudio.h>

#include <expected>
#include <memory>
#include <string>

namespace qf {

class PulseContext {
public:
  static std::expected<std::unique_ptr<PulseContext>, AudioCaptureError> connect(const std::string& clientName);
  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  class Lock {
  public:
    explicit Lock(const PulseContext& pulse) : loop_(pulse.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
  };

  // Runs an operation to its end; call with the lock held. False when the context failed.
  bool wait(pa_operation* operation);
  // Wakes `wait` and other waiters; from callbacks.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  std::string lastError() const;

private:
  PulseContext() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The bus a source is attached through as the server reports it ("usb", "pci", "bluetooth", …);
// "virtual" for a source no hardware backs (a null output's monitor, a generated source); empty
// when unknown.
std::string sourceBus(const pa_source_info& info);

}  // namespace qf
