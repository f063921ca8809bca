// The session's side of an export: the checks that refuse one, the mapping to the settings it
// runs with, the destination, the hand-over, the players around it, and the audio review after it.
#include "editor/EditorLog.h"
#include "editor/EditorSession.h"
#include "model/FileUrl.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/TelemetryValue.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace qf {

namespace fs = std::filesystem;

namespace {

std::string countBucket(std::int64_t count) {
  if (count <= 0) return "0";
  if (count == 1) return "1";
  if (count <= 4) return "2-4";
  if (count <= 20) return "5-20";
  return "21+";
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool isMpeg4(const ExportSettings& sheet) { return sheet.formatString != "com.apple.quicktime-movie"; }

Json sheetProperties(const ExportSettings& sheet) {
  return Json{{"mode", sheet.mode == ExportSettings::Mode::gif ? "gif" : "video"},
              {"format", isMpeg4(sheet) ? "mp4" : "mov"},
              {"resolution_preset", std::string(resolutionLabel(sheet.resolutionPreset))},
              {"frame_rate", sheet.frameRatePreset},
              {"quality", sheet.qualityLevel},
              {"codec", std::string(codecName(sheet.codec))}};
}

}  // namespace

std::string EditorSession::defaultExportFileName(const ExportSettings& sheet, Date now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d at %H.%M.%S", &local);
  return fmt::format("Quillframe-{}{}", stamp, isMpeg4(sheet) ? ".mp4" : ".mov");
}

fs::path EditorSession::forcedExportExtension(const fs::path& url, const ExportSettings& sheet) {
  const std::string expected = isMpeg4(sheet) ? "mp4" : "mov";
  const std::string current = url.extension().string();
  if (lowercase(current) == "." + expected) return url;
  fs::path result = url;
  result.replace_extension(expected);
  return result;
}

void EditorSession::exportBlocked(const std::string& reason, std::int64_t missingRangeCount) {
  capture("export_blocked", Json{{"reason", reason}, {"missing_ranges", countBucket(missingRangeCount)}, {"has_camera_media", hasCameraTrack_}});
  EditorLog::exportUX().notice(fmt::format("[EXPORT_BLOCKED] reason={} ranges={}", reason, missingRangeCount));
}

ExportMappingInput EditorSession::exportMappingInput(const ExportSettings& sheet) const {
  ExportMappingInput input;
  input.sheet = sheet;
  input.effectiveSourceVideoSize = sourceVideoSize_.value_or(Size{0, 0});
  input.aspectRatioOption = aspectRatioOptionFromRawValue(settings_.aspectRatioOption).value_or(AspectRatioOption::auto_);
  input.settings = settings_;
  input.watermark.isEnabled = settings_.watermarkEnabled;
  input.watermark.position = fromString<WatermarkPosition>(settings_.watermarkPosition).value_or(WatermarkPosition::bottomRight);
  input.watermark.scalePercent = settings_.watermarkScalePercent;
  input.watermark.opacityPercent = settings_.watermarkOpacityPercent;
  input.watermark.marginPercent = settings_.watermarkMarginPercent;
  input.zoomRegions = zoomRegions_;
  input.zoomEffectsEnabled = zoomEffectsEnabled_;
  input.segments = segmentManager_->segments();
  input.audio = editorAudioState_;
  input.keyboardOverlayFeatureEnabled = application_.keyboardOverlayFeatureEnabled;
  return input;
}

EditorSession::ExportStartResult EditorSession::startExport(const ExportSettings& sheet) {
  auto breadcrumb = [this](std::string_view category, std::string_view message, const Json& data) {
    if (options_.telemetry.addBreadcrumb) options_.telemetry.addBreadcrumb(category, message, data);
  };
  ExportStartResult result;
  if (isAdjustingSourceCrop) {
    exportBlocked("crop_editing", 0);
    result.refusal = "Apply or cancel the crop before exporting.";
    return result;
  }
  if (isExportBlockingEdits) {
    exportBlocked("editing_disabled", 0);
    result.refusal = "An export is already being prepared or written.";
    return result;
  }
  if (sheet.mode == ExportSettings::Mode::gif) {
    const auto chosen = options_.panels.chooseExportLocation ? options_.panels.chooseExportLocation("Quillframe.gif", sheet) : std::nullopt;
    if (!chosen) return result;
    result.destination = *chosen;
    if (options_.exporter) options_.exporter->startGIFExport(sheet, *chosen);
    return result;
  }

  auto mapped = mapExportSettings(exportMappingInput(sheet));
  if (!mapped) {
    exportBlocked(mapped.error().reason, 0);
    result.refusal = mapped.error().message;
    return result;
  }
  result.settings = *mapped;

  const auto chosen =
      options_.panels.chooseExportLocation ? options_.panels.chooseExportLocation(defaultExportFileName(sheet, currentDate()), sheet) : std::nullopt;
  if (!chosen) {
    capture("export_save_panel_cancelled", sheetProperties(sheet));
    breadcrumb("export.pipeline", "User cancelled the save panel.", Json::object());
    return result;
  }
  capture("export_save_panel_confirmed", sheetProperties(sheet));
  const fs::path destination = forcedExportExtension(*chosen, sheet);
  result.destination = destination;

  // The facts a crash during the export should carry.
  breadcrumb("export.pipeline", "User confirmed save location. Preparing export data.", Json{{"destination_url", destination.string()}});
  EditorLog::exportUX().info("[PRE-EXPORT] Assembling export data for crash reporting.");
  std::int64_t cursorEvents = 0;
  if (projectPaths_) {
    if (auto bytes = readFile(projectPaths_->cursorDataURL, 256ull * 1024 * 1024); bytes) {
      if (auto json = parseJson(*bytes); json && json->contains("events") && (*json)["events"].is_array())
        cursorEvents = static_cast<std::int64_t>((*json)["events"].size());
    }
  }
  const Json primitives{{"zoom_region_count", mapped->zoomRegions.size()},
                        {"cursor_event_count", cursorEvents},
                        {"is_watermark_enabled", mapped->isWatermarkEnabled},
                        {"has_camera_track", hasCameraTrack_},
                        {"background_type", std::string(toString(mapped->backgroundType))}};
  if (CrashReporting::shared().isEnabled())
    CrashReporting::shared().configureScope(
        [&](CrashScope& scope) { CrashReporting::setContext(scope, telemetryPropertiesFromJson(primitives), "export_primitives"); });
  EditorLog::exportUX().info("[PRE-EXPORT] Attached 'export_primitives' context.");
  breadcrumb("export.pipeline", "Primitive context attached.", primitives);
  if (options_.exporter)
    options_.exporter->startVideoExport(EditorExportRequest{*mapped, destination, editorSessionID_, Uuid::random().toLowerString()});
  return result;
}

void EditorSession::releasePreviewPlayersForExport() {
  if (options_.players) exportPlaybackSnapshot_ = options_.players->releaseForExport();
}

void EditorSession::restorePreviewPlayersAfterExport() {
  if (options_.players && exportPlaybackSnapshot_) options_.players->restoreAfterExport(*exportPlaybackSnapshot_);
  exportPlaybackSnapshot_.reset();
}

void EditorSession::handleExportCompleted(const fs::path& exportURL, const ExportAudioHealth& health) {
  const auto url = FileUrl::fromPath(fs::absolute(exportURL));
  ExportAudioReview review{url ? url->toString() : exportURL.string(), health, false};
  exportAudioReview_ = review;
  saveExportAudioReview(review, std::nullopt, false);
}

void EditorSession::saveExportAudioReview(const ExportAudioReview& review, const std::optional<fs::path>& packageURL, bool force) {
  const auto package = packageURL ? packageURL : projectPaths_ ? std::optional(projectPaths_->packageURL) : std::nullopt;
  if (!force && !application_.autosaveEnabled) {
    exportAudioReviewError_.reset();
    return;
  }
  const bool written = package && writeExportAudioReview(review, *package).has_value();
  exportAudioReviewError_ = written ? std::nullopt : review.saveFailureMessage();
}

void EditorSession::dismissExportAudioReview() {
  if (!exportAudioReview_) return;
  auto review = *exportAudioReview_;
  review.dismissed = true;
  exportAudioReview_ = review;
  saveExportAudioReview(review, std::nullopt, false);
}

void EditorSession::openExportedFile(const std::string& exportURL) {
  constexpr std::string_view kUnsupported = "The saved export location is not a supported local video file.";
  constexpr std::string_view kGone = "The exported file could not be opened. It may have been moved or removed.";
  // The review file is outside input: only a local file with a video or GIF extension is handed
  // to the desktop, never a folder, a link, a device or another scheme.
  const auto url = FileUrl::fromString(exportURL);
  const std::string extension = url ? lowercase(url->path.extension().string()) : std::string();
  if (!url || (extension != ".mp4" && extension != ".mov" && extension != ".m4v" && extension != ".gif")) {
    EditorLog::exportUX().error("[EXPORT_REVIEW] Ignored an export location that is not a local video file.");
    exportAudioReviewError_ = std::string(kUnsupported);
    return;
  }
  std::error_code ec;
  const auto status = fs::symlink_status(url->path, ec);
  if (!fs::exists(status)) {
    exportAudioReviewError_ = std::string(kGone);
    return;
  }
  if (!fs::is_regular_file(status)) {
    EditorLog::exportUX().error("[EXPORT_REVIEW] Ignored an export location that is not a regular file.");
    exportAudioReviewError_ = std::string(kUnsupported);
    return;
  }
  if (!options_.openLocalFile(url->path)) exportAudioReviewError_ = std::string(kGone);
}

}  // namespace qf
