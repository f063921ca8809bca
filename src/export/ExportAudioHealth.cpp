#include "export/ExportAudioHealth.h"

namespace qf {

std::string_view toString(ExportAudioHealth::Status status) {
  switch (status) {
    case ExportAudioHealth::Status::verified: return "verified";
    case ExportAudioHealth::Status::anomalous: return "anomalous";
    case ExportAudioHealth::Status::unknown: return "unknown";
    case ExportAudioHealth::Status::notApplicable: return "notApplicable";
  }
  return "unknown";
}

std::string_view toString(ExportSourceAudioHealth::Status status) {
  switch (status) {
    case ExportSourceAudioHealth::Status::noIssueObserved: return "no_issue_observed";
    case ExportSourceAudioHealth::Status::issueObserved: return "issue_observed";
    case ExportSourceAudioHealth::Status::unavailable: return "unavailable";
    case ExportSourceAudioHealth::Status::excludedBySettings: return "excluded_by_settings";
  }
  return "unavailable";
}

TelemetryProperties ExportSourceAudioHealth::telemetryProperties() const {
  std::string mapping = "not_applicable";
  if (status == Status::issueObserved) mapping = hasTimingEdits ? "unknown" : "unedited_source";
  TelemetryProperties properties;
  properties["source_audio_health_status"] = std::string(toString(status));
  TelemetryArray reasonValues(reasons.begin(), reasons.end());
  properties["source_audio_health_reasons"] = TelemetryValue(std::move(reasonValues));
  properties["source_audio_issue_edit_mapping"] = mapping;
  properties["audio_health_measurement_version"] = std::int64_t{2};
  properties["export_audio_health_scope"] = std::string("capture_diagnostics_and_sampled_output");
  return properties;
}

ExportAudioHealth ExportAudioHealth::applyingSourceHealth(ExportAudioHealth sampled, ExportSourceAudioHealth::Status source) {
  using Source = ExportSourceAudioHealth::Status;
  if (sampled.status == Status::notApplicable) return sampled;
  if (sampled.status == Status::anomalous) {
    if (source == Source::issueObserved) sampled.reasons.push_back("source_audio_issue_output_impact_unknown");
    return sampled;
  }
  switch (source) {
    case Source::noIssueObserved: return sampled;
    case Source::issueObserved:
      sampled.status = Status::unknown;
      sampled.reasons.push_back("source_audio_issue_output_impact_unknown");
      return sampled;
    case Source::unavailable:
    case Source::excludedBySettings:
      sampled.status = Status::unknown;
      sampled.reasons.push_back("source_audio_health_unavailable");
      return sampled;
  }
  return sampled;
}

}  // namespace qf
