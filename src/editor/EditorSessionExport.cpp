// The session's side of an export: the checks that refuse one, the mapping to the settings it
// runs with, the destination, the hand-over, the players around it, and the audio review after it.
#include "editor/EditorLog.h"
#include "editor/EditorSession.h"
#include "export/ExportColorProfiles.h"
#include "model/FileUrl.h"
#include "model/SegmentMapping.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieReader.h"
#include "platform/system/DetachedThread.h"
#include "platform/system/FileManagerReveal.h"
#include "platform/system/Files.h"
#include "platform/system/MemoryDiagnostics.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/TelemetryValue.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ctime>

namespace qf {

namespace fs = std::filesystem;

namespace {

// Turns an exact count into a coarse text range for telemetry, so 3 becomes "2-4" and 21 becomes
// "21+". Zero and negative counts share "0", so the caller need not clamp first.
std::string countBucket(std::int64_t count) {
  if (count <= 0) return "0";
  if (count == 1) return "1";
  if (count <= 4) return "2-4";
  if (count <= 20) return "5-20";
  return "21+";
}

// The lambda takes `unsigned char` because `std::tolower` is undefined for negative values, which
// a plain `char` can hold for bytes of a non-ASCII name. It works byte by byte, which is enough
// for the ASCII extensions compared here.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// MP4 is the fallback: any format string other than the QuickTime one counts as MPEG-4. The file
// name, the forced extension and the telemetry all ask this one function, so they agree on the
// container.
bool isMpeg4(const ExportSettings& sheet) { return sheet.formatString != "com.apple.quicktime-movie"; }

// The properties shared by the export events. A GIF sheet differs in `mode` only: format,
// resolution, frame rate and codec still come from the sheet's video fields, not from `gifSize` or
// `gifFPS`.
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
  // The stamp is local time, and `localtime_r` fills the caller's own `tm` instead of the shared
  // static buffer of `localtime`.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  // Dots separate the time fields because a colon is not allowed in file names on some file
  // systems. An export at five past two in the afternoon gets a stamp ending in "at 14.05.00".
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d at %H.%M.%S", &local);
  return fmt::format("Quillframe-{}{}", stamp, isMpeg4(sheet) ? ".mp4" : ".mov");
}

fs::path EditorSession::forcedExportExtension(const fs::path& url, const ExportSettings& sheet) {
  // Compares without regard to case and leaves a matching name as the user typed it: "clip.MOV"
  // stays for a QuickTime sheet, while "clip.mp4" becomes "clip.mov". `replace_extension` supplies
  // the dot itself, and a name without an extension gains one.
  const std::string expected = isMpeg4(sheet) ? "mp4" : "mov";
  const std::string current = url.extension().string();
  if (lowercase(current) == "." + expected) return url;
  fs::path result = url;
  result.replace_extension(expected);
  return result;
}

// Gathers a copy of the session's state for the mapping, so the mapped settings are a snapshot
// that later edits do not change. It needs a segment manager, and it reads the watermark image
// from disk on each call through `exportWatermarkConfiguration`.
ExportMappingInput EditorSession::exportMappingInput(const ExportSettings& sheet) const {
  ExportMappingInput input;
  input.sheet = sheet;
  // A size that is not known yet is passed as 0 by 0, and an aspect ratio text that no option
  // matches falls back to automatic, so the mapping receives a value for both.
  input.effectiveSourceVideoSize = sourceVideoSize_.value_or(Size{0, 0});
  input.aspectRatioOption = aspectRatioOptionFromRawValue(settings_.aspectRatioOption).value_or(AspectRatioOption::auto_);
  input.settings = settings_;
  input.watermark = exportWatermarkConfiguration();
  // The regions go in unfiltered together with the switch, so a project with zoom turned off still
  // hands its regions to the mapping.
  input.zoomRegions = zoomRegions_;
  input.zoomEffectsEnabled = zoomEffectsEnabled_;
  input.segments = segmentManager_->segments();
  input.audio = editorAudioState_;
  input.keyboardOverlayFeatureEnabled = application_.keyboardOverlayFeatureEnabled;
  input.selectedVariantInput = selectedVariantRenderInput_;
  return input;
}

GIFExporter::Settings EditorSession::gifExporterSettings(const ExportSettings& sheet) {
  using P = ExportSettings::ResolutionPreset;
  // The GIF's pixel width is smaller than its preset's name suggests: 640 for the 720 preset, 800
  // for the 1080 preset, and 1080 for every other one.
  const int width = sheet.gifSize == P::p720 ? 640 : sheet.gifSize == P::p1080 ? 800 : 1080;
  return GIFExporter::Settings::from(sheet, width);
}

std::expected<VideoExportSettings, ExportMappingRefusal> EditorSession::makeGIFIntermediateSettings(const ExportSettings& sheet) const {
  // The intermediate is a plain H.264 MPEG-4 at the GIF's size and rate, planned at quality 3.
  ExportSettings video = sheet;
  // The mode becomes video because the copy goes through the same mapping as a normal export.
  // Overriding the sheet first lets the mapping plan with the GIF's size and rate, while the
  // overrides after it settle fields of the mapped result.
  video.mode = ExportSettings::Mode::video;
  video.formatString = "public.mpeg-4";
  video.resolutionPreset = sheet.gifSize;
  video.frameRatePreset = sheet.gifFPS;
  video.qualityLevel = 3;
  video.codec = ExportSettings::Codec::h264;
  video.colorMode = ExportSettings::ColorMode::standard;
  video.includeAudio = false;
  auto mapped = mapExportSettings(exportMappingInput(video));
  // A refusal of the mapping is passed on unchanged, so the GIF flow reports the same reason and
  // message as a video export would.
  if (!mapped) return mapped;
  // Sets the exact GIF rate on the result, so a sheet at 15 frames per second yields an
  // intermediate at 15.0 whatever rate the mapping settled on.
  mapped->customFrameRate = static_cast<float>(sheet.gifFPS);
  mapped->colorMode = ExportColorMode::standard;
  mapped->useSoftwareEncoding = false;
  // The mapping also received the project's audio state and settings, so the sound is switched off
  // here field by field: bitrate, ducking, both sources and both gains.
  mapped->targetAudioBitrate = 0;
  mapped->autoDuckEnabled = false;
  mapped->isSystemAudioEnabled = false;
  mapped->isMicAudioEnabled = false;
  mapped->systemGainPercent = 0;
  mapped->micGainPercent = 0;
  // With the zoom switch off the regions are removed from the result itself, so the intermediate
  // video has none to apply.
  if (!zoomEffectsEnabled_) mapped->zoomRegions.clear();
  return mapped;
}

// Reached from `startExport` after its crop and busy checks. It maps the intermediate before the
// save panel opens, so a refused export never asks for a location, then hands the sheet, the GIF
// settings, the intermediate settings and the destination to the exporter as one request.
EditorSession::ExportStartResult EditorSession::startGIFExport(const ExportSettings& sheet) {
  ExportStartResult result;
  EditorLog::exportUX().info("[GIF_EXPORT] Starting GIF export flow");
  const auto gif = gifExporterSettings(sheet);
  auto intermediate = makeGIFIntermediateSettings(sheet);
  if (!intermediate) {
    exportBlocked(intermediate.error().reason, 0);
    result.refusal = intermediate.error().message;
    return result;
  }
  result.settings = *intermediate;
  std::string name = defaultExportFileName(sheet, currentDate());
  // Cuts at the last dot, so the dots inside the time stay: a name ending in "14.05.00.mp4"
  // becomes "14.05.00.gif". The default name ends in .mp4 or .mov, so a dot is there to find.
  name = name.substr(0, name.rfind('.')) + ".gif";
  capture("export_save_panel_opened", sheetProperties(sheet));
  const auto chosen = options_.panels.chooseExportLocation ? options_.panels.chooseExportLocation(name, sheet) : std::nullopt;
  // A missing panel and a cancelled one both arrive here as no choice. The result then carries
  // settings but neither a destination nor a refusal, which is how a caller tells a cancelled
  // export from a refused one.
  if (!chosen) {
    capture("export_save_panel_cancelled", sheetProperties(sheet));
    EditorLog::exportUX().info("[GIF_EXPORT] User cancelled save panel");
    return result;
  }
  capture("export_save_panel_confirmed", sheetProperties(sheet));
  fs::path destination = *chosen;
  // `forcedExportExtension` knows only the two video containers, so the GIF extension is enforced
  // here. A name ending in ".GIF" is kept as chosen.
  if (lowercase(destination.extension().string()) != ".gif") destination.replace_extension("gif");
  result.destination = destination;
  if (options_.exporter)
    options_.exporter->startGIFExport(EditorGIFExportRequest{sheet, gif, *intermediate, destination, editorSessionID_});
  return result;
}

// Reports a refusal twice at different precision: the telemetry event gets the bucketed count, the
// local log the exact one. Three missing ranges are sent as "2-4" and logged as 3. Refusals not
// about camera ranges pass 0.
void EditorSession::exportBlocked(const std::string& reason, std::int64_t missingRangeCount) {
  capture("export_blocked", Json{{"reason", reason}, {"missing_ranges", countBucket(missingRangeCount)}, {"has_camera_media", hasCameraTrack_}});
  EditorLog::exportUX().notice(fmt::format("[EXPORT_BLOCKED] reason={} ranges={}", reason, missingRangeCount));
}

// The checks run from cheap flags to work on the media, and all of them come before the save
// panel, so the user is not asked for a file that could not be written. Each refusal returns its
// message in `refusal`; a cancelled panel leaves that empty.
EditorSession::ExportStartResult EditorSession::startExport(const ExportSettings& sheet) {
  // The breadcrumb sink is optional, so the emptiness check lives in this one lambda instead of at
  // each call.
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
  // GIFs branch off only after the crop and busy checks, which therefore hold for both kinds of
  // export.
  if (sheet.mode == ExportSettings::Mode::gif) return startGIFExport(sheet);

  ExportMappingInput input = exportMappingInput(sheet);
  input.selectedVariantInput = selectedVariantRenderInput_;
  // Looks for stretches of the output where the layout needs the camera but no camera media covers
  // them. The ranges travel back in the result, so the caller can point at them as well as show
  // the message.
  if (const auto missing = missingCameraRanges(selectedVariantRenderInput_.get()); !missing.empty()) {
    exportBlocked("layout_needs_camera", static_cast<std::int64_t>(missing.size()));
    breadcrumb("export", "Export refused: layout needs camera media", Json{{"missing_ranges", missing.size()}});
    result.refusal = LayoutCameraAvailability::message(missing, hasCameraTrack_).value_or("Camera media is needed for this export");
    result.missingCameraRanges = missing;
    return result;
  }
  auto mapped = mapExportSettings(input);
  if (!mapped) {
    exportBlocked(mapped.error().reason, 0);
    result.refusal = mapped.error().message;
    return result;
  }
  // Stored before the panel opens, so the mapped settings are in the result even when the user
  // then cancels.
  result.settings = *mapped;

  const auto chosen =
      options_.panels.chooseExportLocation ? options_.panels.chooseExportLocation(defaultExportFileName(sheet, currentDate()), sheet) : std::nullopt;
  if (!chosen) {
    capture("export_save_panel_cancelled", sheetProperties(sheet));
    breadcrumb("export.pipeline", "User cancelled the save panel.", Json::object());
    return result;
  }
  capture("export_save_panel_confirmed", sheetProperties(sheet));
  // The container was fixed by the sheet, so the chosen name is brought into line with it. The
  // corrected path, not the typed one, goes into the result and the request.
  const fs::path destination = forcedExportExtension(*chosen, sheet);
  result.destination = destination;

  // The facts a crash during the export should carry.
  breadcrumb("export.pipeline", "User confirmed save location. Preparing export data.", Json{{"destination_url", destination.string()}});
  EditorLog::exportUX().info("[PRE-EXPORT] Assembling export data for crash reporting.");
  // The count is diagnostic only: without a project, or with a cursor file that is unreadable,
  // malformed, over the 256 MiB read limit or without an `events` array, it stays 0 and the export
  // goes on.
  std::int64_t cursorEvents = 0;
  if (projectPaths_) {
    if (auto bytes = readFile(projectPaths_->cursorDataURL, 256ull * 1024 * 1024); bytes) {
      if (auto json = parseJson(*bytes); json && json->contains("events") && (*json)["events"].is_array())
        cursorEvents = static_cast<std::int64_t>((*json)["events"].size());
    }
  }
  // Built once and used twice, as the crash scope's context and as breadcrumb data, so both
  // describe the same export. The counts come from the mapped settings, not from the session's
  // lists.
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
  // Without an exporter the method still returns the settings and destination, so the mapping can
  // be exercised without a file being written. With one, each video export gets its own random
  // identifier beside the session's.
  if (options_.exporter)
    options_.exporter->startVideoExport(EditorExportRequest{*mapped, destination, editorSessionID_, Uuid::random().toLowerString()});
  return result;
}

// --- camera media a layout needs ---

std::optional<double> EditorSession::cameraMediaDuration() const {
  // Opens the movie again on each call, on the calling thread; nothing is cached. No value means
  // there is no camera, which the availability check can tell apart from a camera of unknown
  // length.
  if (!hasCameraTrack_ || !cameraURL_) return std::nullopt;
  const auto duration = MovieAsset(*cameraURL_).loadDuration();
  // A length that cannot be told is passed on as infinity; the availability check decides what it covers.
  if (!duration || !std::isfinite(duration->seconds()) || duration->seconds() <= 0) return std::numeric_limits<double>::infinity();
  return duration->seconds();
}

std::vector<LayoutCameraAvailability::MissingRange> EditorSession::missingCameraRanges(const SelectedVariantRenderInput* input) const {
  // Without a layout input or a segment manager the answer is empty, which `startExport` reads as
  // nothing missing.
  if (!input || !segmentManager_) return {};
  const auto segments = segmentManager_->segments();
  // The mappings relate the edited output to source time. A cut or retimed segment therefore
  // shifts which part of the camera movie is needed, and the check must use the same segments as
  // the total output duration beside it.
  const auto mappings = SegmentMapping::build(segments);
  return LayoutCameraAvailability::missingRanges(*input, mappings, cameraMediaDuration(), segmentManager_->totalOutputDuration());
}

// --- the export sheet ---

void EditorSession::prepareExportSheet() {
  // The token changes before anything else, even when there is no screen movie. Otherwise a probe
  // from an earlier opening could still answer and overwrite the `unknown` set just below.
  exportColorProbeToken_ = Uuid::random();
  if (!screenURL_) {
    exportColorSourceSummary_ = ExportColorSourceSummary::unknown;
    return;
  }
  exportColorSourceSummary_ = ExportColorSourceSummary::checking;
  probeExportSourceColors(*screenURL_, cameraURL_, exportColorProbeToken_);
}

// Reads the colour tags on a worker thread, because opening movies can block, and posts only the
// merged profile back. The thread works on its own copies of the paths and the token and touches
// no member until it is on the main thread again.
void EditorSession::probeExportSourceColors(const fs::path& screenURL, const std::optional<fs::path>& cameraURL, const Uuid& token) {
  startDetachedThread("editor.color-probe", [this, alive = std::weak_ptr<bool>(alive_), screenURL, cameraURL, token] {
    auto profileOf = [](const fs::path& movie) {
      const auto tags = loadExportVideoColorTags(movie);
      // A movie without colour tags counts as `unknown` instead of being assumed Rec. 709, and
      // that value takes part in the merge.
      return tags.empty() ? ExportSourceColorProfile::unknown : exportSourceColorProfile(tags);
    };
    std::vector<ExportSourceColorProfile> profiles{profileOf(screenURL)};
    // A camera movie that cannot be read or holds no picture is left out of the merge.
    if (cameraURL) {
      auto tracks = MovieAsset(*cameraURL).loadTracks();
      if (tracks && std::ranges::any_of(*tracks, [](const auto& track) { return track.mediaType == MediaType::video; }))
        profiles.push_back(profileOf(*cameraURL));
    }
    const auto merged = mergedExportColorProfile(profiles);
    postToMainThread([this, alive, merged, token] {
      // The liveness check must come first, because reading the token already touches the session.
      // Both run on the main thread, where the session is also used and closed, so it cannot go
      // away between the check and the assignment.
      if (alive.expired() || exportColorProbeToken_ != token) return;
      using S = ExportColorSourceSummary;
      switch (merged) {
        case ExportSourceColorProfile::rec709: exportColorSourceSummary_ = S::rec709; break;
        case ExportSourceColorProfile::displayP3: exportColorSourceSummary_ = S::displayP3; break;
        case ExportSourceColorProfile::rec2020SDR: exportColorSourceSummary_ = S::rec2020SDR; break;
        case ExportSourceColorProfile::hdr: exportColorSourceSummary_ = S::hdr; break;
        case ExportSourceColorProfile::unknown: exportColorSourceSummary_ = S::unknown; break;
      }
    });
  });
}

// Answers false as well when there is no screen movie or its tracks cannot be loaded, so false
// does not prove that the recording is silent. The movie is opened on each call.
bool EditorSession::screenRecordingHasAudioTracks() const {
  if (!screenURL_) return false;
  auto tracks = MovieAsset(*screenURL_).loadTracks();
  return tracks && std::ranges::any_of(*tracks, [](const auto& track) { return track.mediaType == MediaType::audio; });
}

void EditorSession::handleExportSheetCancel() { capture("export_settings_cancelled", Json::object()); }

EditorSession::ExportStartResult EditorSession::handleExportSheetConfirm(const ExportSettings& sheet) {
  // Sent before the checks, so a confirmed sheet whose export is then refused still has its event.
  capture("export_settings_confirmed", sheetProperties(sheet));
  return startExport(sheet);
}

ExportWatermarkConfiguration EditorSession::exportWatermarkConfiguration() const {
  ExportWatermarkConfiguration configuration;
  configuration.isEnabled = settings_.watermarkEnabled;
  // An image that cannot be read, or is over the 64 MiB read limit, leaves `imageData` unset while
  // `isEnabled` keeps the user's setting. A consumer has to cope with an enabled watermark that
  // has no image.
  if (settings_.watermarkImageURL) {
    if (auto bytes = readFile(settings_.watermarkImageURL->path, 64ull * 1024 * 1024))
      configuration.imageData = std::vector<unsigned char>(bytes->begin(), bytes->end());
  }
  // A stored position text that matches no known position falls back to the bottom right corner.
  configuration.position = fromString<WatermarkPosition>(settings_.watermarkPosition).value_or(WatermarkPosition::bottomRight);
  configuration.scalePercent = settings_.watermarkScalePercent;
  configuration.opacityPercent = settings_.watermarkOpacityPercent;
  configuration.marginPercent = settings_.watermarkMarginPercent;
  return configuration;
}

// --- the players around an export ---

void EditorSession::releasePreviewPlayersForExport() {
  // Released once per export: a second call before the restore keeps the first snapshot.
  if (!options_.players || exportPlaybackSnapshot_) return;
  // Cleared at each release and set again only by `handleExportCompleted`, so a failed or
  // cancelled export cannot inherit the success of the one before.
  lastExportSucceeded_ = false;
  exportPlaybackSnapshot_ = options_.players->releaseForExport();
  // The camera snapshot is tied to the screen movie the players really held; the session's own URL
  // stands in when they held none.
  cameraRestoreSnapshot_ = releaseCameraForExport(exportPlaybackSnapshot_->screenURL ? exportPlaybackSnapshot_->screenURL : screenURL_);
  // The preview shows a still of where it stood while the decoder's memory is given back.
  isPreviewFrozenForExport_ = true;
  // A new token for each freeze. It makes a still capture or a freeze timeout left over from an
  // earlier export inert, since both compare the token they started with.
  exportPreviewSnapshotToken_ = Uuid::random();
  if (exportPlaybackSnapshot_->screenURL)
    captureExportPreviewSnapshot(*exportPlaybackSnapshot_->screenURL, exportPlaybackSnapshot_->currentTimeSeconds, exportPreviewSnapshotToken_);
}

// Decodes the still from the movie file on a worker thread, since the players are already released
// and can no longer supply the picture. A failure is only logged; the export does not depend on
// it.
void EditorSession::captureExportPreviewSnapshot(const fs::path& screenURL, double playbackSeconds, const Uuid& token) {
  startDetachedThread("editor.export-snapshot", [this, alive = std::weak_ptr<bool>(alive_), screenURL, playbackSeconds, token] {
    // Brings the position into the movie: a non-finite or negative time becomes 0, and 12.4 s in a
    // 12.0 s movie becomes 12.0 s. When the length cannot be read, only the lower bound is
    // applied.
    double t = std::isfinite(playbackSeconds) ? std::max(0.0, playbackSeconds) : 0;
    if (auto duration = MovieAsset(screenURL).loadDuration(); duration && duration->isNumeric()) {
      const double d = duration->seconds();
      if (std::isfinite(d) && d > 0 && t > d) t = d;
    }
    // The frame showing at t; past the last frame's start the last frame.
    std::optional<QImage> image;
    if (auto reader = MovieReader::open(screenURL, {.readsVideo = true})) {
      std::optional<MovieReader::VideoFrame> shown;
      if (reader->seek(MediaTime::fromSeconds(t, 600000))) {
        if (auto frame = reader->nextVideoFrame(); frame && *frame) shown = std::move(**frame);
      }
      // At the very end nothing starts at t: the last frame, found from a second before.
      if (!shown && reader->seek(MediaTime::fromSeconds(std::max(0.0, t - 1.0), 600000))) {
        for (auto frame = reader->nextVideoFrame(); frame && *frame; frame = reader->nextVideoFrame()) shown = std::move(**frame);
      }
      if (shown) {
        const auto& pixels = shown->pixels;
        // The `QImage` constructor only wraps the decoder's buffer, which goes away with `shown`.
        // `copy()` gives the image its own pixels before it leaves the thread.
        image = QImage(pixels.planeData(0), pixels.width(), pixels.height(), static_cast<qsizetype>(pixels.bytesPerRow(0)), QImage::Format_RGB32).copy();
      }
    }
    postToMainThread([this, alive, image, token, t] {
      if (alive.expired() || exportPreviewSnapshotToken_ != token) return;
      if (!image) {
        EditorLog::exportUX().error("[EXPORT_PREVIEW] Snapshot capture failed.");
        return;
      }
      // The freeze may have ended while the frame was being decoded. The token still matches then,
      // because only a new release changes it, so the flag needs its own check or a late still
      // would stay behind.
      if (!isPreviewFrozenForExport_) return;
      exportPreviewSnapshot_ = *image;
      // The first size is kept for the whole freeze; `finishExportFreeze` clears it together with
      // the still.
      if (!exportPreviewSnapshotSize_) exportPreviewSnapshotSize_ = image->size();
      EditorLog::exportUX().info(fmt::format("[EXPORT_PREVIEW] Snapshot captured size={{{}, {}}} time={:.3f}s", image->width(), image->height(),
                                             std::isfinite(t) ? t : 0.0));
    });
  });
}

void EditorSession::restorePreviewPlayersAfterExport() {
  if (!options_.players || !exportPlaybackSnapshot_) return;
  // Both snapshots are moved into locals and cleared before any work starts. A second call then
  // returns at once, and a new export can release the players again while this restore is still
  // running.
  const ExportPlaybackSnapshot snapshot = *exportPlaybackSnapshot_;
  exportPlaybackSnapshot_.reset();
  const CameraRestoreSnapshot camera = cameraRestoreSnapshot_.value_or(CameraRestoreSnapshot{});
  cameraRestoreSnapshot_.reset();
  EditorLog::exportUX().info("[EXPORT_PREVIEW] Restoring preview players after export.");
  const Uuid loadID = activeVideoLoadID_;
  const Uuid snapshotToken = exportPreviewSnapshotToken_;
  if (snapshot.screenURL) {
    startDetachedThread("editor.preview-restore", [this, alive = std::weak_ptr<bool>(alive_), snapshot, camera, loadID] {
      // The item is built off the main thread from the URLs in the snapshot, so the preview
      // returns to the media it was showing when it was released.
      auto result = buildPreviewPlayerItem(*snapshot.screenURL, snapshot.microphoneURL, snapshot.microphoneURL.has_value());
      postToMainThread([this, alive, result = std::move(result), snapshot, camera, loadID] {
        // Another project may have been opened during the build. Its load has a different
        // identifier, so this result is dropped instead of replacing the new project's preview.
        if (alive.expired() || activeVideoLoadID_ != loadID) return;
        restorePreviewItemAfterExport(result, snapshot, camera);
      });
    });
  }
  // The camera is restored without waiting for the main item, which may still be building. With a
  // main item the probe starts later, in `restorePreviewItemAfterExport`.
  restoreCameraAfterExport(camera);
  // Without a main item nothing waits for one: the camera is watched from now.
  if (!snapshot.screenURL) scheduleCameraRestoreProbe(camera);
  // The restored item ends the freeze when it is ready; this is the latest it ends.
  QTimer::singleShot(1000, [this, alive = std::weak_ptr<bool>(alive_), loadID, snapshotToken] {
    // Harmless when the freeze has already ended, or when another project or export has begun,
    // because `finishExportFreeze` checks all three conditions.
    if (!alive.expired()) finishExportFreeze(loadID, snapshotToken);
  });
}

// Runs on the main thread once the item is built. It first brings the audio state into line with
// the new tracks, then hands the item to the players, then applies the mix, which depends on that
// state.
void EditorSession::restorePreviewItemAfterExport(const PreviewPlayerBuildResult& result, const ExportPlaybackSnapshot& snapshot,
                                                  const CameraRestoreSnapshot& camera) {
  editorAudioState_.roleByTrackID = result.roleByTrackID;
  editorAudioState_.isAmbiguous = result.isAmbiguous;
  editorAudioState_.previewDuckAssetURL = result.duckCacheURL;
  // Speech segments found earlier are dropped and the analysis flag cleared, so the new item does
  // not start with ducking data computed before the export.
  editorAudioState_.previewDuckSegments.reset();
  editorAudioState_.isPreviewDuckAnalyzing = false;
  // Ducking follows the microphone's speech, so it is turned off when the rebuilt item has no
  // microphone track.
  if (!editorAudioState_.trackID(AudioTrackRole::microphone)) editorAudioState_.autoDuckEnabled = false;
  EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Export restore prepared preview item. sidecarMic={} screenAudio={} previewAudio={} roles={}",
                                      result.usedMicrophoneSidecar ? "YES" : "NO", result.screenAudioTrackCount, result.previewAudioTrackCount,
                                      fmt::join(describeAudioRoles(result.roleByTrackID), ",")));
  const std::string reason = result.usedMicrophoneSidecar ? "export restore sidecar composition" : "export restore";
  previewBuild_ = result;
  // The new number marks this item. It goes to both the ready callback and the mix, so an answer
  // about an earlier item can be told from one about this item.
  const std::uint64_t token = ++previewItemToken_;
  options_.players->restorePreviewPlayerItem(result.item, snapshot, [this, alive = std::weak_ptr<bool>(alive_), token, reason](bool ready) {
    if (!alive.expired()) observePreviewPlayerItem(token, PreviewPlayerItemReadyAction::finishExportFreeze, reason, ready);
  });
  applyPreviewAudioMix(reason, token);
  scheduleCameraRestoreProbe(camera);
}

