/*
 * Turns one export request into a composition with its look and audio, and hands it to the export
 * engine. exportVideo runs on the main thread: it snapshots the edits and sources, checks the
 * destination, gets the attempt admitted and starts a thread for a Run. Run::execute then
 * validates the files, mixes the audio, assembles the tracks and picks one of several audio paths.
 * The manager's state, the presenter and the ledger are reached through blocking hops to the main
 * thread. A run ends by handing a request to the engine, by a cancellation, or by a recorded
 * failure that returns the engine to idle, and temporary audio is removed unless the engine took
 * it over.
 */
#include "export/ExportPipeline.h"

#include "export/CompositionBuilding.h"
#include "export/ExportColorPolicy.h"
#include "export/ExportDestinationVolumeProbe.h"
#include "export/ExportFailurePresentation.h"
#include "export/ExportGeometryCheck.h"
#include "export/ExportSourceVideoInfo.h"
#include "export/ExportTelemetryProperties.h"
#include "export/ExportAudioMixdown.h"
#include "export/ExportDiagnosticsTracker.h"
#include "export/ExportFailureContext.h"
#include "export/ExportFrameComposer.h"
#include "export/ExportVideoCompositionSetup.h"
#include "export/ExportLogs.h"
#include "export/MainThreadHop.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/Json.h"
#include "platform/system/MemoryDiagnostics.h"
#include "project/PackageFile.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/PrivacyFilters.h"
#include "telemetry/ProductAnalytics.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <set>
#include <variant>
#include <sstream>

namespace qf {

namespace fs = std::filesystem;

// The link between the run threads and the pipeline. Each run holds it by shared pointer, so it
// stays valid after the pipeline closed it, while the pipeline itself is reached only inside a
// hop.
struct ExportPipeline::Hub : MainThreadHub<ExportPipeline> {
  // Runs whose thread is still working. It is raised on the main thread and lowered on the run's
  // thread, hence atomic, and it lives here so that lowering it needs no pipeline.
  std::atomic<int> preparing{0};
};

namespace {

// Runs `work` on the main thread with the pipeline and waits for its result; none once it is gone.
template <typename Work>
auto onMain(const std::shared_ptr<ExportPipeline::Hub>& hub, Work work) {
  // The cast to the base hub lets the template argument match. As the caller blocks until the work
  // is done, the lambdas passed here may capture the caller's locals by reference. An empty result
  // means the work did not run, and each caller decides what that stands for.
  return hopToMain<ExportPipeline>(std::static_pointer_cast<MainThreadHub<ExportPipeline>>(hub), std::move(work));
}

// Log lines name files by path; the user's home folder is not ours to send along.
std::string logPath(const fs::path& path) { return redactSensitiveText(path.string()); }
// An absent path is logged as the word nil, so the log line keeps its shape.
std::string logPath(const std::optional<fs::path>& path) { return path ? logPath(*path) : std::string("nil"); }

// An empty string counts as missing too, so reports carry "unknown" and not a blank value.
std::string orUnknown(const std::optional<std::string>& text) { return text && !text->empty() ? *text : "unknown"; }

bool isUUID(std::string_view text) { return ExportAttemptDiagnostics::canonicalUUID(text).has_value(); }

// The kind of the recorder's capture target, else of the preview target.
std::optional<std::string> recordingMode(const ExportPipeline::Sources& sources) {
  // Empty when neither target kind is known.
  return sources.recordingTargetKind ? sources.recordingTargetKind : sources.previewTargetKind;
}

// The camera counts as present as soon as a path is known for it; whether the file exists or holds
// video is not checked here.
ExportTelemetryContext telemetryContext(const ExportPipeline::Sources& sources) {
  return {.recordingAttempt = sources.recordingAttemptNumber,
          .recordingTargetKind = sources.recordingTargetKind,
          .previewTargetKind = sources.previewTargetKind,
          .hasCameraTrack = sources.cameraOutputURL.has_value(),
          .keyboardOverlayFeatureEnabled = sources.keyboardOverlayFeatureEnabled};
}

// A function-local static is built on first use, and the language guarantees that this happens
// once even when several threads arrive together.
const Logger& audioLog() {
  static const Logger logger("com.quillframe", "Audio");
  return logger;
}

const Logger& cursorLog() {
  static const Logger logger("com.quillframe", "CursorExport");
  return logger;
}

// Gives no data in three cases: no path, no file, or a file that cannot be decoded. The last one
// is logged, and in all three the export goes on without pointer data.
std::optional<CursorDataPackage> loadCursorData(const std::optional<fs::path>& url) {
  if (!url) return std::nullopt;
  std::error_code ec;
  // symlink_status looks at the entry itself and does not follow it, so a link with a missing
  // target still reaches the reader and does not pass for an absent file.
  if (!fs::exists(fs::symlink_status(*url, ec))) return std::nullopt;
  auto decoded = PackageFile::readCursorData(*url);
  if (!decoded) {
    cursorLog().error(fmt::format("[CURSOR_EXPORT] {}", decoded.error()));
    return std::nullopt;
  }
  decoded->clean();
  return std::move(*decoded);
}

}  // namespace

// ---- One pipeline run, on its own thread ----

struct ExportPipeline::Run {
  // exportVideo fills in the request on the main thread before the thread starts, and from then on
  // the run alone works with it. That is why these fields need no lock.
  std::shared_ptr<Hub> hub;
  std::string attemptID;
  std::optional<std::string> recordingSessionID;
  std::optional<std::string> projectID;
  VideoExportSettings settings;
  bool hasTimingEdits = false;
  // True for cuts or for speed changes. hasCuts below is the narrower one: an edit that only
  // changes speed sets this flag and not the other.
  bool hasCuts = false;
  double totalOutputDuration = 0;
  std::vector<VideoSegment> enabledSegments;
  // Filled only when there are timing edits; without them output time equals source time and no
  // mapping is passed on.
  std::optional<std::vector<SegmentMapping>> segmentMappings;
  bool isScissorsModeActive = false;
  bool gifIntermediate = false;
  fs::path destination;
  ExportDestinationProtection protection;
  int segmentCount = 0;
  ExportSourceAudioHealth sourceAudioHealth;
  // A snapshot taken when the export was requested, so later changes in the editor do not reach
  // this run.
  Sources sources;
  std::filesystem::path cursorArtworkFolder;
  std::function<std::optional<fs::path>(const std::string&)> bundledWallpaper;
  bool shadowSilhouetteKilled = false;
  std::int64_t audioBitrate = 0;

  // Temporary audio of this export and whether the engine took it over.
  std::set<fs::path> temporaryAudioFiles;
  // Once this is true the engine owns the files and cleanUpExportAudioTemporaries leaves them
  // alone. It is set after startWriterExport was called with audio.
  bool temporaryFilesHandedOff = false;
  bool audioStepRan = false;

  // Facts of the audio preparation that the fallback reports carry.
  TelemetryProperties audioProperties;
  bool sidecarExists = false;
  // Stays 0 when the microphone file is missing or unreadable. A value above 0 is what lets that
  // file count as audio in the role plan and join the fallback tracks.
  std::int64_t sidecarTrackCount = 0;

  // Runs the whole preparation from top to bottom on the run's thread. Every early return has
  // already reported its ending or started the writer, so the caller has nothing left to do.
  void execute();

  // One fallback of the audio preparation, as an event, a breadcrumb and a crash context.
  void reportAudioExportFallbackProbe(std::string_view event, std::string_view stage, std::string_view method,
                                      const std::optional<AudioPreparationError>& error, bool cameraOverlay) {
    // Without an error the domain and code stay empty, which is how a fallback that was merely
    // selected or completed differs from one that failed.
    const AudioExportTelemetry::FallbackProbe probe{
        .stage = std::string(stage),
        .method = std::string(method),
        .errorDomain = error ? std::optional(error->domain) : std::nullopt,
        .errorCode = error ? std::optional(static_cast<std::int64_t>(error->code)) : std::nullopt,
        .hasCameraOverlay = cameraOverlay,
        .hasTimingEdits = hasTimingEdits,
        .micAudioEnabled = settings.isMicAudioEnabled,
        .micSidecarExists = sidecarExists,
        .micSidecarTrackCount = sidecarTrackCount};
    // The facts stored by the source probe are the starting point, so execute must have filled
    // audioProperties before the first fallback is reported.
    const TelemetryProperties properties = probe.properties(audioProperties);
    const bool omitted = probe.wouldOmitSidecarMicrophone();
    auto flag = [](bool value) { return value ? "YES" : "NO"; };
    audioLog().info(fmt::format("[AUDIO_EXPORT] fallbackProbe event={} stage={} method={} micSidecarExists={} micSidecarTracks={} "
                                "wouldOmitSidecarMic={} cameraOverlay={} timingEdits={}",
                                event, stage, method, flag(sidecarExists), sidecarTrackCount, flag(omitted), flag(cameraOverlay),
                                flag(hasTimingEdits)));
    // One hop sends all three reports. The lambda reads the locals above by reference, which works
    // because onMain returns after it has finished.
    onMain(hub, [&](ExportPipeline& pipeline) {
      if (CrashReporting::shared().isEnabled())
        CrashReporting::shared().configureScope(
            [&](CrashScope& scope) { CrashReporting::setContext(scope, properties, "audio_export_fallback_probe"); });
      CrashReporting::shared().addBreadcrumb("export.audio", "Audio export fallback probe", properties);
      pipeline.capture(event, properties);
    });
  }

  // A failed audio fallback on the crash scope: its tag and its error.
  static void tagAudioFailureScope(std::string_view tag, std::string_view value, std::string_view context,
                                   const AudioPreparationError& error) {
    // The crash helpers take the value before the key: value is what gets recorded, while tag and
    // context are the names it is recorded under.
    CrashReporting::shared().configureScope([&](CrashScope& scope) {
      CrashReporting::setTag(scope, std::string(value), tag);
      CrashReporting::setContext(scope,
                                 TelemetryProperties{{"error", redactSensitiveText(error.localizedDescription)},
                                                     {"error_domain", error.domain},
                                                     {"error_code", static_cast<std::int64_t>(error.code)}},
                                 context);
    });
  }

  // ---- endings ----

