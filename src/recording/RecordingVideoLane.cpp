/*
 * Takes each screen sample through the same steps: note its times, bridge a pause, update the
 * writer's readiness, then write, repeat, drop or just count it by status, and last review the
 * throttle. Complete frames go through `appendFrame`, idle ones through `repeatIdleFrame`, and the
 * stop through `holdLastFrameUntil`. These three share the frame grid, the last picture and the
 * statistics, and move the grid on only after the writer has accepted a frame. The order matters:
 * the offset that places a frame is read after the bridge, and the first frame must start the
 * session before the grid is used.
 */
#include "recording/RecordingVideoLane.h"

#include "platform/system/Clock.h"
#include "recording/ScreenRecorderLogText.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qf {

namespace {

const Logger& engineLog() { return screenRecorderLog(); }

}  // namespace

// A rate below 1 becomes 60. The grid is built from the corrected member, which works because
// `frameRate_` is declared before `frameGrid_`.
RecordingVideoLane::RecordingVideoLane(int frameRate, RecordingPauseTimeline& timeline, Hooks hooks, double nowHostSeconds)
    : frameRate_(frameRate >= 1 ? frameRate : 60), timeline_(&timeline), hooks_(std::move(hooks)), frameGrid_(frameRate_) {
  // Starts the first throttle window now; from the default 0 the first sample would already find
  // it over.
  statistics_.lastThrottleWindowStart = nowHostSeconds;
}

void RecordingVideoLane::process(const StreamSample& sample, RecordingWriterSession& writer, double uptime) {
  Statistics& s = statistics_;
  // Set before any append, as `appendFrame` compares it with the frame's own time to find the
  // clock offset.
  s.lastScreenSampleReceiveUptimeSec = uptime;
  s.lastScreenSamplePTS = sample.presentationTime;
  ++s.receivedVideoSampleBuffers;
  // Must come before the append, which subtracts the timeline's offset from the sample's time.
  timeline_->bridge(sample.presentationTime, s.lastValidVideoPresentationTime, MediaTime(1, frameRate_),
                    s.successfullyAppendedVideoFrameCount, s.cursorTimelinePTSHostOffsetSeconds);

  const int status = sample.frameInfo ? static_cast<int>(sample.frameInfo->status) : -1;
  ++s.frameStatusCounters[status];
  // Asked once, so the readiness totals and the branches below work from the same answer.
  const bool ready = writer.isVideoReady();
  updateWriterReadiness(ready, uptime);

  if (status == static_cast<int>(FrameStatus::complete)) {
    s.currentIdleStreak = 0;
    ++s.receivedCompleteVideoFrames;
    if (ready) {
      // The count is tested first, so nothing is shed before one frame is in the movie; until then
      // the throttle's counter does not move either.
      if (s.successfullyAppendedVideoFrameCount >= 1 && shouldDropCompleteFrame()) {
        // The dropped picture still becomes the source of idle repeats and of the final hold, so
        // these show what was last on screen.
        lastValidPixelBuffer_ = sample.pixelBuffer;
        return;
      }
      if (!sample.pixelBuffer) {
        ++s.completeFramesMissingImageBuffer;
        return;
      }
      if (hooks_.observeFrame) hooks_.observeFrame(sample);
      appendFrame(sample, writer);
      lastValidPixelBuffer_ = sample.pixelBuffer;
      // Counts frames handed to `appendFrame`, also those it could not place or write;
      // `successfullyAppendedVideoFrameCount` counts the written ones.
      ++s.appendedCompleteFrameCount;
    } else {
      // Feeds the throttle: four of these in one window raise its level.
      ++s.backpressureEventsInWindow;
      if (hooks_.verboseLogging)
        engineLog().debug("[FrameProcessing] Dropped a COMPLETE frame due to writer backpressure. This is expected under high load.");
      ++s.droppedCompleteFramesDueToBackpressure;
    }
  } else if (status == static_cast<int>(FrameStatus::idle)) {
    ++s.idleFrameCount;
    if (lastValidPixelBuffer_ && ready) {
      repeatIdleFrame(writer);
      ++s.appendedIdleFrameCount;
      // Only a complete frame ends the streak; a skipped idle frame or an incomplete one leaves it
      // as it is.
      ++s.currentIdleStreak;
      s.maxIdleStreak = std::max(s.maxIdleStreak, s.currentIdleStreak);
    } else {
      ++s.skippedIdleFramesNoLastBufferOrNotReady;
      if (hooks_.verboseLogging)
        engineLog().debug("[FRAME_SKIP] Idle frame skipped", {{"lastValid", lastValidPixelBuffer_ ? 1 : 0}, {"ready", ready ? 1 : 0}});
    }
  } else {
    ++s.receivedIncompleteVideoFrames;
  }
  // Samples that returned early above do not get here, so a window that is due then closes at a
  // later sample.
  evaluateAdaptiveThrottle(uptime);
}

