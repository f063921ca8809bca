#pragma once
// Finds the recordings a diagnostics bundle may describe: the packages in the recordings folder and
// among the recent projects (at most 500, newest first), their manifests, and the reported package
// as the incident, then lets `DiagnosticsRecordingHistorySelector` choose up to ten.
#include "diagnostics/DiagnosticsRecordingHistoryWriter.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace qf {

class DiagnosticsRecordingHistoryCollector {
public:
  static constexpr std::int64_t kMaximumScannedPackages = 500;

  struct Sources {
    std::optional<std::filesystem::path> recordingsRoot;
    std::vector<std::filesystem::path> recentProjectURLs;
    std::optional<std::filesystem::path> selectedPackageURL;  // the reported recording's package
  };

  static DiagnosticsRecordingHistoryCollection collect(const Sources& sources);
};

}  // namespace qf
