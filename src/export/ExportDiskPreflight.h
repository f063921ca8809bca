#pragma once
// Whether an export fits on disk before it starts: an estimate of the bytes its temporary files
// and the final file need on each volume, the free space of both volumes, and the verdict with
// the message the user sees. Unknown free space never counts as enough.
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qf {

struct ExportDiskEstimate {
  std::int64_t estimatedFinalBytes = 0;
  std::int64_t estimatedVideoTempBytes = 0;
  std::int64_t estimatedAudioTempBytes = 0;
  std::int64_t estimatedFinalMuxBytes = 0;
  std::int64_t safetyBytes = 0;
  std::int64_t tempRequiredBytes = 0;
  std::int64_t destinationRequiredBytes = 0;
  std::int64_t requiredBytes = 0;
  bool tempAndDestinationShareVolume = false;
  bool requiresTwoPassMux = false;

  static ExportDiskEstimate make(std::int64_t audioBitrate, bool requiresTwoPassMux, bool sameVolume, double durationSeconds,
                                 double videoBitrate);
  bool operator==(const ExportDiskEstimate&) const = default;
};

struct ExportVolumeCapacity {
  std::optional<std::int64_t> availableBytes;
  std::string source = "unknown";  // "availableCapacity", "systemFreeSize" or "unknown"
  std::optional<std::string> volumeIdentifier;
  std::optional<bool> isLocal;
  std::optional<bool> isRemovable;
  std::optional<bool> isReadOnly;  // mounted read-only: nothing can be written there, whatever is free
  bool operator==(const ExportVolumeCapacity&) const = default;
};

struct ExportDiskEvaluation {
  bool isSafe = false;
  std::int64_t shortageBytes = 0;
  std::string message;
  bool operator==(const ExportDiskEvaluation&) const = default;
};

struct ExportDiskPlan {
  ExportDiskEstimate estimate;
  ExportVolumeCapacity tempCapacity;
  ExportVolumeCapacity destinationCapacity;
  ExportDiskEvaluation evaluation;
  bool operator==(const ExportDiskPlan&) const = default;
};

inline constexpr std::string_view kExportDiskRecoverySuggestion =
    "Free disk space, choose a local destination with more available storage, or export at a lower resolution/bitrate.";

// The refusal when the temporary or the destination volume is mounted read-only.
inline constexpr std::string_view kExportReadOnlyVolumeMessage =
    "The destination is on a read-only volume, so the export can't be saved there. Choose a folder on a drive you can write to "
    "and try again.";
// A read-only volume refuses the export before anything is written, whatever space is free.
ExportDiskEvaluation exportDiskPreflightEvaluation(const ExportDiskEstimate& estimate, const ExportVolumeCapacity& temp,
                                                  const ExportVolumeCapacity& destination);

// The free space of the volume holding `url` (a folder, or a file's folder). Never fails.
ExportVolumeCapacity volumeAvailableCapacity(const std::filesystem::path& url);
// Same volume when both identifiers are known and equal, or when either is unknown.
bool exportVolumesShared(const ExportVolumeCapacity& temp, const ExportVolumeCapacity& destination);
ExportDiskEvaluation exportDiskPreflightMessage(const ExportDiskEstimate& estimate, std::optional<std::int64_t> tempAvailable,
                                               std::optional<std::int64_t> destinationAvailable);
std::string formatExportByteCount(std::int64_t bytes);
TelemetryProperties exportDiskPreflightProperties(const ExportDiskPlan& plan);
TelemetryProperties exportDiskPreflightFailureProperties(const ExportDiskPlan& plan);

}  // namespace qf
