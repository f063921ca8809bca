#pragma once
// "export-attempts.json": the export attempt receipts of the last seven days, as the ledger keeps
// them (bounded facts, phases, times), so support sees how recent exports went.
#include "diagnostics/DiagnosticsBundleManifest.h"
#include "export/ExportAttemptDiagnostics.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qf {

class DiagnosticsExportAttemptsWriter {
public:
  struct Output {
    std::vector<DiagnosticsComponent> components;  // none or one
    std::vector<std::string> notes;                // exactly one
  };

  static Output write(const std::filesystem::path& bundleFolder, const std::vector<ExportAttemptDiagnostics::Receipt>& receipts);
};

}  // namespace qf
