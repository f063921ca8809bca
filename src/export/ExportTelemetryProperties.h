#pragma once
// The properties every export event starts from: output format and size, bit rates, crop, the
// pointer's look and the project's configuration, with what the recording side knows (the
// recording attempt, the capture target's kind, a camera file, the keyboard overlay switch).
#include "model/VideoExportSettings.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qf {

struct ExportTelemetryContext {
  std::int64_t recordingAttempt = 0;
  // "display", "window" or "area" of the recorder's target, else of the preview target.
  std::optional<std::string> recordingTargetKind;
  std::optional<std::string> previewTargetKind;
  bool hasCameraTrack = false;
  bool keyboardOverlayFeatureEnabled = true;
};

// Twenty keys, "project_config" holding eleven more.
TelemetryProperties exportTelemetryProperties(const VideoExportSettings& settings, const ExportTelemetryContext& context);

// "full" without a crop rectangle, else the rectangle's area: "under_25pct", "25_to_49pct",
// "50_to_74pct", "75_to_99pct".
std::string sourceCropAreaBucket(const SourceCropSettings& crop);
// "source_crop_enabled", "source_crop_area_bucket" (of `bucketCrop`: a GIF buckets the crop it
// started with) and the pointer look's "cursor_…" rows.
TelemetryProperties cropAndPointerProperties(const VideoExportSettings& settings, const SourceCropSettings& bucketCrop);

// The selected layout's keys ("layout_authored" and, with a layout, "layout_schema",
// "layout_ratio", "layout_sections", ...) over the source ranges the export keeps.
TelemetryProperties exportLayoutProperties(const VideoExportSettings& settings);

}  // namespace qf
