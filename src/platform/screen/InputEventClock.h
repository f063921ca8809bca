#pragma once
// X stamps input events with the server's millisecond clock, a 32-bit counter that wraps every
// ~49 days and has its own origin. Recorded pointer and key data is on host time (monotonic
// seconds), so each event time is moved onto it: the wrap is unfolded and the offset between the
// two clocks is the smallest one seen (the event that reached us fastest), so a mapped time never
// lies after the moment we received the event. Used on the monitor thread only.
#include <cstdint>
#include <optional>

namespace qf {

class InputEventClock {
public:
  // `serverMilliseconds` is the event's X time, `receivedHostSeconds` the host time at which it
  // was read from the connection.
  double hostTimeSeconds(uint32_t serverMilliseconds, double receivedHostSeconds);

private:
  std::optional<uint32_t> lastServerMilliseconds_;
  int64_t wraps_ = 0;
  std::optional<double> offsetSeconds_;
};

}  // namespace qf
