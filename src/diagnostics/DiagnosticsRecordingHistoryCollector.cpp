/*
 * Turns folder and recent-project paths into manifests that the history selector can choose from.
 * Paths are gathered first, then cut down by the package scanner, loaded, sorted and passed on
 * with the incident. A folder or manifest that cannot be read does not stop the work: it is kept
 * as a flag or count in the returned collection, which the history writer later reports.
 */
#include "diagnostics/DiagnosticsRecordingHistoryCollector.h"

#include "diagnostics/DiagnosticsRecordingPackageScanner.h"
#include "project/ProjectStore.h"

#include <algorithm>

namespace qf {
namespace {

using Selector = DiagnosticsRecordingHistorySelector;

std::optional<Selector::Candidate> candidate(const std::filesystem::path& package, Selector::CandidateOrigin origin) {
  auto manifest = ProjectStore::readManifest(package / "manifest.json");
  if (!manifest) return std::nullopt;
  Selector::Candidate result;
  result.packageURL = package;
  // Has to come before the next line, which moves the manifest away.
  result.evidenceAvailability = Selector::evidenceAvailability(*manifest);
  result.manifest = std::move(*manifest);
  result.origin = origin;
  result.timestampProvenance = Selector::TimestampProvenance::manifest;
  return result;
}

}  // namespace

DiagnosticsRecordingHistoryCollection DiagnosticsRecordingHistoryCollector::collect(const Sources& sources) {
  DiagnosticsRecordingHistoryCollection collection;
  std::vector<std::filesystem::path> locations = sources.recentProjectURLs;
  if (sources.recordingsRoot) {
    std::error_code error;
    // A recordings folder that does not exist is no failure; the flag is for one that exists but
    // cannot be listed to its end. Paths found before an error are kept.
    if (std::filesystem::exists(*sources.recordingsRoot, error)) {
      std::filesystem::directory_iterator it(*sources.recordingsRoot, error);
      if (error) collection.rootEnumerationFailed = true;
      for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) locations.push_back(it->path());
      if (error) collection.rootEnumerationFailed = true;
    }
  }
  const auto scan = DiagnosticsRecordingPackageScanner::scan(locations, kMaximumScannedPackages);
  collection.discoveredPackageCount = scan.discoveredCount;
  // True only beyond the limit: 500 packages do not set it, 501 do.
  collection.hardCandidateLimitReached = scan.discoveredCount > kMaximumScannedPackages;

  std::vector<Selector::Candidate> recent;
  for (const auto& package : scan.packages) {
    ++collection.inspectedPackageCount;
    if (auto found = candidate(package, Selector::CandidateOrigin::recentProjectScan)) recent.push_back(std::move(*found));
    else ++collection.manifestLoadFailureCount;
  }
  // The selector looks at only the first part of this list, so the newest must come first. Equal
  // times are ordered by path, to give the same result on each run.
  std::ranges::stable_sort(recent, [](const auto& a, const auto& b) {
    if (a.manifest.createdAt != b.manifest.createdAt) return a.manifest.createdAt > b.manifest.createdAt;
    return a.packageURL.lexically_normal() < b.packageURL.lexically_normal();
  });

  std::optional<Selector::Candidate> incident;
  if (sources.selectedPackageURL) {
    // The same package may also be in the recent list; the selector removes it there by its
    // session identifier.
    incident = candidate(*sources.selectedPackageURL, Selector::CandidateOrigin::selectedPackage);
    collection.selectedPackageManifestLoadFailed = !incident.has_value();
  }
  collection.selection = Selector::select(incident, recent);
  return collection;
}

}  // namespace qf
