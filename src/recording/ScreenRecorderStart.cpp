// The start of a recording: gates, the per-attempt reset, the content, the capture target and its
// geometry, the stream configuration, the movie writer and its inputs, the stream and its outputs.
#include "recording/ScreenRecorder.h"

#include "capture/ScreenCaptureColorDiagnostic.h"
#include "platform/audio/AudioDevices.h"
#include "platform/system/Clock.h"
#include "platform/system/Folders.h"
#include "platform/system/Uuid.h"
#include "recording/MainThread.h"
#include "recording/RecordingMovieFragmentation.h"
#include "recording/RecordingTerminationMarkerStore.h"
#include "recording/RecordingTerminationLifecycle.h"
#include "recording/ScreenRecorderFailedStartCleanup.h"
#include "recording/ScreenRecorderInternal.h"
#include "recording/ScreenRecorderPointerCapture.h"
#include "recording/ScreenRecorderUnexpectedStop.h"

#include <unistd.h>

#include <QRectF>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace qf {

using namespace screen_recorder;

namespace {

// This and toRect() carry a rectangle between the Qt type, which the content's frames and the
// stream configuration use, and the recorder's own Rect. Neither scales, rounds or moves the
// origin, so a frame in root coordinates stays in root coordinates.
QRectF toQRect(const Rect& rect) { return QRectF(rect.minX(), rect.minY(), rect.width(), rect.height()); }
Rect toRect(const QRectF& rect) { return Rect(rect.x(), rect.y(), rect.width(), rect.height()); }

// Gives log text with one decimal per value, such as (1920.0, 0.0, 2560.0, 1440.0). snprintf keeps
// within the buffer, so extreme coordinates would be cut short rather than written past its end.
std::string describe(const Rect& rect) {
  char text[128];
  std::snprintf(text, sizeof text, "(%.1f, %.1f, %.1f, %.1f)", rect.minX(), rect.minY(), rect.width(), rect.height());
  return text;
}

// The overlap must have an area. A window that ends exactly at x = 1920 doesn't intersect the
// display that starts there, so a shared edge alone never makes that display a capture candidate.
bool intersects(const Rect& a, const Rect& b) {
  const auto common = a.intersection(b);
  return common && common->width() > 0 && common->height() > 0;
}

// Grows a bounding box from reversed infinities, so the first window sets all four edges without a
// special case. Frames (100, 100, 400, 300) and (300, 50, 400, 200) give minimums of 100 and 50
// and maximums of 700 and 400, hence (100, 50, 600, 350).
Rect unionOf(const std::vector<const ShareableWindow*>& windows) {
  double minX = std::numeric_limits<double>::infinity(), minY = minX;
  double maxX = -minX, maxY = -minX;
  for (const ShareableWindow* window : windows) {
    const Rect frame = toRect(window->frame);
    minX = std::min(minX, frame.minX());
    minY = std::min(minY, frame.minY());
    maxX = std::max(maxX, frame.maxX());
    maxY = std::max(maxY, frame.maxY());
  }
  // With no windows the edges are still infinite and the subtraction below would give a width of
  // minus infinity, so the empty rectangle is returned first.
  if (windows.empty()) return {};
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

// The capture is an intermediate the editor exports from later, so it is encoded well above any
// export rate: 40 Mb/s keeps a full-screen 60 fps capture of fast motion free of visible blocking
// while a long recording still fits comfortably on disk (about 18 GB an hour).
constexpr std::int64_t kRecordingVideoBitsPerSecond = 40'000'000;

// Which windows to capture, and how. An absent windowIDs means the requested window is not
// available, while an empty list means a group without members; resolveCaptureTarget() refuses
// both. The fallback flag is set only when a grouped request was reduced to its one main window.
struct WindowResolution {
  WindowCaptureKind kind = WindowCaptureKind::single;
  std::optional<std::vector<std::uint32_t>> windowIDs;
  bool fallback = false;
};

// A group is captured whole or not at all. For a group of 10, 11 and 12 whose own id is 10, all
// three present gives a grouped capture. If 12 has gone, the answer is a single capture of 10 with
// fallback set, and if 10 has gone too, no windows at all.
WindowResolution resolveWindowCaptureTarget(const WindowInfo& info, const std::set<std::uint32_t>& available) {
  if (info.captureKind == WindowCaptureKind::grouped) {
    // A group without members doesn't fall through to the single-window case, even when info.id is
    // available. Without this line all_of() would be true for the empty list, giving the same
    // empty answer less plainly.
    if (info.memberWindowIDs.empty()) return {WindowCaptureKind::grouped, std::vector<std::uint32_t>{}, false};
    const bool allAvailable = std::ranges::all_of(info.memberWindowIDs, [&](auto id) { return available.contains(id); });
    if (allAvailable) return {WindowCaptureKind::grouped, info.memberWindowIDs, false};
  }
  if (available.contains(info.id))
    return {WindowCaptureKind::single, std::vector<std::uint32_t>{info.id}, info.captureKind == WindowCaptureKind::grouped};
  return {WindowCaptureKind::single, std::nullopt, false};
}

}  // namespace

// What one start carries from stage to stage. The closures on the detached tasks and on the main
// thread share it by pointer, so it lives until the last of them is done. State that outlasts the
// start goes to the recorder's attempt_ instead.
struct ScreenRecorder::StartAttempt {
  StartRequest request;
  std::function<void(RecordingStartOutcome)> completion;
  // Taken once the gates have opened, so the total logged at the end leaves out the time spent
  // waiting for an earlier teardown.
  double t0 = 0;
  double captureRequestedAt = 0;
  StreamConfiguration configuration;
  // Empty until resolveCaptureTarget() has chosen a target. configureStreamAndWriter()
  // dereferences it without a test, so every branch there that doesn't report a failure has to set
  // it.
  std::optional<ContentFilter> filter;
  // Size in pixels, with the display's scale already applied but not yet made even for the stream.
  double targetPixelWidth = 0;
  double targetPixelHeight = 0;
  std::optional<std::uint32_t> displayID;
  bool clamped = false;
  std::vector<Rect> desktopFrames;  // every display, top-left origin, the root's origin first
  std::optional<std::string> defaultInputID;
  std::optional<AudioDevice> microphoneDevice;  // the chosen microphone, when the sound server knows it

