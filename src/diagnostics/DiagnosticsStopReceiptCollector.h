#pragma once
// The newest recording stop receipts of the Diagnostics folder's "stop-receipts" folder, rebuilt
// field by field into one compact "recording-stop-receipts.json" with counts of what was found,
// skipped and refused. A receipt holding any field outside its closed list, or a value outside its
// rule, is refused whole and only counted; file names and paths never reach the bundle. Receipts
// are read as regular files only: a link is counted as malformed and not followed.
#include "diagnostics/DiagnosticsBundleManifest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qf {

class DiagnosticsStopReceiptCollector {
public:
  static constexpr std::size_t kMaximumEntriesExamined = 100;
  static constexpr std::size_t kMaximumReceipts = 10;
  static constexpr std::int64_t kMaximumReceiptBytes = 32'768;
  static constexpr std::int64_t kMaximumTotalBytes = 327'680;

  struct Output {
    DiagnosticsComponent component;
    std::vector<std::string> notes;
  };

  static Output collect(const std::filesystem::path& stopReceiptFolder, const std::filesystem::path& bundleFolder);
  // The rebuilt receipt, or nothing when it is refused.
  static std::optional<Json> reduceStopReceipt(const Json& object);
};

}  // namespace qf
