#pragma once
// The recording's frame grid: the first written frame opens it, and every later frame is written
// at a whole number of frame durations after it, in the slot nearest its captured time and always
// after the last frame written. A frame that comes early or late by a few milliseconds therefore
// still gets its own slot, times rise strictly, and a player or converter that counts in frames
// never sees two frames share one.
//
//   VideoFrameGrid grid(60);
//   const MediaTime at = grid.place(capturedTime);   // grid.last() < at
//   if (writer.append(frame, at)) grid.written(at);
//   const MediaTime repeat = grid.next();            // an idle repeat of the last picture
//
// Not thread-safe: one lane owns it.
#include "platform/media/MediaTime.h"

#include <cstdint>

namespace qf {

class VideoFrameGrid {
public:
  // A grid of `frameRate` slots a second (60 when the rate is not positive); not yet opened.
  explicit VideoFrameGrid(int frameRate = 60);

  int frameRate() const { return frameRate_; }
  MediaTime frameDuration() const { return MediaTime(1, frameRate_); }
  // Whether a frame was written, which opened the grid.
  bool isOpen() const { return origin_.isNumeric(); }
  // The time of the last frame written; invalid before the first.
  MediaTime last() const;
  // The first slot after the last frame written; invalid before the first.
  MediaTime next() const;

  // Where a frame captured at `time` is written: `time` itself for the first frame, else the slot
  // nearest `time`, moved to `next()` when that slot is not after the last frame written. Invalid
  // when `time` is not numeric.
  MediaTime place(MediaTime time) const;
  // Where the last picture is written once more so the movie runs to `end`: the last slot that
  // begins before `end`, so the frame in it lasts to the first slot boundary at or after `end`.
  // Invalid when that slot is not after the last frame written, or before the first frame.
  MediaTime holdUntil(MediaTime end) const;
  // Records a frame written at `time` (a time `place`, `next` or `holdUntil` gave).
  void written(MediaTime time);

private:
  MediaTime slotTime(std::int64_t slot) const;
  int frameRate_;
  MediaTime origin_;
  std::int64_t lastSlot_ = 0;
};

}  // namespace qf