  // Hands the outcome to the caller. The callback is moved to a local first, so what it captured
  // is released when this returns, even if another closure still holds the attempt. An empty
  // callback is accepted and skipped.
  void finish(RecordingStartOutcome outcome) {
    auto done = std::move(completion);
    if (done) done(std::move(outcome));
  }
};

// Returns before the recording runs; the result comes through completion. The path is
// startAfterGates(), the content load on a detached task, continueStartAfterContent() on the main
// thread, startCapture() on a second detached task, then startStreamCapture(). The closures hold
// the recorder weakly, so if it is destroyed between two stages the chain ends there and
// completion isn't called.
void ScreenRecorder::startRecording(StartRequest request, std::function<void(RecordingStartOutcome)> completion) {
  auto attempt = std::make_shared<StartAttempt>();
  attempt->request = std::move(request);
  attempt->completion = std::move(completion);
  // 1. Gates. An unfinished teardown of an earlier failed start is awaited (a bounded time) here.
  if (!recordingStopOwnership_.isIdle()) return attempt->finish(RecordingStartOutcome::failed("stop_cleanup_in_progress"));
  // The answer arrives in the callback: a refusal text becomes the failure stage the caller sees,
  // and no text lets the start go on. Nothing of the recorder has been reset at this point, so a
  // refused start leaves the previous state as it was.
  failedStartCleanup_->waitForFailedStartCleanup(
      failedStartCleanupKilled(), attempt->request.recordingSessionID,
      [weak = weak_from_this(), attempt](std::optional<std::string> refusal) {
        auto self = weak.lock();
        if (!self) return;
        if (refusal) return attempt->finish(RecordingStartOutcome::failed(std::move(*refusal)));
        self->startAfterGates(attempt);
      });
}

// Resets the recorder on the main thread, loads the content on a detached task and posts back to
// the main thread to continue. The detached part works on the attempt and a copied display name
// and doesn't touch the recorder itself.
void ScreenRecorder::startAfterGates(std::shared_ptr<StartAttempt> attempt) {

  // 2. Per-attempt reset.
  attempt->t0 = hostTimeSeconds();
  engineLog().info("[REC_START_TIMING] ScreenRecorder.startRecordingWithTarget begin",
                   {{"at", formatIsoDate(currentDate())}});
  // Has to come before the load is started: the later stages write the target's geometry and the
  // stream's state into attempt_, which this call replaces whole.
  resetForAttempt(attempt->request);

  // 3 and 4. The permission probe and the content, off the main thread: both ask the display server.
  const std::string displayName = settings_.displayName;
  runDetached([weak = weak_from_this(), attempt, displayName] {
    // Only windows on screen are listed, so a requested window that is not on screen is missing
    // from the content and ends as a window_target_resolution failure.
    const ShareableContent::Options options{.excludeDesktopWindows = false, .onScreenWindowsOnly = true};
    const double probeStart = hostTimeSeconds();
    // The same load runs twice. This first result only shows whether the display server answers,
    // and its failure is reported as "permissions". The second load supplies the content that is
    // used, and its failure is reported as "shareable_content" with domain and code.
    auto probe = ShareableContent::load(options, displayName);
    const double probeSeconds = hostTimeSeconds() - probeStart;
    if (!probe) {
      // The error is copied into the closure because probe belongs to the detached task and is
      // gone when the main thread gets here. The log line is written even if the recorder no
      // longer exists; only the cleanup and the outcome need it.
      postToMainThread([weak, attempt, probeSeconds, error = probe.error()] {
        engineLog().error("[REC_START_TIMING] checkPermissions failed", {{"seconds", probeSeconds}, {"error", error.message()}});
        if (auto self = weak.lock()) attempt->finish(self->reportStartFailure("permissions"));
      });
      return;
    }
    const double contentStart = hostTimeSeconds();
    auto content = ShareableContent::load(options, displayName);
    const double contentSeconds = hostTimeSeconds() - contentStart;
    // The system's default microphone, for the selection report; the sound server is asked here,
    // off the main thread.
    if (attempt->request.includeMicrophone) {
      // These two fields are written without a lock. That works because the main thread next reads
      // the attempt in the closure posted below, after both writes. A source that isn't found
      // leaves its field empty and doesn't fail the start.
      if (auto source = AudioDevices::defaultSourceID()) attempt->defaultInputID = *source;
      if (attempt->request.microphoneDeviceID)
        if (auto device = AudioDevices::source(*attempt->request.microphoneDeviceID)) attempt->microphoneDevice = *device;
    }
    // Marked mutable because the loaded content is moved out of the closure into
    // continueStartAfterContent() rather than copied.
    postToMainThread([weak, attempt, probeSeconds, contentSeconds, content = std::move(content)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      engineLog().info("[REC_START_TIMING] checkPermissions ok", {{"seconds", probeSeconds}});
      if (!content) {
        engineLog().error("Failed to load the shareable content", {{"error", content.error().message()}});
        return attempt->finish(self->reportStartFailure("shareable_content", std::string(ScreenCaptureError::domain),
                                                        content.error().codeValue()));
      }
      engineLog().info("[REC_START_TIMING] Shareable content loaded", {{"seconds", contentSeconds}});
      self->continueStartAfterContent(attempt, std::move(*content));
    });
  });
}

// Brings the recorder to a known state for one attempt. The order matters: admission closes first,
// then what the samples use is renewed, then attempt_ is replaced, and last the collaborators are
// reset. Frame rate and stream flags set here are provisional until configureStreamAndWriter()
// knows the real ones.
void ScreenRecorder::resetForAttempt(const StartRequest& request) {
  const std::string targetDescription = request.target.description();
  engineLog().info("[PIPELINE_SC] ScreenRecorder starting.",
                   {{"target", targetDescription},
                    {"systemAudio", request.includeSystemAudio},
                    {"microphone", request.includeMicrophone},
                    {"camera", request.includeCamera},
                    {"micIDPresent", yesNo(request.microphoneDeviceID.has_value())},
                    {"cameraIDPresent", yesNo(request.cameraDeviceID.has_value())}});
  // Closes the sample path before anything it reads is replaced. It opens again in
  // configureStreamAndWriter(), when the new stream has an id.
  sampleAdmission_.stopAccepting();

  // What the sample path shares with the main thread is reset in place: the shared flags and the
  // objects with their own locks stay where those threads find them. The per-sample state is
  // made afresh while the path is idle (admission is closed).
  shared_.write(&Shared::stopping, false);
  pauseTimeline_.reset();
  sample_ = SampleCounts();
  // The sample path gets its own constant copy of the settings, so a later change to settings_
  // doesn't reach a recording already under way.
  sample_.settings = std::make_shared<const Settings>(settings_);
  audioLanes_->reset(request.includeSystemAudio, request.includeMicrophone);
  // A placeholder at the configured rate. The pressure guard may choose another rate, so a second
  // lane is made once that is known.
  videoLane_ = makeVideoLane(configuredFrameRate());
  sampleIntake_.resetCounts();
  // Counters and stream flags change together under the one lock. The flags stay false until the
  // stream configuration of this attempt has been filled in.
  shared_.with([](Shared& shared) {
    shared.invalidScreenSampleBufferCount = 0;
    shared.streamCapturesAudio = false;
    shared.streamCapturesMicrophone = false;
    shared.screenCallbackCount = 0;
  });
  // Ends an audio health session a failed start left open, before the attempt it belongs to goes.
  resetAudioLanes();

  // The attempt itself, whole. On Linux the microphone always travels in the capture stream.
  attempt_ = RecordingAttemptState{
      .currentRecordingTargetInternal = request.target,
      .recordingModeAtCaptureStart = std::string(request.target.kindName()),
      .cursorRCATraceID = request.baseFileName,
      .currentRecordingSessionID =
          request.recordingSessionID ? *request.recordingSessionID : Uuid::random().toLowerString(),
      .captureIncludeSystemAudio = request.includeSystemAudio,
      .captureIncludeMicrophone = request.includeMicrophone,
      .captureDiagnosticMicrophoneRequested = request.diagnosticMicrophoneRequested.value_or(request.includeMicrophone),
      .captureDiagnosticCameraRequested = request.diagnosticCameraRequested.value_or(request.includeCamera),
      .captureRecordingAudioRoute = request.recordingRoute.value_or(
          request.includeMicrophone ? RecordingAudioRoute::screenStream : RecordingAudioRoute::noMicrophone),
      .captureColorTagsFramesAsRequested = !settings_.captureColorP3TagsKilled,
  };
  cursorLog().info("[CURSOR_RCA][SESSION_START]", {{"trace", request.baseFileName},
                                                   privateField("target", targetDescription),
                                                   {"includeSys", yesNo(request.includeSystemAudio)},
                                                   {"includeMic", yesNo(request.includeMicrophone)},
                                                   {"includeCam", yesNo(request.includeCamera)}});

  // Collaborators that keep their own per-recording state.
  firstFrameWatchdog_->reset();
  captureColorDiagnostic_.reset();  // video processing queue, idle here
  captureGeometryReporter_.reset();
  frameGeometry_.reset({});
  // Must precede resolveCaptureTarget(), which reads the registry's snapshot and marks the capture
  // verified or not. reportStartFailure() makes the matching endCapture() call.
  captureExclusionRegistry_.beginCapture();
  startStreamStatusTimer();
  // Stays closed while the start is being prepared; startStreamCapture() opens it with the id of
  // the new stream.
  unexpectedStop_->closeTelemetryWindow();
}

// The target comes first because the writer and the stream take their pixel size from the
// configuration it fills in. A failure returned by either step has already been through its
// cleanup, so it is only passed on. Starting the stream then leaves the main thread, and the
// closure posted back decides whether the recording counts as started.
void ScreenRecorder::continueStartAfterContent(std::shared_ptr<StartAttempt> attempt, ShareableContent content) {
  if (auto failure = resolveCaptureTarget(*attempt, content)) return attempt->finish(std::move(*failure));
  if (auto failure = configureStreamAndWriter(*attempt)) return attempt->finish(std::move(*failure));

  attempt->captureRequestedAt = hostTimeSeconds();
  // The closure holds its own reference to the stream. That keeps the stream alive while
  // startCapture() runs, and gives the posted closure something to compare stream_ with
  // afterwards.
  runDetached([weak = weak_from_this(), attempt, stream = stream_] {
    auto started = stream->startCapture();
    postToMainThread([weak, attempt, stream, started = std::move(started)] {
      auto self = weak.lock();
      if (!self) return;
      // While startCapture() ran, stream_ may have been reset or replaced. The result then belongs
      // to an abandoned start, so it is answered directly, without the cleanup that would act on
      // the recorder's present state.
      if (self->stream_ != stream) return attempt->finish(RecordingStartOutcome::failed("stream_setup_or_start"));
      // The last argument is true here, where startCapture() has been called, and false in
      // configureStreamAndWriter(), where adding an output fails before that call.
      if (!started) return attempt->finish(self->cleanUpFailedStart(attempt->completion, started.error(), true));
      self->startStreamCapture(attempt);
    });
  });
}

// Turns the requested display, window or area into a content filter, a source rectangle, a display
// with its scale, and a size in pixels, all from one content snapshot. Returns nothing on success,
// or the failed outcome after cleanup. It also decides whether the exclusion of the application's
// own windows counts as verified.
std::optional<RecordingStartOutcome> ScreenRecorder::resolveCaptureTarget(StartAttempt& attempt,
                                                                          const ShareableContent& content) {
  // Own application and the windows the highlight keeps in the picture.
  const auto ownPID = static_cast<std::int64_t>(::getpid());
  // Matched by process id. The list is empty when the content has no entry for this process, and
  // the filters then exclude no application. That case withholds markVerified() from display and
  // area captures.
  std::vector<RunningApplication> excludedApplications;
  for (const RunningApplication& application : content.applications)
    if (application.processID == ownPID) excludedApplications.push_back(application);
  const bool ownApplicationFound = !excludedApplications.empty();
  // Copied once, so the checks in this function all see the same notes windows, even if the
  // registry changes in the meantime.
  const std::set<std::uint32_t> notesWindowIDs = captureExclusionRegistry_.currentSnapshot().notesWindowIDs;
  engineLog().info("[SC_FILTER_SETUP] Final filter will exclude application(s), ensuring preview is never captured.",
                   {{"count", excludedApplications.size()}});
  // The highlight keeps the chosen windows in the picture, never a speaker-notes window.
  std::vector<ShareableWindow> exceptedWindows;
  // Only the display and area filters take this list as an argument. A window target names its
  // windows itself.
  for (const ShareableWindow& window : content.windows)
    if (std::ranges::find(highlightWindowIDs_, window.windowID) != highlightWindowIDs_.end() &&
        !notesWindowIDs.contains(window.windowID))
      exceptedWindows.push_back(window);
  // Window targets are left out because their branch checks the chosen windows one by one. For a
  // display or an area, a missing own application clears the verification. If notes windows exist
  // as well, resolveOwnWindowExclusion() decides whether the start may go on; with none, it goes
  // on unverified.
  if (!std::holds_alternative<AppStateTarget::Window>(attempt.request.target.value)) {
    if (!ownApplicationFound) captureExclusionRegistry_.invalidateVerification();
    if (!ownApplicationFound && !notesWindowIDs.empty())
      if (auto failure = resolveOwnWindowExclusion(ownApplicationFound, notesWindowIDs, "teleprompter_exclusion_unresolved"))
        return failure;
  }

  for (const ShareableDisplay& display : content.displays) {
    const Rect frame = toRect(display.frame);
    // Puts the display at the root's origin first and keeps the others in content order. Displays
    // at x = 1920, 0 and 3840, all with y = 0, are stored as 0, 1920, 3840.
    if (frame.minX() == 0 && frame.minY() == 0) attempt.desktopFrames.insert(attempt.desktopFrames.begin(), frame);
    else attempt.desktopFrames.push_back(frame);
  }

  StreamConfiguration& configuration = attempt.configuration;
  // The branches of the visit can't return from this function, so they store their failure here
  // and leave the lambda. It is tested right after the visit, before any dimension is used.
  std::optional<RecordingStartOutcome> failure;
  std::visit(
      [&](const auto& target) {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, AppStateTarget::FullDisplay>) {
          const ShareableDisplay* display = content.display(target.screen.displayID);
          if (!display) {
            failure = reportStartFailure("full_display_resolution");
            return;
          }
          const Rect frame = toRect(display->frame);
          attempt.filter = ContentFilter::display(*display, excludedApplications, exceptedWindows);
          // The source rectangle is relative to the display, while captureContentFrame keeps root
          // coordinates. For a 2560 by 1440 display at (1920, 0) with scale 2, the source is (0,
          // 0, 2560, 1440), the content frame starts at x = 1920, and the target is 5120 by 2880
          // pixels.
          attempt_.sourceRect = Rect(0, 0, frame.width(), frame.height());
          configuration.sourceRect = toQRect(*attempt_.sourceRect);
          configuration.scalesToFit = false;
          attempt_.captureDisplayFrame = frame;
          attempt_.captureCandidateDisplayFrames = {frame};
          attempt_.captureBackingScale = display->scale;
          attempt_.captureContentFrame = frame;
          attempt.targetPixelWidth = frame.width() * display->scale;
          attempt.targetPixelHeight = frame.height() * display->scale;
          attempt.displayID = display->displayID;
          attempt_.telemetryRequestedSizeForCurrentCapture = frame.size;
          attempt_.telemetryResolvedSizeForCurrentCapture = frame.size;
          engineLog().info("[CURSOR_FIX] Set captureContentFrame to display frame", {{"frame", describe(frame)}});
          // The filter can exclude this application only if it was found, so the exclusion counts
          // as verified in that case alone.
          if (ownApplicationFound) captureExclusionRegistry_.markVerified();
        } else if constexpr (std::is_same_v<T, AppStateTarget::Window>) {
          const WindowInfo& info = target.info;
          std::set<std::uint32_t> available;
          for (const ShareableWindow& window : content.windows) available.insert(window.windowID);
          const WindowResolution resolution = resolveWindowCaptureTarget(info, available);
          // Catches both the window that is not available and the group without members.
          if (!resolution.windowIDs || resolution.windowIDs->empty()) {
            failure = reportStartFailure("window_target_resolution");
            return;
          }
          // One notes window among the chosen ones refuses the whole target. It isn't dropped from
          // the group, since a group is captured complete or not at all.
          const bool clearOfNotes = std::ranges::none_of(*resolution.windowIDs,
                                                         [&](std::uint32_t id) { return notesWindowIDs.contains(id); });
          if (!clearOfNotes) {
            captureExclusionRegistry_.invalidateVerification();
            engineLog().error("[CAPTURE_EXCLUSION] target_rejected reason=notes_window",
                              {{"selected_count", resolution.windowIDs->size()}});
            failure = reportStartFailure("teleprompter_window_target");
            return;
          }
          attempt_.currentWindowCaptureKind = resolution.kind;
          attempt_.requestedWindowCaptureKind = resolution.kind;
          std::vector<const ShareableWindow*> resolved;
          // The pointers refer into content.windows, which outlives this visit. Their order is
          // that of the content, not that of the requested ids.
          for (const ShareableWindow& window : content.windows)
            if (std::ranges::find(*resolution.windowIDs, window.windowID) != resolution.windowIDs->end())
              resolved.push_back(&window);
          // The window the request names is preferred. When a group's members don't include that
          // id, the first member in content order takes its place. The primary gives the
          // application id and, for a single capture, the filter and the size.
          const ShareableWindow* primary = nullptr;
          for (const ShareableWindow* window : resolved)
            if (window->windowID == info.id) primary = window;
          if (!primary && !resolved.empty()) primary = resolved.front();
          if (!primary) {
            failure = reportStartFailure("window_primary_resolution");
            return;
          }
          if (primary->owningApplication) attempt_.captureTargetApplicationID = primary->owningApplication->applicationID;
          const bool ownTarget = std::ranges::any_of(resolved, [&](const ShareableWindow* window) {
            return window->owningApplication && window->owningApplication->processID == ownPID;
          });
          // Capturing one of the application's own windows while notes windows exist needs its own
          // decision, because excluding the whole application would exclude the target too. An
          // own-window target is also never marked verified at the end of this branch.
          if (ownTarget && !notesWindowIDs.empty()) {
            captureExclusionRegistry_.invalidateVerification();
            if (auto refused = resolveOwnWindowExclusion(ownApplicationFound, notesWindowIDs, "teleprompter_own_window_target")) {
              failure = std::move(refused);
              return;
            }
          }
          // For a group this is the box around all its windows; for a single window it equals that
          // window's frame.
          const Rect unionFrame = unionOf(resolved);
          const ShareableDisplay* chosen = nullptr;
          attempt_.captureCandidateDisplayFrames.clear();
          // The first overlapping display in content order is chosen, whatever the size of the
          // overlap, and each overlapping one becomes a candidate. A window from x = 1800 to 2200
          // across displays that meet at 1920 has two candidates, and the one listed first
          // supplies the scale and the id.
          for (const ShareableDisplay& display : content.displays) {
            if (!intersects(toRect(display.frame), unionFrame)) continue;
            if (!chosen) chosen = &display;
            attempt_.captureCandidateDisplayFrames.push_back(toRect(display.frame));
          }
          // A window outside all displays borrows the first display, which then also becomes the
          // single candidate. With no display at all, the window's own frame stands in, the scale
          // is 1.0 and there is no display id.
          if (!chosen && !content.displays.empty()) chosen = &content.displays.front();
          attempt_.captureDisplayFrame = chosen ? toRect(chosen->frame) : unionFrame;
          if (attempt_.captureCandidateDisplayFrames.empty()) attempt_.captureCandidateDisplayFrames = {attempt_.captureDisplayFrame};
          attempt_.captureBackingScale = chosen ? chosen->scale : 1.0;
          attempt.displayID = chosen ? std::optional(chosen->displayID) : std::nullopt;
          attempt_.captureContentFrame = unionFrame;
          attempt_.telemetryRequestedSizeForCurrentCapture = info.frame.size;
          attempt_.telemetryResolvedSizeForCurrentCapture = unionFrame.size;
          Size targetSize;
          if (resolution.kind == WindowCaptureKind::grouped) {
            // A grouped capture is a display capture limited to certain windows, so it can't be
            // built without a display. The single-window filter below takes no display, so that
            // case may go on.
            if (!chosen) {
              failure = reportStartFailure("window_grouped_display_resolution");
              return;
            }
            std::vector<ShareableWindow> including;
            for (const ShareableWindow* window : resolved) including.push_back(*window);
            attempt.filter = ContentFilter::displayIncludingWindows(*chosen, including);
            // Moves the union from root coordinates to the chosen display's own. A union of (2000,
            // 100, 800, 600) on a display at (1920, 0) becomes (80, 100, 800, 600).
            attempt_.sourceRect = Rect(unionFrame.minX() - chosen->frame.x(), unionFrame.minY() - chosen->frame.y(),
                               unionFrame.width(), unionFrame.height());
            configuration.sourceRect = toQRect(*attempt_.sourceRect);
            configuration.scalesToFit = false;
            targetSize = unionFrame.size;
          } else {
            // A single window that delivers no frame is rebuilt as a crop of its display.
            firstFrameWatchdog_->setDisplayCropFallback(prepareWindowCaptureDisplayCropFallback(
                {.selectedWindows = {*primary},
                 .isSingleWindowCapture = true,
                 .excludedApplications = excludedApplications,
                 .ownProcessID = ownPID,
                 .pickedScreenDisplayID = attempt.displayID,
                 .displays = content.displays}));
            attempt.filter = ContentFilter::desktopIndependentWindow(*primary);
            // The window's filter already limits the picture, so no source rectangle is set and
            // attempt_.sourceRect is emptied to match. Here the content is scaled to fit the
            // stream, unlike in the other captures, which take their crop unscaled.
            configuration.sourceRect = QRectF();
            configuration.scalesToFit = true;
            attempt_.sourceRect.reset();
            // Uses the frame the window has in the loaded content, not the one in the request,
            // which may be out of date.
            targetSize = toRect(primary->frame).size;
          }
          // From here the size is in pixels: 800 by 600 at scale 2 gives 1600 by 1200.
          attempt.targetPixelWidth = targetSize.width * attempt_.captureBackingScale;
          attempt.targetPixelHeight = targetSize.height * attempt_.captureBackingScale;
          engineLog().info("[WINDOW_CAPTURE_DIAG]", {{"mode", toString(resolution.kind)},
                                                     {"fallback", yesNo(resolution.fallback)},
                                                     {"requested", describe(info.frame)},
                                                     {"resolved", describe(unionFrame)},
                                                     {"backingScale", attempt_.captureBackingScale}});
          if (!ownTarget) captureExclusionRegistry_.markVerified();
        } else {
          // An area with a negative width or height is put into normal form first, so that the
          // centre, the geometry and the telemetry size all work from positive extents.
          const Rect area = target.rect.standardized();
          // The display under the area's centre, else the first one.
          const ShareableDisplay* display = nullptr;
          // An area across two displays goes to the one under its centre: from x = 1700 to 2300
          // the centre is 2000, so the display starting at 1920 is taken. QRectF counts its edges
          // as inside, so for a centre exactly on a shared edge the display listed first wins.
          for (const ShareableDisplay& candidate : content.displays)
            if (candidate.frame.contains(QPointF(area.midX(), area.midY()))) {
              display = &candidate;
              break;
            }
          if (!display && !content.displays.empty()) display = &content.displays.front();
          if (!display) {
            engineLog().info("[AREA_CAPTURE_TRACE] No display matched area center; returning nil");
            failure = reportStartFailure("area_display_resolution");
            return;
          }
          attempt.displayID = display->displayID;
          const Rect screen = toRect(display->frame);
          attempt_.captureDisplayFrame = screen;
          attempt_.captureCandidateDisplayFrames = {screen};
          attempt_.captureBackingScale = display->scale;
          // Fits the area to the one chosen display. The three results have different uses:
          // sourceRect crops the stream, pixelRect gives the size with the scale already applied,
          // and recordedGlobalRect becomes the content frame against which the pointer is
          // recorded. Taking the requested area for that last one would be wrong whenever it was
          // clamped.
          const AreaGeometry geometry = areaGeometry(area, screen, display->scale);
          attempt_.sourceRect = geometry.sourceRect;
          configuration.sourceRect = toQRect(geometry.sourceRect);
          configuration.scalesToFit = false;
          attempt.clamped = geometry.clamped;
          attempt.targetPixelWidth = geometry.pixelRect.width();
          attempt.targetPixelHeight = geometry.pixelRect.height();
          attempt_.captureContentFrame = geometry.recordedGlobalRect;
          attempt_.telemetryRequestedSizeForCurrentCapture = area.size;
          attempt_.telemetryResolvedSizeForCurrentCapture = geometry.sourceRect.size;
          attempt.filter = ContentFilter::display(*display, excludedApplications, exceptedWindows);
          engineLog().info("[AREA_CAPTURE_TRACE]", {{"displayID", display->displayID},
                                                    {"sourceRect", describe(geometry.sourceRect)},
                                                    {"unclamped", describe(geometry.unclampedSourceRect)},
                                                    {"pixelRect", describe(geometry.pixelRect)},
                                                    {"scale", display->scale},
                                                    {"clamped", yesNo(geometry.clamped)}});
          if (ownApplicationFound) captureExclusionRegistry_.markVerified();
        }
      },
      attempt.request.target.value);
  if (failure) return failure;

