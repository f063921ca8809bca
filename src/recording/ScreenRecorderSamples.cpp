// Sample intake on the video processing queue (admission, counting, routing to the video lane and
// the audio lanes), and pause and resume with the bridge that keeps the movie's timeline
// continuous across a pause.
#include "recording/ScreenRecorder.h"

#include "platform/system/Clock.h"
#include "recording/MainThread.h"
#include "recording/ScreenRecorderInternal.h"
#include "recording/ScreenRecorderPointerCapture.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace qf {

using namespace screen_recorder;

void ScreenRecorder::processSample(std::uint64_t streamID, const StreamSample& sample, StreamOutputType type) {
  const auto admission = sampleAdmission_.admit(streamID, type, sample.presentationTime);
  if (!admission.admitted) {
    if (admission.firstInactiveSample)
      engineLog().error("[CAPTURE_GENERATION] Ignoring sample from an inactive stream (first of this recording)",
                        {{"type", static_cast<int>(type)}});
    return;
  }
  const std::shared_ptr<RecordingWriterSession> writer = publishedWriterSession_->current();
  if (!writer || !writer->isWriting()) return;

  ++sample_.totalReceivedSampleBuffers;
  const double uptime = hostTimeSeconds();
  sample_.lastAnySampleReceiveUptimeSec = uptime;
  switch (type) {
    case StreamOutputType::audio:
    case StreamOutputType::microphone: processAudio(sample, type, *writer, uptime); break;
    case StreamOutputType::screen:
      audioDeviceEventContextState_->recordScreenCallback(uptime);
      shared_.with([](Shared& shared) { ++shared.screenCallbackCount; });
      videoLane_.process(sample, *writer, uptime);
      break;
  }
}

void ScreenRecorder::processAudio(const StreamSample& sample, StreamOutputType type, const RecordingWriterSession& writer,
                                  double uptime) {
  const bool isMicrophone = type == StreamOutputType::microphone;
  const MovieWriterInput* const input = (isMicrophone ? writer.microphoneInput() : writer.systemAudioInput()).get();
  RecordingAudioLane& lane = audioLanes_->lane(type);
  const MediaTime pts = sample.audioBuffer.presentationTime();
  std::int64_t count = 0;
  if (isMicrophone) {
    sample_.lastMicrophoneSampleReceiveUptimeSec = uptime;
    audioDeviceEventContextState_->recordMicrophoneCallback(uptime);
    sample_.lastMicrophoneSamplePTS = pts;
    count = ++sample_.microphoneBufferCount;
  } else {
    sample_.lastAudioSampleReceiveUptimeSec = uptime;
    audioDeviceEventContextState_->recordSystemAudioCallback(uptime);
    sample_.lastAudioSamplePTS = pts;
    count = ++sample_.systemAudioBufferCount;
  }
  // Recording time of the callback, without the paused spans.
  const std::optional<double> recordingSeconds = audioDeviceEventContextState_->recordingSeconds(uptime);
  // Every delivered buffer is measured, before the gates and the repair below.
  lane.monitor().ingest(sample.audioBuffer, recordingSeconds, uptime);
  const bool sessionStarted = writer.isStarted();
  if (count == 1 && !isMicrophone)
    engineLog().debug("[AUDIO_TRACE] 6. Received FIRST System Audio buffer",
                      {{"requested", yesNo(attempt_.captureIncludeSystemAudio)},
                       {"configCaptures", yesNo(shared_.read(&Shared::streamCapturesAudio))},
                       {"audioInput", yesNo(input != nullptr)},
                       {"writerStarted", yesNo(sessionStarted)}});
  if (!isMicrophone && (!attempt_.captureIncludeSystemAudio || !shared_.read(&Shared::streamCapturesAudio) || !input) &&
      !sample_.didLogSystemAudioMismatch) {
    engineLog().error("[AUDIO_TRACE] System audio buffer arrived with mismatch. Buffer will be dropped unless all are true.",
                      {{"requested", yesNo(attempt_.captureIncludeSystemAudio)},
                       {"configCaptures", yesNo(shared_.read(&Shared::streamCapturesAudio))},
                       {"audioInput", yesNo(input != nullptr)}});
    sample_.didLogSystemAudioMismatch = true;
  }
  if (count == 1 && isMicrophone) observeFirstMicrophoneFormat(sample.audioBuffer);
  ++sample_.receivedAudioSampleBuffers;

  // The gates see the movie as it is now; the append, with its wait for a busy input, runs on the
  // lane's own queue, so frames never wait for audio. A buffer the lane cannot queue is dropped
  // and counted at its bound.
  const RecordingAudioLane::VideoState video{
      .writerSessionStarted = sessionStarted,
      .firstFrameWritten = videoLane_.statistics().lastValidVideoPresentationTime.isValid(),
      .waitingForResume = pauseTimeline_.needsBridge(),
      .pauseOffset = pauseTimeline_.offset()};
  audioLanes_->enqueue(type, sample.audioBuffer, isMicrophone ? writer.microphoneInput() : writer.systemAudioInput(), video,
                       recordingSeconds.value_or(std::numeric_limits<double>::quiet_NaN()));
}

