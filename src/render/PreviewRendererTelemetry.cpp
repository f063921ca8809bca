/*
 * Gathers what the preview renderer did in a session and turns it into telemetry properties.
 * Playing windows are added to the session summary, path changes go to the path timeline, and both
 * are read out as property maps at the end. Apart from these, a shared diagnostics state behind a
 * mutex holds the latest renderer status, which is copied into each report of a view action.
 * Numbers are cut to a few decimals on the way out, and several figures that cannot be computed
 * are left out instead of being sent as zero.
 */
#include "render/PreviewRendererTelemetry.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "render/PreviewVideoRenderer.h"
#include "telemetry/ProductAnalytics.h"

namespace qf {
namespace {

// These are the reasons that PreviewRendererPathTimeline::record remembers as firstStaticLimit;
// the others count toward time only.
bool isStaticLimit(PreviewRendererFallbackReason reason) {
  using R = PreviewRendererFallbackReason;
  return reason == R::hdr || reason == R::transformedTrack || reason == R::gpuUnavailable || reason == R::gpuFamily || reason == R::layout;
}

}  // namespace

// Cuts toward zero instead of rounding, so 0.996 at two decimals becomes 0.99 and a ratio just
// short of 1 does not read as complete. NaN and infinity become 0.
double truncatedDecimals(double value, int decimals) {
  if (!std::isfinite(value)) return 0;
  const double scale = std::pow(10.0, decimals);
  return std::trunc(value * scale) / scale;
}

// A 30 fps source at double speed needs 60 frames per second, but a 50 Hz display limits that to
// 50. An unknown refresh rate sets no limit, and an unusable source or playback rate gives no
// result.
std::optional<double> expectedFramesPerSecond(double sourceFps, double refreshHz, double playbackRate) {
  if (!(sourceFps > 0) || !std::isfinite(sourceFps) || !(playbackRate > 0) || !std::isfinite(playbackRate)) return std::nullopt;
  double rate = sourceFps * playbackRate;
  if (refreshHz > 0 && std::isfinite(refreshHz) && refreshHz < rate) rate = refreshHz;
  return rate;
}

void PreviewRendererSessionSummary::add(const PreviewRendererNetWindow& window, const std::vector<double>& renderMs) {
  // A paused window leaves no trace at all, so its render times and its place among the recent
  // windows are dropped too.
  if (!window.isPlaying) return;
  ++windows;
  playingSeconds += window.seconds;
  displayCallbacks += window.displayCallbacks;
  presentedFrames += window.presentedFrames;
  distinctFrames += window.distinctFrames;
  // Keeps the last known rate when a window reports none.
  if (window.refreshHz > 0) refreshHz = window.refreshHz;
  if (window.sourceFps > 0) sourceFps = window.sourceFps;
  windowCostMsP95.push_back(window.renderCostMsP95);
  recentWindows.push_back(window);
  // Three windows remain, as many as the performance and cadence monitors need in a row to trip.
  if (recentWindows.size() > 3) recentWindows.pop_front();
  // The steady totals are kept apart so that presented_to_expected divides frames by an
  // expectation drawn from the same windows. Windows with a changing rate still count toward the
  // overall totals.
  if (const auto expected = expectedFramesPerSecond(window.sourceFps, window.refreshHz, window.playbackRate); expected && window.rateIsSteady) {
    expectedFrames += window.seconds * *expected;
    steadyDistinctFrames += window.distinctFrames;
    steadySeconds += window.seconds;
  }
  // Fills the buffer first, then overwrites from the front, so memory stays bounded and the newest
  // samples replace the oldest. This relies on samplesSeen rising in step with the buffer while it
  // fills. The order of samples is lost, which percentiles do not need.
  for (double ms : renderMs) {
    if (renderMsSamples.size() < kMaximumRenderSamples) renderMsSamples.push_back(ms);
    else renderMsSamples[samplesSeen % kMaximumRenderSamples] = ms;
    ++samplesSeen;
  }
}

TelemetryProperties PreviewRendererSessionSummary::properties(const std::optional<PreviewRendererTrip>& trip) const {
  using S = PreviewVideoRenderStats;
  TelemetryProperties p;
  p["playing_seconds"] = truncatedDecimals(playingSeconds, 1);
  p["window_count"] = windows;
  p["encode_failures"] = encodeFailures;
  p["output_copy_failures"] = outputCopyFailures;
  p["transient_gpu_errors"] = transientGPUErrors;
  p["hold_timeouts"] = holdTimeouts;
  p["still_holds"] = stillHolds;
  // Without a playing window there is nothing to take percentiles of, so the three keys are
  // absent.
  if (windows > 0) {
    p["render_ms_p50"] = truncatedDecimals(S::percentile(0.5, renderMsSamples), 2);
    p["render_ms_p95"] = truncatedDecimals(S::percentile(0.95, renderMsSamples), 2);
    p["cost_ms_p95"] = truncatedDecimals(S::percentile(0.95, windowCostMsP95), 2);
  }
  // Despite its key, this rate uses distinct frames, so the same frame shown twice counts once.
  if (playingSeconds > 0) p["presented_fps"] = truncatedDecimals(distinctFrames / playingSeconds, 1);
  if (expectedFrames > 0 && steadySeconds > 0) p["expected_fps"] = truncatedDecimals(expectedFrames / steadySeconds, 1);
  if (expectedFrames > 0) p["presented_to_expected"] = truncatedDecimals(steadyDistinctFrames / expectedFrames, 2);
  // With 60 callbacks and 30 distinct frames the ratio is 0.5. The cast avoids integer division,
  // and the lower bound covers more distinct frames than callbacks.
  if (displayCallbacks > 0)
    p["repeated_frame_ratio"] = truncatedDecimals(std::max(0.0, 1.0 - static_cast<double>(distinctFrames) / displayCallbacks), 2);
  p["fell_back"] = trip.has_value();
  if (trip) p["time_to_fallback_seconds"] = truncatedDecimals(trip->secondsIntoSession, 1);
  return p;
}

// Describes the last playing window added, so the window that caused the trip must be added before
// this is called. An empty result means there was no window or it had no length.
TelemetryProperties PreviewRendererSessionSummary::tripWindowProperties() const {
  TelemetryProperties p;
  if (recentWindows.empty() || !(recentWindows.back().seconds > 0)) return p;
  const auto& w = recentWindows.back();
  p["trip_distinct_fps"] = truncatedDecimals(w.distinctFrames / w.seconds, 1);
  p["trip_acquired_fps"] = truncatedDecimals(w.acquiredFrames / w.seconds, 1);
  p["trip_player_rate"] = truncatedDecimals(w.playbackRate, 2);
  p["trip_rate_steady"] = w.rateIsSteady;
  p["trip_cost_ms_p95"] = truncatedDecimals(w.renderCostMsP95, 2);
  // Without a usable refresh rate the budget falls back to that of 60 Hz, the same default the
  // safety net uses; cut to two decimals it is sent as 16.66.
  p["trip_budget_ms"] = truncatedDecimals(w.refreshHz > 0 && std::isfinite(w.refreshHz) ? 1000 / w.refreshHz : 16.666666666666668, 2);
  p["trip_coalesced_fraction"] = truncatedDecimals(w.coalescedFraction, 2);
  if (const auto expected = expectedFramesPerSecond(w.sourceFps, w.refreshHz, w.playbackRate)) {
    p["trip_expected_fps"] = truncatedDecimals(*expected, 1);
    // With 60 callbacks in 1 s and 30 expected frames the coverage is 2, so values above 1 are
    // normal when the display is faster than the source. The lower bound of 0.001 keeps the
    // divisor away from zero.
    p["trip_callback_coverage"] = truncatedDecimals(w.displayCallbacks / std::max(0.001, w.seconds * *expected), 2);
    std::string ratios;
    // Lists the recent windows from oldest to newest, all measured against the last window's
    // expected rate. Three windows of 1 s with 12 distinct frames and 30 expected give
    // "0.40,0.40,0.40". Unlike the other figures, these are rounded by the format.
    for (const auto& recent : recentWindows) {
      if (!ratios.empty()) ratios += ",";
      ratios += fmt::format("{:.2f}", recent.distinctFrames / std::max(0.001, recent.seconds) / *expected);
    }
    p["trip_ratios"] = ratios;
  }
  return p;
}

// Books the time since the last change under the current label and starts counting anew from
// `time`, so closing twice does not count a stretch twice. A time before the start adds 0.
void PreviewRendererPathTimeline::close(double time) {
  if (!current) return;
  seconds[current->label] += std::max(0.0, time - current->since);
  current->since = time;
}

void PreviewRendererPathTimeline::record(const PreviewRendererPath& path, double time) {
  // Has to come before `current` is replaced, or the elapsed time would go to the new label.
  close(time);
  current = Interval{path.isRenderer() ? std::string("renderer") : path.reasonLabel(), time};
  // Only the first such limit is kept, while the kill switch flag below stays set once seen.
  if (path.fallbackReason && isStaticLimit(*path.fallbackReason) && !firstStaticLimit) firstStaticLimit = path.fallbackReason;
  if (path.fallbackReason == PreviewRendererFallbackReason::killSwitch) sawKillSwitch = true;
}

// Reads closed time only, so close must be called first for the running interval to be included.
// Time under every label except "renderer" is summed as layer time.
TelemetryProperties PreviewRendererPathTimeline::properties() const {
  TelemetryProperties p;
  double renderer = 0, layer = 0;
  for (const auto& [label, value] : seconds) {
    if (label == "renderer") {
      renderer += value;
      continue;
    }
    layer += value;
    // A label with 0.04 s gets no key of its own but still counts in layer_seconds, so the
    // separate values can add up to less than the total.
    if (value >= 0.05) p["layer_seconds_" + label] = truncatedDecimals(value, 1);
  }
  p["renderer_seconds"] = truncatedDecimals(renderer, 1);
  p["layer_seconds"] = truncatedDecimals(layer, 1);
  return p;
}

std::map<std::string, std::string> PreviewRendererDiagnosticsState::Snapshot::dictionary() const {
  return {{"previewRendererRequestedMode", requestedMode},
          {"previewRendererEffective", effectiveRenderer},
          {"previewRendererFallbackReason", fallbackReason},
          {"previewRendererErrorKind", errorKind},
          {"previewRendererSecondsToFallback", secondsToFallback.empty() ? "n/a" : secondsToFallback},
          {"previewRendererKillSwitchDisabled", killSwitchDisabled ? "true" : "false"},
          {"previewRendererGPU", gpuName},
          {"previewRendererRefreshHz", refreshHz.empty() ? "unknown" : refreshHz},
          {"previewRendererSource", source},
          {"previewRendererLayout", layoutKind},
          {"previewRendererSession", session}};
}

PreviewRendererDiagnosticsState& PreviewRendererDiagnosticsState::shared() {
  // Constructed on first use; the language guarantees that this happens once even if several
  // threads arrive together.
  static PreviewRendererDiagnosticsState state;
  return state;
}

PreviewRendererDiagnosticsState::Snapshot PreviewRendererDiagnosticsState::snapshot() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so the caller gets a consistent set of fields
  // that later updates do not touch.
  return snapshot_;
}

