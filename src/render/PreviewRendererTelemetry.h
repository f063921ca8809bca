#pragma once
// How the preview's GPU path fared over one preview session, for analytics and the diagnostics
// bundle: a summary of the playing measurement windows, the seconds spent on each path, the
// properties of the session and fallback events, and the process-wide snapshot of the renderer's
// state that the diagnostics export copies.
//
//   PreviewRendererSessionSummary summary;
//   summary.add(window, renderMs);                       // each closed statistics window
//   PreviewRendererPathTimeline timeline;
//   timeline.record(path, hostTimeSeconds());            // each path change
//   properties.merge(summary.properties(net.trip));      // "preview_renderer_session"
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "render/PreviewRendererSafetyNet.h"
#include "telemetry/TelemetryValue.h"

namespace qf {

struct PreviewRendererPath;

// Rounded properties are cut toward zero (2.96 with one decimal is 2.9); not finite gives 0.
double truncatedDecimals(double value, int decimals);
// Source frames a window should show: the source rate at the playback rate, at most the refresh
// rate. None without a positive source or playback rate.
std::optional<double> expectedFramesPerSecond(double sourceFps, double refreshHz, double playbackRate);

struct PreviewRendererSessionSummary {
  static constexpr std::size_t kMaximumRenderSamples = 20'000;

  std::vector<double> renderMsSamples;  // a ring once full
  std::vector<double> windowCostMsP95;
  int windows = 0;
  double playingSeconds = 0;
  int displayCallbacks = 0, presentedFrames = 0, distinctFrames = 0;
  double refreshHz = 0, sourceFps = 0;
  double expectedFrames = 0;
  int steadyDistinctFrames = 0;
  double steadySeconds = 0;
  std::deque<PreviewRendererNetWindow> recentWindows;  // the last three, oldest first
  std::size_t samplesSeen = 0;
  int encodeFailures = 0, outputCopyFailures = 0, holdTimeouts = 0, stillHolds = 0, transientGPUErrors = 0;

  // A closed window and the render times sampled in it; windows that did not play are ignored.
  void add(const PreviewRendererNetWindow& window, const std::vector<double>& renderMs);
  // "playing_seconds", "window_count", the failure counters, percentiles, frame rates, "fell_back".
  TelemetryProperties properties(const std::optional<PreviewRendererTrip>& trip) const;
  // "trip_…" facts of the last window, when it has a length.
  TelemetryProperties tripWindowProperties() const;
};

struct PreviewRendererPathTimeline {
  std::map<std::string, double> seconds;  // by path label: the fallback reason, or "renderer"
  std::optional<PreviewRendererFallbackReason> firstStaticLimit;
  bool sawKillSwitch = false;
  struct Interval {
    std::string label;
    double since = 0;
  };
  std::optional<Interval> current;

  void record(const PreviewRendererPath& path, double time);
  void close(double time);
  // "renderer_seconds", "layer_seconds" and "layer_seconds_<reason>" for entries of 0.05 s or more.
  TelemetryProperties properties() const;
};

// The renderer's state as the diagnostics export writes it; any thread.
class PreviewRendererDiagnosticsState {
public:
  struct Snapshot {
    std::string requestedMode = "unknown";
    std::string effectiveRenderer = "unknown";
    std::string fallbackReason = "none";
    std::string errorKind = "none";
    std::string secondsToFallback;
    bool killSwitchDisabled = false;
    std::string gpuName = "none";
    std::string refreshHz;
    std::string source = "unknown";
    std::string layoutKind = "none";
    std::string session = "none";
    bool operator==(const Snapshot&) const = default;
    std::map<std::string, std::string> dictionary() const;
  };

  static PreviewRendererDiagnosticsState& shared();
  Snapshot snapshot() const;
  void update(const std::function<void(Snapshot&)>& change);

private:
  mutable std::mutex mutex_;
  Snapshot snapshot_;
};

// What the viewer did to the preview, and how it asked.
enum class PreviewViewAction {
  qualityBetterQuality,
  qualityBetterPerformance,
  zoomFit,
  zoom100,
  playFullScreen,
  fullScreenEntered,
  fullScreenEntryTimedOut,
  fullScreenExited,
  playToggleKey,
};
enum class PreviewViewActionTrigger { menu, shortcut, system };
std::string_view toString(PreviewViewAction action);          // "quality_better_quality", "zoom_fit", …
std::string_view toString(PreviewViewActionTrigger trigger);  // "menu", "shortcut", "system"

// The properties of "preview_view_action": the action, its trigger and the renderer's state as
// the diagnostics snapshot has it; "project_id" only for a known project.
TelemetryProperties previewViewActionProperties(PreviewViewAction action, PreviewViewActionTrigger trigger,
                                                const PreviewRendererDiagnosticsState::Snapshot& snapshot, const std::string& projectID);
// Sends "preview_view_action" (through the shared analytics unless `capture` is given). Main thread.
void reportPreviewViewAction(PreviewViewAction action, PreviewViewActionTrigger trigger, const std::string& projectID,
                             const std::function<void(std::string_view, const TelemetryProperties&)>& capture = {});

}  // namespace qf
