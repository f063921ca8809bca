/*
 * Exports a GIF in two stages: the pipeline first writes a temporary MP4, then a conversion thread
 * turns it into a GIF at a staging path and renames that onto the destination. The manager's state
 * changes carry the end of the first stage into finishGIFExport, which posts runGIFConversion. The
 * conversion thread goes through the hub for flow state: hopToMain where it needs the answer,
 * postToMain for progress and the final result. The ID of the running attempt and the ID of a
 * cancelled one, both kept by the flow, decide whether late work still counts. Both stages show as
 * a single progress run in the manager, with the conversion filling the second half.
 */
#include "export/GIFExportFlow.h"

#include "export/ExportLogs.h"
#include "export/ExportTelemetryProperties.h"
#include "export/ExportTemporaryFiles.h"
#include "platform/system/Uuid.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"
#include "telemetry/RecentJourneyFailure.h"

#include <QMetaObject>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace qf {

namespace fs = std::filesystem;

namespace {

// The domain text is compared literally in isGIFExportCancellation and in the failure handler of
// convert, so all three places must change together.
ExportError fromConverter(const GIFExporter::ExportError& error) {
  return ExportError{.domain = "GIFExporter", .code = static_cast<long long>(error.kind), .localizedDescription = error.description()};
}

// The message joins the step and the system text, so a failed rename reads "GIF commit: " followed
// by the reason.
ExportError fileSystemError(const std::error_code& code, std::string_view what) {
  return ExportError{.domain = "POSIX", .code = code.value(), .localizedDescription = fmt::format("{}: {}", what, code.message())};
}

// An absent ID, or one that normalizes to nothing, is sent as "unknown" so the property is present
// in the event.
std::string idOrUnknown(const std::optional<std::string>& text) { return normalizedTelemetryID(text).value_or("unknown"); }

// The rows of the start and completion events that come from the settings.
TelemetryProperties settingsProperties(const VideoExportSettings& settings, const SourceCropSettings& cropAtStart) {
  // The crop is the copy taken when the export started, which lets the start and completion events
  // describe the same crop.
  TelemetryProperties properties = cropAndPointerProperties(settings, cropAtStart);
  properties.insert_or_assign("color_mode", std::string(toString(settings.colorMode)));
  properties.insert_or_assign("output_color_profile", std::string("sRGB"));
  return properties;
}

// On a key present in both, the value from `from` wins, so the order of merges matters.
void merge(TelemetryProperties& into, const TelemetryProperties& from) {
  for (const auto& [key, value] : from) into.insert_or_assign(key, value);
}

}  // namespace

// The error kind becomes the code, which isGIFAttemptExportError reads back.
ExportError gifAttemptExportError(const GIFExportAttemptError& error) {
  return ExportError{.domain = std::string(kGIFExportAttemptErrorDomain),
                     .code = static_cast<long long>(error.kind),
                     .localizedDescription = std::string(error.description())};
}

// Domain and code must both match, because the same number in another domain means a different
// error.
bool isGIFAttemptExportError(const ExportError& error, GIFExportAttemptError::Kind kind) {
  return error.domain == kGIFExportAttemptErrorDomain && error.code == static_cast<long long>(kind);
}

// Everything one export needs from start to end. It is shared by the subscription, the conversion
// thread and the callbacks posted to the main thread, and lives until the last of them lets go.
struct GIFExportFlow::Attempt {
  std::string gifAttemptID;
  // Empty until just before the MP4 export starts. It names that export in the ledger, where
  // convert later records the GIF's own end phase.
  std::shared_ptr<std::optional<std::string>> intermediateAttemptID = std::make_shared<std::optional<std::string>>();
  // Besides being the file to convert, this path tells whether a completed state belongs to this
  // attempt.
  fs::path temporaryVideo;
  fs::path destination;
  // The GIF is written here first, so a failed or cancelled conversion leaves an existing
  // destination file untouched.
  fs::path staging;
  // Captured at the start, so the finished MP4 is measured against the timeline as it was then,
  // even if the user goes on editing.
  GIFTimelineExpectation expectation;
  GIFExporter::Settings gif;
  VideoExportSettings settings{};
  ExportDestinationProtection protection;
  SourceCropSettings cropAtStart;
};

