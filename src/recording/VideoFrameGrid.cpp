/*
 * Converts between times and slot numbers: the distance from the first frame times the rate gives
 * a slot, and `slotTime` turns it back. `place` and `holdUntil` are const and propose a time;
 * `written` moves the grid on.
 */
#include "recording/VideoFrameGrid.h"

#include <cmath>

namespace qf {

VideoFrameGrid::VideoFrameGrid(int frameRate) : frameRate_(frameRate >= 1 ? frameRate : 60) {}

MediaTime VideoFrameGrid::slotTime(std::int64_t slot) const { return origin_ + MediaTime(slot, frameRate_); }

MediaTime VideoFrameGrid::last() const { return isOpen() ? slotTime(lastSlot_) : MediaTime::invalid(); }

MediaTime VideoFrameGrid::next() const { return isOpen() ? slotTime(lastSlot_ + 1) : MediaTime::invalid(); }

MediaTime VideoFrameGrid::place(MediaTime time) const {
  if (!time.isNumeric()) return MediaTime::invalid();
  if (!isOpen()) return time;
  const double steps = std::round((time - origin_).seconds() * frameRate_);
  // Beyond what a recording can last (or NaN): after the last frame.
  if (!(std::abs(steps) < 1e12)) return next();
  const auto slot = static_cast<std::int64_t>(steps);
  // At 30 fps with slot 4 written, a frame 99 ms after the origin gives 2.97, so slot 3, which is
  // taken; `next()` gives slot 5.
  return slot > lastSlot_ ? slotTime(slot) : next();
}

MediaTime VideoFrameGrid::holdUntil(MediaTime end) const {
  // At 60 fps an end 0.1 s after the origin gives 6 - 1 = slot 5, whose frame lasts exactly to
  // that end.
  if (!isOpen() || !end.isNumeric()) return MediaTime::invalid();
  // An end a hair past a boundary (rounding of the clocks) counts as on it.
  const double steps = std::ceil((end - origin_).seconds() * frameRate_ - 1e-6) - 1;
  if (!(std::abs(steps) < 1e12)) return MediaTime::invalid();
  const auto slot = static_cast<std::int64_t>(steps);
  return slot > lastSlot_ ? slotTime(slot) : MediaTime::invalid();
}

void VideoFrameGrid::written(MediaTime time) {
  if (!time.isNumeric()) return;
  if (!isOpen()) {
    origin_ = time;
    lastSlot_ = 0;
    return;
  }
  const double steps = std::round((time - origin_).seconds() * frameRate_);
  if (std::abs(steps) < 1e12) lastSlot_ = static_cast<std::int64_t>(steps);
}

}  // namespace qf
