#pragma once
// What the crash-reporting layer reads of the report sent when a software update cycle fails.
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

enum class SoftwareUpdateFailureStage { configuration, appcast, download, extraction, installation, api, network, unknown };
std::string_view toString(SoftwareUpdateFailureStage stage);
std::optional<SoftwareUpdateFailureStage> softwareUpdateFailureStageFromString(std::string_view text);

struct SoftwareUpdateFailureTelemetryPayload {
  SoftwareUpdateFailureStage failureStage = SoftwareUpdateFailureStage::unknown;
  std::string errorDomainCategory = "unknown";
  std::int64_t errorCode = 0;
  TelemetryProperties properties;
  TelemetryTags crashReportTags;
  bool operator==(const SoftwareUpdateFailureTelemetryPayload&) const = default;
};

}  // namespace qf
