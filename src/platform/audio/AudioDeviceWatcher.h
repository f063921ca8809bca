#pragma once
// Tells when an audio input (a microphone, or the monitor of an output) appears or goes away on
// the PulseAudio server, with the bus it is attached through, and when the default input changes. Events arrive on the watcher's own
// PulseAudio thread, in the server's order; keep the handler short.
//
//   auto watcher = AudioDeviceWatcher::start([](const AudioDeviceWatcher::Event& e) { post(e); });
#include "platform/audio/AudioCaptureError.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace qf {

class AudioDeviceWatcher {
public:
  struct Event {
    bool connected = false;  // else disconnected
    std::string uniqueID;    // the source's name
    // "usb", "pci", "bluetooth", … as the server reports it; "virtual" for a source no hardware
    // backs (a null output's monitor); empty when unknown.
    std::string bus;
    bool isMonitor = false;
  };
  using Handler = std::function<void(const Event&)>;
  // The name of the server's new default source (empty when it has none).
  using DefaultSourceHandler = std::function<void(const std::string& sourceID)>;

  // Connects and subscribes; the sources present now are known but not reported. With
  // `onDefaultSourceChange`, every change of the server's default source is reported too.
  static std::expected<std::unique_ptr<AudioDeviceWatcher>, AudioCaptureError> start(
      Handler handler, DefaultSourceHandler onDefaultSourceChange = {});
  // No handler runs after it returns. Any thread but the PulseAudio thread.
  ~AudioDeviceWatcher();

private:
  struct Impl;
  explicit AudioDeviceWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf
