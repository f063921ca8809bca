/*
 * Collects the figures of one export in a single state and turns them into log lines. That state
 * is touched only on the serial queue: the per-frame recorders post to it and return, while begin
 * and the readers wait their turn, so a reader sees what was queued before it. begin replaces the
 * whole state and so has to come before the export's first record; markTerminal later freezes the
 * elapsed time that the summary prints. The composition validator at the end is separate, has no
 * queue and keeps its issues in itself.
 */
#include "export/ExportDiagnosticsTracker.h"

#include "export/ExportAttemptDiagnostics.h"
#include "export/ExportLogs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qf {

namespace {

// A steady clock, so setting the system time during an export does not distort durations. Only
// differences between two readings mean anything.
double nowSeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The pattern must take exactly one double; a result over 63 characters is cut off.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// The resident set of this process in megabytes; -1 when it cannot be read.
double footprintMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The kernel writes this line as "VmRSS:", blanks, a number and "kB". Cutting six characters
  // leaves the number, and the extraction skips the blanks: 204800 kB becomes 200 MB.
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) {
      std::istringstream fields(line.substr(6));
      double kilobytes = -1;
      fields >> kilobytes;
      return kilobytes < 0 ? -1 : kilobytes / 1024.0;
    }
  return -1;
}

}  // namespace

ExportDiagnosticsTracker::ExportDiagnosticsTracker() : queue_("com.quillframe.exportDiagnostics") {}

ExportDiagnosticsTracker& ExportDiagnosticsTracker::shared() {
  static ExportDiagnosticsTracker tracker;
  return tracker;
}

void ExportDiagnosticsTracker::begin(std::optional<std::string> attempt, std::optional<std::string> session,
                                     std::optional<std::string> project) {
  // Waits, so once begin returns the new state is in place, and records queued earlier have
  // already run and been wiped with the old one.
  queue_.sync([&] {
    state_ = State{};
    state_.exportStartTime = nowSeconds();
    state_.exportAttemptID = std::move(attempt);
    state_.recordingSessionID = std::move(session);
    state_.projectID = std::move(project);
  });
}

void ExportDiagnosticsTracker::setPassAAudioMode(std::string mode) {
  queue_.sync([&] { state_.passAAudioMode = std::move(mode); });
}

void ExportDiagnosticsTracker::addMemorySample(double megabytes) {
  // The peak is kept apart from the snapshots, so it outlives a dropped sample and also counts
  // samples taken before begin. It starts at 0, so an unreadable footprint of -1 cannot change it.
  state_.peakMemoryMB = std::max(state_.peakMemoryMB, megabytes);
  if (!state_.exportStartTime) return;
  // Holds the latest 100 samples: the 101st pushes out the oldest. Each is stored with its seconds
  // since the start, which is why a sample without a start is not stored.
  if (state_.memorySnapshots.size() == 100) state_.memorySnapshots.pop_front();
  state_.memorySnapshots.emplace_back(nowSeconds() - *state_.exportStartTime, megabytes);
}

void ExportDiagnosticsTracker::recordMemorySample(double megabytes) {
  queue_.sync([&] { addMemorySample(megabytes); });
}

void ExportDiagnosticsTracker::markTerminal() {
  queue_.sync([&] {
    // Only the first call after begin counts, so several end paths may call it without moving the
    // time. Before begin it does nothing.
    if (!state_.terminalElapsedSeconds && state_.exportStartTime)
      state_.terminalElapsedSeconds = nowSeconds() - *state_.exportStartTime;
  });
}

double ExportDiagnosticsTracker::elapsed() const {
  // The frozen time wins over the running clock; with no export begun the answer is 0.
  if (state_.terminalElapsedSeconds) return *state_.terminalElapsedSeconds;
  return state_.exportStartTime ? nowSeconds() - *state_.exportStartTime : 0;
}

double ExportDiagnosticsTracker::elapsedSeconds() {
  return queue_.sync([&] { return elapsed(); });
}

std::string ExportDiagnosticsTracker::identifiers() const {
  std::string text;
  // Each identifier brings its own trailing space and a missing one leaves no trace, so callers
  // can append the next field directly.
  if (state_.projectID) text += "projectID=" + *state_.projectID + " ";
  if (state_.recordingSessionID) text += "recordingSessionID=" + *state_.recordingSessionID + " ";
  if (state_.exportAttemptID) text += "exportAttemptID=" + *state_.exportAttemptID + " ";
  return text;
}

