/*
 * Collects timing samples of a preview run into windows and condenses each closed window into log
 * lines. The record methods add to two fixed-size rings and a set of counters under one mutex, and
 * ignore what arrives without a matching open run. Once a window is old enough, `analyzeWindow`
 * copies it, clears the shared state and hands the copy to a serial queue, where `summarizeWindow`
 * sorts it and computes distributions, counts and a clock fit. `endRun` discards the unfinished
 * window except for two counts of ticks lost to a stop, which the next run inherits.
 */
#include "render/PreviewPacingDiagnostics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "platform/system/Log.h"

namespace qf {
namespace {

const Logger& pacingLog() {
  static const Logger logger("com.quillframe", "PreviewPacing");
  return logger;
}

// Output time decides and the sequence breaks ties, so samples recorded out of order still give
// non-negative intervals.
bool isSortedBefore(const PreviewPacingDisplayCallbackTiming& a, const PreviewPacingDisplayCallbackTiming& b) {
  if (a.outputTimeSeconds != b.outputTimeSeconds) return a.outputTimeSeconds < b.outputTimeSeconds;
  return a.sequence < b.sequence;
}

std::string millisecondsOrNone(const std::optional<double>& seconds) {
  if (!seconds || !std::isfinite(*seconds)) return "none";
  return std::to_string(static_cast<long long>(std::llround(*seconds * 1000)));
}

}  // namespace

// Nearest-rank percentiles: the result is a measured value, not one interpolated between two. For
// 10 values p50 takes rank 5 and p95 takes ceil(9.5) = 10, the largest. No values give a default
// distribution.
PreviewPacingDistribution PreviewPacingDistribution::of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const int n = static_cast<int>(values.size());
  auto rank = [&](double p) {
    const int r = std::clamp(static_cast<int>(std::ceil(p * n)), 1, n);
    return values[static_cast<std::size_t>(r - 1)];
  };
  return {n, rank(0.5), rank(0.95), values.back()};
}

// Least-squares line through the points, using only as many as both vectors have. For x 0, 1, 2
// and y 0, 2, 4 the means are 1 and 2, `sxy` is 4 and `sxx` is 2, so the slope is 2, the intercept
// 0 and the residual 0.
PreviewPacingClockFit PreviewPacingClockFit::of(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0) return {};
  double meanX = 0, meanY = 0;
  for (std::size_t i = 0; i < n; ++i) {
    meanX += x[i];
    meanY += y[i];
  }
  meanX /= static_cast<double>(n);
  meanY /= static_cast<double>(n);
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxy += (x[i] - meanX) * (y[i] - meanY);
    sxx += (x[i] - meanX) * (x[i] - meanX);
  }
  // One point, or points that share an x, give no spread to divide by; the line is then flat at
  // the mean of y.
  const double slope = sxx > 0 ? sxy / sxx : 0;
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Measured from the means rather than through the intercept, which keeps the terms small when
    // x is a large host time.
    const double residual = y[i] - (meanY + slope * (x[i] - meanX));
    squares += residual * residual;
  }
  return {static_cast<int>(n), slope, meanY - slope * meanX, std::sqrt(squares / static_cast<double>(n))};
}