GIFExportFlow::GIFExportFlow(ExportManager& manager, ExportPipeline& pipeline, Options options)
    : manager_(manager), pipeline_(pipeline), options_(std::move(options)) {
  hub_->open(this);
  std::weak_ptr<Hub> weak = hub_;
  // The observer holds the hub weakly and checks its owner, so a state change that arrives after
  // the flow has gone does nothing.
  manager_.observeState([weak](const ExportState& state) {
    auto hub = weak.lock();
    if (!hub || !hub->owner) return;
    GIFExportFlow& flow = *hub->owner;
    // The local copy keeps the attempt alive: finishGIFExport resets subscription_ and goes on
    // using the attempt through its reference parameter.
    if (auto attempt = flow.subscription_) flow.finishGIFExport(attempt, state);
  });
}

// The hub must close before the join. The conversion thread may be waiting for an answer from the
// main thread, which would be blocked here, and neither could go on. Once the join returns, the
// raw `this` held by the thread is no longer used.
GIFExportFlow::~GIFExportFlow() {
  subscription_.reset();
  hub_->close();
  exporter_->cancel();
  if (conversion_.joinable()) conversion_.join();
}

void GIFExportFlow::capture(std::string_view event, const TelemetryProperties& properties) const {
  if (options_.capture) options_.capture(event, properties);
  else ProductAnalytics::shared().capture(event, properties);
}

ExportAttemptDiagnostics& GIFExportFlow::ledger() const { return options_.ledger ? *options_.ledger : ExportAttemptDiagnostics::shared(); }

// Listeners are told only of a real change, so the end paths can call this again without a second
// notification.
void GIFExportFlow::setInProgress(bool value) {
  if (inProgress_ == value) return;
  inProgress_ = value;
  if (options_.onChange) options_.onChange();
}

// A cancelled attempt keeps activeID_ until it is released. It stops counting as active at once,
// yet still blocks a new export while it winds down.
bool GIFExportFlow::isActive(const std::string& id) const { return activeID_ == id && cancelledID_ != id; }

// The ID check keeps a late release by an old attempt from clearing a newer one.
void GIFExportFlow::releaseGIFExportAttempt(const std::string& id) {
  if (activeID_ != id) return;
  activeID_.reset();
  if (cancelledID_ == id) cancelledID_.reset();
}

// Once the user has cancelled, whatever error the attempt ends with counts as a cancellation. Call
// this before releaseGIFExportAttempt, which forgets the cancelled ID.
bool GIFExportFlow::isGIFExportCancellation(const ExportError& error, const std::string& id) const {
  return cancelledID_ == id || isGIFAttemptExportError(error, GIFExportAttemptError::Kind::cancelled) ||
         (error.domain == "GIFExporter" && error.code == static_cast<long long>(GIFExporter::ExportError::Kind::cancelled));
}

// Covers both stages, as the manager stops the MP4 export and the exporter stops the conversion.
// The ID is marked first so that an idle state reported during cancelExport is already recognized
// as a cancellation. The attempt is released later, by whichever path ends it.
void GIFExportFlow::cancelGIFExport() {
  if (activeID_) cancelledID_ = activeID_;
  manager_.cancelExport();
  exporter_->cancel();
  progressAttemptID_.reset();
}

