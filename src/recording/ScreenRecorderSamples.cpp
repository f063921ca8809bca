// Sample intake on the video processing queue (admission, counting, frame writing with idle
// repeats and load shedding, audio behind the first frame), and pause and resume with the bridge
// that keeps the movie's timeline continuous across a pause.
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

namespace {

MediaTime frameDuration(int frameRate) { return MediaTime(1, frameRate >= 1 ? frameRate : 60); }

}  // namespace

void ScreenRecorder::processSample(std::uint64_t streamID, const StreamSample& sample, StreamOutputType type) {
  const auto admission = sampleAdmission_.admit(streamID, type);
  if (!admission.admitted) {
    if (admission.firstInactiveSample)
      engineLog().error("[CAPTURE_GENERATION] Ignoring sample from an inactive stream (first of this recording)",
                        {{"type", static_cast<int>(type)}});
    return;
  }
  const auto writers = writerSet();
  if (!writers || !writers->writer || writers->writer->status() != MovieWriter::Status::writing) return;

  ++sample_.totalReceivedSampleBuffers;
  const double uptime = hostTimeSeconds();
  sample_.lastAnySampleReceiveUptimeSec = uptime;
  switch (type) {
    case StreamOutputType::audio:
    case StreamOutputType::microphone: processAudio(sample, type, *writers, uptime); break;
    case StreamOutputType::screen: processScreen(sample, *writers, uptime); break;
  }
}

void ScreenRecorder::processAudio(const StreamSample& sample, StreamOutputType type, const WriterSet& writers,
                                  double uptime) {
  const bool isMicrophone = type == StreamOutputType::microphone;
  MovieWriterInput* const input = (isMicrophone ? writers.microphoneInput : writers.audioInput).get();
  AudioSourceCaptureDiagnostics& diagnostics =
      isMicrophone ? sample_.microphoneCaptureDiagnostics : sample_.systemAudioCaptureDiagnostics;
  RecordingAudioLane& lane = isMicrophone ? microphoneLane_ : systemAudioLane_;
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
  diagnostics.noteReceivedBuffer(recordingSeconds.value_or(std::numeric_limits<double>::quiet_NaN()));
  // Every delivered buffer is measured, before the gates and the repair below.
  lane.monitor().ingest(sample.audioBuffer, recordingSeconds, uptime);
  if (count == 1 && !isMicrophone)
    engineLog().debug("[AUDIO_TRACE] 6. Received FIRST System Audio buffer",
                      {{"requested", yesNo(captureIncludeSystemAudio_)},
                       {"configCaptures", yesNo(streamConfigCapturesAudio_)},
                       {"audioInput", yesNo(input != nullptr)},
                       {"writerStarted", yesNo(writerSessionStarted_.load())}});
  if (!isMicrophone && (!captureIncludeSystemAudio_ || !streamConfigCapturesAudio_ || !input) &&
      !sample_.didLogSystemAudioMismatch) {
    engineLog().error("[AUDIO_TRACE] System audio buffer arrived with mismatch. Buffer will be dropped unless all are true.",
                      {{"requested", yesNo(captureIncludeSystemAudio_)},
                       {"configCaptures", yesNo(streamConfigCapturesAudio_)},
                       {"audioInput", yesNo(input != nullptr)}});
    sample_.didLogSystemAudioMismatch = true;
  }
  if (count == 1 && isMicrophone) observeFirstMicrophoneFormat(sample.audioBuffer);
  ++sample_.receivedAudioSampleBuffers;

  lane.append(sample.audioBuffer, input,
              {.writerSessionStarted = writerSessionStarted_.load(),
               .firstFrameWritten = sample_.lastValidVideoPresentationTime.isValid(),
               .waitingForResume = pauseTimeline_.needsBridge(),
               .pauseOffset = pauseTimeline_.offset()},
              diagnostics);
}