// Works on its own copy of the window, so it needs no lock. Both lists are sorted first, because
// the steps below compare neighbours; n samples give n - 1 steps, and a single sample leaves the
// step distributions empty.
PreviewPacingWindowSummary summarizeWindow(PreviewPacingWindowSnapshot snapshot) {
  auto& samples = snapshot.samples;
  std::stable_sort(samples.begin(), samples.end(),
                   [](const PreviewPacingSample& a, const PreviewPacingSample& b) { return isSortedBefore(a.callback, b.callback); });
  auto& callbacks = snapshot.callbacks;
  std::stable_sort(callbacks.begin(), callbacks.end(), isSortedBefore);

  PreviewPacingWindowSummary s;
  s.windowSequence = snapshot.windowSequence;
  s.runGeneration = snapshot.runGeneration;
  s.windowStartTimeSeconds = snapshot.windowStartTimeSeconds;
  s.windowEndTimeSeconds = snapshot.windowEndTimeSeconds;
  s.counters = snapshot.counters;
  s.retainedSampleCount = static_cast<int>(samples.size());

  std::set<std::uint64_t> generations;
  std::set<std::string> types;
  std::vector<double> callbackToMain, callbackIntervals, committedIntervals, playerSteps, evaluationSteps, commits, zoomSteps, xs, ys;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& sample = samples[i];
    generations.insert(sample.callback.runGeneration);
    const double delay = sample.arrivalTimeSeconds - sample.callback.hostTimeSeconds;
    // An arrival stamped before its callback counts as no delay instead of pulling the percentiles
    // below zero.
    callbackToMain.push_back(std::isnan(delay) || delay < 0 ? 0 : delay);
    commits.push_back(sample.commitDurationSeconds);
    xs.push_back(sample.callback.outputTimeSeconds);
    ys.push_back(sample.evaluationTimeSeconds);
    if (i == 0) {
      s.minimumRenderedZoom = s.maximumRenderedZoom = sample.renderedZoom;
    } else {
      s.minimumRenderedZoom = std::min(s.minimumRenderedZoom, sample.renderedZoom);
      s.maximumRenderedZoom = std::max(s.maximumRenderedZoom, sample.renderedZoom);
    }
    if (sample.availableZoomRegionCount > 0) ++s.availableZoomRegionSampleCount;
    if (sample.isZoomRegionActive) ++s.activeZoomRegionSampleCount;
    const auto& visual = sample.visual;
    if (visual.cursorVisible) {
      ++s.cursorVisibleSampleCount;
      if (visual.cursorType) types.insert(*visual.cursorType);
    }
    if (visual.pressActive) ++s.pressActiveSampleCount;
    if (visual.rippleCount > 0) ++s.rippleActiveSampleCount;
    s.maximumRippleCount = std::max(s.maximumRippleCount, visual.rippleCount);
    // The pair counts overlap: a sample with a press, a ripple and an active zoom region raises
    // all three.
    if (visual.rippleCount > 0 && visual.pressActive) ++s.pressRippleSampleCount;
    if (visual.pressActive && sample.isZoomRegionActive) ++s.pressZoomSampleCount;
    if (visual.rippleCount > 0 && sample.isZoomRegionActive) ++s.rippleZoomSampleCount;
    if (visual.statusOverlayVisible) ++s.statusOverlaySampleCount;
    if (i == 0) continue;
    const auto& previous = samples[i - 1];
    committedIntervals.push_back(std::max(0.0, sample.callback.outputTimeSeconds - previous.callback.outputTimeSeconds));
    const double playerStep = sample.playerTimeSeconds - previous.playerTimeSeconds;
    const double evaluationStep = sample.evaluationTimeSeconds - previous.evaluationTimeSeconds;
    // Steps keep their sign, so a backward jump shows up in the distribution as well as in the
    // regression count. Player times 1.00, 1.00, 0.98 give steps 0 and -0.02, one repeat and one
    // regression.
    playerSteps.push_back(playerStep);
    evaluationSteps.push_back(evaluationStep);
    if (sample.playerTimeSeconds == previous.playerTimeSeconds) ++s.repeatedPlayerSampleCount;
    if (playerStep < 0) ++s.playerTimeRegressionCount;
    if (evaluationStep < 0) ++s.evaluationTimeRegressionCount;
    zoomSteps.push_back(std::abs(sample.renderedZoom - previous.renderedZoom));
    if (visual.cursorVisible != previous.visual.cursorVisible) ++s.cursorVisibilityTransitionCount;
    // A type change counts only between two samples that both show the cursor. One that reappears
    // with another type counts as a visibility transition alone.
    if (visual.cursorVisible && previous.visual.cursorVisible && visual.cursorType != previous.visual.cursorType) ++s.cursorTypeSwitchCount;
  }
  // Intervals of the callbacks themselves, whether or not a sample was recorded for them; a
  // refresh without a sample widens the committed interval but not this one.
  for (std::size_t i = 1; i < callbacks.size(); ++i)
    callbackIntervals.push_back(std::max(0.0, callbacks[i].outputTimeSeconds - callbacks[i - 1].outputTimeSeconds));
  s.runGenerationCount = static_cast<int>(generations.size());
  s.cursorTypesSeen.assign(types.begin(), types.end());
  s.callbackToMainDelaySeconds = PreviewPacingDistribution::of(std::move(callbackToMain));
  s.displayCallbackOutputIntervalSeconds = PreviewPacingDistribution::of(std::move(callbackIntervals));
  s.committedSampleOutputIntervalSeconds = PreviewPacingDistribution::of(std::move(committedIntervals));
  s.playerTimeStepSeconds = PreviewPacingDistribution::of(std::move(playerSteps));
  s.evaluationTimeStepSeconds = PreviewPacingDistribution::of(std::move(evaluationSteps));
  s.commitDurationSeconds = PreviewPacingDistribution::of(std::move(commits));
  s.absoluteZoomStep = PreviewPacingDistribution::of(std::move(zoomSteps));
  s.evaluationTimeFit = PreviewPacingClockFit::of(xs, ys);
  return s;
}

