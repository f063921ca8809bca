#pragma once
// How evenly the live preview runs. The frame driver reports every display tick and what the tick
// bridge did with it, the frame request reports each committed frame (its clock, commit time and
// what it showed) and the player's health; the recorder keeps them in fixed rings under a lock and,
// once a window of `windowDurationSeconds` is over and someone asks, hands a snapshot of it to a
// serial analysis queue, where it becomes a `PreviewPacingWindowSummary` (distributions, the fit of
// the render clock against the display's output clock, activity counts) and the report lines.
//
//   PreviewPacingDiagnostics pacing({.isEnabled = true, .windowDurationSeconds = 1.0, .sampleCapacity = 240});
//   pacing.beginRun(generation);
//   pacing.recordDisplayCallback(timing, PreviewPacingTickDisposition::scheduled);   // any thread
//   pacing.recordSample(sample);                                                      // main thread
//   pacing.analyzeWindow(hostTimeSeconds(), [](PreviewPacingWindowSummary s) { logPacingWindow(s, 60); });
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/SerialQueue.h"

namespace qf {

struct PreviewPacingDiagnosticsConfiguration {
  bool isEnabled = true;
  double windowDurationSeconds = 1.0;
  int sampleCapacity = 240;
  bool operator==(const PreviewPacingDiagnosticsConfiguration&) const = default;
};

enum class PreviewPacingTickDisposition { scheduled, coalesced, invalidatedAfterStop };

struct PreviewPacingDisplayCallbackTiming {
  std::uint64_t sequence = 0;
  std::uint64_t runGeneration = 0;
  double hostTimeSeconds = 0;
  double outputTimeSeconds = 0;
  bool outputHostTimeIsValid = false;
  bool operator==(const PreviewPacingDisplayCallbackTiming&) const = default;
};

struct PreviewVisualFrameState {
  bool cursorVisible = false;
  std::optional<std::string> cursorType;
  bool pressActive = false;
  int rippleCount = 0;
  bool statusOverlayVisible = false;
  bool operator==(const PreviewVisualFrameState&) const = default;
};

struct PreviewPacingSample {
  PreviewPacingDisplayCallbackTiming callback;
  double arrivalTimeSeconds = 0;  // when the frame request for the tick began on the main thread
  double playerTimeSeconds = 0;
  double evaluationTimeSeconds = 0;
  double renderedZoom = 1;
  int availableZoomRegionCount = 0;
  bool isZoomRegionActive = false;
  double commitDurationSeconds = 0;
  PreviewVisualFrameState visual;
  bool operator==(const PreviewPacingSample&) const = default;
};

// The six flags of the preview player's health (kept by `PreviewPlayerHealthMonitor`).
struct PreviewPlayerHealthState {
  bool isObserved = false;
  bool itemReady = false;
  bool playerWaiting = false;
  bool waitingReasonPresent = false;
  bool bufferEmpty = false;
  bool likelyToKeepUp = false;
  bool operator==(const PreviewPlayerHealthState&) const = default;
};

enum class PreviewRequestOutcome { committed, duplicateToken, missingGeometry };

struct PreviewPacingCounters {
  std::uint64_t displayCallbackCount = 0, scheduledTickCount = 0, coalescedTickCount = 0, invalidatedAfterStopTickCount = 0,
                acceptedTickInvalidatedAfterStopCount = 0, invalidOutputHostTimeCount = 0, recordedSampleCount = 0,
                committedRequestCount = 0, duplicateTokenRequestCount = 0, missingGeometryRequestCount = 0, playerHealthSampleCount = 0,
                playerHealthUnobservedSampleCount = 0, itemNotReadySampleCount = 0, playerWaitingSampleCount = 0,
                waitingReasonPresentSampleCount = 0, bufferEmptySampleCount = 0, notLikelyToKeepUpSampleCount = 0;
  std::optional<double> firstPlayerTimeSeconds, lastPlayerTimeSeconds, firstEvaluationTimeSeconds, lastEvaluationTimeSeconds;
  std::uint64_t evictedSampleCount = 0, evictedCallbackCount = 0;
  bool operator==(const PreviewPacingCounters&) const = default;
};

struct PreviewPacingWindowSnapshot {
  std::uint64_t windowSequence = 0;
  std::optional<std::uint64_t> runGeneration;
  std::vector<PreviewPacingSample> samples;  // oldest first
  std::vector<PreviewPacingDisplayCallbackTiming> callbacks;
  PreviewPacingCounters counters;
  double windowStartTimeSeconds = 0;
  double windowEndTimeSeconds = 0;
};

struct PreviewPacingDistribution {
  int count = 0;
  double p50 = 0, p95 = 0, max = 0;
  bool operator==(const PreviewPacingDistribution&) const = default;
  // Nearest rank (rank = ceil(p × n) clamped to 1…n); all zero for no values.
  static PreviewPacingDistribution of(std::vector<double> values);
};

struct PreviewPacingClockFit {
  int count = 0;
  double slope = 0, interceptSeconds = 0, rmsResidualSeconds = 0;
  bool operator==(const PreviewPacingClockFit&) const = default;
  // Least squares of y on x; slope 0 when x does not vary.
  static PreviewPacingClockFit of(const std::vector<double>& x, const std::vector<double>& y);
};

struct PreviewPacingWindowSummary {
  std::uint64_t windowSequence = 0;
  std::optional<std::uint64_t> runGeneration;
  double windowStartTimeSeconds = 0, windowEndTimeSeconds = 0;
  PreviewPacingCounters counters;
  int retainedSampleCount = 0;
  int runGenerationCount = 0;
  int repeatedPlayerSampleCount = 0, playerTimeRegressionCount = 0, evaluationTimeRegressionCount = 0;
  PreviewPacingDistribution callbackToMainDelaySeconds, displayCallbackOutputIntervalSeconds, committedSampleOutputIntervalSeconds,
      playerTimeStepSeconds, evaluationTimeStepSeconds, commitDurationSeconds, absoluteZoomStep;
  double minimumRenderedZoom = 0, maximumRenderedZoom = 0;
  int availableZoomRegionSampleCount = 0, activeZoomRegionSampleCount = 0;
  int cursorVisibleSampleCount = 0, cursorVisibilityTransitionCount = 0, cursorTypeSwitchCount = 0;
  std::vector<std::string> cursorTypesSeen;
  int pressActiveSampleCount = 0, rippleActiveSampleCount = 0, maximumRippleCount = 0, pressRippleSampleCount = 0,
      pressZoomSampleCount = 0, rippleZoomSampleCount = 0, statusOverlaySampleCount = 0;
  PreviewPacingClockFit evaluationTimeFit;
  bool operator==(const PreviewPacingWindowSummary&) const = default;

