#pragma once
// Writes the bundle's opening texts from the metadata snapshot, each redacted just before it is
// written: "summary.txt" always, then the selected recording's diagnostics, the export
// diagnostics, the audio and pointer health and the project summary when the snapshot has them.
#include "diagnostics/DiagnosticsMetadataSnapshot.h"
#include "diagnostics/DiagnosticsTextRedactor.h"
#include "platform/system/Files.h"

#include <expected>
#include <filesystem>

namespace qf {

class DiagnosticsSummaryWriter {
public:
  // Stops at the first write that fails; the files written before it stay.
  static std::expected<void, FileError> write(const DiagnosticsMetadataSnapshot& snapshot, const std::filesystem::path& bundleFolder,
                                              const DiagnosticsTextRedactor& redactor);
};

}  // namespace qf