void ScreenRecorder::processScreen(const StreamSample& sample, const WriterSet& writers, double uptime) {
  sample_.lastScreenSampleReceiveUptimeSec = uptime;
  audioDeviceEventContextState_->recordScreenCallback(uptime);
  sample_.lastScreenSamplePTS = sample.presentationTime;
  ++sample_.receivedVideoSampleBuffers;
  screenCallbackCount_.fetch_add(1);
  pauseTimeline_.bridge(sample.presentationTime, sample_.lastValidVideoPresentationTime, frameDuration(configuredFrameRate_),
                        sample_.successfullyAppendedVideoFrameCount, sample_.cursorTimelinePTSHostOffsetSeconds);

  const int status = sample.frameInfo ? static_cast<int>(sample.frameInfo->status) : -1;
  ++sample_.frameStatusCounters[status];
  const bool ready = writers.videoInput && writers.videoInput->isReadyForMoreMediaData();
  updateWriterReadiness(ready, uptime);

  if (status == static_cast<int>(FrameStatus::complete)) {
    sample_.currentIdleStreak = 0;
    ++sample_.receivedCompleteVideoFrames;
    if (ready) {
      if (sample_.successfullyAppendedVideoFrameCount >= 1 && shouldDropCompleteFrame()) {
        sample_.lastValidPixelBuffer = sample.pixelBuffer;
        return;
      }
      if (!sample.pixelBuffer) {
        ++sample_.completeFramesMissingImageBuffer;
        return;
      }
      observeFrameGeometry(sample);
      appendVideoFrame(sample, writers);
      sample_.lastValidPixelBuffer = sample.pixelBuffer;
      ++sample_.appendedCompleteFrameCount;
    } else {
      ++sample_.backpressureEventsInWindow;
      if (sample_.settings->verboseLogging)
        engineLog().debug("[FrameProcessing] Dropped a COMPLETE frame due to writer backpressure. This is expected under high load.");
      ++sample_.droppedCompleteFramesDueToBackpressure;
    }
  } else if (status == static_cast<int>(FrameStatus::idle)) {
    ++sample_.idleFrameCount;
    if (sample_.lastValidPixelBuffer && ready) {
      repeatIdleFrame(writers);
      ++sample_.appendedIdleFrameCount;
      ++sample_.currentIdleStreak;
      sample_.maxIdleStreak = std::max(sample_.maxIdleStreak, sample_.currentIdleStreak);
    } else {
      ++sample_.skippedIdleFramesNoLastBufferOrNotReady;
      if (sample_.settings->verboseLogging)
        engineLog().debug("[FRAME_SKIP] Idle frame skipped", {{"lastValid", sample_.lastValidPixelBuffer ? 1 : 0},
                                                              {"ready", ready ? 1 : 0}});
    }
  } else {
    ++sample_.receivedIncompleteVideoFrames;
  }
  evaluateAdaptiveThrottle(hostTimeSeconds());
}

void ScreenRecorder::appendVideoFrame(const StreamSample& sample, const WriterSet& writers) {
  MediaTime t = sample.presentationTime - pauseTimeline_.offset();
  if (!writerSessionStarted_) {
    // Anchor the pointer timeline at the first frame: the stream's clock is the host clock unless
    // the two differ by more than a second.
    const double s = sample.presentationTime.seconds();
    const double r = sample_.lastScreenSampleReceiveUptimeSec;
    if (std::isfinite(s) && std::isfinite(r)) {
      const double d = r - s;
      const double hostOffset = std::abs(d) > 1.0 ? d : 0.0;
      sample_.cursorTimelinePTSHostOffsetSeconds = hostOffset;
      sample_.cursorTimelineMediaOriginHostTimeSeconds = s + hostOffset;
      cursorLog().info("[POINTER_TIMELINE]", {{"mediaOriginPTS", s},
                                              {"receiveUptime", r},
                                              {"hostMinusPTS", hostOffset},
                                              {"anchorMode", std::abs(d) > 1.0 ? "callback-fallback" : "host-pts"}});
    }
    if (auto started = writers.writer->startSession(t); !started) {
      engineLog().error("[WRITER_START] startSession refused", {{"error", started.error().message}});
      return;
    }
    writerSessionStarted_ = true;
    sample_.frameGrid = VideoFrameGrid(configuredFrameRate_);
    if (!sample_.writerSessionStartedUptimeSeconds) sample_.writerSessionStartedUptimeSeconds = hostTimeSeconds();
    audioDeviceEventContextState_->markWriterSessionStarted(*sample_.writerSessionStartedUptimeSeconds);
    notifyDelegate([t](ScreenRecorderDelegate& delegate) { delegate.screenWriterDidStart(t); });
    engineLog().info("[WRITER_START] Started session", {{"at", t.seconds()}, {"offset", pauseTimeline_.offset().seconds()}});
  } else {
    // On the recording's frame grid, after the last frame written.
    t = sample_.frameGrid.place(t);
    if (!t.isNumeric()) return;
  }
  PixelBuffer picture = sample.pixelBuffer;
  fillCaptureColorMetadata(picture);
  if (auto appended = writers.pixelBufferAdaptor->append(picture, t); appended) {
    ++sample_.successfullyAppendedVideoFrameCount;
    sample_.frameGrid.written(t);
    sample_.lastValidVideoPresentationTime = t;
  } else if (auto error = writers.writer->error()) {
    engineLog().error("Asset writer failed during append", {{"error", error->message}});
    stopAfterWriterAppendFailure(writers.videoInput);
  }
}

