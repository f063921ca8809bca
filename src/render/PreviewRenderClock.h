#pragma once
// The live preview's render clock: which output time a frame request evaluates. The time comes
// from the player while it plays (its source time mapped through the edit onto the output
// timeline), else from the timeline's playhead; a display tick moves a playing frame toward the
// moment it will be shown; and across a switch between the two sources the presented time does
// not step back by a little (the transition policy holds a floor until the new source catches up).
//
//   auto sample = sampleRenderClock({.timelineTime = 4.2, .totalDuration = 10, .playerSourceTime = 8.35,
//                                    .isPlaying = true}, mappings);
//   double t = extrapolateRenderTime(sample, kind, tick, now, isPlaying, state.presentedTime);
//   auto [time, next] = PreviewRenderClockTransitionPolicy::resolve(state, t, sample.source, kind == clockReset);
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "model/SegmentMapping.h"
#include "render/PreviewDisplayTick.h"

namespace qf {

enum class PreviewFrameRequestKind { standard = 0, stillSeek = 1, clockReset = 2 };

struct PreviewRenderClockSample {
  double time = 0;                // output seconds to evaluate
  std::string source = "timeline";  // "player" or "timeline"
  double playerSourceTime = 0;
  double playerOutputTime = 0;    // NaN when it cannot be mapped
  double driftMs = 0;             // NaN without a mapped player time
};

struct PreviewRenderClockTransitionPolicy {
  struct State {
    std::optional<std::string> source;
    std::optional<double> presentedTime;
    std::optional<double> handoffFloor;
    bool operator==(const State&) const = default;
  };
  // Small backward steps across a source switch are held for at most this long.
  static constexpr double kToleranceSeconds = 0.1;
  static std::pair<double, State> resolve(const State& state, double candidate, const std::string& source, bool resetsClock);
};

struct PreviewRenderClockInputs {
  double timelineTime = 0;
  double totalDuration = 0;
  double playerSourceTime = 0;
  bool isPlaying = false;
  bool isFrozen = false;
};

// The output time showing `sourceTime`; nothing when it lies in a cut.
std::optional<double> outputTimeOfSource(std::span<const SegmentMapping> mappings, double sourceTime);

// 0 for a duration or time that is not positive, else min(t, duration).
double clampToTimeline(double time, double totalDuration);

// The clock sample: the player's time mapped onto the output (no mappings: the source time is the
// output time) while playing, else the timeline's.
PreviewRenderClockSample sampleRenderClock(const PreviewRenderClockInputs& inputs, std::span<const SegmentMapping> mappings);

// The refresh rate a tick reports, 0 when it reports none.
double tickRefreshRate(const PreviewDisplayTick& tick);

// The time a playing standard request evaluates: the sample's time moved toward the tick's output
// time by at most 2.5 refresh periods (and 50 ms); never behind a presented time that is within
// that lead.
double extrapolateRenderTime(const PreviewRenderClockSample& sample, PreviewFrameRequestKind kind, const std::optional<PreviewDisplayTick>& tick,
                             double now, bool isPlaying, bool isFrozen, double totalDuration, std::optional<double> presentedTime);

}  // namespace qf
