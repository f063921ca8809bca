/*
 * Turns measurements and errors of the preview renderer into at most one trip, the record of why
 * and when it failed. Window statistics go through evaluate, the startup wait through
 * checkStartup, and failures through the record methods; these count in separate monitors and all
 * end in tripWith. Once a trip is stored, each of these entry points returns nothing, so a caller
 * sees the trip once. At the end stand two independent timing helpers, one for playback jumps and
 * one for the sampling lead.
 */
#include "render/PreviewRendererSafetyNet.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qf {
namespace {

// Indexed by the enum's value, so the order must match the declaration. A new reason needs its
// name at the same position and a larger array size.
constexpr std::array<std::string_view, 16> kReasonNames = {
    "performanceMode", "noSource", "frozen",      "cropEditing",        "actualPixels", "sourceLoading", "hdr",       "transformedTrack",
    "gpuUnavailable",  "gpuFamily", "layout",     "runtimePerformance", "killSwitch",   "unevenFrames",  "blankCard", "rendererError"};
// Read in both directions, by toString and by previewRendererErrorKindFromString, so a changed
// order would alter both mappings.
constexpr std::array<std::string_view, 7> kErrorKindNames = {"gpu_device",    "surface_pool", "source_texture", "command_buffer",
                                                             "gpu_execution", "video_output", "encode"};
constexpr double kDefaultFrameBudgetMs = 1000.0 / 60.0;

}  // namespace

std::string_view toString(PreviewRendererFallbackReason reason) { return kReasonNames[static_cast<std::size_t>(reason)]; }
bool isHardFailure(PreviewRendererFallbackReason reason) {
  return reason == PreviewRendererFallbackReason::blankCard || reason == PreviewRendererFallbackReason::rendererError;
}
std::string_view toString(PreviewRendererErrorKind kind) { return kErrorKindNames[static_cast<std::size_t>(kind)]; }
std::optional<PreviewRendererErrorKind> previewRendererErrorKindFromString(std::string_view text) {
  for (std::size_t i = 0; i < kErrorKindNames.size(); ++i)
    if (kErrorKindNames[i] == text) return static_cast<PreviewRendererErrorKind>(i);
  return std::nullopt;
}

// Compares the distinct frames with the rate the source, playback speed and display allow. For 1 s
// at 30 fps and normal speed, 30 frames are expected: 24 distinct ones give 0.8 and good, 12 give
// 0.4 and bad, and 6 give 0.2, which is inconclusive.
PreviewRendererCadenceMonitor::Verdict PreviewRendererCadenceMonitor::classify(const PreviewRendererNetWindow& w) {
  if (!w.isPlaying || !w.rateIsSteady || w.seconds < 0.8 || !(w.sourceFps > 0) || !std::isfinite(w.sourceFps) || !(w.playbackRate > 0) ||
      !std::isfinite(w.playbackRate))
    return Verdict::inconclusive;
  double expectedRate = w.sourceFps * w.playbackRate;
  // A display cannot show more frames than it refreshes: a 120 fps source on a 60 Hz display is
  // expected to reach 60. An unknown refresh rate sets no cap.
  if (w.refreshHz > 0 && std::isfinite(w.refreshHz)) expectedRate = std::min(expectedRate, w.refreshHz);
  const double expected = w.seconds * expectedRate;
  if (expected < 15) return Verdict::inconclusive;
  // Callbacks are judged before frames. With 30 expected, fewer than 7.5 leave the window
  // undecided and fewer than 22.5 make it bad, whatever the distinct frames say.
  if (expected * 0.25 > w.displayCallbacks) return Verdict::inconclusive;
  if (expected * 0.75 > w.displayCallbacks) return Verdict::bad;
  const double ratio = w.distinctFrames / w.seconds / expectedRate;
  if (ratio < 0.25) return Verdict::inconclusive;
  return ratio < 0.7 ? Verdict::bad : Verdict::good;
}

std::optional<PreviewRendererTrip> PreviewRendererSafetyNet::tripWith(PreviewRendererFallbackReason reason,
                                                                     std::optional<PreviewRendererErrorKind> kind, std::optional<int> code,
                                                                     double now) {
  // The time into the session is 0 when no start was set or when `now` lies before it.
  trip = PreviewRendererTrip{reason, kind, code, std::max(0.0, sessionStart ? now - *sessionStart : 0.0)};
  return trip;
}

