#include "capture/CaptureSampleAdmission.h"

namespace qf {

void CaptureSampleAdmission::activate(std::uint64_t streamID, bool preservingSwappedOut) {
  std::lock_guard lock(mutex_);
  if (preservingSwappedOut) {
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
}

void CaptureSampleAdmission::stopAccepting(MediaTime keepCapturedUpTo) {
  std::lock_guard lock(mutex_);
  if (!state_.accepting) return;
  state_.accepting = false;
  state_.keepCapturedUpTo = keepCapturedUpTo.isNumeric() ? keepCapturedUpTo : MediaTime::invalid();
}

void CaptureSampleAdmission::setPaused(bool paused) {
  std::lock_guard lock(mutex_);
  state_.paused = paused;
}

CaptureSampleAdmission::Decision CaptureSampleAdmission::admit(std::uint64_t streamID, StreamOutputType,
                                                              MediaTime capturedAt) {
  std::lock_guard lock(mutex_);
  if (state_.streamID == streamID) {
    const bool beforeStop = state_.keepCapturedUpTo.isNumeric() && capturedAt.isNumeric() &&
                            capturedAt <= state_.keepCapturedUpTo;
    return {.admitted = (state_.accepting || beforeStop) && !state_.paused};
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
