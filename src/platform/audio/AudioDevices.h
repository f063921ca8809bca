#pragma once
// The audio inputs PulseAudio offers: every source (microphones and the monitors of outputs),
// the default source (the microphone the user chose in the system) and the monitor of the default
// output, which carries what the system plays. Each call asks the server afresh. Any thread.
#include "platform/audio/AudioCaptureError.h"
#include "platform/media/AudioBuffer.h"

#include <expected>
#include <string>
#include <vector>

namespace qf {

struct AudioDevice {
  std::string uniqueID;       // the source's name, stable across restarts
  std::string localizedName;  // its description
  AudioFormat nativeFormat;   // rate and channels the source runs at
  bool isMonitor = false;     // the monitor of an output, not a microphone
  std::string bus;            // as `AudioDeviceWatcher::Event::bus`

  bool operator==(const AudioDevice&) const = default;
};

namespace AudioDevices {

std::expected<std::vector<AudioDevice>, AudioCaptureError> sources();
std::expected<AudioDevice, AudioCaptureError> source(const std::string& uniqueID);
std::expected<std::string, AudioCaptureError> defaultSourceID();
// The monitor of the default output: what the system plays.
std::expected<std::string, AudioCaptureError> defaultSinkMonitorID();

}  // namespace AudioDevices

}  // namespace qf