// Decides whether `logPacingWindow` writes its second line. The pair counts are left out because
// each implies a press or ripple count above zero, and a cursor that is merely visible does not
// count.
bool PreviewPacingWindowSummary::hasCommittedModelActivity() const {
  return cursorVisibilityTransitionCount > 0 || cursorTypeSwitchCount > 0 || pressActiveSampleCount > 0 || rippleActiveSampleCount > 0 ||
         activeZoomRegionSampleCount > 0 || statusOverlaySampleCount > 0 || counters.playerHealthUnobservedSampleCount > 0 ||
         counters.itemNotReadySampleCount > 0 || counters.playerWaitingSampleCount > 0 || counters.waitingReasonPresentSampleCount > 0 ||
         counters.bufferEmptySampleCount > 0 || counters.notLikelyToKeepUpSampleCount > 0 || repeatedPlayerSampleCount > 0;
}

// Builds one line of space-separated key=value fields; cursor types are joined by commas without
// spaces to stay one field. `committedSamples` is what the ring still held, so `recordedSamples`
// equals it plus `evictedSamples`.
std::string PreviewPacingWindowSummary::committedModelWindowLine() const {
  auto number = [](auto value) { return std::to_string(value); };
  std::string typesText;
  for (const auto& type : cursorTypesSeen) typesText += (typesText.empty() ? "" : ",") + type;
  if (typesText.empty()) typesText = "none";
  const auto& c = counters;
  return "[PREVIEW_COMMITTED_MODEL_WINDOW] schema=1 window=" + number(windowSequence) +
         " generation=" + (runGeneration ? number(*runGeneration) : std::string("none")) +
         " presentedPixels=UNOBSERVED evaluationStartMs=" + millisecondsOrNone(c.firstEvaluationTimeSeconds) +
         " evaluationEndMs=" + millisecondsOrNone(c.lastEvaluationTimeSeconds) + " playerStartMs=" + millisecondsOrNone(c.firstPlayerTimeSeconds) +
         " playerEndMs=" + millisecondsOrNone(c.lastPlayerTimeSeconds) + " recordedSamples=" + number(c.recordedSampleCount) +
         " committedSamples=" + number(retainedSampleCount) + " evictedSamples=" + number(c.evictedSampleCount) +
         " healthTicks=" + number(c.playerHealthSampleCount) + " healthUnobservedTicks=" + number(c.playerHealthUnobservedSampleCount) +
         " cursorVisible=" + number(cursorVisibleSampleCount) + " cursorTransitions=" + number(cursorVisibilityTransitionCount) +
         " cursorTypeSwitches=" + number(cursorTypeSwitchCount) + " cursorTypes=" + typesText + " pressFrames=" + number(pressActiveSampleCount) +
         " rippleFrames=" + number(rippleActiveSampleCount) + " maxRipples=" + number(maximumRippleCount) +
         " pressRippleFrames=" + number(pressRippleSampleCount) + " zoomFrames=" + number(activeZoomRegionSampleCount) +
         " pressZoomFrames=" + number(pressZoomSampleCount) + " rippleZoomFrames=" + number(rippleZoomSampleCount) +
         " statusOverlayFrames=" + number(statusOverlaySampleCount) + " playerNotReadyTicks=" + number(c.itemNotReadySampleCount) +
         " playerWaitingTicks=" + number(c.playerWaitingSampleCount) + " waitingReasonTicks=" + number(c.waitingReasonPresentSampleCount) +
         " bufferEmptyTicks=" + number(c.bufferEmptySampleCount) + " notLikelyTicks=" + number(c.notLikelyToKeepUpSampleCount) +
         " repeatedPlayerFrames=" + number(repeatedPlayerSampleCount);
}