void RecordingVideoLane::appendFrame(const StreamSample& sample, RecordingWriterSession& writer) {
  Statistics& s = statistics_;
  MediaTime t = sample.presentationTime - timeline_->offset();
  if (!writer.isStarted()) {
    // Anchor the pointer timeline at the first frame: the stream's clock is the host clock unless
    // the two differ by more than a second.
    const double pts = sample.presentationTime.seconds();
    const double received = s.lastScreenSampleReceiveUptimeSec;
    if (std::isfinite(pts) && std::isfinite(received)) {
      // Received at 1000.05 with a time of 1000.0, d is 0.05 and the offset is 0, so the origin is
      // 1000.0. Received at 5000 with a time of 200, the offset is 4800 and the origin is 5000,
      // the receive time itself.
      const double d = received - pts;
      const double hostOffset = std::abs(d) > 1.0 ? d : 0.0;
      s.cursorTimelinePTSHostOffsetSeconds = hostOffset;
      s.cursorTimelineMediaOriginHostTimeSeconds = pts + hostOffset;
      cursorRecordingLog().info("[POINTER_TIMELINE]", {{"mediaOriginPTS", pts},
                                                       {"receiveUptime", received},
                                                       {"hostMinusPTS", hostOffset},
                                                       {"anchorMode", std::abs(d) > 1.0 ? "callback-fallback" : "host-pts"}});
    }
    const double startedAt = hostTimeSeconds();
    if (auto started = writer.startSession(t, startedAt); !started) {
      engineLog().error("[WRITER_START] startSession refused", {{"error", started.error().message}});
      // Nothing is written or counted as written; the next complete frame tries again as long as
      // the writer is not started.
      return;
    }
    frameGrid_ = VideoFrameGrid(frameRate_);
    s.writerSessionStartedUptimeSeconds = writer.startedHostSeconds();
    if (hooks_.writerSessionStarted) hooks_.writerSessionStarted(t, *s.writerSessionStartedUptimeSeconds);
    engineLog().info("[WRITER_START] Started session", {{"at", t.seconds()}, {"offset", timeline_->offset().seconds()}});
  } else {
    // On the recording's frame grid, after the last frame written.
    t = frameGrid_.place(t);
    // The grid has no place for this frame, so it is left out and the grid stays as it was.
    if (!t.isNumeric()) return;
  }
  // The hook takes a mutable reference and the sample is const, so the picture needs a local
  // variable.
  PixelBuffer picture = sample.pixelBuffer;
  if (hooks_.tagFrame) hooks_.tagFrame(picture);
  if (auto appended = writer.appendVideo(picture, t); appended) {
    // Count, grid and last time move only on success, so a refused append takes up no place on the
    // grid.
    ++s.successfullyAppendedVideoFrameCount;
    frameGrid_.written(t);
    s.lastValidVideoPresentationTime = t;
  } else if (auto error = writer.writer()->error()) {
    engineLog().error("Asset writer failed during append", {{"error", error->message}});
    if (hooks_.writerFailed) hooks_.writerFailed();
  }
}

void RecordingVideoLane::repeatIdleFrame(RecordingWriterSession& writer) {
  if (!lastValidPixelBuffer_ || !frameGrid_.isOpen()) return;
  // The idle sample's own time is not used; the repeat takes the grid's next place.
  const MediaTime t = frameGrid_.next();
  if (hooks_.tagFrame) hooks_.tagFrame(lastValidPixelBuffer_);
  if (writer.appendVideo(lastValidPixelBuffer_, t)) {
    ++statistics_.successfullyAppendedVideoFrameCount;
    ++statistics_.repeatedIdleFrameCount;
    frameGrid_.written(t);
    statistics_.lastValidVideoPresentationTime = t;
  }
}

