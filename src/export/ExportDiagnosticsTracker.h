#pragma once
// The counters of the one export in flight: frames and audio written, frames composed, padded
// frames, click effects drawn, slow frames, memory. Producers on any thread report without waiting
// (the counting runs on the tracker's own queue); the summaries the engine logs at the end, and a
// diagnostics bundle may include, wait for what was queued before them.
#include "platform/system/SerialQueue.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/CursorRenderingData.h"

namespace qf {


class ExportDiagnosticsTracker {
public:
  ExportDiagnosticsTracker();
  static ExportDiagnosticsTracker& shared();

  // Waits for the queue.
  void begin(std::optional<std::string> exportAttemptID, std::optional<std::string> recordingSessionID,
             std::optional<std::string> projectID);
  void setPassAAudioMode(std::string mode);
  void recordMemorySample(double megabytes);
  void markTerminal();
  double elapsedSeconds();
  std::string summary();
  std::string clickRenderSummary();
  // Only for the attempt (and project, when given) being tracked.
  std::optional<std::string> summary(const std::optional<std::string>& attemptID, const std::optional<std::string>& projectID);
  std::int64_t paddingCorrectionCount();
  double peakMemoryMB();
  std::int64_t videoFramesWritten();
  std::int64_t audioSamplesWritten();

  // Queued; the caller does not wait.
  void recordVideoFrame(std::int64_t bytes);
  void recordAudioSample(std::int64_t bytes);
  void recordCompositorFrame(ExportCompositorFrameDiagnostics frame);
  void recordPaddingCorrection(std::pair<double, double> canvasSize, std::pair<double, double> bufferSize);
  // Logs "[EXPORT_DIAG:MEMORY]" with the process's footprint (from /proc/self/status) and the
  // free-memory bucket the caller read, and records the footprint as a sample.
  void logMemorySnapshot(std::string source, std::optional<std::int64_t> frame, std::string freeMemoryBucket);

private:
  struct State {
    std::optional<double> exportStartTime;
    std::optional<double> terminalElapsedSeconds;
    std::optional<std::string> exportAttemptID, recordingSessionID, projectID;
    std::int64_t videoFramesWritten = 0, audioSamplesWritten = 0, compositorFramesProcessed = 0;
    double peakMemoryMB = 0;
    std::deque<std::pair<double, double>> memorySnapshots;
    std::int64_t totalVideoBufferBytes = 0, totalAudioBufferBytes = 0;
    std::string passAAudioMode = "unspecified";
    std::int64_t pressFrameCount = 0, rippleFrameCount = 0, ripplesDrawn = 0, rippleMappingFailureCount = 0,
                 rippleStrokeFailureCount = 0;
    std::optional<double> minimumPressScale;
    std::int64_t slowFrameCount = 0;
    double maximumSlowFrameDurationMS = 0;
    std::int64_t ciCacheClearCount = 0;
    std::optional<std::string> clickPlanFingerprint;
    std::int64_t clickPlanFingerprintMismatchCount = 0;
    std::int64_t paddingCorrectionCount = 0;
    std::optional<std::pair<double, double>> lastCanvasSize, lastBufferSize;
  };
  void addMemorySample(double megabytes);  // on the queue
  double elapsed() const;                  // on the queue
  std::string identifiers() const;         // on the queue

  SerialQueue queue_;
  State state_;
};

// The issues the video-composition check finds, at most ten.
struct ExportVideoCompositionValidator {
  std::vector<std::string> issues;
  bool didTruncate = false;
  static constexpr std::size_t maxIssues = 10;

  void recordIssue(std::string issue);
  // Both answer that the check goes on.
  bool invalidValue(std::string_view key);
  bool emptyTimeRange(double startSeconds, double durationSeconds);
  std::string summary() const;
};

}  // namespace qf
