#pragma once
// The record of the application taken once when a diagnostics bundle is asked for: identity of
// the bundle, versions, the project, recording and export it is about, settings, permissions and
// devices, the selected recording's diagnostics and health, and where to look for recordings.
// Every file and the manifest of one bundle read this same record.
#include "diagnostics/DiagnosticsBundleManifest.h"
#include "model/RecordingAudioHealthSnapshot.h"
#include "platform/system/Clock.h"
#include "recording/PointerHealth.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct DiagnosticsMetadataSnapshot {
  struct MediaFile {
    std::string name;
    bool exists = false;
    std::optional<std::int64_t> sizeBytes;
  };
  struct ProjectSnapshot {
    std::optional<double> totalDurationSeconds;
    std::optional<std::int64_t> segmentCount;
    std::optional<std::int64_t> zoomRegionCount;
    std::vector<MediaFile> mediaFiles;
    std::optional<std::int64_t> projectJSONSizeBytes;
  };

  std::string diagnosticsID;    // "qfdiag-" + 12 lower-case hexadecimal digits
  std::string collectionScope;  // "app" or "project"
  std::string appVersion;
  std::string buildNumber;
  std::string osVersion;
  Date timestamp{};
  std::optional<std::string> projectID;
  std::optional<std::string> recordingSessionID;
  std::optional<std::string> exportAttemptID;
  std::map<std::string, std::string> settings;
  std::map<std::string, std::string> permissions;
  std::map<std::string, std::string> devices;
  std::optional<std::string> recordingDiagnostics;
  std::optional<std::string> exportDiagnostics;
  std::optional<RecordingAudioHealthSnapshot> recordingAudioHealth;
  std::optional<PointerHealthSnapshot> recordingPointerHealth;
  std::optional<ProjectSnapshot> project;
  DiagnosticsBundleManifest::Generation::Trigger generationTrigger = DiagnosticsBundleManifest::Generation::Trigger::settings;
  DiagnosticsBundleManifest::Generation::RuntimeProvenance runtimeProvenance =
      DiagnosticsBundleManifest::Generation::RuntimeProvenance::unknown;
  std::optional<std::filesystem::path> selectedPackageURL;
  std::vector<std::filesystem::path> recentProjectURLs;
  std::optional<std::filesystem::path> recordingsRootURL;

  // "qfdiag-" followed by twelve lower-case hexadecimal digits of a new random UUID.
  static std::string makeDiagnosticsID();
  // The distribution's name (os-release PRETTY_NAME) and the kernel release: "Debian GNU/Linux 12
  // (bookworm) 6.1.0-28-amd64".
  static std::string operatingSystemVersionText();
};

}  // namespace qf
