/*
 * Polls a newly started screen recording until its writer session starts, and if a window capture
 * stays silent, rebuilds it as a display capture cropped to the window's rectangle. The owner
 * calls reset, then setDisplayCropFallback, then start; each poll either schedules the next one,
 * begins the rebuild or ends the task. The rebuild stops the old stream and starts the new one on
 * a serial queue, with every decision made back on the main thread, where a generation number
 * discards results from cancelled tasks. The free functions below turn the outcome and frame
 * counters into a health record, telemetry properties and a status log line.
 */
#include "recording/ScreenRecorderFirstFrameWatchdog.h"

#include "platform/system/Clock.h"
#include "recording/ScreenRecorderLogText.h"
#include "platform/system/SerialQueue.h"
#include "recording/MainThread.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qf {
namespace {

// Needs both times, and clamps at zero so that a sample stamped before the start does not give a
// negative latency: later 9.5 with start 10.0 returns 0, not -0.5.
std::optional<double> latency(std::optional<double> later, std::optional<double> start) {
  if (!later || !start) return std::nullopt;
  return std::max(0.0, *later - *start);
}

// A code outside the known range keeps its number in the name, so 7 becomes "unknown_7" and stays
// distinguishable in the report.
std::string frameStatusName(int status) {
  switch (status) {
    case 0: return "complete";
    case 1: return "idle";
    case 2: return "blank";
    case 3: return "suspended";
    case 4: return "started";
    case 5: return "stopped";
    default: return "unknown_" + std::to_string(status);
  }
}

}  // namespace

// These strings end up in the health record through makeVideoLaneHealth, so changing one changes
// the reported value.
std::string_view toString(ScreenFrameStartupOutcome outcome) {
  switch (outcome) {
    case ScreenFrameStartupOutcome::pending: return "pending";
    case ScreenFrameStartupOutcome::firstFrameArrived: return "first_frame_arrived";
    case ScreenFrameStartupOutcome::recoveredWithDisplayCrop: return "recovered_with_display_crop";
    case ScreenFrameStartupOutcome::noVideoFrames: return "no_video_frames";
  }
  // Reached only if the enum holds a value outside its enumerators. With no default case,
  // compilers that check enum switches can still point out a newly added outcome.
  return "pending";
}

// Converts the window's frame from global coordinates to display-relative ones, or returns nothing
// when the window does not lie on this display. A window at x 2000 on a display starting at x 1920
// gets a crop starting at x 80.
std::optional<QRectF> displayCropSourceRect(const QRectF& windowFrame, const QRectF& displayFrame) {
  // Written as a negated comparison so that NaN sizes are rejected along with zero and negative
  // ones.
  if (!(windowFrame.width() > 0) || !(windowFrame.height() > 0)) return std::nullopt;
  // Allows one unit of overhang on each side for frames that are slightly off the display edge. On
  // a display at the origin, a window at x -1 passes and one at x -2 fails.
  const QRectF grown = displayFrame.adjusted(-1, -1, 1, 1);
  if (!grown.contains(windowFrame)) return std::nullopt;
  const QRectF relative(windowFrame.x() - displayFrame.x(), windowFrame.y() - displayFrame.y(), windowFrame.width(),
                        windowFrame.height());
  // Trims the tolerated overhang, since the crop must stay inside the display: an 800 wide window
  // at x -1 becomes a crop at x 0 that is 799 wide.
  const QRectF crop = relative.intersected(QRectF(0, 0, displayFrame.width(), displayFrame.height()));
  // A sliver lying wholly within the one-unit margin passes the containment test but has no
  // overlap with the display itself.
  if (crop.isEmpty()) return std::nullopt;
  return crop;
}