std::optional<PreviewRendererTrip> PreviewRendererSafetyNet::evaluate(const PreviewRendererNetWindow& w, bool softMonitorsEnabled, double now) {
  if (trip) return std::nullopt;
  if (w.isPlaying) {
    // One presented frame ends a stall. The counter rises only if at least three frames were
    // acquired, so a window with fewer neither counts nor resets. This check stands before the
    // soft monitor switch, so a blank card trips in either setting.
    if (w.presentedFrames >= 1) {
      watchdog.stalledWindows = 0;
    } else if (w.acquiredFrames >= 3 && ++watchdog.stalledWindows >= 2) {
      return tripWith(PreviewRendererFallbackReason::blankCard, std::nullopt, std::nullopt, now);
    }
  }
  if (!softMonitorsEnabled) return std::nullopt;
  // Windows with fewer than ten presented frames leave the run of bad windows as it is.
  if (!performance.isTripped && w.presentedFrames >= 10) {
    const double budget = w.refreshHz > 0 && std::isfinite(w.refreshHz) ? 1000.0 / w.refreshHz : kDefaultFrameBudgetMs;
    // Both comparisons are strict: at 60 Hz a cost of exactly 16.67 ms still passes, as does a
    // coalesced fraction of 0.25.
    if (w.renderCostMsP95 > budget || w.coalescedFraction > 0.25) {
      if (++performance.consecutiveBadWindows >= 3) {
        performance.isTripped = true;
        return tripWith(PreviewRendererFallbackReason::runtimePerformance, std::nullopt, std::nullopt, now);
      }
    } else {
      performance.consecutiveBadWindows = 0;
    }
  }
  if (!cadence.isTripped) {
    switch (PreviewRendererCadenceMonitor::classify(w)) {
      case PreviewRendererCadenceMonitor::Verdict::good: cadence.consecutiveBadWindows = 0; return std::nullopt;
      case PreviewRendererCadenceMonitor::Verdict::bad:
        if (++cadence.consecutiveBadWindows >= 3) {
          cadence.isTripped = true;
          return tripWith(PreviewRendererFallbackReason::unevenFrames, std::nullopt, std::nullopt, now);
        }
        break;
      // An undecided window keeps the count, so bad, inconclusive, bad, bad trips on the fourth
      // window.
      case PreviewRendererCadenceMonitor::Verdict::inconclusive: break;
    }
  }
  return std::nullopt;
}

std::optional<PreviewRendererTrip> PreviewRendererSafetyNet::checkStartup(double now) {
  if (trip) return std::nullopt;
  // Needs readyAt to be set; until then the wait has not begun. Exactly 2 s is already enough.
  if (!watchdog.hasShownSurface && watchdog.readyAt && now - *watchdog.readyAt >= 2.0)
    return tripWith(PreviewRendererFallbackReason::blankCard, std::nullopt, std::nullopt, now);
  return std::nullopt;
}

std::optional<PreviewRendererTrip> PreviewRendererSafetyNet::recordEncodeFailure(PreviewRendererErrorKind kind, double now) {
  if (trip) return std::nullopt;
  // Failures of different kinds share one count, and the trip names the kind of the sixth.
  if (++errors.consecutiveEncodeFailures >= 6) return tripWith(PreviewRendererFallbackReason::rendererError, kind, std::nullopt, now);
  return std::nullopt;
}

std::optional<PreviewRendererTrip> PreviewRendererSafetyNet::recordOutputCopyFailure(double now) {
  if (trip) return std::nullopt;
  if (++errors.consecutiveOutputFailures >= 8)
    return tripWith(PreviewRendererFallbackReason::rendererError, PreviewRendererErrorKind::videoOutput, std::nullopt, now);
  return std::nullopt;
}

std::optional<PreviewRendererTrip> PreviewRendererSafetyNet::recordGPUError(std::optional<int> code, double now) {
  if (trip) return std::nullopt;
  // Codes 2 and 8 are tolerated twice and trip on the third. Another code, or none, trips at once
  // and leaves the transient count untouched.
  const bool transient = code && (*code == 2 || *code == 8);
  if (transient && ++errors.consecutiveTransientGPUFailures < 3) return std::nullopt;
  return tripWith(PreviewRendererFallbackReason::rendererError, PreviewRendererErrorKind::gpuExecution, code, now);
}

void PreviewRendererSafetyNet::resetMonitors() {
  // Clears readyAt as well, so checkStartup stays quiet until it is set again.
  watchdog = {};
  cadence.consecutiveBadWindows = 0;
  errors = {};
  // Neither the stored trip nor the isTripped flags are cleared, so evaluate keeps returning
  // nothing after a reset.
  if (!performance.isTripped) performance.consecutiveBadWindows = 0;
}

bool PreviewPlaybackJumpDetector::isJump(double itemTime, double hostTime, double rate) {
  bool jump = false;
  if (lastItemTime && lastHostTime && std::isfinite(itemTime) && std::isfinite(hostTime) && std::isfinite(rate)) {
    // From item time 10 at host time 100 and rate 1, host time 101 predicts 11: 11.3 is a jump and
    // 11.2 is not. A host clock that steps back counts as no time elapsed.
    const double predicted = *lastItemTime + rate * std::max(0.0, hostTime - *lastHostTime);
    jump = std::abs(itemTime - predicted) > 0.25;
  }
  // Stored after a jump too, so the next call measures from the new position and one seek is
  // reported once.
  lastItemTime = itemTime;
  lastHostTime = hostTime;
  return jump;
}

// The lead is half a source frame, given only if the source is slower than 0.9 of the refresh rate
// and the lead fits in 0.9 of a refresh. At 60 Hz, 50 fps gives 10 ms; 30 fps would need 16.7 ms,
// more than the 15 ms allowed, and gives 0.
double previewSampleLead(std::optional<double> refreshHz, double sourceFps) {
  if (!refreshHz || !std::isfinite(*refreshHz) || *refreshHz <= 0) return 0;
  const double g = std::max(1.0, sourceFps);
  const double lead = 0.5 / g;
  return g < 0.9 * *refreshHz && lead <= 0.9 / *refreshHz ? lead : 0;
}

}  // namespace qf