void ScreenRecorder::repeatIdleFrame(const WriterSet& writers) {
  if (!sample_.lastValidPixelBuffer || !sample_.frameGrid.isOpen()) return;
  const MediaTime t = sample_.frameGrid.next();
  fillCaptureColorMetadata(sample_.lastValidPixelBuffer);
  if (writers.pixelBufferAdaptor->append(sample_.lastValidPixelBuffer, t)) {
    ++sample_.successfullyAppendedVideoFrameCount;
    ++sample_.repeatedIdleFrameCount;
    sample_.frameGrid.written(t);
    sample_.lastValidVideoPresentationTime = t;
  }
}

void ScreenRecorder::updateWriterReadiness(bool ready, double now) {
  if (!sample_.writerCurrentlyReady) {
    sample_.writerCurrentlyReady = ready;
    sample_.writerStateLastChangeHostSeconds = now;
    return;
  }
  if (*sample_.writerCurrentlyReady == ready || !sample_.writerStateLastChangeHostSeconds) return;
  const double elapsed = now - *sample_.writerStateLastChangeHostSeconds;
  if (*sample_.writerCurrentlyReady) sample_.writerReadyTotalTime += elapsed;
  else sample_.writerNotReadyTotalTime += elapsed;
  if (!ready) ++sample_.writerNotReadyTransitions;
  engineLog().debug("[WRITER_STATE] Transition", {{"from", *sample_.writerCurrentlyReady ? "READY" : "NOT_READY"},
                                                  {"to", ready ? "READY" : "NOT_READY"},
                                                  {"afterMs", elapsed * 1000},
                                                  {"notReadyTransitions", sample_.writerNotReadyTransitions}});
  sample_.writerStateLastChangeHostSeconds = now;
  sample_.writerCurrentlyReady = ready;
}

void ScreenRecorder::evaluateAdaptiveThrottle(double now) {
  constexpr int kMaximumLevel = 2;
  if (now - sample_.lastThrottleWindowStart < 1.0) return;
  if (sample_.backpressureEventsInWindow >= 4 && sample_.adaptiveThrottleLevel < kMaximumLevel) {
    ++sample_.adaptiveThrottleLevel;
    if (sample_.settings->verboseLogging) engineLog().info("[ADAPTIVE] Throttle increased", {{"level", sample_.adaptiveThrottleLevel}});
  } else if (sample_.backpressureEventsInWindow == 0 && sample_.adaptiveThrottleLevel > 0) {
    --sample_.adaptiveThrottleLevel;
    if (sample_.settings->verboseLogging) engineLog().info("[ADAPTIVE] Throttle decreased", {{"level", sample_.adaptiveThrottleLevel}});
  }
  sample_.backpressureEventsInWindow = 0;
  sample_.lastThrottleWindowStart = now;
}

bool ScreenRecorder::shouldDropCompleteFrame() {
  if (sample_.adaptiveThrottleLevel == 0) return false;
  ++sample_.adaptiveCompleteFrameCounter;
  const int every = sample_.adaptiveThrottleLevel >= 2 ? 2 : 3;
  const bool drop = sample_.adaptiveCompleteFrameCounter % every == 0;
  if (drop && sample_.settings->verboseLogging)
    engineLog().debug("[ADAPTIVE] Dropping complete frame", {{"level", sample_.adaptiveThrottleLevel}});
  return drop;
}

void ScreenRecorder::stopAfterWriterAppendFailure(std::shared_ptr<MovieWriterInput> failedInput) {
  postToMainThread([weak = weak_from_this(), failedInput] {
    auto self = weak.lock();
    if (!self || self->videoInput_ != failedInput) return;
    auto token = self->acquireStopToken(RecordingStopOwnership::Route::interruption);
    if (!token) return;
    if (auto delegate = self->delegate_.lock()) delegate->streamStoppedUnexpectedly(*token);
    self->runInterruptionStop(*token, true);
  });
}

// ---- Pause and resume ----

void ScreenRecorder::pauseRecording() {
  if (isStopping_ || pauseTimeline_.isPaused()) return;
  const double now = hostTimeSeconds();
  pointerCapture_->pause();  // ends held buttons and keys
  pauseTimeline_.beginPause(now);
  sampleAdmission_.setPaused(true);
  audioDeviceEventContextState_->markPauseStarted(now);
  pauseTimeline_.awaitBridge();
  engineLog().info("Recording paused.");
}

void ScreenRecorder::resumeRecording() {
  if (isStopping_ || !pauseTimeline_.isPaused()) return;
  const double now = hostTimeSeconds();
  // The pending resume time is set before the admission opens, so the first sample let through
  // is the one that bridges.
  pauseTimeline_.endPause(now);
  pointerCapture_->resume();
  sampleAdmission_.setPaused(false);
  audioDeviceEventContextState_->markPauseEnded(now);
  lastAudioLivenessResumeUptimeSeconds_ = hostTimeSeconds();
  engineLog().info("Recording resumed.");
}

}  // namespace qf
