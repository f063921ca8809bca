#pragma once
// The small pieces behind the "Export Failed" alert and a refused destination: the text of a
// movie writer's status, the short reason of a refused destination for logs and analytics, the
// technical details of the latest recording shown under the alert, the error a GIF export
// refuses or aborts an attempt with, and the random bytes of a report identifier.
#include "export/ExportError.h"
#include "export/GIFTimelineValidation.h"
#include "model/RecordingDiagnostics.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qf {

// "Unknown", "Writing", "Completed", "Failed", "Cancelled", else "Unknown Status (n)".
std::string writerStatusText(std::int64_t status);

// "inside_project_package", "matches_project_source", "not_regular_file", "insufficient_disk"
// (any disk preflight error) or "other".
std::string exportDestinationRefusalReason(const ExportError& error);

// "Technical Details:" with the seven lines of the recording's outcome; missing values read
// "None provided".
std::string exportFailureTechnicalDetails(const RecordingDiagnostics& diagnostics);

// Why a GIF export refused or ended an attempt; `description` is what the user reads.
struct GIFExportAttemptError {
  enum class Kind { blockedTimeline, cancelled, intermediateOwnershipMismatch };
  Kind kind = Kind::cancelled;
  GIFTimelineValidationOutcome outcome{};  // only for blockedTimeline

  std::string_view description() const;
  bool operator==(const GIFExportAttemptError&) const = default;
};

// Ten bytes, each the lowest byte of its own draw from the system's secure random source.
std::array<std::uint8_t, 10> makeRandomIdentifierBytes();

}  // namespace qf
