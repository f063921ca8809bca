#pragma once
// Assembles and writes "manifest.json" once every collector has reported its components: the run
// selection translated from the recording history selector's result, the support identity from
// the bundle's identifier, the environment and generation from the metadata snapshot, the four
// standard exclusions and the collection summary when there is one.
#include "diagnostics/DiagnosticsBundleManifest.h"
#include "diagnostics/DiagnosticsMetadataSnapshot.h"
#include "diagnostics/DiagnosticsRecordingHistorySelector.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qf {

class DiagnosticsManifestWriter {
public:
  struct Input {
    const DiagnosticsMetadataSnapshot* snapshot = nullptr;
    DiagnosticsRecordingHistorySelector::Result selection;
    std::vector<DiagnosticsBundleManifest::RecordingRun> runs;
    std::vector<DiagnosticsComponent> components;
    std::optional<DiagnosticsBundleManifest::CollectionSummary> collection;
  };

  // Refuses (writing nothing) a manifest that does not validate; the message names the reason.
  static std::expected<DiagnosticsBundleManifest, std::string> write(const Input& input, const std::filesystem::path& bundleFolder);
  static DiagnosticsBundleManifest::RunSelection runSelection(const DiagnosticsRecordingHistorySelector::Result& selection);
};

}  // namespace qf
