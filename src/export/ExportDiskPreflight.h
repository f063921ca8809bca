#pragma once
// Whether an export fits on disk before anything is written: the free space of the temporary and
// destination volumes against an estimate of what the export needs on each (the final file, the
// temporary files of a second audio pass, and a safety margin).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "export/ExportError.h"
#include "telemetry/TelemetryValue.h"

namespace qf {

struct ExportVolumeCapacity {
  std::optional<std::int64_t> availableBytes;
  std::string source = "unknown";  // "availableCapacity" (statvfs), "unknown"
  std::optional<std::string> volumeIdentifier;  // the device number
  std::optional<bool> isLocal;
  std::optional<bool> isRemovable;
};

// The volume of `url`'s folder (the URL itself when it names a folder). Never fails.
ExportVolumeCapacity volumeAvailableCapacity(const std::filesystem::path& url);

struct ExportDiskEstimate {
  std::int64_t estimatedFinalBytes = 0;
  std::int64_t estimatedVideoTempBytes = 0;
  std::int64_t estimatedAudioTempBytes = 0;
  std::int64_t estimatedFinalMuxBytes = 0;
  std::int64_t safetyBytes = 0;
  std::int64_t tempRequiredBytes = 0;
  std::int64_t destinationRequiredBytes = 0;
  std::int64_t requiredBytes = 0;
  bool tempAndDestinationShareVolume = true;
  bool requiresTwoPassMux = false;

  ExportDiskEstimate(double videoBitrate, std::int64_t audioBitrate, double durationSeconds, bool twoPass,
                     bool sameVolume);
};

struct ExportDiskEvaluation {
  bool isSafe = false;
  std::int64_t shortageBytes = 0;
  std::string message;
};

struct ExportDiskPlan {
  ExportDiskEstimate estimate;
  ExportVolumeCapacity tempCapacity;
  ExportVolumeCapacity destinationCapacity;
  ExportDiskEvaluation evaluation;
};

ExportDiskEvaluation evaluateExportDiskPreflight(const ExportDiskEstimate& estimate,
                                                 std::optional<std::int64_t> tempAvailable,
                                                 std::optional<std::int64_t> destinationAvailable);
// "%.1f GB" from 1 GiB on, else "%.0f MB".
std::string formatExportByteCount(std::int64_t bytes);

// The error of a failed preflight: domain "ExportDiskPreflight", code -1, the evaluation's message.
ExportError exportDiskPreflightError(const ExportDiskEvaluation& evaluation);

TelemetryProperties exportDiskPreflightProperties(const ExportDiskPlan& plan);
TelemetryProperties exportDiskPreflightFailureProperties(const ExportDiskPlan& plan);

}  // namespace qf
