#pragma once
// The bundle's two fixed notes and its final check: "collection.txt" (a fixed header and the
// build's collection notes, redacted), "privacy.txt" (what the bundle holds and what it never
// holds), the component records of the text files, and the check that every required file is a
// non-empty regular file before the bundle is archived.
#include "diagnostics/DiagnosticsBundleManifest.h"
#include "diagnostics/DiagnosticsMetadataSnapshot.h"
#include "diagnostics/DiagnosticsTextRedactor.h"
#include "platform/system/Files.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qf {

class DiagnosticsBundleNotes {
public:
  // In the order they are checked.
  static const std::vector<std::string>& requiredRelativePaths();

  // "collection.txt" then "privacy.txt"; the first write error ends it.
  static std::expected<void, FileError> write(const std::filesystem::path& bundleFolder, const std::vector<std::string>& collectionNotes,
                                              const DiagnosticsMetadataSnapshot& snapshot, bool isReportUpload,
                                              const DiagnosticsTextRedactor& redactor);
  static std::string privacyText(const DiagnosticsMetadataSnapshot& snapshot, bool isReportUpload);
  // summary, collection, privacy (a failed record when missing), the recording history's
  // component, then the optional texts that exist.
  static std::vector<DiagnosticsComponent> fileComponents(const std::filesystem::path& bundleFolder,
                                                          const std::optional<DiagnosticsComponent>& recordingHistory);
  // "Required diagnostics file is missing or empty: <path>" for the first file that fails.
  static std::expected<void, std::string> verifyRequiredFiles(const std::filesystem::path& bundleFolder);
};

}  // namespace qf
