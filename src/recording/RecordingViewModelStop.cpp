// The controller's stop: the single-token stop transaction, the completion of a stopped or
// interrupted recording (camera movie, recovery question, the move into the package, the first
// project document, the outcome and the hand-over to the editor) and the discard.
#include "recording/RecordingViewModel.h"

#include "capture/AudioAssetSignalAnalysis.h"
#include "recording/MicrophonePeakComparison.h"

#include "model/RecordingAudioHealthSnapshot.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/Clock.h"
#include "platform/system/Files.h"
#include "platform/system/Uuid.h"
#include "project/LookCapture.h"
#include "recording/MainThread.h"
#include "recording/RecordingAudioSignalReport.h"
#include "recording/RecordingBoundedWork.h"
#include "recording/RecordingCameraPipeline.h"
#include "recording/RecordingFunnelTelemetry.h"
#include "recording/RecordingTerminationLifecycle.h"
#include "recording/RecordingTerminationMarkerStore.h"
#include "recording/RecordingViewModelInternal.h"

#include <QPointer>
#include <QTimer>

#include <cmath>
#include <fmt/format.h>

namespace qf {

using namespace recording_controller;

namespace {

using CompletionOutcome = RecordingStopOwnedOutcome<std::monostate>;

// An unset path and a failed size query both give 0, so the result suits logs and analytics but
// cannot tell an empty file from a missing one. The error_code overload keeps a missing file from
// throwing.
std::uintmax_t fileSizeOrZero(const std::optional<std::filesystem::path>& url) {
  if (!url) return 0;
  std::error_code ec;
  auto size = std::filesystem::file_size(*url, ec);
  return ec ? 0 : size;
}

// An unset path counts as absent, and so does one whose lookup fails: the error_code overload
// reports false there instead of throwing.
bool fileExists(const std::optional<std::filesystem::path>& url) {
  std::error_code ec;
  return url && std::filesystem::exists(*url, ec);
}

// The package is this recording's, judged by what was recorded at its creation (not by the disk:
// the store's guarded removal looks at the disk itself and says when it refuses).
bool sameSessionID(const std::string& a, const std::string& b) {
  // Two spellings that parse to the same UUID match. When either side does not parse, the raw
  // texts are compared, so ids in another format still match when they are identical.
  auto left = Uuid::fromString(a);
  auto right = Uuid::fromString(b);
  return left && right ? *left == *right : a == b;
}

// Stricter than a path comparison: the project id, the standardized location and the ownership
// identity must agree. A package re-created at the same path under another identity therefore does
// not match. With no current project the answer is false. The discard uses this to decide whether
// it may delete anything.
bool describesPackage(const std::optional<ProjectStore::Paths>& current, const ProjectStore::Paths& paths) {
  return current && current->projectId == paths.projectId &&
         standardizedFileURL(current->packageURL) == standardizedFileURL(paths.packageURL) &&
         current->packageOwnershipIdentity == paths.packageOwnershipIdentity;
}

}  // namespace

// One running stop or discard. The controller holds it in activeStopTransaction_ while later
// requests may join it, and the asynchronous callbacks hold their own shared reference, so it
// outlives the moment the controller lets go of it.
struct RecordingViewModel::StopTransaction {
  RecordingStopOwnership::Token token;
  // The callbacks of the request that began the transaction and of the requests that joined it.
  // Entries may be empty functions; finishStopTransaction checks before calling.
  std::vector<std::function<void()>> waiters;
  bool isDiscard = false;
};

// Carries one completion across its asynchronous steps: camera finish, recovery question, move,
// duration probe, document, outcome. The callbacks share it through a shared_ptr, while the
// background workers get copies of the paths they need instead of the state itself.
struct RecordingViewModel::CompletionState {
  RecordingStopEnginePayload payload;
  // The movie the engine reports. Empty means nothing was saved, which sends
  // settleRecordingOutcome down its failure branch.
  std::optional<std::filesystem::path> finalURL;
  RecordingDiagnostics diagnostics;
  RecordingStopViewModelCompletionContext context;
  // Called at most once: the users of it take it out with std::exchange first, so a second failing
  // token check finds it empty and stays silent.
  std::function<void(CompletionOutcome)> done;
  // Equals finalURL, but is set only when the captured package owns that file. The recovery
  // question, the move and the project document all depend on it, so a movie from elsewhere is
  // neither moved nor given a project here.
  std::optional<std::filesystem::path> boundScreenURL;
  std::optional<std::filesystem::path> microphoneURL;
  // Set only when the whole move succeeded. While it is empty, later steps read the movie from the
  // path the engine reported.
  std::optional<ProjectStore::RelocatedAssets> relocated;
  bool relocationFailed = false;
  // Decides whether the editor opens: without a written document settleRecordingOutcome returns to
  // the control bar and explains where the recording is.
  bool projectDocumentWritten = false;
  // Turns the final receipt into a failure even though a movie exists, for example when the
  // document was written but the manifest could not be updated.
  bool projectPersistenceFailed = false;
  std::optional<std::string> projectPersistenceError;
  // Chooses the wording of the alert about a recording without a project: an unreadable length, or
  // another reason the document was not created.
  bool durationUnknown = false;
};

// The token is the right to settle this recording, and another path may take it while an
// asynchronous step is running. That is why callbacks and longer steps ask again before they
// change shared state. Without a recorder no token is current.
bool RecordingViewModel::tokenIsCurrent(const RecordingStopOwnership::Token& token) const {
  return recorder_ && recorder_->recordingStopOwnership().isCurrent(token);
}

void RecordingViewModel::logStopInvalidated(const RecordingStopOwnership::Token& token, std::string_view stage,
                                            std::string_view reason, std::string_view source) {
  const char* route = token.route == RecordingStopOwnership::Route::manual ? "manual" : "interruption";
  appLog().info("[RCA_PATH][REC_STOP_INVALIDATED]", {{"source", source}, {"route", route}, {"gen", token.generation},
                                                     {"stage", stage}, {"reason", reason}});
  hooks_.addRecordingDiagnosticBreadcrumb("recording.stop", "Recording stop invalidated",
                                          {{"source", source}, {"route", route},
                                           {"generation", static_cast<std::int64_t>(token.generation)},
                                           {"stage", stage}, {"reason", reason}});
}

// Compares ids before clearing, so a late callback of an earlier transaction cannot wipe out the
// bookkeeping of a newer one.
void RecordingViewModel::clearActiveStopTransaction(const RecordingStopOwnership::Token& token) {
  if (activeStopTransactionToken_ && activeStopTransactionToken_->id == token.id) {
    activeStopTransactionToken_.reset();
    activeStopTransaction_.reset();
  }
}

// Resets the controller's context only when it still describes the given package. If a newer
// recording has installed its own context, the call does nothing.
void RecordingViewModel::clearActiveRecordingPackageContext(const std::optional<RecordingPackageCleanupContext>& context) {
  if (context && activeRecordingPackageContext_ && isSameRecordingPackageContext(context->paths, activeRecordingPackageContext_))
    activeRecordingPackageContext_.reset();
}

// ---- Stop ----

bool RecordingViewModel::deferBehindStopOrStart(std::function<void()>& done, bool StartAttempt::*request,
                                                const char* line) {
  // A stop or discard is already running: the callback joins it and runs when
  // finishStopTransaction notifies. The joining request does not change what the running
  // transaction does, so a Discard pressed during a Stop waits for that stop. The callback is
  // moved from only on the paths that return true; on false the caller still has it.
  if (activeStopTransaction_) {
    activeStopTransaction_->waiters.push_back(std::move(done));
    return true;
  }
  // The capture is still starting and there is no recording to stop yet. The request is noted on
  // the start attempt through the member pointer, which lets Stop and Discard share this function
  // while setting different flags.
  if (startInFlight_ && phase_.phase() == RecordingFlowPhase::preparing()) {
    appLog().info(line);
    (*startInFlight_).*request = true;
    startInFlight_->stopWaiters.push_back(std::move(done));
    return true;
  }
  return false;
}

// Either joins a running stop or start, or claims the token and begins a transaction. In every
// case the callback is handed on or called, including when the request is turned down as a
// duplicate.
void RecordingViewModel::stopRecording(std::function<void()> done) {
  if (deferBehindStopOrStart(done, &StartAttempt::stopRequested,
                             "[REC_FLOW][STOP_UI] Stop requested while the capture is starting; it runs once the start settles."))
    return;
  std::optional<RecordingStopOwnership::Token> token;
  // The recorder hands out the stop token, and an empty answer means it was refused. It is not
  // even asked when nothing is being recorded; both cases end in the duplicate branch below.
  if (recorder_ && isRecording_) token = recorder_->acquireStopToken(RecordingStopOwnership::Route::manual);
  if (!token) {
    appLog().info("[RCA_PATH][REC_STOP_DUPLICATE] Ignoring duplicate stop request while stop flow is already running.");
    appLog().info("[REC_FLOW][STOP_UI]", {{"enteredFinishing", yesNo(phase_.phase() == RecordingFlowPhase::finishing())},
                                          {"duplicateStop", "YES"}});
    if (done) done();
    return;
  }
  auto transaction = std::make_shared<StopTransaction>();
  transaction->token = *token;
  transaction->waiters.push_back(std::move(done));
  // Registered before the transaction runs, so a second Stop arriving during the work below joins
  // it instead of asking for another token. It also has to be in place first because
  // performStopTransaction may finish, and clear it, before returning.
  activeStopTransaction_ = transaction;
  activeStopTransactionToken_ = *token;
  performStopTransaction(transaction);
}

// Freezes what the user sees, captures what the completion needs, asks the engine to stop and
// passes its result to completeRecordingProject. The exits from here on go through
// finishStopTransaction, except when the view model itself has been destroyed.
void RecordingViewModel::performStopTransaction(std::shared_ptr<StopTransaction> transaction) {
  const auto token = transaction->token;
  // The screen movie runs to the moment the stop claimed the token; the camera movie ends there too.
  camera_->endAt(hostTimeSeconds());
  setStopInProgress(true);
  freezeElapsedClock();
  // A copy, not a reference: the member may be cleared or replaced while the engine is stopping,
  // and the completion must keep working on the package that was active when the stop began.
  const auto packageContext = activeRecordingPackageContext_;
  transitionFlowPhase(RecordingFlowPhase::finishing(), "stopRecording started");
  appLog().info("[REC_FLOW][STOP_UI]", {{"enteredFinishing", "YES"}, {"duplicateStop", "NO"}});
  hooks_.addRecordingDiagnosticBreadcrumb("recording", "Recording stopped", {});
  appLog().debug("[MIC_LIFECYCLE] No fallback microphone finalization attempt was active.");

  // Choices such as the microphone, the camera and the look are read now, so changing a setting
  // while the movie is being finalized does not alter how this recording is described.
  RecordingStopViewModelCompletionContext context = stopCompletionContext(token, packageContext);
  // The phase change and the hooks above run other code, so ownership is confirmed once more
  // before the engine is asked. False means the token is not given back here, because it is no
  // longer this transaction's.
  if (!tokenIsCurrent(token)) return finishStopTransaction(transaction, false);

  // QPointer becomes null when the view model is destroyed, which lets a late engine callback
  // return without touching a dead object.
  QPointer<RecordingViewModel> self = this;
  recorder_->stopRecording(token, [self, transaction, context](ScreenRecorder::StopOutcome outcome) {
    if (!self) return;
    auto& c = *self;
    const auto& token = transaction->token;
    // The outcome holds either an invalidation or a value. This branch must come first, because
    // the dereference of value() further down relies on there being one.
    if (const auto* invalidated = outcome.invalidation()) {
      c.logStopInvalidated(token, invalidated->evidence.stage, invalidated->evidence.reason, "manual_stop");
      return c.finishStopTransaction(transaction, false);
    }
    if (!c.tokenIsCurrent(token)) return c.finishStopTransaction(transaction, false);
    const auto& payload = *outcome.value();
    const auto& diagnostics = payload.diagnostics;
    appLog().info("[RCA_PATH][REC_STOP_RESULT]",
                  {privateField("finalURL", payload.finalURL ? payload.finalURL->string() : "nil"),
                   {"writerStatus", static_cast<std::int64_t>(diagnostics.finalWriterStatus)},
                   {"writerError", diagnostics.writerError.value_or("nil")},
                   {"streamError", diagnostics.streamStopError.value_or("nil")}});
    c.lastRecordingDiagnostics_ = diagnostics;
    emit c.lastRecordingDiagnosticsChanged();
    if (diagnostics.terminationReason == RecordingDiagnostics::TerminationReason::duplicateStop) {
      appLog().info("[RCA_PATH][REC_STOP_DUPLICATE] ScreenRecorder is already finishing this recording. Skipping failure cleanup.");
      // This transaction still owns the token: it gives it back, so no later start is refused for good.
      return c.finishStopTransaction(transaction, true);
    }
    // Marks the entry into project completion for this session and generation. The matching
    // projectCompletionReturned mark is recorded once the document step or its shortcut is
    // through.
    c.recorder_->terminationLifecycle().recordSubstage(RecordingTerminationSubstage::projectCompletionEntered,
                                                      RecordingTerminationSubstageOutcome::entered,
                                                      token.recordingSessionID, token.generation);
    c.completeRecordingProject(payload.finalURL, diagnostics, context, payload,
                               [self, transaction](CompletionOutcome completion) {
                                 if (!self) return;
                                 self->finishStopTransaction(transaction, completion.isCompleted());
                               });
  });
}

// The common end of stop, interruption and discard. Pass release as true when this transaction
// still has to give the token back, and false when ownership was lost. Flag and transaction are
// cleared before the waiters run, so a waiter that makes a new request is not attached to this
// finished one.
void RecordingViewModel::finishStopTransaction(std::shared_ptr<StopTransaction> transaction, bool release) {
  const auto token = transaction->token;
  // Takes the list out before walking it. Each waiter runs once, and a callback that reaches the
  // transaction again cannot change the vector being iterated.
  auto notify = [transaction] {
    auto waiters = std::exchange(transaction->waiters, {});
    for (auto& waiter : waiters)
      if (waiter) waiter();
  };
  setStopInProgress(false);
  clearActiveStopTransaction(token);
  // The waiters run from the release callback rather than straight away, so one that starts a new
  // recording does so after the recorder has dealt with the old token. The bool result is ignored:
  // they are notified either way.
  if (release && tokenIsCurrent(token)) {
    recorder_->releaseStopToken(token, [notify](bool) { notify(); });
    return;
  }
  // The token is no longer this transaction's: the path that took it settles the recording.
  notify();
}

// ---- Interruption ----

void RecordingViewModel::handleUnexpectedStreamStop(const RecordingStopOwnership::Token& token) {
  // A notice for a recording whose token has since been replaced is dropped, so it cannot freeze
  // the clock or change the phase of a newer recording.
  if (!tokenIsCurrent(token)) return;
  camera_->endAt(hostTimeSeconds());
  freezeElapsedClock();
  // The engine's own stop owns the token; the controller's bookkeeping follows it so a Stop or
  // Discard pressed meanwhile joins instead of asking for another.
  auto transaction = std::make_shared<StopTransaction>();
  // The token comes from the engine instead of being acquired here. There are no waiters yet; they
  // are added by deferBehindStopOrStart when the user presses Stop or Discard in the meantime.
  transaction->token = token;
  activeStopTransaction_ = transaction;
  activeStopTransactionToken_ = token;
  setStopInProgress(true);
  transitionFlowPhase(RecordingFlowPhase::finishing(), "unexpected stream stop admitted");
  hooks_.addRecordingDiagnosticBreadcrumb("recording", "Recording interrupted", {});
}

// Second half of an interruption: the engine has finished its file and the shared completion takes
// over. It uses the same completeRecordingProject as a manual stop, so the recovery question and
// the hand-over work the same way.
void RecordingViewModel::handleInterruptedRecordingFinalized(const RecordingStopEnginePayload& payload) {
  if (!tokenIsCurrent(payload.token)) return;
  // Normally handleUnexpectedStreamStop has already set up the transaction. If it has not, or the
  // active one belongs to another token, it is run now so that the completion has a transaction to
  // finish.
  if (!activeStopTransaction_ || activeStopTransaction_->token.id != payload.token.id) handleUnexpectedStreamStop(payload.token);
  // Read after the call above, which may have just replaced the active transaction.
  auto transaction = activeStopTransaction_;
  lastRecordingDiagnostics_ = payload.diagnostics;
  emit lastRecordingDiagnosticsChanged();
  RecordingStopViewModelCompletionContext context = stopCompletionContext(payload.token, activeRecordingPackageContext_);
  // Kept while the interrupted recording is being completed and reset in the callback below,
  // before the transaction ends.
  pendingInterruptedCompletionContext_ = context;
  QPointer<RecordingViewModel> self = this;
  completeRecordingProject(payload.finalURL, payload.diagnostics, context, payload,
                           [self, transaction](CompletionOutcome completion) {
                             if (!self) return;
                             self->pendingInterruptedCompletionContext_.reset();
                             self->finishStopTransaction(transaction, completion.isCompleted());
                           });
}

// Asks whether to keep a recording that ended abnormally. The text differs for an interrupted
// stream and for a finalization that failed. The answer is true for keeping it, and deleting takes
// an explicit press of the second button.
void RecordingViewModel::presentRecordingRecoveryAlert(const RecordingDiagnostics& diagnostics,
                                                       std::function<void(bool)> answer) {
  const bool interrupted = diagnostics.wasInterrupted();
  const std::string tail =
      "\n\nRecover Recording is recommended and is the default. It opens the partial recording in the editor so you can "
      "review what was saved.\n\nDiscard Recording permanently deletes the partial recording. Quillframe will return to "
      "the control bar, where you can report this issue to support.";
  RecordingAlert alert;
  if (interrupted) {
    alert.title = "Recording Interrupted";
    alert.text = std::string("The system interrupted the screen capture session unexpectedly.\n\n") +
                 (diagnostics.didRecoverPartialMedia ? "Quillframe recovered a playable partial recording after the interruption."
                                                     : "Quillframe preserved the recording up to the interruption.") +
                 tail;
  } else {
    alert.title = "Partial Recording Recovered";
    alert.text = "Quillframe couldn't finalize the recording normally.\n\nQuillframe recovered a playable partial recording "
                 "for you to review." + tail;
  }
  // The order is part of the logic: the callback below reads position 0 as recover and position 1
  // as discard.
  alert.buttons = {"Recover Recording", "Discard Recording"};
  alert.identifier = "recording.alert.recovery";
  const bool recovered = diagnostics.didRecoverPartialMedia;
  alerts_.present(alert, host_.alertParentWindow(), [answer = std::move(answer), recovered](int position) {
    const char* choice = position == 0 ? "recover" : position == 1 ? "discard" : "recover_unexpected_dismissal";
    appLog().info("[RECOVERY_ATTEMPT]", {{"userChoice", choice}, {"recoveredPartial", yesNo(recovered)}});
    // Anything but the discard button keeps the recording. For example, an alert closed without a
    // choice that reports position -1 is logged as recover_unexpected_dismissal and answers true.
    answer(position != 1);
  });
}

// ---- Completion ----

void RecordingViewModel::completeRecordingProject(std::optional<std::filesystem::path> finalURL,
                                                  RecordingDiagnostics diagnostics,
                                                  RecordingStopViewModelCompletionContext context,
                                                  RecordingStopEnginePayload payload,
                                                  std::function<void(CompletionOutcome)> done) {
  // The parameters move into shared state because the rest runs in callbacks after this function
  // has returned. The token is checked again between steps, and a failed check ends the completion
  // as invalidated, naming the stage where that was noticed.
  auto state = std::make_shared<CompletionState>();
  state->payload = std::move(payload);
  state->finalURL = std::move(finalURL);
  state->diagnostics = std::move(diagnostics);
  state->context = std::move(context);
  state->done = std::move(done);
  const auto token = state->context.token;
  QPointer<RecordingViewModel> self = this;
  // Ends the completion as `invalidated` when the token is no longer current.
  auto check = [self, state](std::string_view stage) {
    if (self && self->tokenIsCurrent(state->context.token)) return true;
    // Emptying the stored callback first means it runs once, even if several steps notice the lost
    // token.
    auto done = std::exchange(state->done, nullptr);
    if (done)
      done(CompletionOutcome::invalidated(state->context.token,
                                          {std::string(stage), std::string(RecordingStopInvalidationEvidence::kStopTokenNotCurrent)}));
    return false;
  };

  if (!check("view_model_entry")) return;
  lastRecordingDiagnostics_ = state->diagnostics;
  emit lastRecordingDiagnosticsChanged();
  const auto& package = state->context.recordingPackageContext;
  // Only a file the captured package owns may be moved or bound to the project. A refused movie
  // keeps its finalURL, so it is not treated as a missing recording: relocateAndLoad skips the
  // move and marks the project as not persisted.
  if (package && package->ownsScreenFile(state->finalURL)) state->boundScreenURL = state->finalURL;
  else if (state->finalURL)
    projectLog().error("[PROJECT] Refused recording completion asset because it was not bound to the captured package.");
  host_.hideRecordingHighlight();
  if (!check("hide_recording_highlight")) return;

  // Continues once the camera movie is settled, either directly when no writer was running or from
  // the writer's callback. It runs on after a failed or timed-out camera too, because the screen
  // movie is worth keeping without it.
  auto afterCamera = [self, state, check]() {
    if (!self) return;
    auto& c = *self;
    const auto& counters = c.camera_->counters();
    appLog().info(fmt::format("[CAMERA_FINAL_STATS] recv={} app={} dropNotReady={} buffered={} drainedApp={} "
                              "drainedDrop={} gaps={} maxGapMs={:.1f} peakBuf={}",
                              counters.receivedTotal, counters.appendedTotal, counters.droppedNotReadyTotal,
                              counters.bufferedTotal, counters.drainedAppendedTotal, counters.drainedDroppedTotal,
                              counters.largeGapEventsTotal, counters.maxGapMS, counters.peakBufferDepth));
    if (counters.bufferClampedDropTotal > 0)
      appLog().info("[CAMERA_BUFFER]", {{"clampDroppedTotal", counters.bufferClampedDropTotal}});
    // Comes after the writer has finished, failed or timed out. Releasing the camera earlier would
    // take it away from a movie still being closed.
    c.releaseCameraResources(CameraPreferencePolicy::ReleaseReason::recordingFinished);
    if (!check("debug_before_fallback_wait") || !check("fallback_microphone_finish")) return;
    // The microphone travels inside the screen movie: no separate microphone file to wait for.
    const auto& package = state->context.recordingPackageContext;
    c.hooks_.captureAnalyticsEvent(
        "mic_fallback_stop_skipped",
        {{"attempt_number", state->context.attemptNumber},
         {"recording_session_id", state->diagnostics.recordingSessionID.value_or("unknown")},
         {"include_mic", state->context.microphoneRequested},
         {"recorder_present", false},
         {"recorder_recording", false},
         {"mic_output_url_set", package && package->microphoneURL.has_value()}});
    appLog().debug("[MIC_LIFECYCLE] No fallback microphone finalization attempt was active.");
    // The path is taken over only when a file is really there. Otherwise it stays empty and the
    // move below treats the microphone as not recorded.
    if (package && fileExists(package->microphoneURL)) state->microphoneURL = package->microphoneURL;

    // The question is asked only for an abnormal end that left a movie belonging to the package. A
    // normal end, or an abnormal one without such a movie, goes straight on; in the latter case
    // relocateAndLoad skips the move and settles the outcome.
    if (!(state->diagnostics.endedAbnormally() && state->boundScreenURL)) return c.relocateAndLoad(state);
    if (!check("debug_before_recovery_prompt")) return;
    // The alert can stay open for a long time, so the token is checked again before the answer is
    // acted on.
    c.presentRecordingRecoveryAlert(state->diagnostics, [self, state, check](bool recover) {
      if (!self || !check("recovery_prompt")) return;
      auto& c = *self;
      const auto& d = state->diagnostics;
      c.hooks_.captureAnalyticsEvent(recover ? "recording_recovery_accepted" : "recording_recovery_declined",
                                     {{"recording_session_id", d.recordingSessionID.value_or("unknown")},
                                      {"stream_stop_error_domain", d.streamStopErrorDomain.value_or("none")},
                                      {"stream_stop_error_code", d.streamStopErrorCode.value_or(-1)},
                                      {"did_recover_partial_media", d.didRecoverPartialMedia},
                                      {"termination_reason", std::string(toString(d.terminationReason))},
                                      {"recovery_cause", d.wasInterrupted() ? "stream_interruption" : "finalization_failure"}});
      if (recover) return c.relocateAndLoad(state);
      // Passing a reason other than empty or in_progress makes settleDiscardCleanup delete the
      // package itself. The reason also records whether an interrupted or a badly finalized
      // recording was declined.
      c.settleDiscardCleanup(state->context.recordingPackageContext,
                             d.wasInterrupted() ? "interrupted_recovery_declined" : "partial_recovery_declined",
                             d.wasInterrupted() ? "user discarded interrupted recording"
                                                : "user discarded recovered partial recording");
      // The diagnostics stay available after the discard, with the flag telling that the user
      // threw the recording away. That keeps enough information for reporting the problem from the
      // control bar.
      c.lastRecordingError_ = d;
      c.lastRecordingErrorWasDiscarded_ = true;
      emit c.lastRecordingErrorChanged();
      if (!check("recovery_decline") || !check("debug_before_acknowledgement")) return;
      // The receipt says cancelled rather than failed: the media was recoverable and the user
      // chose not to keep it.
      RecordingTerminationTerminalPersistenceRequest request;
      request.outcome = RecordingTerminationTerminalOutcome::cancelled;
      request.sessionID = state->context.token.recordingSessionID;
      request.operationGeneration = state->context.token.generation;
      // The marker goes once its receipt is written; a marker left behind refuses the next arm.
      if (c.terminalPersistence_(request))
        c.recorder_->terminationLifecycle().completeRecording(request.sessionID, request.operationGeneration);
      c.captureCameraForActiveRecording_ = false;
      // Declining is still a finished completion. Reporting completed makes finishStopTransaction
      // release the token, so the next recording can start.
      if (auto done = std::exchange(state->done, nullptr)) done(CompletionOutcome::completed({}));
    });
  };

  // Without a running camera writer there is no file to wait for and the completion goes on at
  // once.
  if (camera_->isWriterWriting()) {
    if (!check("debug_before_camera_finish")) return;
    // The answer has three states: empty when the timeout passed, true when the movie was
    // finished, false when the writer failed. They are logged apart, but the last two cases differ
    // from a timeout only in the log.
    camera_->finishWriter(timeouts_.cameraFinishSeconds, [self, state, check, afterCamera](std::optional<bool> completed) {
      if (!self || !check("camera_writer_finish")) return;
      auto& c = *self;
      const auto& package = state->context.recordingPackageContext;
      const auto cameraURL = package ? package->cameraURL : std::nullopt;
      appLog().notice(fmt::format("--- [CHECKPOINT 4B] CAMERA WRITER FINISHED. Status: {}, File size: {} bytes",
                                  !completed ? "timed_out" : *completed ? "completed" : "failed", fileSizeOrZero(cameraURL)));
      if (completed && *completed) {
        appLog().info("SUCCESS: Finished writing camera file", {privateField("path", cameraURL ? cameraURL->string() : "N/A")});
      } else {
        appLog().error(completed ? "FAILURE: Camera asset writer failed."
                                 : "FAILURE: Camera asset writer did not finish in time; going on without the camera movie.");
        // The controller's camera path is dropped only while the host still shows this package, so
        // a project opened in the meantime keeps its own path.
        if (package && isSameRecordingPackage(c.host_.currentProjectPaths(), package->paths)) c.cameraOutputURL_.reset();
      }
      afterCamera();
    });
    return;
  }
  afterCamera();
}

// Moves the recorded files to their places inside the package, then continues to the duration
// probe. When there is no bound movie or the package is no longer the one created for it, the move
// is skipped and afterMove settles the recording without a project.
void RecordingViewModel::relocateAndLoad(std::shared_ptr<CompletionState> state) {
  QPointer<RecordingViewModel> self = this;
  auto check = [self, state](std::string_view stage) {
    if (self && self->tokenIsCurrent(state->context.token)) return true;
    if (auto done = std::exchange(state->done, nullptr))
      done(CompletionOutcome::invalidated(state->context.token,
                                          {std::string(stage), std::string(RecordingStopInvalidationEvidence::kStopTokenNotCurrent)}));
    return false;
  };
  const auto& package = state->context.recordingPackageContext;
  // Shared by both ways through this function, after a move (successful or not) and when none was
  // attempted, which is why it tests the conditions again itself.
  auto afterMove = [self, state, check]() {
    if (!self) return;
    auto& c = *self;
    const auto& package = state->context.recordingPackageContext;
    // The identity is tested again although it held before the move: the package may have been
    // replaced on disk while the files were being moved, and a project must not be written into
    // someone else's package.
    if (state->boundScreenURL && package && packageIdentityHolds(package->paths)) {
      if (!check("debug_before_project_load")) return;
      return c.loadDurationAndCreateProject(state, 0);
    }
    if (!check("project_completion_return")) return;
    // Closes the completion stage without a project. With a bound movie this counts as a
    // persistence failure, because the package's identity was lost; with no bound movie the step
    // was simply not needed.
    c.recorder_->terminationLifecycle().recordSubstage(
        RecordingTerminationSubstage::projectCompletionReturned,
        state->boundScreenURL ? RecordingTerminationSubstageOutcome::failed : RecordingTerminationSubstageOutcome::notNeeded,
        state->context.token.recordingSessionID, state->context.token.generation,
        state->boundScreenURL ? RecordingTerminationSubstageDetails{.failureReason = RecordingTerminationFailureReason::persistenceFailed}
                              : RecordingTerminationSubstageDetails{});
    // A movie without a project counts as a persistence failure. Without a movie the flag stays
    // false, so the receipt later names the recording failure and not the project.
    state->projectPersistenceFailed = state->finalURL.has_value();
    c.settleRecordingOutcome(state);
  };
  if (!(state->boundScreenURL && package && packageIdentityHolds(package->paths))) return afterMove();
  if (!check("debug_before_relocation")) return;
  struct Move {
    // Starts as an error, so a Move that was never filled in cannot be read as a successful move.
    ProjectStore::Result<ProjectStore::RelocatedAssets> result = std::unexpected(ProjectStore::Failure{std::string("not run")});
  };
  // The worker gets copies of the paths. It runs while the controller goes on, so it must not read
  // the shared completion state.
  const auto paths = package->paths;
  const auto screen = *state->boundScreenURL;
  const auto camera = package->cameraURL;
  const auto microphone = state->microphoneURL;
  const auto cursor = package->cursorDataURL;
  // The cursor file the engine reports takes precedence; the path planned in the package is used
  // when the engine reports none.
  const std::optional<std::filesystem::path> engineCursor =
      state->payload.cursorDataURL ? state->payload.cursorDataURL : std::optional(cursor);
  // The move touches the disk and may be slow, so it runs as bounded work. The callback receives
  // an empty optional when the time limit passes, which is handled like a failed move.
  runBoundedWork<Move>(
      "relocate-recorded-assets", timeouts_.relocationSeconds,
      [paths, screen, camera, microphone, engineCursor]() -> Move {
        ProjectStore::RelocatedAssets assets{paths, paths.screenRecordingURL, {}, {}, {}};
        auto movedScreen = ProjectStore::relocateAssets(screen, paths.screenRecordingURL);
        if (!movedScreen) return {std::unexpected(movedScreen.error())};
        // The screen movie is required, so an empty result is turned into an error. For camera,
        // microphone and cursor an empty result is accepted and just leaves that asset unset.
        if (!*movedScreen) return {std::unexpected(ProjectStore::Failure{ProjectStore::StoreError::missingScreenRecording})};
        assets.screenURL = **movedScreen;
        auto movedCamera = ProjectStore::relocateAssets(camera, paths.cameraRecordingURL);
        if (!movedCamera) return {std::unexpected(movedCamera.error())};
        assets.cameraURL = *movedCamera;
        auto movedMicrophone = ProjectStore::relocateAssets(microphone, paths.microphoneRecordingURL);
        if (!movedMicrophone) return {std::unexpected(movedMicrophone.error())};
        assets.microphoneURL = *movedMicrophone;
        auto movedCursor = ProjectStore::relocateAssets(engineCursor, paths.cursorDataURL);
        if (!movedCursor) return {std::unexpected(movedCursor.error())};
        assets.cursorDataURL = *movedCursor;
        return {std::move(assets)};
      },
      [self, state, check, afterMove](std::optional<Move> move) {
        if (!self || !check("asset_relocation")) return;
        auto& c = *self;
        // Two different failures share this branch: an empty move is a timeout and has no error to
        // read, while an empty result carries the store's message. Testing the outer optional
        // first keeps the inner one from being dereferenced when there is none.
        if (!move || !move->result) {
          // Logged and told: the recording stays where it was written, and the project uses it there.
          const std::string why = !move ? "the move did not finish in time" : move->result.error().message();
          projectLog().error("[PROJECT] Failed to move recorded media into the package", {{"error", why}});
          c.hooks_.addRecordingDiagnosticBreadcrumb("recording", "Recorded media move failed",
                                                    {{"error", telemetrySafeText(why)}});
          state->relocationFailed = true;
          c.alerts_.present({"Recording Files Could Not Be Moved",
                             "Quillframe couldn't move all recorded files into the project package (" + why +
                                 "). The recording was kept where it was written.",
                             {"OK"}, RecordingAlert::Style::warning, "recording.alert.relocationFailed"},
                            c.host_.alertParentWindow(), {});
        } else {
          state->relocated = move->result.value();
          const auto& assets = *state->relocated;
          // The controller's paths follow the files only while the host still shows this package.
          // Otherwise they would point the currently open project at another recording's camera
          // and microphone.
          if (isSameRecordingPackage(c.host_.currentProjectPaths(), assets.paths)) {
            c.cameraOutputURL_ = assets.cameraURL;
            c.microphoneOutputURL_ = assets.microphoneURL;
            // Unlike the camera and microphone paths, which are overwritten even with nothing, the
            // cursor path is replaced only when a file was moved. Listeners are told only in that
            // case.
            if (assets.cursorDataURL) {
              c.latestCursorDataURL_ = assets.cursorDataURL;
              emit c.latestCursorDataURLChanged();
            }
            projectLog().info("[RCA_PATH][RELOCATED_ASSETS]",
                              {privateField("screen", assets.screenURL.string()),
                               privateField("cursor", assets.cursorDataURL ? assets.cursorDataURL->string() : "nil"),
                               privateField("camera", assets.cameraURL ? assets.cameraURL->string() : "nil"),
                               privateField("mic", assets.microphoneURL ? assets.microphoneURL->string() : "nil")});
          }
        }
        // Reads the movie at its new place, or at the original one when the move failed. It is
        // started after the move so the analysis does not hold a path that is about to change, and
        // the completion does not wait for its result.
        c.analyzeRecordingAudioSignal(state->relocated ? state->relocated->screenURL : *state->boundScreenURL,
                                      state->diagnostics, state->context.microphoneRequested);
        afterMove();
      });
}

// Analyzes the movie on its own thread and reports back on the main thread. The movie path and
// diagnostics are taken by value because the thread outlives this call and the completion state
// may be gone by then.
void RecordingViewModel::analyzeRecordingAudioSignal(std::filesystem::path movie, RecordingDiagnostics diagnostics,
                                                     bool microphoneRequested) {
  QPointer<RecordingViewModel> self = this;
  startDetachedThread("recording-audio-signal", [self, movie = std::move(movie), diagnostics = std::move(diagnostics),
                                                 microphoneRequested]() mutable {
    // Only the path is used on the worker. The view model pointer is just carried along and tested
    // after the hop to the main thread, where the object lives.
    auto report = std::make_shared<AudioSignalHealthReport>(AudioSignalHealthAnalyzer::analyzeScreenAsset(movie));
    postToMainThread([self, report, diagnostics = std::move(diagnostics), microphoneRequested] {
      if (self) self->compareMicrophonePeaks(*report, diagnostics, microphoneRequested);  // else dropped unreported
    });
  });
}

// Joins the analyzed signal with what was noted during the recording: whether a notice was shown,
// and whether notices were enabled, for this session. Diagnostics without a session id are looked
// up and reported as unknown.
void RecordingViewModel::compareMicrophonePeaks(const AudioSignalHealthReport& report, const RecordingDiagnostics& diagnostics,
                                                bool microphoneRequested) {
  const std::string session = diagnostics.recordingSessionID.value_or("unknown");
  reportFinalAudioSignal({report, diagnostics, microphoneRequested, notices_.wasShownFor(session),
                          notices_.wasEnabledFor(session)},
                         {hooks_.captureAnalyticsEvent, hooks_.addRecordingDiagnosticBreadcrumb,
                          hooks_.captureRecordingAudioSilence});
}

// Reads the movie's length, which the first document needs. Called with attempt 0, and once more
// with attempt 1 when the first try gives nothing; after that createInitialProjectDocument runs
// with or without a length.
void RecordingViewModel::loadDurationAndCreateProject(std::shared_ptr<CompletionState> state, int attempt) {
  const auto movie = state->relocated ? state->relocated->screenURL : *state->finalURL;
  QPointer<RecordingViewModel> self = this;
  // The callback's value has two layers: an empty outer optional means the probe timed out, an
  // empty inner one means it finished but found no usable length. The error text below tells the
  // two apart.
  runBoundedWork<std::optional<double>>(
      "recording-duration", timeouts_.durationLoadSeconds,
      [movie]() -> std::optional<double> {
        auto duration = MovieAsset(movie).loadDuration();
        if (!duration) return std::nullopt;
        const double seconds = duration->seconds();
        // NaN, infinity, zero and negative lengths are treated as unreadable. A movie reporting
        // 0.0 seconds therefore gives nothing and is probed again, while 0.5 is accepted.
        return std::isfinite(seconds) && seconds > 0 ? std::optional(seconds) : std::nullopt;
      },
      [self, state, attempt](std::optional<std::optional<double>> loaded) {
        if (!self) return;
        auto& c = *self;
        // The probe may have taken until its time limit, so the token is checked before a retry is
        // scheduled or a document is written.
        if (!c.tokenIsCurrent(state->context.token)) {
          if (auto done = std::exchange(state->done, nullptr))
            done(CompletionOutcome::invalidated(state->context.token,
                                                {"asset_duration", std::string(RecordingStopInvalidationEvidence::kStopTokenNotCurrent)}));
          return;
        }
        std::optional<double> duration = loaded ? *loaded : std::nullopt;
        if (!duration && attempt == 0) {
          // A movie whose length does not read yet is asked again once before anything is decided.
          projectLog().info("[PROJECT] Recording duration not readable yet; probing again.");
          // Seconds become whole milliseconds, so a delay of 0.25 would give 250. Passing the view
          // model as context ties the timer to its lifetime, and the retry passes attempt 1, which
          // keeps it from repeating.
          QTimer::singleShot(static_cast<int>(c.timeouts_.durationRetryDelaySeconds * 1000), &c, [self, state] {
            if (self) self->loadDurationAndCreateProject(state, 1);
          });
          return;
        }
        c.createInitialProjectDocument(state, duration,
                                       duration ? std::nullopt
                                                : std::optional<std::string>(loaded ? "The recording's duration could not be read."
                                                                                    : "Reading the recording's duration timed out."));
      });
}

// Writes the first project document and then brings the manifest up to date. Failures do not stop
// the flow: they are collected in error and in the state's flags, and settleRecordingOutcome
// decides what the user sees. The package context is set here, since relocateAndLoad leads this
// way only when it is.
void RecordingViewModel::createInitialProjectDocument(std::shared_ptr<CompletionState> state, std::optional<double> duration,
                                                      std::optional<std::string> durationError) {
  const auto& paths = state->context.recordingPackageContext->paths;
  std::optional<std::string> error = durationError;
  if (!duration) state->durationUnknown = true;
  if (duration && !error) {
    // Tested right before writing, because time has passed since the move and the package
    // directory could have been replaced during the duration probe.
    if (!packageIdentityHolds(paths)) error = ProjectStore::Failure{ProjectStore::StoreError::packageOwnershipLost}.message();
  }
  if (duration && !error) {
    auto document = EditorDocument::makeInitial(std::nullopt, state->payload.generatedZoomRegions, *duration);
    const auto& look = state->context.look;
    auto settings = makeSettingsSnapshot(look.settings, document.settings);
    // Settings that cannot be turned into a snapshot leave the recording without a document,
    // rather than with one that silently lacks the chosen look.
    if (!settings) {
      error = settings.error().message();
    } else {
      document.settings = *settings;
      document.zoomEffectsEnabled = look.settings.zoomEffectsEnabled;
      document.appliedLook = look;
      // Both halves of the stored project begin as the same document, so at this point they do not
      // differ.
      auto saved = ProjectStore::saveProjectDocument(ProjectStore::ProjectDocument{document, document}, paths.projectDocumentURL);
      if (!saved) error = saved.error().message();
      else state->projectDocumentWritten = true;
    }
  }
  if (error) projectLog().error("[PROJECT] Failed to create initial project document", {{"error", *error}});

  bool manifestWritten = false;
  // The manifest is touched only after the document exists. If it cannot be read, nothing here
  // sets error, but manifestWritten stays false and the project still counts as not persisted.
  if (state->projectDocumentWritten) {
    if (auto manifest = ProjectStore::readManifest(paths.manifestURL)) {
      manifest->lastModifiedAt = currentDate();
      const auto& d = state->diagnostics;
      // Guards against writing one recording's health data into another's manifest. The project id
      // must be present and equal, the manifest path is compared only when given, and the session
      // id must be present on both sides or on neither. Example: a manifest with a session and
      // diagnostics without one is a mismatch. Comparing presence first also protects the
      // dereference in the last line.
      const bool mismatch =
          !d.recordingProjectID || *d.recordingProjectID != paths.projectId ||
          (d.recordingManifestURL && standardizedFileURL(d.recordingManifestURL->path) != standardizedFileURL(paths.manifestURL)) ||
          manifest->recordingSessionID.has_value() != d.recordingSessionID.has_value() ||
          (manifest->recordingSessionID && !sameSessionID(*manifest->recordingSessionID, *d.recordingSessionID));
      if (d.recordingAudioHealth) {
        // A mismatch leaves out the health data but does not cancel the update: the manifest is
        // still written with its new modification time.
        if (!mismatch) {
          if (auto snapshot = RecordingAudioHealthSnapshot::decode(*d.recordingAudioHealth)) {
            // The session id is taken from the decoded snapshot, so the id and the health data
            // stored together come from the same source.
            manifest->recordingSessionID = snapshot->recordingSessionID;
            manifest->recordingAudioHealth = snapshot->toJson();
          } else {
            projectLog().error("[PROJECT] Skipped an audio-health snapshot that does not read",
                               {{"error", snapshot.error().message()}});
          }
        } else {
          projectLog().error("[PROJECT] Skipped audio-health retry for a non-matching recording project.");
          hooks_.addRecordingDiagnosticBreadcrumb("recording.audio_health", "Skipped audio health retry for project mismatch",
                                                  {{"reason", "recording_project_mismatch"}});
        }
      }
      if (d.recordingPointerHealth) {
        if (!mismatch) manifest->recordingPointerHealth = d.recordingPointerHealth;
        else projectLog().error("[PROJECT] Skipped pointer-health retry for a non-matching recording project.");
      }
      std::optional<std::string> manifestError;
      // Checked again directly before this write, separately from the check before the document,
      // since each write could otherwise land in a replaced package.
      if (!packageIdentityHolds(paths)) manifestError = ProjectStore::Failure{ProjectStore::StoreError::packageOwnershipLost}.message();
      else if (auto written = ProjectStore::writeManifest(*manifest, paths.manifestURL); !written)
        manifestError = written.error().message();
      if (manifestError) {
        projectLog().error("[PROJECT] Failed to persist recording correlation in manifest", {{"error", *manifestError}});
        hooks_.addRecordingDiagnosticBreadcrumb("recording.correlation", "Could not persist recording correlation",
                                                {{"error", telemetrySafeText(*manifestError)}});
        error = manifestError;
      } else {
        // The host's copy in memory changes only after the file was written, and only when this
        // package is still the open project, so memory and disk do not drift apart.
        manifestWritten = true;
        if (isSameRecordingPackage(host_.currentProjectPaths(), paths)) host_.setCurrentProjectManifest(*manifest);
      }
    }
    projectLog().info("[PROJECT] Created initial project document", {privateField("package", paths.packageURL.filename().string())});
  }
  state->projectPersistenceError = error;
  // Success needs the document, the manifest and no error together. Example: the document is saved
  // but the manifest does not read, so manifestWritten is false and the result is a failure even
  // though error is empty.
  state->projectPersistenceFailed = state->finalURL && !(state->projectDocumentWritten && manifestWritten && !error);
  // Losing the token here does not undo the files already written; it only keeps this path from
  // reporting or settling a recording that now belongs to another.
  if (!tokenIsCurrent(state->context.token)) {
    if (auto done = std::exchange(state->done, nullptr))
      done(CompletionOutcome::invalidated(state->context.token,
                                          {"project_completion_return", std::string(RecordingStopInvalidationEvidence::kStopTokenNotCurrent)}));
    return;
  }
  RecordingTerminationSubstageDetails details;
  // The two details are independent. With a manifest that could not be read there is no error
  // text, so errorPresent is false while the failure reason is still persistenceFailed.
  details.errorPresent = error.has_value();
  if (state->projectPersistenceFailed) details.failureReason = RecordingTerminationFailureReason::persistenceFailed;
  recorder_->terminationLifecycle().recordSubstage(
      RecordingTerminationSubstage::projectCompletionReturned,
      !state->finalURL                  ? RecordingTerminationSubstageOutcome::notNeeded
      : state->projectPersistenceFailed ? RecordingTerminationSubstageOutcome::failed
                                        : RecordingTerminationSubstageOutcome::completed,
      state->context.token.recordingSessionID, state->context.token.generation, details);
  QPointer<RecordingViewModel> self = this;
  // The outcome is settled through the main thread's queue, and settleRecordingOutcome checks the
  // token again itself because ownership may change in between.
  postToMainThread([self, state] {
    if (self) self->settleRecordingOutcome(state);
  });
}

// Turns the collected results into what the user sees. There are three endings: no movie, a movie
// without a project document, and a movie handed over to the editor. They all end in
// finishRecordingCompletion, which writes the receipt and reports back.
void RecordingViewModel::settleRecordingOutcome(std::shared_ptr<CompletionState> state) {
  // A lost token skips the interface changes. finishRecordingCompletion makes the same check and
  // reports the completion as invalidated.
  if (!tokenIsCurrent(state->context.token)) return finishRecordingCompletion(state);
  const auto& package = state->context.recordingPackageContext;
  // Two separate questions: whether the host still shows this package, and whether the controller
  // still tracks it as the active recording. The first guards window and project changes, the
  // second the recording flags, so work for an old recording does not disturb a newer one.
  const bool currentProject = package && isSameRecordingPackage(host_.currentProjectPaths(), package->paths);
  const bool activePackage = package && isSameRecordingPackageContext(package->paths, activeRecordingPackageContext_);
  if (activePackage) {
    setIsRecording(false);
    setIsPaused(false);
    if (currentProject) pendingRecordingBootstrapScreenURL_.reset();
  }
  // The elapsed clock was frozen when the stop began, so the time spent finalizing and waiting for
  // the user's answer is not meant to count.
  const double duration = elapsedSeconds();
  const auto& d = state->diagnostics;

  if (!state->finalURL) {
    // Reads the session id out of a health snapshot without relying on its shape: a missing
    // snapshot, a non-object or a value that is not a string gives nothing.
    const auto snapshotSession = [](const std::optional<Json>& snapshot) -> std::optional<std::string> {
      if (!snapshot || !snapshot->is_object()) return std::nullopt;
      auto found = snapshot->find("recordingSessionID");
      return found != snapshot->end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
    };
    // Session and project ids are handed over from several sources, because a recording that
    // failed early may have filled in only some of them.
    hooks_.captureAnalyticsEvent(
        "recording_failed",
        RecordingFunnelTelemetry::failedProperties(
            d, duration,
            {d.recordingSessionID, snapshotSession(d.recordingAudioHealth), snapshotSession(d.recordingPointerHealth),
             recorder_ ? recorder_->currentRecordingSessionID() : std::nullopt},
            {d.recordingProjectID, package ? std::optional(package->paths.projectId) : std::nullopt}));
    lastRecordingErrorWasDiscarded_ = false;
    lastRecordingError_ = d;
    emit lastRecordingErrorChanged();
    if (package) {
      // No final movie does not mean nothing is left. The package is removed only when the
      // diagnostics do not describe a usable partial recording; otherwise it stays on disk.
      if (!d.isUsablePartialRecording()) {
        ProjectStore::removeOwnedPartialPackage(package->paths);
      } else {
        projectLog().info("[PROJECT] Preserving interrupted recording package",
                          {privateField("path", package->paths.packageURL.string()), {"screenPolicy", "YES"},
                           {"fallbackMicPending", "NO"}});
      }
    }
    if (currentProject) host_.clearCurrentProject();
    clearActiveRecordingPackageContext(package);
    // Goes through the failed phase before returning to idle, so observers of the phase see the
    // failure. The detail is the writer's error, then the stream's, then unknown.
    transitionFlowPhase(RecordingFlowPhase::failed(std::string(RecordingFlowPhase::kRecordingFinalizeFailed)),
                        d.writerError.value_or(d.streamStopError.value_or("unknown")));
    transitionFlowPhase(RecordingFlowPhase::idle(), "recording failure cleanup");
    if (currentProject) host_.showWindow(AppState::Role::controlBar);
    return finishRecordingCompletion(state);
  }

  const auto movie = state->relocated ? state->relocated->screenURL : *state->finalURL;
  const bool interrupted = d.wasInterrupted();
  // The microphone artifact check first, then the funnel event of the movie.
  const bool microphoneRequested = state->context.microphoneRequested;
  const bool streamCapturedMicrophone = state->context.streamCapturedMicrophone;
  // The moved microphone file is used when there is one, otherwise the file found before the move.
  // The properties are computed once and shared by the log, the breadcrumb and both analytics
  // events.
  const auto artifact = RecordingFunnelTelemetry::microphoneArtifactProperties(
      d, {state->context.attemptNumber, microphoneRequested, streamCapturedMicrophone,
          state->relocated && state->relocated->microphoneURL ? state->relocated->microphoneURL : state->microphoneURL});
  // A property that does not hold a boolean is read as false, so the log line does not depend on
  // the type of each value.
  const auto flag = [&](std::string_view key) {
    const bool* value = artifact.at(std::string(key)).boolean();
    return value && *value;
  };
  appLog().info("[MIC_ARTIFACT] completion",
                {{"includeMic", yesNo(microphoneRequested)},
                 {"outputURLSet", yesNo(flag("mic_output_url_set"))},
                 {"fileExists", yesNo(flag("mic_artifact_exists"))},
                 {"fileSize", static_cast<std::int64_t>(artifact.at("mic_artifact_size_bytes").number().value_or(0))},
                 {"streamCaptureMic", yesNo(streamCapturedMicrophone)},
                 {"micWriterInput", yesNo(d.microphoneAudio.writerInputAccepted)}});
  hooks_.addRecordingDiagnosticBreadcrumb("recording.mic_artifact", "Checked microphone recording artifact", artifact);
  // The breadcrumb above is left for each saved movie, but the analytics event is sent only when
  // the user asked for a microphone.
  if (microphoneRequested) hooks_.captureAnalyticsEvent("mic_recording_artifact_checked", artifact);
  hooks_.captureAnalyticsEvent(
      RecordingFunnelTelemetry::movieEventName(d),
      RecordingFunnelTelemetry::movieProperties(
          d,
          {duration, static_cast<std::int64_t>(fileSizeOrZero(movie)), state->context.cameraWasUsed, microphoneRequested, streamCapturedMicrophone,
           recorder_ ? std::optional(static_cast<std::int64_t>(recorder_->pointerCapture().clickEvents().size()))
                     : std::nullopt},
          artifact));
  // A package that is no longer on disk is not added to the recent projects, where it could not be
  // opened.
  if (package && fileExists(package->paths.packageURL)) host_.noteRecentProject(package->paths.packageURL);
  if (interrupted || d.didRecoverPartialMedia) {
    // The control bar's notice tells of the interruption until the user acts on it.
    lastRecordingError_ = d;
  } else {
    lastRecordingError_.reset();
  }
  lastRecordingErrorWasDiscarded_ = false;
  emit lastRecordingErrorChanged();
  transitionFlowPhase(RecordingFlowPhase::idle(), interrupted                ? "recording interrupted with recoverable media"
                                                  : d.didRecoverPartialMedia ? "recording finalization failed with recoverable partial media"
                                                                             : "recording finalized successfully");
  // The user has moved on to another project: the recording is saved and reported, but the open
  // window and project are left alone and no editor is opened.
  if (!currentProject) {
    clearActiveRecordingPackageContext(package);
    return finishRecordingCompletion(state);
  }
  if (!state->projectDocumentWritten) {
    // The editor opens only a project it can read: the user is told where the recording is instead.
    projectLog().error("[PROJECT] Recording kept without a project document; the editor is not opened.",
                       {privateField("package", package->paths.packageURL.string()),
                        {"durationUnknown", yesNo(state->durationUnknown)}});
    // The context is compared and cleared before the host closes the project and shows the control
    // bar, so nothing reacting to those calls still finds this recording active.
    clearActiveRecordingPackageContext(package);
    host_.clearCurrentProject();
    host_.showWindow(AppState::Role::controlBar);
    alerts_.present({"Recording Saved Without a Project",
                     std::string(state->durationUnknown ? "The recording's length could not be read, so Quillframe could "
                                                          "not create its project."
                                                        : "Quillframe could not create the recording's project.") +
                         " The recording was kept in its package " + package->paths.packageURL.filename().string() +
                         " in the recordings folder.",
                     {"OK"}, RecordingAlert::Style::warning, "recording.alert.projectNotCreated"},
                    host_.alertParentWindow(), {});
    return finishRecordingCompletion(state);
  }
  // Cleared before the editor is shown and the hand-over is signalled, so listeners of
  // recordingHandedOver do not find the finished recording still marked as active.
  clearActiveRecordingPackageContext(package);
  host_.showWindow(AppState::Role::videoEditor);
  emit recordingHandedOver(package->paths);
  if (d.hasMicrophoneIssue()) {
    // One buffer written is enough to speak of a gap instead of missing sound. With 0 appended
    // buffers the alert says the audio was not captured; with 1200 it says it may be incomplete.
    const bool incomplete = d.microphoneAudio.appendedBufferCount > 0;
    audioLog().error("[AUDIO_CAPTURE_WARNING] presenting missing microphone warning",
                     {{"reason", d.microphoneAudio.missingCaptureReason()},
                      {"received", d.microphoneAudio.receivedBufferCount},
                      {"appended", d.microphoneAudio.appendedBufferCount}});
    QPointer<RecordingViewModel> self = this;
    postToMainThread([self, incomplete] {
      if (!self) return;
      self->alerts_.present(
          {incomplete ? "Microphone Audio May Be Incomplete" : "Microphone Audio Wasn't Captured",
           incomplete ? "The video recording was saved, but Quillframe detected a gap in the microphone audio. Review the "
                        "recording before editing. Before recording again, reselect your microphone; if the problem "
                        "continues, restart Quillframe."
                      : "The video recording was saved, but Quillframe did not capture microphone audio. Before recording "
                        "again, reselect your microphone. If the problem continues, restart Quillframe.",
           {"Open Recording", "Report This Issue…"}, RecordingAlert::Style::warning, "recording.alert.microphoneAudio"},
          self->host_.alertParentWindow(), [self](int position) {
            // Only the report button needs an action. The editor is already open, so Open
            // Recording and a dismissed alert have nothing left to do.
            if (self && position == 1) self->host_.openReportIssuePanel();
          });
    });
  }
  finishRecordingCompletion(state);
}

// Last step of a completion that was not declined: writes the terminal receipt, clears the
// recording marker and calls the stored callback. It runs for failed recordings too, so the token
// is given back after those as well.
void RecordingViewModel::finishRecordingCompletion(std::shared_ptr<CompletionState> state) {
  const auto& token = state->context.token;
  auto invalidated = [&](std::string_view stage) {
    if (auto done = std::exchange(state->done, nullptr))
      done(CompletionOutcome::invalidated(token, {std::string(stage), std::string(RecordingStopInvalidationEvidence::kStopTokenNotCurrent)}));
  };
  if (!tokenIsCurrent(token)) return invalidated("main_actor_completion");
  compositionDiagnostics_.stop();
  RecordingTerminationTerminalPersistenceRequest request;
  // The receipt says completed only when a movie exists and its project was stored. A saved movie
  // whose manifest update failed is therefore recorded as failed, although the user may be looking
  // at it in the editor.
  const bool completed = state->finalURL && !state->projectPersistenceFailed;
  request.outcome = completed ? RecordingTerminationTerminalOutcome::completed : RecordingTerminationTerminalOutcome::failed;
  request.sessionID = token.recordingSessionID;
  request.operationGeneration = token.generation;
  if (!completed) {
    // The order matters: a persistence failure implies that a movie exists, so it is tested first.
    // The remaining cases have no movie, and there settleRecordingOutcome has just stored this
    // recording's diagnostics in lastRecordingError_, which tells missing frames from a writer
    // failure.
    request.failureReason = state->projectPersistenceFailed ? RecordingTerminationFailureReason::persistenceFailed
                            : lastRecordingError_ && lastRecordingError_->terminationReason == RecordingDiagnostics::TerminationReason::noVideoFrames
                                ? RecordingTerminationFailureReason::noVideoFrames
                                : RecordingTerminationFailureReason::writerFailed;
  }
  request.writerState = RecordingTerminationWriterState::unknown;
  // The marker goes once its receipt is written; a marker left behind refuses the next arm.
  if (terminalPersistence_(request))
    recorder_->terminationLifecycle().completeRecording(request.sessionID, request.operationGeneration);
  captureCameraForActiveRecording_ = false;
  // Completed here means that the completion ran to its end, not that the recording succeeded;
  // success or failure is in the receipt. The callers use it to decide whether to release the
  // token.
  if (auto done = std::exchange(state->done, nullptr)) done(CompletionOutcome::completed({}));
}

// ---- Discard ----

void RecordingViewModel::discardRecording(std::function<void()> done) {
  // Works like stopRecording up to the engine's answer, then deletes the package instead of
  // building a project. If a stop is already running, this request only waits for it.
  if (deferBehindStopOrStart(done, &StartAttempt::discardRequested,
                             "[REC_FLOW][DISCARD] Discard requested while the capture is starting; it runs once the start settles."))
    return;
  if (!recorder_ || !isRecording_) {
    appLog().info("[RCA_PATH][REC_DISCARD_REFUSED] Ignoring in-progress discard.",
                  {{"reason", recorder_ ? "not_recording" : "no_recorder"}, {"isRecording", yesNo(isRecording_)},
                   {"isPaused", yesNo(isPaused_)}});
    if (done) done();
    return;
  }
  // Uses the same token and route as a manual stop, so a stop and a discard cannot both settle one
  // recording.
  auto token = recorder_->acquireStopToken(RecordingStopOwnership::Route::manual);
  if (!token) {
    appLog().info("[RCA_PATH][REC_DISCARD_REFUSED] Ignoring in-progress discard.",
                  {{"reason", "stop_ownership_busy"}, {"isRecording", yesNo(isRecording_)}, {"isPaused", yesNo(isPaused_)}});
    if (done) done();
    return;
  }
  auto transaction = std::make_shared<StopTransaction>();
  transaction->token = *token;
  transaction->isDiscard = true;
  transaction->waiters.push_back(std::move(done));
  activeStopTransaction_ = transaction;
  activeStopTransactionToken_ = *token;
  setStopInProgress(true);
  freezeElapsedClock();
  const auto context = activeRecordingPackageContext_;
  // Decided at request time and carried into the callback. By the time the engine has stopped, the
  // host may show another project, and deletion is allowed only for a package that was exactly the
  // current one when the user asked.
  const bool exact = context && describesPackage(host_.currentProjectPaths(), context->paths);
  discardInProgress_ = true;
  QPointer<RecordingViewModel> self = this;
  recorder_->stopRecording(*token, [self, transaction, context, exact](ScreenRecorder::StopOutcome outcome) {
    if (!self) return;
    auto& c = *self;
    // Reset before the checks below, so the flag does not stay set on the early returns.
    c.discardInProgress_ = false;
    const auto& token = transaction->token;
    if (const auto* invalidated = outcome.invalidation()) {
      c.logStopInvalidated(token, invalidated->evidence.stage, invalidated->evidence.reason, "in_progress_discard");
      return c.finishStopTransaction(transaction, false);
    }
    if (!c.tokenIsCurrent(token)) return c.finishStopTransaction(transaction, false);
    const auto& payload = *outcome.value();
    c.recorder_->terminationLifecycle().recordSubstage(RecordingTerminationSubstage::projectCompletionEntered,
                                                      RecordingTerminationSubstageOutcome::entered,
                                                      token.recordingSessionID, token.generation);
    // The camera writer is cancelled instead of finished, since there is no point in waiting for a
    // movie that is not going to be used.
    c.camera_->cancelWriter();
    c.releaseCameraResources(CameraPreferencePolicy::ReleaseReason::recordingDiscarded);
    c.captureCameraForActiveRecording_ = false;
    c.host_.hideRecordingHighlight();
    // Without an exact match at request time no files are deleted. The empty reason makes
    // settleDiscardCleanup reset the recording state only, and the log names the package that was
    // kept.
    if (!context || !exact) {
      projectLog().error("[PROJECT] Refused in-progress discard because no exact owned recording package was current at "
                         "request time.");
      if (context)
        projectLog().error("[PROJECT] Kept the recording package of a discarded recording",
                           {privateField("path", context->paths.packageURL.string())});
      c.settleDiscardCleanup(context, {}, "discardRecording cleanup completed");
    } else {
      c.hooks_.addRecordingDiagnosticBreadcrumb("recording", "Recording discarded", {});
      const std::string session = payload.diagnostics.recordingSessionID.value_or(token.recordingSessionID);
      // The event is sent once per session: ids already reported are kept in a list, which the
      // declined-recovery path also checks.
      if (std::find(c.discardedSessionIDs_.begin(), c.discardedSessionIDs_.end(), session) == c.discardedSessionIDs_.end()) {
        c.discardedSessionIDs_.push_back(session);
        c.hooks_.captureAnalyticsEvent("recording_discarded",
                                       {{"recording_funnel_schema_version", 1},
                                        {"recording_session_id", session},
                                        {"project_id", payload.diagnostics.recordingProjectID.value_or(context->paths.projectId)},
                                        {"has_recording_session_id", !session.empty()},
                                        {"discard_reason", "in_progress"},
                                        {"duration_seconds", c.elapsedSeconds()}});
      }
      appLog().info("[MEMORY_LIFECYCLE] DISCARD_BEGIN");
      // The host is told before the package is deleted, giving it the chance to let go of the
      // files while they still exist.
      c.host_.recordingPackageWillBeDiscarded(EditorDiscardTransition{
          standardizedURL(context->paths.packageURL), standardizedURL(context->screenURL), context->paths.projectId});
      ProjectStore::removeOwnedPartialPackage(context->paths);
      c.host_.clearCurrentProject();
      c.cameraOutputURL_.reset();
      c.microphoneOutputURL_.reset();
      // The cursor path is cleared only when it belongs to the discarded package. Both sides are
      // standardized first, so two spellings of one location match.
      if (c.latestCursorDataURL_ && standardizedFileURL(*c.latestCursorDataURL_) == standardizedFileURL(context->cursorDataURL)) {
        c.latestCursorDataURL_.reset();
        emit c.latestCursorDataURLChanged();
      }
      // The in_progress reason tells the cleanup that the package and the analytics event were
      // dealt with above, leaving the flags, the context and the phase to reset.
      c.settleDiscardCleanup(context, "in_progress", "discardRecording cleanup completed");
      c.host_.showWindow(AppState::Role::controlBar);
      appLog().info("[MEMORY_LIFECYCLE] DISCARD_END");
    }
    c.compositionDiagnostics_.stop();
    // The host calls and hooks above may run code that changes ownership, so the receipt is
    // written only while the token is still this transaction's.
    if (!c.tokenIsCurrent(token)) return c.finishStopTransaction(transaction, false);
    RecordingTerminationTerminalPersistenceRequest request;
    request.outcome = RecordingTerminationTerminalOutcome::cancelled;
    request.sessionID = token.recordingSessionID;
    request.operationGeneration = token.generation;
    // The marker goes once its receipt is written; a marker left behind refuses the next arm.
    if (c.terminalPersistence_(request))
      c.recorder_->terminationLifecycle().completeRecording(request.sessionID, request.operationGeneration);
    c.finishStopTransaction(transaction, true);
  });
}

// Brings the recording state back to idle after a discard. An empty reason or in_progress resets
// state only; another reason, used for a declined recovery, also reports the discard and deletes
// the package.
void RecordingViewModel::settleDiscardCleanup(const std::optional<RecordingPackageCleanupContext>& context,
                                              std::string_view reason, std::string_view phaseReason) {
  // Current means that neither side has a package or that both name the same one. A request
  // without a context while a recording is active counts as stale and changes nothing.
  const bool current = (!context && !activeRecordingPackageContext_) ||
                       (context && isSameRecordingPackageContext(context->paths, activeRecordingPackageContext_));
  if (!current) {
    projectLog().info("[PROJECT] Preserved newer recording state while settling a stale discard request.");
    return;
  }
  if (!reason.empty() && reason != "in_progress" && context) {
    // A declined recovery: the recording's package goes, when it is still the one created for it.
    const std::string session = currentRecordingSessionID_.value_or("unknown");
    // Shares its list with the in-progress discard, so one session is not counted twice. Without a
    // known session id the text unknown is used, and the event says that no id was present.
    if (std::find(discardedSessionIDs_.begin(), discardedSessionIDs_.end(), session) == discardedSessionIDs_.end()) {
      discardedSessionIDs_.push_back(session);
      hooks_.captureAnalyticsEvent("recording_discarded", {{"recording_funnel_schema_version", 1},
                                                           {"recording_session_id", session},
                                                           {"project_id", context->paths.projectId},
                                                           {"has_recording_session_id", session != "unknown"},
                                                           {"discard_reason", reason},
                                                           {"duration_seconds", elapsedSeconds()}});
    }
    // The package is removed by its own paths even when another project is open. The open project
    // is closed and the control bar shown only when the host was still on this package.
    const bool exact = isSameRecordingPackage(host_.currentProjectPaths(), context->paths);
    ProjectStore::removeOwnedPartialPackage(context->paths);
    if (exact) {
      host_.clearCurrentProject();
      host_.showWindow(AppState::Role::controlBar);
    }
  }
  setIsRecording(false);
  setIsPaused(false);
  // The pending screen file is dropped when it belongs to this package, or when there is no
  // package to compare with. One that belongs to another recording is kept.
  if (!context || context->ownsScreenFile(pendingRecordingBootstrapScreenURL_)) pendingRecordingBootstrapScreenURL_.reset();
  clearActiveRecordingPackageContext(context);
  compositionDiagnostics_.stop();
  transitionFlowPhase(RecordingFlowPhase::idle(), phaseReason);
}

// What the stop's completion needs of the recording as it stands now.
RecordingStopViewModelCompletionContext RecordingViewModel::stopCompletionContext(
    const RecordingStopOwnership::Token& token, const std::optional<RecordingPackageCleanupContext>& packageContext) const {
  // The values are positional, so their order must follow the fields of the context type. They are
  // snapshots of the controller's present state, which is why the callers build this before their
  // asynchronous work. The recorder must exist here; the callers hold a token that came from it.
  return {token,
          packageContext,
          nullptr,
          nullptr,
          captureCameraForActiveRecording_,
          choices_.includeMicrophone(),
          currentRecordingAttemptNumber_,
          activeRecordingLook_,
          recorder_->streamConfigCapturesMicrophone(),
          std::nullopt};
}

}  // namespace qf
