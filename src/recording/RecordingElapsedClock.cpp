/*
 * Folds each finished span into a total at pause and adds the open span on request.
 */
#include "recording/RecordingElapsedClock.h"

#include <algorithm>

namespace qf {

double RecordingElapsedClock::elapsed(double now) const {
  // With 5 accumulated and a resume at 100, asking at 103 gives 8.
  return resumeTime ? accumulatedDuration + std::max(0.0, now - *resumeTime) : accumulatedDuration;
}

void RecordingElapsedClock::pause(double now) {
  if (!resumeTime) return;
  accumulatedDuration += std::max(0.0, now - *resumeTime);
  resumeTime.reset();
}

void RecordingElapsedClock::resume(double now) {
  if (!resumeTime) resumeTime = now;
}

void RecordingElapsedClock::reset(double now) {
  accumulatedDuration = 0;
  resumeTime = now;
}

}  // namespace qf
