#pragma once
// What the timeline plays the edit on: the preview's screen and camera players, in source seconds.
// The timeline's view model owns their rates and skips; whoever implements this applies each call
// to both players (the screen's first) and delivers every callback on the main thread.
#include <cstdint>
#include <functional>
#include <vector>

#include "model/SegmentMapping.h"

namespace qf {

class TimelinePlayers {
public:
  virtual ~TimelinePlayers() = default;
  virtual double rate() const = 0;
  // Above 0 plays (the sound too, at its pitch), 0 pauses.
  virtual void setRate(double rate) = 0;
  virtual double currentSourceTime() const = 0;
  virtual double itemDuration() const = 0;
  // Exact; `completion` runs once both players got there (or the seek was replaced).
  virtual void seek(double sourceTime, std::function<void()> completion) = 0;
  // `handler` runs each time the screen player's clock, running forward, reaches one of `times`.
  virtual std::uint64_t addBoundaryObserver(std::vector<double> times, std::function<void()> handler) = 0;
  virtual void removeBoundaryObserver(std::uint64_t token) = 0;
  // The edit changed: what the players show maps through the new mappings (nothing reopens).
  virtual void setSegmentMappings(const std::vector<SegmentMapping>& mappings) = 0;
};

}  // namespace qf
