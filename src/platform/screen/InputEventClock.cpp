#include "platform/screen/InputEventClock.h"

#include <algorithm>

namespace qf {

double InputEventClock::hostTimeSeconds(uint32_t serverMilliseconds, double receivedHostSeconds) {
  if (lastServerMilliseconds_) {
    // A step back by more than half the range is the counter wrapping, not an older event.
    if (serverMilliseconds < *lastServerMilliseconds_ && *lastServerMilliseconds_ - serverMilliseconds > 0x80000000u) ++wraps_;
    else if (serverMilliseconds > *lastServerMilliseconds_ && serverMilliseconds - *lastServerMilliseconds_ > 0x80000000u) --wraps_;
  }
  lastServerMilliseconds_ = serverMilliseconds;
  const double serverSeconds = (static_cast<double>(wraps_) * 4294967296.0 + serverMilliseconds) / 1000.0;
  const double offset = receivedHostSeconds - serverSeconds;
  offsetSeconds_ = offsetSeconds_ ? std::min(*offsetSeconds_, offset) : offset;
  return std::min(serverSeconds + *offsetSeconds_, receivedHostSeconds);
}

}  // namespace qf
