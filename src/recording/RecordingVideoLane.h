#pragma once
// The video lane of one recording: from an admitted screen sample to a frame in the movie. It
// bridges a pause (through the recording's `RecordingPauseTimeline`), counts every sample by its
// frame status, writes complete frames on the recording's `VideoFrameGrid` (the first one starts
// the writer's session and anchors the pointer timeline), repeats the last picture for idle frames,
// tracks how long the writer's video input was ready, and sheds load when the input keeps refusing
// frames (the adaptive throttle: every third complete frame dropped at level 1, every second at
// level 2, one level up after a second with four or more refusals, one down after a second with
// none). The throttle's windows are measured on the samples' receive times, so a queue that falls
// behind judges the load the samples met, not when it got round to them.
//
//   RecordingVideoLane lane(frameRate, pauseTimeline, hooks, hostTimeSeconds());
//   lane.process(sample, *writerSession, uptime);          // each screen sample, in order
//   lane.statistics().successfullyAppendedVideoFrameCount  // after a drain
//
// Threads. A lane is made on the main thread at a recording's start, while no sample is in flight,
// and from then on used only on the video processing queue; the main thread reads `statistics()`
// and the pointer timeline only after a drain of that queue. The hooks run on the processing queue.
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/screen/StreamSample.h"
#include "recording/RecordingPauseTimeline.h"
#include "recording/RecordingWriterSession.h"
#include "recording/VideoFrameGrid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace qf {

class RecordingVideoLane {
public:
  // What the lane counts; the engine's sample statistics carry them under these names.
  struct Statistics {
    std::int64_t receivedVideoSampleBuffers = 0;
    std::int64_t receivedCompleteVideoFrames = 0;
    std::int64_t receivedIncompleteVideoFrames = 0;
    std::int64_t idleFrameCount = 0;
    std::int64_t appendedCompleteFrameCount = 0;
    std::int64_t appendedIdleFrameCount = 0;
    std::int64_t repeatedIdleFrameCount = 0;
    std::int64_t heldFinalFrameCount = 0;  // the last picture held to the stop
    std::int64_t successfullyAppendedVideoFrameCount = 0;
    std::int64_t droppedCompleteFramesDueToBackpressure = 0;
    std::int64_t skippedIdleFramesNoLastBufferOrNotReady = 0;
    std::int64_t completeFramesMissingImageBuffer = 0;
    std::int64_t currentIdleStreak = 0;
    std::int64_t maxIdleStreak = 0;
    std::map<int, std::int64_t> frameStatusCounters;  // by status value, -1 without a status

    double lastScreenSampleReceiveUptimeSec = 0;
    MediaTime lastScreenSamplePTS;
    MediaTime lastValidVideoPresentationTime;  // on the movie's timeline; invalid before the first frame
    std::optional<double> writerSessionStartedUptimeSeconds;  // when the first frame started the session

    // Where the movie's time zero lies in host time, and how far the stream's clock is from the
    // host clock (0 unless they differ by more than a second).
    std::optional<double> cursorTimelineMediaOriginHostTimeSeconds;
    double cursorTimelinePTSHostOffsetSeconds = 0;

    std::optional<bool> writerCurrentlyReady;
    std::optional<double> writerStateLastChangeHostSeconds;
    std::int64_t writerNotReadyTransitions = 0;
    double writerReadyTotalTime = 0;
    double writerNotReadyTotalTime = 0;

    int adaptiveThrottleLevel = 0;
    std::int64_t adaptiveCompleteFrameCounter = 0;
    std::int64_t backpressureEventsInWindow = 0;
    double lastThrottleWindowStart = 0;  // host seconds
  };

  // The engine's side; each runs on the video processing queue and may be empty.
  struct Hooks {
    // The first frame started the writer's session at `startTime` (stream clock).
    std::function<void(MediaTime startTime, double hostSeconds)> writerSessionStarted;
    // Before a complete frame is written.
    std::function<void(const StreamSample&)> observeFrame;
    // Before every append, on the picture about to be written.
    std::function<void(PixelBuffer&)> tagFrame;
    // An append failed and the writer reports an error: the recording cannot go on.
    std::function<void()> writerFailed;
    bool verboseLogging = false;
  };

  // The adaptive throttle's window and the refusals within one that raise its level.
  static constexpr double kThrottleWindowSeconds = 1.0;
  static constexpr std::int64_t kThrottleRaiseRefusals = 4;
  static constexpr int kMaximumThrottleLevel = 2;

  // `timeline` outlives the lane.
  RecordingVideoLane(int frameRate, RecordingPauseTimeline& timeline, Hooks hooks, double nowHostSeconds);

  // One screen sample, received at `uptime`, for a writer that is writing.
  void process(const StreamSample& sample, RecordingWriterSession& writer, double uptime);
  // The recording stopped at host time `stopHostSeconds`, and every sample taken before it has
  // been processed: the last picture is written once more where the stop fell on the frame grid,
  // so the movie runs to the stop even when the last frames before it were dropped or never
  // captured. Nothing when no frame was written, the stop lies within the last frame, or a
  // resume still waits for its bridge (the stop's place on the movie is not known then). The
  // time the hold added, in seconds; 0 when nothing was written.
  double holdLastFrameUntil(double stopHostSeconds, RecordingWriterSession& writer);

  int frameRate() const { return frameRate_; }
  const Statistics& statistics() const { return statistics_; }
  const VideoFrameGrid& frameGrid() const { return frameGrid_; }

private:
  void appendFrame(const StreamSample& sample, RecordingWriterSession& writer);
  void repeatIdleFrame(RecordingWriterSession& writer);
  void updateWriterReadiness(bool ready, double now);
  void evaluateAdaptiveThrottle(double now);
  bool shouldDropCompleteFrame();

  int frameRate_;
  RecordingPauseTimeline* timeline_;
  Hooks hooks_;
  Statistics statistics_;
  VideoFrameGrid frameGrid_;
  PixelBuffer lastValidPixelBuffer_;  // the source of idle repeats
  bool reportedWriterFailure_ = false;
};

}  // namespace qf