std::string ExportDiagnosticsTracker::summary() {
  return queue_.sync([&] {
    const State& s = state_;
    // Runs on the queue already, so it calls the private helpers that expect this and gets all
    // figures from one moment.
    std::string text = "[EXPORT_DIAG:SUMMARY] " + identifiers() + format("elapsed=%.1fs ", elapsed()) +
                       "videoFrames=" + std::to_string(s.videoFramesWritten) + " passAAudioSamples=" +
                       std::to_string(s.audioSamplesWritten) + " compositorFrames=" + std::to_string(s.compositorFramesProcessed) +
                       " " + format("peakMemory=%.1fMB ", s.peakMemoryMB) + "decodedVideoBufferBytes=" +
                       std::to_string(s.totalVideoBufferBytes) + " processedPassAAudioBufferBytes=" +
                       std::to_string(s.totalAudioBufferBytes) + " passAAudioMode=" + s.passAAudioMode + " ";
    // Appears only when at least one frame was corrected, so its absence means none.
    if (s.paddingCorrectionCount >= 1) text += "paddingFixedFrames=" + std::to_string(s.paddingCorrectionCount) + " ";
    return text;
  });
}

std::string ExportDiagnosticsTracker::clickRenderSummary() {
  return queue_.sync([&] {
    const State& s = state_;
    // Values that no frame reported are spelled out as "unavailable" and "not_rendered", which
    // keeps them apart from a real measurement.
    return "[CLICK_RENDER] " + identifiers() + "fingerprint=" + s.clickPlanFingerprint.value_or("unavailable") +
           " fingerprintMismatches=" + std::to_string(s.clickPlanFingerprintMismatchCount) + " compositorFrames=" +
           std::to_string(s.compositorFramesProcessed) + " pressFrames=" + std::to_string(s.pressFrameCount) +
           " rippleFrames=" + std::to_string(s.rippleFrameCount) + " ripplesDrawn=" + std::to_string(s.ripplesDrawn) +
           " mappingFailures=" + std::to_string(s.rippleMappingFailureCount) + " strokeFailures=" +
           std::to_string(s.rippleStrokeFailureCount) + " " +
           (s.minimumPressScale ? format("minPressScale=%.4f ", *s.minimumPressScale) : std::string("minPressScale=not_rendered ")) +
           "slowFrames=" + std::to_string(s.slowFrameCount) + " " + format("maxSlowFrameMS=%.1f ", s.maximumSlowFrameDurationMS) +
           "ciCacheClears=" + std::to_string(s.ciCacheClearCount);
  });
}

std::optional<std::string> ExportDiagnosticsTracker::summary(const std::optional<std::string>& attemptID,
                                                             const std::optional<std::string>& projectID) {
  const bool matches = queue_.sync([&] {
    // The test for an attempt ID comes first because two empty optionals compare equal: without
    // it, a caller with no ID would match a tracker with none. A given project must match exactly,
    // so a tracker without one does not.
    return attemptID && state_.exportAttemptID == attemptID && (!projectID || state_.projectID == projectID);
  });
  if (!matches) return std::nullopt;
  return summary();
}

std::int64_t ExportDiagnosticsTracker::paddingCorrectionCount() {
  return queue_.sync([&] { return state_.paddingCorrectionCount; });
}

double ExportDiagnosticsTracker::peakMemoryMB() {
  return queue_.sync([&] { return state_.peakMemoryMB; });
}

std::int64_t ExportDiagnosticsTracker::videoFramesWritten() {
  return queue_.sync([&] { return state_.videoFramesWritten; });
}

std::int64_t ExportDiagnosticsTracker::audioSamplesWritten() {
  return queue_.sync([&] { return state_.audioSamplesWritten; });
}

void ExportDiagnosticsTracker::recordVideoFrame(std::int64_t bytes) {
  // The task holds a bare pointer to the tracker, which must still exist when the task runs.
  queue_.async([this, bytes] {
    ++state_.videoFramesWritten;
    state_.totalVideoBufferBytes += bytes;
  });
}

void ExportDiagnosticsTracker::recordAudioSample(std::int64_t bytes) {
  queue_.async([this, bytes] {
    ++state_.audioSamplesWritten;
    state_.totalAudioBufferBytes += bytes;
  });
}