void PreviewRendererDiagnosticsState::update(const std::function<void(Snapshot&)>& change) {
  std::lock_guard lock(mutex_);
  // Runs under the lock, so a change to several fields is seen whole or not at all. The callback
  // must not call snapshot or update on this object, since that would ask for the mutex while it
  // is held.
  change(snapshot_);
}

std::string_view toString(PreviewViewAction action) {
  // Without a default label, compilers that check enum switches can point out an action that has
  // no name yet. The return after the switch serves values outside the enum.
  switch (action) {
    case PreviewViewAction::qualityBetterQuality: return "quality_better_quality";
    case PreviewViewAction::qualityBetterPerformance: return "quality_better_performance";
    case PreviewViewAction::zoomFit: return "zoom_fit";
    case PreviewViewAction::zoom100: return "zoom_100";
    case PreviewViewAction::playFullScreen: return "play_full_screen";
    case PreviewViewAction::fullScreenEntered: return "full_screen_entered";
    case PreviewViewAction::fullScreenEntryTimedOut: return "full_screen_entry_timed_out";
    case PreviewViewAction::fullScreenExited: return "full_screen_exited";
    case PreviewViewAction::playToggleKey: return "play_toggle_key";
  }
  return "zoom_fit";
}

std::string_view toString(PreviewViewActionTrigger trigger) {
  switch (trigger) {
    case PreviewViewActionTrigger::menu: return "menu";
    case PreviewViewActionTrigger::shortcut: return "shortcut";
    case PreviewViewActionTrigger::system: return "system";
  }
  return "menu";
}

