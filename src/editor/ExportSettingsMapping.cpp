/*
 * Translates the choices of the export sheet and the editor's state into the settings a video
 * export runs with. The bitrate plan comes first, because it fixes the target size that the log
 * lines, the size check and the output resolution all use. The mapping then logs its inputs,
 * refuses a preset whose size cannot be worked out, and copies the remaining settings across. The
 * small helpers choose the audio bitrate, the source ranges to render and the texts for the log.
 */
#include "editor/ExportSettingsMapping.h"

#include "editor/EditorLog.h"
#include "model/Color.h"
#include "model/RenderPlan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace qf {

namespace {

// Doubled braces print as literal ones, so 1920 by 1080 becomes "{1920, 1080}".
std::string sizeText(Size size) { return fmt::format("{{{:g}, {:g}}}", size.width, size.height); }
std::string yesNo(bool value) { return value ? "YES" : "NO"; }
std::string trackText(std::optional<std::int32_t> id) { return id ? fmt::format("Optional({})", *id) : std::string("nil"); }

// Settings store these choices as text; a value that names no enumerator becomes the fallback
// instead of failing the export.
template <class E>
E enumOr(std::string_view raw, E fallback) {
  return fromString<E>(raw).value_or(fallback);
}

}  // namespace

// Zero by zero marks the original size, which has no fixed dimensions. planExportBitrate passes no
// preset size in that case rather than this marker.
Size presetSize(ExportSettings::ResolutionPreset preset) {
  using P = ExportSettings::ResolutionPreset;
  switch (preset) {
    case P::original: return {0, 0};
    case P::p720: return {1280, 720};
    case P::p1080: return {1920, 1080};
    case P::p4k: return {3840, 2160};
  }
  // Reached only by a value outside the enumerators, which is then treated like the original size.
  return {0, 0};
}

std::string_view resolutionLabel(ExportSettings::ResolutionPreset preset) {
  using P = ExportSettings::ResolutionPreset;
  switch (preset) {
    case P::original: return "Original";
    case P::p720: return "720p";
    case P::p1080: return "1080p";
    case P::p4k: return "4K";
  }
  return "Original";
}

std::string_view codecName(ExportSettings::Codec codec) {
  switch (codec) {
    case ExportSettings::Codec::h264: return "h264";
    case ExportSettings::Codec::hevc: return "hevc";
    case ExportSettings::Codec::proresPlaceholder: return "proresPlaceholder";
  }
  return "h264";
}

// The same quality can map differently by resolution: level 2 is MediumQuality at the original
// size but LowQuality with a preset. From level 4 up both give HighestQuality. In the mapping
// below the name only goes into a log line.
std::string mappedExportPresetName(const ExportSettings& settings) {
  const int q = settings.qualityLevel;
  if (settings.resolutionPreset == ExportSettings::ResolutionPreset::original) return q <= 3 ? "MediumQuality" : "HighestQuality";
  if (q <= 2) return "LowQuality";
  return q == 3 ? "MediumQuality" : "HighestQuality";
}

// Multiplies a base rate, taken from the size bucket and quality level, by a frame rate and a
// codec factor, then holds the result between the planner's limits. With a base of 10 Mb/s and a
// frame rate factor of 1, HEVC gives 7,000,000 bits per second and the other codecs 10,000,000.
ExportBitratePlan planExportBitrate(const ExportSettings& sheet, Size sourceSize, AspectRatioOption aspect) {
  const bool useSource = sheet.resolutionPreset == ExportSettings::ResolutionPreset::original;
  ExportBitratePlan plan;
  plan.targetSize = RenderPlan::canvasSize(aspect, useSource ? std::nullopt : std::optional(presetSize(sheet.resolutionPreset)), sourceSize);
  const auto targetPixels = static_cast<std::int64_t>(plan.targetSize.width * plan.targetSize.height);
  // The bucket follows the pixel count of the final canvas, not the preset's name, so the original
  // size and other aspect ratios are rated by their real area. 1280 x 720 is 921,600 pixels and
  // falls in p720, 1920 x 1080 is 2,073,600 and falls in p1080, and 2560 x 1440 is 3,686,400 and
  // already falls in p4k. Both limits are inclusive.
  plan.bucket = targetPixels <= 1'140'000 ? ExportBitratePlanner::Bucket::p720
                : targetPixels <= 3'490'000 ? ExportBitratePlanner::Bucket::p1080
                                            : ExportBitratePlanner::Bucket::p4k;
  plan.baseMbps = ExportBitratePlanner::baseMbps(plan.bucket, sheet.qualityLevel);
  plan.fpsFactor = ExportBitratePlanner::frameRateFactor(sheet.frameRatePreset);
  plan.codecFactor = sheet.codec == ExportSettings::Codec::hevc ? 0.7 : 1.0;
  plan.uncappedBitsPerSecond = plan.fpsFactor * plan.baseMbps * plan.codecFactor * 1'000'000;
  // The ceiling is applied before the floor, and each stage is stored separately so that the log
  // can show the rate before and after capping.
  plan.cappedBitsPerSecond = std::min(plan.uncappedBitsPerSecond, ExportBitratePlanner::kMaximumVideoBitrate);
  plan.plannedBitsPerSecond = std::max(plan.cappedBitsPerSecond, ExportBitratePlanner::kMinimumVideoBitrate);
  return plan;
}