RecordingVideoLane ScreenRecorder::makeVideoLane(int frameRate) {
  RecordingVideoLane::Hooks hooks;
  hooks.writerSessionStarted = [this](MediaTime startTime, double hostSeconds) {
    audioDeviceEventContextState_->markWriterSessionStarted(hostSeconds);
    notifyDelegate([startTime](ScreenRecorderDelegate& delegate) { delegate.screenWriterDidStart(startTime); });
  };
  hooks.observeFrame = [this](const StreamSample& sample) { observeFrameGeometry(sample); };
  hooks.tagFrame = [this](PixelBuffer& frame) { fillCaptureColorMetadata(frame); };
  // The input of the session the lane writes to: a later recording's writer is never stopped.
  hooks.writerFailed = [this, input = writerSession_ ? writerSession_->videoInput() : nullptr] {
    stopAfterWriterAppendFailure(input);
  };
  hooks.verboseLogging = sample_.settings->verboseLogging;
  return RecordingVideoLane(frameRate, pauseTimeline_, std::move(hooks), hostTimeSeconds());
}

void ScreenRecorder::stopAfterWriterAppendFailure(std::shared_ptr<MovieWriterInput> failedInput) {
  postToMainThread([weak = weak_from_this(), failedInput] {
    auto self = weak.lock();
    if (!self || !self->writerSession_ || self->writerSession_->videoInput() != failedInput) return;
    auto token = self->acquireStopToken(RecordingStopOwnership::Route::interruption);
    if (!token) return;
    if (auto delegate = self->delegate_.lock()) delegate->streamStoppedUnexpectedly(*token);
    self->runInterruptionStop(*token, true);
  });
}

// ---- Pause and resume ----

void ScreenRecorder::pauseRecording() {
  if (isStopping() || pauseTimeline_.isPaused()) return;
  const double now = hostTimeSeconds();
  pointerCapture_->pause();  // ends held buttons and keys
  pauseTimeline_.beginPause(now);
  // Samples taken before the pause still reach the movie, however long they wait for the
  // processing queue; the stream's clock is the host clock.
  sampleAdmission_.setPaused(true, MediaTime::fromSeconds(now));
  audioDeviceEventContextState_->markPauseStarted(now);
  pauseTimeline_.awaitBridge();
  advanceOpenMicrophoneRecovery();
  engineLog().info("Recording paused.");
}

void ScreenRecorder::resumeRecording() {
  if (isStopping() || !pauseTimeline_.isPaused()) return;
  const double now = hostTimeSeconds();
  // The pending resume time is set before the admission opens, so the first sample let through
  // is the one that bridges.
  pauseTimeline_.endPause(now);
  pointerCapture_->resume();
  sampleAdmission_.setPaused(false);
  audioDeviceEventContextState_->markPauseEnded(now);
  attempt_.lastAudioLivenessResumeUptimeSeconds = hostTimeSeconds();
  advanceOpenMicrophoneRecovery();
  engineLog().info("Recording resumed.");
}

}  // namespace qf
