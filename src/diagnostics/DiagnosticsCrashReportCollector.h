#pragma once
// This program's own crash records of the last seven days in a diagnostics bundle: the records the
// crash handler wrote ("crash-*.json" in the crash folder, its "pending" folder of records not yet
// sent and its "sent" folder of records kept after sending), newest first, at most five, each
// passed through the JSON sanitiser's crash-report policy into "crash-reports/NN.json", with the
// index "crash-reports/index.json". There are no system crash or hang reports to collect here.
#include "diagnostics/DiagnosticsBundleManifest.h"
#include "diagnostics/DiagnosticsJSONSanitizer.h"
#include "platform/system/Clock.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qf {

class DiagnosticsCrashReportCollector {
public:
  static constexpr double kLookbackSeconds = 604'800;
  static constexpr std::size_t kMaximumCandidates = 400;
  static constexpr std::size_t kMaximumIncluded = 5;
  static constexpr std::uintmax_t kMaximumSourceBytes = 16'777'216;
  static constexpr std::size_t kMaximumCopyBytes = 2'097'152;

  struct Output {
    std::vector<DiagnosticsComponent> components;
    std::vector<std::string> notes;
  };

  explicit DiagnosticsCrashReportCollector(const DiagnosticsJSONSanitizer& sanitizer) : sanitizer_(sanitizer) {}

  // The crash folder itself, then its "pending" and "sent" folders.
  static std::vector<std::filesystem::path> reportFolders(const std::filesystem::path& crashFolder);
  // Never fails outward; writes only inside bundleFolder / "crash-reports".
  Output collect(const std::vector<std::filesystem::path>& reportFolders, const std::filesystem::path& bundleFolder, Date now) const;

private:
  const DiagnosticsJSONSanitizer& sanitizer_;
};

}  // namespace qf