std::string PreviewPacingWindowSummary::pacingLine(double refreshHz) const {
  const auto& c = counters;
  // The floor of one millisecond keeps the callback rate finite. For example, 60 callbacks in a
  // 1.2 s window print as 50.0 Hz.
  const double length = std::max(windowEndTimeSeconds - windowStartTimeSeconds, 0.001);
  auto ms = [](const PreviewPacingDistribution& d) { return std::array<double, 3>{d.p50 * 1000, d.p95 * 1000, d.max * 1000}; };
  const auto delay = ms(callbackToMainDelaySeconds), callbackInterval = ms(displayCallbackOutputIntervalSeconds),
             committedInterval = ms(committedSampleOutputIntervalSeconds), commit = ms(commitDurationSeconds),
             player = ms(playerTimeStepSeconds), evaluation = ms(evaluationTimeStepSeconds);
  using ull = unsigned long long;
  char line[2048];
  // Arguments match the format by position alone, so a new field needs its value at the same
  // place. The `ull` casts fit the counters to `%llu`, and `snprintf` cuts a line that exceeds the
  // buffer.
  std::snprintf(line, sizeof line,
                "[PREVIEW_PACING] refreshHz=%.1f callbackHz=%.1f callbacks=%llu scheduled=%llu coalesced=%llu observedRejectedAfterStop=%llu "
                "acceptedThenInvalidated=%llu invalidOutputHostTime=%llu commits=%llu duplicateTokens=%llu missingGeometry=%llu samples=%llu "
                "sampleEvicted=%llu callbackEvicted=%llu generations=%d callbackToMainMs[p50=%.2f p95=%.2f max=%.2f] "
                "callbackOutputIntervalMs[p50=%.2f p95=%.2f max=%.2f] committedOutputIntervalMs[p50=%.2f p95=%.2f max=%.2f] "
                "commitMs[p50=%.2f p95=%.2f max=%.2f] playerStepMs[p50=%.2f p95=%.2f max=%.2f repeated=%d regressions=%d] "
                "evaluationStepMs[p50=%.2f p95=%.2f max=%.2f regressions=%d] clockFit[slope=%.5f rmsResidualMs=%.3f] "
                "zoom[min=%.5f max=%.5f stepP95=%.5f stepMax=%.5f] regionSamples[available=%d active=%d]",
                refreshHz, static_cast<double>(c.displayCallbackCount) / length, ull(c.displayCallbackCount), ull(c.scheduledTickCount),
                ull(c.coalescedTickCount), ull(c.invalidatedAfterStopTickCount), ull(c.acceptedTickInvalidatedAfterStopCount),
                ull(c.invalidOutputHostTimeCount), ull(c.committedRequestCount), ull(c.duplicateTokenRequestCount),
                ull(c.missingGeometryRequestCount), ull(c.recordedSampleCount), ull(c.evictedSampleCount), ull(c.evictedCallbackCount),
                runGenerationCount, delay[0], delay[1], delay[2], callbackInterval[0], callbackInterval[1], callbackInterval[2],
                committedInterval[0], committedInterval[1], committedInterval[2], commit[0], commit[1], commit[2], player[0], player[1],
                player[2], repeatedPlayerSampleCount, playerTimeRegressionCount, evaluation[0], evaluation[1], evaluation[2],
                evaluationTimeRegressionCount, evaluationTimeFit.slope, evaluationTimeFit.rmsResidualSeconds * 1000, minimumRenderedZoom,
                maximumRenderedZoom, absoluteZoomStep.p95, absoluteZoomStep.max, availableZoomRegionSampleCount, activeZoomRegionSampleCount);
  return line;
}