// Two paths lead here, the item becoming ready and the one-second timeout. Whichever comes first
// ends the freeze; the later one finds the flag already cleared and does nothing.
void EditorSession::finishExportFreeze(const Uuid& loadID, const Uuid& snapshotToken) {
  if (activeVideoLoadID_ != loadID || exportPreviewSnapshotToken_ != snapshotToken || !isPreviewFrozenForExport_) return;
  isPreviewFrozenForExport_ = false;
  exportPreviewSnapshot_.reset();
  exportPreviewSnapshotSize_.reset();
}

void EditorSession::handleExportCompleted(const fs::path& exportURL, const ExportAudioHealth& health) {
  // The path is made absolute first because a file URL needs a full path. If no URL can be formed,
  // the plain path text is stored instead.
  const auto url = FileUrl::fromPath(fs::absolute(exportURL));
  ExportAudioReview review{url ? url->toString() : exportURL.string(), health, false};
  lastExportSucceeded_ = true;
  // Kept in memory before it is saved, so the review can be shown even when the package cannot
  // take it.
  exportAudioReview_ = review;
  saveExportAudioReview(review, std::nullopt, false);
}

// Writes to the given package, or to the open project's when none is given. `force` writes even
// with autosave turned off; both callers in this file pass false.
void EditorSession::saveExportAudioReview(const ExportAudioReview& review, const std::optional<fs::path>& packageURL, bool force) {
  const auto package = packageURL ? packageURL : projectPaths_ ? std::optional(projectPaths_->packageURL) : std::nullopt;
  // With autosave off, not writing is the expected outcome, so an older error is cleared and none
  // is reported.
  if (!force && !application_.autosaveEnabled) {
    exportAudioReviewError_.reset();
    return;
  }
  // Having no package counts as a failed write, so the user sees the save failure message instead
  // of silence.
  const bool written = package && writeExportAudioReview(review, *package).has_value();
  exportAudioReviewError_ = written ? std::nullopt : review.saveFailureMessage();
}