// Decides up front whether a display crop could replace this window capture, and returns nothing
// if any condition fails. The watchdog then waits without a rebuild option.
std::optional<WindowCaptureDisplayCropFallback> prepareWindowCaptureDisplayCropFallback(const DisplayCropFallbackInput& input) {
  if (!input.isSingleWindowCapture || input.selectedWindows.size() != 1) return std::nullopt;
  // A display crop shows whatever is on screen in that rectangle, so this application must be
  // among the excluded ones or its own windows could appear in the recording. For the same reason
  // the target cannot be one of its own windows: the exclusion would remove it from the picture.
  const bool excludesOwnApplication =
      std::ranges::any_of(input.excludedApplications,
                          [&](const RunningApplication& application) { return application.processID == input.ownProcessID; });
  const bool selectsOwnWindow = std::ranges::any_of(input.selectedWindows, [&](const ShareableWindow& window) {
    return window.owningApplication && window.owningApplication->processID == input.ownProcessID;
  });
  if (!excludesOwnApplication || selectsOwnWindow) return std::nullopt;

  const ShareableWindow& window = input.selectedWindows.front();
  const ShareableDisplay* display = nullptr;
  // The picked display wins if it is still in the list. An unknown ID falls through to the
  // geometric search below instead of failing.
  if (input.pickedScreenDisplayID) {
    auto found = std::ranges::find(input.displays, *input.pickedScreenDisplayID, &ShareableDisplay::displayID);
    if (found != input.displays.end()) display = &*found;
  }
  if (!display) {
    // Takes the first display in list order that the window touches, not the one with the largest
    // overlap. A window spread over two displays is then normally refused by
    // displayCropSourceRect, as no other display is tried.
    auto found = std::ranges::find_if(input.displays,
                                      [&](const ShareableDisplay& candidate) { return candidate.frame.intersects(window.frame); });
    if (found != input.displays.end()) display = &*found;
  }
  if (!display) return std::nullopt;
  auto rect = displayCropSourceRect(window.frame, display->frame);
  if (!rect) return std::nullopt;
  return WindowCaptureDisplayCropFallback{ContentFilter::display(*display, input.excludedApplications, {}), *rect};
}

// Holds everything the asynchronous callbacks need, separately from the watchdog object, so they
// can refer to it weakly. It must be owned by a shared_ptr, because weak_from_this supplies those
// references.
struct ScreenRecorderFirstFrameWatchdog::State : std::enable_shared_from_this<State> {
  State(Host& host, PollScheduler scheduler) : host(host), scheduler(std::move(scheduler)) {}

  Host& host;
  // Has to run the callback later rather than inside the call: poll schedules its successor, so a
  // synchronous scheduler would recurse.
  PollScheduler scheduler;
  ScreenFrameStartupOutcome outcome = ScreenFrameStartupOutcome::pending;
  std::optional<WindowCaptureDisplayCropFallback> fallback;
  // Selects the threshold in poll, blocks a second rebuild and turns a later first frame into
  // recoveredWithDisplayCrop. Only reset clears it; start does not.
  bool didAttemptFallback = false;
  std::optional<std::string> failureStage;

  // The running task: its generation, the stream and session it watches, its unpaused seconds.
  std::uint64_t generation = 0;
  // Stays true during a rebuild, when no poll is scheduled, so that the posted stop and start
  // results still count as current.
  bool running = false;
  std::weak_ptr<ScreenStream> watchedStream;
  // Used only for comparing addresses and never dereferenced, so it may outlast the stream it came
  // from.
  const ScreenStream* watchedStreamIdentity = nullptr;
  std::optional<std::string> watchedSession;
  double elapsedSeconds = 0;

  // Stopping and starting a stream blocks for a grab interval or a server round trip: off the
  // main thread, with the result posted back.
  std::unique_ptr<SerialQueue> streamControlQueue;

  // Both parts matter: cancel raises the generation, which invalidates callbacks already in
  // flight, while end leaves the number alone and only clears running.
  bool isCurrent(std::uint64_t taskGeneration) const { return running && generation == taskGeneration; }

  void end() { running = false; }

  bool isStreamCurrent(const ScreenStream* identity) const {
    auto current = host.stream();
    return current && current.get() == identity;
  }

