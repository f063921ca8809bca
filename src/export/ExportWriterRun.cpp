/*
 * Runs one export attempt from start to end on the calling thread: it reads a composition, draws
 * its frames, encodes them into a temporary file, optionally adds an audio track in a second pass,
 * and commits the result to the destination. The steps run in a fixed order and hand state on
 * through member fields. A step that cannot go on throws a small struct, which the top level turns
 * into a failure or cancellation report. Ownership of the attempt stays with the manager, which is
 * asked at the key transitions whether the run may continue.
 */
#include "export/ExportWriterRun.h"

#include "export/ExportAudioSignal.h"
#include "export/ExportCompositionChecks.h"
#include "export/ExportDiagnosticsTracker.h"
#include "export/ExportBitratePlanner.h"
#include "export/ExportColorProfiles.h"
#include "export/ExportTelemetryProperties.h"
#include "export/ExportTemporaryFiles.h"
#include "platform/media/CompositionReader.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieRemuxer.h"
#include "export/ExportFailureContext.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "export/ExportLogs.h"
#include "platform/system/MemoryDiagnostics.h"
#include "platform/system/Uuid.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ExportVolumeClassAttempt.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <fmt/format.h>

namespace qf {
namespace {


// The encoder preset of exports: x264 "faster" keeps a 1080p60 export near the encoder's own
// speed on two cores while spending the bit rate on detail rather than on speed.
constexpr const char* kExportEncoderPreset = "faster";
// Frames a parallel compositor draws at once: enough to keep pace with the encoder on a few cores
// without holding many 1080p pictures.
constexpr int kFramesComposedAtOnce = 8;
// How long the pump waits for an input to become ready before it looks at the gate again.
constexpr std::chrono::milliseconds kReadinessWait{50};
// Spacing of the periodic progress and memory lines.
constexpr double kProgressLogSeconds = 5.0;
constexpr double kMemoryLogSeconds = 15.0;
// Above this reading periodicLines writes error lines with a memory breakdown. It is a logging
// threshold: the export goes on whatever the reading.
constexpr double kHighMemoryMB = 4000.0;

// Thrown to leave the run from any depth once the attempt is cancelled or the manager declines to
// continue. It does not derive from std::exception, so only a handler naming this type, or a
// catch-all, sees it. The stage is what the cancellation event reports.
struct Cancelled {
  ExportCancellationStage stage;
};
// Thrown to leave the run with an error that the manager and telemetry will receive. Set
// failureStage_ before throwing, because the struct carries the error alone and handleFailure
// reads the stage from the run.
struct Failed {
  ExportError error;
};

std::string yesNo(bool value) { return value ? "true" : "false"; }

// Joins the values in brackets. The comma is written before each element except index 0, so an
// empty deque gives "[]" and a single value has no separator.
std::string ptsList(const std::deque<double>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + shortestDecimalText(values[i]);
  return text + "]";
}

// The state of one attempt, used once: construct, call perform, destroy. The reader's callbacks
// capture this, so the object must stay at one address and outlive the reader. Failure handling
// relies on fields being filled in as the run advances, and an empty optional or null pointer
// there means that step was not reached.
class WriterRun {
public:
  // The tracker is the shared one, bound by reference and not owned. runStart calls begin on it
  // with this attempt's ids before the run records anything, so its figures describe one run at a
  // time.
  WriterRun(std::shared_ptr<ExportManager::Hub> hub, ExportManager::WriterParams params)
      : hub_(std::move(hub)), params_(std::move(params)), tracker_(ExportDiagnosticsTracker::shared()) {}

  // Each step either returns with the state the next one needs or throws. Three refusals are noted
  // in one step and thrown at the top of the next: writerStarted_ from setUp in pump,
  // finalizingAccepted_ from endOfPump in finishWriter, and cancelledAfterFinish_ from
  // finishWriter in muxStage. Reordering the calls would read these flags before they are set.
  void perform() {
    try {
      runStart();
      compositionChecks();
      setUp();
      pump();
      endOfPump();
      finishWriter();
      muxStage();
      complete();
    } catch (const Cancelled& cancelled) {
      handleCancellation(cancelled.stage);
    } catch (const Failed& failed) {
      handleFailure(failed.error);
    }
  }

private:
  // --- hops to the manager ------------------------------------------------------------------

  bool askCancelled() {
    // The attempt id is copied into the lambda instead of capturing this, so the question put to
    // the manager does not depend on the run's own fields.
    auto answer = hopToMain(hub_, [id = params_.attemptID](ExportManager& manager) {
      return manager.isCancellationRequested(id);
    });
    // No answer counts as cancelled. A run whose manager cannot reply has nobody to deliver to, so
    // it stops instead of encoding on.
    return answer.value_or(true);
  }

  // The reporting callback is optional. Without one the event is dropped and the run continues
  // unchanged.
  void capture(std::string_view event, const TelemetryProperties& properties) {
    if (hub_->reporting.capture) hub_->reporting.capture(event, properties);
  }

  // --- run start ----------------------------------------------------------------------------

  void runStart() {
    // Settles the facts later steps rely on: the duration, whether audio is encoded inline, and
    // the final render size. It also opens the tracker and the crash-report context, so a failure
    // in a later step can be tied to its ids.
    const auto& settings = params_.settings;
    // This is the denominator for progress and cadence, and the length used for the size
    // estimates. It is read once, so those figures agree with each other throughout the run.
    durationSeconds_ = params_.composition.duration().seconds();
    const bool hasAudioTrack = std::ranges::any_of(params_.composition.tracks, [](const auto& track) {
      return track.mediaType == MediaType::audio;
    });
    // Inline audio needs all three conditions. A target bit rate of 0 switches audio off even when
    // the composition has audio tracks, and a video-only pass leaves audio out because it may be
    // muxed in afterwards.
    includeAudio_ = !params_.forceVideoOnly && settings.targetAudioBitrate >= 1 && hasAudioTrack;
    tracker_.begin(params_.exportAttemptID, params_.recordingSessionID, params_.projectID);
    // A forced video-only pass is named first, whatever the composition holds. With an audio file
    // waiting it is "video_only_deferred_mux", otherwise "video_only"; only an unforced run is
    // described by includeAudio_.
    std::string mode = params_.forceVideoOnly ? (params_.postMuxAudioURL ? "video_only_deferred_mux" : "video_only")
                                              : (includeAudio_ ? "inline_audio" : "no_audio");
    tracker_.setPassAAudioMode(mode);

    TelemetryProperties correlation = params_.sourceAudioHealth.telemetryProperties();
    // The ids are assigned after the source-health properties, so they win if a key appears in
    // both.
    correlation["export_attempt_id"] = exportlog::orUnknown(params_.exportAttemptID);
    correlation["recording_session_id"] = exportlog::orUnknown(params_.recordingSessionID);
    correlation["project_id"] = exportlog::orUnknown(params_.projectID);
    if (CrashReporting::shared().isEnabled())
      CrashReporting::shared().configureScope(
          [&](CrashScope& scope) { CrashReporting::setContext(scope, correlation, "export_correlation"); });
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:ATTEMPT] exportAttempt={} recordingSession={}",
                                      exportlog::orUnknown(params_.exportAttemptID), exportlog::orUnknown(params_.recordingSessionID)));