void GIFExportFlow::exportGIF(const GIFExporter::Settings& gif, VideoExportSettings settings, const fs::path& destination,
                              const SegmentManager& segmentManager, const std::optional<std::string>& editorSessionID) {
  exportlog::ux().info("[GIF_EXPORT] Starting GIF export to " + destination.string());
  // The manager must be idle, so a completed or failed state still shown there also refuses a new
  // GIF export.
  if (activeID_ || inProgress_ || manager_.state().kind != ExportState::Case::idle) {
    exportlog::ux().error("[GIF_EXPORT] Ignoring overlapping GIF export request.");
    CrashReporting::shared().addBreadcrumb("gif.export", "Overlapping GIF export request ignored");
    return;
  }
  const ExportDestinationProtection protection =
      pipeline_.exportDestinationProtection(options_.sources ? options_.sources() : ExportPipeline::Sources{});
  // Refused before an attempt exists, so there is no ID or progress flag to undo.
  if (auto refused = protection.validate(destination)) {
    const ExportError error = ExportError::destinationProtection(*refused);
    manager_.setState(ExportState::failed(error));
    return;
  }
  auto attempt = std::make_shared<Attempt>();
  attempt->gifAttemptID = Uuid::random().toLowerString();
  activeID_ = attempt->gifAttemptID;
  cancelledID_.reset();
  exporter_->discardPendingCancel();  // the Cancel button of an earlier export must not stop this one
  attempt->expectation = makeGIFTimelineExpectation(segmentManager);
  attempt->gif = gif;
  attempt->settings = settings;
  attempt->destination = destination;
  attempt->protection = protection;
  attempt->cropAtStart = settings.sourceCropSettings;

  TelemetryProperties start = gifTimelineProperties(attempt->expectation);
  merge(start, settingsProperties(settings, attempt->cropAtStart));
  start.insert_or_assign("editor_funnel_schema_version", std::int64_t{1});
  start.insert_or_assign("gif_attempt_id", attempt->gifAttemptID);
  start.insert_or_assign("gif_fps", static_cast<std::int64_t>(gif.fps));
  start.insert_or_assign("editor_session_id", idOrUnknown(editorSessionID));
  capture("gif_export_started", start);
  CrashReporting::shared().addBreadcrumb("gif.timeline", "GIF timeline snapshot captured", start);
  const auto& e = attempt->expectation;
  exportlog::diagnostics().info(fmt::format(
      "[GIF_TIMELINE][SNAPSHOT] gifAttempt={} edited={} cuts={} speeds={} enabled={} total={} expected={:.3f} source={:.3f}",
      attempt->gifAttemptID, e.hasTimingEdits ? "YES" : "NO", e.hasCuts ? "YES" : "NO", e.hasSpeedChanges ? "YES" : "NO",
      e.enabledSegmentCount, e.totalSegmentCount, e.expectedOutputDuration, e.sourceDuration));
  setInProgress(true);

  const fs::path folder = options_.temporaryFolder.empty() ? fs::temp_directory_path() : options_.temporaryFolder;
  attempt->temporaryVideo = folder / ("gif-temp-" + Uuid::random().toString() + ".mp4");
  attempt->staging = makeExportTempURL(destination);
  // The staging path is written to as well, so it passes the same check. By now the attempt is
  // active, and its ID and flag must be cleared before the failure is shown.
  if (auto refused = protection.validate(attempt->staging)) {
    releaseGIFExportAttempt(attempt->gifAttemptID);
    setInProgress(false);
    manager_.setState(ExportState::failed(ExportError::destinationProtection(*refused)));
    return;
  }
  exportlog::ux().info("[GIF_EXPORT] Step 1: Exporting to temp MP4: " + attempt->temporaryVideo.string());
  // Subscribing must come before exportVideo, or states reported during that call would be missed.
  // It comes after the checks above so that their failed states are not taken for the result of
  // the MP4 export.
  subscription_ = attempt;
  *attempt->intermediateAttemptID = Uuid::random().toLowerString();
  // On a refused start the observer may already have ended the attempt during the call, hence the
  // comparison. The release and the flag change do nothing the second time.
  if (!pipeline_.exportVideo(settings, attempt->temporaryVideo, segmentManager, editorSessionID, **attempt->intermediateAttemptID)) {
    if (subscription_ == attempt) subscription_.reset();
    releaseGIFExportAttempt(attempt->gifAttemptID);
    setInProgress(false);
  }
}