  // Once the recording is stopping, or the stream or session has been replaced, the silence is no
  // longer this task's concern and poll ends without a verdict.
  bool stillWatching() const {
    return !host.isStopping() && isStreamCurrent(watchedStreamIdentity) &&
           host.currentRecordingSessionID() == watchedSession;
  }

  // Arms a single poll. Every path through poll must therefore reschedule, rebuild or call end, or
  // the task would stall with running still true.
  void schedulePoll(std::uint64_t taskGeneration) {
    std::weak_ptr<State> weak = weak_from_this();
    scheduler(kPollInterval, [weak, taskGeneration] {
      // The locked pointer keeps the state alive for the whole poll, even if a host callback
      // destroys the watchdog meanwhile.
      if (auto state = weak.lock(); state && state->isCurrent(taskGeneration)) state->poll(taskGeneration);
    });
  }

  void poll(std::uint64_t taskGeneration) {
    if (!stillWatching()) return end();
    const bool paused = host.isPaused();
    // Time is counted in polls, not read from a clock, so paused periods never bring the
    // thresholds closer.
    if (!paused) elapsedSeconds += kPollSeconds;
    // Checked before the pause exit, so a writer session that has started ends the watch even
    // while the recording is paused.
    if (host.writerSessionStarted()) {
      markFirstScreenFrame();
      return end();
    }
    if (paused) return schedulePoll(taskGeneration);

    // There are three limits: one for waiting with no fallback, one before the rebuild when a
    // fallback exists, and one for the rebuilt stream. With an untried fallback, silence leads to
    // the rebuild first and not straight to a verdict.
    double threshold = kNoFallbackThresholdSeconds;
    if (didAttemptFallback) {
      threshold = kAfterRebuildThresholdSeconds;
    } else if (fallback) {
      if (elapsedSeconds >= kRebuildAfterSeconds) return rebuild(taskGeneration);
      return schedulePoll(taskGeneration);
    }
    if (elapsedSeconds >= threshold) {
      reportNoVideoFrames(watchedSession);
      return end();
    }
    schedulePoll(taskGeneration);
  }

  void markFirstScreenFrame() {
    // Leaves an earlier verdict in place; only a pending outcome can become a success.
    if (outcome != ScreenFrameStartupOutcome::pending) return;
    outcome = didAttemptFallback ? ScreenFrameStartupOutcome::recoveredWithDisplayCrop
                                 : ScreenFrameStartupOutcome::firstFrameArrived;
    if (didAttemptFallback)
      screenRecorderLog().error("[SCREEN_FRAME_STARTUP] recovered=YES strategy=display_crop",
                          {{"session", host.currentRecordingSessionID().value_or("unknown")}});
  }

  void reportNoVideoFrames(const std::optional<std::string>& sessionID) {
    // Set before the host is notified, so a host that reads outcome() inside the callback already
    // sees the verdict.
    outcome = ScreenFrameStartupOutcome::noVideoFrames;
    screenRecorderLog().error("[SCREEN_FRAME_STARTUP] no_video_frames",
                        {{"fallbackAttempted", logYesNo(didAttemptFallback)},
                         {"fallbackFailureStage", failureStage.value_or("none")},
                         {"screenCallbacks", host.screenCallbackCount()},
                         {"session", sessionID.value_or("unknown")}});
    host.screenFrameStartupFoundNoVideoFrames(sessionID);
  }

  void recordFailure(std::string stage, const ScreenCaptureError& error) {
    failureStage = stage;
    screenRecorderLog().error("[SCREEN_FRAME_STARTUP] display crop fallback failed",
                        {{"stage", stage}, {"domain", std::string(ScreenCaptureError::domain)}, {"code", error.codeValue()}});
  }

  // The rebuild gave no new stream: a verdict, unless a stop or a new session owns what follows.
  void rebuildReturnedNothing() {
    // Compares the session but not the stream, because by now the host may hold the rebuilt stream
    // instead of the watched one.
    if (host.isStopping() || host.currentRecordingSessionID() != watchedSession) return end();
    reportNoVideoFrames(watchedSession);
    end();
  }

