/*
 * Admits samples through per-output counters: `enter` takes a place or counts a drop, and `leave`
 * gives the place back, both by compare-and-swap retries instead of a lock.
 */
#include "recording/BoundedSampleIntake.h"

#include <algorithm>

namespace qf {

BoundedSampleIntake::BoundedSampleIntake(Limits limits) {
  lanes_[index(StreamOutputType::screen)].limit = std::max<std::int64_t>(1, limits.screen);
  lanes_[index(StreamOutputType::audio)].limit = std::max<std::int64_t>(1, limits.audio);
  lanes_[index(StreamOutputType::microphone)].limit = std::max<std::int64_t>(1, limits.microphone);
}

bool BoundedSampleIntake::enter(StreamOutputType type) {
  Lane& lane = lanes_[index(type)];
  std::int64_t waiting = lane.waiting.load();
  // A failed exchange reloads `waiting`, so the limit is checked again before each retry and
  // racing producers cannot overshoot it.
  do {
    if (waiting >= lane.limit) {
      lane.dropped.fetch_add(1);
      return false;
    }
  } while (!lane.waiting.compare_exchange_weak(waiting, waiting + 1));
  std::int64_t most = lane.mostWaiting.load();
  while (waiting + 1 > most && !lane.mostWaiting.compare_exchange_weak(most, waiting + 1)) {
  }
  return true;
}

void BoundedSampleIntake::leave(StreamOutputType type) {
  Lane& lane = lanes_[index(type)];
  std::int64_t waiting = lane.waiting.load();
  // Stops at zero: a negative count would let more samples in than the limit.
  while (waiting > 0 && !lane.waiting.compare_exchange_weak(waiting, waiting - 1)) {
  }
}

void BoundedSampleIntake::resetCounts() {
  for (Lane& lane : lanes_) {
    lane.dropped = 0;
    lane.mostWaiting = lane.waiting.load();
  }
}

}  // namespace qf