// Gives one rate for the export's audio, not a sum per source: system sound and microphone
// together get the same rate as either alone. Zero means that no audio source is selected.
std::int64_t plannedAudioBitrate(const ExportSettings& sheet, const EditorAudioState& audio) {
  const bool system = sheet.includeAudio && audio.isSystemEnabled;
  const bool microphone = sheet.includeAudio && audio.isMicEnabled;
  if (!system && !microphone) return 0;
  // The sheet offers 128, 192 and 256 kb/s; anything else it may have stored counts as the lowest.
  const int index = sheet.audioBitrate == 256 ? 2 : sheet.audioBitrate == 192 ? 1 : 0;
  // The steps are 64,000 apart, so index 1 gives 192,000 and index 2 gives 256,000 bits per
  // second.
  return 128'000 + 64'000 * index;
}

// Returns the enabled segments' ranges in source order, whatever order the list has. Enabled
// segments starting at 8 and 0 come out as 0, then 8, while a disabled one at 2 is left out.
// Ranges are neither merged nor trimmed, and the result is empty if no segment is enabled.
std::vector<SourceTimeRange> enabledSourceRanges(const std::vector<VideoSegment>& segments) {
  // Sorting pointers leaves the caller's list untouched; they stay valid because the list is not
  // changed during the call.
  std::vector<const VideoSegment*> enabled;
  for (const auto& segment : segments)
    if (segment.isEnabled) enabled.push_back(&segment);
  // A stable sort keeps segments with equal start times in list order, so the result is the same
  // on each run.
  std::stable_sort(enabled.begin(), enabled.end(), [](auto* a, auto* b) { return a->sourceStartTime < b->sourceStartTime; });
  std::vector<SourceTimeRange> ranges;
  for (const auto* segment : enabled) ranges.push_back({segment->sourceStartTime, segment->sourceEndTime});
  return ranges;
}