  bool rebuiltStreamStillCurrent(const ScreenStream* rebuilt, const std::optional<std::string>& session) const {
    return !host.isStopping() && isStreamCurrent(rebuilt) && host.currentRecordingSessionID() == session;
  }

  // Runs in three steps: this method creates and hands over the new stream, afterOldStreamStopped
  // starts it, and afterRebuiltStreamStarted resumes polling. Leaving at the first check keeps
  // didAttemptFallback false, so the report says no fallback was attempted.
  void rebuild(std::uint64_t taskGeneration) {
    auto configuration = host.activeStreamConfiguration();
    if (!fallback || !configuration || host.isStopping() || !isStreamCurrent(watchedStreamIdentity))
      return rebuildReturnedNothing();
    didAttemptFallback = true;
    const auto session = host.currentRecordingSessionID();
    // The 2.0s is fixed text, not derived from kRebuildAfterSeconds, so the two have to be changed
    // together.
    screenRecorderLog().error("[SCREEN_FRAME_STARTUP] no screen frame after 2.0s; rebuilding window capture as display crop",
                        {{"sourceRect", rectText(fallback->sourceRect)},
                         {"screenCallbacks", host.screenCallbackCount()},
                         {"session", session.value_or("unknown")}});
    // Only the source rectangle and the scaling flag change; the output width and height stay
    // those of the active configuration.
    configuration->sourceRect = fallback->sourceRect;
    configuration->scalesToFit = false;

    const auto outputs = host.rebuildOutputs();
    auto rebuilt = ScreenStream::create(fallback->filter, *configuration, outputs.delegate);
    const std::pair<bool, StreamOutputType> wanted[] = {{outputs.addScreen, StreamOutputType::screen},
                                                        {outputs.addSystemAudio, StreamOutputType::audio},
                                                        {outputs.addMicrophone, StreamOutputType::microphone}};
    for (const auto& [add, type] : wanted) {
      if (!add) continue;
      // A failed output abandons the rebuild before adoptRebuiltStream is called, so the host is
      // never given a half-wired stream.
      if (auto added = rebuilt->addStreamOutput(outputs.output, type, outputs.callbackQueue); !added) {
        recordFailure("add_outputs", added.error());
        return rebuildReturnedNothing();
      }
    }
    // Must come before the stop and start steps, since both later check that host.stream() is the
    // rebuilt stream.
    host.adoptRebuiltStream(rebuilt, *configuration, fallback->sourceRect);

    auto old = watchedStream.lock();
    std::weak_ptr<State> weak = weak_from_this();
    // The queue job only passes the weak pointer along; it is locked on the main thread, so the
    // state's fields are not touched from the queue. Capturing both streams strongly keeps them
    // alive until the job has run.
    controlQueue().async([weak, old, rebuilt, session, taskGeneration] {
      if (old) (void)old->stopCapture();  // an old stream that will not stop is left behind
      postToMainThread([weak, rebuilt, session, taskGeneration] {
        if (auto state = weak.lock(); state && state->isCurrent(taskGeneration))
          state->afterOldStreamStopped(taskGeneration, rebuilt, session);
      });
    });
  }

  void afterOldStreamStopped(std::uint64_t taskGeneration, std::shared_ptr<ScreenStream> rebuilt,
                             std::optional<std::string> session) {
    // Stopping took time, during which the user may have stopped or another stream may have been
    // installed, so the new stream is started only if it still belongs to this session.
    if (!rebuiltStreamStillCurrent(rebuilt.get(), session)) return rebuildReturnedNothing();
    std::weak_ptr<State> weak = weak_from_this();
    controlQueue().async([weak, rebuilt, session, taskGeneration] {
      auto started = rebuilt->startCapture();
      postToMainThread([weak, rebuilt, session, taskGeneration, started] {
        if (auto state = weak.lock(); state && state->isCurrent(taskGeneration))
          state->afterRebuiltStreamStarted(taskGeneration, rebuilt, session, started);
      });
    });
  }

