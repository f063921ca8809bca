// The export attempts ledger, loaded from the file a previous run left, then used once.
#include "FuzzSupport.h"
#include "export/ExportAttemptDiagnostics.h"

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzz::writeScratchFile("export-attempts.json", data, size);
  const double now = 800'000'000;
  ExportAttemptDiagnostics ledger(file, now, [](std::string_view, const std::filesystem::path&) { return true; },
                                  [](const ExportAttemptDiagnostics::Reconciliation&) {});
  (void)ledger.recentReceipts(now);
  (void)ledger.writerSampleCounts("00000000-0000-4000-8000-000000000000");
  ledger.beginAttempt("00000000-0000-4000-8000-000000000001", std::nullopt, std::nullopt, {}, now);
  return 0;
}
