#pragma once
// Recording time that survives pauses: the finished running spans plus the current one. A value;
// the controller keeps one per recording. Times are host seconds (monotonic).
#include <optional>

namespace qf {

struct RecordingElapsedClock {
  double accumulatedDuration = 0;
  std::optional<double> resumeTime;  // set while the clock runs

  bool isRunning() const { return resumeTime.has_value(); }
  // A resume time in the future counts as no time, never as negative time.
  double elapsed(double now) const;
  void pause(double now);
  // A running clock keeps its first resume time.
  void resume(double now);
  void reset(double now);

  bool operator==(const RecordingElapsedClock&) const = default;
};

}  // namespace qf
