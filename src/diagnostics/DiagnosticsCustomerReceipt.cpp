/*
 * Turns a finished manifest into the text a customer sees once the diagnostics archive is made.
 * The receipt first reduces the manifest and the archive's details to the few facts worth showing,
 * and the copy is then worded from the receipt alone, with static helpers for the run count, the
 * size and each limitation. The wording depends on two things above all: whether the bundle is
 * partial and whether the ZIP was already saved.
 */
#include "diagnostics/DiagnosticsCustomerReceipt.h"

#include <algorithm>
#include <cstdio>

namespace qf {

using Status = DiagnosticsComponent::Status;
using Category = DiagnosticsComponent::ErrorCategory;

DiagnosticsCustomerReceipt DiagnosticsCustomerReceipt::fromManifest(const DiagnosticsBundleManifest& manifest, std::string archiveFileName,
                                                                    std::int64_t archiveSizeBytes, bool savedLocally) {
  DiagnosticsCustomerReceipt receipt;
  receipt.archiveFileName = std::move(archiveFileName);
  // A negative size is shown as zero.
  receipt.archiveSizeBytes = std::max<std::int64_t>(archiveSizeBytes, 0);
  receipt.savedLocally = savedLocally;
  receipt.bundleStatus = manifest.status;
  receipt.selectedRunCount = static_cast<std::int64_t>(manifest.runs.size());
  // True only if the manifest itself lists recording media as excluded, so the message never
  // promises this on its own account.
  receipt.recordingsExcluded = std::ranges::any_of(manifest.exclusions, [](const auto& exclusion) {
    return exclusion.category == DiagnosticsBundleManifest::Exclusion::Category::recordingMedia;
  });
  receipt.supportID = manifest.supportIdentity.supportID;
  receipt.bundleID = manifest.bundleID;
  // Whole components are left out; the limited ones keep the manifest's order, which is also the
  // order they are shown in.
  for (const auto& component : manifest.components)
    if (component.isLimited())
      receipt.limitations.push_back({component.displayName, component.status, component.wasTruncated, component.errorCategory});
  return receipt;
}

std::string DiagnosticsCustomerCopy::runCountSentence(std::int64_t count) {
  if (count == 0) return "No recording runs could be included.";
  if (count == 1) return "It includes diagnostics for 1 recording run.";
  return "It includes diagnostics for " + std::to_string(count) + " recent recording runs.";
}

// Units are steps of 1,024 and the largest one that fits is used: 1,536 bytes gives "1.5 KB",
// while 1,023 stays "1023 B" without a decimal.
std::string DiagnosticsCustomerCopy::formattedArchiveSize(std::int64_t bytes) {
  const double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  // Must run from largest to smallest, because the first threshold the value reaches decides the
  // unit.
  const std::pair<double, const char*> units[] = {{1'073'741'824.0, "GB"}, {1'048'576.0, "MB"}, {1'024.0, "KB"}};
  for (const auto& [threshold, unit] : units) {
    if (value < threshold) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value / threshold, unit);
    return text;
  }
  return std::to_string(std::max<std::int64_t>(bytes, 0)) + " B";
}

// Puts the reason in brackets after the component's name. The status decides first, so an omitted
// component reads "(omitted)" whatever its error category; the category and truncation matter only
// for included ones.
std::string DiagnosticsCustomerCopy::limitationText(const DiagnosticsCustomerReceipt::ComponentLimitation& l) {
  const auto suffix = [&]() -> std::string {
    switch (l.status) {
      case Status::omitted: return " (omitted)";
      case Status::unavailable: return " (unavailable)";
      case Status::failed: return " (collection failed)";
      // An included component is here because something about it was limited, so the reason is
      // looked for below.
      case Status::included: break;
    }
    // With no category, truncation is the only more precise thing left to say.
    if (!l.errorCategory) return l.wasTruncated ? " (truncated)" : " (limited)";
    switch (*l.errorCategory) {
      case Category::permissionDenied: return " (permission limited)";
      case Category::sourceUnavailable: return " (source unavailable)";
      case Category::collectionFailed: return l.wasTruncated ? " (collection ended early; partial data kept)" : " (partially collected)";
      case Category::readFailed: return " (some files unreadable)";
      case Category::encodingFailed: return " (partially encoded)";
      case Category::timedOut: return l.wasTruncated ? " (timed out; partial data kept)" : " (timed out)";
      // The same category reads differently by truncation: "(truncated by size limit)" if data was
      // cut, "(scan limit reached)" if not.
      case Category::sizeLimit: return l.wasTruncated ? " (truncated by size limit)" : " (scan limit reached)";
      case Category::policyExcluded: return " (policy limited)";
      case Category::unknown: return " (limited)";
    }
    // Reached only by a value outside the listed categories, so the lambda returns text in that
    // case too.
    return " (limited)";
  }();
  return l.displayName + suffix;
}

// For a saved, complete bundle with one run and recordings excluded, the message reads: saved
// locally under its name, diagnostics for 1 recording run, recordings not included. A partial
// bundle gets another title and one more sentence at the end.
DiagnosticsCustomerCopy::DiagnosticsCustomerCopy(const DiagnosticsCustomerReceipt& receipt) {
  const bool partial = receipt.bundleStatus == DiagnosticsBundleManifest::BundleStatus::partial;
  title = partial ? "Diagnostics saved with some missing information" : "Diagnostics ready";
  message = (receipt.savedLocally ? "The ZIP was saved locally as " : "The ZIP is ready to save as ") + receipt.archiveFileName + ". " +
            runCountSentence(receipt.selectedRunCount) + (receipt.recordingsExcluded ? " Your recordings are not included." : "") +
            (partial ? " Some diagnostic information could not be included." : "");
  // These four lines are present for each receipt; a missing support ID is stated as such, not
  // dropped.
  detailLines = {std::string("Status: ") + (partial ? "Partial" : "Complete"), "Size: " + formattedArchiveSize(receipt.archiveSizeBytes),
                 "Support ID: " + receipt.supportID.value_or("Not available"), "Bundle ID: " + receipt.bundleID};
  // All limitations share one line, separated by commas, and the line is absent when there are
  // none.
  if (!receipt.limitations.empty()) {
    std::string line = "Limited or missing: ";
    for (std::size_t i = 0; i < receipt.limitations.size(); ++i) line += (i ? ", " : "") + limitationText(receipt.limitations[i]);
    detailLines.push_back(line);
  }
  // The Linux file manager, where the other platform names its own.
  primaryActionTitle = receipt.savedLocally ? "Show in Files" : "Save ZIP";
  secondaryActionTitle = "Done";
  // Without a support ID this title stays unset, as there would be nothing to copy.
  if (receipt.supportID) copySupportIDActionTitle = "Copy Support ID";
}

}  // namespace qf
