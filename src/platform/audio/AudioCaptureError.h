#pragma once
// Errors of the PulseAudio stand-in for capture devices: the server, the device and the stream.
#include <string>
#include <string_view>

namespace qf {

struct AudioCaptureError {
  enum class Code {
    serverUnavailable,  // no PulseAudio server could be reached
    deviceNotFound,     // no source of that name
    streamFailed,       // the record stream could not be set up, or broke
    invalidFormat,      // a rate or channel count the server refuses
  };
  Code code = Code::streamFailed;
  std::string detail;  // the server's own text, for the log

  std::string message() const;
  bool operator==(const AudioCaptureError& other) const { return code == other.code; }
};

std::string_view toString(AudioCaptureError::Code code);

}  // namespace qf