  // True when the attempt was cancelled (it is then ended and reported).
  bool cancelled(std::string_view stage) {
    // The question and the ending share one hop, so nothing else can run on the main thread
    // between them. The stage goes into the log and the event and tells how far the preparation
    // got.
    auto result = onMain(hub, [&](ExportPipeline& pipeline) {
      // The manager also answers yes when no attempt is admitted at all, so a run whose attempt
      // was ended from outside stops at its next check.
      if (!pipeline.manager_.isCancellationRequested(attemptID)) return false;
      // finishCancelledPreparation is tried first. When it refuses the attempt,
      // completeCancelledAttempt gets its chance to end it.
      if (!pipeline.manager_.finishCancelledPreparation(attemptID)) pipeline.manager_.completeCancelledAttempt(attemptID);
      exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:CANCELLED] Export preparation cancelled at stage={}", stage));
      pipeline.capture("export_cancelled", {{"at_percentage", std::int64_t{0}},
                                            {"stage", std::string(stage)},
                                            {"export_attempt_id", attemptID},
                                            {"recording_session_id", orUnknown(recordingSessionID)},
                                            {"project_id", orUnknown(projectID)}});
      CrashReporting::shared().configureScope([](CrashScope& scope) { CrashReporting::clearExportContext(scope); });
      ExportDestinationVolumeProbe::withdraw();
      return true;
    });
    // No result means the pipeline is gone. That counts as cancelled, because a run without a
    // pipeline has nobody to deliver to.
    if (!result || *result) cleanUpExportAudioTemporaries();
    return !result || *result;
  }

  void cleanUpExportAudioTemporaries() {
    // After the handover the engine's run may still be reading these files, so deleting them here
    // would pull them out from under it.
    if (temporaryFilesHandedOff) return;
    for (const auto& file : temporaryAudioFiles) {
      std::error_code ignored;
      // Errors are ignored because some paths delete a file themselves and leave it in the set.
      // Removing it a second time, or calling this method twice, does no harm.
      fs::remove(file, ignored);
    }
  }

  // Records a failed preparation; shows nothing and leaves the engine's state alone. Main thread.
  static void handleExportPreparationFailure(ExportPipeline& pipeline, const Run& run, const std::string& reason) {
    // The ledger gets the reduced reason, while the analytics event and the log below carry the
    // full one.
    pipeline.ledger_.recordPhase(run.attemptID, ExportAttemptDiagnostics::Phase::failed,
                                 {{"failure_stage", "preparation"}, {"failure_reason", ledgerFailureReason(reason)}});
    TelemetryProperties properties = exportTelemetryProperties(run.settings, telemetryContext(run.sources));
    properties["stage"] = "preparation";
    properties["reason"] = reason;
    properties["export_attempt_id"] = run.attemptID;
    properties["recording_session_id"] = orUnknown(run.recordingSessionID);
    properties["project_id"] = orUnknown(run.projectID);
    pipeline.capture("export_failed", properties);
    if (CrashReporting::shared().isEnabled())
      CrashReporting::shared().configureScope(
          [&](CrashScope& scope) { CrashReporting::setContext(scope, properties, "export_preparation_failure"); });
    CrashReporting::shared().addBreadcrumb("export", "Export failed during preparation", properties);
    exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:PREPARATION_FAILED] exportAttempt={} recordingSession={} reason={}",
                                               run.attemptID, orUnknown(run.recordingSessionID), reason));
    // The export context is cleared after the breadcrumb and the failure context were added;
    // clearing it earlier would take it away from those reports.
    CrashReporting::shared().configureScope([](CrashScope& scope) { CrashReporting::clearExportContext(scope); });
    ExportDestinationVolumeProbe::withdraw();
  }

  // The receipts know four reasons by name; a user's refusal is "user_cancelled", the rest "other".
  static std::string ledgerFailureReason(const std::string& reason) {
    // For example, "source_file_link" is not in the list and becomes "other", while
    // "user_cancelled_audio_unavailable" is recognised by its prefix below and becomes
    // "user_cancelled".
    for (const char* known : {"screen_file_missing", "screen_file_too_small", "screen_file_unreadable", "composition_preparation_failed"})
      if (reason == known) return reason;
    return reason.starts_with("user_cancelled_") ? "user_cancelled" : "other";
  }

  // The end of a failed preparation: receipt, alert, engine back to idle.
  void failPreparation(const std::string& reason, const std::string& message, std::optional<std::string> stage = std::nullopt) {
    // The files go first, on the run's own thread; the hop that follows does the reporting.
    cleanUpExportAudioTemporaries();
    onMain(hub, [&](ExportPipeline& pipeline) {
      handleExportPreparationFailure(pipeline, *this, reason);
      pipeline.presentFailure(message, std::nullopt, stage, attemptID);
      // Going idle also releases the admission, so it comes last: until the failure is recorded
      // and shown, another export is refused.
      pipeline.manager_.setState(ExportState::idle());
    });
  }

  // Every error while the composition is prepared ends here.
  void handleCompositionPreparationFailure(const std::string& description) {
    // The cancellation check below cleans up as well, but only when the attempt was cancelled.
    // Removing the files here covers the plain failure too.
    cleanUpExportAudioTemporaries();
    // An error that turns up after the user cancelled is ended as a cancellation, without an alert
    // and without a failure report.
    if (cancelled("preparation_error_boundary")) return;
    ExportFailureReporting::captureExportFailure(
        ExportError{.domain = "ExportPreparation", .code = 1, .localizedDescription = description}, settings,
        &ExportDiagnosticsTracker::shared());
    onMain(hub, [&](ExportPipeline& pipeline) {
      CrashReporting::shared().addBreadcrumb("export", "Composition preparation failed",
                                             TelemetryProperties{{"error", redactSensitiveText(description)}});
      handleExportPreparationFailure(pipeline, *this, "composition_preparation_failed");
      // The user sees the description as it is, while the breadcrumb above carries the redacted
      // text.
      pipeline.presentFailure("Failed to prepare video for export: " + description, std::nullopt, std::nullopt, attemptID);
      pipeline.manager_.setState(ExportState::idle());
    });
  }

  // ---- steps ----

  bool validateExportSources();
  // Source quality, output size, bit rates and the size estimate, for reading an export afterwards.
  void logSourceDiagnostics(double sourceSeconds, Size naturalSize, double frameRate) const {
    // Writes log lines and decides nothing: an upscaled or very large export is noted and
    // continues.
    const auto& log = exportlog::diagnostics();
    const auto memory = MemoryDiagnostics::snapshot();
    log.info("[MEMORY_LIFECYCLE] Composition created. mem=" + memory.logDescription());
    log.info(fmt::format("[COMPOSITION_DEBUG] Screen asset duration: {:.3f} s", sourceSeconds));
    auto sizeText = [](Size size) { return fmt::format("{{{}, {}}}", size.width, size.height); };
    const auto sourcePixels = static_cast<std::int64_t>(naturalSize.width * naturalSize.height);
    log.info(fmt::format("[EXPORT_DIAG:SOURCE] Recording quality: {} ({:.2f} MP) @ {:.1f} fps", sizeText(naturalSize),
                         static_cast<double>(sourcePixels) / 1'000'000, frameRate));
    if (const auto& output = settings.outputResolution) {
      const auto outputPixels = static_cast<std::int64_t>(output->width * output->height);
      // At least 1 is used as the divisor, so a source reporting no size cannot cause a division
      // by zero. Going from 1920x1080 to 3840x2160 gives 8294400 / 2073600 = 4.00x and triggers
      // the note about upscaling below.
      const double ratio = static_cast<double>(outputPixels) / static_cast<double>(std::max<std::int64_t>(1, sourcePixels));
      log.info(fmt::format("[EXPORT_DIAG:OUTPUT] Export resolution: {} ({:.2f} MP) ratio={:.2f}x", sizeText(*output),
                           static_cast<double>(outputPixels) / 1'000'000, ratio));
      if (ratio > 1.0)
        log.error(fmt::format("[EXPORT_DIAG:QUALITY_WARNING] \u26a0\ufe0f UPSCALING! Exporting at higher resolution than recorded. "
                              "source={} output={} This increases memory/CPU with NO quality benefit!",
                              sizeText(naturalSize), sizeText(*output)));
    } else {
      log.info("[EXPORT_DIAG:OUTPUT] Export at source resolution (no scaling)");
    }
    log.info(fmt::format("[EXPORT_DIAG:SETTINGS] videoBitrate={:.2f} Mbps audioBitrate={} kbps codec={} fps={}",
                         settings.targetVideoBitrate / 1'000'000, settings.targetAudioBitrate / 1000, toString(settings.outputCodec),
                         settings.customFrameRate ? fmt::format("{:.1f}", *settings.customFrameRate) : std::string("source")));
    // The estimate uses the length of the source recording, not of the edited result. Ten minutes
    // cut down to one are still estimated as ten.
    const double megabytes = ExportGeometryCheck::estimatedFileSizeMegabytes(sourceSeconds, settings.targetVideoBitrate);
    log.info(fmt::format("[EXPORT_DIAG:ESTIMATE] duration={:.1f}s estimatedFileSize={:.1f} MB", sourceSeconds, megabytes));
    if (megabytes > ExportGeometryCheck::kVeryLargeExportMegabytes)
      log.error(fmt::format("[EXPORT_DIAG:SIZE_WARNING] \u26a0\ufe0f VERY LARGE EXPORT! Estimated {:.1f} GB - may cause memory issues!",
                            megabytes / 1024));
  }
  // The request is moved inside the hop. The reference to the parameter stays valid because this
  // method waits for the hop to finish.
  void startWriter(ExportManager::WriterExportRequest request) {
    onMain(hub, [&](ExportPipeline& pipeline) { pipeline.manager_.startWriterExport(std::move(request)); });
  }
  // Fills the part that all writer starts share. Audio mix, video-only flag, expected audio,
  // separate audio file and temporary files keep their defaults, and the caller sets them from its
  // own decision. The composition is copied, so the caller can still drop a track from the request
  // alone.
  ExportManager::WriterExportRequest request(const MediaComposition& composition, const ExportVideoComposition& video) const {
    ExportManager::WriterExportRequest request{.composition = composition,
                                               .videoComposition = video,
                                               .settings = settings,
                                               .destination = destination,
                                               .destinationProtection = protection,
                                               .hasSegmentCuts = hasCuts,
                                               .segmentCount = segmentCount,
                                               .sourceAudioHealth = sourceAudioHealth,
                                               .attemptID = attemptID,
                                               .recordingSessionID = recordingSessionID,
                                               .projectID = projectID};
    return request;
  }
  // Runs the start gate on the main thread, where its questions are asked.
  void evaluateGate(AudioExportStartGate::Request gate, std::function<void(ExportPipeline&, AudioExportStartGate::StartDecision)> start);
};

