#pragma once
// The colour an export writes: the user's colour mode against the colour of its sources (the
// screen movie, and the camera movie when it takes part), with the properties of the
// "export_color_resolved" event that reports the decision.
#include "capture/ColorTelemetry.h"
#include "export/ExportColorProfiles.h"
#include "model/ExportColorMode.h"

#include <optional>
#include <string>
#include <vector>

namespace qf {

struct ExportColorPolicy {
  std::vector<ExportSourceColorProfile> sourceProfiles;  // the screen's, then the camera's
  ExportSourceColorProfile mergedSourceProfile = ExportSourceColorProfile::unknown;
  ExportOutputColorProfile outputProfile = ExportOutputColorProfile::rec709;
  TelemetryProperties properties;

  // Standard writes Rec. 709, Display P3 writes Display P3; automatic keeps a wide-gamut SDR
  // source (Display P3, Rec. 2020 SDR) in Display P3 and writes everything else in Rec. 709.
  static ExportOutputColorProfile outputProfileFor(ExportColorMode mode, ExportSourceColorProfile merged);

  // `cameraTags` is absent when the camera does not take part.
  static ExportColorPolicy resolve(ExportColorMode mode, const std::vector<ExportVideoColorTags>& screenTags,
                                   const std::optional<std::vector<ExportVideoColorTags>>& cameraTags,
                                   const std::string& exportAttemptID, const std::optional<std::string>& recordingSessionID,
                                   const std::optional<std::string>& projectID);

  // "sources=" of the log line: the raw profiles joined by ",".
  std::string sourceList() const;
};

}  // namespace qf
