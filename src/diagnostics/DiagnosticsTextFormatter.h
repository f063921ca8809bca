#pragma once
// The plain texts a support engineer reads first in a diagnostics bundle: "summary.txt" and the
// key=value renderings of the selected recording's audio and pointer health and of the project.
// Pure functions of their input; every text is lines joined by line feeds with one after the last.
// They are not redacted here: the writer redacts each text just before it reaches the disk.
#include "diagnostics/DiagnosticsMetadataSnapshot.h"

#include <string>

namespace qf {

class DiagnosticsTextFormatter {
public:
  static std::string summaryText(const DiagnosticsMetadataSnapshot& snapshot);
  static std::string audioHealthText(const RecordingAudioHealthSnapshot& snapshot);
  static std::string pointerHealthText(const PointerHealthSnapshot& snapshot);
  static std::string projectSummaryText(const DiagnosticsMetadataSnapshot::ProjectSnapshot& project);
  // "%.3f", or "(unavailable)" when absent or not finite.
  static std::string seconds(std::optional<double> value);
};

}  // namespace qf