  void afterRebuiltStreamStarted(std::uint64_t taskGeneration, std::shared_ptr<ScreenStream> rebuilt,
                                 std::optional<std::string> session, std::expected<void, ScreenCaptureError> started) {
    if (!started) {
      recordFailure("start_capture", started.error());
      return rebuildReturnedNothing();
    }
    if (!rebuiltStreamStillCurrent(rebuilt.get(), session)) return rebuildReturnedNothing();
    // The rebuilt stream gets its full waiting time, measured against
    // kAfterRebuildThresholdSeconds. The watched stream has to be switched too, or the next poll
    // would see a mismatch and end.
    elapsedSeconds = 0;
    watchedStream = rebuilt;
    watchedStreamIdentity = rebuilt.get();
    schedulePoll(taskGeneration);
  }

  // Created on first use, so a recording that never needs a rebuild never creates the queue. Being
  // serial, it keeps the old stream's stop ahead of the new one's start.
  SerialQueue& controlQueue() {
    if (!streamControlQueue)
      streamControlQueue = std::make_unique<SerialQueue>("com.QuillframeRecorder.DisplayCropRebuildQueue");
    return *streamControlQueue;
  }
};

// The timer fires in the event loop of the thread that schedules it, so start has to be called on
// the main thread for polls to run there.
ScreenRecorderFirstFrameWatchdog::PollScheduler ScreenRecorderFirstFrameWatchdog::mainLoopScheduler() {
  // No timer context: the poll holds the watchdog's state weakly, so a destroyed watchdog's timer
  // finds nothing to wake.
  return [](std::chrono::milliseconds delay, std::function<void()> poll) { QTimer::singleShot(delay, std::move(poll)); };
}

ScreenRecorderFirstFrameWatchdog::ScreenRecorderFirstFrameWatchdog(Host& host, PollScheduler scheduler)
    : state_(std::make_shared<State>(host, std::move(scheduler))) {}

// A callback may still hold the state after this object is gone; cancelling makes its generation
// stale, so later callbacks do not reach the host reference.
ScreenRecorderFirstFrameWatchdog::~ScreenRecorderFirstFrameWatchdog() { cancel(); }

// Prepares for a new recording. It also drops the fallback, so setDisplayCropFallback has to be
// called after it, not before.
void ScreenRecorderFirstFrameWatchdog::reset() {
  cancel();
  state_->outcome = ScreenFrameStartupOutcome::pending;
  state_->fallback.reset();
  state_->didAttemptFallback = false;
  state_->failureStage.reset();
}

void ScreenRecorderFirstFrameWatchdog::setDisplayCropFallback(std::optional<WindowCaptureDisplayCropFallback> fallback) {
  state_->fallback = std::move(fallback);
}

// Replaces any running task but keeps the outcome, fallback and attempt flag from before. Without
// a stream nothing is started and isRunning stays false.
void ScreenRecorderFirstFrameWatchdog::start(bool recoveryKilled) {
  cancel();
  // The switch turns off the whole watch, not just the rebuild: no polls run, so the outcome is
  // not updated either.
  if (recoveryKilled) {
    screenRecorderLog().error("[KILL_SWITCH] screen frame startup recovery is off");
    return;
  }
  auto stream = state_->host.stream();
  if (!stream) return;
  auto& state = *state_;
  state.running = true;
  state.watchedStream = stream;
  state.watchedStreamIdentity = stream.get();
  state.watchedSession = state.host.currentRecordingSessionID();
  state.elapsedSeconds = 0;
  state.schedulePoll(state.generation);
}

void ScreenRecorderFirstFrameWatchdog::cancel() {
  // Raising the number even when nothing is running is harmless, and it ensures that a task
  // started next cannot be mistaken for an earlier one.
  ++state_->generation;
  state_->running = false;
}

