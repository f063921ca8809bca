#pragma once
// The funnel event every settled recording leaves in the product analytics ("recording_completed",
// "recording_interrupted", "recording_partial_recovered" with a movie, "recording_failed" without
// one) and the microphone artifact check of a recording with a movie. Plain builders of the
// properties; the controller sends them. Error texts pass the telemetry privacy redaction.
#include "model/RecordingDiagnostics.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::RecordingFunnelTelemetry {

// "recording_interrupted", "recording_partial_recovered" or "recording_completed".
std::string_view movieEventName(const RecordingDiagnostics& diagnostics);

// "recording_failed": the session and project identifiers are the first candidates that read as
// UUIDs, in lower case ("unknown" when none does).
TelemetryProperties failedProperties(const RecordingDiagnostics& diagnostics, double durationSeconds,
                                     const std::vector<std::optional<std::string>>& sessionCandidates,
                                     const std::vector<std::optional<std::string>>& projectCandidates);

struct MicrophoneArtifact {
  std::int64_t attemptNumber = 0;
  bool microphoneRequested = false;
  bool streamCapturedMicrophone = false;
  std::optional<std::filesystem::path> microphoneURL;
};
// The check's properties (the file's existence and size read now).
TelemetryProperties microphoneArtifactProperties(const RecordingDiagnostics& diagnostics, const MicrophoneArtifact& artifact);

struct MovieFacts {
  double durationSeconds = 0;
  std::int64_t movieSizeBytes = 0;
  bool cameraUsed = false;
  bool microphoneRequested = false;
  bool streamCapturedMicrophone = false;
  std::optional<std::int64_t> mouseDownCount;  // absent when the capture engine is gone
};
// The funnel event of a movie; `artifact` is the microphone artifact check's properties.
TelemetryProperties movieProperties(const RecordingDiagnostics& diagnostics, const MovieFacts& facts,
                                    const TelemetryProperties& artifact);

}  // namespace qf::RecordingFunnelTelemetry
