/*
 * Estimates how many bytes an export needs on the temporary and the destination volume, reads what
 * both have free, and turns the two into a verdict with a message for the user.
 * ExportDiskEstimate::make must be told whether the volumes are shared, which exportVolumesShared
 * answers from two capacities, so those are read by volumeAvailableCapacity beforehand. The
 * evaluation then sets the estimate against the capacities, and the two property builders flatten
 * a filled ExportDiskPlan for telemetry. Nothing is kept between calls.
 */
#include "export/ExportDiskPreflight.h"

#include "capture/VolumeClassProbe.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qf {

namespace fs = std::filesystem;

namespace {

// Rounds up, so a fraction of a byte never makes an estimate too small.
std::int64_t ceilBytes(double value) { return static_cast<std::int64_t>(std::ceil(value)); }

}  // namespace

ExportDiskEstimate ExportDiskEstimate::make(std::int64_t audioBitrate, bool twoPass, bool sameVolume, double duration,
                                            double videoBitrate) {
  // Negative rates or durations count as zero, which leaves an estimate made of the fixed minimums
  // alone. Rates are bits per second, hence the division by 8 below.
  const double a = std::max<double>(audioBitrate, 0), v = std::max(videoBitrate, 0.0), d = std::max(duration, 0.0);
  const std::int64_t videoBytes = ceilBytes(v * d / 8), audioBytes = ceilBytes(a * d / 8);
  ExportDiskEstimate e;
  // Rounded once from the sum, so it can be a byte less than videoBytes and audioBytes together.
  e.estimatedFinalBytes = ceilBytes((a + v) * d / 8);
  const double f = static_cast<double>(e.estimatedFinalBytes);
  // A quarter of the final file, but at least 1.5 GB. The floor decides for files up to 6 GB.
  e.safetyBytes = std::max<std::int64_t>(ceilBytes(f * 0.25), 1'500'000'000);
  const std::int64_t f11 = ceilBytes(f * 1.1);
  e.tempAndDestinationShareVolume = sameVolume;
  e.requiresTwoPassMux = twoPass;
  // In a single pass the video and mux fields hold the same figure, and the requirement counts it
  // once. The audio field stays 0.
  if (!twoPass) {
    e.estimatedVideoTempBytes = f11;
    e.estimatedFinalMuxBytes = f11;
    e.tempRequiredBytes = e.destinationRequiredBytes = e.requiredBytes = f11 + e.safetyBytes;
    return e;
  }
  e.estimatedVideoTempBytes = ceilBytes(static_cast<double>(videoBytes) * 1.1);
  e.estimatedAudioTempBytes = ceilBytes(static_cast<double>(audioBytes) * 1.25);
  // The second pass gets 5% on top of the usual 10%, or 256 MB for files smaller than 5.12 GB.
  e.estimatedFinalMuxBytes = f11 + std::max<std::int64_t>(ceilBytes(f * 0.05), 256'000'000);
  // On one volume the temporary files and the final mux add up, while the reserve is counted once.
  if (sameVolume) {
    e.tempRequiredBytes = e.destinationRequiredBytes = e.requiredBytes =
        e.estimatedVideoTempBytes + e.estimatedAudioTempBytes + e.estimatedFinalMuxBytes + e.safetyBytes;
  } else {
    // On separate volumes each side carries its own reserve. The overall figure is the larger
    // side, not the sum, since no single volume has to hold both.
    e.tempRequiredBytes = e.estimatedVideoTempBytes + e.estimatedAudioTempBytes + e.safetyBytes;
    e.destinationRequiredBytes = e.estimatedFinalMuxBytes + e.safetyBytes;
    e.requiredBytes = std::max(e.tempRequiredBytes, e.destinationRequiredBytes);
  }
  return e;
}

ExportVolumeCapacity volumeAvailableCapacity(const fs::path& url) {
  std::error_code error;
  // A path that does not exist yet is no directory, so its parent is measured. Only one level is
  // climbed.
  const fs::path folder = fs::is_directory(url, error) ? url : url.parent_path();
  struct statvfs status {};
  // The empty result has no byte count and the source "unknown", which exportDiskPreflightMessage
  // refuses.
  if (::statvfs(folder.c_str(), &status) != 0) return {};
  ExportVolumeCapacity capacity;
  // f_bavail leaves out blocks reserved for root, and it is counted in units of f_frsize, not
  // f_bsize.
  capacity.availableBytes = static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
  capacity.source = "availableCapacity";
  capacity.volumeIdentifier = std::to_string(status.f_fsid);
  capacity.isReadOnly = (status.f_flag & ST_RDONLY) != 0;
  // Without flags both fields stay unset, which telemetry keeps apart from false.
  if (auto flags = VolumeClassProbe::readVolumeFlags(folder)) {
    capacity.isLocal = flags->isLocal;
    capacity.isRemovable = flags->isRemovable;
  }
  return capacity;
}

bool exportVolumesShared(const ExportVolumeCapacity& temp, const ExportVolumeCapacity& destination) {
  // Unknown volumes count as shared because that gives the larger, summed requirement in two-pass
  // exports.
  if (!temp.volumeIdentifier || !destination.volumeIdentifier) return true;
  return *temp.volumeIdentifier == *destination.volumeIdentifier;
}

std::string formatExportByteCount(std::int64_t bytes) {
  const double count = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  char text[32];
  // Units are powers of 1024, so 1,500,000,000 bytes read as "1.4 GB".
  const double gigabytes = count / 1'073'741'824.0;
  if (gigabytes >= 1) std::snprintf(text, sizeof text, "%.1f GB", gigabytes);
  else std::snprintf(text, sizeof text, "%.0f MB", count / 1'048'576.0);
  return text;
}

ExportDiskEvaluation exportDiskPreflightMessage(const ExportDiskEstimate& e, std::optional<std::int64_t> tempAvailable,
                                               std::optional<std::int64_t> destinationAvailable) {
  // The worse of the two gaps, never below zero. An unknown capacity counts as nothing free, so
  // the whole need of that volume is missing.
  const std::int64_t shortage = std::max<std::int64_t>({e.tempRequiredBytes - tempAvailable.value_or(0),
                                                        e.destinationRequiredBytes - destinationAvailable.value_or(0), 0});
  // Tested ahead of the shortage, so that an estimate of zero bytes cannot pass on an unknown
  // volume.
  if (!tempAvailable || !destinationAvailable)
    return {false, e.requiredBytes,
            "Quillframe could not verify free disk space for this export. Save to a local drive with at least " +
                formatExportByteCount(e.requiredBytes) + " free and try again."};
  if (shortage == 0) return {true, 0, "Disk preflight passed."};
  return {false, shortage,
          "This export needs about " + formatExportByteCount(e.requiredBytes) + " free while it is being created. Free at least " +
              formatExportByteCount(shortage) + " or lower the export resolution/bitrate and try again."};
}

ExportDiskEvaluation exportDiskPreflightEvaluation(const ExportDiskEstimate& estimate, const ExportVolumeCapacity& temp,
                                                  const ExportVolumeCapacity& destination) {
  // An unset flag counts as writable. The refusal reports a shortage of 0, so callers must go by
  // isSafe and not by the shortage.
  if (temp.isReadOnly.value_or(false) || destination.isReadOnly.value_or(false))
    return {false, 0, std::string(kExportReadOnlyVolumeMessage)};
  return exportDiskPreflightMessage(estimate, temp.availableBytes, destination.availableBytes);
}

TelemetryProperties exportDiskPreflightProperties(const ExportDiskPlan& plan) {
  TelemetryProperties p{{"required_bytes", plan.estimate.requiredBytes},
                        {"shortage_bytes", plan.evaluation.shortageBytes},
                        {"temp_required_bytes", plan.estimate.tempRequiredBytes},
                        {"destination_required_bytes", plan.estimate.destinationRequiredBytes},
                        {"temp_and_destination_share_volume", plan.estimate.tempAndDestinationShareVolume},
                        {"temp_capacity_known", plan.tempCapacity.availableBytes.has_value()},
                        {"destination_capacity_known", plan.destinationCapacity.availableBytes.has_value()},
                        {"temp_capacity_source", plan.tempCapacity.source},
                        {"destination_capacity_source", plan.destinationCapacity.source}};
  // A key is added only for a value that is known, so a missing key means unknown.
  for (auto [prefix, capacity] : {std::pair{"temp_", &plan.tempCapacity}, std::pair{"destination_", &plan.destinationCapacity}}) {
    if (capacity->availableBytes) p[std::string(prefix) + "available_bytes"] = *capacity->availableBytes;
    if (capacity->isLocal) p[std::string(prefix) + "volume_local"] = *capacity->isLocal;
    if (capacity->isRemovable) p[std::string(prefix) + "volume_removable"] = *capacity->isRemovable;
    if (capacity->isReadOnly) p[std::string(prefix) + "volume_read_only"] = *capacity->isReadOnly;
  }
  return p;
}

TelemetryProperties exportDiskPreflightFailureProperties(const ExportDiskPlan& plan) {
  // Rounds to one decimal: 1,924,384,000 bytes are 1.79 and become 1.8.
  auto gigabytes = [](std::int64_t bytes) {
    return std::round(static_cast<double>(std::max<std::int64_t>(bytes, 0)) / 1'073'741'824.0 * 10) / 10;
  };
  return {{"error_domain", "ExportDiskPreflight"},
          {"error_code", -1},
          {"stage", "disk_preflight"},
          {"disk_required_gb", gigabytes(plan.estimate.requiredBytes)},
          {"disk_shortage_gb", gigabytes(plan.evaluation.shortageBytes)},
          {"requires_two_pass_mux", plan.estimate.requiresTwoPassMux},
          {"temp_and_destination_share_volume", plan.estimate.tempAndDestinationShareVolume},
          {"temp_capacity_known", plan.tempCapacity.availableBytes.has_value()},
          {"destination_capacity_known", plan.destinationCapacity.availableBytes.has_value()},
          {"temp_capacity_source", plan.tempCapacity.source},
          {"destination_capacity_source", plan.destinationCapacity.source}};
}

}  // namespace qf
