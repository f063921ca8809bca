/*
 * Turns the colour tags of the screen and the optional camera into one output profile and the
 * telemetry that reports it. resolve() classifies each source, merges the results, lets
 * outputProfileFor() apply the mode, and then adjusts the outcome for an sRGB screen. The
 * properties are filled last, so they report the adjusted profile.
 */
#include "export/ExportColorPolicy.h"

#include <algorithm>

namespace qf {

ExportOutputColorProfile ExportColorPolicy::outputProfileFor(ExportColorMode mode, ExportSourceColorProfile merged) {
  switch (mode) {
    case ExportColorMode::standard: return ExportOutputColorProfile::rec709;
    case ExportColorMode::displayP3: return ExportOutputColorProfile::displayP3;
    case ExportColorMode::automatic:
      // HDR and unknown sources take the Rec. 709 branch along with plain Rec. 709.
      return merged == ExportSourceColorProfile::displayP3 || merged == ExportSourceColorProfile::rec2020SDR
                 ? ExportOutputColorProfile::displayP3
                 : ExportOutputColorProfile::rec709;
  }
  return ExportOutputColorProfile::rec709;
}

ExportColorPolicy ExportColorPolicy::resolve(ExportColorMode mode, const std::vector<ExportVideoColorTags>& screenTags,
                                             const std::optional<std::vector<ExportVideoColorTags>>& cameraTags,
                                             const std::string& exportAttemptID, const std::optional<std::string>& recordingSessionID,
                                             const std::optional<std::string>& projectID) {
  // A source without tags counts as unknown instead of being classified from an empty list.
  auto profileOf = [](const std::vector<ExportVideoColorTags>& tags) {
    return tags.empty() ? ExportSourceColorProfile::unknown : exportSourceColorProfile(tags);
  };
  ExportColorPolicy policy;
  policy.sourceProfiles.push_back(profileOf(screenTags));
  // An absent camera adds nothing, while a camera with an empty tag list adds unknown, which makes
  // the merged profile unknown too. The screen must go in first, since sourceList() prints in this
  // order.
  if (cameraTags) policy.sourceProfiles.push_back(profileOf(*cameraTags));
  policy.mergedSourceProfile = mergedExportColorProfile(policy.sourceProfiles);
  policy.outputProfile = outputProfileFor(mode, policy.mergedSourceProfile);
  // A screen recorded as sRGB is drawn unconverted: the standard gamut keeps its transfer.
  const bool screenIsSRGB = !screenTags.empty() && std::ranges::all_of(screenTags, [](const ExportVideoColorTags& tags) {
    return tags.primaries == ColorTag::primariesBT709 && tags.transferFunction == ColorTag::transferSRGB;
  });
  // Applies in standard and automatic mode alike, because it looks at the result and not at the
  // mode; a Display P3 output is left alone. The camera's tags have no say here.
  if (policy.outputProfile == ExportOutputColorProfile::rec709 && screenIsSRGB) policy.outputProfile = ExportOutputColorProfile::sRGB;
  auto orUnknown = [](const std::optional<std::string>& text) { return text ? *text : std::string("unknown"); };
  policy.properties = {{"export_attempt_id", exportAttemptID},
                       {"color_mode", std::string(toString(mode))},
                       {"source_color_profile", std::string(toString(policy.mergedSourceProfile))},
                       {"output_color_profile", std::string(toString(policy.outputProfile))},
                       {"camera_participates", cameraTags.has_value()},
                       {"color_telemetry_schema_version", std::int64_t{1}},
                       {"recording_session_id", orUnknown(recordingSessionID)},
                       {"project_id", orUnknown(projectID)}};
  // Describes the first screen description even when later ones disagree with it; without any, the
  // telemetry helper gets nullopt.
  const std::optional<ExportVideoColorTags> first =
      screenTags.empty() ? std::nullopt : std::optional<ExportVideoColorTags>(screenTags.front());
  for (auto& [key, value] : colorMetadataTelemetryProperties(first, "screen_source")) policy.properties[key] = value;
  return policy;
}

// Screen displayP3 and camera rec709 give "displayP3,rec709"; an empty list gives an empty string.
std::string ExportColorPolicy::sourceList() const {
  std::string list;
  for (const auto profile : sourceProfiles) {
    if (!list.empty()) list += ",";
    list += toString(profile);
  }
  return list;
}

}  // namespace qf
