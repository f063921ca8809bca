#include "export/ExportDiagnosticsTracker.h"

#include <fmt/format.h>

namespace qf {

ExportDiagnosticsTracker& ExportDiagnosticsTracker::shared() {
  static ExportDiagnosticsTracker tracker;
  return tracker;
}

void ExportDiagnosticsTracker::beginExport(std::optional<std::string> exportAttemptID,
                                           std::optional<std::string> recordingSessionID,
                                           std::optional<std::string> projectID) {
  std::lock_guard guard(lock_);
  counters_ = Counters{};
  counters_.exportAttemptID = std::move(exportAttemptID);
  counters_.recordingSessionID = std::move(recordingSessionID);
  counters_.projectID = std::move(projectID);
  memorySamples_.clear();
  start_ = std::chrono::steady_clock::now();
  terminalElapsed_.reset();
}

void ExportDiagnosticsTracker::setPassAAudioMode(std::string mode) {
  std::lock_guard guard(lock_);
  counters_.passAAudioMode = std::move(mode);
}

void ExportDiagnosticsTracker::setExportParams(TelemetryProperties params) {
  std::lock_guard guard(lock_);
  counters_.exportParams = std::move(params);
}

void ExportDiagnosticsTracker::recordMemorySample(double megabytes) {
  std::lock_guard guard(lock_);
  counters_.peakMemoryMB = std::max(counters_.peakMemoryMB, megabytes);
  memorySamples_.push_back(megabytes);
  if (memorySamples_.size() > 100) memorySamples_.pop_front();
}

void ExportDiagnosticsTracker::markTerminal() {
  std::lock_guard guard(lock_);
  if (terminalElapsed_ || !start_) return;
  terminalElapsed_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - *start_).count();
}

double ExportDiagnosticsTracker::elapsedSeconds() const {
  std::lock_guard guard(lock_);
  if (terminalElapsed_) return *terminalElapsed_;
  if (!start_) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *start_).count();
}

void ExportDiagnosticsTracker::recordVideoFrame(std::int64_t bytes) {
  std::lock_guard guard(lock_);
  ++counters_.videoFramesWritten;
  counters_.totalVideoBufferBytes += bytes;
}

void ExportDiagnosticsTracker::recordAudioSample(std::int64_t bytes) {
  std::lock_guard guard(lock_);
  ++counters_.audioSamplesWritten;
  counters_.totalAudioBufferBytes += bytes;
}

void ExportDiagnosticsTracker::recordCompositorFrame(const ExportCompositorFrameDiagnostics& frame) {
  std::lock_guard guard(lock_);
  Counters& c = counters_;
  ++c.compositorFramesProcessed;
  if (frame.clickPlanFingerprint) {
    if (!c.clickPlanFingerprint) c.clickPlanFingerprint = frame.clickPlanFingerprint;
    else if (*c.clickPlanFingerprint != *frame.clickPlanFingerprint) ++c.clickPlanFingerprintMismatchCount;
  }
  if (frame.renderedPress) ++c.pressFrameCount;
  if (frame.renderedRipple) ++c.rippleFrameCount;
  c.ripplesDrawn += frame.ripplesDrawn;
  c.rippleMappingFailureCount += frame.rippleMappingFailures;
  c.rippleStrokeFailureCount += frame.rippleStrokeFailures;
  if (frame.pressScale && (!c.minimumPressScale || *frame.pressScale < *c.minimumPressScale))
    c.minimumPressScale = frame.pressScale;
  if (frame.slowFrameDurationMS) {
    ++c.slowFrameCount;
    c.maximumSlowFrameDurationMS = std::max(c.maximumSlowFrameDurationMS, *frame.slowFrameDurationMS);
  }
  if (frame.clearedCICache) ++c.ciCacheClearCount;
}

ExportDiagnosticsTracker::Counters ExportDiagnosticsTracker::counters() const {
  std::lock_guard guard(lock_);
  return counters_;
}

std::string ExportDiagnosticsTracker::summary() const {
  const double elapsed = elapsedSeconds();
  const Counters c = counters();
  return fmt::format(
      "[EXPORT_DIAG:SUMMARY] exportAttemptID={} recordingSessionID={} projectID={} elapsed={:.1f}s videoFrames={} "
      "passAAudioMode={} passAAudioSamples={} compositorFrames={} peakMemory={:.1f}MB decodedVideoBytes={} "
      "processedAudioBytes={} paddingFixedFrames={}",
      c.exportAttemptID.value_or("unknown"), c.recordingSessionID.value_or("unknown"), c.projectID.value_or("unknown"),
      elapsed, c.videoFramesWritten, c.passAAudioMode, c.audioSamplesWritten, c.compositorFramesProcessed,
      c.peakMemoryMB, c.totalVideoBufferBytes, c.totalAudioBufferBytes, c.paddingCorrectionCount);
}

std::string ExportDiagnosticsTracker::clickRenderSummary() const {
  const Counters c = counters();
  std::string text = "[CLICK_RENDER] ";
  if (c.projectID) text += "projectID=" + *c.projectID + " ";
  if (c.recordingSessionID) text += "recordingSessionID=" + *c.recordingSessionID + " ";
  if (c.exportAttemptID) text += "exportAttemptID=" + *c.exportAttemptID + " ";
  text += fmt::format("fingerprint={} fingerprintMismatches={} compositorFrames={} pressFrames={} rippleFrames={} "
                      "ripplesDrawn={} mappingFailures={} strokeFailures={} ",
                      c.clickPlanFingerprint.value_or("unavailable"), c.clickPlanFingerprintMismatchCount,
                      c.compositorFramesProcessed, c.pressFrameCount, c.rippleFrameCount, c.ripplesDrawn,
                      c.rippleMappingFailureCount, c.rippleStrokeFailureCount);
  text += c.minimumPressScale ? fmt::format("minPressScale={:.4f} ", *c.minimumPressScale) : "minPressScale=not_rendered ";
  text += fmt::format("slowFrames={} maxSlowFrameMS={:.1f} ciCacheClears={}", c.slowFrameCount,
                      c.maximumSlowFrameDurationMS, c.ciCacheClearCount);
  return text;
}

}  // namespace qf