// Handles the manager's states during the MP4 stage. The first three kinds leave the attempt
// subscribed; idle, failed and completed end the subscription.
void GIFExportFlow::finishGIFExport(const std::shared_ptr<Attempt>& attempt, const ExportState& state) {
  const std::string& id = attempt->gifAttemptID;
  auto baseProperties = [&](std::string_view stage) {
    TelemetryProperties properties = gifTimelineProperties(attempt->expectation);
    properties.insert_or_assign("gif_attempt_id", id);
    properties.insert_or_assign("export_attempt_id", pipeline_.lastExportAttemptID().value_or("unknown"));
    properties.insert_or_assign("stage", std::string(stage));
    return properties;
  };
  // Unsubscribing is needed because the conversion reports its own progress and result through the
  // same manager. Without it, the final completed state would come back here as if it were the
  // MP4's.
  auto end = [&] {
    subscription_.reset();
    progressAttemptID_.reset();
  };
  switch (state.kind) {
    case ExportState::Case::exporting:
    case ExportState::Case::preparing: return;
    case ExportState::Case::cancelling: progressAttemptID_.reset(); return;
    case ExportState::Case::idle: {
      end();
      // Must be tested before the release below, which clears cancelledID_. An idle state without
      // a cancel by the user cleans up without sending an event.
      if (cancelledID_ == id) {
        const auto properties = baseProperties("intermediate_mp4");
        capture("gif_export_cancelled", properties);
        CrashReporting::shared().addBreadcrumb("gif.export", "GIF export cancelled during intermediate export", properties);
      }
      std::error_code ignored;
      fs::remove(attempt->temporaryVideo, ignored);
      releaseGIFExportAttempt(id);
      setInProgress(false);
      return;
    }
    // The manager already holds the failed state, so it is not set again here.
    case ExportState::Case::failed: {
      end();
      releaseGIFExportAttempt(id);
      std::error_code ignored;
      fs::remove(attempt->temporaryVideo, ignored);
      exportlog::ux().error("[GIF_EXPORT] Temp MP4 export failed: " +
                             (state.error ? state.error->localizedDescription : std::string("unknown")));
      capture("gif_export_failed", baseProperties("intermediate_mp4"));
      setInProgress(false);
      return;
    }
    // Paths are compared as normalized text, so "/tmp/./a.mp4" matches "/tmp/a.mp4", while
    // symbolic links are not resolved.
    case ExportState::Case::completed: {
      end();
      // The conversion starts after the observers of this state have all seen it.
      if (fs::path(state.url).lexically_normal() == attempt->temporaryVideo.lexically_normal()) {
        // The attempt is not released here, so overlapping requests stay refused through the
        // conversion.
        postToMain(hub_, [attempt, video = state.url](GIFExportFlow& flow) { flow.runGIFConversion(attempt, video); });
        return;
      }
      const auto properties = baseProperties("intermediate_ownership");
      exportlog::ux().error("[GIF_EXPORT] Ignoring completion from a different export attempt.");
      capture("gif_export_failed", properties);
      CrashReporting::shared().addBreadcrumb("gif.export", "GIF intermediate ownership mismatch", properties);
      releaseGIFExportAttempt(id);
      setInProgress(false);
      // Posted because this code runs inside the manager's notification of the completed state;
      // setting another state now would nest one notification in the other.
      postToMain(hub_, [](GIFExportFlow& flow) {
        flow.manager_.setState(ExportState::failed(gifAttemptExportError({GIFExportAttemptError::Kind::intermediateOwnershipMismatch})));
      });
      return;
    }
  }
}

// The MP4 stage counts as the first half, so conversion starts at 0.5. The handler carries the
// attempt's ID, which lets updates from an ended attempt be told apart.
void GIFExportFlow::beginGIFConversionProgress(const std::string& id) {
  manager_.setState(ExportState::exporting(0.5f));
  progressAttemptID_ = id;
  std::weak_ptr<Hub> weak = hub_;
  exporter_->setProgressHandler([weak, id](float progress) {
    if (auto hub = weak.lock()) postToMain(hub, [progress, id](GIFExportFlow& flow) { flow.applyGIFConversionProgress(progress, id); });
  });
}

void GIFExportFlow::applyGIFConversionProgress(float progress, const std::string& id) {
  // A posted update can arrive after a cancel or after the end; applying it would put the manager
  // back into exporting.
  if (!isActive(id) || !inProgress_ || progressAttemptID_ != id) return;
  // Maps the converter's 0 to 1 onto 0.5 to 1, so 0.4 is shown as 0.7.
  manager_.setState(ExportState::exporting(0.5f + 0.5f * progress));
}

// The attempt is released before the state is set, so observers of the completed state find the
// flow no longer in progress.
void GIFExportFlow::completeGIFExport(const std::string& id, const fs::path& destination) {
  progressAttemptID_.reset();
  releaseGIFExportAttempt(id);
  setInProgress(false);
  manager_.setState(ExportState::completed(destination, ExportAudioHealth{}));
}

void GIFExportFlow::failGIFExport(const ExportError& error, const std::string& id) {
  progressAttemptID_.reset();
  // Decided before the release, which would erase the cancel mark and turn a cancellation into a
  // failure.
  const bool cancellation = isGIFExportCancellation(error, id);
  releaseGIFExportAttempt(id);
  setInProgress(false);
  manager_.setState(cancellation ? ExportState::idle() : ExportState::failed(error));
}

void GIFExportFlow::runGIFConversion(std::shared_ptr<Attempt> attempt, fs::path video) {
  beginGIFConversionProgress(attempt->gifAttemptID);
  // Assigning to a std::thread that is still joinable terminates the program. An earlier
  // conversion releases its attempt from its last posted callback, so its thread has little or
  // nothing left to run by now.
  if (conversion_.joinable()) conversion_.join();
  conversion_ = std::thread([this, attempt = std::move(attempt), video = std::move(video)]() mutable { convert(std::move(attempt), std::move(video)); });
}