  engineLog().info("[SC_FILTER_SETUP] Final filter created.", {{"excludedApps", excludedApplications.size()},
                                                               {"exceptedWindows", exceptedWindows.size()},
                                                               {"notesIDs", notesWindowIDs.size()},
                                                               {"ownApplicationFound", yesNo(ownApplicationFound)}});
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes; a
  // test for <= 0 would let NaN through.
  if (!(attempt.targetPixelWidth > 0) || !(attempt.targetPixelHeight > 0)) return reportStartFailure("capture_dimensions");
  // H.264 with 4:2:0 chroma needs an even width and height, and a fractional scale or an odd
  // window size can yield neither. The writer later takes its size from these two fields, so
  // frames and movie agree.
  configuration.width = evenStreamDimension(attempt.targetPixelWidth);
  configuration.height = evenStreamDimension(attempt.targetPixelHeight);
  attempt_.telemetryDisplayIDForCurrentCapture = attempt.displayID;
  attempt_.telemetryWasClampedForCurrentCapture = attempt.clamped;
  attempt_.telemetryScalesToFitForCurrentCapture = configuration.scalesToFit;
  return std::nullopt;
}

// Builds everything up to, but not including, the start of the capture. The writer must be writing
// and published before the stream exists, and the stream must have its outputs before
// startCapture() is called. Failures before the stream exists go through reportStartFailure(); a
// failed output goes through cleanUpFailedStart(), because by then there is a stream to take down.
std::optional<RecordingStartOutcome> ScreenRecorder::configureStreamAndWriter(StartAttempt& attempt) {
  const StartRequest& request = attempt.request;
  StreamConfiguration& configuration = attempt.configuration;

  // Base configuration: the cursor is drawn later from the cursor data, never into the frames.
  configuration.pixelFormat = settings_.useYUV420fCapture ? PixelFormat::nv12FullRange : PixelFormat::bgra;
  // A first value only; the pressure guard's queue depth replaces it before the stream is created.
  configuration.queueDepth = 8;
  // A cap of zero or less counts as not set and gives 60 frames a second.
  const int cap = settings_.frameRateCap >= 1 ? settings_.frameRateCap : 60;
  configuration.capturesAudio = request.includeSystemAudio;
  configuration.captureMicrophone = request.includeMicrophone;
  if (request.includeMicrophone && request.microphoneDeviceID) configuration.microphoneCaptureDeviceID = request.microphoneDeviceID;
  // Both flags are published under one lock, so a reader can't see the new value of one with the
  // old value of the other.
  shared_.with([&](Shared& shared) {
    shared.streamCapturesAudio = configuration.capturesAudio;
    shared.streamCapturesMicrophone = configuration.captureMicrophone;
  });
  engineLog().info("[MIC_ROUTE] screenRecorder", {{"includeMic", yesNo(request.includeMicrophone)},
                                                  {"includeSys", yesNo(request.includeSystemAudio)},
                                                  {"micIDPresent", yesNo(request.microphoneDeviceID.has_value())}});
  reportMicrophoneRouteDecision(request);
  fillCaptureColorContext(configuration);

  // Pressure guard.
  const PressureGuardDecision guard = recordingPressureGuard(configuration.width, configuration.height, cap,
                                                             request.includeSystemAudio, request.includeMicrophone);
  // From here on the guard's rate is used, not the cap. If it turned 60 into 30, the smallest
  // frame interval would be 1/30 of a second, and the encoder, the key frame distance and the
  // video lane would all follow 30.
  shared_.write(&Shared::configuredFrameRate, guard.frameRate);
  configuration.minimumFrameInterval = MediaTime(1, guard.frameRate);
  configuration.queueDepth = guard.queueDepth;
  engineLog().info("[REC_PRESSURE_GUARD]", {{"stream", std::to_string(configuration.width) + "x" + std::to_string(configuration.height)},
                                            {"requestedFPS", cap},
                                            {"finalFPS", guard.frameRate},
                                            {"queueDepth", guard.queueDepth},
                                            {"applied", yesNo(guard.applied)}});
  engineLog().info("[STREAM_DIMENSIONS]", {{"sourceRect", describe(attempt_.sourceRect.value_or(Rect{}))},
                                           {"scale", attempt_.captureBackingScale},
                                           {"streamWidth", configuration.width},
                                           {"streamHeight", configuration.height}});

  // Movie file and writer. Temporary files live in the private temporary folder, where no other
  // user can read or pre-create them.
  std::filesystem::path movieURL;
  // The path set from outside wins, then the configured temporary folder, then the private one.
  // Looking up the private folder may throw, and this function reports failures by its return
  // value, so the exception is turned into an output_url failure here.
  if (recordingOutputURLOverride_) {
    movieURL = *recordingOutputURLOverride_;
  } else {
    std::filesystem::path folder = settings_.temporaryFolder;
    if (folder.empty()) {
      try {
        folder = Folders::privateTemporary();
      } catch (const std::exception&) {
        return reportStartFailure("output_url");
      }
    }
    movieURL = folder / ("screen-" + request.baseFileName + ".mov");
  }
  // create_directories() returns false both when the folder already exists and when it fails, so
  // the error code decides. An existing folder gives false without an error, and the start goes
  // on.
  if (std::error_code folderError; !std::filesystem::create_directories(movieURL.parent_path(), folderError) && folderError) {
    engineLog().error("[REC_START_FAILURE] Cannot create the movie's folder",
                      {{"folder", movieURL.parent_path().string()}, {"error", folderError.message()}});
    return reportStartFailure("output_url", folderError.category().name(), folderError.value());
  }
  attempt_.videoOutputURLInternal = movieURL;
  recordingOutputURLOverride_.reset();  // an override serves one start only

  auto created = MovieWriter::create(movieURL);
  if (!created) return reportStartFailure("asset_writer_creation", created.error().domain, created.error().code);
  std::shared_ptr<MovieWriter> writer = std::move(*created);
  applyRecordingMovieFragmentation(*writer, settings_.movieFragmentationKilled);
  // Held by the recorder from here on, so that whichever later step fails, reportStartFailure()
  // can reach the writer and cancel it.
  writerSession_ = std::make_shared<RecordingWriterSession>(writer);

  VideoSettings videoSettings;
  videoSettings.codec = VideoCodec::h264;
  videoSettings.width = configuration.width;
  videoSettings.height = configuration.height;
  videoSettings.frameRate = guard.frameRate;
  videoSettings.averageBitRate = kRecordingVideoBitsPerSecond;
  // Counted in frames, so a value equal to the frame rate allows at most about one second between
  // key frames.
  videoSettings.maxKeyFrameInterval = guard.frameRate;
  videoSettings.colorProperties = captureWriterColorProperties();
  auto video = MovieWriterInput::makeVideo(videoSettings);
  video->setExpectsMediaDataInRealTime(true);
  // The video input is the one the movie can't do without, so a refusal ends the start. A refused
  // audio input is only logged and reported, and the recording goes on without that track.
  if (!writer->canAdd(*video) || !writer->add(video)) return reportStartFailure("video_writer_input");

  if (request.includeSystemAudio) {
    auto audio = MovieWriterInput::makeAudio({.channelCount = 2, .sampleRate = 48000, .bitRate = 128000});
    audio->setMetadata({MetadataItem::audioRole("system")});
    audio->setExpectsMediaDataInRealTime(true);
    // The session receives the input only if the writer took it. The test before the audio output
    // is added to the stream relies on this: without an input, no system audio output is attached.
    if (writer->canAdd(*audio) && writer->add(audio)) {
      writerSession_->setSystemAudio(audio);
      audioLanes_->diagnostics(StreamOutputType::audio).writerInputAccepted = true;
    } else {
      engineLog().error("[AUDIO_TRACE] Cannot add writer input for System Audio.",
                        {{"writerStatus", static_cast<int>(writer->status())}});
      reportAudioWriterInputRejected("system", {.channelCount = 2, .sampleRate = 48000, .bitRate = 128000});
    }
  }
  if (request.includeMicrophone) {
    // The device is empty when no microphone was named or the sound server doesn't know it; the
    // settings are resolved in that case as well.
    const AudioSettings microphoneSettings = resolveMicrophoneWriterSettings(attempt.microphoneDevice);
    auto microphone = MovieWriterInput::makeAudio(microphoneSettings);
    microphone->setMetadata({MetadataItem::audioRole("microphone")});
    microphone->setExpectsMediaDataInRealTime(true);
    if (writer->canAdd(*microphone) && writer->add(microphone)) {
      writerSession_->setMicrophone(microphone);
      audioLanes_->diagnostics(StreamOutputType::microphone).writerInputAccepted = true;
      attempt_.captureMicrophoneWriterInputAccepted = true;
    } else {
      engineLog().error("[AUDIO_TRACE] Cannot add writer input for Microphone.",
                        {{"writerStatus", static_cast<int>(writer->status())}});
      reportAudioWriterInputRejected("microphone", microphoneSettings);
    }
  }
  // The pool has the stream's exact size and pixel format, so buffers taken from it match the
  // captured frames.
  writerSession_->setVideo(video, std::make_shared<PixelBufferAdaptor>(
                                     video, PixelBufferPool::Attributes{.width = configuration.width,
                                                                        .height = configuration.height,
                                                                        .format = configuration.pixelFormat}));

  // All inputs have been added by now. The writer may fail without giving an error, so domain and
  // code are passed on only when there is one.
  if (!writer->startWriting()) {
    const auto error = writer->error();
    return reportStartFailure("asset_writer_start", error ? std::optional(error->domain) : std::nullopt,
                              error ? std::optional<std::int64_t>(error->code) : std::nullopt);
  }
  attempt_.cursorRCARecordingStartUptimeSec = hostTimeSeconds();
  beginAudioHealthSession(request.includeMicrophone ? request.microphoneDeviceID : std::nullopt,
                          attempt_.cursorRCARecordingStartUptimeSec);
  // A fresh lane for this recording's frames, then the session the sample path writes to.
  videoLane_ = makeVideoLane(guard.frameRate);
  // Published only after startWriting() succeeded and the lane is in place, so the sample path
  // can't pick up a writer that isn't writing yet.
  publishedWriterSession_->publish(writerSession_);

  // The stream, admitted before its first sample can arrive.
  std::shared_ptr<ScreenStreamDelegate> asDelegate = shared_from_this();
  // The recorder passes itself as delegate, and below as output, through shared_from_this(), so it
  // must itself be owned by a shared_ptr.
  stream_ = ScreenStream::create(*attempt.filter, configuration, asDelegate, settings_.displayName);
  attempt_.activeContentFilter = *attempt.filter;
  // Admission goes by the stream's id, so this can only follow create(), and it has to precede
  // startCapture().
  sampleAdmission_.activate(stream_->id(), false);
  // The two copies have different lives: reportStartFailure() clears the active configuration and
  // leaves the recorded one.
  attempt_.activeStreamConfiguration = configuration;
  attempt_.recordedStreamConfiguration = configuration;

  std::shared_ptr<ScreenStreamOutput> asOutput = shared_from_this();
  if (settings_.addScreenOutputOfStartingStream) {
    // Each flag is set just after its own output was added. If a later output fails, the flags
    // tell exactly which ones the stream already has.
    if (auto added = stream_->addStreamOutput(asOutput, StreamOutputType::screen, streamCallbackQueue()); !added)
      return cleanUpFailedStart(attempt.completion, added.error(), false);
    attempt_.didAddScreenStreamOutput = true;
  } else {
    engineLog().error("[SCREEN_FRAME_STARTUP] A test withholds the screen output of this stream");
  }
  if (configuration.capturesAudio && writerSession_->systemAudioInput()) {
    if (auto added = stream_->addStreamOutput(asOutput, StreamOutputType::audio, streamCallbackQueue()); !added)
      return cleanUpFailedStart(attempt.completion, added.error(), false);
    attempt_.didAddSystemAudioStreamOutput = true;
  }
  // Depends on the capture setting alone, unlike system audio, which also needs an accepted writer
  // input.
  if (configuration.captureMicrophone) {
    if (auto added = stream_->addStreamOutput(asOutput, StreamOutputType::microphone, streamCallbackQueue()); !added)
      return cleanUpFailedStart(attempt.completion, added.error(), false);
    attempt_.didAddMicrophoneStreamOutput = true;
  }
  startPointerCapture(attempt);
  // After the pointer capture started, so the report carries this recording's pointer space.
  resetFrameGeometry();
  reportStartupCaptureGeometry(configuration);
  return std::nullopt;
}