void ExportDiagnosticsTracker::recordCompositorFrame(ExportCompositorFrameDiagnostics frame) {
  queue_.async([this, frame = std::move(frame)] {
    State& s = state_;
    ++s.compositorFramesProcessed;
    if (frame.clickPlanFingerprint) {
      // The first fingerprint since begin stays the reference. For A, A, B, A that makes one
      // mismatch; comparing each frame with the one before would give two. Frames without a
      // fingerprint are not compared.
      if (!s.clickPlanFingerprint) s.clickPlanFingerprint = frame.clickPlanFingerprint;
      else if (*s.clickPlanFingerprint != *frame.clickPlanFingerprint) ++s.clickPlanFingerprintMismatchCount;
    }
    if (frame.renderedPress) ++s.pressFrameCount;
    if (frame.renderedRipple) ++s.rippleFrameCount;
    s.ripplesDrawn += frame.ripplesDrawn;
    s.rippleMappingFailureCount += frame.rippleMappingFailures;
    s.rippleStrokeFailureCount += frame.rippleStrokeFailures;
    // The fallback is the frame's own scale, so the first one becomes the minimum: 0.92 is stored,
    // and a later 0.95 leaves it alone.
    if (frame.pressScale) s.minimumPressScale = std::min(*frame.pressScale, s.minimumPressScale.value_or(*frame.pressScale));
    // The sender decides what is slow: a duration being present is what marks the frame, and no
    // limit is applied here.
    if (frame.slowFrameDurationMS) {
      ++s.slowFrameCount;
      s.maximumSlowFrameDurationMS = std::max(s.maximumSlowFrameDurationMS, *frame.slowFrameDurationMS);
    }
    if (frame.clearedCache) ++s.ciCacheClearCount;
  });
}

void ExportDiagnosticsTracker::recordPaddingCorrection(std::pair<double, double> canvas, std::pair<double, double> buffer) {
  queue_.async([this, canvas, buffer] {
    ++state_.paddingCorrectionCount;
    // Every correction is counted, but only the first pair of sizes since begin is kept.
    if (!state_.lastCanvasSize) {
      state_.lastCanvasSize = canvas;
      state_.lastBufferSize = buffer;
    }
  });
}

void ExportDiagnosticsTracker::logMemorySnapshot(std::string source, std::optional<std::int64_t> frame, std::string freeMemoryBucket) {
  // Read before entering the queue, so the file access does not hold up the counters.
  const double footprint = footprintMB();
  queue_.sync([&] {
    addMemorySample(footprint);
    // Gaps are filled instead of left out, with "unknown" for an identifier and -1 for a frame, so
    // each entry has the same fields.
    exportlog::diagnostics().info("[EXPORT_DIAG:MEMORY]", {{"exportAttempt", state_.exportAttemptID.value_or("unknown")},
                                                           {"recordingSession", state_.recordingSessionID.value_or("unknown")},
                                                           {"projectID", state_.projectID.value_or("unknown")},
                                                           {"source", source},
                                                           {"frame", frame.value_or(-1)},
                                                           {"appMem", format("%.1fMB", footprint)},
                                                           {"freeMemory", freeMemoryBucket}});
  });
}

void ExportVideoCompositionValidator::recordIssue(std::string issue) {
  // Keeps the earliest issues. The eleventh and later ones are dropped and leave only the flag.
  if (issues.size() < maxIssues) issues.push_back(std::move(issue));
  else didTruncate = true;
}

bool ExportVideoCompositionValidator::invalidValue(std::string_view key) {
  recordIssue("invalidValue key=" + std::string(key));
  return true;
}

bool ExportVideoCompositionValidator::emptyTimeRange(double start, double duration) {
  recordIssue("emptyTimeRange start=" + ExportAttemptDiagnostics::numberListText({start}) +
              " dur=" + ExportAttemptDiagnostics::numberListText({duration}));
  return true;
}

// Counts the kept issues, so "issues=10 (truncated)" means more than ten were found, while plain
// "issues=10" means exactly ten.
std::string ExportVideoCompositionValidator::summary() const {
  return "issues=" + std::to_string(issues.size()) + (didTruncate ? " (truncated)" : "");
}

}  // namespace qf
