#pragma once
// What the crash-reporting layer reads of the report sent when the capture stream stops by itself.
// The capture engine builds it from its observation; only the fields read here are fixed so far.
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <string>

namespace qf {

struct UnexpectedStreamStopTelemetryPayload {
  std::string errorDomainCategory = "unknown";
  std::int64_t errorCode = 0;
  TelemetryProperties properties;
  TelemetryTags crashReportTags;
  bool operator==(const UnexpectedStreamStopTelemetryPayload&) const = default;
};

}  // namespace qf