// Gathers the parameters from the attempt and from attempt_. The frames must already have been set
// by resolveCaptureTarget(), because the pointer is recorded relative to them.
void ScreenRecorder::startPointerCapture(const StartAttempt& attempt) {
  const StartRequest& request = attempt.request;
  ScreenRecorderPointerCapture::StartParameters parameters;
  parameters.recordingSessionID = attempt_.currentRecordingSessionID;
  parameters.baseFileName = request.baseFileName;
  parameters.recordingMode = attempt_.recordingModeAtCaptureStart;
  // X reports the pointer in root coordinates, the space the capture frames are kept in.
  parameters.captureContentFrame = attempt_.captureContentFrame;
  parameters.captureDisplayFrame = attempt_.captureDisplayFrame;
  parameters.desktopFrames = attempt.desktopFrames;
  parameters.captureCandidateDisplayFrames = attempt_.captureCandidateDisplayFrames;
  // Without an override, a configured temporary folder puts the cursor data beside the movie under
  // the same base name: "abc" gives screen-abc.mov and screen-abc.json. With neither, the field
  // stays unset and the choice is left to the pointer capture.
  if (cursorDataOutputURLOverride_) {
    parameters.cursorDataOutputURLOverride = cursorDataOutputURLOverride_;
    cursorDataOutputURLOverride_.reset();  // an override serves one start only
  } else if (!settings_.temporaryFolder.empty()) {
    parameters.cursorDataOutputURLOverride = settings_.temporaryFolder / ("screen-" + request.baseFileName + ".json");
  }
  parameters.recordKeystrokes = request.recordKeystrokes;
  parameters.captureTypingSensitive = request.captureTypingSensitive;
  parameters.traceID = attempt_.cursorRCATraceID;
  parameters.displayName = settings_.displayName;
  pointerCapture_->start(std::move(parameters));
}