    // Must come before anything that reads the render size. It may replace the size inside
    // params_, and the log lines below, the composition checks and setUp all take it from there.
    alignRenderSize();
    auto& video = params_.videoComposition;
    const std::string size = exportSizeText(video.renderWidth, video.renderHeight);
    exportlog::diagnostics().info("[EXPORT_DIAG:START] === EXPORT SESSION STARTED ===");
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:PARAMS] renderSize={} ({} pixels) duration={:.1f}s", size,
                                      static_cast<long long>(video.renderWidth * video.renderHeight), durationSeconds_));
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:BITRATE] targetVideo={:.2f} Mbps targetAudio={} kbps codec={}",
                                      settings.targetVideoBitrate / 1'000'000, settings.targetAudioBitrate / 1000,
                                      toString(settings.outputCodec)));
    exportlog::diagnostics().info("[EXPORT_DIAG:ENCODER] useSoftwareEncoding=" + yesNo(settings.useSoftwareEncoding));
    if (params_.forceVideoOnly)
      exportlog::diagnostics().info("[EXPORT_DIAG:TWO_PASS] videoOnlyPass=true postMuxAudio=" +
                            (params_.postMuxAudioURL ? params_.postMuxAudioURL->filename().string() : "nil"));
    // Bits per second times seconds, divided by 8 and by 1048576. For example, 8,000,000 bit/s
    // over 60 s is 60,000,000 bytes, logged as 57.2 MB. Audio is not counted.
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:ESTIMATE] estimatedFileSize={:.1f} MB (based on bitrate*duration)",
                                      durationSeconds_ * settings.targetVideoBitrate / 8 / 1048576));
    const auto videoFacts = exportTrackFacts(params_.composition, MediaType::video);
    // Compares the first video track with the requested output by pixel count, not by side. A
    // 3840x2160 source (8,294,400 px) exported at 1920x1080 (2,073,600 px) logs a ratio of 0.25.
    // Equal counts take the informational branch. The result is only logged and changes nothing in
    // the export.
    if (settings.outputResolution && !videoFacts.empty()) {
      const auto& first = videoFacts.front();
      const auto sourcePixels = static_cast<long long>(first.width * first.height);
      const auto outputPixels = static_cast<long long>(settings.outputResolution->width * settings.outputResolution->height);
      const std::string source = exportSizeText(first.width, first.height);
      const std::string output = exportSizeText(settings.outputResolution->width, settings.outputResolution->height);
      if (sourcePixels >= outputPixels)
        exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:QUALITY] source={} ({} px) → output={} ({} px) ratio={:.2f}x",
                                          source, sourcePixels, output, outputPixels,
                                          static_cast<double>(outputPixels) / std::max<long long>(sourcePixels, 1)));
      else
        exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:QUALITY_WARNING] ⚠️ UPSCALING DETECTED! source={} ({} px) → "
                                           "output={} ({} px). This wastes resources!",
                                           source, sourcePixels, output, outputPixels));
    }
    const auto memory = MemoryDiagnostics::snapshot();
    exportlog::diagnostics().info("[EXPORT_DIAG:MEMORY] INITIAL: " + memory.logDescription());
    tracker_.recordMemorySample(memory.appMemoryMB);
    // The first point at which a cancel is noticed. No reader or writer exists yet, so
    // handleCancellation has to cope with both being null.
    if (askCancelled()) throw Cancelled{ExportCancellationStage::preparing};
  }

  // Asks the policy how the render size and the requested size fit together and keeps the answer
  // in alignment_ for the completion and failure events. Two of the outcomes leave the size alone
  // and differ in what they log and tag; the remaining one rewrites the size in params_.
  void alignRenderSize() {
    auto& video = params_.videoComposition;
    const auto& settings = params_.settings;
    // Any aspect ratio option other than automatic counts as an explicit choice by the user, which
    // the policy takes into account.
    const bool isExplicit = settings.aspectRatioOption != AspectRatioOption::auto_;
    using Policy = ExportRenderSizeAlignmentPolicy;
    const Size render{video.renderWidth, video.renderHeight};
    std::optional<Policy::Size> requestedSize;
    if (settings.outputResolution) requestedSize = Policy::Size{settings.outputResolution->width, settings.outputResolution->height};
    alignment_ = Policy::decide(isExplicit, requestedSize, 32, {render.width, render.height});
    const std::string telemetry = alignment_->telemetryValue();
    const std::string aspect(displayName(settings.aspectRatioOption));
    // The lower-case copy is for telemetry values, while the log lines keep the display form. The
    // lambda takes an unsigned char because std::tolower is undefined for negative char values.
    std::string aspectLower = aspect;
    std::ranges::transform(aspectLower, aspectLower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string requested = settings.outputResolution
                                      ? exportSizeText(settings.outputResolution->width, settings.outputResolution->height)
                                      : "nil";
    // A missing requested size is sent as -1 in both fields, so it cannot be mistaken for a real
    // dimension.
    TelemetryProperties context{
        {"original_width", static_cast<std::int64_t>(render.width)},
        {"original_height", static_cast<std::int64_t>(render.height)},
        {"requested_width", settings.outputResolution ? static_cast<std::int64_t>(settings.outputResolution->width) : -1},
        {"requested_height", settings.outputResolution ? static_cast<std::int64_t>(settings.outputResolution->height) : -1},
        {"aspect_ratio", aspectLower},
        {"alignment_multiple", std::int64_t{32}},
    };
    if (alignment_->kind == Policy::Decision::Kind::preserve) {
      const bool fullFrame = alignment_->reason == Policy::PreservationReason::fullFrameOriginal;
      exportlog::diagnostics().info(fmt::format("[EXPORT_FIX] Preserving render size {} instead of mod-{} alignment reason={}",
                                        exportSizeText(render.width, render.height), 32, toString(alignment_->reason)));
      // Tags are set and the detailed context is removed. With the size kept there are no
      // alignment details to attach, and a context set on this scope earlier would otherwise stay
      // with later reports.
      CrashReporting::shared().configureScope([&](CrashScope& scope) {
        scope.setTag("export_resolution_fix_applied", fullFrame ? "skipped_full_frame_original" : "false");
        scope.setTag("export_resolution_alignment_decision", telemetry);
        scope.removeContext("export_resolution_alignment");
      });
    } else if (alignment_->kind == Policy::Decision::Kind::alreadyAligned) {
      exportlog::diagnostics().error(fmt::format(
          "[EXPORT_FIX] Render/request mismatch already mod-{}; preserving render={} requested={} aspect={}", 32,
          exportSizeText(render.width, render.height), requested, aspect));
      // Separates this case from the realigned one in the shared context: the sizes differ, yet
      // the render size is kept and no aligned_width or aligned_height is added.
      context["render_already_aligned"] = true;
      CrashReporting::shared().configureScope([&](CrashScope& scope) {
        scope.setTag("export_resolution_fix_applied", "false");
        scope.setTag("export_resolution_alignment_decision", telemetry);
        scope.setContext("export_resolution_alignment", context);
      });
      CrashReporting::shared().addBreadcrumb(
          "export", "Render size mismatched requested resolution but was already mod-32",
          TelemetryProperties{{"render_size", exportSizeText(render.width, render.height)},
                              {"requested_size", requested},
                              {"aspect_ratio", aspectLower}});
    } else {
      // The render size differs from what the user asked for: the frames are drawn at the
      // requested size, so the delivered file has the size the user chose rather than one padded
      // up to a multiple of 32.
      const Size target = *settings.outputResolution;
      exportlog::diagnostics().error(fmt::format(
          "[EXPORT_FIX] Render/request mismatch; realigning {} -> {} (requested={} aspect={} mod-{})",
          exportSizeText(render.width, render.height), exportSizeText(target.width, target.height), requested, aspect, 32));
      // The aligned_ keys hold the requested size, which need not be a multiple of 32. A requested
      // height of 1080, for instance, is 33.75 times 32 and is still reported and used as 1080.
      context["aligned_width"] = static_cast<std::int64_t>(target.width);
      context["aligned_height"] = static_cast<std::int64_t>(target.height);
      CrashReporting::shared().configureScope([&](CrashScope& scope) {
        scope.setTag("export_resolution_fix_applied", "true");
        scope.setTag("export_resolution_alignment_decision", telemetry);
        scope.setContext("export_resolution_alignment", context);
      });
      CrashReporting::shared().addBreadcrumb("export", "Auto-aligned resolution to mod-32",
                                             TelemetryProperties{{"from", exportSizeText(render.width, render.height)},
                                                                 {"to", exportSizeText(target.width, target.height)}});
      // Writes through the reference into params_, so every later reader of the render size sees
      // the new value. This branch dereferences outputResolution, so it depends on the policy
      // choosing it only when a size was requested.
      video.renderWidth = target.width;
      video.renderHeight = target.height;
    }
  }

  // --- composition checks -------------------------------------------------------------------

  void compositionChecks() {
    // Opens the reader, requires at least one video track, and logs how tracks and instructions
    // fit together. Apart from the reader and the missing-track check, what it finds is only
    // logged.
    const auto& video = params_.videoComposition;
    const auto& settings = params_.settings;
    exportlog::ux().info(fmt::format("[EXPORT_ENGINE] (writer) renderSize={} targetVideo={:.2f} Mbps targetAudio={} kbps "
                             "includeAudio={} duration={:.2f}",
                             exportSizeText(video.renderWidth, video.renderHeight), settings.targetVideoBitrate / 1'000'000,
                             settings.targetAudioBitrate / 1000, yesNo(includeAudio_), durationSeconds_));
    auto reader = CompositionReader::create(params_.composition);
    // Creating the reader comes first, so a composition it cannot open fails with the media error
    // rather than with a track message.
    if (!reader) throw Failed{ExportError::fromMedia(reader.error())};
    reader_ = std::move(*reader);

    const auto videoTracks = exportTrackFacts(params_.composition, MediaType::video);
    // Video is mandatory and its absence ends the run. An empty audio list is acceptable and
    // merely yields empty summaries.
    if (videoTracks.empty()) throw Failed{ExportError::manager(ExportError::noVideoTracks)};
    const auto audioTracks = exportTrackFacts(params_.composition, MediaType::audio);
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:TRACKS] Composition has {} video tracks", videoTracks.size()));
    for (const auto& track : videoTracks)
      exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:TRACKS] Video track ID={} start={:.3f}s duration={:.3f}s size={} fps={:.2f}",
                                        track.trackID, track.startSeconds, track.durationSeconds,
                                        exportSizeText(track.width, track.height), track.nominalFrameRate));
    // Kept for handleFailure, which attaches both summaries to the crash context. If the run fails
    // before this line they are empty.
    videoTrackSummaries_ = exportVideoTrackSummaries(videoTracks);
    audioTrackSummaries_ = exportAudioTrackSummaries(audioTracks);

    // Only the first instruction is examined. A composition with several is not compared segment
    // by segment here.
    if (!video.instructions.empty()) {
      const auto& instruction = video.instructions.front();
      exportlog::diagnostics().info(fmt::format(
          "[EXPORT_DIAG:INSTRUCTION] screenTrackID={} cameraTrackID={} requiredTracks={} sourceTrackIDForFrameTiming={}",
          instruction.screenTrackID, instruction.cameraTrackID.value_or(0),
          instruction.requiredSourceTrackIDs ? instruction.requiredSourceTrackIDs->size() : 0,
          video.sourceTrackIDForFrameTiming));
      const double instructionDuration = instruction.timeRange.duration.seconds();
      // Stays at -1 in the timing line when no video track has the instruction's screen track id.
      float sourceFps = -1;
      std::optional<double> screenDuration, cameraDuration;
      for (const auto& track : videoTracks) {
        // The check for an empty optional makes the first track with the id win, so a repeated id
        // does not overwrite the duration or the frame rate.
        if (track.trackID == instruction.screenTrackID && !screenDuration) {
          screenDuration = track.durationSeconds;
          sourceFps = static_cast<float>(track.nominalFrameRate);
        }
        if (instruction.cameraTrackID && track.trackID == *instruction.cameraTrackID && !cameraDuration)
          cameraDuration = track.durationSeconds;
      }
      exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:TIMING] compDuration={:.3f}s instrStart={:.3f}s instrDur={:.3f}s "
                                        "frameDuration={:.6f}s sourceTrackIDForFrameTiming={} sourceFPS={:.2f}",
                                        params_.composition.duration().seconds(), instruction.timeRange.start.seconds(),
                                        instructionDuration, video.frameDuration.seconds(),
                                        video.sourceTrackIDForFrameTiming, sourceFps));
      // The millisecond of tolerance keeps time rounding from being reported. An instruction of
      // 10.000 s over a track of 9.9995 s passes, while one over 9.990 s is logged as an error.
      // The export continues in both cases.
      if (screenDuration && instructionDuration - *screenDuration > 0.001)
        exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:INSTRUCTION] Instruction timeRange ({:.3f}s) exceeds screen "
                                           "track duration ({:.3f}s)",
                                           instructionDuration, *screenDuration));
      if (cameraDuration && instructionDuration - *cameraDuration > 0.001)
        exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:INSTRUCTION] Instruction timeRange ({:.3f}s) exceeds camera "
                                           "track duration ({:.3f}s)",
                                           instructionDuration, *cameraDuration));
    }
    // Track id 0 means no particular track drives frame timing, so it is logged as automatic and
    // not looked up among the composition's tracks.
    if (video.sourceTrackIDForFrameTiming == 0) {
      exportlog::diagnostics().info("[EXPORT_DIAG:INSTRUCTION] sourceTrackIDForFrameTiming is automatic (invalid track sentinel)");
    } else if (std::ranges::none_of(videoTracks, [&](const auto& t) { return t.trackID == video.sourceTrackIDForFrameTiming; })) {
      std::string ids = "[";
      for (std::size_t i = 0; i < videoTracks.size(); ++i) ids += (i ? ", " : "") + std::to_string(videoTracks[i].trackID);
      ids += "]";
      exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:INSTRUCTION] sourceTrackIDForFrameTiming={} not present in "
                                         "composition tracks={}",
                                         video.sourceTrackIDForFrameTiming, ids));
    }

    // The validation only names problems; the run goes on whatever it finds.
    ExportVideoCompositionValidator validator;
    const bool valid = validateExportComposition(params_.composition, video, validator);
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:VALIDATION] tracksValidation={} {}", valid ? "valid" : "invalid",
                                      validator.summary()));
    for (const auto& issue : validator.issues) exportlog::diagnostics().error("[EXPORT_DIAG:VALIDATION] issue=" + issue);
  }

  // --- reader and writer set-up ---------------------------------------------------------------

  void setUp() {
    // Configures the reader's outputs and the writer's inputs, then starts the writer, the reader
    // and the session in that order. Outputs and inputs have to be in place before the start
    // calls. Fields left null on the way tell pump which media it has to move.
    const auto& settings = params_.settings;
    auto& video = params_.videoComposition;
    // 4:2:0 needs even sides; an odd render size is drawn one pixel larger.
    width_ = static_cast<int>(video.renderWidth);
    height_ = static_cast<int>(video.renderHeight);
    // Adds the remainder of division by two, so 1921 becomes 1922 and 1920 stays. The cast before
    // it has already dropped any fraction. The compositor, the encoder and the pixel buffer pool
    // must all get this same pair.
    width_ += width_ % 2;
    height_ += height_ % 2;
    // Without a custom compositor the pass-through one takes its place, so the code below can call
    // compositor_ without a null check.
    compositor_ = video.customCompositor ? video.customCompositor : std::make_shared<PassThroughCompositor>();
    // The callbacks capture this and are held by the reader. They use compositor_, the diagnostics
    // map and the size fields, which therefore must stay alive for as long as reader_ does.
    CompositionReader::VideoOutputSettings output{
        .width = width_,
        .height = height_,
        .frameDuration = video.frameDuration,
        .compositor = [this](MediaTime time, std::span<const CompositionReader::SourceFrame> sources)
            -> std::expected<PixelBuffer, MediaError> { return compose(time, sources); },
        .sourcePixelFormat = compositor_->sourcePixelFormat()};
    // A compositor that draws frames in parallel gets several at once, so drawing keeps pace with the
    // encoder instead of taking turns with it.
    if (compositor_->drawsInParallel()) {
      // The compositor callback above stays set as well. The preparer returns a job for each frame
      // instead of finished pixels, and the number of frames in flight limits how many pictures
      // are held at once.
      output.preparer = [this](MediaTime time, std::span<const CompositionReader::SourceFrame> sources) { return prepare(time, sources); };
      output.framesInFlight = kFramesComposedAtOnce;
    }
    reader_->setVideoOutput(std::move(output));
    // This block only describes the audio set-up to crash reporting. The reader's audio output is
    // attached further down, once the writer has accepted an audio input.
    if (includeAudio_) {
      const auto audioTracks = std::ranges::count_if(params_.composition.tracks, [](const auto& track) {
        return track.mediaType == MediaType::audio;
      });
      CrashReporting::shared().configureScope([&](CrashScope& scope) {
        scope.setTag("export_explicit_audio_settings", "true");
        scope.setTag("export_audio_track_count", std::to_string(audioTracks));
        scope.setContext("export_audio_reader_settings",
                         {{"format", "LinearPCM"}, {"bit_depth", std::int64_t{32}}, {"is_float", true},
                          {"is_interleaved", true}, {"track_count", static_cast<std::int64_t>(audioTracks)}});
      });
      CrashReporting::shared().addBreadcrumb(
          "export", "Using explicit Linear PCM audio settings for the composition's audio mix output",
          TelemetryProperties{{"track_count", static_cast<std::int64_t>(audioTracks)}, {"format", "LinearPCM_32bit_Float"}});
    }

    // Any export format other than MPEG-4 is written as a QuickTime movie. muxAudioIntoVideo makes
    // the same choice, and the two must agree so that both passes produce the same container.
    const auto fileType =
        settings.exportFormat == ExportFileType::mpeg4 ? MovieWriter::FileType::mpeg4 : MovieWriter::FileType::quickTimeMovie;
    // Encoding goes to the temporary path. The destination is not written until commit, so a run
    // that stops earlier leaves an existing file there as it was.
    auto writer = MovieWriter::create(params_.tempURL, fileType);
    if (!writer) throw Failed{ExportError::fromMedia(writer.error())};
    writer_ = std::move(*writer);

    // A custom rate wins; otherwise the rate is the inverse of the frame duration, so 1/30 s gives
    // 30. The value configures the encoder, while the frame times themselves come from the reader.
    const double frameRate = settings.customFrameRate ? static_cast<double>(*settings.customFrameRate)
                                                      : 1.0 / video.frameDuration.seconds();
    // An explicit colour mode decides the gamut; the tags the caller gave the video composition
    // say the rest (a screen's sRGB pixels keep the sRGB transfer in the standard gamut).
    const auto composed = exportOutputColorProfileOfWriterTags(video.colorPrimaries, video.colorTransferFunction, video.colorYCbCrMatrix);
    // Standard mode replaces only a Display P3 result with Rec. 709 and keeps any other profile
    // the tags describe. Display P3 mode ignores the tags, and automatic mode takes them as they
    // are. The chosen profile sets the writer's colour tags and is named again in the completion
    // event.
    switch (settings.colorMode) {
      case ExportColorMode::standard:
        colorProfile_ = composed == ExportOutputColorProfile::displayP3 ? ExportOutputColorProfile::rec709 : composed;
        break;
      case ExportColorMode::displayP3: colorProfile_ = ExportOutputColorProfile::displayP3; break;
      case ExportColorMode::automatic: colorProfile_ = composed; break;
    }
    // The two rates are converted differently. At 29.97 frames per second the frame rate is
    // rounded to 30, while the key-frame interval is truncated from 59.94 to 59. Both are held at
    // 1 or more, so a rate far below one frame per second does not produce zero.
    VideoSettings videoSettings{
        .codec = settings.outputCodec,
        .width = width_,
        .height = height_,
        .frameRate = std::max(1, static_cast<int>(std::lround(frameRate))),
        .averageBitRate = static_cast<std::int64_t>(settings.targetVideoBitrate),
        // Twice the frame rate: a seek lands at most two seconds from a key frame.
        .maxKeyFrameInterval = std::max(1, static_cast<int>(2 * frameRate)),
        .preset = kExportEncoderPreset,
        .colorProperties = exportWriterColorProperties(colorProfile_),
    };
    videoInput_ = MovieWriterInput::makeVideo(videoSettings);
    // The samples come from a reader that can wait, not from a live source, so the input is free
    // to push back and pump can pause on it.
    videoInput_->setExpectsMediaDataInRealTime(false);
    // A refused input is reset to null instead of throwing here. The check after the audio set-up
    // turns that into a writer start failure.
    if (!writer_->canAdd(*videoInput_) || !writer_->add(videoInput_)) videoInput_.reset();
    if (includeAudio_) {
      // Stereo at 44100 Hz, the same as the reader's audio output set below. Change both together,
      // since the buffers are appended as they come from the reader.
      audioInput_ = MovieWriterInput::makeAudio({.channelCount = 2, .sampleRate = 44100, .bitRate = settings.targetAudioBitrate});
      audioInput_->setExpectsMediaDataInRealTime(false);
      bool added = writer_->canAdd(*audioInput_) && writer_->add(audioInput_).has_value();
      // Refused audio does not end the export. With audioInput_ null, pump treats audio as
      // finished from the start and the file is written without an inline track.
      if (!added) audioInput_.reset();
      // The mixed audio is read only for a writer that takes it; an output nobody reads would keep
      // the reader from ever finishing.
      if (added) reader_->setAudioOutput({.sampleRate = 44100, .channelCount = 2, .audioMix = params_.audioMix});
      exportlog::audio().info(fmt::format("[AUDIO_EXPORT] final writer profile includeAudio=YES outputSampleRate=44100 "
                                  "outputChannels=2 outputBitrate={} writerCanAdd={}",
                                  settings.targetAudioBitrate, added ? "YES" : "NO"));
    }
    writer_->setShouldOptimizeForNetworkUse(true);
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:WRITER] videoInputSettings: codec={} width={} height={} bitrate={:.2f} Mbps",
                                      toString(settings.outputCodec), width_, height_, settings.targetVideoBitrate / 1'000'000));
    // Nothing can be encoded without the video input: say so at once rather than write an empty file.
    if (!videoInput_) {
      failureStage_ = ExportFailureStage::writerStart;
      throw Failed{ExportError::manager(ExportError::writerStartFailed)};
    }
    // Built only after the null check, because the adaptor feeds videoInput_. Its pool uses the
    // rounded-up size, matching the encoder settings.
    adaptor_.emplace(videoInput_, PixelBufferPool::Attributes{.width = width_, .height = height_, .format = PixelFormat::bgra});

    // The writer starts before the reader, so a writer that cannot open its file ends the run
    // before any frame is read or drawn.
    if (!writer_->startWriting()) {
      failureStage_ = ExportFailureStage::writerStart;
      writerStatus_ = std::to_string(static_cast<int>(writer_->status()));
      const auto error = writer_->error() ? std::optional(ExportError::fromMedia(*writer_->error())) : std::nullopt;
      exportlog::diagnostics().error("[EXPORT_DIAG:WRITER] ❌ Failed to start writing. error=" + exportErrorDescription(error));
      // The writer's own error is preferred because it says more. The generic start error is used
      // only when the writer gives none.
      throw Failed{error.value_or(ExportError::manager(ExportError::writerStartFailed))};
    }
    // The writer is already running here. If the reader fails to start, handleFailure later stops
    // the writer through finishRunReaderAndWriter.
    if (!reader_->startReading()) {
      failureStage_ = ExportFailureStage::readerStart;
      readerStatus_ = std::to_string(static_cast<int>(reader_->status()));
      const auto error = reader_->error() ? std::optional(ExportError::fromMedia(*reader_->error())) : std::nullopt;
      exportlog::diagnostics().error("[EXPORT_DIAG:READER] ❌ Failed to start reading. error=" + exportErrorDescription(error));
      throw Failed{error.value_or(ExportError::manager(ExportError::readerStartFailed))};
    }
    // Both sides are running, so from here an unexpected stop is attributed to video processing
    // unless a more exact stage is set before the throw.
    failureStage_ = ExportFailureStage::videoProcessing;
    readerStatus_ = "reading";
    writerStatus_ = "writing";
    exportlog::diagnostics().info("[EXPORT_DIAG:WRITER] ✅ Writer and Reader started successfully");
    // The session starts at time zero, so composition times are used unshifted as presentation
    // times in the file.
    if (auto session = writer_->startSession(MediaTime::zero()); !session) {
      failureStage_ = ExportFailureStage::writerStart;
      writerStatus_ = std::to_string(static_cast<int>(writer_->status()));
      exportlog::diagnostics().error("[EXPORT_DIAG:WRITER] ❌ Failed to start the session. error=" + session.error().message);
      throw Failed{ExportError::fromMedia(session.error())};
    }
    // A refusal or a missing answer is stored, not thrown, and pump raises it as a cancellation in
    // the preparing stage.
    writerStarted_ = hopToMain(hub_, [id = params_.attemptID](ExportManager& manager) {
                       return manager.markWriterStarted(id);
                     }).value_or(false);
  }

  // The instruction covering `time`; without instructions the first video track is the screen.
  ExportCompositionInstruction instructionFor(MediaTime time) const {
    // Returns a copy, so callers do not depend on the lifetime of the list. A time that no
    // instruction covers gets the fallback too, even when the composition does have instructions.
    if (const ExportCompositionInstruction* instruction = params_.videoComposition.instructionAt(time)) return *instruction;
    ExportCompositionInstruction fallback;
    for (const auto& track : params_.composition.tracks)
      if (track.mediaType == MediaType::video) {
        fallback.screenTrackID = track.trackID;
        break;
      }
    return fallback;
  }

  // The ordered part of a frame drawn in parallel; the drawing itself reports its diagnostics for
  // the pump to record in output order.
  std::expected<CompositionReader::FrameJob, MediaError> prepare(MediaTime time, std::span<const CompositionReader::SourceFrame> sources) {
    // Builds the job but draws nothing. Looking up the instruction and calling prepareFrame happen
    // here, in frame order, and the returned job does the drawing later, possibly next to other
    // jobs.
    auto work = compositor_->prepareFrame(instructionFor(time), sources, time, width_, height_);
    // Two cases fail: the compositor returned an error, or it succeeded without handing over any
    // work. The second has no error of its own, so an invalid-state error is made for it; without
    // this check an empty job would be called later.
    if (!work || !*work) {
      failureStage_ = ExportFailureStage::compositorFrame;
      return std::unexpected(work ? work->error() : MediaError::make(MediaError::Code::invalidState, "compositor"));
    }
    // The job owns its work by move and keeps the time as the key for its diagnostics. It also
    // holds this, so it must have finished before the run is destroyed.
    return [this, time, work = std::move(**work)]() -> std::expected<PixelBuffer, MediaError> {
      auto composed = work();
      if (!composed) {
        // A job may run while the pump is writing failureStage_, which has no lock. It therefore
        // only raises this atomic flag, and endOfPump turns the flag into a stage.
        parallelComposeFailed_ = true;
        return std::unexpected(composed.error());
      }
      // The lock is taken after the drawing, so it guards the map insertion and does not make the
      // jobs take turns.
      std::lock_guard guard(frameDiagnosticsMutex_);
      // Stored before the pixels are returned, so the entry exists by the time the reader hands
      // the frame out. A frame without diagnostics gets a default entry and is still recorded. If
      // two frames shared a time, emplace would keep the first entry.
      frameDiagnostics_.emplace(time, composed->diagnostics.value_or(ExportCompositorFrameDiagnostics{}));
      return std::move(composed->pixels);
    };
  }

  // The diagnostics of a frame drawn in parallel, recorded once the frame is handed out.
  void recordParallelFrameDiagnostics(MediaTime time) {
    // The entry is moved out and erased under the lock and recorded after the lock is released,
    // which keeps waiting jobs from being held up by the tracker. Jobs finish in no set order, but
    // this is called as frames are handed out, so the tracker sees them in output order.
    std::optional<ExportCompositorFrameDiagnostics> diagnostics;
    {
      std::lock_guard guard(frameDiagnosticsMutex_);
      if (auto found = frameDiagnostics_.find(time); found != frameDiagnostics_.end()) {
        diagnostics = std::move(found->second);
        frameDiagnostics_.erase(found);
      }
    }
    // Finds nothing when frames are drawn one at a time, because compose has already recorded
    // those. This keeps a frame from being counted twice.
    if (diagnostics) tracker_.recordCompositorFrame(*diagnostics);
  }

  // Draws one frame at once, for compositors that do not draw in parallel. It can write
  // failureStage_ and the tracker directly because no drawing job runs beside it.
  std::expected<PixelBuffer, MediaError> compose(MediaTime time, std::span<const CompositionReader::SourceFrame> sources) {
    const ExportCompositionInstruction instruction = instructionFor(time);
    auto composed = compositor_->composeFrame(instruction, sources, time, width_, height_);
    if (!composed) {
      failureStage_ = ExportFailureStage::compositorFrame;
      return std::unexpected(composed.error());
    }
    // A frame without diagnostics is recorded with default values, so the tracker's count of
    // composed frames still includes it.
    if (composed->diagnostics) tracker_.recordCompositorFrame(*composed->diagnostics);
    else tracker_.recordCompositorFrame({});
    return std::move(composed->pixels);
  }

  // --- sample pump -----------------------------------------------------------------------------

  void throwWriterFailure(ExportFailureStage stage, const std::string& line) {
    // Ends in a throw on every path, so code after a call to it does not run. The numeric statuses
    // are taken now, so that the failure report shows the reader and writer as they were when the
    // problem was noticed.
    failureStage_ = stage;
    readerStatus_ = std::to_string(static_cast<int>(reader_->status()));
    writerStatus_ = std::to_string(static_cast<int>(writer_->status()));
    const auto error = writer_->error() ? std::optional(ExportError::fromMedia(*writer_->error())) : std::nullopt;
    exportlog::diagnostics().error(line + exportErrorDescription(error));
    throw Failed{error.value_or(ExportError::manager(ExportError::writerDidNotComplete))};
  }

  // Moves samples from the reader to the writer, at most one video frame and one audio buffer per
  // pass, so neither track runs far ahead of the other. It returns when both tracks are done or
  // the reader stops reading. Returning does not mean success: endOfPump decides that from the
  // reader's status.
  void pump() {
    if (!writerStarted_) throw Cancelled{ExportCancellationStage::preparing};
    bool videoDone = false;
    // Without an audio input there is nothing to wait for, so the loop can end as soon as video is
    // done.
    bool audioDone = !audioInput_;
    const bool readsAudio = audioInput_ && reader_->hasAudioOutput();
    // Collects samples of the mixed audio as it passes through. After an inline export, complete
    // compares them with the audio found in the delivered file.
    audioSampler_ = AudioSignalHealthAnalyzer::makeMixedOutputSampler(durationSeconds_);
    auto progressLogTime = std::chrono::steady_clock::now();
    auto memoryLogTime = progressLogTime;
    lastProgress_ = 0;
    while (true) {
      // Leaves the loop on completion, failure or cancellation of the reader alike. The cases are
      // told apart in endOfPump.
      if (reader_->status() != CompositionReader::Status::reading) break;
      // A writer that has failed takes nothing more: end now instead of passing until a cancel.
      if (writer_->status() == MovieWriter::Status::failed)
        throwWriterFailure(ExportFailureStage::videoProcessing, "[EXPORT_DIAG:WRITER] ❌ Writer failed. error=");
      // Asked on each pass before anything is read, so a cancel waits for at most one frame, one
      // audio buffer and one readiness wait.
      if (askCancelled()) throw Cancelled{ExportCancellationStage::exporting};
      // Stays empty unless a frame is appended in this pass. Passes that move only audio, or
      // nothing, then leave the progress as it was.
      std::optional<float> passProgress;
      // Tells whether an input was served in this pass. If not, the end of the loop waits instead
      // of running round at full speed.
      bool moved = false;

      if (!videoDone && videoInput_->isReadyForMoreMediaData()) {
        moved = true;
        auto frame = reader_->copyNextVideoFrame();
        // A missing frame has two meanings. With a failed reader it is an error: videoDone stays
        // false and the input is not marked finished. The status check on the next pass leaves the
        // loop, and endOfPump then throws.
        if (!frame && reader_->status() == CompositionReader::Status::failed) {
          const auto error = reader_->error() ? std::optional(ExportError::fromMedia(*reader_->error())) : std::nullopt;
          exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:WRITER] Video sample buffer nil due to reader failure. Status={} error={}",
                                             static_cast<int>(reader_->status()), exportErrorDescription(error)));
          const double last = lastSuccessfulFrameTime_.value_or(0);
          exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:READER_FAIL] lastSuccessfulFrame={:.3f}s expectedDuration={:.3f}s "
                                             "progress={:.1f}% frameCount={}",
                                             last, durationSeconds_, last / durationSeconds_ * 100, frameCount_));
        } else if (!frame) {
          // The end of the video. The writer has to be told that no more frames will come, or it
          // would go on expecting them while closing the file.
          videoInput_->markAsFinished();
          videoDone = true;
          exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:WRITER] Video track finished. totalFrames={}", frameCount_));
        } else {
          // Size of the first plane: bytes per row times height. A BGRA picture of 1920x1080
          // without row padding gives 7680 x 1080 = 8,294,400 bytes. This measures the
          // uncompressed picture, not what the encoder writes.
          const auto bytes = static_cast<std::int64_t>(frame->pixels.bytesPerRow(0)) * frame->pixels.height();
          recordParallelFrameDiagnostics(frame->presentationTime);
          tracker_.recordVideoFrame(bytes);
          // Counted before the append, while appendedFrameCount_ rises only after it succeeds. The
          // difference between the two is therefore the number of frames read but not accepted.
          ++frameCount_;
          auto appended = adaptor_->append(frame->pixels, frame->presentationTime);
          if (!appended) {
            // When the writer holds an error, that one is reported, since it names the cause.
            // Otherwise the append's own error is used in the lines below.
            if (writer_->error())
              throwWriterFailure(ExportFailureStage::videoProcessing,
                                 fmt::format("[EXPORT_DIAG:WRITER] ❌ Video append failed at frame {}. error=", frameCount_));
            // A refused frame is a frame missing from the file: fail rather than drop it.
            failureStage_ = ExportFailureStage::videoProcessing;
            readerStatus_ = std::to_string(static_cast<int>(reader_->status()));
            writerStatus_ = std::to_string(static_cast<int>(writer_->status()));
            const ExportError error = ExportError::fromMedia(appended.error());
            exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:WRITER] ❌ Video append failed at frame {}. error={}",
                                               frameCount_, exportErrorDescription(&error)));
            throw Failed{error};
          }
          ++appendedFrameCount_;
          const double t = frame->presentationTime.seconds();
          // The frame's time as a share of the whole: a frame at 5 s of a 20 s composition gives
          // 0.25. The value is unchecked here and is limited further down before anyone sees it.
          passProgress = static_cast<float>(t / durationSeconds_);
          lastSuccessfulFrameTime_ = t;
          recentVideoPTS_.push_back(t);
          // Keeps the last five appended times. They are logged if the reader or writer fails, to
          // show where the timeline stopped.
          if (recentVideoPTS_.size() > 5) recentVideoPTS_.pop_front();
          if (frameCount_ % 300 == 0)
            exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:FRAME] frame={} pts={:.2f}s bufferSize={} bytes progress={:.1f}%",
                                              frameCount_, t, bytes, *passProgress * 100));
        }
      }

      if (!audioDone && readsAudio && audioInput_->isReadyForMoreMediaData()) {
        moved = true;
        auto buffer = reader_->copyNextAudioBuffer();
        // No buffer ends the audio track, and a failed reader takes this path too. That does not
        // hide the failure, because endOfPump accepts only a reader whose status is completed.
        if (buffer) {
          // Sampled before the append, so the sampler sees the audio as mixed, before encoding.
          AudioSignalHealthAnalyzer::accumulate(audioSampler_, *buffer);
          tracker_.recordAudioSample(static_cast<std::int64_t>(buffer->planeByteCount()));
          auto appended = audioInput_->append(*buffer);
          if (!appended) {
            // Same rule as for video: the writer's error comes first, the append's own error
            // second, and a refused buffer ends the run instead of leaving a gap in the sound.
            if (writer_->error())
              throwWriterFailure(ExportFailureStage::audioProcessing, "[EXPORT_DIAG:WRITER] ❌ Audio append failed. error=");
            failureStage_ = ExportFailureStage::audioProcessing;
            const ExportError error = ExportError::fromMedia(appended.error());
            exportlog::diagnostics().error("[EXPORT_DIAG:WRITER] ❌ Audio append failed. error=" + exportErrorDescription(&error));
            throw Failed{error};
          }
        } else {
          audioInput_->markAsFinished();
          audioDone = true;
          exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:WRITER] Audio track finished. totalSamples={}",
                                            tracker_.audioSamplesWritten()));
        }
      }

      float progress = lastProgress_;
      if (passProgress) {
        float p = *passProgress;
        // Makes the value usable in three steps. A NaN, as from 0/0 with an empty duration, or a
        // negative value becomes 0; values above 1 become 1; and a value below the last one is
        // raised to it. With 0.40 reached, a computed 0.39 stays at 0.40, so the bar never moves
        // back.
        if (std::isnan(p) || p < 0) p = 0;
        p = std::min(p, 1.0f);
        p = std::max(p, lastProgress_);
        // Posted, not waited for: the pump never stops for the main thread. A thousandth is the
        // finest step anyone sees.
        if (p >= postedProgress_ + 0.001f || (p >= 1.0f && postedProgress_ < 1.0f)) {
          postToMain<ExportManager>(hub_, [id = params_.attemptID, p](ExportManager& manager) { manager.updateProgress(id, p); });
          // Changed only when something is posted, so small steps add up. With 0.400 posted,
          // 0.4005 is skipped and 0.402 goes out. The second half of the condition lets the final
          // 1.0 through even from 0.9995, where the step is too small.
          postedProgress_ = p;
        }
        progress = p;
      }
      periodicLines(progress, videoDone, audioDone, progressLogTime, memoryLogTime);
      // Kept in a field so the failure and cancellation events can tell how far the run came.
      lastProgress_ = progress;
      // Both tracks must have been marked finished. This normally ends the loop after the last
      // sample.
      if (videoDone && audioDone) break;
      if (!moved) {
        // Back pressure: wait until the encoder takes more instead of spinning.
        if (!videoDone) videoInput_->waitUntilReadyForMoreMediaData(kReadinessWait);
        else if (!audioDone && readsAudio) audioInput_->waitUntilReadyForMoreMediaData(kReadinessWait);
      }
    }
  }

  // Called on each pass and does nothing until an interval has gone by. The two time points belong
  // to pump and are updated through the references, which keeps the progress and memory lines on
  // separate clocks.
  void periodicLines(float progress, bool videoDone, bool audioDone, std::chrono::steady_clock::time_point& progressLogTime,
                     std::chrono::steady_clock::time_point& memoryLogTime) {
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - progressLogTime).count() >= kProgressLogSeconds) {
      // Set to the present time, not moved on by one interval. After a pass that took 12 s, one
      // line appears and not several to catch up.
      progressLogTime = now;
      exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:PROGRESS] elapsed={:.1f}s progress={:.1f}% frames={} videoDone={} audioDone={}",
                                        tracker_.elapsedSeconds(), progress * 100, frameCount_, yesNo(videoDone),
                                        yesNo(audioDone)));
    }
    if (std::chrono::duration<double>(now - memoryLogTime).count() >= kMemoryLogSeconds) {
      memoryLogTime = now;
      const auto memory = MemoryDiagnostics::snapshot();
      // Also feeds the tracker's peak memory, which the failure report quotes. A short peak
      // between two samples is not seen.
      tracker_.recordMemorySample(memory.appMemoryMB);
      exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:MEMORY] PERIODIC: {} frames={} elapsed={:.1f}s", memory.logDescription(),
                                        frameCount_, tracker_.elapsedSeconds()));
      exportlog::diagnostics().info(fmt::format("[MEMORY_LIFECYCLE] PERIODIC_BREAKDOWN: {} frames={}", MemoryDiagnostics::logVMInfo(),
                                        frameCount_));
      if (memory.appMemoryMB > kHighMemoryMB) {
        exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:MEMORY] ⚠️ HIGH MEMORY WARNING: {:.1f} MB - potential memory leak!",
                                           memory.appMemoryMB));
        exportlog::diagnostics().error("[MEMORY_LIFECYCLE] HIGH_MEMORY_BREAKDOWN: " + MemoryDiagnostics::logVMInfo());
      }
    }
  }

  // --- end of pump and finishing ----------------------------------------------------------------

  void endOfPump() {
    // Turns the flag raised by a drawing job into a stage. It is done before the status check
    // because the branch below replaces any stage except this one.
    if (parallelComposeFailed_) failureStage_ = ExportFailureStage::compositorFrame;
    const auto status = reader_->status();
    if (status != CompositionReader::Status::completed) {
      // Only a reader that read everything may lead to a file: a failed, cancelled or unfinished
      // reader means frames are missing.
      if (failureStage_ != ExportFailureStage::compositorFrame) failureStage_ = ExportFailureStage::videoProcessing;
      // The words are for the failure report. The numeric status still appears in the log line
      // below.
      readerStatus_ = status == CompositionReader::Status::failed ? "failed" : std::string(toString(status));
      writerStatus_ = std::to_string(static_cast<int>(writer_->status()));
      // Skipped for an empty duration, which would otherwise be a division by zero.
      if (durationSeconds_ > 0)
        exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:CADENCE] actualFps={:.2f} frameCount={} duration={:.3f}s",
                                           frameCount_ / durationSeconds_, frameCount_, durationSeconds_));
      if (!recentVideoPTS_.empty()) exportlog::diagnostics().error("[EXPORT_DIAG:READER] recentVideoPTS=" + ptsList(recentVideoPTS_));
      const auto error = reader_->error() ? std::optional(ExportError::fromMedia(*reader_->error())) : std::nullopt;
      exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:READER] ❌ Reader failed. status={} error={}", static_cast<int>(status),
                                         exportErrorDescription(error)));
      // A reader that was cancelled or stopped early may hold no error, and the generic reader
      // failure stands in for it.
      throw Failed{error.value_or(ExportError::manager(ExportError::readerFailed))};
    }
    // How many frames a constant frame rate would need for this duration. It is optional, and the
    // completion event leaves the key out when it is empty. It is reported next to the frame
    // counts and does not decide whether the run passes.
    expectedSlots_ = expectedConstantFrameRateSlotCount(params_.composition.duration(), params_.videoComposition.frameDuration);
    auto facts = exportVideoSampleCountFactStrings(expectedSlots_, frameCount_, appendedFrameCount_);
    // Announces the finishing phase and gives the manager the frame counts. A refusal is stored
    // and thrown by finishWriter as a cancellation, before the writer is asked to close.
    finalizingAccepted_ = hopToMain(hub_, [id = params_.attemptID, facts](ExportManager& manager) {
                            return manager.markFinalizing(id, facts);
                          }).value_or(false);
  }

  // Closes the file and waits a limited time for it. The closing is asynchronous, so its callback
  // and this thread meet through a small shared state. Success needs both the callback and a
  // completed status.
  void finishWriter() {
    if (!finalizingAccepted_) throw Cancelled{ExportCancellationStage::finalization};
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:WRITER] Finishing writing... frames={} elapsed={:.1f}s", frameCount_,
                                      tracker_.elapsedSeconds()));
    struct Completion {
      std::mutex lock;
      std::condition_variable done;
      bool finished = false;
    };
    // Shared ownership matters because the wait can time out. The callback holds its own
    // reference, so a late call still finds a live mutex and flag instead of a stack frame that is
    // gone.
    auto completion = std::make_shared<Completion>();
    auto started = writer_->finishWriting([completion] {
      {
        // The flag changes under the lock that the waiter holds while testing it. Without that,
        // the change could fall between the test and the sleep, and the notification would be
        // lost.
        std::lock_guard guard(completion->lock);
        completion->finished = true;
      }
      completion->done.notify_all();
    });
    bool finished = false;
    // If closing could not even begin, there is no callback to wait for. The flag stays false and
    // the timeout path below is taken at once.
    if (started) {
      std::unique_lock guard(completion->lock);
      // The predicate covers a callback that came before the wait began, as well as spurious
      // wake-ups. The result is false only if the time ran out with the flag still unset.
      finished = completion->done.wait_for(guard, params_.finishTimeout, [&] { return completion->finished; });
    }
    exportlog::diagnostics().info("[MEMORY_LIFECYCLE] PRE_RELEASE: " + MemoryDiagnostics::snapshot().logDescription() +
                          " (about to release reader/writer)");
    if (!finished) {
      // A writer that does not close in time is stopped, which removes its file.
      writer_->cancelWriting();
    }
    // The callback reports only that closing has ended, not that it went well, so the status is
    // checked as well.
    if (!finished || writer_->status() != MovieWriter::Status::completed) {
      failureStage_ = ExportFailureStage::finalization;
      readerStatus_ = std::to_string(static_cast<int>(reader_->status()));
      writerStatus_ = std::to_string(static_cast<int>(writer_->status()));
      if (durationSeconds_ > 0)
        exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:CADENCE] actualFps={:.2f} frameCount={} duration={:.3f}s",
                                           frameCount_ / durationSeconds_, frameCount_, durationSeconds_));
      if (!recentVideoPTS_.empty()) exportlog::diagnostics().error("[EXPORT_DIAG:WRITER] recentVideoPTS=" + ptsList(recentVideoPTS_));
      // After a timeout the writer's error is not used, because the writer has just been cancelled
      // here and its state no longer tells why it was slow. The generic error is thrown instead.
      const auto error = finished && writer_->error() ? std::optional(ExportError::fromMedia(*writer_->error())) : std::nullopt;
      exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:WRITER] ❌ Writer did not complete. status={} error={}",
                                         static_cast<int>(writer_->status()), exportErrorDescription(error)));
      throw Failed{error.value_or(ExportError::manager(ExportError::writerDidNotComplete))};
    }
    // A cancel may arrive while the file is being closed. It is remembered here and thrown at the
    // start of muxStage, before the destination is touched.
    cancelledAfterFinish_ = askCancelled();
  }

  // --- mux stage and commit ------------------------------------------------------------------

  void muxStage() {
    if (cancelledAfterFinish_) throw Cancelled{ExportCancellationStage::finalization};
    // Without a separate audio file, the encoded file is already the result and goes straight to
    // the destination.
    if (!params_.postMuxAudioURL) {
      // Checked right before the commit and not at the start of the run, since the destination may
      // have changed during a long export.
      if (auto refused = params_.destinationProtection.validate(params_.destinationURL))
        throw Failed{ExportError::destinationProtection(*refused)};
      commit(params_.tempURL);
      return;
    }
    // The source audio has to be measured here. complete deletes this file before it compares
    // source and output, so afterwards there would be nothing left to analyse.
    if (params_.audioExpected) preMuxReport_ = AudioSignalHealthAnalyzer::analyzeScreenAsset(*params_.postMuxAudioURL);
    const auto muxOutput = params_.muxTempURL.value_or(makeExportTempURL(params_.destinationURL));
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:MUX] Starting audio mux. video={} audio={} muxTemp={}",
                                      params_.tempURL.filename().string(), params_.postMuxAudioURL->filename().string(),
                                      muxOutput.filename().string()));
    try {
      // The mux writes a third file and leaves its two inputs as they are. Only the combined file
      // is committed.
      muxAudioIntoVideo(params_.tempURL, *params_.postMuxAudioURL, muxOutput);
      if (auto refused = params_.destinationProtection.validate(params_.destinationURL))
        throw Failed{ExportError::destinationProtection(*refused)};
      commit(muxOutput);
    } catch (const Failed& failed) {
      // Covers every failure inside the try block, so a refused destination or a failed commit is
      // also reported under the audio mux stage when the run has two passes.
      failureStage_ = ExportFailureStage::audioMux;
      exportlog::diagnostics().error("[EXPORT_DIAG:MUX] ❌ Audio mux failed. error=" + exportErrorDescription(&failed.error));
      // A path made up here is unknown to cleanupRunTemporaryFiles, which only sees
      // params_.muxTempURL, so it has to be removed on the spot. A path given by the caller is
      // left to that method.
      if (!params_.muxTempURL) removeExportTemporaryFiles({muxOutput}, {params_.destinationURL});
      // Passes the same error on to perform, which does the reporting.
      throw;
    }
  }

  // Combines the encoded video with the audio file into a new file. Both inputs are inspected
  // first, so a missing track gives a clear error before any output is written.
  void muxAudioIntoVideo(const std::filesystem::path& videoURL, const std::filesystem::path& audioURL,
                         const std::filesystem::path& output) {
    const char* outputType = params_.settings.exportFormat == ExportFileType::mpeg4 ? "mp4" : "mov";
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:MUX] Begin mux. video={} audio={} outputType={}",
                                      videoURL.filename().string(), audioURL.filename().string(), outputType));
    auto videoTracks = MovieAsset(videoURL).loadTracks();
    if (!videoTracks) throw Failed{ExportError::fromMedia(videoTracks.error())};
    const auto videoTrack = std::ranges::find_if(*videoTracks, [](const auto& t) { return t.mediaType == MediaType::video; });
    // The number tells the two mux errors apart: 1 for a missing video track, 3 for a missing
    // audio track.
    if (videoTrack == videoTracks->end()) throw Failed{ExportError::audioMux(1, "Missing video track for mux.")};
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:MUX] Video format: codec={} size={}x{}", videoTrack->codecName,
                                      videoTrack->width, videoTrack->height));
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:MUX] Video track range: start={:.3f} dur={:.3f}",
                                      videoTrack->startTime.seconds(),
                                      (videoTrack->endTime - videoTrack->startTime).seconds()));
    auto videoDuration = MovieAsset(videoURL).loadDuration();
    if (!videoDuration) throw Failed{ExportError::fromMedia(videoDuration.error())};
    auto audioDuration = MovieAsset(audioURL).loadDuration();
    if (!audioDuration) throw Failed{ExportError::fromMedia(audioDuration.error())};
    // The shorter of the two lengths is used, so neither track is asked for material it lacks. A
    // 10.0 s video with 9.8 s of audio gives 9.8 s.
    const MediaTime insert = min(*videoDuration, *audioDuration);
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:MUX] Asset durations: video={:.3f} audio={:.3f} insert={:.3f}",
                                      videoDuration->seconds(), audioDuration->seconds(), insert.seconds()));
    auto audioTracks = MovieAsset(audioURL).loadTracks();
    if (!audioTracks) throw Failed{ExportError::fromMedia(audioTracks.error())};
    const auto audioTrack = std::ranges::find_if(*audioTracks, [](const auto& t) { return t.mediaType == MediaType::audio; });
    if (audioTrack == audioTracks->end()) throw Failed{ExportError::audioMux(3, "Missing audio track for mux.")};
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:MUX] Audio format: formatID={} sr={:.0f} ch={}", audioTrack->codecName,
                                      audioTrack->sampleRate, audioTrack->channelCount));
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:MUX] Audio track range: start={:.3f} dur={:.3f}",
                                      audioTrack->startTime.seconds(),
                                      (audioTrack->endTime - audioTrack->startTime).seconds()));
    std::error_code ignored;
    // symlink_status looks at the path itself without following it, so a link pointing to nothing
    // is found and removed as well. Errors are ignored here; if the path cannot be cleared, the
    // remux is the step that reports a problem.
    if (std::filesystem::exists(std::filesystem::symlink_status(output, ignored))) std::filesystem::remove(output, ignored);
    const auto fileType = params_.settings.exportFormat == ExportFileType::mpeg4 ? MovieWriter::FileType::mpeg4
                                                                                : MovieWriter::FileType::quickTimeMovie;
    // Both outcomes leave a breadcrumb and set the same status tag, to "failed" or "completed", so
    // a later crash report shows how the second pass went.
    if (auto muxed = remuxVideoWithAudio(videoURL, audioURL, output, fileType, insert); !muxed) {
      const ExportError error = ExportError::fromMedia(muxed.error());
      CrashReporting::shared().addBreadcrumb(
          "export", "Two-pass: Audio mux FAILED",
          TelemetryProperties{{"status", std::int64_t{4}}, {"error_domain", error.domain}, {"error_code", error.code}});
      CrashReporting::shared().configureScope([&](CrashScope& scope) {
        scope.setTag("export_audio_mux_status", "failed");
        scope.setContext("export_audio_mux_failure", {{"domain", error.domain}, {"code", error.code}, {"status", std::int64_t{4}}});
      });
      exportlog::diagnostics().error("[EXPORT_DIAG:MUX] ❌ Export failed. status=4 error=" + exportErrorDescription(&error));
      throw Failed{error};
    }
    CrashReporting::shared().addBreadcrumb("export", "Two-pass: Audio mux completed successfully",
                                           TelemetryProperties{{"video_duration", videoDuration->seconds()},
                                                               {"audio_duration", audioDuration->seconds()},
                                                               {"output_file_type", outputType}});
    CrashReporting::shared().configureScope([](CrashScope& scope) { scope.setTag("export_audio_mux_status", "completed"); });
  }

  // The only place that writes the destination. The manager must admit the commit first, then the
  // file is put in place, then the manager is told. Keep that order: it lets a cancel win before
  // the file changes and not after.
  void commit(const std::filesystem::path& file) {
    const bool admitted = hopToMain(hub_, [id = params_.attemptID](ExportManager& manager) {
                            return manager.beginDestinationCommit(id);
                          }).value_or(false);
    // A refusal or a missing answer leaves the destination untouched and ends the run as a
    // cancellation.
    if (!admitted) throw Cancelled{ExportCancellationStage::finalization};
    if (auto failed = ExportManager::commitExportFile(file, params_.destinationURL)) throw Failed{*failed};
    // Reached only when the commit succeeded, so the manager does not record a delivery that
    // failed.
    hopToMain(hub_, [id = params_.attemptID](ExportManager& manager) {
      manager.markDestinationCommitted(id);
      return true;
    });
  }

  // --- completion -----------------------------------------------------------------------------

  void complete() {
    // The file is delivered at this point, and nothing below checks for a cancel. The method
    // removes the intermediates, examines the finished audio, reports, releases the media objects
    // and last of all tells the manager.
    std::vector<std::filesystem::path> files{params_.tempURL};
    if (params_.postMuxAudioURL) files.push_back(*params_.postMuxAudioURL);
    files.insert(files.end(), params_.temporarySourceURLs.begin(), params_.temporarySourceURLs.end());
    removeExportTemporaryFiles(files, {params_.destinationURL});

    std::optional<AudioSignalHealthReport> report;
    // The delivered file is analysed, not the intermediate, so the result covers the mux and the
    // commit as well. Without expected audio there is no report, and the fields below fall back to
    // "not_applicable" or zero.
    if (params_.audioExpected) report = AudioSignalHealthAnalyzer::analyzeScreenAsset(params_.destinationURL);
    SourceOutputSignalComparison comparison = SourceOutputSignalComparison::expectedSilence;
    // The source side depends on the route. A two-pass run compares the report made before the
    // mux, and an inline run compares the samples gathered in pump. If either the expectation or
    // the report is missing, the comparison stays at expected silence.
    if (params_.audioExpected && report)
      comparison = preMuxReport_ ? compareSourceReportWithOutput(true, *preMuxReport_, *report)
                                 : compareSourceOutputSignal(true, AudioSignalHealthAnalyzer::sliceReports(audioSampler_),
                                                             *report, false);
    // Two verdicts are kept apart: sampled judges the export alone, while combined also takes the
    // health of the recorded source into account. Both go into the event, and the manager receives
    // the combined one.
    const ExportAudioHealth sampled = sampledExportAudioHealth(params_.audioExpected, report, comparison);
    const ExportAudioHealth combined =
        ExportAudioHealth::applyingSourceHealth(sampled, params_.sourceAudioHealth.status);

    tracker_.markTerminal();
    // On an error file_size returns the largest possible value instead of throwing. The uses below
    // therefore test the error code and report 0.
    std::error_code failure;
    const auto finalBytes = std::filesystem::file_size(params_.destinationURL, failure);
    exportlog::diagnostics().info(tracker_.summary());
    exportlog::diagnostics().info(tracker_.clickRenderSummary());
    exportlog::diagnostics().info(fmt::format("[EXPORT_DONE] exportAttempt={} frames={} appended={} elapsed={:.1f}s bytes={} "
                                      "audioHealth={} colorProfile={}",
                                      exportlog::orUnknown(params_.exportAttemptID), frameCount_, appendedFrameCount_,
                                      tracker_.elapsedSeconds(), failure ? 0 : finalBytes, toString(combined.status),
                                      toString(colorProfile_)));
    const auto& settings = params_.settings;
    const double finalMB = failure ? 0.0 : static_cast<double>(finalBytes) / 1'048'576;
    // Multiplying by 0.125 turns bits into bytes. At 8,000,000 bit/s for 60 s the expected size is
    // 57.2 MB, so a finished file of 28.6 MB gives a ratio of 0.5. Audio is left out of the
    // expectation, but it is part of the finished size.
    const double expectedMB = settings.targetVideoBitrate * durationSeconds_ * 0.125 / 1'048'576;
    const std::string alignment = alignment_ ? alignment_->telemetryValue() : std::string("already_mod_32");
    std::string aspect(displayName(settings.aspectRatioOption));
    std::ranges::transform(aspect, aspect.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto& cursor = settings.cursorClickEffectsSettings;
    const auto& keyboard = settings.keyboardOverlaySettings;
    // Built in stages: the fixed properties here, then those that depend on the audio report, the
    // composition or the settings. Later assignments replace an earlier value with the same key,
    // so the order of the blocks matters.
    TelemetryProperties completed{
        {"format", std::string(toString(settings.exportFormat))},
        {"color_mode", std::string(toString(settings.colorMode))},
        {"output_color_profile", std::string(toString(colorProfile_))},
        {"aspect_ratio", aspect},
        {"duration_seconds", durationSeconds_},
        {"final_size_mb", finalMB},
        {"processing_time_ms", tracker_.elapsedSeconds() * 1000},
        {"resolution_fix_applied", alignment == "aligned_to_mod_32"},
        {"resolution_alignment_decision", alignment},
        {"padding_correction_frames", tracker_.paddingCorrectionCount()},
        {"export_attempt_id", exportlog::orUnknown(params_.exportAttemptID)},
        {"recording_session_id", exportlog::orUnknown(params_.recordingSessionID)},
        {"project_id", exportlog::orUnknown(params_.projectID)},
        {"source_crop_enabled", settings.sourceCropSettings.hasCrop()},
        {"cursor_style", std::string(toString(cursor.cursorStyle))},
        {"cursor_pack_variant", std::string(cursor.packVariantName())},
        {"cursor_touch_dot_look", std::string(toString(cursor.touchDotLook))},
        {"cursor_enabled", settings.enableCursor},
        {"keyboard_overlay_enabled", keyboard.isVisible},
        {"keyboard_overlay_mode", std::string(displayName(keyboard.displayMode))},
        {"keyboard_overlay_style", std::string(displayName(keyboard.style))},
        {"reader_video_sample_count", frameCount_},
        {"appended_video_sample_count", appendedFrameCount_},
        {"unaccepted_video_sample_count", std::max<std::int64_t>(frameCount_ - appendedFrameCount_, 0)},
        {"elapsed_seconds", tracker_.elapsedSeconds()},
    };
    // A bit rate of 0 has no expected size: the ratio is the integer 0.
    if (expectedMB > 0) completed["compression_ratio"] = finalMB / expectedMB;
    else completed["compression_ratio"] = std::int64_t{0};
    // Only the styled compositor draws a card with a shadow.
    const auto& instructions = params_.videoComposition.instructions;
    if (params_.videoComposition.customCompositor && !instructions.empty())
      completed["card_shadow_source"] = std::string(toString(instructions.front().cardShadowSource));
    // Turns a list of reason strings into a telemetry array. An empty list gives an empty array,
    // so the key is still sent.
    auto reasons = [](const std::vector<std::string>& list) {
      TelemetryArray array;
      for (const auto& reason : list) array.emplace_back(reason);
      return array;
    };
    completed["export_audio_analysis_status"] = report ? report->analysisStatus : std::string("not_applicable");
    completed["export_audio_track_count"] = report ? report->screenAudioTrackCount : std::int64_t{0};
    completed["export_audio_signal_class"] =
        report ? std::string(toString(report->overallClassification())) : std::string("not_applicable");
    completed["export_audio_analysis_error"] = report && report->errorCategory ? *report->errorCategory : std::string("none");
    completed["source_output_signal_comparison"] = std::string(toString(comparison));
    completed["audio_comparison_schema_version"] = std::int64_t{1};
    completed["audio_comparison_scope"] = "three_comparable_mixed_pcm_windows";
    // A session id counts as recorded only if it parses as a UUID. A missing id and one in another
    // form are reported alike.
    completed["project_provenance"] =
        params_.recordingSessionID && Uuid::fromString(*params_.recordingSessionID) ? "recorded" : "imported_or_legacy";
    for (auto& [key, value] : params_.sourceAudioHealth.telemetryProperties()) completed[key] = value;
    completed["export_sampled_audio_health_status"] = std::string(toString(sampled.status));
    // The yes-or-no key is sent only for a clear verdict. For other statuses it is left out, so an
    // undecided result is not counted as unhealthy. The combined verdict below follows the same
    // rule.
    if (sampled.status == ExportAudioHealth::Status::verified || sampled.status == ExportAudioHealth::Status::anomalous)
      completed["export_sampled_audio_healthy"] = sampled.status == ExportAudioHealth::Status::verified;
    // The review reasons come from the combined verdict, the anomaly reasons further down from the
    // sampled one, so a problem already present in the source can be told from one found in the
    // export.
    completed["export_audio_review_reasons"] = reasons(combined.reasons);
    completed["audio_expected"] = params_.audioExpected;
    completed["export_audio_health_status"] = std::string(toString(combined.status));
    completed["export_audio_health_policy_version"] = std::int64_t{2};
    if (combined.status == ExportAudioHealth::Status::verified || combined.status == ExportAudioHealth::Status::anomalous)
      completed["export_audio_healthy"] = combined.status == ExportAudioHealth::Status::verified;
    completed["export_audio_anomaly_reasons"] = reasons(sampled.reasons);
    if (expectedSlots_) completed["expected_cfr_slot_count"] = *expectedSlots_;
    for (auto& [key, value] : exportLayoutProperties(params_.settings)) completed[key] = value;
    capture("export_completed", completed);
    reportAudioSignal(report, comparison);

    CrashReporting::shared().configureScope([](CrashScope& scope) {
      CrashReporting::clearExportContext(scope);
      // A probe answering after the attempt ended sets nothing.
      ExportVolumeClassAttempt::shared().clear();
      CrashReporting::clearExportDestinationVolumeClass(scope);
    });
    // Released before the manager hears of the completion, so the memory lines scheduled below are
    // taken without the reader and writer. The reader goes first because its callbacks point into
    // this object.
    reader_.reset();
    adaptor_.reset();
    writer_.reset();
    // The url and the health verdict are copied into the lambda, so the manager's state does not
    // refer to fields of a run that is about to be destroyed.
    hopToMain(hub_, [id = params_.attemptID, url = params_.destinationURL, combined](ExportManager& manager) {
      const bool finished = manager.finishAttempt(id, ExportState::completed(url, combined));
      // Scheduled only if the manager accepted the completion. The timers fire after this run is
      // gone, so their lambdas must not capture anything from it.
      if (finished) {
        // Whether the reader, writer and composition were let go shows in these later lines.
        QTimer::singleShot(1000, QCoreApplication::instance(), [] {
          exportlog::diagnostics().info("[MEMORY_LIFECYCLE] POST_STATE_CHANGE (1s): " + MemoryDiagnostics::snapshot().logDescription() +
                                " - composition should be released now");
        });
        for (int seconds : {2, 5})
          QTimer::singleShot(seconds * 1000, QCoreApplication::instance(), [seconds] {
            exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:MEMORY] POST_CLEANUP ({}s): {}", seconds,
                                              MemoryDiagnostics::snapshot().logDescription()));
          });
      }
      return finished;
    });
  }

  // Sends the detailed audio findings as an event of their own, logs them by track and slice, and
  // raises a separate anomaly report when the verdict calls for one. It only reports, and the
  // result of the export does not change here.
  void reportAudioSignal(const std::optional<AudioSignalHealthReport>& report, SourceOutputSignalComparison comparison) {
    const std::string classText = report ? std::string(toString(report->overallClassification())) : "not_applicable";
    TelemetryProperties properties{
        {"export_attempt_id", exportlog::orUnknown(params_.exportAttemptID)},
        {"recording_session_id", exportlog::orUnknown(params_.recordingSessionID)},
        {"project_id", exportlog::orUnknown(params_.projectID)},
        {"audio_expected", params_.audioExpected},
        {"audio_signal_schema_version", std::int64_t{1}},
        {"analysis_status", report ? report->analysisStatus : "not_applicable"},
        {"analysis_error_category", report && report->errorCategory ? *report->errorCategory : "none"},
        {"analysis_duration_ms", report ? report->analysisDurationMilliseconds : 0},
        {"audio_track_count", std::int64_t{report ? report->screenAudioTrackCount : 0}},
        {"mapping_ambiguous", report ? report->mappingAmbiguous : false},
        {"export_audio_signal_class", classText},
        {"source_output_signal_comparison", std::string(toString(comparison))},
        {"audio_comparison_schema_version", std::int64_t{1}},
        {"audio_comparison_scope", "three_comparable_mixed_pcm_windows"},
    };
    // The keys carry no track number, so details are sent only when there is exactly one track.
    // With several, just the extremes computed below are sent, and each track is logged.
    if (report && report->tracks.size() == 1) {
      const auto& track = report->tracks.front();
      properties["track_duration_seconds"] = track.durationSeconds;
      properties["track_start_gap_seconds"] = track.startGapSeconds;
      properties["track_end_gap_seconds"] = track.endGapSeconds;
      properties["track_coverage_ratio"] = track.coverageRatio;
      properties["track_source_sample_rate"] = track.sourceSampleRate;
      properties["track_source_channels"] = std::int64_t{track.sourceChannels};
      // Each window's position text becomes a key prefix, giving every slice its own set of six
      // keys. Positions must therefore differ within a track, or a later slice would overwrite an
      // earlier one.
      for (const auto& slice : track.slices) {
        const std::string prefix(toString(slice.window.position));
        const auto& s = slice.statistics;
        properties[prefix + "_status"] = std::string(toString(slice.status));
        properties[prefix + "_sample_count"] = s.sampleCount;
        // Missing measurements are sent as -999 for levels and -1 for ratios. Both lie outside the
        // range of real values, so they can be filtered out and are not confused with silence.
        properties[prefix + "_rms_dbfs"] = s.rmsDBFS.value_or(-999.0);
        properties[prefix + "_peak_dbfs"] = s.peakDBFS.value_or(-999.0);
        properties[prefix + "_near_silent_ratio"] = s.nearSilentBucketRatio.value_or(-1.0);
        properties[prefix + "_digital_zero_ratio"] = s.digitalZeroBucketRatio.value_or(-1.0);
      }
    }
    // All three stay at -1 when there is no report or no track, which marks them as not measured.
    double minimumCoverage = -1, maximumStartGap = -1, maximumEndGap = -1;
    if (report && !report->tracks.empty()) {
      // The minimum has to start from a real track, because -1 would be smaller than any coverage.
      // The maxima can start from -1. Tracks with coverage 0.98 and 0.90 and start gaps 0.2 and
      // 0.5 give 0.90 and 0.5.
      minimumCoverage = report->tracks.front().coverageRatio;
      for (const auto& track : report->tracks) {
        minimumCoverage = std::min(minimumCoverage, track.coverageRatio);
        maximumStartGap = std::max(maximumStartGap, track.startGapSeconds);
        maximumEndGap = std::max(maximumEndGap, track.endGapSeconds);
      }
    }
    properties["minimum_track_coverage_ratio"] = minimumCoverage;
    properties["maximum_track_start_gap_seconds"] = maximumStartGap;
    properties["maximum_track_end_gap_seconds"] = maximumEndGap;
    properties["project_provenance"] =
        params_.recordingSessionID && Uuid::fromString(*params_.recordingSessionID) ? "recorded" : "imported_or_legacy";
    exportlog::diagnostics().info(fmt::format(
        "[EXPORT_AUDIO_SIGNAL_FINAL] exportAttempt={} recordingSession={} expected={} status={} tracks={} class={} error={}",
        exportlog::orUnknown(params_.exportAttemptID), exportlog::orUnknown(params_.recordingSessionID), params_.audioExpected ? "YES" : "NO",
        report ? report->analysisStatus : "not_applicable", report ? report->screenAudioTrackCount : 0, classText,
        report && report->errorCategory ? *report->errorCategory : "none"));
    if (report)
      for (const auto& track : report->tracks) {
        exportlog::diagnostics().info(fmt::format("[EXPORT_AUDIO_SIGNAL_TRACK] exportAttempt={} trackIndex={} channels={} "
                                          "sampleRate={:.0f} duration={:.3f} coverage={:.3f} class={}",
                                          exportlog::orUnknown(params_.exportAttemptID), track.trackIndex, track.sourceChannels,
                                          track.sourceSampleRate, track.durationSeconds, track.coverageRatio,
                                          toString(AudioSignalHealthAnalyzer::classify(track.slices))));
        for (const auto& slice : track.slices) {
          const auto& s = slice.statistics;
          // A slice the reader could not read is logged as an error, the others as information.
          // The same placeholder numbers are used here as in the properties.
          exportlog::diagnostics().log(
              slice.status == AudioSignalSliceStatus::readerFailed ? LogLevel::error : LogLevel::info,
              fmt::format("[EXPORT_AUDIO_SIGNAL_SLICE] exportAttempt={} trackIndex={} position={} status={} samples={} "
                          "rmsDb={:.1f} peakDb={:.1f} nearSilentRatio={:.3f} digitalZeroRatio={:.3f} error={}",
                          exportlog::orUnknown(params_.exportAttemptID), track.trackIndex, toString(slice.window.position),
                          toString(slice.status), s.sampleCount, s.rmsDBFS.value_or(-999.0), s.peakDBFS.value_or(-999.0),
                          s.nearSilentBucketRatio.value_or(-1.0), s.digitalZeroBucketRatio.value_or(-1.0),
                          slice.errorCategory.value_or("none")));
        }
      }
    capture("export_audio_signal_diagnosed", properties);
    CrashReporting::shared().addBreadcrumb("export.audio_signal", "Final exported audio signal sampled", properties);
    // Computed again from the same three inputs that complete uses, so both arrive at the same
    // sampled verdict. If the inputs change in one place, change them in the other.
    const ExportAudioHealth sampled = sampledExportAudioHealth(params_.audioExpected, report, comparison);
    // The check for reasons is needed because the first one is passed on as the heading of the
    // anomaly report.
    if (sampled.status == ExportAudioHealth::Status::anomalous && !sampled.reasons.empty()) {
      TelemetryArray reasons(sampled.reasons.begin(), sampled.reasons.end());
      properties["anomaly_reasons"] = TelemetryValue(std::move(reasons));
      CrashReporting::shared().captureExportAudioAnomaly(sampled.reasons.front(), properties);
    }
  }

  // --- failure and cancellation -------------------------------------------------------------

  void cleanupRunTemporaryFiles() {
    // Used when a run ends without a delivery. It collects each temporary path the caller named,
    // including the mux output and the temporary source files, so a new attempt cannot count on
    // finding them.
    std::vector<std::filesystem::path> files{params_.tempURL};
    if (params_.muxTempURL) files.push_back(*params_.muxTempURL);
    if (params_.postMuxAudioURL) files.push_back(*params_.postMuxAudioURL);
    files.insert(files.end(), params_.temporarySourceURLs.begin(), params_.temporarySourceURLs.end());
    removeExportTemporaryFiles(files, {params_.destinationURL});
  }

  // Stops whatever is still active. Either pointer may be null when the run ended early. Completed
  // objects are skipped, which matters for the writer, because cancelling it removes its file;
  // objects already cancelled are skipped so a second call does nothing to them.
  void finishRunReaderAndWriter() {
    if (reader_ && reader_->status() != CompositionReader::Status::completed &&
        reader_->status() != CompositionReader::Status::cancelled)
      reader_->cancelReading();
    if (writer_ && writer_->status() != MovieWriter::Status::completed && writer_->status() != MovieWriter::Status::cancelled)
      writer_->cancelWriting();
  }

  // Shared by the failed and cancelled events, so the keyboard overlay is described with the same
  // keys in both. complete writes those keys itself, so a change here needs one there too.
  TelemetryProperties keyboardProperties() const {
    const auto& keyboard = params_.settings.keyboardOverlaySettings;
    return {{"keyboard_overlay_enabled", keyboard.isVisible},
            {"keyboard_overlay_mode", std::string(displayName(keyboard.displayMode))},
            {"keyboard_overlay_style", std::string(displayName(keyboard.style))}};
  }

  // The failure report: everything the run knows about where it stopped.
  void reportFailure(const ExportError& error, std::int64_t framesWritten, double peakMemoryMB,
                     const MemoryDiagnostics::MemorySnapshot&) {
    // Gathers fields from every step of the run, so it has to work however early the run stopped.
    // Optional fields are passed on as they are, and the instruction details are left unset when
    // there is no instruction.
    const auto& video = params_.videoComposition;
    ExportFailureContext context{.error = error, .settings = params_.settings};
    context.compositionDuration = durationSeconds_;
    std::int64_t videoTracks = 0, audioTracks = 0;
    // Anything that is not a video track is counted as audio.
    for (const auto& track : params_.composition.tracks) (track.mediaType == MediaType::video ? videoTracks : audioTracks) += 1;
    context.videoTrackCount = videoTracks;
    context.audioTrackCount = audioTracks;
    if (!video.instructions.empty()) {
      const auto& instruction = video.instructions.front();
      context.screenTrackID = instruction.screenTrackID;
      if (instruction.cameraTrackID) context.cameraTrackID = *instruction.cameraTrackID;
      context.hasCameraOverlay = instruction.cameraTrackID.has_value();
      context.instructionTimeRangeStart = instruction.timeRange.start.seconds();
      context.instructionTimeRangeDuration = instruction.timeRange.duration.seconds();
      // The lookup gives null for an id that is not in the composition. The duration then stays
      // unset, and the mismatch check below is skipped.
      if (const auto* screen = params_.composition.track(instruction.screenTrackID)) context.screenTrackDuration = screen->duration().seconds();
      if (instruction.cameraTrackID)
        if (const auto* camera = params_.composition.track(*instruction.cameraTrackID))
          context.cameraTrackDuration = camera->duration().seconds();
      // Needs both durations. Tracks of 10.0 s and 9.95 s are treated as equal, while 10.0 s and
      // 9.8 s count as a mismatch. The tolerance is wider than the millisecond used in
      // compositionChecks, which compares an instruction with a track.
      if (context.screenTrackDuration && context.cameraTrackDuration)
        context.trackDurationMismatch = std::abs(*context.screenTrackDuration - *context.cameraTrackDuration) > 0.1;
    }
    context.renderSize = Size{video.renderWidth, video.renderHeight};
    context.framesWritten = framesWritten;
    context.peakMemoryMB = peakMemoryMB;
    context.elapsedSeconds = tracker_.elapsedSeconds();
    context.hasSegmentCuts = params_.hasSegmentCuts;
    if (params_.segmentCount) context.segmentCount = *params_.segmentCount;
    context.failureStage = failureStage_;
    context.readerStatus = readerStatus_;
    context.writerStatus = writerStatus_;
    context.lastSuccessfulFrameTime = lastSuccessfulFrameTime_;
    context.frameDuration = video.frameDuration.seconds();
    context.sourceTrackIDForFrameTiming = video.sourceTrackIDForFrameTiming;
    // Left unset when the free space is not known, so the report does not claim a full disk.
    // Gigabytes here are units of 1073741824 bytes.
    if (params_.diskPlan.destinationCapacity.availableBytes)
      context.availableDiskSpaceGB = static_cast<double>(*params_.diskPlan.destinationCapacity.availableBytes) / 1073741824.0;
    context.progressAtFailure = static_cast<float>(lastProgress_);
    context.estimatedFileSizeMB = static_cast<double>(params_.diskPlan.estimate.estimatedFinalBytes) / 1048576.0;
    context.exportMode = "video";
    ExportFailureReporting::captureExportFailureDetails(context);
  }

  // Reports a failure and ends the attempt. The figures are read once at the top, so the receipt,
  // the event and the failure report agree. The manager is told after the reports are sent and the
  // temporary files are removed.
  void handleFailure(const ExportError& error) {
    tracker_.markTerminal();
    const auto memory = MemoryDiagnostics::snapshot();
    tracker_.recordMemorySample(memory.appMemoryMB);
    const std::int64_t framesWritten = tracker_.videoFramesWritten();
    const double peakMemoryMB = tracker_.peakMemoryMB();
    const std::int64_t paddingCorrections = tracker_.paddingCorrectionCount();
    // Receipts hold text, so numbers are converted here. NaN and infinity become 0, which keeps
    // the field readable as a number.
    auto decimal = [](double value) { return shortestDecimalText(std::isfinite(value) ? value : 0.0); };
    // The receipt recorder is optional. It is written before telemetry, from values already at
    // hand.
    if (hub_->receipts)
      hub_->receipts->recordPhase(params_.attemptID, ExportReceiptRecorder::Phase::failed,
                                  {{"failure_stage", std::string(tagValue(failureStage_))},
                                   {"frames_written", std::to_string(framesWritten)},
                                   {"progress", decimal(lastProgress_)},
                                   {"peak_memory_mb", decimal(peakMemoryMB)},
                                   {"elapsed_seconds", decimal(tracker_.elapsedSeconds())}});
    std::string aspect(displayName(params_.settings.aspectRatioOption));
    std::ranges::transform(aspect, aspect.begin(), [](unsigned char c) { return std::tolower(c); });
    // False both when another decision was made and when the run failed before deciding. The
    // decision text below tells these apart, with "none" for the second case.
    const bool aligned = alignment_ && alignment_->kind == ExportRenderSizeAlignmentPolicy::Decision::Kind::align;
    TelemetryProperties failed{
        {"error_domain", error.domain},
        {"error_code", static_cast<std::int64_t>(error.code)},
        {"stage", std::string(tagValue(failureStage_))},
        {"last_progress", lastProgress_},
        {"aspect_ratio", aspect},
        {"resolution_fix_applied", aligned},
        {"resolution_alignment_decision", alignment_ ? alignment_->telemetryValue() : "none"},
        {"padding_correction_frames", paddingCorrections},
        {"disk_required_gb", static_cast<double>(params_.diskPlan.estimate.requiredBytes) / 1073741824.0},
        {"disk_shortage_gb", static_cast<double>(params_.diskPlan.evaluation.shortageBytes) / 1073741824.0},
        {"requires_two_pass_mux", params_.diskPlan.estimate.requiresTwoPassMux},
        {"temp_and_destination_share_volume", params_.diskPlan.estimate.tempAndDestinationShareVolume},
        {"export_attempt_id", exportlog::orUnknown(params_.exportAttemptID)},
        {"recording_session_id", exportlog::orUnknown(params_.recordingSessionID)},
        {"project_id", exportlog::orUnknown(params_.projectID)},
    };
    failed.merge(keyboardProperties());
    capture("export_failed", failed);
    // Must run before the scope is cleaned below, so the report still carries the export's context
    // and tags.
    reportFailure(error, framesWritten, peakMemoryMB, memory);
    exportlog::diagnostics().error("[EXPORT_DIAG:FAILED] ❌ Export failed! error=" + exportErrorDescription(&error));
    exportlog::diagnostics().error(tracker_.summary());
    exportlog::diagnostics().info(tracker_.clickRenderSummary());
    exportlog::diagnostics().error(fmt::format("[EXPORT_DIAG:MEMORY] AT FAILURE: {} peakMemory={:.1f}MB", memory.logDescription(),
                                       peakMemoryMB));
    // Copies of the stored summaries, which are then moved into the crash context. Both are empty
    // if the run stopped before the tracks were listed.
    TelemetryArray videoSummaries(videoTrackSummaries_.begin(), videoTrackSummaries_.end());
    TelemetryArray audioSummaries(audioTrackSummaries_.begin(), audioTrackSummaries_.end());
    CrashReporting::shared().configureScope([&](CrashScope& scope) {
      scope.setContext("export_composition_validation",
                       {{"video_track_summaries", TelemetryValue(std::move(videoSummaries))},
                        {"audio_track_summaries", TelemetryValue(std::move(audioSummaries))},
                        {"padding_correction_frames", paddingCorrections}});
      CrashReporting::clearExportContext(scope);
      // A probe answering after the attempt ended sets nothing.
      ExportVolumeClassAttempt::shared().clear();
      CrashReporting::clearExportDestinationVolumeClass(scope);
    });
    cleanupRunTemporaryFiles();
    // The error is captured by value, because the manager's state keeps it after this run and its
    // exception are gone.
    hopToMain(hub_, [id = params_.attemptID, error](ExportManager& manager) {
      return manager.finishAttempt(id, ExportState::failed(error));
    });
    finishRunReaderAndWriter();
  }

  // Ends an attempt that was cancelled or that the manager declined to continue. It sends a
  // cancellation event without an error or a failure report, stops the reader and writer, deletes
  // the temporary files and lets the manager close the attempt.
  void handleCancellation(ExportCancellationStage stage) {
    tracker_.markTerminal();
    exportlog::diagnostics().info(fmt::format("[EXPORT_DIAG:CANCELLED] Export cancelled at stage={} after {:.1f}s", toString(stage),
                                      tracker_.elapsedSeconds()));
    exportlog::diagnostics().info(tracker_.clickRenderSummary());
    TelemetryProperties cancelled{
        {"at_percentage", lastProgress_ * 100},
        {"stage", std::string(toString(stage))},
        {"export_attempt_id", exportlog::orUnknown(params_.exportAttemptID)},
        {"recording_session_id", exportlog::orUnknown(params_.recordingSessionID)},
        {"project_id", exportlog::orUnknown(params_.projectID)},
    };
    cancelled.merge(keyboardProperties());
    capture("export_cancelled", cancelled);
    // Stopped before the files are deleted, so the writer is no longer working on the temporary
    // file when it is removed. Either one is null if the cancel came before it was created.
    if (reader_) reader_->cancelReading();
    if (writer_) writer_->cancelWriting();
    cleanupRunTemporaryFiles();
    CrashReporting::shared().configureScope([](CrashScope& scope) {
      CrashReporting::clearExportContext(scope);
      // A probe answering after the attempt ended sets nothing.
      ExportVolumeClassAttempt::shared().clear();
      CrashReporting::clearExportDestinationVolumeClass(scope);
    });
    hopToMain(hub_, [id = params_.attemptID](ExportManager& manager) { return manager.completeCancelledAttempt(id); });
    finishRunReaderAndWriter();
  }

  std::shared_ptr<ExportManager::Hub> hub_;
  // An own copy that the run may edit: alignRenderSize changes the render size in it. Code that
  // needs the size must read it from here after that step.
  ExportManager::WriterParams params_;
  ExportDiagnosticsTracker& tracker_;

  double durationSeconds_ = 0;
  // Says that inline audio is wanted. Whether the writer accepted it shows in audioInput_, which
  // is null after a refusal.
  bool includeAudio_ = false;
  std::optional<ExportRenderSizeAlignmentPolicy::Decision> alignment_;
  // Where a failure will be said to have happened. It starts as unknown and is set by the step
  // that detects a problem, normally just before it throws. Drawing jobs must not write it, since
  // it has no lock.
  ExportFailureStage failureStage_ = ExportFailureStage::unknown;
  // Text for the failure report only, so it mixes words such as "reading" with status numbers.
  // Decisions use the live status of the reader and writer. Empty means setUp had not got that
  // far.
  std::optional<std::string> readerStatus_, writerStatus_;
  // Time in seconds of the last frame the writer accepted, and empty until the first one.
  std::optional<double> lastSuccessfulFrameTime_;
  std::deque<double> recentVideoPTS_;
  // Between 0 and 1, and it does not decrease during a run.
  float lastProgress_ = 0;
  std::int64_t frameCount_ = 0;
  std::int64_t appendedFrameCount_ = 0;
  // Last value sent to the manager. It starts below zero so that the first frame, with progress 0,
  // is posted as well.
  float postedProgress_ = -1;
  // Frames drawn in parallel: their diagnostics until handed out, and whether one failed.
  std::mutex frameDiagnosticsMutex_;
  // Keyed by frame time, filled by the drawing jobs and emptied by the pump, with
  // frameDiagnosticsMutex_ held on both sides. It does not grow with the length of the export,
  // because each entry is erased when its frame is handed out.
  std::map<MediaTime, ExportCompositorFrameDiagnostics> frameDiagnostics_;
  std::atomic<bool> parallelComposeFailed_ = false;
  std::optional<std::int64_t> expectedSlots_;
  AudioSignalHealthAnalyzer::MixedOutputSampler audioSampler_;
  // Set only in a two-pass run that expects audio. Its presence is also what makes complete choose
  // the report comparison over the inline samples.
  std::optional<AudioSignalHealthReport> preMuxReport_;
  std::vector<std::string> videoTrackSummaries_, audioTrackSummaries_;
  ExportOutputColorProfile colorProfile_ = ExportOutputColorProfile::rec709;

  // Even-sided output size, which may be one larger per side than the render size in params_. It
  // is 0 until setUp, and drawing must use this pair.
  int width_ = 0;
  int height_ = 0;
  std::shared_ptr<ExportFrameCompositor> compositor_;
  // Declared after the compositor, the mutex and the diagnostics map. Members are destroyed in
  // reverse order, so the reader and the callbacks it holds go first, while what they use still
  // exists. Keep the declaration in this position.
  std::unique_ptr<CompositionReader> reader_;
  std::unique_ptr<MovieWriter> writer_;
  // Null after setUp means the writer refused the input. For video that ends the run, for audio it
  // means an export without inline sound.
  std::shared_ptr<MovieWriterInput> videoInput_;
  std::shared_ptr<MovieWriterInput> audioInput_;
  std::optional<PixelBufferAdaptor> adaptor_;
  // The answers kept from one step for the next, as described at perform. They start out as false:
  // for the first two that means not permitted, for the last one it means no cancel was seen.
  bool writerStarted_ = false;
  bool finalizingAccepted_ = false;
  bool cancelledAfterFinish_ = false;
};

}  // namespace

// Blocks the caller until the attempt has completed, failed or been cancelled; the outcome reaches
// the manager and is not returned. Both arguments are moved into a temporary run object, which is
// destroyed when perform returns, releasing the composition and the media objects it still holds.
void runWriterExport(std::shared_ptr<ExportManager::Hub> hub, ExportManager::WriterParams params) {
  WriterRun(std::move(hub), std::move(params)).perform();
}

}  // namespace qf