void logPacingWindow(const PreviewPacingWindowSummary& summary, double refreshHz) {
  pacingLog().notice(summary.pacingLine(refreshHz));
  if (summary.hasCommittedModelActivity()) pacingLog().notice(summary.committedModelWindowLine());
}

// A capacity of zero or less becomes one, since the ring index is taken modulo the size.
PreviewPacingDiagnostics::PreviewPacingDiagnostics(PreviewPacingDiagnosticsConfiguration configuration)
    : configuration_(configuration),
      samples_(static_cast<std::size_t>(std::max(configuration.sampleCapacity, 1))),
      callbackTimings_(static_cast<std::size_t>(std::max(configuration.sampleCapacity, 1))),
      analysisQueue_(std::make_unique<SerialQueue>("com.quillframe.preview-pacing-analysis")) {}

PreviewPacingDiagnostics::~PreviewPacingDiagnostics() { analysisQueue_->shutdown(); }

// Needs `mutex_` held. The ring entries stay in place; zero retained counts hide them until they
// are overwritten. The open run, the window number and the carried counts survive.
void PreviewPacingDiagnostics::resetWindowLocked() {
  nextSampleIndex_ = retainedSampleCount_ = nextCallbackIndex_ = retainedCallbackCount_ = 0;
  windowStartTimeSeconds_.reset();
  counters_ = {};
}

// Needs `mutex_` held. The first finite host time opens the window and later ones leave it;
// without one the window never becomes due.
void PreviewPacingDiagnostics::noteWindowStartLocked(double hostTime) {
  if (!windowStartTimeSeconds_ && std::isfinite(hostTime)) windowStartTimeSeconds_ = hostTime;
}

void PreviewPacingDiagnostics::beginRun(std::uint64_t generation) {
  if (!configuration_.isEnabled) return;
  std::lock_guard lock(mutex_);
  resetWindowLocked();
  counters_.invalidatedAfterStopTickCount = std::exchange(carriedInvalidatedAfterStopTickCount_, 0);
  counters_.acceptedTickInvalidatedAfterStopCount = std::exchange(carriedAcceptedTickInvalidatedAfterStopCount_, 0);
  activeRunGeneration_ = generation;
}

// A generation other than the open one is ignored, so a late call for an old run cannot close the
// new one.
void PreviewPacingDiagnostics::endRun(std::uint64_t generation) {
  if (!configuration_.isEnabled) return;
  std::lock_guard lock(mutex_);
  if (activeRunGeneration_ != generation) return;
  activeRunGeneration_.reset();
  // These counts can rise while a run is being stopped, too late for its window to be analysed.
  // Two ticks rejected then appear as 2 in the next run's first window.
  carriedInvalidatedAfterStopTickCount_ += counters_.invalidatedAfterStopTickCount;
  carriedAcceptedTickInvalidatedAfterStopCount_ += counters_.acceptedTickInvalidatedAfterStopCount;
  resetWindowLocked();
}

