#pragma once
// The identifiers attached to editor analytics events: lower-case UUIDs or "unknown".
#include "platform/system/Json.h"

#include <string>

namespace qf {

struct EditorFunnelTelemetryContext {
  std::string editorSessionID = "unknown";
  std::string recordingSessionID = "unknown";
  std::string projectID = "unknown";

  // `properties` with the schema version and the three identifiers added or replaced.
  Json analyticsProperties(Json properties) const;
  bool operator==(const EditorFunnelTelemetryContext&) const = default;
};

}  // namespace qf