double RecordingVideoLane::holdLastFrameUntil(double stopHostSeconds, RecordingWriterSession& writer) {
  Statistics& s = statistics_;
  if (!lastValidPixelBuffer_ || !frameGrid_.isOpen() || timeline_->needsBridge() || !std::isfinite(stopHostSeconds))
    return 0;
  // Onto the stream's clock, then onto the movie's timeline.
  const MediaTime end =
      MediaTime::fromSeconds(stopHostSeconds - s.cursorTimelinePTSHostOffsetSeconds) - timeline_->offset();
  const MediaTime t = frameGrid_.holdUntil(end);
  if (!t.isNumeric()) return 0;
  // Read before `written(t)` moves it, because the added time is measured from it: a last frame at
  // 9.5 held to 10.0 returns 0.5.
  const MediaTime last = frameGrid_.last();
  // The frames before it may still fill the writer's queue; a short wait, as the audio tail's.
  if (const auto& input = writer.videoInput(); input && !input->isReadyForMoreMediaData())
    input->waitUntilReadyForMoreMediaData(std::chrono::seconds(2));
  if (hooks_.tagFrame) hooks_.tagFrame(lastValidPixelBuffer_);
  // The wait's result is not looked at; the append decides, and a refusal returns 0 with the grid
  // unchanged.
  if (!writer.appendVideo(lastValidPixelBuffer_, t)) return 0;
  ++s.successfullyAppendedVideoFrameCount;
  ++s.heldFinalFrameCount;
  frameGrid_.written(t);
  s.lastValidVideoPresentationTime = t;
  return (t - last).seconds();
}

// The first call only records the state and its time. After that, time is added only on a change,
// to the state being left: ready at 10 and refused at 12.5 adds 2.5 to the ready total. The
// stretch still running is therefore in neither total.
void RecordingVideoLane::updateWriterReadiness(bool ready, double now) {
  Statistics& s = statistics_;
  if (!s.writerCurrentlyReady) {
    s.writerCurrentlyReady = ready;
    s.writerStateLastChangeHostSeconds = now;
    return;
  }
  if (*s.writerCurrentlyReady == ready || !s.writerStateLastChangeHostSeconds) return;
  const double elapsed = now - *s.writerStateLastChangeHostSeconds;
  if (*s.writerCurrentlyReady) s.writerReadyTotalTime += elapsed;
  else s.writerNotReadyTotalTime += elapsed;
  if (!ready) ++s.writerNotReadyTransitions;
  engineLog().debug("[WRITER_STATE] Transition", {{"from", *s.writerCurrentlyReady ? "READY" : "NOT_READY"},
                                                  {"to", ready ? "READY" : "NOT_READY"},
                                                  {"afterMs", elapsed * 1000},
                                                  {"notReadyTransitions", s.writerNotReadyTransitions}});
  // Updated after the log entry, which still needs the old state.
  s.writerStateLastChangeHostSeconds = now;
  s.writerCurrentlyReady = ready;
}

// Runs only when a sample arrives, so a window lasts at least a second and may last longer. One to
// three refusals leave the level alone, which keeps it from swinging up and down on light load.
void RecordingVideoLane::evaluateAdaptiveThrottle(double now) {
  Statistics& s = statistics_;
  if (now - s.lastThrottleWindowStart < kThrottleWindowSeconds) return;
  if (s.backpressureEventsInWindow >= kThrottleRaiseRefusals && s.adaptiveThrottleLevel < kMaximumThrottleLevel) {
    ++s.adaptiveThrottleLevel;
    if (hooks_.verboseLogging) engineLog().info("[ADAPTIVE] Throttle increased", {{"level", s.adaptiveThrottleLevel}});
  } else if (s.backpressureEventsInWindow == 0 && s.adaptiveThrottleLevel > 0) {
    --s.adaptiveThrottleLevel;
    if (hooks_.verboseLogging) engineLog().info("[ADAPTIVE] Throttle decreased", {{"level", s.adaptiveThrottleLevel}});
  }
  s.backpressureEventsInWindow = 0;
  s.lastThrottleWindowStart = now;
}

// At level 1 the third, sixth and ninth frames asked about are dropped, at level 2 the even ones.
// The counter moves only while the level is above 0 and is not reset when the level changes.
bool RecordingVideoLane::shouldDropCompleteFrame() {
  Statistics& s = statistics_;
  if (s.adaptiveThrottleLevel == 0) return false;
  ++s.adaptiveCompleteFrameCounter;
  const int every = s.adaptiveThrottleLevel >= 2 ? 2 : 3;
  const bool drop = s.adaptiveCompleteFrameCounter % every == 0;
  if (drop && hooks_.verboseLogging) engineLog().debug("[ADAPTIVE] Dropping complete frame", {{"level", s.adaptiveThrottleLevel}});
  return drop;
}

}  // namespace qf
