#pragma once
// The running counts of one export, kept process-wide so the failure, cancellation and completion
// reports can quote them: frames and audio buffers written, what the compositor did (click
// effects, slow frames), peak memory and elapsed time. Reset when an export begins. Any thread;
// the record calls take a short lock and never wait for anything else.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "export/ExportVideoComposition.h"
#include "telemetry/TelemetryValue.h"

namespace qf {

class ExportDiagnosticsTracker {
public:
  static ExportDiagnosticsTracker& shared();

  struct Counters {
    std::optional<std::string> exportAttemptID, recordingSessionID, projectID;
    std::int64_t videoFramesWritten = 0;
    std::int64_t audioSamplesWritten = 0;
    std::int64_t totalVideoBufferBytes = 0;
    std::int64_t totalAudioBufferBytes = 0;
    std::int64_t compositorFramesProcessed = 0;
    std::int64_t paddingCorrectionCount = 0;
    double peakMemoryMB = 0;
    std::optional<std::pair<double, double>> lastCanvasSize, lastBufferSize;
    TelemetryProperties exportParams;
    std::string passAAudioMode = "unspecified";
    std::optional<std::string> clickPlanFingerprint;
    std::int64_t clickPlanFingerprintMismatchCount = 0;
    std::int64_t pressFrameCount = 0;
    std::int64_t rippleFrameCount = 0;
    std::int64_t ripplesDrawn = 0;
    std::int64_t rippleMappingFailureCount = 0;
    std::int64_t rippleStrokeFailureCount = 0;
    std::optional<double> minimumPressScale;
    std::int64_t slowFrameCount = 0;
    double maximumSlowFrameDurationMS = 0;
    std::int64_t ciCacheClearCount = 0;
  };

  void beginExport(std::optional<std::string> exportAttemptID, std::optional<std::string> recordingSessionID,
                   std::optional<std::string> projectID);
  void setPassAAudioMode(std::string mode);
  void setExportParams(TelemetryProperties params);
  void recordMemorySample(double megabytes);
  void markTerminal();
  double elapsedSeconds() const;
  void recordVideoFrame(std::int64_t bytes);
  void recordAudioSample(std::int64_t bytes);
  void recordCompositorFrame(const ExportCompositorFrameDiagnostics& frame);

  Counters counters() const;
  // "[EXPORT_DIAG:SUMMARY] key=value …"
  std::string summary() const;
  // "[CLICK_RENDER] key=value …"
  std::string clickRenderSummary() const;

private:
  mutable std::mutex lock_;
  Counters counters_;
  std::deque<double> memorySamples_;
  std::optional<std::chrono::steady_clock::time_point> start_;
  std::optional<double> terminalElapsed_;
};

}  // namespace qf
