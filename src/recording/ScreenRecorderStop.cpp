// The stop of a recording under one stop token: admission closed, outputs removed, the stream
// stopped within a bounded time, then the writer's finalisation and the hand-over of the files.
// Every step after a suspension asks whether its token is still current and ends as invalidated
// when it is not. A stream that ends by itself goes the same way under an interruption token.
// Before any Qt header: the lifecycle has a member named like a Qt keyword.
#include "recording/RecordingTerminationLifecycle.h"
#include "recording/ScreenRecorder.h"

#include "platform/system/Clock.h"
#include "recording/MainThread.h"
#include "recording/RecordingTerminationMarkerStore.h"
#include "recording/ScreenRecorderTermination.h"
#include "recording/ScreenRecorderInternal.h"
#include "recording/ScreenRecorderLogText.h"
#include "recording/ScreenRecorderPointerCapture.h"
#include "recording/ScreenRecorderUnexpectedStop.h"

#include <cmath>

namespace qf {

using namespace screen_recorder;

struct ScreenRecorder::StopRun {
  RecordingStopOwnership::Token token;
  std::function<void(StopOutcome)> completion;

  void finish(StopOutcome outcome) {
    auto done = std::move(completion);
    if (done) done(std::move(outcome));
  }
};

namespace {

RecordingStopInvalidationEvidence evidence(std::string_view stage) {
  return recordingStopEvidence(stage).value_or(
      RecordingStopInvalidationEvidence{std::string(stage), std::string(RecordingStopInvalidationEvidence::kStopTokenNotCurrent)});
}

}  // namespace

std::optional<RecordingStopOwnership::Token> ScreenRecorder::acquireStopToken(RecordingStopOwnership::Route route) {
  auto token = recordingStopOwnership_.begin(attempt_.currentRecordingSessionID, route);
  if (!token) return std::nullopt;
  shared_.write(&Shared::stopping, true);
  // Samples taken before the stop still reach the movie, however long they wait for the
  // processing queue on a loaded machine; the stream's clock is the host clock.
  const double now = hostTimeSeconds();
  sampleAdmission_.stopAccepting(MediaTime::fromSeconds(now));
  stopMomentHostSeconds_.reset();
  if (route == RecordingStopOwnership::Route::manual) stopMomentHostSeconds_ = pauseTimeline_.pausedSince().value_or(now);
  firstFrameWatchdog_->cancel();
  terminationLifecycle().noteStopTokenAcquired(token->recordingSessionID, token->generation);
  terminationLifecycle().updatePhase(route == RecordingStopOwnership::Route::interruption
                                         ? RecordingTerminationPhase::finalizingStreamInterruption
                                         : RecordingTerminationPhase::finalizingManualStop,
                                     token->recordingSessionID, token->generation);
  return token;
}

void ScreenRecorder::stopRecording(RecordingStopOwnership::Token token, std::function<void(StopOutcome)> completion) {
  auto run = std::make_shared<StopRun>(StopRun{std::move(token), std::move(completion)});
  if (!recordingStopOwnership_.isCurrent(run->token)) {
    engineLog().info("stopRecording: Already in progress.");
    return run->finish(StopOutcome::invalidated(run->token, evidence("engine_entry")));
  }
  engineLog().info("stopRecording: INITIATED.");
  noteStopStep(run->token, RecordingTerminationSubstage::stopEntered, RecordingTerminationSubstageOutcome::entered);
  // Held buttons end, the pointer-health snapshot is taken, tracker and input tap stop.
  pointerCapture_->stopCapture(RecordedPointerEventCancellationReason::recordingStopped);
  streamStatusTimer_.stop();
  cursorCheckpointTimer_.stop();
  // An open recovery attempt sees the stop at once and ends as stopped.
  advanceOpenMicrophoneRecovery();
  stopAudioLivenessTimer();
  if (!stream_ || unexpectedStop_->telemetryStreamID() != stream_->id() || !unexpectedStop_->isTelemetryWindowOpen())
    return stopStreamBounded(run);
  // What the recording looked like when the stop began, for a stream error during the teardown.
  // The observation reads the sample path, closed to new samples since the token was claimed.
  drainSampleQueues([weak = weak_from_this(), run, now = hostTimeSeconds()] {
    auto self = weak.lock();
    if (!self) return;
    if (!self->recordingStopOwnership_.isCurrent(run->token))
      return run->finish(StopOutcome::invalidated(run->token, evidence("debug_before_output_removal")));
    self->unexpectedStop_->setManualStopObservation(self->makeUnexpectedStreamStopObservation(
        StreamStopError{std::string(ScreenCaptureError::domain), 0, ""},
        UnexpectedStreamStopLifecyclePhase::manualStopRequested, UnexpectedStreamStopEvidenceInstant::manualStopEntry,
        now));
    self->stopStreamBounded(run);
  });
}

void ScreenRecorder::stopStreamBounded(std::shared_ptr<StopRun> run) {
  // Reconfigurations of the microphone still in flight end before the outputs go, within a bound.
  const std::uint64_t generation = audioRecordingGeneration_;
  microphoneOperations_.invalidateOwners(generation);
  auto pending = microphoneOperations_.tasks(generation);
  noteStopStep(run->token, RecordingTerminationSubstage::recoveryDrainEntered, RecordingTerminationSubstageOutcome::entered);
  if (pending.empty()) {
    noteStopStep(run->token, RecordingTerminationSubstage::recoveryDrainReturned, RecordingTerminationSubstageOutcome::notNeeded);
    return removeOutputsAndStopStream(run);
  }
  MicrophoneCaptureConfigurationOperationRegistry::wait(
      std::move(pending), MicrophoneCaptureConfigurationOperationRegistry::kStopDrainTimeoutNanoseconds,
      defaultMicrophoneRecoverySleep, [weak = weak_from_this(), run, generation](bool drained) {
        auto self = weak.lock();
        if (!self) return;
        if (!self->recordingStopOwnership_.isCurrent(run->token))
          return run->finish(StopOutcome::invalidated(run->token, evidence("recovery_drain")));
        RecordingTerminationSubstageRecord details;
        if (!drained) details.failureReason = RecordingTerminationFailureReason::recoveryDrainTimedOut;
        self->noteStopStep(run->token, RecordingTerminationSubstage::recoveryDrainReturned,
                           drained ? RecordingTerminationSubstageOutcome::completed : RecordingTerminationSubstageOutcome::timedOut,
                           details);
        if (!drained) {
          const auto unresolved = static_cast<std::int64_t>(self->microphoneOperations_.tasks(generation).size());
          engineLog().error("[AUDIO_RECOVERY][STOP_DRAIN_TIMEOUT] proceeding with work-saving teardown after bounded drain",
                            {{"teardown_started_with_unresolved_update", unresolved > 0 ? "YES" : "NO"},
                             {"trackedUpdateCount", unresolved}});
        }
        self->removeOutputsAndStopStream(run);
      });
}

void ScreenRecorder::removeOutputsAndStopStream(std::shared_ptr<StopRun> run) {
  if (!stream_) {
    noteStopStep(run->token, RecordingTerminationSubstage::outputRemovalReturned, RecordingTerminationSubstageOutcome::notNeeded);
    noteStopStep(run->token, RecordingTerminationSubstage::captureStopReturned, RecordingTerminationSubstageOutcome::notNeeded);
    return continueStopAfterStream(run, std::nullopt);
  }
  noteStopStep(run->token, RecordingTerminationSubstage::outputRemovalEntered, RecordingTerminationSubstageOutcome::entered);

  // The stream's stop waits for its grab thread and its audio; a hung display server or sound
  // server would hold it forever. It runs on a thread of its own and the stop goes on after the
  // time-out with the stream given up: the thread keeps the stream until its stop returns.
  auto wait = BoundedWait<std::optional<StreamStopError>>::make(
      [weak = weak_from_this(), run](std::optional<StreamStopError> error) {
        auto self = weak.lock();
        if (!self) return;
        const bool timedOut = error && error->domain == kEngineErrorDomain && error->code == kStreamStopTimedOutCode;
        self->noteStopStep(run->token, RecordingTerminationSubstage::captureStopReturned,
                           timedOut ? RecordingTerminationSubstageOutcome::timedOut
                           : error  ? RecordingTerminationSubstageOutcome::failed
                                    : RecordingTerminationSubstageOutcome::completed,
                           stopStepErrorFacts(error, RecordingTerminationFailureReason::captureStopFailed));
        self->continueStopAfterStream(run, std::move(error));
      });
  const double timeoutSeconds = settings_.streamStopTimeoutSeconds;
  const bool removeAudio = attempt_.didAddSystemAudioStreamOutput;
  const bool removeMicrophone = attempt_.didAddMicrophoneStreamOutput;
  runDetached([weak = weak_from_this(), token = run->token, stream = stream_, wait, removeAudio, removeMicrophone] {
    std::optional<ScreenCaptureError> removalError;
    auto remove = [&](StreamOutputType type, const char* line) {
      auto removed = stream->removeStreamOutput(type);
      if (removed) return;
      engineLog().error(line, {{"error", removed.error().message()}});
      if (!removalError) removalError = removed.error();
    };
    remove(StreamOutputType::screen, "stopRecording: Failed removing screen output:");
    if (removeAudio) remove(StreamOutputType::audio, "stopRecording: Failed removing audio output:");
    if (removeMicrophone) remove(StreamOutputType::microphone, "stopRecording: Failed removing microphone output:");
    // Only the first removal error reaches the marker; none of them stops the sequence.
    std::optional<StreamStopError> removalFailure;
    if (removalError) removalFailure = StreamStopError::from(*removalError);
    postToMainThread([weak, token, wait, removalFailure] {
      auto self = weak.lock();
      if (!self || wait->answered()) return;  // the stop went on without the stream
      self->noteStopStep(token, RecordingTerminationSubstage::outputRemovalReturned,
                         removalFailure ? RecordingTerminationSubstageOutcome::failed : RecordingTerminationSubstageOutcome::completed,
                         stopStepErrorFacts(removalFailure, RecordingTerminationFailureReason::outputRemovalFailed));
      self->noteStopStep(token, RecordingTerminationSubstage::captureStopEntered, RecordingTerminationSubstageOutcome::entered);
    });
    auto stopped = stream->stopCapture();
    std::optional<StreamStopError> error;
    // A stream that already ended by itself is stopped: its own error was latched when it ended.
    if (!stopped && stopped.error().code != ScreenCaptureError::Code::notRunning) error = StreamStopError::from(stopped.error());
    postToMainThread([wait, error] { wait->answer(error); });
  });
  afterSeconds(timeoutSeconds, [wait, timeoutSeconds] {
    if (wait->answered()) return;
    engineLog().error("stopRecording: the capture stream did not stop in time; going on without it",
                      {{"timeoutSeconds", timeoutSeconds}});
    wait->answer(StreamStopError{std::string(kEngineErrorDomain), kStreamStopTimedOutCode,
                                 "The capture stream did not stop in time."});
  });
}

void ScreenRecorder::continueStopAfterStream(std::shared_ptr<StopRun> run, std::optional<StreamStopError> streamStopError) {
  if (!recordingStopOwnership_.isCurrent(run->token))
    return run->finish(StopOutcome::invalidated(run->token, evidence("capture_stop_return")));
  sampleAdmission_.stopAccepting();
  stream_.reset();
  attempt_.activeStreamConfiguration.reset();

  postToMainThread([weak = weak_from_this(), run, streamStopError] {
    auto self = weak.lock();
    if (!self) return;
    if (!self->recordingStopOwnership_.isCurrent(run->token))
      return run->finish(StopOutcome::invalidated(run->token, evidence("delegate_yield")));
    auto error = streamErrorIgnoringUserStop(streamStopError);
    if (!error) error = streamErrorIgnoringUserStop(self->unexpectedStop_->latchedError());
    self->finalizeRecording(run->token, error, [weak, run](FinalizationOutcome finalization) {
      auto self = weak.lock();
      if (!self) return;
      self->noteStopStep(run->token, RecordingTerminationSubstage::finalizationReturned,
                         finalization.invalidation() ? RecordingTerminationSubstageOutcome::invalidated
                                                     : RecordingTerminationSubstageOutcome::completed);
      if (auto invalidation = finalization.invalidation())
        return run->finish(StopOutcome::invalidated(invalidation->token, invalidation->evidence));
      if (!self->recordingStopOwnership_.isCurrent(run->token))
        return run->finish(StopOutcome::invalidated(run->token, evidence("finalization_return")));
      const RecordingStopFinalizationPayload payload = *finalization.value();
      self->finalizeRecordingArtifacts(run->token, payload.finalURL, [weak, run, payload](RecordingStopStepOutcome artifacts) {
        auto self = weak.lock();
        if (!self) return;
        if (auto invalidation = artifacts.invalidation())
          return run->finish(StopOutcome::invalidated(invalidation->token, invalidation->evidence));
        // Closing work.
        self->unexpectedStop_->closeTelemetryWindow();
        self->endAudioHealthSession();
        self->pointerCapture_->emitRecordingPointerHealth(toString(payload.diagnostics.terminationReason));
        const ScreenRecorderPointerCapture& pointer = *self->pointerCapture_;
        cursorLog().info("[CURSOR_RCA][SESSION_END]",
                         {{"trace", self->attempt_.cursorRCATraceID.value_or("none")},
                          {"clicks", pointer.clickEvents().size()},
                          {"cursorSamples", pointer.cursorData().size()},
                          {"zoomRegions", self->attempt_.generatedZoomRegions.size()},
                          {"finalURL", payload.finalURL ? payload.finalURL->string() : "nil"},
                          {"writerStatus", static_cast<int>(payload.diagnostics.finalWriterStatus)}});
        const double lastSampleTs = pointer.lastSampleTimelineTs();
        cursorLog().info("[CURSOR_RCA][INPUT_TIMING_SUMMARY]",
                         {{"trace", self->attempt_.cursorRCATraceID.value_or("none")},
                          {"samples", pointer.cursorData().size()},
                          {"timestampClamps", pointer.timestampClampCount()},
                          {"timestampDrops", pointer.timestampDropCount()},
                          {"lastSampleTs", fixedDecimals(std::isfinite(lastSampleTs) ? lastSampleTs : -1, 3)}});
        self->captureExclusionRegistry_.endCapture();
        engineLog().info("stopRecording: Fully completed.");
        run->finish(StopOutcome::completed(RecordingStopEnginePayload::make(
            run->token, payload, self->attempt_.cursorDataFileURL, self->attempt_.generatedZoomRegions)));
      });
    });
  });
}

void ScreenRecorder::releaseStopToken(RecordingStopOwnership::Token token, std::function<void(bool)> completion) {
  // A tail append of this token stops appending at once, even when the release finds the token
  // no longer current.
  std::shared_ptr<StopTailAudioAppender::Control> tailControl;
  if (activeStopTailControl_ && activeStopTailControl_->token.id == token.id) {
    tailControl = activeStopTailControl_->control;
    tailControl->invalidate();
  }
  recordingStopOwnership_.release(
      token,
      [weak = weak_from_this(), token, tailControl] {
        auto self = weak.lock();
        if (!self) return;
        if (tailControl) self->clearStopTailControl(token, tailControl);
        if (self->captureExclusionRegistry_.currentSnapshot().isCaptureActive) self->captureExclusionRegistry_.endCapture();
        self->shared_.write(&Shared::stopping, false);
      },
      [completion = std::move(completion)](bool released) {
        if (completion) completion(released);
      });
}

void ScreenRecorder::completeStopWithoutController(const RecordingStopEnginePayload& payload) {
  if (!recordingStopOwnership_.isCurrent(payload.token)) return;
  // No controller takes the files: the terminal record is written here, and the marker cleared
  // once it is.
  const bool completed = payload.diagnostics.finalWriterStatus == MovieWriterStatus::completed;
  engineLog().info("[STOP_WITHOUT_CONTROLLER]", {{"outcome", completed ? "completed" : "failed"}});
  RecordingTerminationTerminalPersistenceRequest request;
  request.outcome = completed ? RecordingTerminationTerminalOutcome::completed : RecordingTerminationTerminalOutcome::failed;
  request.sessionID = payload.token.recordingSessionID;
  request.operationGeneration = payload.token.generation;
  if (!completed) request.failureReason = RecordingTerminationFailureReason::writerFailed;
  if (terminationLifecycle().persist(request) == RecordingTerminationMarkerStore::MutationResult::written)
    terminationLifecycle().completeRecording(payload.token.recordingSessionID, payload.token.generation);
  releaseStopToken(payload.token, nullptr);
}

void ScreenRecorder::noteStopStep(const RecordingStopOwnership::Token& token, RecordingTerminationSubstage stage,
                                  RecordingTerminationSubstageOutcome outcome,
                                  const RecordingTerminationSubstageRecord& details) {
  terminationLifecycle().recordSubstage(stage, outcome, token.recordingSessionID, token.generation, details);
}

// ---- A stop the engine runs by itself ----

void ScreenRecorder::runInterruptionStop(RecordingStopOwnership::Token token, bool toController) {
  stopRecording(token, [weak = weak_from_this(), toController](StopOutcome outcome) {
    auto self = weak.lock();
    if (!self || !outcome.isCompleted()) return;
    // The files of a stop the engine ran by itself go back like those of any other stop.
    const RecordingStopEnginePayload payload = *outcome.value();
    auto delegate = toController ? self->delegate_.lock() : nullptr;
    if (delegate) delegate->interruptedRecordingFinalized(payload);
    else self->completeStopWithoutController(payload);
  });
}

}  // namespace qf
