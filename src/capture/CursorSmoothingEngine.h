#pragma once
// The cursor smoothing types that preview and export share: the tuning record, the visibility and
// mode enumerations, the state a renderer keeps between frames, and `Timeline`, which carries a
// recording's cursor samples and their time-based trajectory into preview and export. The frame
// sampler itself is `CursorTimeBasedTrajectory::sample`.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "capture/CursorTimeBasedTrajectory.h"

namespace qf {

namespace CursorSmoothingEngine {

struct State {
  Point lastPoint;
  Point lastRawPoint;
  double lastRawTime = 0;
  bool initialized = false;
  bool operator==(const State&) const = default;
};

struct Timeline {
  std::vector<CursorDataPoint> events;
  std::vector<Point> smoothedPoints;  // one per event when filled
  std::optional<CursorTimeBasedTrajectory> timeBasedTrajectory;

  // A timeline over a trajectory takes the trajectory's events; every lookup goes through it.
  static Timeline withTrajectory(CursorTimeBasedTrajectory trajectory);

  std::optional<Point> point(size_t index) const;
};

std::string_view toString(CursorVisibilityState state);
std::optional<CursorVisibilityState> cursorVisibilityStateFromString(std::string_view text);
std::string_view toString(ClickMode mode);
std::optional<ClickMode> clickModeFromString(std::string_view text);

}  // namespace CursorSmoothingEngine

std::optional<Point> interpolatedCursorPosition(const CursorSmoothingEngine::Timeline& timeline, double time);
// Same count and, unless both are empty, equal first and equal last timestamps.
bool cursorEventsShareSpan(std::span<const CursorDataPoint> a, std::span<const CursorDataPoint> b);
std::optional<CursorDataPoint> nearestCursorEvent(std::span<const CursorDataPoint> events, double time);

}  // namespace qf
