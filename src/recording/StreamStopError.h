#pragma once
// An error that ended a stream or its stop, in the form diagnostics, logs and the stop's
// telemetry carry it: domain, code and the text for the log.
#include "platform/screen/ScreenCaptureError.h"

#include <cstdint>
#include <string>

namespace qf {

struct StreamStopError {
  std::string domain;
  std::int64_t code = 0;
  std::string description;

  static StreamStopError from(const ScreenCaptureError& error);
  bool isUserStop() const;  // the user's own stop from the system's controls: never a failure
  bool operator==(const StreamStopError&) const = default;
};

}  // namespace qf