// Conversion thread. Every step that depends on the attempt still being the user's asks the main
// thread; a flow that is going away answers none, which ends the conversion as cancelled.
void GIFExportFlow::convert(std::shared_ptr<Attempt> attempt, fs::path video) {
  const std::string id = attempt->gifAttemptID;
  const auto hub = hub_;
  // Capturing by reference is fine here because the hop waits for its result. No answer counts as
  // not active.
  auto stillActive = [&] { return hopToMain(hub, [&](GIFExportFlow& flow) { return flow.isActive(id); }).value_or(false); };
  const ExportError cancelled = gifAttemptExportError({GIFExportAttemptError::Kind::cancelled});
  std::optional<ExportError> failure;
  TelemetryProperties validation;

  const std::optional<double> measured = loadGIFIntermediateDuration(video);
  if (!stillActive()) failure = cancelled;
  if (!failure) {
    const auto result = validateGIFTimeline(attempt->expectation, measured, attempt->gif.fps);
    validation = gifTimelineValidationProperties(attempt->expectation, result.outcome, result.actualDuration, result.tolerance);
    // An anomaly decides how loudly the result is logged and reported. Whether the export stops is
    // decided separately by isBlockingGIFTimelineOutcome below.
    const bool anomaly = result.outcome == GIFTimelineValidationOutcome::fullSourceTimeline ||
                         result.outcome == GIFTimelineValidationOutcome::durationMismatch ||
                         result.outcome == GIFTimelineValidationOutcome::unverifiable;
    // The hop waits, so the additions to `validation` are in place when the completion event
    // reuses it. The log line shows a duration that could not be read as -1.
    hopToMain(hub, [&](GIFExportFlow& flow) {
      validation.insert_or_assign("gif_attempt_id", id);
      validation.insert_or_assign("export_attempt_id", flow.pipeline_.lastExportAttemptID().value_or("unknown"));
      validation.insert_or_assign("gif_fps", static_cast<std::int64_t>(attempt->gif.fps));
      flow.capture("gif_timeline_validation", validation);
      CrashReporting::shared().addBreadcrumb("gif.timeline", "GIF intermediate timeline validated", validation);
      const std::string line = fmt::format(
          "[GIF_TIMELINE][VALIDATION] gifAttempt={} outcome={} expected={:.3f} actual={:.3f} source={:.3f} tolerance={:.3f}", id,
          toString(result.outcome), attempt->expectation.expectedOutputDuration, result.actualDuration.value_or(-1),
          attempt->expectation.sourceDuration, result.tolerance);
      if (anomaly) {
        exportlog::diagnostics().error(line);
        CrashReporting::shared().captureGIFTimelineAnomaly(toString(result.outcome), validation);
      } else {
        exportlog::diagnostics().info(line);
      }
    });
    if (isBlockingGIFTimelineOutcome(result.outcome)) failure = gifAttemptExportError({GIFExportAttemptError::Kind::blockedTimeline, result.outcome});
  }
  if (!failure) {
    exportlog::ux().info("[GIF_EXPORT] Step 2: Converting MP4 to GIF");
    // Asked again because the user may have cancelled while the validation was being reported.
    if (!stillActive()) failure = cancelled;
  }
  if (!failure) {
    auto converted = exporter_->exportGIF(video, GIFStagingDestination{attempt->staging}, attempt->gif);
    if (!converted) failure = fromConverter(converted.error());
  }
  if (!failure) {
    // A cancel can come too late to stop the converter, so it is checked once more before the
    // destination is replaced. Both paths are also validated again here.
    if (!stillActive()) failure = cancelled;
    else if (auto refused = attempt->protection.validate(attempt->destination)) failure = ExportError::destinationProtection(*refused);
    else if (auto stagingRefused = attempt->protection.validate(attempt->staging))
      failure = ExportError::destinationProtection(*stagingRefused);
  }
  if (!failure) {
    // rename(2) replaces an existing destination in one step, only now that the GIF is whole.
    std::error_code error;
    fs::rename(attempt->staging, attempt->destination, error);
    if (error) failure = fileSystemError(error, "GIF commit");
  }

  std::error_code ignored;
  // After the rename a cancel no longer changes the outcome: the GIF is in place and the export is
  // reported as completed.
  if (!failure) {
    hopToMain(hub, [&](GIFExportFlow& flow) {
      TelemetryProperties done = validation;
      // Merges the settings as they were at the start over the validation rows, so one event
      // carries both.
      merge(done, settingsProperties(attempt->settings, attempt->cropAtStart));
      done.insert_or_assign("gif_width", static_cast<std::int64_t>(attempt->gif.width));
      flow.capture("gif_export_completed", done);
      if (*attempt->intermediateAttemptID)
        flow.ledger().recordPhase(**attempt->intermediateAttemptID, ExportAttemptDiagnostics::Phase::completed);
      CrashReporting::shared().addBreadcrumb("gif.export", "GIF conversion completed", done);
    });
    fs::remove(video, ignored);
    exportlog::ux().info("[GIF_EXPORT] GIF export complete: " + attempt->destination.string());
    postToMain(hub, [id, destination = attempt->destination](GIFExportFlow& flow) { flow.completeGIFExport(id, destination); });
    return;
  }

  exportlog::ux().error("[GIF_EXPORT] GIF conversion failed: " + failure->localizedDescription);
  // Errors are ignored because the staging file may not exist, for instance when validation
  // stopped the export before conversion.
  fs::remove(attempt->staging, ignored);
  fs::remove(video, ignored);
  // Read on this thread and copied into the callback, so the report does not depend on the
  // exporter's state when the callback runs.
  const auto frameFailure = exporter_->lastFrameFailureDiagnostics();
  postToMain(hub, [attempt, error = *failure, frameFailure](GIFExportFlow& flow) {
    const std::string& gifID = attempt->gifAttemptID;
    TelemetryProperties properties = gifTimelineProperties(attempt->expectation);
    properties.insert_or_assign("gif_attempt_id", gifID);
    properties.insert_or_assign("export_attempt_id", flow.pipeline_.lastExportAttemptID().value_or("unknown"));
    const auto& intermediate = *attempt->intermediateAttemptID;
    if (flow.isGIFExportCancellation(error, gifID)) {
      if (intermediate) flow.ledger().recordPhase(*intermediate, ExportAttemptDiagnostics::Phase::cancelled);
      properties.insert_or_assign("stage", std::string("cancelled"));
      flow.capture("gif_export_cancelled", properties);
      CrashReporting::shared().addBreadcrumb("gif.export", "GIF export cancelled", properties);
    } else {
      // Frame details are attached only when frame extraction is the actual cause and diagnostics
      // are present.
      const bool frames = error.domain == "GIFExporter" &&
                          error.code == static_cast<long long>(GIFExporter::ExportError::Kind::frameExtractionFailed) && frameFailure;
      if (frames) merge(properties, gifFrameFailureProperties(*frameFailure));
      properties.insert_or_assign("gif_fps", static_cast<std::int64_t>(attempt->gif.fps));
      properties.insert_or_assign("gif_width", static_cast<std::int64_t>(attempt->gif.width));
      // Attempt errors reaching this branch come from the timeline check, since cancellations were
      // handled above. The rest count as conversion, so a failed rename with domain "POSIX" is
      // reported as "gif_conversion" and also goes to crash reporting.
      const std::string stage = error.domain == kGIFExportAttemptErrorDomain ? "timeline_validation" : "gif_conversion";
      if (intermediate) {
        ExportFacts facts{{"error_domain", exportErrorDomainCategory(error.domain)},
                          {"error_code", std::to_string(error.code)},
                          {"failure_stage", stage}};
        if (frames)
          for (const auto& [key, value] : gifFrameFailureStringProperties(*frameFailure)) facts.insert_or_assign(key, value);
        flow.ledger().recordPhase(*intermediate, ExportAttemptDiagnostics::Phase::failed, facts);
      }
      properties.insert_or_assign("stage", stage);
      properties.insert_or_assign("error_domain", error.domain);
      properties.insert_or_assign("error_code", static_cast<std::int64_t>(error.code));
      flow.capture("gif_export_failed", properties);
      if (stage == "gif_conversion")
        CrashReporting::shared().captureGIFConversionFailure({error.domain, static_cast<std::int64_t>(error.code)}, properties,
                                                             frames ? gifFrameFailureCrashTags(properties) : TelemetryTags{});
    }
    // Comes last because it releases the attempt, and the cancellation test above still needs the
    // cancelled ID.
    flow.failGIFExport(error, gifID);
  });
}

}  // namespace qf
