#pragma once
// Writes the recordings a diagnostics bundle describes into its "recordings" folder: one numbered
// folder per chosen recording ("00-selected", "01-previous", ...) with "summary.json" and, where the
// package holds them for that very recording, "audio-health.json" and "pointer-health.json", and
// the index "recordings/index.json" with the counts of the scan. Returns the manifest's run records
// and the component "recording-history".
#include "diagnostics/DiagnosticsBundleManifest.h"
#include "diagnostics/DiagnosticsRecordingHistorySelector.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qf {

// The outcome of scanning the recordings for one bundle.
struct DiagnosticsRecordingHistoryCollection {
  DiagnosticsRecordingHistorySelector::Result selection;
  std::int64_t discoveredPackageCount = 0;
  std::int64_t inspectedPackageCount = 0;
  std::int64_t manifestLoadFailureCount = 0;
  bool hardCandidateLimitReached = false;
  bool rootEnumerationFailed = false;
  bool selectedPackageManifestLoadFailed = false;
};

class DiagnosticsRecordingHistoryWriter {
public:
  struct Result {
    std::vector<DiagnosticsBundleManifest::RecordingRun> runs;
    DiagnosticsComponent component;
  };

  // Fails with the first folder, encoding or write error; files already written stay.
  static std::expected<Result, std::string> write(const DiagnosticsRecordingHistoryCollection& collection,
                                                  const std::filesystem::path& bundleFolder);
  // Sum of the sizes of every file below `folder`; 0 when it cannot be listed.
  static std::int64_t directoryByteCount(const std::filesystem::path& folder);
};

}  // namespace qf
