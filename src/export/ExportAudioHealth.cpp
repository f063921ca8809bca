/*
 * Judges how far the sound of an export can be believed. The recording's stored health record
 * becomes a source verdict with reasons, which goes out as telemetry and also qualifies the
 * verdict sampled from the exported output. Only the status of the source verdict enters that
 * combination, so it has to be evaluated first. Missing evidence lowers a result to unavailable or
 * unknown; it does not count as healthy.
 */
#include "export/ExportAudioHealth.h"

#include <algorithm>

namespace qf {

std::string_view toString(ExportAudioHealth::Status status) {
  switch (status) {
    case ExportAudioHealth::Status::verified: return "verified";
    case ExportAudioHealth::Status::anomalous: return "anomalous";
    case ExportAudioHealth::Status::unknown: return "unknown";
    case ExportAudioHealth::Status::notApplicable: return "notApplicable";
  }
  // Reached only by a value outside the enumerators, which then reads as the verdict that claims
  // nothing.
  return "unknown";
}

// These strings are sent as telemetry values, so they are spelled out here and stay the same if an
// enumerator is renamed.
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
  // Only an observed issue has a place to map. With no timing edits it gives "unedited_source";
  // with them its place in the output is not known, so "unknown".
  if (status == Status::issueObserved) mapping = hasTimingEdits ? "unknown" : "unedited_source";
  TelemetryProperties properties;
  properties["source_audio_health_status"] = std::string(toString(status));
  TelemetryArray reasonValues(reasons.begin(), reasons.end());
  // With no reasons this still sends the key, holding an empty array.
  properties["source_audio_health_reasons"] = TelemetryValue(std::move(reasonValues));
  properties["source_audio_issue_edit_mapping"] = mapping;
  properties["audio_health_measurement_version"] = std::int64_t{2};
  properties["export_audio_health_scope"] = std::string("capture_diagnostics_and_sampled_output");
  return properties;
}

ExportAudioHealth ExportAudioHealth::applyingSourceHealth(ExportAudioHealth sampled, ExportSourceAudioHealth::Status source) {
  using Source = ExportSourceAudioHealth::Status;
  // A sample that does not apply stays so, whatever the recording reported.
  if (sampled.status == Status::notApplicable) return sampled;
  // An anomaly found in the output is the stronger finding, so the status stays. A source issue
  // adds its reason, while an unavailable source adds nothing.
  if (sampled.status == Status::anomalous) {
    if (source == Source::issueObserved) sampled.reasons.push_back("source_audio_issue_output_impact_unknown");
    return sampled;
  }
  switch (source) {
    case Source::noIssueObserved: return sampled;
    // A good sample cannot rule out that the recorded issue reached the output: verified with
    // issueObserved becomes unknown.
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

ExportSourceAudioHealth ExportSourceAudioHealth::evaluate(const std::optional<Json>& snapshot, bool includesMicrophone,
                                                          bool includesSystemAudio, bool hasTimingEdits) {
  ExportSourceAudioHealth health{.hasTimingEdits = hasTimingEdits};
  // Tested before the record is looked at, so an export without audio is excluded even when there
  // is no record.
  if (!includesMicrophone && !includesSystemAudio) {
    health.status = Status::excludedBySettings;
    return health;
  }
  // Yields nothing when the record is absent, is not an object, lacks the key or holds a
  // non-boolean there, so "false" and "not known" stay apart.
  auto flag = [&](const char* key) -> std::optional<bool> {
    if (!snapshot || !snapshot->is_object()) return std::nullopt;
    auto it = snapshot->find(key);
    return it != snapshot->end() && it->is_boolean() ? std::optional(it->get<bool>()) : std::nullopt;
  };
  const auto writerCompleted = flag("writerCompleted");
  const auto streamStopped = flag("globalStreamStoppedUnexpectedly");
  // Passing this check also proves that the snapshot exists and is an object, which the source
  // lambda below relies on when it dereferences it.
  if (!writerCompleted || !streamStopped) {
    health.status = Status::unavailable;
    return health;
  }
  bool missingEvidence = !*writerCompleted;
  static const std::vector<std::string> issues{"callback_never_started", "callback_stalled", "signal_dropout",
                                                "timeline_gap",           "writer_path_failure", "global_stream_stopped"};
  auto source = [&](const char* key, const char* name, bool included) {
    if (!included) return;
    auto it = snapshot->find(key);
    if (it == snapshot->end() || !it->is_object()) {
      missingEvidence = true;
      return;
    }
    const bool requested = it->value("requested", false);
    const std::string classification = it->contains("classification") && (*it)["classification"].is_string()
                                           ? (*it)["classification"].get<std::string>()
                                           : "unknown";
    // A named issue counts even if the source was not marked as requested, and gives a reason such
    // as "microphone_callback_stalled".
    if (std::find(issues.begin(), issues.end(), classification) != issues.end()) {
      health.reasons.push_back(std::string(name) + "_" + classification);
      return;
    }
    if (!requested || classification != "healthy") missingEvidence = true;
  };
  source("microphone", "microphone", includesMicrophone);
  source("systemAudio", "system_audio", includesSystemAudio);
  // Handled after both sources so that their reasons are kept and come first in the list.
  if (*streamStopped) {
    health.reasons.emplace_back("global_stream_stopped");
    health.status = Status::issueObserved;
    return health;
  }
  // An issue outranks missing evidence: a stalled microphone beside an absent system record is
  // issueObserved, not unavailable.
  health.status = !health.reasons.empty() ? Status::issueObserved : missingEvidence ? Status::unavailable : Status::noIssueObserved;
  return health;
}

}  // namespace qf
