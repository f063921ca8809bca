#pragma once
// Turns the export sheet's choices and the editor's look into the one `VideoExportSettings` an
// export consumes: the output size, the planned video bitrate (pixel count, quality, frame rate,
// codec), the audio bitrate and switches, and everything else copied from the editor. Writes the
// plan's diagnostic lines. Pure apart from the log.
#include "export/ExportBitratePlanner.h"
#include "export/ExportSettings.h"
#include "model/VideoExportSettings.h"
#include "model/VideoSegment.h"
#include "project/EditorAudioState.h"
#include "project/SettingsSnapshot.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// The watermark every export takes from the editor when it starts.
struct ExportWatermarkConfiguration {
  bool isEnabled = false;
  std::optional<std::vector<unsigned char>> imageData;
  WatermarkPosition position = WatermarkPosition::bottomRight;
  double scalePercent = 10;
  double opacityPercent = 70;
  double marginPercent = 2;
  bool operator==(const ExportWatermarkConfiguration&) const = default;
};

struct ExportBitratePlan {
  Size targetSize;
  ExportBitratePlanner::Bucket bucket = ExportBitratePlanner::Bucket::p720;
  double baseMbps = 0;
  double fpsFactor = 1;
  double codecFactor = 1;
  double uncappedBitsPerSecond = 0;
  double cappedBitsPerSecond = 0;
  double plannedBitsPerSecond = 0;
  bool wasCapped() const { return uncappedBitsPerSecond > ExportBitratePlanner::kMaximumVideoBitrate; }
};

// What the editor holds at the moment the export starts.
struct ExportMappingInput {
  ExportSettings sheet;
  Size effectiveSourceVideoSize;  // after the source crop; 0 x 0 when unknown
  AspectRatioOption aspectRatioOption = AspectRatioOption::auto_;  // the layout variant's, else the editor's
  SettingsSnapshot settings;
  ExportWatermarkConfiguration watermark;
  std::vector<ZoomRegion> zoomRegions;
  bool zoomEffectsEnabled = true;
  std::vector<VideoSegment> segments;
  EditorAudioState audio;
  bool keyboardOverlayFeatureEnabled = true;
  std::shared_ptr<const SelectedVariantRenderInput> selectedVariantInput;
};

// Why an export cannot be mapped: a preset export of a source whose size is unknown would ask the
// writer for a 0 x 0 movie.
struct ExportMappingRefusal {
  std::string reason;   // snake_case, for the blocked-export report
  std::string message;  // shown to the user
  bool operator==(const ExportMappingRefusal&) const = default;
};

Size presetSize(ExportSettings::ResolutionPreset preset);
std::string_view resolutionLabel(ExportSettings::ResolutionPreset preset);  // "Original", "720p", "1080p", "4K"
std::string_view codecName(ExportSettings::Codec codec);                    // "h264", "hevc", "proresPlaceholder"
// The export-session preset name the settings correspond to, for the mapping log line.
std::string mappedExportPresetName(const ExportSettings& settings);

ExportBitratePlan planExportBitrate(const ExportSettings& sheet, Size sourceSize, AspectRatioOption aspect);
std::int64_t plannedAudioBitrate(const ExportSettings& sheet, const EditorAudioState& audio);
// The source ranges an export renders: the enabled segments in source order.
std::vector<SourceTimeRange> enabledSourceRanges(const std::vector<VideoSegment>& segments);

std::expected<VideoExportSettings, ExportMappingRefusal> mapExportSettings(const ExportMappingInput& input);

}  // namespace qf
