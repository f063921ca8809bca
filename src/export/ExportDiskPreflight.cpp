#include "export/ExportDiskPreflight.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qf {

ExportVolumeCapacity volumeAvailableCapacity(const std::filesystem::path& url) {
  ExportVolumeCapacity capacity;
  std::error_code failure;
  std::filesystem::path folder = std::filesystem::is_directory(url, failure) ? url : url.parent_path();
  if (folder.empty()) folder = ".";
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) == 0) {
    capacity.availableBytes = static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
    capacity.source = "availableCapacity";
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) capacity.volumeIdentifier = std::to_string(status.st_dev);
  return capacity;
}

namespace {
std::int64_t ceilBytes(double value) { return static_cast<std::int64_t>(std::ceil(value)); }
double clampInput(double value) { return std::isnan(value) || value < 0 ? 0 : value; }
}  // namespace

ExportDiskEstimate::ExportDiskEstimate(double videoBitrate, std::int64_t audioBitrate, double durationSeconds,
                                       bool twoPass, bool sameVolume)
    : tempAndDestinationShareVolume(sameVolume), requiresTwoPassMux(twoPass) {
  const double v = clampInput(videoBitrate);
  const double a = clampInput(static_cast<double>(audioBitrate));
  const double d = clampInput(durationSeconds);
  const std::int64_t videoBytes = ceilBytes(v * d / 8);
  const std::int64_t audioBytes = ceilBytes(a * d / 8);
  estimatedFinalBytes = ceilBytes((v + a) * d / 8);
  safetyBytes = std::max(ceilBytes(static_cast<double>(estimatedFinalBytes) * 0.25), std::int64_t{1'500'000'000});
  const std::int64_t mux = ceilBytes(static_cast<double>(estimatedFinalBytes) * 1.1);
  if (!twoPass) {
    estimatedVideoTempBytes = estimatedFinalMuxBytes = mux;
    estimatedAudioTempBytes = 0;
    tempRequiredBytes = destinationRequiredBytes = requiredBytes = mux + safetyBytes;
    return;
  }
  estimatedVideoTempBytes = ceilBytes(static_cast<double>(videoBytes) * 1.1);
  estimatedAudioTempBytes = ceilBytes(static_cast<double>(audioBytes) * 1.25);
  estimatedFinalMuxBytes = mux + std::max(ceilBytes(static_cast<double>(estimatedFinalBytes) * 0.05), std::int64_t{256'000'000});
  if (sameVolume) {
    tempRequiredBytes = destinationRequiredBytes = requiredBytes =
        estimatedVideoTempBytes + estimatedAudioTempBytes + estimatedFinalMuxBytes + safetyBytes;
  } else {
    tempRequiredBytes = estimatedVideoTempBytes + estimatedAudioTempBytes + safetyBytes;
    destinationRequiredBytes = estimatedFinalMuxBytes + safetyBytes;
    requiredBytes = std::max(tempRequiredBytes, destinationRequiredBytes);
  }
}

std::string formatExportByteCount(std::int64_t bytes) {
  const double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  const double gigabytes = value / 1073741824.0;
  if (gigabytes >= 1) return fmt::format("{:.1f} GB", gigabytes);
  return fmt::format("{:.0f} MB", value / 1048576.0);
}

ExportDiskEvaluation evaluateExportDiskPreflight(const ExportDiskEstimate& estimate,
                                                 std::optional<std::int64_t> tempAvailable,
                                                 std::optional<std::int64_t> destinationAvailable) {
  if (!tempAvailable || !destinationAvailable)
    return {false, estimate.requiredBytes,
            "Quillframe could not verify free disk space for this export. Save to a local drive with at least " +
                formatExportByteCount(estimate.requiredBytes) + " free and try again."};
  // On one volume both requirements are the same total, compared with the same free space.
  const std::int64_t shortage = std::max({std::int64_t{0}, estimate.tempRequiredBytes - *tempAvailable,
                                          estimate.destinationRequiredBytes - *destinationAvailable});
  if (shortage == 0) return {true, 0, "Disk preflight passed."};
  return {false, shortage,
          "This export needs about " + formatExportByteCount(estimate.requiredBytes) +
              " free while it is being created. Free at least " + formatExportByteCount(shortage) +
              " or lower the export resolution/bitrate and try again."};
}

ExportError exportDiskPreflightError(const ExportDiskEvaluation& evaluation) {
  return ExportError{.domain = "ExportDiskPreflight",
                     .code = -1,
                     .localizedDescription = evaluation.message,
                     .recoverySuggestion = "Free disk space, choose a local destination with more available storage, "
                                           "or export at a lower resolution/bitrate."};
}

TelemetryProperties exportDiskPreflightProperties(const ExportDiskPlan& plan) {
  TelemetryProperties properties{
      {"required_bytes", plan.estimate.requiredBytes},
      {"shortage_bytes", plan.evaluation.shortageBytes},
      {"temp_required_bytes", plan.estimate.tempRequiredBytes},
      {"destination_required_bytes", plan.estimate.destinationRequiredBytes},
      {"temp_and_destination_share_volume", plan.estimate.tempAndDestinationShareVolume},
      {"temp_capacity_known", plan.tempCapacity.availableBytes.has_value()},
      {"destination_capacity_known", plan.destinationCapacity.availableBytes.has_value()},
      {"temp_capacity_source", plan.tempCapacity.source},
      {"destination_capacity_source", plan.destinationCapacity.source},
  };
  if (plan.tempCapacity.availableBytes) properties["temp_available_bytes"] = *plan.tempCapacity.availableBytes;
  if (plan.destinationCapacity.availableBytes)
    properties["destination_available_bytes"] = *plan.destinationCapacity.availableBytes;
  if (plan.tempCapacity.isLocal) properties["temp_volume_local"] = *plan.tempCapacity.isLocal;
  if (plan.destinationCapacity.isLocal) properties["destination_volume_local"] = *plan.destinationCapacity.isLocal;
  if (plan.tempCapacity.isRemovable) properties["temp_volume_removable"] = *plan.tempCapacity.isRemovable;
  if (plan.destinationCapacity.isRemovable)
    properties["destination_volume_removable"] = *plan.destinationCapacity.isRemovable;
  return properties;
}

TelemetryProperties exportDiskPreflightFailureProperties(const ExportDiskPlan& plan) {
  auto gigabytes = [](std::int64_t bytes) {
    return std::round(static_cast<double>(std::max<std::int64_t>(bytes, 0)) / 1073741824.0 * 10) / 10;
  };
  return TelemetryProperties{
      {"error_domain", "ExportDiskPreflight"},
      {"error_code", std::int64_t{-1}},
      {"stage", "disk_preflight"},
      {"disk_required_gb", gigabytes(plan.estimate.requiredBytes)},
      {"disk_shortage_gb", gigabytes(plan.evaluation.shortageBytes)},
      {"requires_two_pass_mux", plan.estimate.requiresTwoPassMux},
      {"temp_and_destination_share_volume", plan.estimate.tempAndDestinationShareVolume},
      {"temp_capacity_known", plan.tempCapacity.availableBytes.has_value()},
      {"destination_capacity_known", plan.destinationCapacity.availableBytes.has_value()},
      {"temp_capacity_source", plan.tempCapacity.source},
      {"destination_capacity_source", plan.destinationCapacity.source},
  };
}

}  // namespace qf
