/*
 * Sorts samples into admitted, silently dropped, counted as swapped out, or counted as inactive.
 * activate names the current stream, stopAccepting and setPaused work two independent gates on it,
 * and admit checks both gates. Each gate may carry a moment, and samples captured up to that
 * moment still pass it.
 */
#include "capture/CaptureSampleAdmission.h"

namespace qf {

void CaptureSampleAdmission::activate(std::uint64_t streamID, bool preservingSwappedOut) {
  std::lock_guard lock(mutex_);
  if (preservingSwappedOut) {
    // Must run before streamID is overwritten below. Only one replaced stream is remembered: after
    // 101, 202 and 303 in turn, samples of 101 count as inactive.
    state_.swappedOutStreamID = state_.streamID;
  } else {
    state_.swappedOutStreamID.reset();
    state_.inactiveStreamSamples = 0;
    state_.swappedOutStreamSamples = 0;
  }
  state_.streamID = streamID;
  state_.accepting = true;
  state_.keepCapturedUpTo = MediaTime::invalid();
  state_.paused = false;
  state_.pausedAfter = MediaTime::invalid();
}

void CaptureSampleAdmission::stopAccepting(MediaTime keepCapturedUpTo) {
  std::lock_guard lock(mutex_);
  if (!state_.accepting) return;
  state_.accepting = false;
  state_.keepCapturedUpTo = keepCapturedUpTo.isNumeric() ? keepCapturedUpTo : MediaTime::invalid();
}

void CaptureSampleAdmission::setPaused(bool paused, MediaTime keepCapturedUpTo) {
  std::lock_guard lock(mutex_);
  // Only the change into pause records a moment, so pausing again at 60 leaves a pause that began
  // at 50 as it was.
  if (paused && !state_.paused) state_.pausedAfter = keepCapturedUpTo.isNumeric() ? keepCapturedUpTo : MediaTime::invalid();
  if (!paused) state_.pausedAfter = MediaTime::invalid();
  state_.paused = paused;
}

CaptureSampleAdmission::Decision CaptureSampleAdmission::admit(std::uint64_t streamID, StreamOutputType,
                                                              MediaTime capturedAt) {
  std::lock_guard lock(mutex_);
  if (state_.streamID == streamID) {
    const auto takenBy = [&](const MediaTime& moment) {
      return moment.isNumeric() && capturedAt.isNumeric() && capturedAt <= moment;
    };
    // Both gates must pass the sample: with a stop at 100 and a pause at 50, one captured at 60 is
    // dropped, one at 49 admitted.
    return {.admitted = (state_.accepting || takenBy(state_.keepCapturedUpTo)) &&
                        (!state_.paused || takenBy(state_.pausedAfter))};
  }
  if (state_.swappedOutStreamID == streamID) {
    ++state_.swappedOutStreamSamples;
    return {};
  }
  ++state_.inactiveStreamSamples;
  return {.firstInactiveSample = state_.inactiveStreamSamples == 1};
}

std::int64_t CaptureSampleAdmission::inactiveStreamSamples() const {
  std::lock_guard lock(mutex_);
  return state_.inactiveStreamSamples;
}

std::int64_t CaptureSampleAdmission::swappedOutStreamSamples() const {
  std::lock_guard lock(mutex_);
  return state_.swappedOutStreamSamples;
}

}  // namespace qf
