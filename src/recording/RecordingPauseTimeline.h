#pragma once
// The movie's timeline across pauses. The main thread marks a pause and its resume; the video
// processing queue bridges the gap at the first screen sample after the resume: that sample is
// written one frame after the last one written, and every later sample (audio too) is shifted
// back by the paused time, the offset. Each bridge is kept as a segment (when the recording went
// on, and the offset from then on), so pointer times can be put on the movie's timeline the same
// way.
//
//   main thread                        video processing queue
//   beginPause(now); … awaitBridge();  if (timeline.needsBridge()) timeline.bridge(pts, last, frame, frames, hostOffset);
//   endPause(now);                     const MediaTime onMovie = pts - timeline.offset();
//
// Thread contract: the flags (paused, a bridge awaited, the pending resume time) are one value
// behind one lock, which any thread may read and the bridge takes whole; the paused time is the main thread's; the offset, the segments and the bridge
// counts belong to the processing queue and are read elsewhere only after a drain. `reset` runs
// on the main thread between recordings, while no sample is in flight.
#include "model/CursorDataPackage.h"
#include "platform/media/MediaTime.h"

#include "platform/system/Guarded.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qf {

class RecordingPauseTimeline {
public:
  // ---- Main thread ----
  void reset();
  // The pause begins: paused from now on (its start is kept once, however often it is marked).
  void beginPause(double now);
  // The next screen sample after the resume is to bridge the gap; called once samples of the
  // pause are no longer admitted.
  void awaitBridge();
  // The pause ends at `now`: the pending resume time of the bridge, and the paused time summed.
  void endPause(double now);
  // The time paused so far, the running pause up to `now` included.
  double pausedSeconds(double now) const;
  // When the running pause began; none when not paused.
  std::optional<double> pausedSince() const { return pauseStartedSeconds_; }

  // ---- Any thread ----
  bool isPaused() const { return flags_.read(&Flags::paused); }
  bool needsBridge() const { return flags_.read(&Flags::needsBridge); }

  // ---- Video processing queue ----
  // At a screen sample of stream time `pts`, when a bridge is awaited, a frame was written and the
  // sample was taken after the pause began (one taken before it, still on its way, is written
  // where it was taken and bridges nothing):
  // moves the offset so the sample lands one `frame` after `lastWritten`, records the segment (at
  // the pending resume time, else at the sample's host time: `pts` plus `ptsHostOffsetSeconds`)
  // and clears the wait. A time that is no number leaves the offset as it was, counted as skipped.
  void bridge(MediaTime pts, MediaTime lastWritten, MediaTime frame, std::int64_t writtenFrames,
              double ptsHostOffsetSeconds);
  MediaTime offset() const { return offset_; }
  const std::vector<CursorTimelinePauseSegment>& segments() const { return segments_; }
  // Bridges made by a sample that came while still paused (admitted just before the pause).
  std::int64_t bridgesWhilePaused() const { return bridgesWhilePaused_; }
  std::int64_t skippedBridges() const { return skippedBridges_; }

private:
  // What the main thread and the processing queue both touch.
  struct Flags {
    bool paused = false;
    bool needsBridge = false;
    std::optional<double> pendingResumeHostSeconds;
    std::optional<double> lastPauseBeganHostSeconds;  // none before the first pause
  };
  Guarded<Flags> flags_;
  std::optional<double> pauseStartedSeconds_;
  double accumulatedPausedSeconds_ = 0;

  MediaTime offset_ = MediaTime::zero();
  std::vector<CursorTimelinePauseSegment> segments_;
  std::int64_t bridgesWhilePaused_ = 0;
  std::int64_t skippedBridges_ = 0;
};

}  // namespace qf