// Logging comes before the size check, so a refused export still leaves its inputs in the log. The
// refusal carries a code and a text for the user; past that check the mapping cannot refuse.
std::expected<VideoExportSettings, ExportMappingRefusal> mapExportSettings(const ExportMappingInput& input) {
  const auto& sheet = input.sheet;
  const auto& audio = input.audio;
  EditorLog::audio().info(fmt::format(
      "[AUDIO_EXPORT] Selection: includeAudio={} sysEnabled={} micEnabled={} roles=(sysTrackID={}, micTrackID={}) ambiguous={}",
      yesNo(sheet.includeAudio), yesNo(audio.isSystemEnabled), yesNo(audio.isMicEnabled), trackText(audio.trackID(AudioTrackRole::system)),
      trackText(audio.trackID(AudioTrackRole::microphone)), yesNo(audio.isAmbiguous)));

  const Size source = input.effectiveSourceVideoSize;
  const auto plan = planExportBitrate(sheet, source, input.aspectRatioOption);
  const Size target = plan.targetSize;
  const auto targetPixels = static_cast<std::int64_t>(target.width * target.height);
  const auto sourcePixels = static_cast<std::int64_t>(source.width * source.height);
  // Compares areas, not sides: a 1920 x 1080 source with a 3840 x 2160 target is 2,073,600 against
  // 8,294,400 pixels and counts as upscaling. This only affects the log and does not stop the
  // export.
  const bool upscaling = sourcePixels < targetPixels;
  const auto audioBitrate = plannedAudioBitrate(sheet, audio);
  const auto label = resolutionLabel(sheet.resolutionPreset);

  const auto& diagnostics = EditorLog::exportDiagnostics();
  diagnostics.info(fmt::format("[EXPORT_DIAG:BITRATE_PLAN] resolution={} bucket={} qualityLevel={} baseMbps={:.2f} fpsFactor={:.2f} codecFactor={:.2f}",
                               sizeText(target), ExportBitratePlanner::name(plan.bucket), sheet.qualityLevel, plan.baseMbps, plan.fpsFactor,
                               plan.codecFactor));
  diagnostics.info(fmt::format("[EXPORT_DIAG:BITRATE_PLAN] uncappedMbps={:.2f} cappedMbps={:.2f} wasCapped={}", plan.uncappedBitsPerSecond / 1e6,
                               plan.cappedBitsPerSecond / 1e6, plan.wasCapped() ? "YES" : "no"));
  diagnostics.info(fmt::format("[EXPORT_DIAG:UI_CONFIG] qualityLevel={} resolution={} fps={} codec={}", sheet.qualityLevel, label,
                               sheet.frameRatePreset, codecName(sheet.codec)));
  diagnostics.info(fmt::format("[EXPORT_DIAG:UI_CONFIG] sourceSize={} targetSize={} isUpscaling={}", sizeText(source), sizeText(target),
                               upscaling ? "YES ⚠️" : "no"));
  diagnostics.info(fmt::format("[EXPORT_DIAG:UI_CONFIG] plannedBitrate={:.2f} Mbps audioBitrate={} kbps", plan.plannedBitsPerSecond / 1e6,
                               audioBitrate / 1000));
  if (upscaling)
    diagnostics.error(fmt::format("[EXPORT_DIAG:QUALITY_WARNING] ⚠️ User selected resolution HIGHER than source! source={} ({} px) target={} "
                                  "({} px). This wastes memory and CPU!",
                                  sizeText(source), sourcePixels, sizeText(target), targetPixels));
  // A 1920 x 1080 target, at 2,073,600 pixels, is already over this limit and is logged as 2.1 MP.
  if (sheet.qualityLevel >= 4 && targetPixels > 2'000'000)
    diagnostics.info(fmt::format("[EXPORT_DIAG:HIGH_QUALITY_EXPORT] High/Maximum quality at {:.1f} MP - this will use significant memory for "
                                 "long videos",
                                 targetPixels / 1e6));
  EditorLog::exportUX().info(fmt::format("[EXPORT_CONFIG] UI -> Export mapping: format={} resPreset={} resSize={} fps={} quality={} mappedPreset={}",
                                         sheet.formatString, label, sizeText(target), sheet.frameRatePreset, sheet.qualityLevel,
                                         mappedExportPresetName(sheet)));

  // A preset asks for the target size itself; with no known source that size is 0 x 0, which no
  // writer can produce, so the export stops here with a message instead of failing mid-way.
  if (sheet.resolutionPreset != ExportSettings::ResolutionPreset::original && !(target.width > 0 && target.height > 0))
    return std::unexpected(ExportMappingRefusal{
        "unknown_source_size", "The size of the screen recording could not be read, so the export size cannot be worked out. Reopen the "
                               "project and try again."});

  const auto& s = input.settings;
  const auto& motion = s.motionSettings;
  VideoExportSettings out{};
  // Only this exact identifier selects QuickTime; any other stored text falls back to MPEG-4.
  out.exportFormat = sheet.formatString == "com.apple.quicktime-movie" ? ExportFileType::quickTimeMovie : ExportFileType::mpeg4;
  // For the original size the field keeps its initial value, so the computed canvas size is not
  // passed on as a requested resolution.
  if (sheet.resolutionPreset != ExportSettings::ResolutionPreset::original) out.outputResolution = target;
  out.customFrameRate = static_cast<float>(sheet.frameRatePreset);
  out.targetVideoBitrate = plan.plannedBitsPerSecond;
  out.targetAudioBitrate = audioBitrate;
  // Every codec but HEVC is exported as H.264, the ProRes placeholder included. This agrees with
  // the bitrate plan, which lowers the rate for HEVC alone.
  out.outputCodec = sheet.codec == ExportSettings::Codec::hevc ? VideoCodec::hevc : VideoCodec::h264;
  switch (sheet.colorMode) {
    case ExportSettings::ColorMode::automatic: out.colorMode = ExportColorMode::automatic; break;
    case ExportSettings::ColorMode::standard: out.colorMode = ExportColorMode::standard; break;
    case ExportSettings::ColorMode::displayP3: out.colorMode = ExportColorMode::displayP3; break;
  }
  out.useSoftwareEncoding = false;
  out.aspectRatioOption = input.aspectRatioOption;
  out.backgroundType = enumOr(s.backgroundType, VideoBackgroundType::wallpaper);
  out.solidBackgroundColor = Color::fromHex(s.solidColor.hex);
  out.gradientStartColor = Color::fromHex(s.gradientStartColor.hex);
  out.gradientEndColor = Color::fromHex(s.gradientEndColor.hex);
  out.predefinedWallpaperNameInBundle = s.wallpaperBundle;
  out.userCustomWallpaperURL = s.wallpaperUserURL;
  out.videoCardPaddingPercent = s.paddingPercent;
  out.videoCardCornerRadiusPercent = s.cornerRadiusPercent;
  out.shadowStyle = enumOr(s.shadowStyle, ShadowStyle::medium);
  out.isWatermarkEnabled = input.watermark.isEnabled;
  out.watermarkImageData = input.watermark.imageData;
  out.watermarkPosition = input.watermark.position;
  out.watermarkScalePercent = input.watermark.scalePercent;
  out.watermarkOpacityPercent = input.watermark.opacityPercent;
  out.watermarkMarginPercent = input.watermark.marginPercent;
  out.customCursorScale = s.customCursorScale;
  out.motionStyle = motion.motionStyle();
  out.zoomInSpeed = motion.zoomInSpeed;
  out.zoomOutSpeed = motion.zoomOutSpeed;
  out.panSpeed = motion.panSpeed;
  out.cameraResponse = motion.cameraResponse;
  out.motionBlur = motion.motionBlur;
  out.zoomLevelUnits = motion.zoomLevelUnits;
  out.cameraBehaviorMode = motion.cameraBehaviorMode;
  out.cameraMotionLevel = motion.cameraMotionLevel();
  // Zoom and pan levels go through a resolving call, while the cursor level below is taken as
  // stored.
  out.motionZoomLevel = motion.resolvedZoomMotion();
  out.motionPanLevel = motion.resolvedPanMotion();
  out.motionCursorLevel = motion.cursorMotion;
  out.cursorBlur = motion.cursorBlur;
  out.cursorSmoothingDisabled = motion.cursorSmoothingDisabled;
  out.sourceCropSettings = s.sourceCropSettings;
  out.cursorClickEffectsSettings = s.cursorClickEffectsSettings;
  out.enableZoom = input.zoomEffectsEnabled;
  out.enableCursor = s.showCursor;
  // With zoom effects off the regions are left out as well, so the settings do not carry zooms
  // that the flag says are disabled.
  if (input.zoomEffectsEnabled) out.zoomRegions = input.zoomRegions;
  out.editorCameraSettings = s.cameraSettings;
  out.selectedVariantInput = input.selectedVariantInput;
  out.renderedSourceRanges = enabledSourceRanges(input.segments);
  out.autoDuckEnabled = audio.autoDuckEnabled;
  // These two conditions must stay the same as those in plannedAudioBitrate, so that the audio
  // bitrate is zero exactly when both sources are off.
  out.isSystemAudioEnabled = sheet.includeAudio && audio.isSystemEnabled;
  out.isMicAudioEnabled = sheet.includeAudio && audio.isMicEnabled;
  out.systemGainPercent = audio.systemGainPercent;
  out.micGainPercent = audio.micGainPercent;
  // With the feature off, overlay choices stored in the project are replaced by the defaults and
  // do not reach the export.
  out.keyboardOverlaySettings = input.keyboardOverlayFeatureEnabled ? s.keyboardOverlaySettings : KeyboardOverlaySettings::defaults();
  return out;
}

}  // namespace qf