// Runs on the main thread once the stream has reported a successful start. The marker, the timers
// and the watchdog are set going here rather than earlier, so a start that fails before this point
// leaves none of them behind. The caller is told last, when everything is in place.
void ScreenRecorder::startStreamCapture(std::shared_ptr<StartAttempt> attempt) {
  reportMicrophoneCaptureSelection(attempt->request, attempt->defaultInputID);
  unexpectedStop_->openTelemetryWindow(stream_->id());
  // The crash-safe marker says a recording runs, until its stop completes.
  terminationLifecycle().armForRecording(
      attempt_.currentRecordingSessionID.value_or(""), currentRecordingAttemptNumber_,
      unexpectedStreamStopModeFromKindName(attempt_.recordingModeAtCaptureStart.value_or("unknown")), attempt_.captureRecordingAudioRoute, attempt_.captureDiagnosticMicrophoneRequested, attempt_.captureIncludeSystemAudio, attempt_.captureDiagnosticCameraRequested,
      std::nullopt, attempt_.videoOutputURLInternal, std::nullopt);
  startAudioLivenessTimer();
  startCursorCheckpointTimer();
  // The display-crop fallback of a single window was handed over in resolveCaptureTarget(), so it
  // is there before the wait for the first frame begins.
  firstFrameWatchdog_->start(settings_.screenFrameStartupRecoveryKilled);
  // One reading serves both durations. With t0 = 100.0, the capture requested at 100.4 and now =
  // 100.9, the log shows 0.5 seconds for the stream and 0.9 for the whole start.
  const double now = hostTimeSeconds();
  engineLog().info("[REC_START_TIMING] Stream start completed", {{"seconds", now - attempt->captureRequestedAt}});
  engineLog().info("[REC_START_TIMING] ScreenRecorder.startRecordingWithTarget completed", {{"seconds", now - attempt->t0}});
  attempt->finish(RecordingStartOutcome::started());
}