// Takes the snapshot as an argument instead of reading the shared state, so the result depends on
// the inputs alone. The project key is left out when the ID is empty.
TelemetryProperties previewViewActionProperties(PreviewViewAction action, PreviewViewActionTrigger trigger,
                                                const PreviewRendererDiagnosticsState::Snapshot& snapshot, const std::string& projectID) {
  TelemetryProperties p;
  p["action"] = std::string(toString(action));
  p["trigger"] = std::string(toString(trigger));
  p["requested_mode"] = snapshot.requestedMode;
  p["effective_renderer"] = snapshot.effectiveRenderer;
  p["fallback_reason"] = snapshot.fallbackReason;
  if (!projectID.empty()) p["project_id"] = projectID;
  return p;
}

void reportPreviewViewAction(PreviewViewAction action, PreviewViewActionTrigger trigger, const std::string& projectID,
                             const std::function<void(std::string_view, const TelemetryProperties&)>& capture) {
  // The snapshot is a copy and its lock is already released here, so the capture function is free
  // to use the diagnostics state itself. If one is passed, it replaces the shared analytics for
  // this call.
  const auto p = previewViewActionProperties(action, trigger, PreviewRendererDiagnosticsState::shared().snapshot(), projectID);
  if (capture) capture("preview_view_action", p);
  else ProductAnalytics::shared().capture("preview_view_action", p);
}

}  // namespace qf
