#pragma once
// The two clocks of the application: host time (monotonic seconds since boot, what every capture
// timestamp is on) and calendar dates, written as ISO 8601 UTC in whole seconds.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// CLOCK_MONOTONIC in seconds.
double hostTimeSeconds();

using Date = std::chrono::sys_seconds;

Date currentDate();
// "2026-12-16T18:34:09Z"
std::string formatIsoDate(Date date);
// Reads exactly the form formatIsoDate writes; anything else (fractional seconds, offsets,
// out-of-range fields) is refused.
std::optional<Date> parseIsoDate(std::string_view text);

}  // namespace qf