bool ScreenRecorderFirstFrameWatchdog::isRunning() const { return state_->running; }
ScreenFrameStartupOutcome ScreenRecorderFirstFrameWatchdog::outcome() const { return state_->outcome; }
const std::optional<WindowCaptureDisplayCropFallback>& ScreenRecorderFirstFrameWatchdog::displayCropFallback() const {
  return state_->fallback;
}
bool ScreenRecorderFirstFrameWatchdog::didAttemptWindowCaptureDisplayCropFallback() const {
  return state_->didAttemptFallback;
}
const std::optional<std::string>& ScreenRecorderFirstFrameWatchdog::windowCaptureFallbackFailureStage() const {
  return state_->failureStage;
}

RecordingVideoLaneHealth makeVideoLaneHealth(const VideoLaneHealthInput& input) {
  RecordingVideoLaneHealth health;
  health.recordingSessionID = input.recordingSessionID;
  health.attemptNumber = input.attemptNumber;
  health.recordingMode = input.recordingMode;
  health.requestedWindowCaptureKind = input.requestedWindowCaptureKind;
  health.targetApplicationID = input.targetApplicationID;
  health.backingScale = input.backingScale;
  // With no active configuration the pixel sizes keep the record's default values.
  if (input.activeStreamConfiguration) {
    health.streamPixelWidth = input.activeStreamConfiguration->width;
    health.streamPixelHeight = input.activeStreamConfiguration->height;
  }
  health.screenSamplesReceived = input.receivedVideoSampleBuffers;
  health.completeFramesReceived = input.receivedCompleteVideoFrames;
  health.framesAppended = input.successfullyAppendedVideoFrameCount;
  health.idleFramesAppended = input.appendedIdleFrameCount;
  health.completeFramesDroppedForBackpressure = input.droppedCompleteFramesDueToBackpressure;
  health.incompleteFramesReceived = input.receivedIncompleteVideoFrames;
  health.invalidScreenSampleBuffers = input.invalidScreenSampleBufferCount;
  health.completeFramesMissingImageBuffer = input.completeFramesMissingImageBuffer;
  // Counts are regrouped from numeric codes to names: 120 under code 0 and 2 under code 7 become
  // 120 "complete" and 2 "unknown_7".
  for (const auto& [status, count] : input.frameStatusCounters) health.frameStatusCounts[frameStatusName(status)] += count;
  health.writerSessionStarted = input.writerSessionStartedUptimeSeconds.has_value();
  health.firstScreenSampleLatencySeconds = latency(input.screenFirstCallbackUptimeSeconds, input.recordingStartUptimeSeconds);
  health.firstWriterFrameLatencySeconds = latency(input.writerSessionStartedUptimeSeconds, input.recordingStartUptimeSeconds);
  health.startupOutcome = std::string(toString(input.startupOutcome));
  health.displayCropFallbackAvailable = input.displayCropFallbackAvailable;
  health.displayCropFallbackAttempted = input.displayCropFallbackAttempted;
  health.displayCropFallbackFailureStage = input.displayCropFallbackFailureStage;
  return health;
}