void PreviewPacingDiagnostics::recordDisplayCallback(const PreviewPacingDisplayCallbackTiming& timing,
                                                     PreviewPacingTickDisposition disposition) {
  if (!configuration_.isEnabled) return;
  std::lock_guard lock(mutex_);
  // Ticks of another run leave no trace here, not even a rejection count; rejected ticks are
  // counted while the bridge is already invalidated and this run is still open.
  if (activeRunGeneration_ != timing.runGeneration) return;
  noteWindowStartLocked(timing.hostTimeSeconds);
  ++counters_.displayCallbackCount;
  if (timing.outputHostTimeIsValid) {
    const auto size = static_cast<int>(callbackTimings_.size());
    // Once the ring is full, each write replaces the oldest entry. With 3 slots the fourth
    // callback goes into slot 0, the evicted count becomes 1 and the next index 1.
    if (retainedCallbackCount_ < size) ++retainedCallbackCount_;
    else ++counters_.evictedCallbackCount;
    callbackTimings_[static_cast<std::size_t>(nextCallbackIndex_)] = timing;
    nextCallbackIndex_ = (nextCallbackIndex_ + 1) % size;
  } else {
    // Still part of the callback and disposition totals, but kept out of the ring because
    // intervals are computed from output times.
    ++counters_.invalidOutputHostTimeCount;
  }
  switch (disposition) {
    case PreviewPacingTickDisposition::scheduled: ++counters_.scheduledTickCount; break;
    case PreviewPacingTickDisposition::coalesced: ++counters_.coalescedTickCount; break;
    case PreviewPacingTickDisposition::invalidatedAfterStop: ++counters_.invalidatedAfterStopTickCount; break;
  }
}

void PreviewPacingDiagnostics::recordAcceptedTickInvalidation(std::uint64_t generation) {
  if (!configuration_.isEnabled) return;
  std::lock_guard lock(mutex_);
  if (activeRunGeneration_ == generation) ++counters_.acceptedTickInvalidatedAfterStopCount;
}

// Does not open a window by itself, so health states alone never make one due.
void PreviewPacingDiagnostics::recordPlayerHealth(const PreviewPlayerHealthState& state, std::uint64_t generation, double playerTime,
                                                  double evaluationTime) {
  if (!configuration_.isEnabled || !std::isfinite(playerTime) || !std::isfinite(evaluationTime)) return;
  std::lock_guard lock(mutex_);
  if (activeRunGeneration_ != generation) return;
  auto& c = counters_;
  ++c.playerHealthSampleCount;
  if (!c.firstPlayerTimeSeconds) {
    c.firstPlayerTimeSeconds = playerTime;
    c.firstEvaluationTimeSeconds = evaluationTime;
  }
  c.lastPlayerTimeSeconds = playerTime;
  c.lastEvaluationTimeSeconds = evaluationTime;
  // The detail flags are read only from an observed state; an unobserved one is counted apart
  // instead of passing as not ready.
  if (state.isObserved) {
    if (!state.itemReady) ++c.itemNotReadySampleCount;
    if (state.playerWaiting) ++c.playerWaitingSampleCount;
    if (state.waitingReasonPresent) ++c.waitingReasonPresentSampleCount;
    if (state.bufferEmpty) ++c.bufferEmptySampleCount;
    if (!state.likelyToKeepUp) ++c.notLikelyToKeepUpSampleCount;
  } else {
    ++c.playerHealthUnobservedSampleCount;
  }
}

// An outcome carries no generation, so it is credited to whichever run is open.
void PreviewPacingDiagnostics::recordRequestOutcome(PreviewRequestOutcome outcome) {
  if (!configuration_.isEnabled) return;
  std::lock_guard lock(mutex_);
  if (!activeRunGeneration_) return;
  switch (outcome) {
    case PreviewRequestOutcome::committed: ++counters_.committedRequestCount; break;
    case PreviewRequestOutcome::duplicateToken: ++counters_.duplicateTokenRequestCount; break;
    case PreviewRequestOutcome::missingGeometry: ++counters_.missingGeometryRequestCount; break;
  }
}

