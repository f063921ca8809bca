/*
 * Flattens export settings and recording context into key-value properties for telemetry. The main
 * function builds the project dictionary first, nests it among the output properties, then merges
 * in the crop and pointer rows and finally the frame rate. The crop and pointer rows have their
 * own function so that a caller can bucket a different crop from the one in the settings. Layout
 * properties are built separately, by converting the settings into the layout analytics input.
 */
#include "export/ExportTelemetryProperties.h"

#include "layouts/LayoutAnalytics.h"
#include "layouts/SelectedVariantRenderInput.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qf {

namespace {

// `std::tolower` is undefined for negative values other than EOF, so the lambda takes unsigned
// char. Bytes are converted one by one, which suits ASCII names.
std::string lowerCased(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

std::string sourceCropAreaBucket(const SourceCropSettings& crop) {
  const auto& rect = crop.rect();
  if (!rect) return "full";
  const double area = rect->width * rect->height;
  if (area < 0.25) return "under_25pct";
  if (area < 0.5) return "25_to_49pct";
  if (area < 0.75) return "50_to_74pct";
  return "75_to_99pct";
}

// The enabled flag comes from the settings' own crop, while the bucket comes from `bucketCrop`;
// the two can disagree when the caller passes a different crop.
TelemetryProperties cropAndPointerProperties(const VideoExportSettings& settings, const SourceCropSettings& bucketCrop) {
  const auto& cursor = settings.cursorClickEffectsSettings;
  return {{"source_crop_enabled", settings.sourceCropSettings.hasCrop()},
          {"source_crop_area_bucket", sourceCropAreaBucket(bucketCrop)},
          {"cursor_style", std::string(toString(cursor.cursorStyle))},
          {"cursor_pack_variant", std::string(cursor.packVariantName())},
          {"cursor_touch_dot_look", std::string(toString(cursor.touchDotLook))},
          {"cursor_enabled", settings.enableCursor},
          {"cursor_press_enabled", cursor.isCursorPressEnabled},
          {"cursor_ripple_enabled", cursor.isClickRippleEnabled}};
}

TelemetryProperties exportTelemetryProperties(const VideoExportSettings& settings, const ExportTelemetryContext& context) {
  const auto& keyboard = settings.keyboardOverlaySettings;
  // Zoom counts as an effect only when it is switched on and has at least one region; the switch
  // alone reports false.
  TelemetryProperties project{
      {"has_camera_track", context.hasCameraTrack},
      {"has_zoom_effects", settings.enableZoom && !settings.zoomRegions.empty()},
      {"has_watermark", settings.isWatermarkEnabled},
      {"keyboard_overlay_enabled", keyboard.isVisible},
      {"keyboard_overlay_mode", std::string(displayName(keyboard.displayMode))},
      {"keyboard_overlay_position", std::string(toString(keyboard.position))},
      {"keyboard_overlay_style", std::string(displayName(keyboard.style))},
      {"keyboard_overlay_feature_flag_enabled", context.keyboardOverlayFeatureEnabled},
      {"background_type", lowerCased(displayName(settings.backgroundType))},
      {"audio_ducking_enabled", settings.autoDuckEnabled},
      {"shadow_style", lowerCased(displayName(settings.shadowStyle))},
  };
  // Non-finite sizes stay "source", because converting them to an integer would be undefined. The
  // cast drops fractions instead of rounding: 1920.7 by 1080.2 becomes "1920x1080".
  std::string resolution = "source";
  if (const auto& size = settings.outputResolution; size && std::isfinite(size->width) && std::isfinite(size->height))
    resolution = std::to_string(static_cast<std::int64_t>(size->width)) + "x" + std::to_string(static_cast<std::int64_t>(size->height));
  // The recording target takes precedence; the preview target is used only when the first is
  // absent, and "unknown" when both are.
  const std::string mode = context.recordingTargetKind ? *context.recordingTargetKind
                           : context.previewTargetKind ? *context.previewTargetKind
                                                       : std::string("unknown");
  // Bit rates are scaled for reading: 12,500,000 becomes 12.5 megabits and 192,000 becomes 192
  // kilobits. The cast to double keeps the audio division from dropping a fraction.
  TelemetryProperties properties{
      {"recording_attempt", context.recordingAttempt},
      {"recording_mode", mode},
      {"format", std::string(toString(settings.exportFormat))},
      {"color_mode", std::string(toString(settings.colorMode))},
      {"aspect_ratio", lowerCased(displayName(settings.aspectRatioOption))},
      {"aspect_ratio_id", static_cast<std::int64_t>(rawValue(settings.aspectRatioOption))},
      {"resolution", resolution},
      {"codec", std::string(toString(settings.outputCodec))},
      {"video_bitrate_mbps", settings.targetVideoBitrate / 1'000'000},
      {"audio_bitrate_kbps", static_cast<double>(settings.targetAudioBitrate) / 1000},
      {"project_config", std::move(project)},
  };
  // Adds eight rows to the eleven above, and the frame rate below makes twenty. On a key clash the
  // merged row would replace the earlier one.
  for (auto& [key, value] : cropAndPointerProperties(settings, settings.sourceCropSettings)) properties.insert_or_assign(key, std::move(value));
  // The value is a number for a custom rate and the string "source" otherwise, so readers of this
  // key must accept both types.
  if (settings.customFrameRate) properties["fps"] = static_cast<double>(*settings.customFrameRate);
  else properties["fps"] = "source";
  return properties;
}

TelemetryProperties exportLayoutProperties(const VideoExportSettings& settings) {
  std::optional<SelectedVariantRenderInput> input;
  if (settings.selectedVariantInput) input = *settings.selectedVariantInput;
  // Absent ranges and an empty list are kept apart: with no ranges in the settings this stays
  // nullopt, while a present but empty list becomes an empty vector.
  std::optional<std::vector<LayoutAnalytics::RetainedRange>> retained;
  if (settings.renderedSourceRanges) {
    retained.emplace();
    for (const auto& range : *settings.renderedSourceRanges) retained->push_back({range.start, range.end});
  }
  return telemetryPropertiesFromJson(LayoutAnalytics::renderInputProperties(input, retained));
}

}  // namespace qf
