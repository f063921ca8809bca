/*
 * Takes an export sheet through refusal checks, settings mapping, the save panel and the hand-over
 * to the exporter, stopping at the first step that does not succeed. The result tells the outcomes
 * apart: `refusal` is set when a check or the mapping says no, settings without a destination mean
 * that no path was chosen, and a destination means the run was handed over if there is an
 * exporter. GIF sheets branch off after the crop and busy checks and map an intermediate video
 * instead. No project state is kept between calls, so `Project` has to describe the moment of the
 * call.
 */
#include "editor/EditorExportHandoff.h"

#include "editor/EditorLog.h"
#include "project/PackageFile.h"
#include "platform/system/Files.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/TelemetryValue.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace qf {

namespace fs = std::filesystem;

namespace {

// Coarse text for analytics, with inclusive upper bounds: 4 gives "2-4", 5 gives "5-20", and zero
// or a negative count gives "0".
std::string countBucket(std::int64_t count) {
  if (count <= 0) return "0";
  if (count == 1) return "1";
  if (count <= 4) return "2-4";
  if (count <= 20) return "5-20";
  return "21+";
}

std::string lowercase(std::string text) {
  // The `unsigned char` parameter matters: `std::tolower` is undefined for negative values, which
  // a plain `char` can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Only the QuickTime identifier selects a .mov file; any other format string, even an empty one,
// counts as MPEG-4.
bool isMpeg4(const ExportSettings& sheet) { return sheet.formatString != "com.apple.quicktime-movie"; }

// Shared by the sheet and save panel events, so they carry the same keys. In GIF mode the format,
// resolution and codec are still the sheet's video choices, not those of the GIF.
Json sheetProperties(const ExportSettings& sheet) {
  return Json{{"mode", sheet.mode == ExportSettings::Mode::gif ? "gif" : "video"},
              {"format", isMpeg4(sheet) ? "mp4" : "mov"},
              {"resolution_preset", std::string(resolutionLabel(sheet.resolutionPreset))},
              {"frame_rate", sheet.frameRatePreset},
              {"quality", sheet.qualityLevel},
              {"codec", std::string(codecName(sheet.codec))}};
}

}  // namespace

EditorExportHandoff::EditorExportHandoff(Context context) : context_(std::move(context)) {}

void EditorExportHandoff::capture(std::string_view event, Json properties) const {
  if (context_.capture) context_.capture(event, std::move(properties));
}

void EditorExportHandoff::breadcrumb(std::string_view category, std::string_view message, const Json& data) const {
  if (context_.breadcrumb) context_.breadcrumb(category, message, data);
}

std::string EditorExportHandoff::defaultFileName(const ExportSettings& sheet, Date now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  // Local time, always 22 characters, such as a date followed by " at 09.05.07", so it fits the
  // buffer. The dots in it mean that only the last dot of the whole name starts the extension.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d at %H.%M.%S", &local);
  return fmt::format("Quillframe-{}{}", stamp, isMpeg4(sheet) ? ".mp4" : ".mov");
}

fs::path EditorExportHandoff::forcedExtension(const fs::path& url, const ExportSettings& sheet) {
  const std::string expected = isMpeg4(sheet) ? "mp4" : "mov";
  const std::string current = url.extension().string();
  // Case is ignored, so "clip.MP4" stays as the user typed it, while "clip.mov" for an MPEG-4
  // sheet becomes "clip.mp4" and "clip" gains the extension.
  if (lowercase(current) == "." + expected) return url;
  fs::path result = url;
  result.replace_extension(expected);
  return result;
}

GIFExporter::Settings EditorExportHandoff::gifSettings(const ExportSettings& sheet) {
  using P = ExportSettings::ResolutionPreset;
  // The preset only picks a pixel width: p720 gives 640, p1080 gives 800 and each other preset
  // gives 1080.
  const int width = sheet.gifSize == P::p720 ? 640 : sheet.gifSize == P::p1080 ? 800 : 1080;
  return GIFExporter::Settings::from(sheet, width);
}

// Overrides are applied twice: on a copy of the sheet before the mapping, and on the mapped result
// afterwards for fields that the mapping may fill from the project. A refusal from the mapping is
// passed on unchanged.
std::expected<VideoExportSettings, ExportMappingRefusal> EditorExportHandoff::gifIntermediateSettings(const ExportSettings& sheet, const Project& project) {
  // The intermediate is a plain H.264 MPEG-4 at the GIF's size and rate, planned at quality 3.
  ExportSettings video = sheet;
  video.mode = ExportSettings::Mode::video;
  video.formatString = "public.mpeg-4";
  video.resolutionPreset = sheet.gifSize;
  video.frameRatePreset = sheet.gifFPS;
  video.qualityLevel = 3;
  video.codec = ExportSettings::Codec::h264;
  video.colorMode = ExportSettings::ColorMode::standard;
  video.includeAudio = false;
  auto mapped = mapExportSettings(project.mappingInput(video));
  if (!mapped) return mapped;
  // Sets the GIF rate directly on the result, so it does not depend on how the mapping treats the
  // preset.
  mapped->customFrameRate = static_cast<float>(sheet.gifFPS);
  mapped->colorMode = ExportColorMode::standard;
  mapped->useSoftwareEncoding = false;
  mapped->targetAudioBitrate = 0;
  mapped->autoDuckEnabled = false;
  mapped->isSystemAudioEnabled = false;
  mapped->isMicAudioEnabled = false;
  mapped->systemGainPercent = 0;
  mapped->micGainPercent = 0;
  // With the zoom switch off the regions stay in the project but must not reach the GIF's
  // intermediate video.
  if (!project.zoomEffectsEnabled) mapped->zoomRegions.clear();
  return mapped;
}

EditorExportHandoff::StartResult EditorExportHandoff::startGIF(const ExportSettings& sheet, const Project& project) {
  StartResult result;
  EditorLog::exportUX().info("[GIF_EXPORT] Starting GIF export flow");
  const auto gif = gifSettings(sheet);
  // Mapped before the save panel opens, so a refusal comes before the user is asked for a
  // location.
  auto intermediate = gifIntermediateSettings(sheet, project);
  if (!intermediate) {
    blocked(intermediate.error().reason, 0, project.hasCameraTrack);
    result.refusal = intermediate.error().message;
    return result;
  }
  result.settings = *intermediate;
  std::string name = defaultFileName(sheet, currentDate());
  // Cuts at the last dot, so "at 09.05.07.mp4" becomes "at 09.05.07.gif" and the dots in the time
  // survive.
  name = name.substr(0, name.rfind('.')) + ".gif";
  capture("export_save_panel_opened", sheetProperties(sheet));
  // An unset `chooseLocation` is treated like a cancelled panel.
  const auto chosen = context_.chooseLocation ? context_.chooseLocation(name, sheet) : std::nullopt;
  if (!chosen) {
    capture("export_save_panel_cancelled", sheetProperties(sheet));
    EditorLog::exportUX().info("[GIF_EXPORT] User cancelled save panel");
    return result;
  }
  capture("export_save_panel_confirmed", sheetProperties(sheet));
  fs::path destination = *chosen;
  if (lowercase(destination.extension().string()) != ".gif") destination.replace_extension("gif");
  result.destination = destination;
  // Both setting groups travel together: `gif` for the final file and `intermediate` for the video
  // it is made from.
  if (context_.exporter)
    context_.exporter->startGIFExport(EditorGIFExportRequest{sheet, gif, *intermediate, destination, context_.editorSessionID});
  return result;
}

// Reports a refusal without setting one; the caller fills `refusal` itself. Analytics gets the
// bucketed count, the log the exact one: 7 ranges are sent as "5-20" and logged as 7.
void EditorExportHandoff::blocked(const std::string& reason, std::int64_t missingRangeCount, bool hasCameraTrack) {
  capture("export_blocked", Json{{"reason", reason}, {"missing_ranges", countBucket(missingRangeCount)}, {"has_camera_media", hasCameraTrack}});
  EditorLog::exportUX().notice(fmt::format("[EXPORT_BLOCKED] reason={} ranges={}", reason, missingRangeCount));
}

EditorExportHandoff::StartResult EditorExportHandoff::start(const ExportSettings& sheet, const Project& project) {
  StartResult result;
  // Checked before the busy flag, so when both hold the user is told about the crop.
  if (project.isAdjustingSourceCrop) {
    blocked("crop_editing", 0, project.hasCameraTrack);
    result.refusal = "Apply or cancel the crop before exporting.";
    return result;
  }
  if (project.isExportBlockingEdits) {
    blocked("editing_disabled", 0, project.hasCameraTrack);
    result.refusal = "An export is already being prepared or written.";
    return result;
  }
  if (sheet.mode == ExportSettings::Mode::gif) return startGIF(sheet, project);

  // `mappingInput` and `missingCameraRanges` are called without a check, and an empty
  // `std::function` throws, so the caller must set both.
  ExportMappingInput input = project.mappingInput(sheet);
  if (const auto missing = project.missingCameraRanges(); !missing.empty()) {
    blocked("layout_needs_camera", static_cast<std::int64_t>(missing.size()), project.hasCameraTrack);
    breadcrumb("export", "Export refused: layout needs camera media", Json{{"missing_ranges", missing.size()}});
    // The ranges are returned along with the text, and the fallback keeps `refusal` set even if no
    // message is produced for them.
    result.refusal = LayoutCameraAvailability::message(missing, project.hasCameraTrack).value_or("Camera media is needed for this export");
    result.missingCameraRanges = missing;
    return result;
  }
  auto mapped = mapExportSettings(input);
  if (!mapped) {
    blocked(mapped.error().reason, 0, project.hasCameraTrack);
    result.refusal = mapped.error().message;
    return result;
  }
  // Stored before the panel opens, so a cancelled export still returns its mapped settings, with
  // no destination.
  result.settings = *mapped;

  const auto chosen =
      context_.chooseLocation ? context_.chooseLocation(defaultFileName(sheet, currentDate()), sheet) : std::nullopt;
  if (!chosen) {
    capture("export_save_panel_cancelled", sheetProperties(sheet));
    breadcrumb("export.pipeline", "User cancelled the save panel.", Json::object());
    return result;
  }
  capture("export_save_panel_confirmed", sheetProperties(sheet));
  const fs::path destination = forcedExtension(*chosen, sheet);
  result.destination = destination;

  // The facts a crash during the export should carry.
  breadcrumb("export.pipeline", "User confirmed save location. Preparing export data.", Json{{"destination_url", destination.string()}});
  EditorLog::exportUX().info("[PRE-EXPORT] Assembling export data for crash reporting.");
  // Stays 0 when there is no cursor file, it cannot be read within the size limit, it does not
  // parse, or "events" is not an array. The count is only diagnostic, so none of these stops the
  // export.
  std::int64_t cursorEvents = 0;
  if (project.cursorDataURL) {
    if (auto bytes = PackageFile::read(*project.cursorDataURL, PackageFile::kMaxCursorDataBytes); bytes) {
      if (auto json = parseJson(*bytes); json && json->contains("events") && (*json)["events"].is_array())
        cursorEvents = static_cast<std::int64_t>((*json)["events"].size());
    }
  }
  const Json primitives{{"zoom_region_count", mapped->zoomRegions.size()},
                        {"cursor_event_count", cursorEvents},
                        {"is_watermark_enabled", mapped->isWatermarkEnabled},
                        {"has_camera_track", project.hasCameraTrack},
                        {"background_type", std::string(toString(mapped->backgroundType))}};
  // Attached before the exporter starts, so a crash during the run already has these facts. The
  // lambda captures by reference and uses the local `primitives`.
  if (CrashReporting::shared().isEnabled())
    CrashReporting::shared().configureScope(
        [&](CrashScope& scope) { CrashReporting::setContext(scope, telemetryPropertiesFromJson(primitives), "export_primitives"); });
  EditorLog::exportUX().info("[PRE-EXPORT] Attached 'export_primitives' context.");
  breadcrumb("export.pipeline", "Primitive context attached.", primitives);
  // Each run gets a new random id, while the editor session id stays the same across the exports
  // of this object.
  if (context_.exporter)
    context_.exporter->startVideoExport(EditorExportRequest{*mapped, destination, context_.editorSessionID, Uuid::random().toLowerString()});
  return result;
}

void EditorExportHandoff::sheetCancelled() { capture("export_settings_cancelled", Json::object()); }

EditorExportHandoff::StartResult EditorExportHandoff::sheetConfirmed(const ExportSettings& sheet, const Project& project) {
  // Sent before the checks, so a confirmed sheet whose export is then refused still has its event.
  capture("export_settings_confirmed", sheetProperties(sheet));
  return start(sheet, project);
}

}  // namespace qf
