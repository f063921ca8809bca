// The recorder's audio lanes beyond the per-sample gates: the recording-time context and the
// device-event provider of a recording, the first microphone format, appending what the continuity
// guard returns, the silence that carries each lane to the last frame when the recording stops,
// and the closing diagnosis of both lanes.
#include "recording/RecordingTerminationMarkerStore.h"
#include "recording/ScreenRecorder.h"

#include "capture/AudioDeviceEventLogger.h"
#include "platform/system/Clock.h"
#include "recording/MainThread.h"
#include "recording/RecordingStopContexts.h"
#include "recording/ScreenRecorderInternal.h"

#include <chrono>
#include <limits>
#include <thread>

namespace qf {

using namespace screen_recorder;

namespace {

// Every buffer the capture delivers is linear PCM.
constexpr std::uint32_t kLinearPCMFormatID = 0x6C70636D;  // 'lpcm'
// The delay is armed again after each check returns, so successive checks lie one second plus the
// check's own running time apart.
constexpr double kAudioLivenessIntervalSeconds = 1.0;

}  // namespace

// Goes before a new recording: it closes whatever session is still open and notes where the
// device-event count stands. It does not itself touch audioLanes_.
void ScreenRecorder::resetAudioLanes() {
  // A session a failed start left open ends here.
  endAudioHealthSession();
  auto& logger = AudioDeviceEventLogger::shared();
  logger.startObserving();
  // This count is the baseline diagnoseAudioCapture hands to typedEventCounts when it has no
  // snapshot to take the total from, so it has to be taken before the recording produces events of
  // its own.
  deviceEventCountAtRecordingStart_ = logger.eventCount();
}

// Replaces the previous recording's provider, recovery state and stall findings with fresh ones,
// then registers a new provider as the last step. Both monitors and the event context get the same
// startUptimeSeconds, so their times share one origin.
void ScreenRecorder::beginAudioHealthSession(const std::optional<std::string>& microphoneDeviceID,
                                             double startUptimeSeconds) {
  auto& logger = AudioDeviceEventLogger::shared();
  // The token is the handle this class keeps for removing a provider. It is used up before the
  // registration below overwrites it, or the old provider would stay registered with nothing left
  // here to remove it by.
  if (audioDeviceEventProviderToken_) logger.unregisterEventContextProvider(*audioDeviceEventProviderToken_);
  // The context is filled before the provider is registered, so the first device event answered
  // through the new registration already finds this recording's microphone and start time.
  audioDeviceEventContextState_->beginRecording(microphoneDeviceID, startUptimeSeconds);
  // The generation is the owner number that endAudioHealthSession passes to invalidateOwners.
  // Raising it for each session keeps microphone operations of an earlier recording distinct from
  // those of this one.
  ++audioRecordingGeneration_;
  microphoneCallbackLivenessDetector_ = MicrophoneCallbackLivenessDetector();
  didLogMicrophoneCallbackSuspect_ = false;
  lastRecordingRuntimeContextUpdateUptimeSeconds_.reset();
  audioReportScope_ = Uuid::random().toLowerString();
  liveMicrophoneStallDetectedAtSeconds_.reset();
  liveMicrophoneStallClassification_.reset();
  // Assigning a new controller drops any recovery progress of the last recording. The optional
  // results, tokens and pending updates below are emptied for the same reason: a value left over
  // would read as belonging to this recording.
  microphoneCallbackRecoveryController_ = MicrophoneCallbackRecoveryController({.callbackTimeoutSeconds = 5.0});
  microphoneRecoverySummary_.reset();
  microphoneRecoveryToggleResult_.reset();
  microphoneRecoveryBaseSnapshot_.reset();
  microphoneRecoveryTaskToken_.reset();
  pendingMicrophoneLatePhysicalUpdate_.reset();
  pendingMicrophoneLateCleanup_.reset();
  microphoneRecoveryConfigurationToggleCompleted_ = false;
  microphoneRecoveryBaselineScreenCallbackCount_ = 0;
  microphoneRecoveryBaselineSystemAudioCallbackCount_ = 0;
  activeMicrophoneConfigurationAppliedState_ = MicrophoneCaptureConfigurationAppliedState::enabled;
  // The package this recording's audio health belongs to: the project open at its start.
  audioHealthStore_.bindToOpenProject();
  audioLanes_->lane(StreamOutputType::audio).monitor().setRecordingStartUptimeSeconds(startUptimeSeconds);
  audioLanes_->lane(StreamOutputType::microphone).monitor().setRecordingStartUptimeSeconds(startUptimeSeconds);
  // Device events come on the sound server's thread; the context answers under its own lock.
  audioDeviceEventProviderToken_ = logger.registerEventContextProvider(
      [state = std::weak_ptr(audioDeviceEventContextState_)](double uptime, const std::optional<CaptureDevice>& device) {
        // The provider holds the context state weakly and the recorder not at all, so a
        // registration never prolongs the life of either. The lock keeps the state alive for this
        // one answer; once it is gone, events get an empty context.
        auto context = state.lock();
        if (!context) return AudioDeviceEventLogger::EventContext{};
        return context->eventContext(device ? std::optional(device->uniqueID) : std::nullopt, uptime);
      });
}

// Can be called with no session open, as resetAudioLanes does: the token is tested and the other
// steps only clear. diagnoseAudioCapture reads the event context and the provider token and saves
// through the store bound to the project, so it has to run before this.
void ScreenRecorder::endAudioHealthSession() {
  stopAudioLivenessTimer();
  if (audioDeviceEventProviderToken_) {
    AudioDeviceEventLogger::shared().unregisterEventContextProvider(*audioDeviceEventProviderToken_);
    audioDeviceEventProviderToken_.reset();
  }
  audioDeviceEventContextState_->reset();
  microphoneOperations_.invalidateOwners(audioRecordingGeneration_);
  microphoneRecoveryTaskToken_.reset();
  microphoneRecoveryBaseSnapshot_.reset();
  audioHealthStore_.unbind();
  lastRecordingRuntimeContextUpdateUptimeSeconds_.reset();
  // Overwrites the runtime context kept in the settings, so that a reader does not take the ended
  // recording for a running one.
  settings_.setRecordingRuntimeContext({{"schema_version", 1}, {"active", false}});
}

// Reports the microphone's actual format once as a log line and once as an analytics event, and
// compares its channel count with the one the device profile promised.
void ScreenRecorder::observeFirstMicrophoneFormat(const AudioBuffer& buffer) {
  const bool described = buffer.isValid();
  const double sampleRate = described ? buffer.format().sampleRate : 0;
  const int channels = described ? buffer.format().channelCount : 0;
  // An invalid buffer counts as -1 for the comparison but is reported as 0 channels. With a
  // profile of 1 channel and an invalid buffer, 1 is compared with -1, the mismatch is logged, and
  // the event carries channels 0 and format "nil".
  const int deliveredChannels = described ? channels : -1;
  const std::string formatText = described ? fourCharCodeString(kLinearPCMFormatID) : "nil";
  bool channelsMatch = false;
  // Without a profile count nothing is compared or logged as an error. The event then says
  // channels_match_device false with profile_source_channels -1, so false alone does not prove a
  // mismatch.
  if (attempt_.microphoneProfileSourceChannelCount) {
    channelsMatch = *attempt_.microphoneProfileSourceChannelCount == deliveredChannels;
    if (!channelsMatch)
      engineLog().error("[MIC_FORMAT] delivered channels differ from device profile",
                        {{"profile", *attempt_.microphoneProfileSourceChannelCount}, {"delivered", deliveredChannels}});
  }
  engineLog().debug("[AUDIO_TRACE] 7. Received FIRST Microphone buffer.",
                    {{"sampleRate", sampleRate}, {"channels", channels}, {"format", formatText}});
  sample_.settings->reportHooks.captureAnalyticsEvent(
      "mic_sample_format_observed",
      {{"attempt_number", currentRecordingAttemptNumber_},
       {"recording_session_id", attempt_.currentRecordingSessionID.value_or("unknown")},
       {"sample_rate", sampleRate},
       {"channels", channels},
       {"format", formatText},
       {"profile_source_channels", attempt_.microphoneProfileSourceChannelCount.value_or(-1)},
       {"channels_match_device", channelsMatch}});
}

// Works in two hops: the append runs on the processing queue, then the records and the outcome
// return to the main thread, where done is called. If the recorder has been destroyed before
// either hop, the work ends there and done is not called.
void ScreenRecorder::appendStopTailAudio(const RecordingStopOwnership::Token& token,
                                         std::shared_ptr<StopTailAudioAppender::Control> control,
                                         std::function<void(RecordingStopStepOutcome)> done) {
  // The inputs are the context's: the caller has just found the context current.
  const auto microphoneInput = writerSession_ ? writerSession_->microphoneInput() : nullptr;
  const auto systemAudioInput = writerSession_ ? writerSession_->systemAudioInput() : nullptr;
  // The closure below owns these wrappers, because the request takes only raw pointers to them. A
  // missing session or input leaves a null pointer for that lane.
  auto microphone = microphoneInput ? std::make_shared<MovieWriterTailInput>(microphoneInput) : nullptr;
  auto system = systemAudioInput ? std::make_shared<MovieWriterTailInput>(systemAudioInput) : nullptr;
  // Read once before the hop, so both lanes are carried to the same end time.
  const MediaTime end = videoLane_.statistics().lastValidVideoPresentationTime;
  // The append waits for the inputs in short sleeps: it runs on the processing queue, never on the
  // main thread, once the lanes whose guards and counts it continues have run dry; the processing
  // queue is their only feeder, so none starts again while it runs. The token's release stops it
  // through the control; the owner's currency is asked again when it returns.
  videoProcessingQueue()->async([weak = weak_from_this(), token, control, microphone, system, end,
                                 done = std::move(done)]() mutable {
    // The strong reference is held until the append returns, since the request points straight
    // into this recorder's lanes.
    auto self = weak.lock();
    if (!self) return;
    RecordingAudioLanes::drainQueues();
    // Shared by the two hops: the append fills it on the processing queue, and the main thread
    // reads it only after the append has returned.
    auto records = std::make_shared<std::vector<RecordingTerminationSubstageRecord>>();
    StopTailAudioAppender::StopRequest request;
    request.token = token;
    request.lastValidVideoPresentationTime = end;
    RecordingAudioLanes& lanes = *self->audioLanes_;
    request.microphone = {&lanes.lane(StreamOutputType::microphone).guard(), microphone.get(),
                          &lanes.diagnostics(StreamOutputType::microphone)};
    request.systemAudio = {&lanes.lane(StreamOutputType::audio).guard(), system.get(),
                           &lanes.diagnostics(StreamOutputType::audio)};
    request.recordSubstage = [records](RecordingTerminationSubstageRecord record) { records->push_back(std::move(record)); };
    const RecordingStopStepOutcome outcome = StopTailAudioAppender::appendStopTailAudio(request, *control);
    postToMainThread([weak, token, records, outcome, done = std::move(done)] {
      auto self = weak.lock();
      if (!self) return;
      // The marker is the main thread's: the lane records go in now, in their order.
      for (const RecordingTerminationSubstageRecord& record : *records)
        self->noteStopStep(token, record.stage, record.outcome, record);
      // Only the records of a returned append are logged. Counts that were not set print as 0, so
      // a 0 here can also mean that no count was given.
      for (const RecordingTerminationSubstageRecord& record : *records)
        if (record.stage == RecordingTerminationSubstage::tailAppendReturned)
          engineLog().info("[STOP_TAIL] tail audio appended",
                           {{"source", record.source ? std::string(toString(*record.source)) : std::string("none")},
                            {"outcome", toString(record.outcome)},
                            {"planned", record.plannedSampleCount.value_or(0)},
                            {"appended", record.appendedSampleCount.value_or(0)},
                            {"failed", record.failedSampleCount.value_or(0)}});
      // Called after the records have been noted, so whatever the caller does next finds them
      // already handed to the marker.
      done(outcome);
    });
  });
}

void ScreenRecorder::clearStopTailControl(const RecordingStopOwnership::Token& token,
                                          const std::shared_ptr<StopTailAudioAppender::Control>& control) {
  // Both the token and the control must match. If stop A finishes late while stop B's control is
  // active, A's call changes nothing and B can still be halted through its control.
  if (activeStopTailControl_ && activeStopTailControl_->token.id == token.id && activeStopTailControl_->control == control)
    activeStopTailControl_.reset();
}

// Collects the state of both lanes, the writer and the pause timeline into a plain input, then
// passes it with a set of callbacks to the free function of the same name, which reaches the
// verdict.
AudioCaptureDiagnosis ScreenRecorder::diagnoseAudioCapture(const MovieWriter& writer, bool streamStoppedWithError,
                                                           bool microphoneExpected) {
  AudioCaptureDiagnosisInput input;
  input.microphone = audioLanes_->diagnostics(StreamOutputType::microphone);
  input.systemAudio = audioLanes_->diagnostics(StreamOutputType::audio);
  input.microphoneExpected = microphoneExpected;
  input.streamStoppedWithError = streamStoppedWithError;
  input.writerStatus = static_cast<int>(writer.status());
  if (const auto error = writer.error()) input.writerError = AudioCaptureDiagnosisInput::WriterError{error->domain, error->code, error->message};
  // One clock reading serves both the current time and the recording's elapsed seconds, so the two
  // agree.
  const double now = hostTimeSeconds();
  input.nowUptimeSeconds = now;
  input.contextRecordingSeconds = audioDeviceEventContextState_->recordingSeconds(now);
  input.cursorRecordingStartUptimeSeconds = attempt_.cursorRCARecordingStartUptimeSec;
  // With no valid video frame the field stays unset, which keeps "no frame" apart from a frame at
  // second 0.
  if (videoLane_.statistics().lastValidVideoPresentationTime.isNumeric())
    input.lastValidVideoPresentationSeconds = videoLane_.statistics().lastValidVideoPresentationTime.seconds();
  input.attemptNumber = currentRecordingAttemptNumber_;
  input.recordingSessionID = attempt_.currentRecordingSessionID;
  input.timelinePauseCount = static_cast<std::int64_t>(pauseTimeline_.segments().size());
  input.timelinePauseBridgeConsumedWhilePausedCount = pauseTimeline_.bridgesWhilePaused();
  input.timelinePauseBridgeSkipCount = pauseTimeline_.skippedBridges();
  input.ptsOffsetSeconds = pauseTimeline_.offset().isNumeric() ? pauseTimeline_.offset().seconds() : 0;
  const RecordingAudioLane& microphone = audioLanes_->lane(StreamOutputType::microphone);
  const RecordingAudioLane& systemAudio = audioLanes_->lane(StreamOutputType::audio);
  input.microphoneLiveSignal = microphone.monitor().telemetryProperties("");
  input.systemAudioLiveSignal = systemAudio.monitor().telemetryProperties("");
  input.microphoneContinuityGuard = microphone.guard().telemetryProperties("");
  input.systemAudioContinuityGuard = systemAudio.guard().telemetryProperties("");

  AudioCaptureDiagnosisServices services;
  services.captureAnalyticsEvent = settings_.reportHooks.captureAnalyticsEvent;
  // The diagnosis closes the lanes' counters; the snapshot is made from those and saved as made.
  auto made = std::make_shared<std::optional<RecordingAudioHealthSnapshot>>();
  // The three callbacks share the made snapshot: this one fills it, the other two read it. They
  // capture this directly, so they must not outlive the recorder.
  services.makeAudioHealthSnapshot = [this, made](bool writerCompleted, bool streamStopped,
                                                  const AudioSourceCaptureDiagnostics& microphone,
                                                  const AudioSourceCaptureDiagnostics& systemAudio,
                                                  double now) -> std::optional<Json> {
    *made = makeAudioHealthSnapshot(writerCompleted, streamStopped, microphone, systemAudio, std::nullopt, std::nullopt,
                                    std::nullopt, now);
    if (!*made) return std::nullopt;
    return (*made)->toJson();
  };
  // Takes the total from the snapshot once one was made, so the diagnosis and the saved snapshot
  // give the same number. Otherwise it counts from the baseline of resetAudioLanes.
  services.deviceEventsDuringRecording = [this, made](const std::optional<Json>&) -> std::int64_t {
    if (*made) return (*made)->totalDeviceEventCount;
    return AudioDeviceEventLogger::shared().typedEventCounts(deviceEventCountAtRecordingStart_, audioDeviceEventProviderToken_).first;
  };
  // The JSON argument is ignored in favour of the typed snapshot it was made from. If none was
  // made, nothing is saved or reported.
  services.saveAudioHealthSnapshot = [this, made](const Json&, bool writerCompleted) {
    if (!*made) return;
    const RecordingAudioHealthSnapshot& snapshot = **made;
    audioHealthStore_.save(snapshot);
    // A stall the final verdict shows is reported once more here (the stall path may not have run).
    const auto verdict = snapshot.microphone.classification;
    // Needs both a stall verdict and a detection time; a verdict without a time is saved but not
    // reported.
    if ((verdict == RecordingAudioHealthSnapshot::StallClassification::callbackStalled ||
         verdict == RecordingAudioHealthSnapshot::StallClassification::callbackNeverStarted) &&
        snapshot.microphone.stallDetectedAtSeconds)
      RecordingAudioHealthReporter::shared().report(
          MicrophoneCallbackStallObservation::make(snapshot, writerCompleted ? "completed" : "failed", "callbacks_continuing"),
          audioReportScope());
  };
  // The qualification is needed: inside the class the plain name finds this member first and hides
  // the free function.
  return qf::diagnoseAudioCapture(input, services);
}

void ScreenRecorder::startAudioLivenessTimer() {
  // Raising the generation retires any chain still waiting. If this start yields 7, a stop makes
  // it 8 and the next start 9; the delay armed under 7 then fires, sees 9 and ends without
  // checking.
  const std::uint64_t generation = ++audioLivenessTimerGeneration_;
  audioLivenessTimerRunning_ = true;
  // A local struct with a static function, because the delayed lambda must call the scheduling
  // step again by name.
  struct Tick {
    static void schedule(std::weak_ptr<ScreenRecorder> weak, std::uint64_t generation) {
      afterSeconds(kAudioLivenessIntervalSeconds, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->audioLivenessTimerGeneration_ != generation) return;
        self->evaluateMicrophoneCallbackLiveness();
        // Armed again even if the check has just stopped the timer. That last delay still carries
        // the old generation, so it ends at its next firing.
        schedule(weak, generation);
      });
    }
  };
  Tick::schedule(weak_from_this(), generation);
}

// Pending delays are not cancelled, only outdated by the new generation. Calling this with no
// timer running does no harm.
void ScreenRecorder::stopAudioLivenessTimer() {
  ++audioLivenessTimerGeneration_;
  audioLivenessTimerRunning_ = false;
}

// The three values are read one after another, not as a single snapshot, so while buffers still
// arrive they may stem from slightly different moments.
Json ScreenRecorder::makeMicrophoneLiveEvidence() const {
  const RecordingAudioLane& microphone = audioLanes_->lane(StreamOutputType::microphone);
  return Json{{"decodedBufferCount", microphone.monitor().snapshot().decodedBufferCount},
              {"peakMagnitude", microphone.monitor().recordingPeakMagnitude()},
              {"continuityInfillSeconds", microphone.guard().snapshot().infillSecondsTotal}};
}

}  // namespace qf
