/*
 * Picks the output second a preview frame shows by sampling the player or the timeline, moving a
 * playing sample toward its display moment, and smoothing the hand-over between the two sources.
 * None of the functions keeps anything between calls: the only memory is the State that resolve
 * takes and returns, so the caller has to pass each returned State into the next call.
 */
#include "render/PreviewRenderClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "capture/MotionCameraBlur.h"

namespace qf {

std::pair<double, PreviewRenderClockTransitionPolicy::State> PreviewRenderClockTransitionPolicy::resolve(const State& state, double t,
                                                                                                        const std::string& source,
                                                                                                        bool resetsClock) {
  // A reset or a non-finite time goes out unchanged and drops the floor. A NaN kept as
  // presentedTime holds nothing back later, because comparisons with NaN are false.
  if (!std::isfinite(t) || resetsClock) return {t, State{source, t, std::nullopt}};
  double time = t;
  std::optional<double> floor;
  // A state without a source is treated as no switch. If the timeline showed 4.00 and the player
  // starts at 3.94, the result is 4.00 with a floor of 4.00; 3.97 still gives 4.00, and 4.01
  // passes and ends the floor.
  if (!state.source || *state.source == source) {
    if (state.handoffFloor && t < *state.handoffFloor && *state.handoffFloor - t <= kToleranceSeconds) {
      time = *state.handoffFloor;
      floor = state.handoffFloor;
    }
  } else if (state.presentedTime && t < *state.presentedTime && *state.presentedTime - t <= kToleranceSeconds) {
    time = *state.presentedTime;
    floor = state.presentedTime;
  }
  return {time, State{source, time, floor}};
}

std::optional<double> outputTimeOfSource(std::span<const SegmentMapping> mappings, double sourceTime) {
  return SegmentMappingTimes::outputTimeForSourceTime(mappings, sourceTime);
}

double clampToTimeline(double time, double totalDuration) {
  // The negated comparisons also send NaN to 0, which a plain `<= 0` would let through.
  if (!(totalDuration > 0) || !(time > 0)) return 0;
  return std::min(time, totalDuration);
}

PreviewRenderClockSample sampleRenderClock(const PreviewRenderClockInputs& in, std::span<const SegmentMapping> mappings) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  std::optional<double> mapped;
  if (std::isfinite(in.playerSourceTime) && in.playerSourceTime >= 0)
    mapped = SegmentMappingTimes::outputTimeForSourceTime(mappings, in.playerSourceTime);
  const double timeline = clampToTimeline(in.timelineTime, in.totalDuration);
  // Positive when the player is ahead. It uses the unclamped timeline time and is reported even
  // when the timeline is the chosen source.
  const double drift = mapped ? (*mapped - in.timelineTime) * 1000 : nan;
  if (in.isPlaying && !in.isFrozen && mapped && std::isfinite(*mapped))
    return {clampToTimeline(*mapped, in.totalDuration), "player", in.playerSourceTime, *mapped, drift};
  return {timeline, "timeline", in.playerSourceTime, mapped.value_or(nan), drift};
}

double tickRefreshRate(const PreviewDisplayTick& tick) {
  if (!(tick.validityFlags & PreviewDisplayTick::kRefreshPeriodValid) || tick.videoTimeScale <= 0 || tick.videoRefreshPeriod <= 0) return 0;
  return static_cast<double>(tick.videoTimeScale) / static_cast<double>(tick.videoRefreshPeriod) * std::max(tick.rateScalar, 0.0);
}

double extrapolateRenderTime(const PreviewRenderClockSample& sample, PreviewFrameRequestKind kind, const std::optional<PreviewDisplayTick>& tick,
                             double now, bool isPlaying, bool isFrozen, double totalDuration, std::optional<double> presentedTime) {
  const double base = clampToTimeline(sample.time, totalDuration);
  if (!std::isfinite(sample.time) || kind != PreviewFrameRequestKind::standard || sample.source != "player" || !isPlaying || isFrozen ||
      !tick || !tick->outputHostTimeIsValid || !std::isfinite(tick->outputHostTimeSeconds) || !std::isfinite(now))
    return base;
  const double refresh = tickRefreshRate(*tick);
  if (!(refresh > 0) || !std::isfinite(refresh)) return base;
  // At 60 Hz the limit is 2.5 / 60, about 41.7 ms; below 50 Hz the 50 ms cap takes over.
  const double maxLead = std::min(2.5 / refresh, 0.05);
  const double lead = tick->outputHostTimeSeconds - now;
  // A tick whose output time has already passed gives a negative lead, which counts as 0 so the
  // frame is not moved back.
  const double extrapolated = clampToTimeline(base + std::min(std::max(lead, 0.0), maxLead), totalDuration);
  // With 5.01 extrapolated at 60 Hz, a presented 5.03 is repeated. A presented 6.0 is too far
  // ahead to be jitter, so the unextrapolated base is used.
  if (presentedTime && std::isfinite(*presentedTime) && *presentedTime > extrapolated)
    return *presentedTime - extrapolated <= maxLead ? clampToTimeline(*presentedTime, totalDuration) : base;
  return extrapolated;
}

}  // namespace qf
