#pragma once
// Telemetry sends bucket labels instead of raw counts and ages.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qf {

// "0", "1", "2_to_9", "10_to_99", "100_to_999", "1000_plus".
std::string_view countMagnitudeBucket(std::int64_t count);
// Milliseconds: "unknown" (negative, not finite), "none" (0), "lt_50ms" … "gte_5s".
std::string_view callbackAgeBucket(double milliseconds);
// Seconds: "never_received" (absent), "unknown" (negative, not finite), "lt_250ms" … "gte_15s".
std::string_view eventRecencyBucket(std::optional<double> seconds);
// Seconds of a recording: "unknown" (not finite), "lt_15s", "15_to_60s", "1_to_5m", "5_to_15m", "gte_15m".
std::string_view recordingLengthBucket(double seconds);

}  // namespace qf
