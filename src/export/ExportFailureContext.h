#pragma once
// One record of a failed export, from which the failure report is made: one error event for the
// crash-reporting service, the latest-failure snapshot the diagnostics bundle saves as
// "last-export-failure.json", and one log line. The engine fills a full context from its own
// state; the export preparation, which only has an error and the settings, reports a sparse one.
#include "export/ExportError.h"
#include "model/Geometry.h"
#include "model/VideoExportSettings.h"
#include "platform/system/Json.h"

#include <mutex>
#include <optional>
#include <string>

namespace qf {

class ExportDiagnosticsTracker;

struct ExportFailureContext {
  ExportError error;
  std::optional<long long> errorCode;
  std::optional<std::string> errorDomain;
  std::optional<VideoExportSettings> settings;
  std::optional<double> compositionDuration;
  std::optional<std::int64_t> videoTrackCount;
  std::optional<std::int64_t> audioTrackCount;
  std::optional<std::int64_t> screenTrackID;
  std::optional<std::int64_t> cameraTrackID;
  std::optional<Size> renderSize;
  std::optional<std::int64_t> framesWritten;
  std::optional<double> peakMemoryMB;
  std::optional<double> elapsedSeconds;
  bool hasCameraOverlay = false;
  bool hasSegmentCuts = false;
  std::optional<std::int64_t> segmentCount;
  ExportFailureStage failureStage = ExportFailureStage::unknown;
  std::optional<double> screenTrackDuration;
  std::optional<double> cameraTrackDuration;
  std::optional<bool> trackDurationMismatch;
  std::optional<std::string> readerStatus;
  std::optional<std::string> writerStatus;
  std::optional<std::int64_t> compositorFramesProcessed;
  std::optional<double> lastSuccessfulFrameTime;
  std::optional<Size> sourceVideoResolution;
  std::optional<float> sourceVideoFrameRate;
  std::optional<std::string> sourceVideoCodec;
  std::optional<double> instructionTimeRangeStart;
  std::optional<double> instructionTimeRangeDuration;
  std::optional<double> frameDuration;
  std::optional<std::int64_t> sourceTrackIDForFrameTiming;
  std::optional<double> availableDiskSpaceGB;
  std::optional<double> systemMemoryAvailableMB;
  std::optional<float> progressAtFailure;
  std::optional<double> estimatedFileSizeMB;
  std::optional<std::string> exportMode;
  std::optional<std::string> destinationPathType;
};

// The flat copy of the latest failure kept in memory for the diagnostics bundle.
struct LastExportFailureSnapshot {
  std::string capturedAt;  // ISO 8601, UTC
  std::string failureStage;
  std::string errorDomain;
  long long errorCode = 0;
  std::optional<std::string> readerStatus, writerStatus, exportMode, destinationPathType;
  std::optional<std::int64_t> framesWritten, compositorFramesProcessed;
  std::optional<double> lastSuccessfulFrameTime, elapsedSeconds, peakMemoryMegabytes;
  std::optional<float> progressAtFailure;
  std::optional<double> compositionDurationSeconds;
  std::optional<std::int64_t> videoTrackCount, audioTrackCount;
  std::optional<double> screenTrackDurationSeconds, cameraTrackDurationSeconds;
  std::optional<bool> trackDurationMismatch;
  std::optional<double> renderWidth, renderHeight, sourceVideoWidth, sourceVideoHeight;
  std::optional<float> sourceVideoFrameRate;
  std::optional<std::string> sourceVideoCodec;
  std::optional<double> instructionTimeRangeStart, instructionTimeRangeDuration, frameDuration;
  bool hasCameraOverlay = false;
  bool hasSegmentCuts = false;
  std::optional<std::int64_t> segmentCount;
  std::optional<double> availableDiskSpaceGigabytes, systemMemoryAvailableMegabytes, estimatedFileSizeMegabytes;

  static LastExportFailureSnapshot make(const ExportFailureContext& context, std::string capturedAt);
  bool operator==(const LastExportFailureSnapshot&) const = default;
};
void to_json(Json& json, const LastExportFailureSnapshot& snapshot);
// Requires the six fields that are always present.
std::optional<LastExportFailureSnapshot> lastExportFailureSnapshotFromJson(const Json& json);

namespace ExportFailureReporting {

// The full report: the error event, the snapshot and the log line. Any thread.
void captureExportFailureDetails(const ExportFailureContext& context);
// The sparse report of a failure before the engine ran (stage "unknown").
void captureExportFailure(const ExportError& error, const std::optional<VideoExportSettings>& settings,
                          ExportDiagnosticsTracker* tracker);
// The latest snapshot, copied under its lock.
std::optional<LastExportFailureSnapshot> lastExportFailure();
void clearLastExportFailure();

}  // namespace ExportFailureReporting

}  // namespace qf