  bool hasCommittedModelActivity() const;
  std::string committedModelWindowLine() const;
  // The "[PREVIEW_PACING]" line, with the refresh rate the request passed.
  std::string pacingLine(double refreshHz) const;
};

PreviewPacingWindowSummary summarizeWindow(PreviewPacingWindowSnapshot snapshot);

// The live preview's window report: the pacing line, and the committed-model line when the window
// shows activity, both in the "PreviewPacing" category.
void logPacingWindow(const PreviewPacingWindowSummary& summary, double refreshHz);

class PreviewPacingDiagnostics {
public:
  explicit PreviewPacingDiagnostics(PreviewPacingDiagnosticsConfiguration configuration);
  ~PreviewPacingDiagnostics();
  PreviewPacingDiagnostics(const PreviewPacingDiagnostics&) = delete;
  PreviewPacingDiagnostics& operator=(const PreviewPacingDiagnostics&) = delete;

  const PreviewPacingDiagnosticsConfiguration& configuration() const { return configuration_; }

  // Main thread.
  void beginRun(std::uint64_t generation);
  void endRun(std::uint64_t generation);
  // Any thread (the tick bridge).
  void recordDisplayCallback(const PreviewPacingDisplayCallbackTiming& timing, PreviewPacingTickDisposition disposition);
  void recordAcceptedTickInvalidation(std::uint64_t generation);
  // Main thread.
  void recordPlayerHealth(const PreviewPlayerHealthState& state, std::uint64_t generation, double playerTime, double evaluationTime);
  void recordRequestOutcome(PreviewRequestOutcome outcome);
  void recordSample(const PreviewPacingSample& sample);
  // Hands the window to analysis when it is at least a window long; the completion runs on the
  // analysis queue. Returns whether a window was handed over.
  bool analyzeWindow(double now, std::function<void(PreviewPacingWindowSummary)> completion);
  // Waits for the analyses handed over so far (tests and teardown).
  void drainAnalysis();

private:
  void resetWindowLocked();
  void noteWindowStartLocked(double hostTime);

  const PreviewPacingDiagnosticsConfiguration configuration_;
  std::mutex mutex_;
  std::vector<std::optional<PreviewPacingSample>> samples_;
  std::vector<std::optional<PreviewPacingDisplayCallbackTiming>> callbackTimings_;
  int nextSampleIndex_ = 0, retainedSampleCount_ = 0, nextCallbackIndex_ = 0, retainedCallbackCount_ = 0;
  std::optional<double> windowStartTimeSeconds_;
  PreviewPacingCounters counters_;
  std::optional<std::uint64_t> activeRunGeneration_;
  std::uint64_t nextWindowSequence_ = 1;
  std::uint64_t carriedInvalidatedAfterStopTickCount_ = 0;
  std::uint64_t carriedAcceptedTickInvalidatedAfterStopCount_ = 0;
  std::unique_ptr<SerialQueue> analysisQueue_;
};

}  // namespace qf
