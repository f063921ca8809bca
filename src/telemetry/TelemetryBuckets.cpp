/*
 * Maps numbers to fixed labels by testing rising upper limits, so a limit itself belongs to the
 * bucket above it: 250 ms gives "250ms_to_1s", not "50_to_250ms". The returned views point at
 * string literals and stay valid for the life of the process.
 */
#include "telemetry/TelemetryBuckets.h"

#include <cmath>

namespace qf {

std::string_view countMagnitudeBucket(std::int64_t count) {
  if (count < 1) return "0";
  if (count == 1) return "1";
  if (count < 10) return "2_to_9";
  if (count < 100) return "10_to_99";
  if (count < 1000) return "100_to_999";
  return "1000_plus";
}

std::string_view callbackAgeBucket(double milliseconds) {
  // NaN has to be caught first: it compares false with each limit below and would fall through to
  // "gte_5s".
  if (!std::isfinite(milliseconds) || milliseconds < 0) return "unknown";
  if (milliseconds == 0) return "none";
  if (milliseconds < 50) return "lt_50ms";
  if (milliseconds < 250) return "50_to_250ms";
  if (milliseconds < 1000) return "250ms_to_1s";
  if (milliseconds < 5000) return "1_to_5s";
  return "gte_5s";
}

std::string_view eventRecencyBucket(std::optional<double> seconds) {
  if (!seconds) return "never_received";
  if (!std::isfinite(*seconds) || *seconds < 0) return "unknown";
  if (*seconds < 0.25) return "lt_250ms";
  if (*seconds < 1) return "250ms_to_1s";
  if (*seconds < 5) return "1_to_5s";
  if (*seconds < 15) return "5_to_15s";
  return "gte_15s";
}

std::string_view recordingLengthBucket(double seconds) {
  if (!std::isfinite(seconds)) return "unknown";
  // Only non-finite lengths are "unknown"; a negative one lands here.
  if (seconds < 15) return "lt_15s";
  if (seconds < 60) return "15_to_60s";
  if (seconds < 300) return "1_to_5m";
  if (seconds < 900) return "5_to_15m";
  return "gte_15m";
}

}  // namespace qf