// Sends the analytics event for every recording, but logs and raises an issue only for an
// unhealthy one. Returns the same properties that were sent.
TelemetryProperties reportVideoLaneHealth(const RecordingVideoLaneHealth& health,
                                          const VideoLaneHealthReportContext& context,
                                          const ScreenRecorderReportHooks& hooks,
                                          const std::function<void()>& sendColorReport) {
  auto properties = health.report();
  // Added after health.report(), so a key of the same name in the report would be overwritten
  // here.
  properties["writer_status"] = context.writerStatus;
  properties["writer_error_domain"] = context.writerErrorDomain.value_or("none");
  // Without an error domain the code is reported as 0, whatever the context holds, since a code
  // means nothing on its own.
  properties["writer_error_code"] = context.writerErrorDomain ? context.writerErrorCode : 0;
  properties["prior_failed_start_cleanup"] = context.priorFailedStartCleanup;
  properties["start_gate_wait_ms"] = context.startGateWaitMs;
  properties["inactive_stream_samples_ignored"] = context.inactiveStreamSamplesIgnored;
  properties["swapped_stream_samples_ignored"] = context.swappedStreamSamplesIgnored;
  if (context.inactiveStreamSamplesIgnored >= 1)
    screenRecorderLog().error("[CAPTURE_GENERATION] ignored samples from inactive streams",
                        {{"count", context.inactiveStreamSamplesIgnored},
                         {"priorFailedStartCleanup", context.priorFailedStartCleanup}});
  hooks.captureAnalyticsEvent("recording_video_lane_health", properties);
  // An empty function is allowed and means there is no color report to send.
  if (sendColorReport) sendColorReport();
  if (health.isUnhealthy()) {
    screenRecorderLog().error("[VIDEO_LANE_HEALTH] " + health.summaryText());
    hooks.captureVideoLaneIssue(health.crashReportFacts(), properties);
  }
  return properties;
}

// Averages over the whole time since the start, pauses included: 300 frames between 100 s and 110
// s give 30. A missing start, or an interval that is not positive, gives 0 instead of a division
// by zero.
double effectiveFrameRate(std::int64_t appendedFrames, std::optional<double> recordingStartUptimeSeconds,
                          double nowUptimeSeconds) {
  if (!recordingStartUptimeSeconds) return 0;
  const double interval = nowUptimeSeconds - *recordingStartUptimeSeconds;
  if (!(interval > 0)) return 0;
  return static_cast<double>(appendedFrames) / interval;
}

std::string streamStatusLine(const StreamStatusCounters& c, double nowUptimeSeconds) {
  // Kept in a named string because snprintf reads its c_str() pointer below.
  const std::string writer = c.writerStatus ? "VALID (status: " + std::to_string(*c.writerStatus) + ")" : "NIL";
  char text[640];
  // The arguments must follow the order of the format string, and the casts match %lld whatever
  // integer types the counters have. Text beyond the buffer is cut off, not written past its end.
  std::snprintf(text, sizeof text,
                "Stream Status: Stream=%s, Writer=%s, isStopping=%d | Frames: recv(total=%lld,video=%lld,audio=%lld) "
                "complete=%lld appended(complete=%lld,idle=%lld,total=%lld) dropped(complete=%lld) "
                "idle(recv=%lld,repeated=%lld) otherIncomplete=%lld | writerNotReady(transitions=%lld,total=%.0fms) "
                "effFPS=%.1f",
                c.hasStream ? "VALID" : "NIL", writer.c_str(), c.isStopping ? 1 : 0,
                static_cast<long long>(c.totalReceivedSampleBuffers), static_cast<long long>(c.receivedVideoSampleBuffers),
                static_cast<long long>(c.receivedAudioSampleBuffers), static_cast<long long>(c.receivedCompleteVideoFrames),
                static_cast<long long>(c.appendedCompleteFrameCount), static_cast<long long>(c.appendedIdleFrameCount),
                static_cast<long long>(c.successfullyAppendedVideoFrameCount),
                static_cast<long long>(c.droppedCompleteFramesDueToBackpressure),
                static_cast<long long>(c.idleFrameCount), static_cast<long long>(c.repeatedIdleFrameCount),
                static_cast<long long>(c.receivedIncompleteVideoFrames),
                static_cast<long long>(c.writerNotReadyTransitions), c.writerNotReadyTotalSeconds * 1000,
                effectiveFrameRate(c.successfullyAppendedVideoFrameCount, c.recordingStartUptimeSeconds, nowUptimeSeconds));
  return text;
}

void logStreamStatus(const StreamStatusCounters& counters) {
  // The counters' start time must come from the same clock as hostTimeSeconds(), or the frame rate
  // in the line is meaningless.
  screenRecorderLog().debug(streamStatusLine(counters, hostTimeSeconds()));
}

}  // namespace qf