void PreviewPacingDiagnostics::recordSample(const PreviewPacingSample& sample) {
  if (!configuration_.isEnabled) return;
  // A sample is taken whole or not at all: one NaN would spoil the sums of the clock fit or break
  // the ordering the sort relies on.
  const bool valid = sample.callback.outputHostTimeIsValid && std::isfinite(sample.callback.hostTimeSeconds) &&
                     std::isfinite(sample.callback.outputTimeSeconds) && std::isfinite(sample.arrivalTimeSeconds) &&
                     std::isfinite(sample.playerTimeSeconds) && std::isfinite(sample.evaluationTimeSeconds) &&
                     std::isfinite(sample.renderedZoom) && sample.availableZoomRegionCount >= 0 &&
                     std::isfinite(sample.commitDurationSeconds) && sample.commitDurationSeconds >= 0 && sample.visual.rippleCount >= 0;
  if (!valid) return;
  std::lock_guard lock(mutex_);
  if (activeRunGeneration_ != sample.callback.runGeneration) return;
  noteWindowStartLocked(sample.callback.hostTimeSeconds);
  ++counters_.recordedSampleCount;
  const auto size = static_cast<int>(samples_.size());
  if (retainedSampleCount_ < size) ++retainedSampleCount_;
  else ++counters_.evictedSampleCount;
  samples_[static_cast<std::size_t>(nextSampleIndex_)] = sample;
  nextSampleIndex_ = (nextSampleIndex_ + 1) % size;
}

// Closes the window once it is old enough and returns whether it did; on false the completion is
// not called and the data keeps collecting. With a 1.0 s duration and a start at 10.0, 10.9 is too
// early and 11.0 closes it.
bool PreviewPacingDiagnostics::analyzeWindow(double now, std::function<void(PreviewPacingWindowSummary)> completion) {
  if (!configuration_.isEnabled || !std::isfinite(now)) return false;
  PreviewPacingWindowSnapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    if (!windowStartTimeSeconds_ || now - *windowStartTimeSeconds_ < configuration_.windowDurationSeconds) return false;
    auto copyRing = [](const auto& ring, int next, int retained, auto& out) {
      const int size = static_cast<int>(ring.size());
      // A full ring has its oldest entry at the next write position, one not yet full at 0, where
      // a reset puts the index. With 3 slots after 4 writes `next` is 1 and the copy reads slots
      // 1, 2, 0.
      const int start = retained == size ? next : 0;
      for (int i = 0; i < retained; ++i)
        if (const auto& entry = ring[static_cast<std::size_t>((start + i) % size)]) out.push_back(*entry);
    };
    copyRing(samples_, nextSampleIndex_, retainedSampleCount_, snapshot.samples);
    copyRing(callbackTimings_, nextCallbackIndex_, retainedCallbackCount_, snapshot.callbacks);
    snapshot.counters = counters_;
    snapshot.windowSequence = nextWindowSequence_++;
    snapshot.runGeneration = activeRunGeneration_;
    snapshot.windowStartTimeSeconds = *windowStartTimeSeconds_;
    snapshot.windowEndTimeSeconds = now;
    // Reset under the same lock as the copy, so a record made by another thread cannot fall
    // between two windows or into both.
    resetWindowLocked();
  }
  // The task owns the snapshot and touches no member, so sorting does not hold up the recording
  // threads. The completion runs inside this task, not in the caller; an empty one is skipped.
  analysisQueue_->async([snapshot = std::move(snapshot), completion = std::move(completion)]() mutable {
    auto summary = summarizeWindow(std::move(snapshot));
    if (completion) completion(std::move(summary));
  });
  return true;
}

void PreviewPacingDiagnostics::drainAnalysis() { analysisQueue_->drain(); }

}  // namespace qf