// Adds the callbacks to the gate and evaluates it in a single hop, so all of them run on the main
// thread and use the pipeline directly. They refer to locals of this frame, so the gate has to
// call them before evaluate returns.
void ExportPipeline::Run::evaluateGate(AudioExportStartGate::Request gate,
                                       std::function<void(ExportPipeline&, AudioExportStartGate::StartDecision)> start) {
  onMain(hub, [&](ExportPipeline& pipeline) {
    gate.confirmVideoOnly = [&](AudioExportStartGate::Reason reason) {
      return pipeline.confirmVideoOnlyExport(toString(reason), attemptID, recordingSessionID, projectID);
    };
    gate.confirmDegradedAudio = [&](const AudioRoleSet& missing, bool canName) {
      // Without a presenter callback the answer is no, so audio with missing roles is not exported
      // without someone having agreed to it.
      const bool accepted =
          pipeline.options_.presenter.confirmDegradedAudio && pipeline.options_.presenter.confirmDegradedAudio(missing, canName);
      const AudioExportTelemetry::PartialPrompt prompt{missing, gate.preparedRoles, canName, accepted,
                                                       {attemptID, recordingSessionID, projectID}};
      const TelemetryProperties properties = prompt.properties();
      pipeline.capture("export_audio_fallback_prompt", properties);
      CrashReporting::shared().addBreadcrumb("export", "Partial audio fallback prompt", properties);
      return accepted;
    };
    // The prefix matters: ledgerFailureReason turns it into "user_cancelled", whatever reason
    // follows. Going idle then releases the attempt for the next export.
    gate.cancel = [&](AudioExportStartGate::Reason reason) {
      handleExportPreparationFailure(pipeline, *this, "user_cancelled_" + std::string(toString(reason)));
      pipeline.manager_.setState(ExportState::idle());
    };
    gate.start = [&](AudioExportStartGate::StartDecision decision) { start(pipeline, decision); };
    const auto outcome = AudioExportStartGate::evaluate(gate);
    exportlog::diagnostics().info(fmt::format("[AUDIO_EXPORT] Start gate outcome={}", static_cast<int>(outcome.kind)));
  });
  // Has to come after the hop, because the start callback is what sets temporaryFilesHandedOff.
  // When the gate cancelled or started without audio the flag is still false and the files are
  // removed here.
  cleanUpExportAudioTemporaries();
}

// Returns false only after the attempt has been ended and reported, so execute can simply return.
// The order goes from the cheapest question to those that open or measure files.
bool ExportPipeline::Run::validateExportSources() {
  const auto& log = exportlog::diagnostics();
  log.info("[UX FIX] Background task started for export preparation.");
  if (cancelled("preparing_start")) return false;
  log.info("[Pre-Export Check] Starting pre-flight validation.");
  const auto& screen = sources.screenOutputURL;
  std::error_code error;
  // An error while looking counts like a missing file, since the overload with an error code
  // answers false then.
  if (!screen || !fs::exists(*screen, error)) {
    log.error("[Pre-Export Check] \u274c FAILED: Main screen recording file is missing or inaccessible.");
    failPreparation("screen_file_missing", "The primary screen recording file could not be found.");
    return false;
  }
  // A package comes from other people: a recording linked to a file outside it is not exported.
  for (const auto& movie : {screen, sources.cameraOutputURL, sources.microphoneOutputURL}) {
    if (!movie) continue;
    // Only a refusal because of a link ends the export here. Another error in opening is passed
    // over: a missing camera is just logged below, and the screen gets its own checks.
    if (auto opened = PackageFile::open(*movie); !opened && ContainedFile::isLink(opened.error())) {
      failPreparation("source_file_link", "The recording \u201c" + PackageFile::nameInPackage(opened.error().path) +
                                              "\u201d is a symbolic link, so it is not exported. Replace the link with the file itself and try again.");
      return false;
    }
  }
  log.info("[Pre-Export Check] \u2705 Main screen recording file exists at: " + logPath(*screen));
  // A missing camera file does not stop the export. The later track lookup finds no video in it
  // and the screen is exported alone.
  if (sources.cameraOutputURL) {
    if (fs::exists(*sources.cameraOutputURL, error))
      log.info("[Pre-Export Check] \u2705 Camera recording file exists at: " + logPath(*sources.cameraOutputURL));
    else
      log.debug("[Pre-Export Check] \u26a0\ufe0f WARNING: Camera recording file is expected but missing at: " +
                logPath(*sources.cameraOutputURL));
  }
  const auto status = fs::status(*screen, error);
  if (error) {
    failPreparation("screen_file_unreadable", "Could not read the screen recording file. Error: " + error.message());
    return false;
  }
  std::uintmax_t size = 0;
  // Anything that is not a regular file, a folder for instance, keeps the size 0 and is refused
  // below as too small.
  if (fs::is_regular_file(status)) {
    size = fs::file_size(*screen, error);
    if (error) size = 0;
  }
  // The limit itself is refused: 4096 bytes fail and 4097 pass.
  if (size > 4096) return true;
  failPreparation("screen_file_too_small", "The screen recording file is empty or corrupted (size: " + std::to_string(size) +
                                               " bytes). Please try recording again for a longer duration.");
  return false;
}

