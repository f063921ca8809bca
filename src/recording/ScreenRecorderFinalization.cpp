// The writer's finalisation under the stop token's lease (bounded in time), the recovery of a
// movie the writer did not finish, the recording's diagnostics and the artifacts step.
#include "recording/ScreenRecorder.h"

#include "platform/media/MovieAsset.h"
#include "platform/system/Clock.h"
#include "recording/MainThread.h"
#include "recording/ScreenRecorderInternal.h"
#include "recording/ScreenRecorderPointerCapture.h"
#include "recording/ScreenRecorderTermination.h"

#include <cmath>
#include <cstdio>

namespace qf {

using namespace screen_recorder;

namespace {

using RecoveryOutcome = RecordingStopOwnedOutcome<std::optional<std::filesystem::path>>;

// Taken from the recovery verdict's constant, so that a movie the writer completed is held to the
// same floor here. Below it, even a completed file is sent through recovery.
constexpr std::int64_t kMinimumRecoveredFrames = PartialRecordingVerdict::kMinimumFrames;

// Names the stage at which a stop was found to be out of date. A stage without evidence of its own
// still gets a record: the stage name with the general reason that the finalisation context is not
// current.
RecordingStopInvalidationEvidence contextEvidence(std::string_view stage) {
  return recordingStopEvidence(stage).value_or(RecordingStopInvalidationEvidence{
      std::string(stage), std::string(RecordingStopInvalidationEvidence::kFinalizationContextNotCurrent)});
}

// Converts by number, so both enumerations must give the same status the same value. The casts
// hide a mismatch from the compiler: reordering one side would silently report the wrong status.
MovieWriterStatus modelStatus(MovieWriter::Status status) { return static_cast<MovieWriterStatus>(static_cast<int>(status)); }

// Does nothing without a path. The `error_code` overload is used so that a file already gone, or
// one that can't be removed, doesn't throw in the middle of a stop.
void removeQuietly(const std::optional<std::filesystem::path>& path) {
  if (!path) return;
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

// Gives 0 for an empty whole instead of dividing by zero. The 100.0 comes first so the arithmetic
// is in floating point: 3 of 4 gives 75.0, where 3 / 4 in integers would give 0.
double percentOf(std::int64_t part, std::int64_t whole) { return whole < 1 ? 0.0 : 100.0 * part / whole; }

// Text beyond 511 characters is cut off, not overrun. The arguments go straight to `snprintf`, so
// each must have the exact type its specifier names; callers cast counters to `long long` and pass
// `c_str()`, never a `std::string`.
std::string printed(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Drops the last references of writer objects on a thread of their own: a writer whose encoder
// hangs would otherwise block whichever thread destroys it.
void releaseOffMainThread(RecordingWriterObjects objects) {
  // Emptied inside the body, so that the references are dropped on the detached thread; `mutable`
  // is what allows the captured objects to be assigned to.
  runDetached([objects = std::move(objects)]() mutable { objects = {}; });
}

}  // namespace

// Carries one stop through its chain of callbacks. It is shared by pointer because the tail
// append, the writer's finish, the time-out and the recovery each continue later, and the recorder
// may have moved on to another recording by then.
struct ScreenRecorder::Finalization {
  RecordingStopOwnership::Token token;
  // The token together with the writer objects that were current when the finalisation began.
  // Steps that resume after a wait compare it with the recorder's present state before they change
  // anything there.
  RecordingStopFinalizationContext context;
  std::optional<StreamStopError> streamStopError;
  // Null when no writer was made. That case is handled entirely in `finalizeRecording`;
  // `finishWriterBounded`, `afterWriterFinish` and `concludeFinalization` dereference it and must
  // be reached only with a writer.
  std::shared_ptr<MovieWriter> writer;
  // Held from before the tail append until the writer has finished or timed out. An earlier exit
  // gives it back through `finish`.
  std::optional<RecordingStopOwnership::OwnedIO> ownedIO;
  // Set only on a time-out, and then preferred to the writer's own error in the diagnostics.
  std::optional<std::string> writerTimeoutError;
  // Whether the microphone lane was set up end to end; the audio diagnosis flags it when silent.
  bool microphoneExpected = false;
  // Stays null on the paths that never append a tail: no writer, or a writer that is no longer
  // writing.
  std::shared_ptr<StopTailAudioAppender::Control> tailControl;
  std::function<void(FinalizationOutcome)> completion;

  // The lease goes back before the completion runs: the completion may lead to the token's
  // release, which waits for owned file work and would otherwise be waiting for this very object.
  void finish(FinalizationOutcome outcome) {
    ownedIO.reset();
    auto done = std::move(completion);
    if (done) done(std::move(outcome));
  }
  void invalidateAt(std::string_view stage) { finish(FinalizationOutcome::invalidated(token, contextEvidence(stage))); }
};

// Goes through the video processing queue, then back to the main thread, where one of three paths
// is taken. Without a writer, only recovery is tried. A writer that already left the writing state
// is judged as it stands. A writer still writing gets the audio tail and then a finish bounded in
// time. The result, finished or invalidated, is handed to `completion`.
void ScreenRecorder::finalizeRecording(RecordingStopOwnership::Token token, std::optional<StreamStopError> error,
                                       std::function<void(FinalizationOutcome)> completion) {
  // Filtered first because any error left over has two effects: the last picture is not held to
  // the stop, and the recording ends up as interrupted.
  error = streamErrorIgnoringUserStop(std::move(error));
  // Through the processing queue first, so every sample queued before the stop is written; then
  // the last picture is held to the stop, so the movie runs as long as the recording did.
  const std::optional<double> holdUntil = error ? std::nullopt : stopMomentHostSeconds_;
  // The stop moment was copied before the queue hop, so the block doesn't read that member from
  // another thread. The recorder is captured weakly and may be gone when the block runs.
  videoProcessingQueue()->async([weak = weak_from_this(), token, error, holdUntil, completion = std::move(completion)]() mutable {
    if (auto self = weak.lock(); self && holdUntil) self->holdLastFrameUntilStop(*holdUntil);
    // The audio the lanes still hold reaches the movie before the writer is finished.
    RecordingAudioLanes::drainQueues();
    // Ownership, the writer session and the attempt's state are examined back on the main thread,
    // after the queued samples and the held audio have gone through.
    postToMainThread([weak, token, error, completion = std::move(completion)]() mutable {
      auto self = weak.lock();
      if (!self)
        return completion(FinalizationOutcome::invalidated(
            token, recordingStopEvidence("finalizer_deallocated").value_or(RecordingStopInvalidationEvidence{})));
      // Token and completion are filled in before the first check, since `invalidateAt` needs both
      // to answer the caller.
      auto finalization = std::make_shared<Finalization>();
      finalization->token = token;
      finalization->streamStopError = error;
      finalization->completion = std::move(completion);
      if (!self->recordingStopOwnership_.isCurrent(token)) return finalization->invalidateAt("finalizer_continuation");
      // Snapshot taken only once the token is known to be current; otherwise it could capture the
      // writer objects of a later recording and treat them as this stop's own.
      finalization->context = RecordingStopFinalizationContext{token, self->currentWriterObjects()};
      finalization->writer = self->writerSession_ ? self->writerSession_->writer() : nullptr;
      // Requested, configured on the stream and accepted by the writer: all three must hold. If
      // one fails, a silent microphone is explained by the setup and is not expected to have
      // delivered sound.
      if (finalization->writer)
        finalization->microphoneExpected =
            self->attempt_.captureIncludeMicrophone && self->streamConfigCapturesMicrophone() &&
            self->audioLanes_->diagnostics(StreamOutputType::microphone).writerInputAccepted;

      // There is nothing to finish, but an output path may still exist, so the step is noted as
      // not needed and recovery is asked for all the same.
      if (!finalization->writer) {
        RecordingTerminationSubstageRecord noWriter;
        noWriter.writerState = RecordingTerminationWriterState::unknown;
        self->noteStopStep(token, RecordingTerminationSubstage::writerFinishReturned,
                           RecordingTerminationSubstageOutcome::notNeeded, noWriter);
        self->recoverPartialRecording(finalization->context, [weak, finalization](RecoveryOutcome recovery) {
          auto self = weak.lock();
          if (!self) return;
          // Looked at before the value is read: an invalidated recovery has no value to
          // dereference. Its own token and evidence are passed on unchanged.
          if (auto invalidation = recovery.invalidation())
            return finalization->finish(FinalizationOutcome::invalidated(invalidation->token, invalidation->evidence));
          // Asked again because the recovery may have spent time reading a file on another thread,
          // during which the stop can have lost its ownership.
          if (!self->isFinalizationCurrent(finalization->context)) return finalization->invalidateAt("nil_writer_recovery");
          const std::optional<std::filesystem::path> recovered = *recovery.value();
          RecordingDiagnostics diagnostics;
          diagnostics.finalWriterStatus = MovieWriterStatus::unknown;
          diagnostics.writerError = "No movie writer was created";
          diagnostics.successfullyAppendedVideoFrameCount = self->videoLane_.statistics().successfullyAppendedVideoFrameCount;
          if (const auto& streamError = finalization->streamStopError) {
            diagnostics.streamStopError = streamError->description;
            diagnostics.streamStopErrorDomain = streamError->domain;
            diagnostics.streamStopErrorCode = streamError->code;
          }
          diagnostics.didRecoverPartialMedia = recovered.has_value();
          // A stream error decides first, even when a movie was recovered: with an error and a
          // playable file the reason is interrupted, and `didRecoverPartialMedia` tells that the
          // file was kept.
          diagnostics.terminationReason = finalization->streamStopError ? RecordingDiagnostics::TerminationReason::interrupted
                                          : recovered ? RecordingDiagnostics::TerminationReason::recoveredPartial
                                                      : RecordingDiagnostics::TerminationReason::failed;
          diagnostics.recordingSessionID = self->attempt_.currentRecordingSessionID;
          // Uses the path from the snapshot, not the attempt's: the reset that follows overwrites
          // the latter.
          if (!recovered) removeQuietly(finalization->context.objects.outputURL);
          if (!self->resetWriterIfCurrent(finalization->context, recovered)) return finalization->invalidateAt("nil_writer_reset");
          finalization->finish(FinalizationOutcome::completed({recovered, diagnostics}));
        });
        return;
      }

      // The writer completed, failed or was cancelled before the stop got here, and finishing it
      // again is not possible. A completed one with enough frames is accepted as a normal movie;
      // any other is left to recovery.
      if (finalization->writer->status() != MovieWriter::Status::writing) {
        self->noteStopStep(token, RecordingTerminationSubstage::writerFinishReturned,
                           RecordingTerminationSubstageOutcome::notNeeded, writerStepFacts(*finalization->writer));
        if (finalization->writer->status() == MovieWriter::Status::completed &&
            self->videoLane_.statistics().successfullyAppendedVideoFrameCount >= kMinimumRecoveredFrames)
          return self->concludeFinalization(finalization, finalization->context.objects.outputURL, false);
        return self->recoveryBranch(finalization);
      }

      // The token's release invalidates the tail append through this control.
      finalization->tailControl = std::make_shared<StopTailAudioAppender::Control>();
      // Published on the recorder before the append starts, so that a release of the token in the
      // meantime finds the control. Each exit below must clear the slot again.
      self->activeStopTailControl_ = StopTailControlSlot{token, finalization->tailControl};
      const auto clearTail = [weak, finalization] {
        if (auto self = weak.lock()) self->clearStopTailControl(finalization->token, finalization->tailControl);
      };
      // The tail and the writer's finish are owned file work of the stop: the token's release waits for them.
      if (auto owned = RecordingStopOwnership::OwnedIO::begin(token)) finalization->ownedIO.emplace(std::move(*owned));
      if (!finalization->ownedIO) {
        clearTail();
        return finalization->invalidateAt("tail_append_lease");
      }
      // Tested once more with the lease in hand. The control is invalidated before the slot is
      // cleared, so that no one who still holds it can append.
      if (!self->isFinalizationCurrent(finalization->context)) {
        finalization->tailControl->invalidate();
        clearTail();
        return finalization->invalidateAt("tail_append_entry");
      }
      // The writer's finish must wait for this callback: it closes the inputs, and audio arriving
      // after that could not be appended.
      self->appendStopTailAudio(token, finalization->tailControl, [weak, finalization, clearTail](RecordingStopStepOutcome appended) {
        auto self = weak.lock();
        if (!self) return;
        if (auto invalidation = appended.invalidation()) {
          clearTail();
          return finalization->finish(FinalizationOutcome::invalidated(invalidation->token, invalidation->evidence));
        }
        // The append can succeed and still be too late: either the token's release has invalidated
        // the control, or the recorder now has other writer objects. In both cases the writer is
        // not touched further.
        if (finalization->tailControl->state() != StopTailAudioAppender::Control::State::active ||
            !self->isFinalizationCurrent(finalization->context)) {
          clearTail();
          return finalization->invalidateAt("tail_append_control_return");
        }
        self->finishWriterBounded(finalization);
      });
    });
  });
}

// Runs on the video processing queue, behind the samples queued before the stop, so the picture it
// prolongs is the last one written. It takes the published session for that reason and not the
// main thread's member.
void ScreenRecorder::holdLastFrameUntilStop(double stopHostSeconds) {
  const std::shared_ptr<RecordingWriterSession> writer = publishedWriterSession_->current();
  // Without a started session there is no timeline to extend, and a writer that has left the
  // writing state takes no more frames.
  if (!writer || !writer->isWriting() || !writer->isStarted()) return;
  // Read before the hold, because holding moves the last presentation time; the log shows both. A
  // last picture at 9.2 s and a stop at 10.0 s would be about 0.8 s held.
  const MediaTime lastBefore = videoLane_.statistics().lastValidVideoPresentationTime;
  const double held = videoLane_.holdLastFrameUntil(stopHostSeconds, *writer);
  if (held > 0)
    engineLog().info("[FINALIZE_WRITER] last picture held to the stop",
                     {{"lastFrameAt", lastBefore.seconds()},
                      {"heldSeconds", held},
                      {"endsAt", videoLane_.statistics().lastValidVideoPresentationTime.seconds()}});
}

// Closes the inputs, asks the writer to finish and lets its callback and a timer answer one shared
// wait, which leads to `afterWriterFinish`. Must be entered with the lease held and the tail
// append done.
void ScreenRecorder::finishWriterBounded(std::shared_ptr<Finalization> finalization) {
  // The facts are read from the live writer, then forced to "writing" with no error, since the
  // entry record describes the moment before there is any result.
  auto entered = writerStepFacts(*finalization->writer);
  entered.writerState = RecordingTerminationWriterState::writing;
  entered.errorCategory.reset();
  entered.errorCode.reset();
  // Noted before the finish is requested: if the writer hangs or the process dies inside it, the
  // record still shows how far the stop came.
  noteStopStep(finalization->token, RecordingTerminationSubstage::writerFinishEntered,
               RecordingTerminationSubstageOutcome::entered, entered);
  // The writer is told that no more samples follow on each track before it is asked to finish.
  // Inputs the recording never set up are null and skipped.
  if (writerSession_)
    for (const auto& input : {writerSession_->videoInput(), writerSession_->systemAudioInput(), writerSession_->microphoneInput()})
      if (input) input->markAsFinished();
  auto wait = BoundedWait<bool>::make([weak = weak_from_this(), finalization](bool timedOut) {
    if (auto self = weak.lock()) self->afterWriterFinish(finalization, timedOut);
  });
  // The writer may call back on a thread of its own, so the answer is posted to the main thread,
  // where the recorder's state is examined.
  auto started = finalization->writer->finishWriting([wait] { postToMainThread([wait] { wait->answer(false); }); });
  // A finish that was refused won't be waited for: the answer is given at once as not timed out,
  // no timer is armed, and the writer's status then decides between accepting and recovering.
  if (!started) {
    wait->answer(false);
    return;
  }
  const double timeoutSeconds = settings_.writerFinishTimeoutSeconds;
  // The timer is not cancelled when the writer answers first; its later answer goes to the same
  // wait.
  afterSeconds(timeoutSeconds, [wait] { wait->answer(true); });
}

// Records how the finish ended, gives back the lease and picks the ending: a writer that completed
// in time with enough frames is concluded directly, and anything else goes to recovery.
void ScreenRecorder::afterWriterFinish(std::shared_ptr<Finalization> finalization, bool timedOut) {
  auto returned = writerStepFacts(*finalization->writer);
  const auto finish = writerFinishSubstageFacts(*returned.writerStatus, writerSessionStarted());
  // A writer that did not finish in time keeps the state its status names.
  if (!timedOut) returned.writerState = finish.writerState;
  returned.failureReason = finish.failureReason;
  // Recorded before the checks for a stale stop, so the substage that was entered gets its return
  // even when the finalisation is then invalidated.
  noteStopStep(finalization->token, RecordingTerminationSubstage::writerFinishReturned,
               timedOut ? RecordingTerminationSubstageOutcome::timedOut : finish.outcome, returned);
  if (timedOut) {
    // The encoder or the disk does not answer. The movie is fragmented, so what reached the file
    // is playable: the stop goes on with it and leaves the writer to finish or fail on its own.
    engineLog().error("[FINALIZE_WRITER] the movie writer did not finish in time; keeping what it wrote",
                      {{"timeoutSeconds", settings_.writerFinishTimeoutSeconds}});
    finalization->writerTimeoutError = "The movie writer did not finish in time.";
  }
  // An invalidated control or changed writer objects mean that the stop no longer owns this movie;
  // neither its file nor the recorder's state may be changed from here.
  const bool tailActive = finalization->tailControl &&
                          finalization->tailControl->state() == StopTailAudioAppender::Control::State::active;
  if (!tailActive || !isFinalizationCurrent(finalization->context)) {
    clearStopTailControl(finalization->token, finalization->tailControl);
    return finalization->invalidateAt("writer_finish");
  }
  // A release of the token that was waiting for this file work can go ahead from here on and
  // invalidate the control. That is why the same two conditions are tested again right after the
  // lease is gone.
  finalization->ownedIO.reset();
  clearStopTailControl(finalization->token, finalization->tailControl);
  if (finalization->tailControl->state() != StopTailAudioAppender::Control::State::active ||
      !isFinalizationCurrent(finalization->context))
    return finalization->invalidateAt("writer_finish_lease_end");
  // A time-out rules out the direct ending even if the writer has reached completed in the
  // meantime: the file is then judged by reading it, like any other unfinished movie.
  if (!timedOut && finalization->writer->status() == MovieWriter::Status::completed &&
      videoLane_.statistics().successfullyAppendedVideoFrameCount >= kMinimumRecoveredFrames)
    return concludeFinalization(finalization, finalization->context.objects.outputURL, false);
  recoveryBranch(finalization);
}

// Shared by writers that failed, timed out, were already out of the writing state or completed
// with too few frames. Either the file proves playable and is kept as a partial recording, or it
// is removed and the recording ends without a movie.
void ScreenRecorder::recoveryBranch(std::shared_ptr<Finalization> finalization) {
  recoverPartialRecording(finalization->context, [weak = weak_from_this(), finalization](RecoveryOutcome recovery) {
    auto self = weak.lock();
    if (!self) return;
    if (auto invalidation = recovery.invalidation())
      return finalization->finish(FinalizationOutcome::invalidated(invalidation->token, invalidation->evidence));
    if (!self->isFinalizationCurrent(finalization->context)) return finalization->invalidateAt("writer_recovery");
    const std::optional<std::filesystem::path> recovered = *recovery.value();
    // Passing true marks the movie as recovered, which makes the reason recovered partial instead
    // of normal, even if the writer's status reads completed by now.
    if (recovered) return self->concludeFinalization(finalization, recovered, true);
    // A writer that timed out may still hold the file open; it is removed all the same, since
    // nothing in it was worth keeping.
    removeQuietly(finalization->context.objects.outputURL);
    // With no path, the reset also empties the attempt's output path, so that it doesn't point to
    // the removed file.
    self->concludeFinalization(finalization, std::nullopt, false);
  });
}

// Turns the writer's last state, the counters and the audio diagnosis into the recording's
// diagnostics, logs and reports them, and only then resets the writer. A `finalURL` without a
// value means that no movie is left.
void ScreenRecorder::concludeFinalization(std::shared_ptr<Finalization> finalization,
                                          std::optional<std::filesystem::path> finalURL, bool recovered) {
  using Reason = RecordingDiagnostics::TerminationReason;
  // Read once and used throughout, because a writer that timed out can still change its status
  // while the diagnostics are put together.
  const MovieWriter::Status status = finalization->writer->status();
  const auto writerError = finalization->writer->error();
  const std::int64_t frames = videoLane_.statistics().successfullyAppendedVideoFrameCount;

  RecordingDiagnostics diagnostics;
  diagnostics.finalWriterStatus = modelStatus(status);
  // A late writer often has no error of its own yet; the time-out is then the only explanation
  // there is.
  if (finalization->writerTimeoutError) diagnostics.writerError = finalization->writerTimeoutError;
  else if (writerError) diagnostics.writerError = writerError->message;
  diagnostics.successfullyAppendedVideoFrameCount = frames;
  if (const auto& streamError = finalization->streamStopError) {
    diagnostics.streamStopError = streamError->description;
    diagnostics.streamStopErrorDomain = streamError->domain;
    diagnostics.streamStopErrorCode = streamError->code;
  }
  diagnostics.didRecoverPartialMedia = recovered;
  // A completed writer whose movie was dropped for holding too few frames is a failed recording,
  // not a normal one: the files are gone.
  const bool completedButDropped = status == MovieWriter::Status::completed && !finalURL;
  // The first match wins. A writer that failed after 40 frames, with no stream error and nothing
  // recovered, gives failed; the same with 0 frames gives no video frames. A stream error gives
  // interrupted whatever else happened.
  if (finalization->streamStopError) diagnostics.terminationReason = Reason::interrupted;
  else if (recovered) diagnostics.terminationReason = Reason::recoveredPartial;
  else if (status == MovieWriter::Status::completed && !completedButDropped) diagnostics.terminationReason = Reason::normal;
  else if (writerSessionStarted() && frames > 0) diagnostics.terminationReason = Reason::failed;
  else diagnostics.terminationReason = Reason::noVideoFrames;
  // Both audio lanes closed with the recording's end, logged and reported.
  const AudioCaptureDiagnosis audio =
      diagnoseAudioCapture(*finalization->writer, finalization->streamStopError.has_value(), finalization->microphoneExpected);
  diagnostics.systemAudio = audio.systemAudio;
  diagnostics.microphoneAudio = audio.microphone;
  diagnostics.recordingAudioHealth = audio.audioHealthSnapshot;
  // Collected only when a microphone was requested; otherwise the field stays empty.
  if (audio.microphone.requested) diagnostics.microphoneLiveEvidence = makeMicrophoneLiveEvidence();
  diagnostics.recordingSessionID = attempt_.currentRecordingSessionID;
  // The package the audio health was bound to, so the controller's own manifest write can check it.
  diagnostics.recordingProjectID = audioHealthStore_.boundProjectID();
  // Left unset when the audio health was never bound to a manifest.
  if (const auto& manifest = audioHealthStore_.boundManifestURL()) diagnostics.recordingManifestURL = FileUrl::fromPath(*manifest);
  // One health value feeds both the JSON in the diagnostics and the report, so the two can't
  // disagree.
  const RecordingVideoLaneHealth videoLane = makeVideoLaneHealth();
  diagnostics.videoLaneHealth = toJson(videoLane.report());
  reportVideoLaneHealth(videoLane, *finalization->writer);

  const std::string summary = "[FINALIZE_WRITER] Outcome: " + std::string(diagnostics.outcomeSummary()) +
                              ". Status: " + std::to_string(static_cast<int>(status)) +
                              ", Frames: " + std::to_string(frames) +
                              ", WriterErr: " + diagnostics.writerError.value_or("N/A") +
                              ", StreamErr: " + diagnostics.streamStopError.value_or("N/A");
  // The level hangs on the literal "Success": if the summary's wording changes without this line,
  // successful recordings are logged as errors.
  engineLog().log(diagnostics.outcomeSummary() == "Success" ? LogLevel::info : LogLevel::error, summary,
                  {{"terminationReason", toString(diagnostics.terminationReason)}});
  logFinalVideoStatistics();

  // The log lines and the health report above have already gone out when this check fails; only
  // the caller's result becomes an invalidation.
  if (!resetWriterIfCurrent(finalization->context, finalURL)) return finalization->invalidateAt("writer_reset");
  finalization->finish(FinalizationOutcome::completed({finalURL, diagnostics}));
}

// Lets go of the writer and sets the attempt's movie path, but only for the recording the context
// belongs to. On false nothing was changed, so the writer of a newer recording is left alone.
bool ScreenRecorder::resetWriterIfCurrent(const RecordingStopFinalizationContext& context,
                                          std::optional<std::filesystem::path> finalURL) {
  if (!isFinalizationCurrent(context)) return false;
  // Must come before `releaseWriterObjects`: the objects are handed to the other thread while the
  // recorder still has them, so that clearing the members does not destroy them here.
  releaseOffMainThread(currentWriterObjects());
  releaseWriterObjects();
  attempt_.outputURL = std::move(finalURL);
  return true;
}

// Decides whether the file left behind is worth keeping, without deleting it: removal is up to the
// callers. An invalidated outcome means that the stop is out of date; a completed one without a
// path means that there is nothing to keep.
void ScreenRecorder::recoverPartialRecording(RecordingStopFinalizationContext context,
                                             std::function<void(RecoveryOutcome)> completion) {
  if (!isFinalizationCurrent(context))
    return completion(RecoveryOutcome::invalidated(context.token, contextEvidence("recovery_entry")));
  const auto url = context.objects.outputURL;
  if (!url) return completion(RecoveryOutcome::completed(std::nullopt));
  // A first look at the file and the frame count, which spares a thread and the reading of a movie
  // that can't pass.
  if (!PartialRecordingVerdict::worthReading(*url, videoLane_.statistics().successfullyAppendedVideoFrameCount).worthReading)
    return completion(RecoveryOutcome::completed(std::nullopt));
  // Reading the movie's index is file work: off the main thread.
  runDetached([weak = weak_from_this(), context, url = *url, frames = videoLane_.statistics().successfullyAppendedVideoFrameCount,
               completion = std::move(completion)]() mutable {
    // Works on copies of the path and the count only, so the detached thread never reaches into
    // the recorder.
    const PartialRecordingVerdict verdict = PartialRecordingVerdict::judge(url, frames);
    postToMainThread([weak, context, url, verdict, completion = std::move(completion)] {
      auto self = weak.lock();
      // The verdict is dropped if the recorder is gone or has moved on while the file was read.
      // The completion is still called, so the caller isn't left waiting.
      if (!self || !self->isFinalizationCurrent(context))
        return completion(RecoveryOutcome::invalidated(context.token, contextEvidence("recovery_duration")));
      // The kept movie stays where the writer put it; the same path is handed back.
      if (verdict.keep) {
        engineLog().info("[RECOVERY_ATTEMPT] Recovered playable partial recording",
                         {{"duration", verdict.durationSeconds}, {"fileSizeBytes", verdict.fileSize}, {"path", url.string()}});
        return completion(RecoveryOutcome::completed(url));
      }
      engineLog().error("[RECOVERY_ATTEMPT] Rejected partial recovery.", {{"playable", yesNo(verdict.playable)},
                                                                         {"duration", verdict.durationSeconds},
                                                                         {"fileSizeBytes", verdict.fileSize},
                                                                         {"path", url.string()}});
      completion(RecoveryOutcome::completed(std::nullopt));
    });
  });
}

// Saves the cursor data, then reads the movie's duration and derives the zoom regions from it.
// Each return from asynchronous work tests the token again before writing to the attempt. A
// missing movie or an unreadable duration still completes the step.
void ScreenRecorder::finalizeRecordingArtifacts(RecordingStopOwnership::Token token,
                                                std::optional<std::filesystem::path> finalURL,
                                                std::function<void(RecordingStopStepOutcome)> completion) {
  // Refers to `completion` in place, so it may be used only before the move into the callback
  // below.
  auto invalidated = [&](std::string_view stage) {
    completion(RecordingStopStepOutcome::invalidated(token, recordingStopEvidence(stage).value_or(RecordingStopInvalidationEvidence{})));
  };
  if (!recordingStopOwnership_.isCurrent(token)) return invalidated("artifact_entry");
  // The cursor data file goes on the movie's timeline: its origin is the first written frame and
  // the pauses the bridge took out of the movie come out of it too.
  const ScreenRecorderPointerCapture::Timeline timeline = cursorTimeline();
  pointerCapture_->saveCursorData(
      recordingStopOwnership_, token, std::move(timeline),
      [weak = weak_from_this(), token, finalURL, completion = std::move(completion)](RecordingStopStepOutcome saved) mutable {
        auto self = weak.lock();
        // A save that was itself invalidated is treated like a lost token, and the path it
        // produced is not taken over.
        if (!self || saved.invalidation() || !self->recordingStopOwnership_.isCurrent(token))
          return completion(RecordingStopStepOutcome::invalidated(
              token, recordingStopEvidence("cursor_save").value_or(RecordingStopInvalidationEvidence{})));
        // Stored before the movie is looked at, so the cursor file is known even when no movie is
        // left.
        self->attempt_.cursorDataFileURL = self->pointerCapture_->result().cursorDataFileURL;
        // Without a movie there is no duration to place zooms on. The reason is noted and the step
        // counts as completed, not invalidated.
        if (!finalURL) {
          self->pointerCapture_->setZoomGenerationOutcome("final_file_missing");
          return completion(RecordingStopStepOutcome::completed({}));
        }
        runDetached([weak, token, url = *finalURL, completion = std::move(completion)]() mutable {
          // Opening a movie to find its length is file work, so it stays on the detached thread,
          // and only the result travels to the main thread.
          const auto duration = MovieAsset(url).loadDuration();
          postToMainThread([weak, token, duration, completion = std::move(completion)] {
            auto self = weak.lock();
            if (!self || !self->recordingStopOwnership_.isCurrent(token))
              return completion(RecordingStopStepOutcome::invalidated(
                  token, recordingStopEvidence("artifact_duration").value_or(RecordingStopInvalidationEvidence{})));
            // A failed read becomes NaN, so one finiteness test below covers both a missing
            // duration and one that isn't a number.
            const double seconds = duration ? duration->seconds() : NAN;
            // Logs -1 for an unusable duration, since NaN or infinity would make a poor log value.
            engineLog().info("[ARTIFACTS] movie duration", {{"seconds", std::isfinite(seconds) ? seconds : -1.0}});
            // Zero is accepted as a length. A negative, infinite or missing duration records the
            // reason and leaves the attempt's zoom regions as they were.
            if (std::isfinite(seconds) && seconds >= 0)
              self->attempt_.generatedZoomRegions = self->pointerCapture_->summarizeRecordingEnd(seconds);
            else
              self->pointerCapture_->setZoomGenerationOutcome("duration_unavailable");
            completion(RecordingStopStepOutcome::completed({}));
          });
        });
      });
}

// Writes the closing counters to the log. Complete frames are given as a share of those received,
// and appended frames as a share of the complete ones: with 200 received, 150 complete and 120
// appended, that reads 75.0% and 80.0%.
void ScreenRecorder::logFinalVideoStatistics() const {
  // Taken once, so that the totals, the details and the status breakdown come from the same set of
  // counts.
  const SampleState s = sampleState();
  const auto received = s.receivedVideoSampleBuffers;
  const auto complete = s.receivedCompleteVideoFrames;
  const auto appended = s.successfullyAppendedVideoFrameCount;
  // No encoder of ours is verified as hardware accelerated.
  engineLog().info(printed("[VID_PERFORMANCE] === FINAL STATS: TotalRcvd=%lld, Complete=%lld (%.1f%%), Appended=%lld "
                           "(Ratio: %.1f%%), FPS=%d, HWAccel=%d ===",
                           static_cast<long long>(received), static_cast<long long>(complete), percentOf(complete, received),
                           static_cast<long long>(appended), percentOf(appended, complete), configuredFrameRate(), 0));
  // The not-ready time is kept in seconds and printed in milliseconds: 0.25 becomes 250ms.
  engineLog().info(printed("[VID_PERFORMANCE] AppendedComplete=%lld, AppendedIdle=%lld, DroppedComplete(backpressure)=%lld, "
                           "SkippedIdle(noLast|notReady)=%lld, IncompleteOther=%lld | writerNotReady(transitions=%lld,"
                           "total=%.0fms) maxIdleStreak=%lld",
                           static_cast<long long>(s.appendedCompleteFrameCount),
                           static_cast<long long>(s.appendedIdleFrameCount),
                           static_cast<long long>(s.droppedCompleteFramesDueToBackpressure),
                           static_cast<long long>(s.skippedIdleFramesNoLastBufferOrNotReady),
                           static_cast<long long>(s.receivedIncompleteVideoFrames),
                           static_cast<long long>(s.writerNotReadyTransitions), s.writerNotReadyTotalTime * 1000,
                           static_cast<long long>(s.maxIdleStreak)));
  // Each pair is the longest queue seen and the samples refused at its limit. A nonzero second
  // number means samples were lost before any lane handled them.
  engineLog().info(printed("[VID_PERFORMANCE] Intake (waited at most / dropped at the limit): screen=%lld/%lld "
                           "system=%lld/%lld mic=%lld/%lld",
                           static_cast<long long>(sampleIntake_.mostWaiting(StreamOutputType::screen)),
                           static_cast<long long>(sampleIntake_.dropped(StreamOutputType::screen)),
                           static_cast<long long>(sampleIntake_.mostWaiting(StreamOutputType::audio)),
                           static_cast<long long>(sampleIntake_.dropped(StreamOutputType::audio)),
                           static_cast<long long>(sampleIntake_.mostWaiting(StreamOutputType::microphone)),
                           static_cast<long long>(sampleIntake_.dropped(StreamOutputType::microphone))));
  // The audio lanes have an intake of their own behind the one above, so audio can be dropped here
  // although the first intake let it through.
  engineLog().info(printed("[VID_PERFORMANCE] Audio lanes (waited at most / dropped at the limit): system=%lld/%lld mic=%lld/%lld",
                           static_cast<long long>(audioLanes_->intake().mostWaiting(StreamOutputType::audio)),
                           static_cast<long long>(audioLanes_->intake().dropped(StreamOutputType::audio)),
                           static_cast<long long>(audioLanes_->intake().mostWaiting(StreamOutputType::microphone)),
                           static_cast<long long>(audioLanes_->intake().dropped(StreamOutputType::microphone))));
  engineLog().info("[VID_PERFORMANCE] --- FRAME STATUS BREAKDOWN ---");
  // The map keeps statuses in ascending order of their value.
  for (const auto& [status, count] : s.frameStatusCounters) {
    // Negative keys stand for samples without a status and must not be cast to `FrameStatus`; they
    // are listed as "none".
    const std::string name = status >= 0 ? std::string(toString(static_cast<FrameStatus>(status))) : "none";
    engineLog().info(printed("[VID_PERFORMANCE]   - %s: %lld (%.1f%%)", name.c_str(), static_cast<long long>(count),
                             percentOf(count, received)));
  }
}

// Gathers the attempt, the lane counters, the device-event context and the watchdog's findings
// into one plain input. The judgement is left to the free function at the end.
RecordingVideoLaneHealth ScreenRecorder::makeVideoLaneHealth() const {
  VideoLaneHealthInput input;
  input.recordingSessionID = attempt_.currentRecordingSessionID;
  input.attemptNumber = currentRecordingAttemptNumber_;
  // The mode is trusted only when a capture target is known; with no target, or no mode noted at
  // the start, it is "unknown".
  input.recordingMode = attempt_.currentRecordingTargetInternal ? attempt_.recordingModeAtCaptureStart.value_or("unknown") : "unknown";
  if (attempt_.requestedWindowCaptureKind) input.requestedWindowCaptureKind = std::string(toString(*attempt_.requestedWindowCaptureKind));
  input.targetApplicationID = attempt_.captureTargetApplicationID;
  input.backingScale = attempt_.captureBackingScale;
  input.activeStreamConfiguration = attempt_.recordedStreamConfiguration;
  input.receivedVideoSampleBuffers = videoLane_.statistics().receivedVideoSampleBuffers;
  input.receivedCompleteVideoFrames = videoLane_.statistics().receivedCompleteVideoFrames;
  input.successfullyAppendedVideoFrameCount = videoLane_.statistics().successfullyAppendedVideoFrameCount;
  input.appendedIdleFrameCount = videoLane_.statistics().appendedIdleFrameCount;
  input.droppedCompleteFramesDueToBackpressure = videoLane_.statistics().droppedCompleteFramesDueToBackpressure;
  input.receivedIncompleteVideoFrames = videoLane_.statistics().receivedIncompleteVideoFrames;
  input.invalidScreenSampleBufferCount = invalidScreenSampleBufferCount();
  input.completeFramesMissingImageBuffer = videoLane_.statistics().completeFramesMissingImageBuffer;
  input.frameStatusCounters = videoLane_.statistics().frameStatusCounters;
  // One snapshot supplies both the recording's start and the first screen callback, so that the
  // delay between them is computed from matching values.
  const AudioDeviceEventContextState::Snapshot context = audioDeviceEventContextState_->snapshot();
  input.recordingStartUptimeSeconds = context.recordingStartUptimeSeconds;
  input.writerSessionStartedUptimeSeconds = videoLane_.statistics().writerSessionStartedUptimeSeconds;
  input.screenFirstCallbackUptimeSeconds = context.screenFirstCallbackUptimeSeconds;
  input.startupOutcome = firstFrameWatchdog_->outcome();
  input.displayCropFallbackAvailable = firstFrameWatchdog_->displayCropFallback().has_value();
  input.displayCropFallbackAttempted = firstFrameWatchdog_->didAttemptWindowCaptureDisplayCropFallback();
  input.displayCropFallbackFailureStage = firstFrameWatchdog_->windowCaptureFallbackFailureStage();
  // The qualification is needed: inside the class the plain name finds this member, which takes no
  // argument, and hides the free function.
  return qf::makeVideoLaneHealth(input);
}

// Adds to the health what it doesn't know itself: the writer's end state, the earlier failed start
// and the samples that admission turned away.
void ScreenRecorder::reportVideoLaneHealth(const RecordingVideoLaneHealth& health, const MovieWriter& writer) {
  VideoLaneHealthReportContext context;
  context.writerStatus = static_cast<int>(writer.status());
  // Without an error, domain and code stay unset, which keeps "no error" distinct from an error
  // whose code is 0.
  if (const auto error = writer.error()) {
    context.writerErrorDomain = error->domain;
    context.writerErrorCode = static_cast<int>(error->code);
  }
  // Ties this recording to a failed start before it: how that teardown ended, and how long this
  // start was held back for it.
  context.priorFailedStartCleanup = priorFailedStartCleanup();
  context.startGateWaitMs = startGateWaitMs();
  context.inactiveStreamSamplesIgnored = sampleAdmission_.inactiveStreamSamples();
  context.swappedStreamSamplesIgnored = sampleAdmission_.swappedOutStreamSamples();
  // The callback borrows `this` and `health` by reference, so it is usable only while this call
  // lasts and must not be stored for later.
  qf::reportVideoLaneHealth(health, context, settings_.reportHooks, [this, &health] { reportRecordingColor(health); });
}

}  // namespace qf
