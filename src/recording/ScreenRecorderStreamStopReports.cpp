// The engine's side of a stream that ends by itself and of a start that fails after its stream or
// writer existed: the collaborators that classify, report and bound those ends, fed with what the
// recorder knows.
// Before any Qt header: the lifecycle has a member named like a Qt keyword.
#include "recording/RecordingTerminationLifecycle.h"
#include "recording/ScreenRecorder.h"

#include "capture/FailedStartCleanupReport.h"
#include "platform/system/Clock.h"
#include "recording/MainThread.h"
#include "recording/RecordingTerminationMarkerStore.h"
#include "recording/ScreenRecorderFailedStartCleanup.h"
#include "recording/ScreenRecorderInternal.h"
#include "recording/ScreenRecorderPointerCapture.h"
#include "recording/ScreenRecorderUnexpectedStop.h"
#include "telemetry/CrashReporting.h"

#include <QRectF>

#include <cmath>

namespace qf {

using namespace screen_recorder;

namespace {

QRectF toQRect(const Rect& rect) { return QRectF(rect.minX(), rect.minY(), rect.width(), rect.height()); }

// A receive time of the sample path; 0 means never.
std::optional<double> stamped(double uptime) {
  // The test is a negated comparison so that NaN, which compares false with everything, ends as
  // nullopt together with zero and negative values.
  if (!(uptime > 0)) return std::nullopt;
  return uptime;
}

// Unlike a receive time, a presentation time of 0 s is a real value, so validity decides here and
// not the size: a first sample at 0 logs as 0, an invalid time as absent.
std::optional<double> ptsSeconds(const MediaTime& time) {
  if (!time.isValid()) return std::nullopt;
  return time.seconds();
}

}  // namespace

void screen_recorder::removeCaptureGeometryContext() {
  CrashReporting::shared().configureScope([](CrashScope& scope) { CrashReporting::clearCaptureGeometry(scope); });
}

// Must run before anything that dereferences the two collaborators, such as
// priorFailedStartCleanup() or classifyStreamStop(). The callbacks hold a bare `this`, so they may
// be called only while the recorder lives.
void ScreenRecorder::makeStopCollaborators() {
  // The hooks read the settings when they report, so settings given later still count.
  ScreenRecorderReportHooks hooks;
  hooks.captureAnalyticsEvent = [this](std::string_view name, const TelemetryProperties& properties) {
    // An empty std::function throws when called, hence the test: an event without a hook is
    // dropped.
    if (settings_.reportHooks.captureAnalyticsEvent) settings_.reportHooks.captureAnalyticsEvent(name, properties);
  };
  hooks.captureUnexpectedStreamStop = [this](const UnexpectedStreamStopTelemetryPayload& payload) {
    if (settings_.reportHooks.captureUnexpectedStreamStop) settings_.reportHooks.captureUnexpectedStreamStop(payload);
  };
  unexpectedStop_ = std::make_shared<ScreenRecorderUnexpectedStop>(std::move(hooks));
  failedStartCleanup_ = std::make_shared<ScreenRecorderFailedStartCleanup>(
      static_cast<ScreenRecorderFailedStartCleanup::Host&>(*this), [this](const FailedStartCleanupReport& report) {
        // Each report goes to one place: the reporter from the settings when one is set, otherwise
        // the built-in report.
        if (settings_.failedStartCleanupReporter) settings_.failedStartCleanupReporter(report);
        else reportFailedStartCleanup(report);
      });
}

// The reference points into the collaborator, so it holds only as long as that object and its text
// do.
const std::string& ScreenRecorder::priorFailedStartCleanup() const { return failedStartCleanup_->priorFailedStartCleanup(); }
std::int64_t ScreenRecorder::startGateWaitMs() const { return failedStartCleanup_->startGateWaitMs(); }

// An unset switch counts as not killed, which selects the bounded teardown in
// cleanUpFailedStart().
bool ScreenRecorder::failedStartCleanupKilled() const {
  return settings_.isFailedStartCleanupKilled && settings_.isFailedStartCleanupKilled();
}

void ScreenRecorder::releaseWriterObjects() {
  // The published session is cleared before the recorder drops its own, so nobody is handed a
  // session from there that the recorder has already let go.
  publishedWriterSession_->publish(nullptr);
  writerSession_.reset();
}

// ---- A start that failed after its stream or writer existed ----

RecordingStartOutcome ScreenRecorder::cleanUpFailedStart(std::function<void(RecordingStartOutcome)>& startCompletion,
                                                         const ScreenCaptureError& error, bool startRequested) {
  // The outcome comes once the teardown has settled or timed out; the attempt's completion goes
  // with it, so what the caller finishes the attempt with now goes nowhere.
  auto completion = std::exchange(startCompletion, nullptr);
  // Read once and carried into the completion, so the teardown and the later failure report follow
  // the same choice even if the switch flips in between.
  const bool killed = failedStartCleanupKilled();
  // Domain and code are copied because the completion may run after the caller's `error` is gone.
  const std::string domain(ScreenCaptureError::domain);
  const std::int64_t code = error.codeValue();

  // Admission closes first, so samples still arriving from the failing stream are refused while it
  // is being taken down.
  sampleAdmission_.stopAccepting();
  pointerCapture_->stopCapture();
  std::vector<StreamOutputType> addedOutputs;
  // The flags tell how far the start got, so only outputs that were really added are listed. A
  // start that added screen and system audio and then failed on the microphone gives {screen,
  // audio}.
  if (attempt_.didAddScreenStreamOutput) addedOutputs.push_back(StreamOutputType::screen);
  if (attempt_.didAddSystemAudioStreamOutput) addedOutputs.push_back(StreamOutputType::audio);
  if (attempt_.didAddMicrophoneStreamOutput) addedOutputs.push_back(StreamOutputType::microphone);
  FailedStartTeardown teardown;
  // The teardown takes the stream over and stream_ becomes null, so a late stop callback of this
  // stream finds no current stream in classifyStreamStop().
  teardown.stream = std::exchange(stream_, nullptr);
  teardown.addedOutputs = std::move(addedOutputs);
  teardown.startRequested = startRequested;
  // The writer the failed start made; a newer recording's writer is never touched.
  teardown.cancelWriter = [writer = writerSession_ ? writerSession_->writer() : nullptr] {
    // The pointer is null when the start failed before it had a writer session; then there is
    // nothing to cancel.
    if (writer) writer->cancelWriting();
  };
  teardown.recordingSessionID = attempt_.currentRecordingSessionID;
  attempt_.activeStreamConfiguration.reset();

  failedStartCleanup_->tearDownFailedStart(
      std::move(teardown), killed,
      [weak = weak_from_this(), killed, domain, code, completion](FailedStartTeardownOutcome teardownOutcome) {
        auto self = weak.lock();
        // If the recorder is gone by now, the failure is not reported and the completion is not
        // called.
        if (!self) return;
        // With the bounded teardown the writer stays until the teardown settles: it cancels it
        // after the drain, and the settlement releases it.
        RecordingStartOutcome outcome = self->reportStartFailure("stream_setup_or_start", domain, code, !killed);
        // The teardown's result and duration become part of the outcome, which is why the caller's
        // answer has to wait for them.
        outcome.failedStartCleanup = teardownOutcome.text;
        outcome.failedStartCleanupElapsedMs = teardownOutcome.elapsedMs;
        if (completion) completion(std::move(outcome));
      });
  return RecordingStartOutcome::failed("stream_setup_or_start", domain, code);
}

// ---- A stream that ends by itself ----

UnexpectedStreamStopObservation ScreenRecorder::makeUnexpectedStreamStopObservation(
    const StreamStopError& error, UnexpectedStreamStopLifecyclePhase phase, UnexpectedStreamStopEvidenceInstant instant,
    double now) const {
  // Facts whose source is missing (target, start time, writer, stream configuration) are not
  // assigned, so they stay as the input was constructed.
  UnexpectedStreamStopObservationInput input;
  input.recordingSessionID = attempt_.currentRecordingSessionID;
  input.attemptNumber = currentRecordingAttemptNumber_;
  if (attempt_.currentRecordingTargetInternal) input.targetKindName = std::string(attempt_.currentRecordingTargetInternal->kindName());
  input.recordingRoute = attempt_.captureRecordingAudioRoute;
  // A start time of 0 means the recording's clock never started, and no length is set. Otherwise
  // pauses are taken off: with now 1000, start 940 and 15 s paused it is 45 s. The clamp keeps a
  // negative difference from being reported.
  if (attempt_.cursorRCARecordingStartUptimeSec > 0) {
    const double paused = pauseTimeline_.pausedSeconds(now);
    input.recordingSeconds = std::max(0.0, now - attempt_.cursorRCARecordingStartUptimeSec - paused);
  }
  if (writerSession_) input.writerStatus = static_cast<int>(writerSession_->writer()->status());
  input.cameraRequested = attempt_.captureDiagnosticCameraRequested;
  input.systemAudioRequested = attempt_.captureIncludeSystemAudio;
  input.microphoneRequested = attempt_.captureDiagnosticMicrophoneRequested;
  // What the recording asked for and what the stream captures are separate fields, so a report can
  // show a requested source that the stream did not carry.
  input.streamCapturedSystemAudio = shared_.read(&Shared::streamCapturesAudio);
  input.streamCapturedMicrophone = streamConfigCapturesMicrophone();
  if (attempt_.activeStreamConfiguration) {
    input.streamConfigurationSize = std::pair(attempt_.activeStreamConfiguration->width, attempt_.activeStreamConfiguration->height);
    input.streamConfigurationQueueDepth = attempt_.activeStreamConfiguration->queueDepth;
  }
  input.configuredFrameRate = configuredFrameRate();
  input.isPaused = pauseTimeline_.isPaused();
  // Counts and receive times of the sample path: the caller drained it first.
  input.screenCallbackCount = screenCallbackCount();
  input.systemAudioCallbackCount = sample_.systemAudioBufferCount;
  input.microphoneCallbackCount = sample_.microphoneBufferCount;
  input.screenLastCallbackUptimeSeconds = stamped(videoLane_.statistics().lastScreenSampleReceiveUptimeSec);
  input.systemAudioLastCallbackUptimeSeconds = stamped(sample_.lastAudioSampleReceiveUptimeSec);
  input.microphoneLastCallbackUptimeSeconds = stamped(sample_.lastMicrophoneSampleReceiveUptimeSec);
  // The qualified name is needed: unqualified lookup would stop at this member function of the
  // same name. logStreamStopContext() does the same for its own call.
  return qf::makeUnexpectedStreamStopObservation(input, error, phase, instant, now);
}

// Reads the sample path's counters without any synchronisation of its own, so call it only after
// drainSampleQueues() has finished, as classifyStreamStop() does.
void ScreenRecorder::logStreamStopContext(const StreamStopError& error) const {
  StreamStopContext context;
  context.traceID = attempt_.cursorRCATraceID;
  if (attempt_.currentRecordingTargetInternal) context.targetDescription = attempt_.currentRecordingTargetInternal->description();
  context.recordingStartUptimeSeconds = stamped(attempt_.cursorRCARecordingStartUptimeSec);
  if (writerSession_) context.writerStatus = static_cast<int>(writerSession_->writer()->status());
  context.successfullyAppendedVideoFrameCount = videoLane_.statistics().successfullyAppendedVideoFrameCount;
  context.receivedVideoSampleBuffers = videoLane_.statistics().receivedVideoSampleBuffers;
  context.receivedAudioSampleBuffers = sample_.receivedAudioSampleBuffers;
  context.isPaused = pauseTimeline_.isPaused();
  context.captureContentFrame = toQRect(attempt_.captureContentFrame);
  context.captureDisplayFrame = toQRect(attempt_.captureDisplayFrame);
  context.lastAnySampleReceiveUptimeSec = stamped(sample_.lastAnySampleReceiveUptimeSec);
  context.lastScreenSampleReceiveUptimeSec = stamped(videoLane_.statistics().lastScreenSampleReceiveUptimeSec);
  context.lastAudioSampleReceiveUptimeSec = stamped(sample_.lastAudioSampleReceiveUptimeSec);
  context.lastMicrophoneSampleReceiveUptimeSec = stamped(sample_.lastMicrophoneSampleReceiveUptimeSec);
  context.lastScreenSamplePTSSeconds = ptsSeconds(videoLane_.statistics().lastScreenSamplePTS);
  context.lastAudioSamplePTSSeconds = ptsSeconds(sample_.lastAudioSamplePTS);
  context.lastMicrophoneSamplePTSSeconds = ptsSeconds(sample_.lastMicrophoneSamplePTS);
  context.writerNotReadyTransitions = videoLane_.statistics().writerNotReadyTransitions;
  context.writerNotReadyTotalSeconds = videoLane_.statistics().writerNotReadyTotalTime;
  // No application window state reaches the engine yet: its counts print as unknown.
  qf::logStreamStopContext(context, error);
}

// Sorts a stream's end into three paths: ignored kinds return at once, an error during a running
// stop is only recorded, and the other two claim the stop and run it as an interruption. The error
// is taken by value because the later steps run in drain callbacks.
void ScreenRecorder::classifyStreamStop(std::uint64_t streamID, StreamStopError error) {
  // Empty once the stream has been handed to a teardown; the classification then has no current id
  // to compare with.
  const std::optional<std::uint64_t> current = stream_ ? std::optional(stream_->id()) : std::nullopt;
  const StreamStopClassification kind = unexpectedStop_->classify(streamID, error, current, isStopping());
  switch (kind) {
    case StreamStopClassification::inactiveStream:
    case StreamStopClassification::expectedUserStop:
    case StreamStopClassification::duplicate:
      return;
    case StreamStopClassification::errorDuringTeardown:
      // The manual stop has already left its observation, so no drain is needed and the factory
      // only supplies an empty one.
      if (unexpectedStop_->manualStopObservation())
        return unexpectedStop_->recordErrorDuringTeardown(error, [] { return UnexpectedStreamStopObservation{}; });
      // A fresh observation reads the sample path, which must be drained first.
      return drainSampleQueues([weak = weak_from_this(), error, now = hostTimeSeconds()] {
        auto self = weak.lock();
        if (!self) return;
        // The factory captures this callback's locals by reference, so it must be called during
        // recordErrorDuringTeardown() and not kept. `now` dates from the arrival of the error, so
        // the time spent draining does not count as recording time.
        self->unexpectedStop_->recordErrorDuringTeardown(error, [&] {
          return self->makeUnexpectedStreamStopObservation(error, UnexpectedStreamStopLifecyclePhase::manualStopRequested,
                                                           UnexpectedStreamStopEvidenceInstant::errorCallback, now);
        });
      });
    case StreamStopClassification::systemUserStop:
    case StreamStopClassification::unexpectedStop:
      break;
  }

  // The token makes one party the owner of the stop. If a manual stop claimed it first, that owner
  // finishes the recording and this path ends here.
  auto token = acquireStopToken(RecordingStopOwnership::Route::interruption);
  if (!token) {
    engineLog().info("Stream stop: Stop cleanup already has an owner.");
    return;
  }
  const double now = hostTimeSeconds();
  // Written right after the claim, before the delegate and the drain, so a process that dies
  // during the rest leaves a marker that already names this kind of end.
  terminationLifecycle().updatePhase(markerPhaseFor(kind), token->recordingSessionID, token->generation);
  // The delegate is told of unexpected ends only; a stop the user made through the system goes on
  // without this call.
  if (kind == StreamStopClassification::unexpectedStop)
    if (auto delegate = delegate_.lock()) delegate->streamStoppedUnexpectedly(*token);
  logStreamStopHandled(kind);
  pointerCapture_->stopCapture(kind == StreamStopClassification::systemUserStop
                                   ? RecordedPointerEventCancellationReason::recordingStopped
                                   : RecordedPointerEventCancellationReason::captureEndedUnexpectedly);

  // The observation and the context read the sample path: admission is closed, so one drain
  // leaves it still.
  drainSampleQueues([weak = weak_from_this(), kind, token = *token, error, now] {
    auto self = weak.lock();
    // The drain takes time, and the stop may have changed hands meanwhile. A token that is no
    // longer current must not start a second stop.
    if (!self || !self->recordingStopOwnership_.isCurrent(token)) return;
    if (kind == StreamStopClassification::unexpectedStop) {
      self->logStreamStopContext(error);
      self->unexpectedStop_->emitTelemetry(self->makeUnexpectedStreamStopObservation(
          error, UnexpectedStreamStopLifecyclePhase::activeCapture, UnexpectedStreamStopEvidenceInstant::errorCallback, now));
    }
    // Latched before the interruption stop starts, so the error is already in place for that stop.
    // Both kinds latch it, while context and telemetry are for unexpected ends.
    self->unexpectedStop_->latchError(error);
    self->runInterruptionStop(token, kind == StreamStopClassification::unexpectedStop);
  });
}

}  // namespace qf
