// The once-a-second watch over the microphone while the screen keeps delivering: a confirmed stall
// is recorded in the recording's audio health, the controller is warned, and (with the stall
// recovery switch on) one attempt per recording reconnects the stream's microphone and verifies
// that its callbacks come back. Also the tick's side reports: the crash reporter's
// "recording_runtime" context and the microphone's digital-zero evidence.
//
// On Linux the stream's microphone is a PulseAudio record stream: switching it off closes that
// stream and switching it on opens a new one on the same source. A corked stream on a source
// that stopped delivering gets nothing back when uncorked; a new connection is routed afresh by
// the server, so the reconnect is the toggle.
#include "recording/ScreenRecorder.h"

#include "capture/AudioLog.h"
#include "platform/system/Clock.h"
#include "recording/MainThread.h"
#include "recording/ScreenRecorderInternal.h"
#include "telemetry/CrashReporting.h"

#include <cmath>
#include <cstdio>

namespace qf {

using namespace screen_recorder;

namespace {

using Detector = MicrophoneCallbackLivenessDetector;
using Controller = MicrophoneCallbackRecoveryController;
using Summary = MicrophoneRecoverySummary;
using Classification = RecordingAudioHealthSnapshot::StallClassification;
using Toggle = MicrophoneCaptureConfigurationToggle;
using Registry = MicrophoneCaptureConfigurationOperationRegistry;

// Each leg has 2 s to answer and the legs are 150 ms apart, so a toggle whose legs both use their
// full bound takes about 2 + 0.15 + 2 = 4.15 s. When the disable leg times out, the toggle ends
// there, after about 2 s.
constexpr std::uint64_t kLegTimeoutNanoseconds = 2'000'000'000;
constexpr std::uint64_t kBetweenLegsNanoseconds = 150'000'000;
constexpr double kStallEvidenceMicrophoneAgeSeconds = 3.0;
constexpr double kStallEvidenceScreenFreshSeconds = 2.0;
// With one tick a second, the crash reporter's context is renewed on about every fifth tick.
constexpr double kRuntimeContextIntervalSeconds = 5.0;
constexpr double kSignalEvidenceFreshSeconds = 2.0;

const char* classificationText(Detector::StallClassification c) {
  return c == Detector::StallClassification::callbackNeverStarted ? "callback_never_started" : "callback_stalled";
}

// The values pass through C varargs, so strings must come as c_str() and integers must be cast to
// the type the format names. Text beyond 511 characters is cut.
std::string printed(const char* format, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

// Whether a context at `uptime` still shows the microphone stalled while the screen delivers.
std::optional<Summary::FailureStage> stallEvidenceFailure(double uptime, const AudioDeviceEventContextState::Snapshot& c,
                                                          std::int64_t baselineMicrophone, std::int64_t baselineScreen) {
  // A time counts when it is present, finite, not negative and not later than uptime. A time in
  // the future is treated as missing, because its age would be negative and would pass the
  // freshness limit.
  const auto valid = [&](std::optional<double> t) { return t && std::isfinite(*t) && *t >= 0 && *t <= uptime; };
  const bool uptimeValid = std::isfinite(uptime) && uptime >= 0;
  // The microphone is judged first, so when both conditions fail the stage is
  // callbackResumedBeforeAttempt. Its count must equal the baseline: with a baseline of 4200, a
  // count of 4201 is enough to end the attempt. An absent callback time leads to the same stage.
  // The screen count may be at or above its baseline, since the screen is expected to go on.
  if (!(baselineMicrophone >= 0 && c.microphoneCallbackCount == baselineMicrophone && uptimeValid &&
        valid(c.microphoneLastCallbackUptimeSeconds) &&
        uptime - *c.microphoneLastCallbackUptimeSeconds >= kStallEvidenceMicrophoneAgeSeconds))
    return Summary::FailureStage::callbackResumedBeforeAttempt;
  if (!(baselineScreen >= 0 && c.screenCallbackCount >= baselineScreen && valid(c.screenLastCallbackUptimeSeconds) &&
        uptime - *c.screenLastCallbackUptimeSeconds <= kStallEvidenceScreenFreshSeconds))
    return Summary::FailureStage::screenNotFreshBeforeAttempt;
  return std::nullopt;
}

// One leg of the toggle against its bound, registered under its owner. `update` calls its
// argument once with the leg's error (none on success). The continuation gets the leg's error
// in time: its own, or 1001/1002 when the bound passed first, or 1004 when refused. A leg that
// outlives its bound is reported through `onLate` when it returns; then the late clean-up runs,
// and only after that does the operation leave the registry.
struct BoundedUpdate {
  // False for the leg that switches the microphone off, true for the one that switches it on.
  bool enabled = false;
  Registry::Owner owner;
  Registry* registry = nullptr;
  std::function<bool()> registryAlive;  // the registry is the recorder's: gone with it
  std::function<void(bool)> onUpdateSucceeded;
  std::function<void(bool, std::optional<Toggle::ErrorMetadata>)> onLate;
  std::function<void(std::function<void(Toggle::LateCleanupResult)>)> lateCleanup;  // disable leg only
  std::function<void(Toggle::LateCleanupResult)> onLateCleanupCompleted;
  // The answer has to come on the main thread. Removal from the registry hangs on it: without an
  // answer the operation stays registered, and the test for an empty registry then refuses later
  // legs.
  std::function<void(std::function<void(std::optional<Toggle::ErrorMetadata>)>)> update;
};

// Runs on the main thread. After the refusal tests, the update task and the time-out sleep are
// entered in a race that holds the continuation; then the operation is registered and the update
// posted. A refusal by the first two tests is answered within this call, so a caller must have its
// state ready before calling.
void performBoundedUpdate(BoundedUpdate leg, std::function<void(std::optional<Toggle::ErrorMetadata>)> continuation) {
  if (!leg.registry || !leg.registryAlive()) return continuation(MicrophoneRecoveryError::make(MicrophoneRecoveryError::kOperationRefused));
  Registry& registry = *leg.registry;
  // One update at a time may be under way. A leg that outlived its bound is still registered, so a
  // new one is refused until the old one has returned and its clean-up is over; otherwise a late
  // disable could take effect after a newer enable.
  if (registry.isInvalidated(leg.owner) || !registry.isEmpty())
    return continuation(MicrophoneRecoveryError::make(MicrophoneRecoveryError::kOperationRefused));
  auto race = std::make_shared<MicrophoneUpdateRace>(std::move(continuation));
  const Uuid operationID = Uuid::random();
  auto updateTask = MicrophoneRecoveryTask::make();
  // The sleep's callback has to ask whether its own task was cancelled, but the handle exists only
  // once the call that starts the sleep has returned. The holder is therefore captured empty and
  // filled just after.
  auto timeoutHolder = std::make_shared<MicrophoneRecoveryTaskHandle>();
  auto timeoutTask = defaultMicrophoneRecoverySleep(
      kLegTimeoutNanoseconds,
      [race, timeoutHolder, enabled = leg.enabled, operationID, registryPtr = leg.registry, alive = leg.registryAlive](bool failed) {
        // A sleep that failed because it was cancelled is not a time-out. One that failed for
        // another reason still times the leg out, so the leg does not lose its bound.
        if (failed && *timeoutHolder && (*timeoutHolder)->isCancelled()) return;
        // The registry is reached by a plain pointer into the recorder, so this check has to come
        // before its use.
        if (!alive()) return;
        race->timeOut(enabled, operationID, *registryPtr);
      });
  *timeoutHolder = timeoutTask;
  race->setTasks(updateTask, timeoutTask);
  // When registration is refused the update is not posted. The sleep is cancelled and the race
  // finished here, because otherwise a time-out would stay pending for a leg that did not run.
  if (!registry.registerOperation(operationID, leg.owner, updateTask)) {
    timeoutTask->cancel();
    race->finish(MicrophoneRecoveryError::make(MicrophoneRecoveryError::kOperationRefused), leg.enabled, leg.onUpdateSucceeded);
    return;
  }
  // The update task, on the main thread after this call returns.
  postToMainThread([leg, race, updateTask, operationID] {
    // With the recorder gone there is no registry left to remove the operation from, so the task
    // is just marked finished.
    if (!leg.registryAlive()) return updateTask->finish();
    const auto end = [leg, updateTask, operationID] {
      if (leg.registryAlive()) leg.registry->remove(operationID);
      updateTask->finish();
    };
    Registry& registry = *leg.registry;
    // The owner can lose the operation between the posting and this turn of the main thread, so
    // cancellation and ownership are tested again before the stream is touched.
    if (updateTask->isCancelled() || !registry.isOwner(operationID, leg.owner)) {
      race->finish(MicrophoneRecoveryError::make(MicrophoneRecoveryError::kOperationRefused), leg.enabled, leg.onUpdateSucceeded);
      return end();
    }
    leg.update([leg, race, end](std::optional<Toggle::ErrorMetadata> error) {
      // The race is finished before the operation leaves the registry. A next leg started directly
      // from the continuation could still find this one registered and be refused; the pause
      // between the legs leaves time for the removal.
      const auto finishLeg = [leg, race, end, error] {
        race->finish(error, leg.enabled, leg.onUpdateSucceeded);
        end();
      };
      // An answer in time ends the leg at once. A late one is reported first, then the clean-up
      // runs if the leg has one. The operation stays registered until the clean-up has answered,
      // so no new leg runs into the clean-up's own configuration update.
      if (!race->didTimeout()) return finishLeg();
      leg.onLate(leg.enabled, error);
      if (!leg.lateCleanup) return finishLeg();
      leg.lateCleanup([leg, finishLeg](Toggle::LateCleanupResult result) {
        leg.onLateCleanupCompleted(result);
        finishLeg();
      });
    });
  });
}

}  // namespace

// The work of one tick. The detector and the recovery step are given the same snapshot and the
// same time, so their ages can be compared. The detector's answer leads to a suspect line or to
// the confirmed-stall path, and an open recovery is moved on at the end.
void ScreenRecorder::evaluateMicrophoneCallbackLiveness() {
  const double now = hostTimeSeconds();
  const auto snapshot = audioDeviceEventContextState_->snapshot(now);
  updateRecordingRuntimeContext(snapshot, now);
  // Without a recording start there is no time to measure from, so neither detection nor recovery
  // goes on. The runtime context is handled before this and tests for the start itself.
  if (!snapshot.recordingStartUptimeSeconds) return;
  reportMicrophoneSignalEvidence();
  // A missing stream is treated like a stop, since no callbacks can be expected from it.
  const bool stopping = isStopping() || !stream_;
  const Detector::Decision decision = microphoneCallbackLivenessDetector_.evaluate(
      {.generation = audioRecordingGeneration_,
       .nowUptimeSeconds = now,
       .generationStartUptimeSeconds = *snapshot.recordingStartUptimeSeconds,
       .microphoneRequested = attempt_.captureIncludeMicrophone,
       .microphoneWriterInputAccepted = attempt_.captureMicrophoneWriterInputAccepted,
       .writerSessionStartedUptimeSeconds = snapshot.writerSessionStartedUptimeSeconds,
       .isPaused = pauseTimeline_.isPaused(),
       .isStopping = stopping,
       .lastResumeUptimeSeconds = attempt_.lastAudioLivenessResumeUptimeSeconds,
       .microphoneLastCallbackUptimeSeconds = snapshot.microphoneLastCallbackUptimeSeconds,
       .screenLastCallbackUptimeSeconds = snapshot.screenLastCallbackUptimeSeconds,
       .systemAudioLastCallbackUptimeSeconds = snapshot.systemAudioLastCallbackUptimeSeconds});
  if (const auto* suspected = std::get_if<Detector::Suspected>(&decision)) {
    if (didLogMicrophoneCallbackSuspect_) return;
    // Keeps the following ticks of the same suspicion from repeating the line. An age that is not
    // known is printed as -1.0.
    didLogMicrophoneCallbackSuspect_ = true;
    const Detector::Evidence& evidence = suspected->evidence;
    audioLog().error(printed("[AUDIO_HEALTH][MIC_CALLBACK_SUSPECT] generation=%llu classification=%s recordingTime=%.1f "
                             "micAge=%.1f screenAge=%.1f consecutive=%d",
                             static_cast<unsigned long long>(audioRecordingGeneration_),
                             classificationText(evidence.classification),
                             snapshot.activeRecordingSecondsAtSnapshot.value_or(evidence.evaluationTimeSinceGenerationStartSeconds),
                             evidence.microphoneCallbackAgeSeconds.value_or(-1.0), evidence.screenCallbackAgeSeconds,
                             evidence.consecutiveStaleEvaluationCount));
  } else if (const auto* confirmed = std::get_if<Detector::Confirmed>(&decision)) {
    handleConfirmedMicrophoneStall(confirmed->evidence, snapshot);
  }
  // The false means that a tick does not ask for a new attempt and only moves an open one on. An
  // attempt begins in attemptMicrophoneRecovery, after the stall snapshot has been saved.
  advanceMicrophoneRecovery(snapshot, false, now);
}

// Does two things that do not wait for each other. With a session ID, the evidence is gathered
// across the queues, saved and reported, and an attempt may follow. The log line and the
// delegate's warning go out straight away, with or without a session. The detection time is in
// active recording seconds when these are known, else in seconds since the generation began.
void ScreenRecorder::handleConfirmedMicrophoneStall(const Detector::Evidence& evidence,
                                                    const AudioDeviceEventContextState::Snapshot& snapshot) {
  const Classification classification = evidence.classification == Detector::StallClassification::callbackNeverStarted
                                             ? Classification::callbackNeverStarted
                                             : Classification::callbackStalled;
  const double detectedAt = snapshot.activeRecordingSecondsAtSnapshot.value_or(evidence.evaluationTimeSinceGenerationStartSeconds);
  liveMicrophoneStallClassification_ = classification;
  liveMicrophoneStallDetectedAtSeconds_ = detectedAt;

  // The stall snapshot is gathered where the lanes are counted, then saved and reported here.
  if (attempt_.currentRecordingSessionID) {
    auto request = audioHealthRequest(false, false);
    request.microphoneClassificationOverride = classification;
    request.microphoneStallDetectedAtSeconds = detectedAt;
    request.microphoneStallThresholdSeconds = RecordingAudioHealthSnapshot::kDefaultStallThresholdSeconds;
    // Each part is read on the queue that owns it, in the order samples flow: the monitors on the
    // processing queue, then each lane's counts and guard on that lane's queue.
    using Evidence = RecordingAudioHealthBuilder::Evidence;
    // The recorder is held weakly, so a chain still under way does not keep it alive between the
    // queues. Generation and session are copied now because the last step compares them with what
    // the recorder holds by then.
    videoProcessingQueue()->async([weak = weak_from_this(), request, generation = audioRecordingGeneration_] {
      auto self = weak.lock();
      if (!self) return;
      // The evidence object goes from queue to queue, and each step posts the next one as its last
      // act, so no two threads work on it at once.
      auto evidence = std::make_shared<Evidence>(self->audioSignalEvidence(hostTimeSeconds()));
      audioLaneQueue(StreamOutputType::audio)->async([weak, request, generation, evidence] {
        if (auto self = weak.lock()) self->addAudioLaneEvidence(*evidence, StreamOutputType::audio);
        audioLaneQueue(StreamOutputType::microphone)->async([weak, request, generation, evidence] {
          auto self = weak.lock();
          if (!self) return;
          self->addAudioLaneEvidence(*evidence, StreamOutputType::microphone);
          auto snapshot = RecordingAudioHealthBuilder::make(request, *evidence);
          postToMainThread([weak, snapshot = std::move(snapshot), generation, session = request.recordingSessionID] {
            auto self = weak.lock();
            // Four hops lie between the confirmation and this turn of the main thread. A snapshot
            // of an earlier generation or session, or one that arrives during a stop, no longer
            // describes the current recording and is dropped.
            if (!self || !snapshot || self->audioRecordingGeneration_ != generation ||
                self->attempt_.currentRecordingSessionID != session || self->isStopping())
              return;
            // A live stall snapshot never replaces the final one.
            if (self->audioHealthStore_.current() && self->audioHealthStore_.current()->writerCompleted)
              return;
            self->audioHealthStore_.save(*snapshot);
            RecordingAudioHealthReporter::shared().report(
                MicrophoneCallbackStallObservation::make(*snapshot, "writing", "callbacks_continuing"),
                self->audioReportScope());
            // Comes after the save, because the attempt stores a copy of this snapshot with its
            // own summary added, and the plain one must not overwrite that.
            self->attemptMicrophoneRecovery(*snapshot);
          });
        });
      });
    });
  }

  const bool lifecycleIneligible = pauseTimeline_.isPaused() || isStopping() || !stream_;
  // The first reason that applies wins: with the switch off, a microphone that never started is
  // still reported as "automatic_recovery_disabled". The last text says that the conditions hold
  // at this moment. attemptMicrophoneRecovery tests again when the snapshot arrives and may still
  // decline.
  const std::string reason = !settings_.isMicrophoneStallRecoveryEnabled() ? "automatic_recovery_disabled"
                             : classification == Classification::callbackNeverStarted ? "callback_never_started"
                             : attempt_.captureRecordingAudioRoute != RecordingAudioRoute::screenStream ? "route_ineligible"
                             : lifecycleIneligible ? "lifecycle_ineligible"
                                                   : "automatic_recovery_eligible";
  audioLog().error("[AUDIO_HEALTH][MIC_CALLBACK_STALL_CONFIRMED] session=" + attempt_.currentRecordingSessionID.value_or("unknown") +
                   " classification=" + classificationText(evidence.classification) +
                   printed(" detectedAt=%.1f micAge=%.1f screenAge=%.1f", detectedAt,
                           evidence.microphoneCallbackAgeSeconds.value_or(-1.0), evidence.screenCallbackAgeSeconds) +
                   " reason=" + reason);
  notifyDelegate([session = attempt_.currentRecordingSessionID.value_or(""), reason](ScreenRecorderDelegate& delegate) {
    delegate.microphoneAudioStopped(session, reason);
  });
}

// Starts an attempt for a saved stall snapshot, or returns quietly. Only a microphone that had
// delivered and then stopped, on the screen stream's route, qualifies, and the controller has the
// last word. If it agrees, the baselines and the summary are set up, the attempt is saved as begun
// and the toggle is posted.
void ScreenRecorder::attemptMicrophoneRecovery(const RecordingAudioHealthSnapshot& stallSnapshot) {
  if (!settings_.isMicrophoneStallRecoveryEnabled()) return;
  // An update left from an earlier toggle may still change the stream's configuration, so no
  // attempt starts while one is registered.
  if (!microphoneOperations_.isEmpty()) return;
  if (stallSnapshot.microphone.classification != Classification::callbackStalled ||
      stallSnapshot.recordingRoute != RecordingAudioRoute::screenStream)
    return;
  // The snapshot must carry the same recovery summary as the recorder. One gathered before an
  // attempt began no longer matches, and starting from it would begin another attempt on old
  // evidence.
  if (stallSnapshot.microphoneRecovery != microphoneRecoverySummary_) return;
  if (isStopping() || pauseTimeline_.isPaused() || !stream_) return;
  const double now = hostTimeSeconds();
  const auto context = audioDeviceEventContextState_->snapshot(now);
  const Controller::Observation observation{.generation = audioRecordingGeneration_,
                                            .nowUptimeSeconds = now,
                                            .attemptRequested = true,
                                            .microphoneCallbackCount = context.microphoneCallbackCount,
                                            .microphoneLastCallbackUptimeSeconds = context.microphoneLastCallbackUptimeSeconds,
                                            .firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds =
                                                context.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds,
                                            .isPaused = pauseTimeline_.isPaused(),
                                            .isStopping = isStopping() || !stream_};
  // This is the one step that sets attemptRequested. An answer other than Started leaves the
  // recorder's own recovery fields as they are.
  if (!std::holds_alternative<Controller::Started>(microphoneCallbackRecoveryController_.step(observation))) return;
  // finishMicrophoneRecovery compares the final counts with these to tell whether the other lanes
  // went on. The screen count is also the lower limit in the stall test before the toggle. The
  // disable leg moves both forward just before it switches the microphone off.
  microphoneRecoveryBaselineScreenCallbackCount_ = context.screenCallbackCount;
  microphoneRecoveryBaselineSystemAudioCallbackCount_ = context.systemAudioCallbackCount;
  // Values left from an earlier attempt would be read as this one's: an old leg error would give
  // the failure stage, and a completed toggle would let the ticks judge the result before the
  // microphone was reconnected.
  microphoneRecoveryToggleResult_.reset();
  microphoneRecoveryConfigurationToggleCompleted_ = false;
  Summary summary;
  summary.attemptedAtRecordingSeconds = context.activeRecordingSecondsAtSnapshot;
  microphoneRecoverySummary_ = summary;
  // The stall evidence is kept so that finishMicrophoneRecovery can save it again with the final
  // summary. It is also saved now, before the stream is touched, so the stored health shows an
  // attempt that had begun.
  microphoneRecoveryBaseSnapshot_ = stallSnapshot;
  microphoneRecoveryBaseSnapshot_->microphoneRecovery = summary;
  audioHealthStore_.save(*microphoneRecoveryBaseSnapshot_);
  audioLog().error(printed("[AUDIO_RECOVERY][ATTEMPT] generation=%llu session=%s strategy=%s recordingTime=%.1f",
                           static_cast<unsigned long long>(audioRecordingGeneration_),
                           attempt_.currentRecordingSessionID.value_or("unknown").c_str(),
                           std::string(toString(summary.strategy)).c_str(),
                           summary.attemptedAtRecordingSeconds.value_or(-1.0)));
  // Names this attempt. The callbacks that follow carry the token and compare it, so one that
  // returns after the attempt was finished or replaced does not act on its successor.
  const Uuid token = Uuid::random();
  microphoneRecoveryTaskToken_ = token;
  // The baseline is the count in the stall snapshot and not the one read just above. A callback
  // that came in while the snapshot was on its way thus shows as a difference, and the toggle is
  // skipped.
  postToMainThread([weak = weak_from_this(), token, generation = audioRecordingGeneration_,
                    session = attempt_.currentRecordingSessionID, baseline = stallSnapshot.microphone.callbacks.receivedCount] {
    if (auto self = weak.lock()) self->toggleStreamMicrophone(token, generation, session, baseline);
  });
}

bool ScreenRecorder::isMicrophoneRecoveryTaskCurrent(const Uuid& token, std::uint64_t generation,
                                                     const std::optional<std::string>& sessionID) const {
  // finishMicrophoneRecovery changes the outcome and resets the token, so a callback that arrives
  // after it fails here even though generation and session are unchanged.
  return microphoneRecoveryTaskToken_ == token && audioRecordingGeneration_ == generation &&
         attempt_.currentRecordingSessionID == sessionID && microphoneRecoverySummary_ &&
         microphoneRecoverySummary_->outcome == Summary::Outcome::attempting;
}

std::optional<Summary::FailureStage> ScreenRecorder::toggleLegFailureStage() const {
  // The disable error goes first. After a disable time-out both errors are set, the second one
  // only saying that the enable leg was skipped, and the stage has to name the leg that caused it.
  if (microphoneRecoveryToggleResult_ && microphoneRecoveryToggleResult_->disableError) return Summary::FailureStage::disableConfiguration;
  if (microphoneRecoveryToggleResult_ && microphoneRecoveryToggleResult_->enableError) return Summary::FailureStage::enableConfiguration;
  return std::nullopt;
}

// Runs the toggle and turns its result into an end or a verification. A rejected, skipped or
// timed-out toggle finishes the attempt as aborted. A performed one is judged by whether callbacks
// return, whatever its legs answered: a fence is set behind the samples in flight, the controller
// evaluates once, and the ticks carry on from there if the attempt is still open.
void ScreenRecorder::toggleStreamMicrophone(Uuid token, std::uint64_t generation, std::optional<std::string> sessionID,
                                            std::int64_t baselineMicrophoneCount) {
  if (!isMicrophoneRecoveryTaskCurrent(token, generation, sessionID)) return clearMicrophoneRecoveryTask(token);
  performMicrophoneCaptureConfigurationToggle(
      generation, sessionID, token, baselineMicrophoneCount, microphoneRecoveryBaselineScreenCallbackCount_,
      [weak = weak_from_this(), token, generation, sessionID](std::optional<ToggleExecution> execution) {
        auto self = weak.lock();
        if (!self) return;
        if (!self->isMicrophoneRecoveryTaskCurrent(token, generation, sessionID)) return self->clearMicrophoneRecoveryTask(token);
        const auto now = [&] { return self->audioDeviceEventContextState_->snapshot(hostTimeSeconds()); };
        const bool stopping = self->isStopping();
        // No execution means that the conditions for the toggle did not hold, or were lost before
        // the first leg. The delegate is warned unless the recorder is stopping, when a silent
        // microphone is expected.
        if (!execution) {
          self->microphoneRecoveryConfigurationToggleCompleted_ = true;
          self->finishMicrophoneRecovery(Summary::Outcome::aborted, Summary::FailureStage::requestRejected, now(), std::nullopt,
                                         !stopping);
          return self->clearMicrophoneRecoveryTask(token);
        }
        // The evidence no longer showed the stall, so the microphone was left as it was. The skip
        // stage tells whether the microphone or the screen was the reason, and no further warning
        // is given.
        if (execution->kind == ToggleExecution::Kind::skipped) {
          self->microphoneRecoveryConfigurationToggleCompleted_ = true;
          self->finishMicrophoneRecovery(Summary::Outcome::aborted, execution->skipStage, now(), std::nullopt, false);
          return self->clearMicrophoneRecoveryTask(token);
        }
        // Stored before the calls below, since toggleLegFailureStage and finishMicrophoneRecovery
        // read the legs' errors from it.
        self->microphoneRecoveryToggleResult_ = execution->result;
        // After a time-out the state of the microphone is not known and the update may still
        // return, so there is nothing to verify yet and the attempt ends here.
        if (execution->kind == ToggleExecution::Kind::timedOut) {
          self->microphoneRecoveryConfigurationToggleCompleted_ = true;
          self->finishMicrophoneRecovery(Summary::Outcome::aborted,
                                         self->toggleLegFailureStage().value_or(Summary::FailureStage::requestRejected), now(),
                                         std::nullopt, !stopping);
          return self->clearMicrophoneRecoveryTask(token);
        }
        const auto& result = execution->result;
        const auto state = self->activeMicrophoneConfigurationAppliedState_;
        audioLog().log(result.disableSucceeded && result.enableSucceeded ? LogLevel::info : LogLevel::error,
                       printed("[AUDIO_RECOVERY][CONFIGURATION_TOGGLE] generation=%llu disable=%s enable=%s appliedState=%s "
                               "disableErrorDomain=%s disableErrorCode=%lld enableErrorDomain=%s enableErrorCode=%lld",
                               static_cast<unsigned long long>(generation), result.disableSucceeded ? "succeeded" : "failed",
                               result.enableSucceeded ? "succeeded" : "failed",
                               state == MicrophoneCaptureConfigurationAppliedState::enabled    ? "enabled"
                               : state == MicrophoneCaptureConfigurationAppliedState::disabled ? "disabled"
                                                                                               : "unknown",
                               result.disableError ? result.disableError->domain.c_str() : "none",
                               static_cast<long long>(result.disableError ? result.disableError->code : 0),
                               result.enableError ? result.enableError->domain.c_str() : "none",
                               static_cast<long long>(result.enableError ? result.enableError->code : 0)));
        // The fence separates the callbacks before the reconnect from those after it. Passing both
        // queues first keeps a sample that was already waiting from being taken for the first one
        // after the toggle.
        self->captureMicrophoneRecoveryQueueBoundary(true, [weak, token, generation, sessionID](MicrophoneRecoveryBoundary boundary) {
          auto self = weak.lock();
          if (!self) return;
          if (!self->isMicrophoneRecoveryTaskCurrent(token, generation, sessionID)) return self->clearMicrophoneRecoveryTask(token);
          const auto decision = self->microphoneCallbackRecoveryController_.evaluate(
              {.generation = generation,
               .nowUptimeSeconds = boundary.uptimeSeconds,
               .attemptRequested = false,
               .microphoneCallbackCount = boundary.context.microphoneCallbackCount,
               .microphoneLastCallbackUptimeSeconds = boundary.context.microphoneLastCallbackUptimeSeconds,
               .firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds =
                   boundary.context.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds,
               .isPaused = self->pauseTimeline_.isPaused(),
               .isStopping = self->isStopping() || !self->stream_});
          // From here on the ticks may step the controller. The token can go too: a verification
          // that is still open is followed through the summary's outcome, not through the token.
          self->microphoneRecoveryConfigurationToggleCompleted_ = true;
          self->applyMicrophoneRecoveryDecision(decision, boundary.context);
          self->clearMicrophoneRecoveryTask(token);
        });
      });
}

// Sends a marker through the stream callback queue and then the processing queue, and calls done
// on the main thread. The hops capture the shared context state and not the recorder, so a
// callback that needs the recorder has to lock it itself.
void ScreenRecorder::captureMicrophoneRecoveryQueueBoundary(bool armCallbackFence,
                                                            std::function<void(MicrophoneRecoveryBoundary)> done) {
  // Both queues are serial and samples flow from the first to the second: every sample delivered
  // before this call is counted when the snapshot is taken.
  auto context = audioDeviceEventContextState_;
  streamCallbackQueue()->async([context, armCallbackFence, done = std::move(done)]() mutable {
    videoProcessingQueue()->async([context, armCallbackFence, done = std::move(done)]() mutable {
      const double uptime = hostTimeSeconds();
      // The fence and the snapshot use one time within one turn of the processing queue, so the
      // snapshot shows the state at the fence itself.
      if (armCallbackFence) context->markMicrophoneRecoveryFence(uptime);
      MicrophoneRecoveryBoundary boundary{uptime, context->snapshot(uptime)};
      postToMainThread([boundary, done = std::move(done)] { done(boundary); });
    });
  });
}

// Switches the stream's microphone off and on again under one owner. The steps are the conditions,
// the queue boundary, the stall evidence, the disable leg, a pause, the enable leg and the
// conclusion. The answer is empty when the conditions fail, skipped when the stall no longer
// shows, and otherwise performed or timedOut with the results of both legs. If the recorder goes
// away meanwhile, the remaining steps drop out without calling done.
void ScreenRecorder::performMicrophoneCaptureConfigurationToggle(std::uint64_t generation,
                                                                 std::optional<std::string> sessionID, Uuid recoveryToken,
                                                                 std::int64_t baselineMicrophoneCount,
                                                                 std::int64_t baselineScreenCount,
                                                                 std::function<void(std::optional<ToggleExecution>)> done) {
  // Holds a plain this, so a callback that runs later must lock the weak pointer before it calls
  // this. Stream output and writer input must be in place, since samples from a reconnected
  // microphone would otherwise have nowhere to go.
  const auto routeIntact = [this] {
    return attempt_.captureIncludeMicrophone && attempt_.captureMicrophoneWriterInputAccepted && attempt_.didAddMicrophoneStreamOutput &&
           writerSession_ && writerSession_->isStarted() && writerSession_->microphoneInput() && writerSession_->isWriting();
  };
  const Registry::Owner owner{generation, recoveryToken};
  // A failure here is answered within the call. The applied state has to be enabled: a toggle that
  // did not succeed in both legs leaves it unknown, and another one would then start from a state
  // that nobody can tell.
  if (!settings_.isMicrophoneStallRecoveryEnabled() || microphoneRecoveryTaskToken_ != recoveryToken ||
      audioRecordingGeneration_ != generation || attempt_.currentRecordingSessionID != sessionID || isStopping() || !routeIntact() ||
      !stream_ || !attempt_.activeStreamConfiguration || !attempt_.activeStreamConfiguration->captureMicrophone ||
      activeMicrophoneConfigurationAppliedState_ != MicrophoneCaptureConfigurationAppliedState::enabled ||
      !microphoneOperations_.isEmpty())
    return done(std::nullopt);
  // The legs keep working on this stream object even if the recorder takes another one. The
  // ownership test compares the two and withdraws the toggle in that case.
  const std::shared_ptr<ScreenStream> stream = stream_;
  // Shared by the legs' callbacks of this toggle.
  struct Shared {
    bool disableApplied = false;
    std::optional<Summary::FailureStage> pendingFailureStage;
    std::optional<std::string> capturedMicrophoneDeviceID;
    Toggle::Result result;
    MicrophoneRecoveryTaskHandle pauseBetweenLegs;  // the sleep lives as long as its task
  };
  auto shared = std::make_shared<Shared>();
  // Put back by the enable leg and by the late clean-up, so the microphone is asked for again on
  // the same device.
  shared->capturedMicrophoneDeviceID = attempt_.activeStreamConfiguration->microphoneCaptureDeviceID;
  std::weak_ptr<ScreenRecorder> weak = weak_from_this();
  // Ownership in full: same attempt, recording, session and stream, owner valid, not stopping.
  auto owns = [weak, stream, owner, sessionID](bool checkToken) {
    auto self = weak.lock();
    if (!self) return false;
    // The late clean-up asks without the token. When a late disable returns, the timed-out attempt
    // may already be finished and its token reset, yet the microphone still has to be switched on
    // for the same recording and stream.
    return (!checkToken || self->microphoneRecoveryTaskToken_ == owner.recoveryToken) &&
           self->audioRecordingGeneration_ == owner.generation && self->attempt_.currentRecordingSessionID == sessionID &&
           self->stream_ == stream && self->attempt_.activeStreamConfiguration && !self->microphoneOperations_.isInvalidated(owner) &&
           !self->isStopping();
  };

  // Sets no fence. This pass only lets samples already delivered be counted, so that a microphone
  // callback still waiting in a queue shows up before the stall is judged.
  captureMicrophoneRecoveryQueueBoundary(false, [weak, owns, owner, stream, shared, sessionID, baselineMicrophoneCount,
                                                 baselineScreenCount, done, routeIntact](MicrophoneRecoveryBoundary boundary) {
    auto self = weak.lock();
    if (!self) return;
    if (!owns(true) || self->pauseTimeline_.isPaused() || !self->writerSession_ || !self->writerSession_->isWriting())
      return done(std::nullopt);
    if (auto stage = stallEvidenceFailure(boundary.uptimeSeconds, boundary.context, baselineMicrophoneCount, baselineScreenCount))
      return done(ToggleExecution{ToggleExecution::Kind::skipped, *stage, {}});
    if (self->microphoneOperations_.isInvalidated(owner)) return done(std::nullopt);

    // The stream's microphone switched off or on; a leg that is refused changes nothing.
    auto update = [weak, owns, shared, stream, baselineMicrophoneCount, baselineScreenCount,
                   routeIntact](bool enabled, std::function<void(std::optional<Toggle::ErrorMetadata>)> answered) {
      auto self = weak.lock();
      // A pause refuses the disable leg but not the enable leg: once the microphone is off, it has
      // to be switched on again even if the recording was paused in between.
      if (!self || !owns(true) || (!enabled && self->pauseTimeline_.isPaused()) || !routeIntact())
        return answered(MicrophoneRecoveryError::make(MicrophoneRecoveryError::kUpdateRefused));
      StreamConfiguration configuration = *self->attempt_.activeStreamConfiguration;
      if (enabled) {
        // The disable leg found no stall and left the microphone on, so there is nothing to switch
        // back. An answer without an error brings the toggle to its conclusion, which reports the
        // skip.
        if (shared->pendingFailureStage) return answered(std::nullopt);
        configuration.captureMicrophone = true;
        configuration.microphoneCaptureDeviceID = shared->capturedMicrophoneDeviceID;
      } else {
        // The leg was posted, so a callback may have arrived since the boundary, and the evidence
        // is tested again just before the stream is changed. The stage is kept aside because the
        // error in the answer tells only that the leg was refused.
        const double uptime = hostTimeSeconds();
        const auto context = self->audioDeviceEventContextState_->snapshot(uptime);
        if (auto stage = stallEvidenceFailure(uptime, context, baselineMicrophoneCount, baselineScreenCount)) {
          shared->pendingFailureStage = stage;
          return answered(MicrophoneRecoveryError::make(MicrophoneRecoveryError::kDisableRefusedNoStall));
        }
        // Leaves out the callbacks that came before the switch-off, so the summary tells whether
        // the other lanes went on while the microphone was being reconnected.
        self->microphoneRecoveryBaselineScreenCallbackCount_ = context.screenCallbackCount;
        self->microphoneRecoveryBaselineSystemAudioCallbackCount_ = context.systemAudioCallbackCount;
        configuration.captureMicrophone = false;
      }
      *self->attempt_.activeStreamConfiguration = configuration;
      // The recorder's configuration already holds the requested values while the stream works on
      // them. The error is copied into plain metadata and handed to the main thread, where the
      // race and the registry are used.
      stream->updateConfiguration(configuration, [answered](std::optional<ScreenCaptureError> error) {
        std::optional<Toggle::ErrorMetadata> metadata;
        if (error) metadata = Toggle::ErrorMetadata{std::string(ScreenCaptureError::domain), static_cast<std::int64_t>(error->code)};
        postToMainThread([answered, metadata] { answered(metadata); });
      });
    };
    auto leg = [weak, owns, shared, owner, update, sessionID, stream](bool enabled) {
      BoundedUpdate b;
      b.enabled = enabled;
      b.owner = owner;
      b.registryAlive = [weak] { return !weak.expired(); };
      // If the recorder is already gone the pointer stays null, which performBoundedUpdate answers
      // as a refusal.
      if (auto self = weak.lock()) b.registry = &self->microphoneOperations_;
      b.onUpdateSucceeded = [weak, owns, shared](bool enabled) {
        auto self = weak.lock();
        if (!self || shared->pendingFailureStage || !owns(true)) return;
        if (!enabled) shared->disableApplied = true;
        // Enabled is recorded only when the disable leg was applied in this same toggle. An enable
        // that succeeds after a failed disable does not show that the microphone was reconnected,
        // so the state becomes unknown.
        self->activeMicrophoneConfigurationAppliedState_ =
            !enabled ? MicrophoneCaptureConfigurationAppliedState::disabled
            : shared->disableApplied ? MicrophoneCaptureConfigurationAppliedState::enabled
                                     : MicrophoneCaptureConfigurationAppliedState::unknown;
      };
      // The toggle has already gone on with the time-out as this leg's result, so the late answer
      // adds to the record and does not change that decision. The log line and the breadcrumb are
      // written even when the recorder is gone.
      b.onLate = [weak, sessionID](bool enabled, std::optional<Toggle::ErrorMetadata> error) {
        audioLog().log(error ? LogLevel::error : LogLevel::info,
                       "[AUDIO_RECOVERY][LATE_UPDATE_RETURNED] leg=" + std::string(enabled ? "enable" : "disable") +
                           " result=" + (error ? "failed" : "succeeded") + " errorDomain=" + (error ? error->domain : "none") +
                           " errorCode=" + std::to_string(error ? error->code : 0) + " appliedState=unknown");
        CrashReporting::shared().addBreadcrumb(
            "recording.microphone_recovery", "Timed-out configuration update returned late",
            TelemetryProperties{{"leg", enabled ? "enable" : "disable"},
                                {"result", error ? "failed" : "succeeded"},
                                {"error_domain_category",
                                 error ? std::string(toString(Summary::categorize(error->domain).value_or(Summary::ErrorDomainCategory::other)))
                                       : std::string("none")},
                                {"error_code", error ? error->code : 0}});
        if (auto self = weak.lock())
          self->recordLatePhysicalUpdateResult(
              {enabled ? Summary::LatePhysicalUpdateStage::enable : Summary::LatePhysicalUpdateStage::disable,
               error ? Summary::LatePhysicalUpdateOutcome::failed : Summary::LatePhysicalUpdateOutcome::succeeded,
               error ? Summary::categorize(error->domain) : std::nullopt,
               error ? std::optional(error->code) : std::nullopt},
              sessionID);
      };
      // Only a disable needs this: returning after the toggle was given up, it would leave the
      // microphone off for the rest of the recording. The re-enable is sent whether the late
      // disable succeeded or failed, as the clean-up is not told which.
      if (!enabled)
        b.lateCleanup = [weak, owns, shared, stream](std::function<void(Toggle::LateCleanupResult)> finished) {
          auto self = weak.lock();
          // After a stop, or with another generation, session or stream, the configuration no
          // longer belongs to this toggle and must not be changed by it.
          if (!self || !owns(false)) return finished({Toggle::LateCleanupResult::Case::skippedOwnershipInvalidated, {}});
          StreamConfiguration configuration = *self->attempt_.activeStreamConfiguration;
          configuration.captureMicrophone = true;
          configuration.microphoneCaptureDeviceID = shared->capturedMicrophoneDeviceID;
          *self->attempt_.activeStreamConfiguration = configuration;
          stream->updateConfiguration(configuration, [owns, finished](std::optional<ScreenCaptureError> error) {
            postToMainThread([owns, finished, error] {
              // Ownership is tested again after the stream has answered, and its loss outranks the
              // answer: an update that returned without an error for a recording that has moved on
              // is still recorded as skipped.
              const bool stillOwns = owns(false);
              audioLog().log(stillOwns && !error ? LogLevel::info : LogLevel::error,
                             std::string("[AUDIO_RECOVERY][LATE_DISABLE_CLEANUP] serialized re-enable ") +
                                 (error ? "failed" : "API returned") + " ownershipStillValid=" + yesNo(stillOwns));
              if (!stillOwns) return finished({Toggle::LateCleanupResult::Case::skippedOwnershipInvalidated, {}});
              if (error)
                return finished({Toggle::LateCleanupResult::Case::failed,
                                 Toggle::ErrorMetadata{std::string(ScreenCaptureError::domain),
                                                       static_cast<std::int64_t>(error->code)}});
              finished({Toggle::LateCleanupResult::Case::succeeded, {}});
            });
          });
        };
      b.onLateCleanupCompleted = [weak, sessionID](Toggle::LateCleanupResult result) {
        if (auto self = weak.lock()) self->recordLateCleanupResult(result, sessionID);
      };
      b.update = [update, enabled](std::function<void(std::optional<Toggle::ErrorMetadata>)> answered) {
        update(enabled, std::move(answered));
      };
      return b;
    };

    auto conclude = [weak, owns, shared, done] {
      auto self = weak.lock();
      if (!self) return;
      // Goes before the results, which after a skip hold the refusal of the disable leg and an
      // enable leg that answered without doing anything.
      if (shared->pendingFailureStage)
        return done(ToggleExecution{ToggleExecution::Kind::skipped, *shared->pendingFailureStage, {}});
      const auto& result = shared->result;
      // One failed or refused leg is enough for unknown, because neither the old connection nor a
      // new one can then be assumed.
      if (owns(true) && !(result.disableSucceeded && result.enableSucceeded))
        self->activeMicrophoneConfigurationAppliedState_ = MicrophoneCaptureConfigurationAppliedState::unknown;
      // A leg that failed within its bound still counts as performed, so returning callbacks can
      // prove that the microphone came back; a time-out does not get that chance. The stage given
      // here is only a filler, as toggleStreamMicrophone reads it for skips alone.
      const auto timedOut = result.timedOutLeg();
      done(ToggleExecution{timedOut == Toggle::TimedOutLeg::none ? ToggleExecution::Kind::performed
                                                                 : ToggleExecution::Kind::timedOut,
                           Summary::FailureStage::unknown, result});
    };
    performBoundedUpdate(leg(false), [shared, leg, conclude](std::optional<Toggle::ErrorMetadata> disableError) {
      shared->result.disableError = disableError;
      shared->result.disableSucceeded = !disableError;
      // Domain and code are compared together, since a number has its meaning only within its
      // domain. After this time-out the disable is still registered, so an enable leg would be
      // refused, and switching the microphone on is left to the late clean-up. After other disable
      // errors the enable leg is still tried.
      if (disableError && disableError->domain == MicrophoneRecoveryError::kDomain &&
          disableError->code == MicrophoneRecoveryError::kDisableTimedOut) {
        shared->result.enableSucceeded = false;
        shared->result.enableError = MicrophoneRecoveryError::make(MicrophoneRecoveryError::kEnableSkippedAfterDisableTimeout);
        return conclude();
      }
      // The callback ignores its argument: however the sleep ended, the enable leg must follow,
      // because the microphone may be off by now.
      shared->pauseBetweenLegs = defaultMicrophoneRecoverySleep(kBetweenLegsNanoseconds, [shared, leg, conclude](bool) {
        performBoundedUpdate(leg(true), [shared, conclude](std::optional<Toggle::ErrorMetadata> enableError) {
          shared->result.enableError = enableError;
          shared->result.enableSucceeded = !enableError;
          conclude();
        });
      });
    });
  });
}

// Steps an open attempt and applies what the controller decides. While the toggle runs, calls
// return early, because silence between the legs says nothing about the result. A pause or a stop
// still gets through, so that the controller learns of it before the toggle is over.
void ScreenRecorder::advanceMicrophoneRecovery(const AudioDeviceEventContextState::Snapshot& snapshot, bool attemptRequested,
                                               double now) {
  if (!microphoneRecoverySummary_ || microphoneRecoverySummary_->outcome != Summary::Outcome::attempting) return;
  const bool stopping = isStopping() || !stream_;
  if (!microphoneRecoveryConfigurationToggleCompleted_ && !pauseTimeline_.isPaused() && !stopping) return;
  const auto decision = microphoneCallbackRecoveryController_.step(
      {.generation = audioRecordingGeneration_,
       .nowUptimeSeconds = now,
       .attemptRequested = attemptRequested,
       .microphoneCallbackCount = snapshot.microphoneCallbackCount,
       .microphoneLastCallbackUptimeSeconds = snapshot.microphoneLastCallbackUptimeSeconds,
       .firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds = snapshot.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds,
       .isPaused = pauseTimeline_.isPaused(),
       .isStopping = stopping});
  applyMicrophoneRecoveryDecision(decision, snapshot);
}

// Moves an open attempt on with a snapshot taken now, so a caller need not wait for the next tick.
// Like the tick, it does not ask for a new attempt.
void ScreenRecorder::advanceOpenMicrophoneRecovery() {
  const double now = hostTimeSeconds();
  advanceMicrophoneRecovery(audioDeviceEventContextState_->snapshot(now), false, now);
}

// Three decisions end the attempt: callbacks resumed, verification timed out, and aborted. Others
// change nothing, and the attempt stays open for a later step. Among the three, only the time-out
// warns the delegate.
void ScreenRecorder::applyMicrophoneRecoveryDecision(const Controller::Decision& decision,
                                                     const AudioDeviceEventContextState::Snapshot& context) {
  if (const auto* resumed = std::get_if<Controller::CallbacksResumed>(&decision)) {
    const auto first = resumed->verification.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds;
    std::optional<double> resumeSeconds;
    // When the snapshot and the verification name the same first callback, the snapshot already
    // has its recording time. Otherwise the verified uptime is converted.
    if (first && context.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds == first)
      resumeSeconds = context.firstMicrophoneCallbackAfterRecoveryFenceRecordingSeconds;
    else if (first)
      resumeSeconds = audioDeviceEventContextState_->recordingSeconds(*first);
    // A leg's error is kept as the failure stage although the callbacks came back, so the record
    // shows a recovery in spite of a failed leg.
    finishMicrophoneRecovery(Summary::Outcome::callbacksResumed, toggleLegFailureStage(), context, resumeSeconds, false);
  } else if (std::holds_alternative<Controller::VerificationTimedOut>(decision)) {
    // A failed leg explains the silence better than the time-out does, so its stage goes first and
    // verificationTimeout is used when neither leg had an error.
    finishMicrophoneRecovery(Summary::Outcome::timedOut, toggleLegFailureStage().value_or(Summary::FailureStage::verificationTimeout),
                             context, std::nullopt, true);
  } else if (const auto* aborted = std::get_if<Controller::Aborted>(&decision)) {
    finishMicrophoneRecovery(Summary::Outcome::aborted,
                             aborted->reason == Controller::AbortReason::generationChanged ? Summary::FailureStage::generationChanged
                                                                                           : Summary::FailureStage::stopping,
                             context, std::nullopt, false);
  }
}

// Closes the attempt once: after the first call the outcome is no longer attempting, so another
// call returns at the top. The summary is completed, saved, reported, joined by late results and
// then followed by the warning. The report says whether the save worked, so it has to come after
// it.
void ScreenRecorder::finishMicrophoneRecovery(Summary::Outcome outcome, std::optional<Summary::FailureStage> failureStage,
                                              const AudioDeviceEventContextState::Snapshot& context,
                                              std::optional<double> callbackResumeRecordingSeconds, bool notify) {
  if (!microphoneRecoverySummary_ || microphoneRecoverySummary_->outcome != Summary::Outcome::attempting ||
      !microphoneRecoveryBaseSnapshot_)
    return;
  Summary s = *microphoneRecoverySummary_;
  s.attemptNumber = std::max<std::int64_t>(1, s.attemptNumber);
  s.outcome = outcome;
  s.failureStage = failureStage;
  s.completedAtRecordingSeconds = context.activeRecordingSecondsAtSnapshot;
  // An attempt at 12.0 s whose first callback came at 14.5 s has a latency of 2.5 s. A callback
  // placed before the attempt gives zero and not a negative value. When either time is missing the
  // latency is not set here.
  if (outcome == Summary::Outcome::callbacksResumed && s.attemptedAtRecordingSeconds && callbackResumeRecordingSeconds)
    s.callbackResumeLatencySeconds = std::max(0.0, *callbackResumeRecordingSeconds - *s.attemptedAtRecordingSeconds);
  // A rejected or skipped toggle stores no result, and the summary's leg fields then stay as they
  // were.
  if (const auto& r = microphoneRecoveryToggleResult_) {
    s.disableConfigurationSucceeded = r->disableSucceeded;
    s.enableConfigurationSucceeded = r->enableSucceeded;
    if (r->disableError) {
      s.disableConfigurationErrorDomainCategory = Summary::categorize(r->disableError->domain);
      s.disableConfigurationErrorCode = r->disableError->code;
    }
    if (r->enableError) {
      s.enableConfigurationErrorDomainCategory = Summary::categorize(r->enableError->domain);
      s.enableConfigurationErrorCode = r->enableError->code;
    }
    const auto timedOut = r->timedOutLeg();
    // Only a timed-out disable has a clean-up to wait for, while either leg can still give a late
    // answer. Pending marks an outcome that was not known when the attempt ended.
    if (timedOut == Toggle::TimedOutLeg::disable) s.lateDisableCleanupOutcome = Summary::LateCleanupOutcome::pending;
    if (timedOut != Toggle::TimedOutLeg::none) {
      s.latePhysicalUpdateStage = timedOut == Toggle::TimedOutLeg::disable ? Summary::LatePhysicalUpdateStage::disable
                                                                           : Summary::LatePhysicalUpdateStage::enable;
      s.latePhysicalUpdateOutcome = Summary::LatePhysicalUpdateOutcome::pending;
    }
  }
  s.screenCallbacksContinuedDuringAttempt = context.screenCallbackCount > microphoneRecoveryBaselineScreenCallbackCount_;
  // Not set here when no system audio is captured, so a lane that was not there is not recorded as
  // one that stopped. The log prints UNKNOWN for an unset value.
  if (attempt_.captureIncludeSystemAudio)
    s.systemAudioCallbacksContinuedDuringAttempt = context.systemAudioCallbackCount > microphoneRecoveryBaselineSystemAudioCallbackCount_;
  microphoneRecoverySummary_ = s;
  microphoneRecoveryTaskToken_.reset();
  microphoneRecoveryBaseSnapshot_->microphoneRecovery = s;
  const bool persisted = audioHealthStore_.save(*microphoneRecoveryBaseSnapshot_);
  MicrophoneCallbackRecoveryReporter::shared().report({attempt_.currentRecordingSessionID, s, persisted}, audioReportScope());
  audioLog().log(outcome == Summary::Outcome::callbacksResumed ? LogLevel::info : LogLevel::error,
                 printed("[AUDIO_RECOVERY][TERMINAL] generation=%llu session=%s outcome=%s failureStage=%s "
                         "callbackResumeSeconds=%.1f screenContinued=%s systemContinued=%s snapshotPersisted=%s",
                         static_cast<unsigned long long>(audioRecordingGeneration_),
                         attempt_.currentRecordingSessionID.value_or("unknown").c_str(), std::string(toString(outcome)).c_str(),
                         failureStage ? std::string(toString(*failureStage)).c_str() : "none",
                         s.callbackResumeLatencySeconds.value_or(-1.0), yesNo(*s.screenCallbacksContinuedDuringAttempt),
                         s.systemAudioCallbacksContinuedDuringAttempt ? yesNo(*s.systemAudioCallbacksContinuedDuringAttempt)
                                                                      : "UNKNOWN",
                         yesNo(persisted)));
  // Late results that are waiting are recorded only after the summary is final. Each is taken out
  // before its call, so it is handled once.
  if (auto pending = std::exchange(pendingMicrophoneLatePhysicalUpdate_, std::nullopt))
    recordLatePhysicalUpdateResult(pending->first, pending->second);
  if (auto pending = std::exchange(pendingMicrophoneLateCleanup_, std::nullopt))
    recordLateCleanupResult(pending->first, pending->second);
  // The delegate gets the same call as for the stall itself, with a reason that tells it the
  // reconnect has been tried and did not help.
  if (notify) {
    notifyDelegate([session = attempt_.currentRecordingSessionID.value_or("")](ScreenRecorderDelegate& delegate) {
      delegate.microphoneAudioStopped(session, "automatic_recovery_failed");
    });
  }
}

void ScreenRecorder::clearMicrophoneRecoveryTask(const std::optional<Uuid>& token) {
  // A returning callback passes its own token. If the member holds another attempt's token by
  // then, it is left alone.
  if (microphoneRecoveryTaskToken_ == token) microphoneRecoveryTaskToken_.reset();
}

// Builds the context from the tick's snapshot, adds the writer's status on the processing queue
// and publishes it on the main thread.
void ScreenRecorder::updateRecordingRuntimeContext(const AudioDeviceEventContextState::Snapshot& snapshot, double now) {
  if (!std::isfinite(now) || now < 0) return;
  // With a last update at 100.0, a tick at 104.9 returns and one at 105.0 goes on. The time is
  // noted before the work is queued, so the interval also holds while an update is still on its
  // way.
  if (const auto last = lastRecordingRuntimeContextUpdateUptimeSeconds_;
      last && std::isfinite(*last) && *last >= 0 && now - *last < kRuntimeContextIntervalSeconds)
    return;
  lastRecordingRuntimeContextUpdateUptimeSeconds_ = now;
  // A callback that has not come yet gives -1. A time slightly after now gives 0 and not a
  // negative age, so -1 keeps its one meaning.
  const auto age = [now](std::optional<double> last) { return last ? std::max(0.0, now - *last) : -1.0; };
  TelemetryProperties context{{"schema_version", 1},
                              {"active", true},
                              {"snapshot_uptime_seconds", now},
                              {"callback_age_reference", "snapshot_uptime_monotonic"},
                              {"recording_elapsed_seconds", snapshot.activeRecordingSecondsAtSnapshot.value_or(-1.0)},
                              {"screen_callback_count", snapshot.screenCallbackCount},
                              {"system_audio_callback_count", snapshot.systemAudioCallbackCount},
                              {"microphone_callback_count", snapshot.microphoneCallbackCount},
                              {"screen_callback_age_seconds", age(snapshot.screenLastCallbackUptimeSeconds)},
                              {"system_audio_callback_age_seconds", age(snapshot.systemAudioLastCallbackUptimeSeconds)},
                              {"microphone_callback_age_seconds", age(snapshot.microphoneLastCallbackUptimeSeconds)},
                              {"writer_session_started", snapshot.writerSessionStartedUptimeSeconds.has_value()},
                              {"paused", pauseTimeline_.isPaused()},
                              {"stopping", isStopping()},
                              {"stream_present", stream_ != nullptr}};
  const bool hasStart = snapshot.recordingStartUptimeSeconds.has_value();
  // The writer's status is read where the writer appends.
  videoProcessingQueue()->async([weak = weak_from_this(), writer = publishedWriterSession_->current(), context, hasStart,
                                 generation = audioRecordingGeneration_, session = attempt_.currentRecordingSessionID]() mutable {
    // The writer was fetched when the block was queued, so this is the status of that tick's
    // writer, or -1 without one. The extra uptime shows how much later than the snapshot it was
    // read.
    context["writer_status"] = writer ? static_cast<std::int64_t>(writer->writer()->status()) : std::int64_t{-1};
    context["writer_snapshot_uptime_seconds"] = hostTimeSeconds();
    postToMainThread([weak, context, hasStart, generation, session]() mutable {
      auto self = weak.lock();
      // The recording may have ended or changed while the block was queued. A context published
      // then would describe it as still active, so the running liveness timer is required as well
      // as the same generation and session.
      if (!self || self->audioRecordingGeneration_ != generation || self->attempt_.currentRecordingSessionID != session ||
          !self->audioLivenessTimerRunning() || !hasStart)
        return;
      context["publish_uptime_seconds"] = hostTimeSeconds();
      self->settings_.setRecordingRuntimeContext(context);
    });
  });
}

void ScreenRecorder::reportMicrophoneSignalEvidence() {
  videoProcessingQueue()->async([weak = weak_from_this(), session = attempt_.currentRecordingSessionID] {
    auto self = weak.lock();
    if (!self) return;
    // The monitor is read on the processing queue, which owns it, and only the resulting bool
    // crosses to the main thread.
    const bool digitalZero = self->audioLanes_->lane(StreamOutputType::microphone).monitor().isDigitalZeroThroughout();
    postToMainThread([weak, session, digitalZero] {
      auto self = weak.lock();
      if (!self || self->attempt_.currentRecordingSessionID != session) return;
      const double now = hostTimeSeconds();
      const auto snapshot = self->audioDeviceEventContextState_->snapshot(now);
      if (self->pauseTimeline_.isPaused()) return;
      const auto last = snapshot.microphoneLastCallbackUptimeSeconds;
      // Without a recent callback nothing is sent, not even a false, so the delegate keeps what it
      // was last told. An age of 2.0 s is already too old. A microphone that has stopped
      // delivering is a matter for the stall detection and not for this signal warning.
      if (!last || *last > now || now - *last >= kSignalEvidenceFreshSeconds) return;
      // A false is delivered too, so a warning given earlier can be withdrawn once the signal is
      // no longer all zero.
      const bool evidence = digitalZero && self->attempt_.captureIncludeMicrophone && !self->isStopping() && self->stream_ != nullptr;
      self->notifyDelegate([session = session.value_or(""), evidence](ScreenRecorderDelegate& delegate) {
        delegate.microphoneSignalWarningChanged(session, evidence);
      });
    });
  });
}

}  // namespace qf
