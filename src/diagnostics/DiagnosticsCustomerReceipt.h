#pragma once
// What the user is told about one finished diagnostics ZIP: where it is, how large, how complete,
// how many recordings it describes, which parts are limited, and the support ID to quote; and the
// result window's texts made from that alone (`DiagnosticsCustomerCopy`).
#include "diagnostics/DiagnosticsBundleManifest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct DiagnosticsCustomerReceipt {
  struct ComponentLimitation {
    std::string displayName;
    DiagnosticsComponent::Status status = DiagnosticsComponent::Status::included;
    bool wasTruncated = false;
    std::optional<DiagnosticsComponent::ErrorCategory> errorCategory;
    bool operator==(const ComponentLimitation&) const = default;
  };

  std::string archiveFileName;
  std::int64_t archiveSizeBytes = 0;
  bool savedLocally = true;
  DiagnosticsBundleManifest::BundleStatus bundleStatus = DiagnosticsBundleManifest::BundleStatus::partial;
  std::int64_t selectedRunCount = 0;
  bool recordingsExcluded = false;
  std::optional<std::string> supportID;
  std::string bundleID;
  std::vector<ComponentLimitation> limitations;

  static DiagnosticsCustomerReceipt fromManifest(const DiagnosticsBundleManifest& manifest, std::string archiveFileName,
                                                 std::int64_t archiveSizeBytes, bool savedLocally);
  bool operator==(const DiagnosticsCustomerReceipt&) const = default;
};

struct DiagnosticsCustomerCopy {
  std::string title;
  std::string message;
  std::vector<std::string> detailLines;
  std::string primaryActionTitle;
  std::string secondaryActionTitle;
  std::optional<std::string> copySupportIDActionTitle;

  explicit DiagnosticsCustomerCopy(const DiagnosticsCustomerReceipt& receipt);
  static std::string runCountSentence(std::int64_t count);
  // Powers of 1,024 with one decimal: "512 B", "1.5 KB", "4.7 GB".
  static std::string formattedArchiveSize(std::int64_t bytes);
  static std::string limitationText(const DiagnosticsCustomerReceipt::ComponentLimitation& limitation);
};

}  // namespace qf