void ExportPipeline::Run::execute() {
  const auto& log = exportlog::diagnostics();
  if (!validateExportSources()) return;

  // Cursor data: the latest recording's file, else the recorder's, else the project's.
  std::optional<fs::path> cursorURL = sources.latestCursorDataURL ? sources.latestCursorDataURL : sources.recorderCursorDataURL;
  // The project's own file is the last choice, taken when neither the latest recording nor the
  // recorder names one. The choice looks at paths only, so a chosen path without a file does not
  // lead on to the next.
  if (!cursorURL && sources.projectPaths) cursorURL = sources.projectPaths->cursorDataURL;
  const auto cursorData = loadCursorData(cursorURL);

  // Source assets: the screen, and the camera when the editor shows it and its file has video.
  if (cancelled("cursor_data")) return;
  // Dereferencing is allowed here because validateExportSources returns true only when the screen
  // path is set.
  const fs::path screen = *sources.screenOutputURL;
  std::optional<fs::path> cameraURL;
  std::optional<std::vector<ExportVideoColorTags>> cameraTags;
  // A camera switched off in the editor is not even opened.
  if (settings.editorCameraSettings.isEnabled && sources.cameraOutputURL) {
    auto cameraTracks = MovieAsset(*sources.cameraOutputURL).loadTracks();
    // A camera file that cannot be read, or that has no video track, leaves cameraURL empty. The
    // export then continues as if there were no camera.
    if (cameraTracks && std::ranges::any_of(*cameraTracks, [](const auto& track) { return track.mediaType == MediaType::video; })) {
      cameraURL = sources.cameraOutputURL;
      cameraTags = loadExportVideoColorTags(*cameraURL);
    }
  }

  // Colour: the user's mode against the sources' colour, reported once.
  const auto color = ExportColorPolicy::resolve(settings.colorMode, loadExportVideoColorTags(screen), cameraTags, attemptID,
                                                recordingSessionID, projectID);
  cursorLog().notice(fmt::format("[EXPORT_COLOR] requested={} source={} output={} sources={}", toString(settings.colorMode),
                                 toString(color.mergedSourceProfile), toString(color.outputProfile), color.sourceList()));
  onMain(hub, [&](ExportPipeline& pipeline) {
    pipeline.capture("export_color_resolved", color.properties);
    CrashReporting::shared().addBreadcrumb("export.color", "Export color policy resolved", color.properties);
  });

  auto info = loadExportSourceVideoInfo(screen);
  if (!info) {
    const auto& error = info.error();
    // A missing video track is recognised by domain and code and gets a sentence of its own; other
    // errors pass on their description.
    return handleCompositionPreparationFailure(error.domain == "ExportError" && error.code == 1 ? "No video track found in main asset."
                                                                                                : error.localizedDescription);
  }
  if (cancelled("asset_properties")) return;
  // Points into info, which lives until the end of this method, so the pointer stays valid for all
  // the steps below.
  const MediaTime* screenDuration = &info->duration;
  const Size naturalSize = info->naturalSize;
  const double sourceFrameRate = info->nominalFrameRate;

  // Geometry: the pointer positions refer to the recorded capture size when there is one.
  std::optional<Size> recordedCaptureSize;
  // Without pointer data there is no recorded size, and the geometry check works from the movie's
  // size alone.
  if (cursorData) recordedCaptureSize = Size{cursorData->originalCaptureWidth_points, cursorData->originalCaptureHeight_points};
  const auto geometry = ExportGeometryCheck::resolve(recordedCaptureSize, cursorData ? cursorData->visibleContentRectInCapture : std::nullopt,
                                                     naturalSize);
  const Size captureSize = geometry.effectiveCaptureSize;
  auto sizeText = [](Size size) { return fmt::format("{}x{}", size.width, size.height); };
  cursorLog().info(fmt::format("[CURSOR_RCA][EXPORT_SIZE_CHECK] captureSize={} assetSize={} scale=(w={:.4f} h={:.4f})",
                               sizeText(captureSize), sizeText(naturalSize), geometry.widthScale, geometry.heightScale));
  // Different scales for width and height are logged and do not end the export.
  if (geometry.isNonUniformScale())
    cursorLog().error(fmt::format("[CURSOR_RCA][EXPORT_SIZE_MISMATCH] captureSize={} assetSize={} nonUniformScale=(w={:.4f} h={:.4f})",
                                  sizeText(captureSize), sizeText(naturalSize), geometry.widthScale, geometry.heightScale));
  const auto geometryProperties = geometry.properties(naturalSize, attemptID, recordingSessionID, projectID,
                                                      sources.recordingAttemptNumber, recordingMode(sources));
  onMain(hub, [&](ExportPipeline& pipeline) {
    pipeline.capture("export_geometry_checked", geometryProperties);
    if (CrashReporting::shared().isEnabled())
      CrashReporting::shared().configureScope(
          [&](CrashScope& scope) { CrashReporting::setContext(scope, geometryProperties, "export_geometry"); });
  });
  // A recorded width of 0 or less is logged as "none" although pointer data exists.
  const std::string recordedSizeText =
      recordedCaptureSize && cursorData->originalCaptureWidth_points > 0 ? sizeText(*recordedCaptureSize) : std::string("none");
  const Rect recordedVisible = cursorData && cursorData->visibleContentRectInCapture ? *cursorData->visibleContentRectInCapture : Rect{};
  const std::string visibleText = fmt::format("({}, {}, {}, {})", recordedVisible.origin.x, recordedVisible.origin.y,
                                              recordedVisible.size.width, recordedVisible.size.height);
  if (cursorData && !cursorData->events.empty()) {
    const auto& events = cursorData->events;
    // Finds the first event with neither coordinate below 0; 0 itself counts as on screen.
    const auto onscreen = std::ranges::find_if(events, [](const auto& point) { return !(point.x < 0) && !(point.y < 0); });
    // Counts the events before that one. With x values of -5, -1 and 12 and no negative y it is 2.
    // If no event is on screen it equals the number of events, and the log shows -1.0 for the
    // missing point.
    const auto leading = static_cast<std::size_t>(onscreen - events.begin());
    const bool found = onscreen != events.end();
    cursorLog().info(fmt::format("[CURSOR_EXPORT_LOAD] events={} first=(t={:.3f} x={:.1f} y={:.1f}) firstOnscreen=(t={:.3f} x={:.1f} "
                                 "y={:.1f}) leadingOffscreen={} captureSize={} visibleRect={} assetSize={}",
                                 events.size(), events.front().timestamp, events.front().x, events.front().y,
                                 found ? onscreen->timestamp : -1.0, found ? onscreen->x : -1.0, found ? onscreen->y : -1.0, leading,
                                 recordedSizeText, visibleText, sizeText(naturalSize)));
  } else {
    cursorLog().info(fmt::format("[CURSOR_EXPORT_LOAD] events=0 captureSize={} visibleRect={} assetSize={}", recordedSizeText,
                                 visibleText, sizeText(naturalSize)));
  }
  // Used by the log line below; the track building works with the screen's duration and the
  // segments instead.
  const double workingSeconds = hasTimingEdits ? totalOutputDuration : screenDuration->seconds();
  log.info(fmt::format("[COMP_BUILD] Segment export context: enabled={} outputDuration={:.3f} sourceDuration={:.3f} mappings={} "
                       "cuts={} timingEdits={} scissorsActive={}",
                       enabledSegments.size(), workingSeconds, screenDuration->seconds(), segmentMappings ? segmentMappings->size() : 0,
                       hasCuts ? "YES" : "NO", hasTimingEdits ? "YES" : "NO", isScissorsModeActive ? "ON" : "OFF"));
  logSourceDiagnostics(screenDuration->seconds(), naturalSize, sourceFrameRate);
  cursorLog().debug("[ZOOM_INPUT_GEOM] EXPORT raw size from JSON: " + recordedSizeText);
  cursorLog().debug("[ZOOM_INPUT_GEOM] EXPORT raw size from movie: " + sizeText(naturalSize));
  cursorLog().debug("[ZOOM_INPUT_GEOM] EXPORT final effectiveOriginalCaptureSize for engine: " + sizeText(captureSize));

  // Audio intent.
  std::vector<AudioTrackRole> mainRoles;
  // The roles of the screen movie's audio tracks feed the role plan, and an ambiguous mapping is
  // passed along with them.
  const auto resolution = AudioTrackMapping::resolve(MovieAsset(screen));
  for (const auto& mapping : resolution.mappings) mainRoles.push_back(mapping.role);
  if (sources.microphoneOutputURL && fs::exists(*sources.microphoneOutputURL)) {
    sidecarExists = true;
    // If the tracks cannot be read the count stays 0 while sidecarExists is already true, so the
    // fallback reports can tell a damaged microphone file from an absent one.
    if (auto tracks = MovieAsset(*sources.microphoneOutputURL).loadTracks())
      sidecarTrackCount = std::ranges::count_if(*tracks, [](const auto& track) { return track.mediaType == MediaType::audio; });
  }
  const bool sidecarHasAudio = sidecarTrackCount > 0;
  AudioExportRolePlan::RecordingEvidence evidence{recordingSessionID};
  if (sources.manifest && sources.manifest->recordingAudioHealth)
    evidence.audioHealth = AudioExportRolePlan::AudioHealthSnapshot::fromJson(*sources.manifest->recordingAudioHealth);
  // This plan steers everything after it: hasAudioIntent decides whether audio is prepared at all,
  // expectedRoles is what the start gate measures the result against, and roleNamesReliable
  // decides whether missing roles may be named to the user.
  const auto rolePlan = AudioExportRolePlan::plan(settings.targetAudioBitrate, settings.isSystemAudioEnabled, settings.isMicAudioEnabled,
                                                  mainRoles, sidecarHasAudio, resolution.isAmbiguous, evidence,
                                                  settings.systemGainPercent, settings.micGainPercent);
  const auto correlation = AudioExportTelemetry::Correlation{attemptID, recordingSessionID, projectID};
  const auto probe = AudioExportTelemetry::SourceProbe::make(settings.targetAudioBitrate, settings.isSystemAudioEnabled,
                                                            settings.isMicAudioEnabled, rolePlan.expectedRoles, rolePlan.exportableRoles,
                                                            rolePlan.roleNamesReliable, correlation, sources.recordingAttemptNumber);
  // Stored before the mixdown, because its failure report already builds on these facts. They are
  // kept even when the probe itself is not worth an event.
  audioProperties = probe.properties();
  if (probe.shouldCapture)
    onMain(hub, [&](ExportPipeline& pipeline) { pipeline.capture("audio_export_source_probe", probe.properties()); });

  audioStepRan = true;
  // Empty after this block means either that no audio is wanted or that the mixdown failed.
  // hasAudioIntent tells the two apart further down.
  std::optional<fs::path> premixedAudioURL;
  AudioRoleSet premixRoles;
  if (rolePlan.hasAudioIntent) {
    std::weak_ptr<Hub> weakHub = hub;
    const std::string attempt = attemptID;
    auto mixed = exportMixedAudioToTempFile({.mainAsset = screen,
                                             .microphoneFallbackURL = sources.microphoneOutputURL,
                                             .durationSeconds = screenDuration->seconds(),
                                             .systemGainPercent = settings.systemGainPercent,
                                             .micGainPercent = settings.micGainPercent,
                                             .systemEnabled = settings.isSystemAudioEnabled,
                                             .micEnabled = settings.isMicAudioEnabled,
                                             .autoDuckEnabled = settings.autoDuckEnabled,
                                             .audioBitrate = settings.targetAudioBitrate,
                                             .exportAttemptID = attemptID,
                                             .recordingSessionID = recordingSessionID,
                                             .projectID = projectID,
                                             .attemptNumber = sources.recordingAttemptNumber,
                                             .isCancelled = [this] {
                                               // Each question is a round trip to the main thread,
                                               // and the mixdown waits for the answer.
                                               auto asked = onMain(hub, [&](ExportPipeline& pipeline) {
                                                 return pipeline.manager_.isCancellationRequested(attemptID);
                                               });
                                               // A pipeline that is gone counts as a cancellation
                                               // here too, so a long mixdown stops when the
                                               // application closes.
                                               return !asked || *asked;
                                             }});
    if (mixed) {
      premixedAudioURL = mixed->url;
      premixRoles = mixed->preparedRoles;
      // Registered at once, so each early return that cleans up removes this file as well.
      temporaryAudioFiles.insert(mixed->url);
    } else {
      // A failed mixdown does not end the export. premixedAudioURL stays empty, and the audio
      // paths below fall back to the recording's own tracks.
      audioLog().error(fmt::format("[AUDIO_EXPORT] Mixdown failed ({}). Falling back to original audio tracks with audioMix.",
                                   redactSensitiveText(mixed.error().localizedDescription)));
      reportAudioExportFallbackProbe("audio_export_mixdown_failed", "premix", "mixdown_failed", mixed.error(), false);
    }
  }
  // A mixdown that stopped because the user cancelled ends here, before a fallback is tried.
  if (cancelled("audio_preparation")) return;

  // Composition: the screen's video, then the camera.
  MediaComposition composition;
  const double screenSeconds = screenDuration->seconds();
  // Segments are fitted to the screen's real length first, so none of the insertions below reads
  // past its end. Camera and audio start from this same list, which keeps them in step with the
  // picture.
  const auto keptSegments = clampSegmentsToDuration(enabledSegments, screenSeconds);
  std::expected<std::int32_t, CompositionBuildError> screenTrack =
      hasTimingEdits ? insertSegmentedVideoTrack(composition, screen, keptSegments, 1)
                     : buildSegmentComposition(composition, screen, *screenDuration, 1);
  if (!screenTrack) return handleCompositionPreparationFailure(screenTrack.error().message);
  // Measured on the finished track, so cuts and speed changes are already included.
  const MediaTime screenTrackDuration = composition.track(*screenTrack)->duration();

  // A custom rate counts only when it is above 0. The result may still be 0 when the file states
  // no rate, a case cameraBoundaryMargin handles itself.
  const double frameRate = settings.customFrameRate && *settings.customFrameRate > 0 ? *settings.customFrameRate : sourceFrameRate;
  std::optional<std::int32_t> cameraTrackID;
  AffineTransform cameraTurn;
  if (cameraURL) {
    auto cameraTracks = MovieAsset(*cameraURL).loadTracks();
    const MovieAsset::Track* cameraVideo = nullptr;
    if (cameraTracks)
      for (const auto& track : *cameraTracks)
        if (track.mediaType == MediaType::video && !cameraVideo) cameraVideo = &track;
    if (cameraVideo) {
      const auto& m = cameraVideo->preferredTransform;
      cameraTurn = {m[0], m[1], m[2], m[3], m[4], m[5]};
      // Uses the span between the track's start and end, so a track that starts late is not taken
      // to be longer than it is.
      const MediaTime cameraLength = cameraVideo->endTime - cameraVideo->startTime;
      const double cameraSeconds = cameraLength.seconds();
      cursorLog().info(fmt::format("[CAMERA_DURATION_FIX] screenDuration={:.3f}s cameraDuration={:.3f}s delta={:.3f}s", screenSeconds,
                                   cameraSeconds, screenSeconds - cameraSeconds));
      MediaTime insertDuration = *screenDuration;
      // The shorter of the two lengths is inserted. With a screen of 60 s and a camera of 58.5 s,
      // asking for 60 s would send the reader 1.5 s past the camera's last frame.
      if (cameraSeconds < screenSeconds) {
        cursorLog().error(fmt::format("[CAMERA_DURATION_FIX] \u26a0\ufe0f Camera track is {:.3f}s SHORTER than screen. Clamping to camera "
                                      "duration to prevent reader failure.",
                                      screenSeconds - cameraSeconds));
        insertDuration = cameraLength;
      }
      // The camera gets track 2 when that is free. A 0 marks it as taken, and the loop below then
      // looks for the lowest free number from 1 upwards.
      CompositionTrack camera{.trackID = composition.track(2) ? 0 : 2, .mediaType = MediaType::video};
      if (camera.trackID == 0) {
        camera.trackID = 1;
        while (composition.track(camera.trackID)) ++camera.trackID;
      }
      if (hasTimingEdits && hasCuts) {
        // Segments past the camera's end would ask the reader for frames that do not exist, in a
        // video export as much as in a GIF's intermediate.
        const auto cameraSegments = clampSegmentsToDuration(keptSegments, cameraSeconds);
        // The segments are the kept ones fitted once more, this time to the camera's length, which
        // can be shorter than the screen's.
        if (auto inserted = insertScaledSegment(cameraSegments, *cameraURL, 0, camera); !inserted)
          return handleCompositionPreparationFailure(inserted.error().message);
        cursorLog().info("[COMP_BUILD] Inserted camera segments with speed adjustment.");
      } else {
        MediaTime output = insertDuration;
        // Without cuts the camera goes in as one piece, played at the speed of the first kept
        // segment. Without timing edits, or with no segment left, the speed is 1.
        const float speed = hasTimingEdits && !keptSegments.empty() ? keptSegments.front().playbackSpeed : 1.0f;
        if (speed != 1.0f) {
          // The source range keeps its length and only the target changes: 60 s at 2.0x become 30
          // s of output. The ratio of the two ranges is what makes the track play faster.
          output = MediaTime::fromSeconds(insertDuration.seconds() / static_cast<double>(speed), insertDuration.timescale());
          cursorLog().info(fmt::format("[COMP_BUILD] Scaled camera track {:.2f}x: source={:.2f}s \u2192 output={:.2f}s", speed,
                                       insertDuration.seconds(), output.seconds()));
        }
        camera.segments.push_back({.sourcePath = *cameraURL, .sourceTrackIndex = 0,
                                   .sourceRange = {MediaTime::zero(), insertDuration}, .targetRange = {MediaTime::zero(), output}});
      }
      // If none of the camera's material falls into the kept ranges the track is empty and is left
      // out, so no overlay is set up for it.
      if (camera.duration() > MediaTime::zero()) {
        composition.tracks.push_back(camera);
        // Set only when the track was really added. From here on its presence decides whether the
        // ending is trimmed, whether an overlay is drawn and whether audio is added in a second
        // pass.
        cameraTrackID = camera.trackID;
        cursorLog().info("Successfully added camera track to composition.");
      } else {
        cursorLog().info("[COMP_BUILD] Camera has no media in the selected source ranges; omitting overlay track.");
      }
    }
  }

  // Boundary fix: end two frames before the shorter of screen and camera.
  MediaTime instructionDuration = screenTrackDuration;
  if (cameraTrackID) {
    const MediaTime cameraDuration = composition.track(*cameraTrackID)->duration();
    // Both durations are in output time, after cuts and speed changes, so they can be compared
    // directly.
    const MediaTime base = min(screenTrackDuration, cameraDuration);
    const MediaTime margin = cameraBoundaryMargin(frameRate, sourceFrameRate);
    // With a screen of 60 s, a camera of 58.5 s and 30 frames per second, the margin is 2/30 =
    // 0.067 s and the export ends at 58.433 s.
    const MediaTime safe = base - margin;
    log.info(fmt::format("[BOUNDARY_FIX] Camera overlay detected. Base duration: {:.3f}s (screen={:.3f}s camera={:.3f}s). Safety margin: "
                         "{:.3f}s. Final: {:.3f}s",
                         base.seconds(), screenTrackDuration.seconds(), cameraDuration.seconds(), margin.seconds(), safe.seconds()));
    // Shortens all tracks added so far, so that no track extends past the end given to the video
    // composition. The audio comes later and is cut separately.
    if (safe < composition.duration()) {
      for (auto& track : composition.tracks) {
        std::vector<CompositionSegment> kept;
        for (auto segment : track.segments) {
          // A segment starting at or after the new end has nothing left to show and is dropped
          // whole.
          if (segment.targetRange.start >= safe) continue;
          if (segment.targetRange.end() > safe) {
            const MediaTime cut = safe - segment.targetRange.start;
            // The source shrinks by the output length times the speed: a 2.0x segment starting at
            // 8 s with the end at 9.5 s keeps 1.5 s of output and 3 s of source. This comes before
            // the target is shortened, because the ratio of the two ranges carries the speed.
            segment.sourceRange.duration = MediaTime::fromSeconds(cut.seconds() * segment.speed(), segment.sourceRange.duration.timescale());
            segment.targetRange.duration = cut;
          }
          kept.push_back(segment);
        }
        track.segments = std::move(kept);
      }
      log.info("[BOUNDARY_FIX] Truncated composition metadata to match safe duration.");
    }
    // Set even when nothing had to be cut, so the drawing instructions end at the same moment as
    // the picture.
    instructionDuration = safe;
  }
  if (cancelled("composition_assembly")) return;

  // Video composition with the project's look.
  auto setup = exportVideoCompositionInputs(settings, cursorData, captureSize, naturalSize, sourceFrameRate, segmentMappings);
  // The length comes from the trimmed timeline and not from the source; instructions longer than
  // the tracks would ask for frames that are no longer there.
  setup.duration = instructionDuration;
  setup.frameRate = static_cast<float>(frameRate);
  setup.screenTrackID = *screenTrack;
  // Empty without a usable camera, and cameraTurn keeps its default then.
  setup.cameraTrackID = cameraTrackID;
  setup.cameraPreferredTransform = cameraTurn;
  setup.outputColorProfile = color.outputProfile;
  setup.bundledWallpaper = bundledWallpaper;
  setup.shadowSilhouetteKilled = shadowSilhouetteKilled;
  setup.cursorArtworkFolder = cursorArtworkFolder;
  auto made = makeExportVideoComposition(setup);
  if (!made) return handleCompositionPreparationFailure("The crop does not fit the recording: " + made.error().description());
  ExportVideoComposition video = std::move(*made);
  // Written as a negated test, so a size that is not a number also falls back to the recording's
  // own size, just like zero or a negative one.
  if (!(video.renderWidth > 0 && video.renderHeight > 0)) {
    video.renderWidth = naturalSize.width;
    video.renderHeight = naturalSize.height;
  }
  exportlog::diagnostics().info(fmt::format("[COMP_BUILD] Composition ready tracks={} duration={:.3f}s render={}x{} camera={}",
                                            composition.tracks.size(), composition.duration().seconds(), video.renderWidth,
                                            video.renderHeight, cameraTrackID ? "yes" : "no"));
  onMain(hub, [&](ExportPipeline& pipeline) {
    // This phase goes straight into the pipeline's ledger; the phases of the writer are recorded
    // by the manager.
    pipeline.ledger_.recordPhase(attemptID, ExportAttemptDiagnostics::Phase::compositionReady,
                                 {{"render_size", fmt::format("{},{}", video.renderWidth, video.renderHeight)}});
  });
  log.info("--- END OF COMPOSITION VERIFICATION ---");

  // Audio path.
  const bool cameraOverlay = cameraTrackID.has_value();
  // Sets the tags that tell the audio paths apart. It is called once the path is known, and the
  // mode may still change to video_only_fallback after the user's answer.
  auto tags = [&](bool twoPass, const std::string& mode) {
    CrashReporting::shared().configureScope([&](CrashScope& scope) {
      CrashReporting::setTag(scope, twoPass ? "true" : "false", "export_two_pass_enabled");
      CrashReporting::setTag(scope, cameraOverlay ? "true" : "false", "export_has_camera_overlay");
      CrashReporting::setTag(scope, rolePlan.hasAudioIntent ? "true" : "false", "export_has_audio_intent");
      CrashReporting::setTag(scope, mode, "export_final_mode");
    });
  };
  // Taken before any audio track is inserted, so it describes the picture alone. The paths that
  // add audio to the composition must call request again, since this copy would not contain their
  // tracks.
  auto base = request(composition, video);
  if (!rolePlan.hasAudioIntent) {
    tags(false, "single_pass");
    log.info("[AUDIO_EXPORT] No audio intent; exporting video-only (no audio tracks inserted).");
    // Without wanted audio there is nothing to ask the user, so the gate is skipped and the writer
    // starts directly.
    startWriter(std::move(base));
    cleanUpExportAudioTemporaries();
    return;
  }

  // The expected roles are the same for all paths below. Each path adds what it managed to prepare
  // and the reason to give when something is missing.
  AudioExportStartGate::Request gate{.audioIntended = true,
                                     .expectedRoles = rolePlan.expectedRoles,
                                     .canNameMissingRoles = rolePlan.roleNamesReliable};
  if (cameraOverlay) {
    // Two passes: the video alone, then the prepared audio muxed in.
    tags(true, "two_pass");
    // Records how the audio came about and ends up as a crash tag. The steps below extend or
    // replace it, as in "premix_segmented".
    std::string method = "premix";
    std::optional<fs::path> muxAudioURL = premixedAudioURL;
    AudioRoleSet preparedRoles = premixRoles;
    CrashReporting::shared().configureScope(
        [&](CrashScope& scope) { CrashReporting::setTag(scope, premixedAudioURL ? "premix" : "fallback", "export_audio_source"); });
    // No mixdown, so the recording's own audio is extracted. The roles then come from the
    // extraction, because the mixdown's list is empty.
    if (!muxAudioURL) {
      method = "fallback_extraction";
      log.info("[EXPORT_DIAG:TWO_PASS] Pre-mix unavailable. Extracting original audio for mux.");
      reportAudioExportFallbackProbe("audio_export_fallback_selected", "two_pass_audio_mux", "main_asset_extraction", std::nullopt, true);
      if (auto extracted = extractPassthroughAudio(screen, screenSeconds, settings.targetAudioBitrate)) {
        temporaryAudioFiles.insert(extracted->url);
        muxAudioURL = extracted->url;
        preparedRoles = extracted->roles;
        method = "fallback_extraction_success";
        reportAudioExportFallbackProbe("audio_export_fallback_completed", "two_pass_audio_mux", "main_asset_extraction_success",
                                       std::nullopt, true);
      } else {
        const auto& error = extracted.error();
        // This failure does not end the run. muxAudioURL stays empty, and the user is asked about
        // a video-only export further down.
        method = "fallback_extraction_failed";
        reportAudioExportFallbackProbe("audio_export_fallback_failed", "two_pass_audio_mux", "main_asset_extraction_failed", error, true);
        log.error(fmt::format("[EXPORT_DIAG:TWO_PASS] Audio extraction failed: {}. Proceeding without audio.",
                              redactSensitiveText(error.localizedDescription)));
        tagAudioFailureScope("export_audio_source", "fallback_failed", "export_audio_fallback_failure", error);
        CrashReporting::shared().addBreadcrumb("export", "Two-pass: Fallback audio extraction FAILED - proceeding without audio",
                                               TelemetryProperties{{"error", redactSensitiveText(error.localizedDescription)}});
      }
    }
    std::string videoOnlyReason = "audio_unavailable";
    // The prepared audio still covers the whole recording. With timing edits it has to be cut and
    // sped up from the same segments as the video, or sound and picture would drift apart.
    if (muxAudioURL && hasTimingEdits && !keptSegments.empty()) {
      if (auto segmented = exportSegmentedAudio(*muxAudioURL, keptSegments, settings.targetAudioBitrate)) {
        // The result may be the input file itself. Deleting the input without this comparison
        // would delete the audio that is about to be used.
        if (*segmented != *muxAudioURL) {
          std::error_code ignored;
          fs::remove(*muxAudioURL, ignored);
          temporaryAudioFiles.erase(*muxAudioURL);
        }
        temporaryAudioFiles.insert(*segmented);
        muxAudioURL = *segmented;
        method += "_segmented";
      } else {
        const auto& error = segmented.error();
        log.error(fmt::format("[EXPORT_DIAG:TWO_PASS] Segmented audio build failed: {}. Asking user to confirm video-only export.",
                              redactSensitiveText(error.localizedDescription)));
        tagAudioFailureScope("export_audio_segmentation", "segmentation_failed", "export_audio_segmentation_failure", error);
        CrashReporting::shared().addBreadcrumb("export", "Two-pass: audio segmentation failed - asking user",
                                               TelemetryProperties{{"error", redactSensitiveText(error.localizedDescription)}});
        // The file that was to be cut is of no use whatever the user answers.
        std::error_code ignored;
        fs::remove(*muxAudioURL, ignored);
        temporaryAudioFiles.erase(*muxAudioURL);
        muxAudioURL.reset();
        // Replaces the general reason, so the question to the user and the event tell a failed cut
        // from audio that was not available.
        videoOnlyReason = "audio_segmentation_failed";
      }
    }
    if (muxAudioURL) {
      // The finished file is opened once more before it is relied on, so an unreadable file or one
      // without sound leads to a question now and not to a failure in the second pass.
      auto tracks = MovieAsset(*muxAudioURL).loadTracks();
      const bool hasAudio = tracks && std::ranges::any_of(*tracks, [](const auto& track) { return track.mediaType == MediaType::audio; });
      if (!hasAudio) {
        // Keeps the two cases apart in the reports: the file could not be read, or it was read and
        // contains no audio track.
        method = tracks ? "prepared_file_missing_audio_track" : "prepared_file_unreadable";
        if (!tracks) {
          std::error_code ignored;
          log.error(fmt::format("[EXPORT_DIAG:TWO_PASS] Prepared mux file could not be read domain={} code={} underlying=0 exists={}",
                                tracks.error().domain, tracks.error().code, fs::exists(*muxAudioURL, ignored) ? "true" : "false"));
        }
        log.error("[EXPORT_DIAG:TWO_PASS] Prepared mux audio validation failed method=" + method +
                  "; asking user to confirm video-only export.");
        std::error_code ignored;
        fs::remove(*muxAudioURL, ignored);
        temporaryAudioFiles.erase(*muxAudioURL);
        muxAudioURL.reset();
        reportAudioExportFallbackProbe("audio_export_fallback_failed", "two_pass_audio_validation", method, std::nullopt, true);
      }
    }
    CrashReporting::shared().configureScope(
        [&](CrashScope& scope) { CrashReporting::setTag(scope, method, "export_audio_source_method"); });
    if (!muxAudioURL) {
      // Asking and acting share one hop. Depending on the answer the writer starts or the attempt
      // ends as refused, and either way the main thread has finished with it before the run goes
      // on.
      onMain(hub, [&](ExportPipeline& pipeline) {
        const bool yes = pipeline.confirmVideoOnlyExport(videoOnlyReason, attemptID, recordingSessionID, projectID);
        if (yes) {
          method = "video_only_user_confirmed";
          CrashReporting::shared().configureScope(
              [&](CrashScope& scope) { CrashReporting::setTag(scope, method, "export_audio_source_method"); });
          log.info("[EXPORT_DIAG:TWO_PASS] User-confirmed video-only export (audio unavailable).");
          CrashReporting::shared().addBreadcrumb("export", "Two-pass: All audio sources failed - exporting video-only", {});
          CrashReporting::shared().configureScope(
              [](CrashScope& scope) { CrashReporting::setTag(scope, "video_only_fallback", "export_final_mode"); });
          auto videoOnly = base;
          // With audio left out on purpose, audioExpected keeps its default of false.
          videoOnly.forceVideoOnly = true;
          pipeline.manager_.startWriterExport(std::move(videoOnly));
        } else {
          // Gives "user_cancelled_audio_unavailable" or "user_cancelled_audio_segmentation_failed"
          // in the event; the ledger shortens both to "user_cancelled".
          handleExportPreparationFailure(pipeline, *this, "user_cancelled_" + videoOnlyReason);
          pipeline.manager_.setState(ExportState::idle());
        }
        return yes;
      });
      // Nothing was handed over on this path, so whatever is still registered is removed after
      // either answer.
      cleanUpExportAudioTemporaries();
      return;
    }
    log.info("[EXPORT_DIAG:TWO_PASS] Enabled (camera+audio). videoOnlyPass + audio mux.");
    gate.audioPrepared = true;
    gate.hasCuts = hasTimingEdits;
    // True whenever this line is reached: a failed cut has cleared muxAudioURL and left through
    // the branch above.
    gate.segmentedAudioPrepared = true;
    // The audio file exists and has been checked, so what may still be wrong is that one of the
    // expected roles is not in it.
    gate.reason = AudioExportStartGate::Reason::requestedAudioRoleMissing;
    gate.preparedRoles = preparedRoles;
    const fs::path mux = *muxAudioURL;
    // mux is captured by value, the rest by reference. The references hold because evaluateGate
    // waits for the callback.
    evaluateGate(std::move(gate), [&, mux](ExportPipeline& pipeline, AudioExportStartGate::StartDecision decision) {
      auto twoPass = base;
      // Set even when audio is included: the first pass writes the picture alone, and the sound
      // joins from postMuxAudioURL in the second. audioExpected tells the engine whether the
      // delivered file should have sound.
      twoPass.forceVideoOnly = true;
      twoPass.audioExpected = decision.audioExpected;
      if (decision.includeAudio) {
        twoPass.postMuxAudioURL = mux;
        // Splits the registered files: mux travels as the audio to be added, and the others go
        // along as temporary files for the engine to remove.
        auto [others, handOver] = AudioExportTemporaryFileLease::urlsToRemove(temporaryAudioFiles, mux, true);
        twoPass.temporarySourceURLs = others;
      } else {
        std::error_code ignored;
        fs::remove(mux, ignored);
      }
      pipeline.manager_.startWriterExport(std::move(twoPass));
      // Comes after the start, so the cleanup in evaluateGate leaves the files to the engine. When
      // a start is refused, the engine removes the files it was given itself.
      temporaryFilesHandedOff = decision.includeAudio;
    });
    return;
  }

  tags(false, "single_pass");
  log.info(fmt::format("[AUDIO_EXPORT] Composition duration before audio insert: {:.3f}s", composition.duration().seconds()));
  if (premixedAudioURL) {
    // Premixed insert: the mixdown cut like the video, faded at every cut so cuts never click.
    std::optional<std::int32_t> mixTrack;
    std::optional<AudioMix> mix;
    auto tracks = MovieAsset(*premixedAudioURL).loadTracks();
    // Unlike the two-pass path, an unreadable mixdown ends the preparation here instead of leading
    // to a question.
    if (!tracks) return handleCompositionPreparationFailure(tracks.error().message);
    if (std::ranges::any_of(*tracks, [](const auto& track) { return track.mediaType == MediaType::audio; })) {
      // The loop below raises the number until it is free, as the screen's video already occupies
      // one.
      CompositionTrack audio{.trackID = 1, .mediaType = MediaType::audio};
      while (composition.track(audio.trackID)) ++audio.trackID;
      if (hasTimingEdits) {
        if (auto inserted = insertScaledSegment(keptSegments, *premixedAudioURL, 0, audio); !inserted)
          return handleCompositionPreparationFailure(inserted.error().message);
        log.info(fmt::format("[COMP_BUILD] Inserted {} mixed audio segments", keptSegments.size()));
        // Only an edited timeline needs this mix, for its fades. The user's gains were already
        // given to the mixdown and must not be applied a second time.
        mix = AudioMix{{makeSegmentAudioMix(keptSegments, audio.trackID)}};
      } else {
        auto duration = MovieAsset(*premixedAudioURL).loadDuration();
        if (!duration) return handleCompositionPreparationFailure(duration.error().message);
        audio.segments.push_back({.sourcePath = *premixedAudioURL, .sourceRange = {MediaTime::zero(), *duration},
                                  .targetRange = {MediaTime::zero(), *duration}});
      }
      // The picture may end earlier (camera boundary): the sound ends with it.
      const MediaTime end = composition.duration();
      // The end is read before the audio is added. Read afterwards, it could already include the
      // longer sound, and nothing would be cut.
      composition.tracks.push_back(audio);
      // Shortens the segment that crosses the end: with a picture of 58.433 s and a mixdown of 60
      // s, the last 1.567 s of sound go. As with the video, the source length follows the speed
      // and is set before the target.
      for (auto& segment : composition.tracks.back().segments)
        if (segment.targetRange.end() > end && segment.targetRange.start < end) {
          const MediaTime cut = end - segment.targetRange.start;
          segment.sourceRange.duration = MediaTime::fromSeconds(cut.seconds() * segment.speed(), 48000);
          segment.targetRange.duration = cut;
        }
      // Segments lying wholly beyond the picture's end were left untouched by the loop and are
      // dropped here.
      std::erase_if(composition.tracks.back().segments, [&](const auto& segment) { return segment.targetRange.start >= end; });
      mixTrack = audio.trackID;
    }
    log.info(fmt::format("[AUDIO_EXPORT] Composition duration after mixed-audio insert: {:.3f}s", composition.duration().seconds()));
    // Both stay false when the mixdown has no audio track, and the gate then decides with the
    // reason given below.
    gate.audioPrepared = gate.segmentedAudioPrepared = mixTrack.has_value();
    gate.hasCuts = hasTimingEdits;
    gate.reason = AudioExportStartGate::Reason::premixedAudioTrackUnreadable;
    gate.preparedRoles = mixTrack ? premixRoles : AudioRoleSet{};
    const fs::path premix = *premixedAudioURL;
    evaluateGate(std::move(gate), [&, premix, mixTrack, mix](ExportPipeline& pipeline, AudioExportStartGate::StartDecision decision) {
      // Built anew because base was copied before the audio track was inserted.
      auto single = request(composition, video);
      if (decision.includeAudio) {
        single.audioMix = mix;
        // The writer reads the mixdown during its run, so the file goes to the engine with the
        // request instead of being removed here.
        single.temporarySourceURLs.assign(temporaryAudioFiles.begin(), temporaryAudioFiles.end());
      } else {
        // The track has to leave the request before the mixdown is deleted; otherwise the
        // composition would refer to a file that no longer exists.
        if (mixTrack) std::erase_if(single.composition.tracks, [&](const auto& track) { return track.trackID == *mixTrack; });
        std::error_code ignored;
        fs::remove(premix, ignored);
      }
      single.forceVideoOnly = !decision.includeAudio;
      single.audioExpected = decision.audioExpected;
      pipeline.manager_.startWriterExport(std::move(single));
      temporaryFilesHandedOff = decision.includeAudio;
    });
    return;
  }

  // The last path: no camera overlay and no mixdown, so the recording's own tracks go into the
  // composition directly.
  std::optional<AudioMix> mix;
  if (hasTimingEdits) {
    reportAudioExportFallbackProbe("audio_export_fallback_selected", "segment_aware_writer", "main_asset_segment_audio", std::nullopt,
                                   false);
    auto audio = insertSegmentedAudioTrack(composition, screen, keptSegments, 0);
    if (!audio) return handleCompositionPreparationFailure(audio.error().message);
    AudioRoleSet prepared;
    // Two levels of result: an error ends the preparation, while success without a track means
    // there was no audio to insert and leaves the decision to the gate.
    if (*audio) {
      mix = AudioMix{{makeSegmentAudioMix(keptSegments, **audio)}};
      // One track was inserted, so only the role of the first mapping is claimed. An unknown role
      // is not claimed, and the gate may then report an expected one as missing.
      if (!resolution.mappings.empty() && resolution.mappings.front().role != AudioTrackRole::unknown)
        prepared.insert(resolution.mappings.front().role);
    }
    log.info(fmt::format("[COMP_BUILD] Segment-aware writer path: audioTrack={} mix={}", *audio ? std::to_string(**audio) : "nil",
                         mix ? "yes" : "nil"));
    gate.audioPrepared = gate.segmentedAudioPrepared = audio->has_value();
    gate.hasCuts = true;
    gate.reason = AudioExportStartGate::Reason::segmentAudioTrackMissing;
    gate.preparedRoles = prepared;
  } else {
    // Only a sidecar whose audio the probe could read joins: a damaged one costs the export its
    // microphone, not the whole export.
    const std::optional<fs::path> sidecar = sidecarTrackCount > 0 ? sources.microphoneOutputURL : std::nullopt;
    // Without timing edits the source tracks are used whole, so no segment is involved and the
    // gate's fields about cuts keep their defaults.
    auto records = insertSourceAudioTracks(composition, screen, sidecar);
    if (!records) return handleCompositionPreparationFailure(records.error().message);
    // These tracks did not go through the mixdown, so the switches and gains the user chose are
    // applied here as volumes.
    mix = sourceAudioTrackVolumes(*records, {settings.isSystemAudioEnabled, settings.isMicAudioEnabled, settings.systemGainPercent,
                                             settings.micGainPercent},
                                  sidecar);
    AudioRoleSet prepared;
    for (const auto& record : *records)
      if (record.role != AudioTrackRole::unknown) prepared.insert(record.role);
    gate.audioPrepared = !records->empty();
    gate.reason = AudioExportStartGate::Reason::noAudioTracksAvailable;
    gate.preparedRoles = prepared;
  }
  // No temporary files are passed here. The tracks come from the project's own recordings, and
  // listing those would have the engine delete them.
  evaluateGate(std::move(gate), [&, mix](ExportPipeline& pipeline, AudioExportStartGate::StartDecision decision) {
    auto single = request(composition, video);
    if (decision.includeAudio) single.audioMix = mix;
    single.forceVideoOnly = !decision.includeAudio;
    single.audioExpected = decision.audioExpected;
    pipeline.manager_.startWriterExport(std::move(single));
  });
}