// The review is kept and marked as dismissed, not deleted, and saved again, so the dismissal is
// stored with the project when autosave is on.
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
  // An unparsable URL gives an empty extension, so the single check below handles it. Lowercasing
  // lets a file named "CLIP.MP4" through.
  const std::string extension = url ? lowercase(url->path.extension().string()) : std::string();
  if (!url || (extension != ".mp4" && extension != ".mov" && extension != ".m4v" && extension != ".gif")) {
    EditorLog::exportUX().error("[EXPORT_REVIEW] Ignored an export location that is not a local video file.");
    exportAudioReviewError_ = std::string(kUnsupported);
    return;
  }
  std::error_code ec;
  // `symlink_status` does not follow links, so a link is reported as a link and fails the regular
  // file check below, even when it points to a video. With `status` it would pass as its target.
  const auto status = fs::symlink_status(url->path, ec);
  // A lookup that fails outright gives a status of unknown type, for which `exists` is false, so
  // it is reported like a removed file.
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

namespace qf {

void EditorSession::revealExportedFile(const fs::path& exportURL) {
  const auto shown = showItemsInFileManager({exportURL});
  if (!shown) {
    // No file manager answers on the session bus: the folder opens instead.
    EditorLog::exportUX().notice(fmt::format("[EXPORT_REVEAL] No file manager answered ({}); opening the folder.", shown.error()));
    options_.openLocalFile(exportURL.parent_path());
  }
  // Logged whether the file manager or the fallback handled the request, since the alert is
  // dismissed in both cases.
  logExportAlertDismissed();
}

void EditorSession::logExportAlertDismissed() {
  // Captures nothing, so the timers below can hold copies that outlive the session.
  auto memoryLine = [](std::string_view when) {
    EditorLog::exportDiagnostics().info(fmt::format("[EXPORT_DIAG:MEMORY] {}: {}", when, MemoryDiagnostics::snapshot().logDescription()));
  };
  memoryLine("ALERT_DISMISSED");
  // Both are required: the players must hold an item, and the session must still have the build
  // that supplies its duration. Otherwise the line logs -1.0 as the duration.
  const bool mainHasItem = options_.players && options_.players->currentItemLoadID().has_value() && previewBuild_.has_value();
  const double mainDuration = mainHasItem && previewBuild_ ? previewBuild_->durationSeconds : -1.0;
  // The camera overlay has no player of the session's own here.
  EditorLog::exportDiagnostics().info(fmt::format(
      "[MEMORY_LIFECYCLE] PLAYER_STATE at dismiss: mainPlayer.hasItem={} dur={:.1f}s cameraPlayer.hasItem=false dur=-1.0s", mainHasItem, mainDuration));
  // The later lines run even when the editor has closed meanwhile.
  QTimer::singleShot(3000, QCoreApplication::instance(), [memoryLine] { memoryLine("ALERT_DISMISSED+3s"); });
  // The timer is bound to the application object instead of the session, and what it runs uses no
  // member. Later readings show whether memory is given back after the first line.
  QTimer::singleShot(10000, QCoreApplication::instance(), [memoryLine] {
    memoryLine("ALERT_DISMISSED+10s");
    EditorLog::exportDiagnostics().info(fmt::format("[MEMORY_LIFECYCLE] DETAILED_BREAKDOWN: {}", MemoryDiagnostics::logVMInfo()));
  });
}

}  // namespace qf