// Undoes a start from whatever stage it reached, so each step has to cope with something that was
// never begun. It doesn't call the completion; it returns the outcome, which the caller passes to
// finish(). The stage name is both logged and returned.
RecordingStartOutcome ScreenRecorder::reportStartFailure(std::string stage, std::optional<std::string> domain,
                                                         std::optional<std::int64_t> code, bool writerAlreadyHandled) {
  engineLog().error("[REC_START_FAILURE]", {{"stage", stage},
                                            {"errorDomain", domain.value_or("none")},
                                            {"errorCode", code.value_or(0)}});
  // Nothing of the capture runs on: a writer the start made is dropped with its file (unless the
  // failed-start teardown owns it until it settles), and the pointer capture, when it started, ends.
  if (!writerAlreadyHandled) {
    // Cancelled while the session still holds the writer; the release that follows lets go of it.
    // The session is absent when the failure came before the writer was created.
    if (writerSession_) writerSession_->writer()->cancelWriting();
    releaseWriterObjects();
  }
  streamStatusTimer_.stop();
  cursorCheckpointTimer_.stop();
  endAudioHealthSession();
  // Admission closes before the stream is dropped, so a sample still on its way finds the path
  // shut.
  sampleAdmission_.stopAccepting();
  stream_.reset();
  attempt_.activeStreamConfiguration.reset();
  shared_.write(&Shared::stopping, false);
  // A start can fail before it has used its overrides, for example while the target is being
  // resolved. Clearing them here keeps the next start from writing to paths meant for this one.
  recordingOutputURLOverride_.reset();
  cursorDataOutputURLOverride_.reset();
  pointerCapture_->stopCapture();
  captureExclusionRegistry_.endCapture();
  removeCaptureGeometryContext();
  return RecordingStartOutcome::failed(std::move(stage), std::move(domain), code);
}

}  // namespace qf