MediaTime cameraBoundaryMargin(double frameRate, double sourceFrameRate) {
  // A rate of 0 (no custom rate and none in the file) falls back to the source's measured rate,
  // then to 30: a margin of 2 s would cut real content off the end.
  const double rate = frameRate >= 1 ? frameRate : sourceFrameRate >= 1 ? sourceFrameRate : 30;
  // Gives 2/rate seconds with the rate cut to a whole number: 29.97 becomes 29, and the margin is
  // 0.069 s, slightly more than two frames. The upper limit keeps the conversion within 32 bits.
  return MediaTime(2, static_cast<std::int32_t>(std::min(rate, 1e6)));
}

// ---- The request ----

ExportPipeline::ExportPipeline(ExportManager& manager, Options options)
    : manager_(manager),
      options_(std::move(options)),
      ledger_(options_.ledger ? *options_.ledger : ExportAttemptDiagnostics::shared()),
      hub_(std::make_shared<Hub>()) {
  // Filled in once here, so capture can call the function without testing it.
  if (!options_.capture)
    options_.capture = [](std::string_view event, const TelemetryProperties& properties) {
      ProductAnalytics::shared().capture(event, properties);
    };
  // Comes last, when all members are ready, because from here on hops can reach this object.
  hub_->open(this);
}

