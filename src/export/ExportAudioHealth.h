#pragma once
// Verdicts on audio that travel with an export: what the recording knew about its own audio
// (carried in), and what the check of the delivered file concluded (carried out, in the completed
// state, for the editor's audio review).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Json.h"
#include "telemetry/TelemetryValue.h"

namespace qf {

struct ExportSourceAudioHealth {
  enum class Status { noIssueObserved, issueObserved, unavailable, excludedBySettings };
  Status status = Status::unavailable;
  std::vector<std::string> reasons;
  bool hasTimingEdits = false;

  // The verdict on the audio an export takes from its recording, from the recording's audio health
  // record (as the manifest keeps it; none, or one without the fields read, tells nothing) and
  // which sources the export includes.
  static ExportSourceAudioHealth evaluate(const std::optional<Json>& recordingAudioHealth, bool includesMicrophone,
                                          bool includesSystemAudio, bool hasTimingEdits);
  // "source_audio_health_status", "source_audio_health_reasons", "source_audio_issue_edit_mapping",
  // "audio_health_measurement_version" (2), "export_audio_health_scope".
  TelemetryProperties telemetryProperties() const;
  bool operator==(const ExportSourceAudioHealth&) const = default;
};

struct ExportAudioHealth {
  enum class Status { verified, anomalous, unknown, notApplicable };
  Status status = Status::notApplicable;
  std::vector<std::string> reasons;

  // The combined verdict: the sampled one, qualified by what the recording knew.
  static ExportAudioHealth applyingSourceHealth(ExportAudioHealth sampled, ExportSourceAudioHealth::Status source);
  bool operator==(const ExportAudioHealth&) const = default;
};

std::string_view toString(ExportAudioHealth::Status status);  // the case names
std::string_view toString(ExportSourceAudioHealth::Status status);  // "no_issue_observed", …

}  // namespace qf