ExportPipeline::~ExportPipeline() {
  // Closing comes before joining. A run may be waiting for the main thread, which is busy in this
  // destructor; the closed hub lets it go with an empty result, and the join can finish. The other
  // way round both would wait for each other.
  hub_->close();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

// Speaks of the preparation threads only; the engine's writer run is not included.
bool ExportPipeline::isPreparing() const { return hub_->preparing.load() > 0; }

// Collects what an export must not overwrite: the project package and each source or project file
// known by path. A recording may be listed twice, as duplicates are not removed.
ExportDestinationProtection ExportPipeline::exportDestinationProtection(const Sources& sources) const {
  ExportDestinationProtection protection;
  if (sources.projectPaths)
    protection.projectPackageURL = sources.projectPaths->packageURL;
  else if (sources.projectURL)
    protection.projectPackageURL = sources.projectURL;
  auto add = [&](const std::optional<fs::path>& url) {
    // Empty paths are skipped, since they name no file to protect.
    if (url && !url->empty()) protection.protectedSourceURLs.push_back(*url);
  };
  add(sources.screenOutputURL);
  add(sources.cameraOutputURL);
  add(sources.microphoneOutputURL);
  add(sources.latestCursorDataURL);
  add(sources.recorderCursorDataURL);
  if (sources.projectPaths) {
    // The project's own list is added to the sources above, because the two may name different
    // files.
    const auto& paths = *sources.projectPaths;
    for (const auto& url : {paths.manifestURL, paths.projectDocumentURL, paths.historyURL, paths.screenRecordingURL,
                            paths.cameraRecordingURL, paths.microphoneRecordingURL, paths.cursorDataURL, paths.previewImageURL})
      add(url);
  }
  return protection;
}

TelemetryProperties ExportPipeline::exportTelemetryProperties(const VideoExportSettings& settings, const ExportTelemetryContext& context) {
  // The qualification is needed: without it the name would find this method itself and not the
  // free function.
  return qf::exportTelemetryProperties(settings, context);
}

void ExportPipeline::capture(std::string_view event, const TelemetryProperties& properties) const { options_.capture(event, properties); }

// Shared by the gate and the two-pass path, so both ask and report in the same way. The caller has
// to act on the answer; nothing is started or ended here.
bool ExportPipeline::confirmVideoOnlyExport(std::string_view reason, const std::string& attemptID,
                                            const std::optional<std::string>& recordingSessionID,
                                            const std::optional<std::string>& projectID) {
  // A missing presenter callback counts as a refusal and is reported as "cancel".
  const bool videoOnly = options_.presenter.confirmVideoOnlyExport && options_.presenter.confirmVideoOnlyExport(reason);
  const std::string choice = videoOnly ? "export_video_only" : "cancel";
  capture("export_audio_fallback_prompt", {{"reason", std::string(reason)},
                                           {"choice", choice},
                                           {"export_attempt_id", attemptID},
                                           {"recording_session_id", orUnknown(recordingSessionID)},
                                           {"project_id", orUnknown(projectID)}});
  CrashReporting::shared().addBreadcrumb("export", "Audio fallback prompt",
                                         TelemetryProperties{{"reason", std::string(reason)}, {"choice", choice}});
  return videoOnly;
}

void ExportPipeline::presentFailure(const std::string& message, const std::optional<ExportError>& error,
                                    const std::optional<std::string>& stage, const std::optional<std::string>& attemptID) {
  ExportFailureAlert alert{.message = message, .stage = stage, .exportAttemptID = attemptID};
  if (error) {
    alert.errorDomain = error->domain;
    alert.errorCode = error->code;
  }
  if (options_.sources) {
    // Asks for the sources afresh instead of using a run's snapshot, so the alert shows the
    // diagnostics of this moment.
    const auto sources = options_.sources();
    alert.technicalDetails = sources.technicalDetails;
    // The last recording's diagnostics fill in only when the sources carry no technical details.
    if (!alert.technicalDetails && sources.lastRecordingDiagnostics)
      alert.technicalDetails = exportFailureTechnicalDetails(*sources.lastRecordingDiagnostics);
  }
  // The log gets the redacted message; the alert shows the full one.
  exportlog::diagnostics().error("[EXPORT_ALERT] Export Failed: " + redactSensitiveText(message));
  if (options_.presenter.presentExportFailureAlert) options_.presenter.presentExportFailureAlert(alert);
}

// Returns false when the destination is refused or another attempt is admitted. True means only
// that the preparation thread was started; how the export goes is seen in the manager's state. The
// destination is checked before the admission, so a refusal leaves the engine untouched. Main
// thread.
bool ExportPipeline::exportVideo(VideoExportSettings settings, const fs::path& destination, const SegmentManager& segmentManager,
                                 const std::optional<std::string>& editorSessionID, const std::string& exportAttemptID) {
  auto run = std::make_unique<Run>();
  run->hub = hub_;
  run->attemptID = exportAttemptID;
  run->enabledSegments = segmentManager.enabledSegments();
  std::vector<SourceTimeRange> ranges;
  for (const auto& segment : run->enabledSegments) ranges.push_back({segment.sourceStartTime, segment.sourceEndTime});
  // Has to be set before the settings are moved into the run further down.
  settings.renderedSourceRanges = ranges;
  run->hasCuts = segmentManager.hasCuts();
  run->hasTimingEdits = run->hasCuts || segmentManager.hasSpeedChanges();
  run->totalOutputDuration = segmentManager.totalOutputDuration();
  if (run->hasTimingEdits) run->segmentMappings = segmentManager.segmentMappings();
  run->isScissorsModeActive = segmentManager.isScissorsModeActive();
  // Counts all segments, the disabled ones included, unlike enabledSegments.
  run->segmentCount = static_cast<int>(segmentManager.segments().size());
  // Read once here; the run, the protection and the reports below all use this same snapshot.
  run->sources = options_.sources ? options_.sources() : Sources{};
  run->gifIntermediate = run->sources.isGIFExportInProgress;
  run->destination = destination;
  run->protection = exportDestinationProtection(run->sources);
  run->cursorArtworkFolder = options_.cursorArtworkFolder;
  run->bundledWallpaper = options_.bundledWallpaper;
  // The remote switch is read once, when the export starts.
  run->shadowSilhouetteKilled = options_.isShadowSilhouetteKilled && options_.isShadowSilhouetteKilled();

  // Destination pre-flight.
  ExportDestinationVolumeProbe::start(exportAttemptID, destination);
  const auto started = std::chrono::steady_clock::now();
  // Timed because the check may have to reach a slow or remote volume. The duration is logged from
  // 250 ms upwards and sent with the start or refusal event in any case.
  const auto refused = run->protection.validate(destination);
  const auto durationMs = static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  if (refused) {
    const std::string reason = exportDestinationRefusalReason(ExportError::destinationProtection(*refused));
    exportlog::diagnostics().error(fmt::format("[EXPORT_PREFLIGHT] rejected reason={} durationMs={}", reason, durationMs));
    capture("export_preflight_rejected",
            {{"reason", reason}, {"export_preflight_duration_ms", durationMs}, {"export_attempt_id", exportAttemptID}});
    ExportDestinationVolumeProbe::withdraw();
    // No attempt identifier is passed, since the attempt was not admitted and has no receipt.
    presentFailure(std::string(description(*refused)), ExportError::destinationProtection(*refused), std::nullopt, std::nullopt);
    return false;
  }
  if (durationMs >= 250) exportlog::diagnostics().notice(fmt::format("[EXPORT_PREFLIGHT] ok durationMs={}", durationMs));

  const auto& manifest = run->sources.manifest;
  if (manifest) {
    run->projectID = manifest->projectId;
    run->recordingSessionID = manifest->recordingSessionID;
  }
  // An identifier that is no valid UUID is reported as "unknown" and not passed on.
  const std::string editorSession =
      editorSessionID ? ExportAttemptDiagnostics::canonicalUUID(*editorSessionID).value_or("unknown") : std::string("unknown");
  // Only a recording with a valid session identifier counts as recorded here; a missing or
  // malformed one puts the project in the other group.
  const std::string provenance = run->recordingSessionID && isUUID(*run->recordingSessionID) ? "recorded" : "imported_or_legacy";
  // A source with its gain at 0 counts as left out, even though its switch is on.
  const bool micIncluded = settings.isMicAudioEnabled && settings.micGainPercent > 0;
  const bool systemIncluded = settings.isSystemAudioEnabled && settings.systemGainPercent > 0;
  // The recording's audio health counts only when it describes this recording.
  std::optional<Json> audioHealth;
  if (manifest && manifest->recordingAudioHealth && manifest->recordingSessionID) {
    const auto& record = *manifest->recordingAudioHealth;
    const auto session = record.is_object() && record.contains("recordingSessionID") && record["recordingSessionID"].is_string()
                             ? ExportAttemptDiagnostics::canonicalUUID(record["recordingSessionID"].get<std::string>())
                             : std::nullopt;
    // Both identifiers are compared in canonical form, so a difference in letter case does not
    // matter. The first test is needed because two invalid identifiers would both be empty and
    // compare as equal.
    if (session && session == ExportAttemptDiagnostics::canonicalUUID(*manifest->recordingSessionID)) audioHealth = record;
  }
  run->sourceAudioHealth = ExportSourceAudioHealth::evaluate(audioHealth, micIncluded, systemIncluded, run->hasTimingEdits);

  // Admission.
  if (!manager_.beginExportPreparation(exportAttemptID)) {
    ExportDestinationVolumeProbe::withdraw();
    exportlog::diagnostics().error("[EXPORT_DIAG:ADMISSION] Ignoring overlapping export request attempt=" + exportAttemptID);
    return false;
  }

  // Other identifiers get no receipt, and the ledger then ignores the later phases recorded for
  // them.
  if (isUUID(exportAttemptID)) {
    ExportFacts facts = ExportAttemptDiagnostics::settingsFacts(settings);
    facts["segment_count"] = std::to_string(run->segmentCount);
    facts["timing_edits"] = run->hasTimingEdits ? "true" : "false";
    facts["gif_intermediate"] = run->gifIntermediate ? "true" : "false";
    facts["project_provenance"] = provenance;
    ledger_.beginAttempt(exportAttemptID, run->projectID, run->recordingSessionID, facts,
                         std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  }
  lastExportAttemptID_ = exportAttemptID;

  TelemetryProperties correlation{{"export_attempt_id", exportAttemptID},
                                  {"editor_session_id", editorSession},
                                  {"recording_session_id", orUnknown(run->recordingSessionID)},
                                  {"project_id", orUnknown(run->projectID)},
                                  {"cursor_style", std::string(toString(settings.cursorClickEffectsSettings.cursorStyle))},
                                  {"cursor_pack_variant", std::string(settings.cursorClickEffectsSettings.packVariantName())},
                                  {"cursor_touch_dot_look", std::string(toString(settings.cursorClickEffectsSettings.touchDotLook))},
                                  {"cursor_enabled", settings.enableCursor}};
  CrashReporting::shared().configureScope([&](CrashScope& scope) {
    CrashReporting::setTag(scope, exportAttemptID, "export_attempt_id");
    if (CrashReporting::shared().isEnabled()) CrashReporting::setContext(scope, correlation, "export_correlation");
  });
  CrashReporting::shared().addBreadcrumb("export", "Export attempt started",
                                         TelemetryProperties{{"export_attempt_id", exportAttemptID},
                                                             {"editor_session_id", editorSession},
                                                             {"recording_session_id", orUnknown(run->recordingSessionID)},
                                                             {"project_id", orUnknown(run->projectID)}});
  exportlog::diagnostics().info("[UX FIX] State set to .preparing. UI should now show the modal.");
  TelemetryProperties started_ = exportTelemetryProperties(settings, telemetryContext(run->sources));
  // These loops write over keys of the same name, and the assignments after them do so again. The
  // identifiers set last therefore win.
  for (auto& [key, value] : run->sourceAudioHealth.telemetryProperties()) started_[key] = value;
  for (auto& [key, value] : exportLayoutProperties(settings)) started_[key] = value;
  started_["editor_funnel_schema_version"] = std::int64_t{1};
  started_["export_attempt_id"] = exportAttemptID;
  started_["export_preflight_duration_ms"] = durationMs;
  started_["editor_session_id"] = editorSession;
  started_["recording_session_id"] = orUnknown(run->recordingSessionID);
  started_["project_id"] = orUnknown(run->projectID);
  capture("export_started", started_);
  const auto& sources = run->sources;
  std::optional<fs::path> package = sources.projectPaths ? std::optional(sources.projectPaths->packageURL) : sources.projectURL;
  exportlog::diagnostics().info(fmt::format(
      "[RCA_PATH][EXPORT_REQUEST] exportAttempt={} recordingSession={} destination={} projectPackage={} latestCursorURL={}",
      exportAttemptID, orUnknown(run->recordingSessionID), logPath(destination), logPath(package),
      logPath(sources.latestCursorDataURL ? sources.latestCursorDataURL : sources.recorderCursorDataURL)));

  // Moved last, because the events above still read the settings; after this line the parameter
  // must not be used.
  run->settings = std::move(settings);
  // Raised before the thread exists, so isPreparing is already true when this method returns.
  // Raised inside the thread, it could still read false.
  hub_->preparing.fetch_add(1);
  // The lambda owns the run and holds its own share of the hub, so neither depends on this frame.
  // It is mutable because the run is released inside it.
  threads_.emplace_back([run = std::move(run), hub = hub_]() mutable {
    run->execute();
    // The run is destroyed before the count goes down, so once isPreparing turns false its data is
    // gone. The thread object itself stays in threads_ until the destructor joins it.
    run.reset();
    hub->preparing.fetch_sub(1);
  });
  return true;
}

}  // namespace qf
