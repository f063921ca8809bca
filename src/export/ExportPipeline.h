#pragma once
// The export of an edited project: the request (destination guard, admission by the engine,
// receipt, telemetry) and the pipeline it starts (screen file pre-flight, cursor data, the screen
// and camera movies, the audio decision with the mixdown, the composition with the camera track
// and the look, and the hand-off to the export engine). Every step that fails or is cancelled ends
// the attempt itself: the receipt says why, the user sees one alert, the engine returns to idle
// and no temporary audio file stays behind.
//
//   ExportPipeline pipeline(manager, {.sources = [&] { return recordingSources(); }, .presenter = alerts});
//   if (pipeline.exportVideo(settings, destination, segments, editorSession, attempt)) showProgress();
//
// `exportVideo` runs on the main thread and returns at once; the pipeline's file and audio work
// runs on a thread of its own and comes back to the main thread for the engine, the prompts and
// the alert, so the main thread never waits on decoding.
#include "editing/SegmentManager.h"
#include "export/AudioExportPlan.h"
#include "export/ExportAttemptDiagnostics.h"
#include "export/ExportManager.h"
#include "export/ExportTelemetryProperties.h"
#include "model/RecordingDiagnostics.h"
#include "model/VideoExportSettings.h"
#include "project/PackageManifest.h"
#include "project/ProjectStore.h"
#include "telemetry/TelemetryValue.h"

#include <QObject>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qf {

// The alert of a failed export: "Export Failed", the reason and, when the latest recording left
// diagnostics, a technical details block.
struct ExportFailureAlert {
  std::string title = "Export Failed";
  std::string message;
  std::optional<std::string> technicalDetails;
  std::optional<std::string> errorDomain;
  std::optional<long long> errorCode;
  std::optional<std::string> stage;
  std::optional<std::string> exportAttemptID;
  std::string reportButtonTitle = "Report This Issue\u2026";
};

// Two frames at the export's rate: how far before the shorter of screen and camera an export with
// a camera ends, so the reader is never asked for a camera frame that does not exist.
MediaTime cameraBoundaryMargin(double frameRate, double sourceFrameRate);

class ExportPipeline {
public:
  // What the recording side knows when an export is asked for.
  struct Sources {
    std::optional<ProjectStore::Paths> projectPaths;
    std::optional<std::filesystem::path> projectURL;
    std::optional<PackageManifest> manifest;
    std::optional<std::filesystem::path> screenOutputURL;
    std::optional<std::filesystem::path> cameraOutputURL;
    std::optional<std::filesystem::path> microphoneOutputURL;  // the usable microphone sidecar
    std::optional<std::filesystem::path> latestCursorDataURL;
    std::optional<std::filesystem::path> recorderCursorDataURL;
    bool isGIFExportInProgress = false;
    std::int64_t recordingAttemptNumber = 0;
    std::optional<std::string> technicalDetails;  // of the latest recording, for the alert
    // The latest recording's outcome: the alert's technical details when none are given above.
    std::optional<RecordingDiagnostics> lastRecordingDiagnostics;
    // "display", "window" or "area": the recorder's capture target, else the preview's.
    std::optional<std::string> recordingTargetKind;
    std::optional<std::string> previewTargetKind;
    bool keyboardOverlayFeatureEnabled = true;
  };

  // The user's side of an export: alerts and the two audio questions. Main thread.
  struct Presenter {
    std::function<void(const ExportFailureAlert&)> presentExportFailureAlert;
    // "Export without audio?" with the reason text; true goes on video-only.
    std::function<bool(std::string_view reason)> confirmVideoOnlyExport;
    std::function<bool(const AudioRoleSet& missing, bool canNameMissingRoles)> confirmDegradedAudio;
  };

  struct Options {
    std::function<Sources()> sources;
    Presenter presenter;
    // None: the application's shared ledger.
    ExportAttemptDiagnostics* ledger = nullptr;
    std::filesystem::path cursorArtworkFolder;
    // Finds a look's named wallpaper among the application's resources.
    std::function<std::optional<std::filesystem::path>(const std::string& name)> bundledWallpaper;
    // The remote switch that casts the card's shadow from the card's own pixels.
    std::function<bool()> isShadowSilhouetteKilled;
    std::function<void(std::string_view event, const TelemetryProperties& properties)> capture;
  };

  ExportPipeline(ExportManager& manager, Options options);
  // Waits for a pipeline still preparing (its steps back on the main thread are dropped).
  ~ExportPipeline();
  ExportPipeline(const ExportPipeline&) = delete;
  ExportPipeline& operator=(const ExportPipeline&) = delete;

  // Main thread. True when the attempt was admitted and its pipeline started.
  bool exportVideo(VideoExportSettings settings, const std::filesystem::path& destination, const SegmentManager& segmentManager,
                   const std::optional<std::string>& editorSessionID, const std::string& exportAttemptID);

  ExportDestinationProtection exportDestinationProtection(const Sources& sources) const;
  const std::optional<std::string>& lastExportAttemptID() const { return lastExportAttemptID_; }
  // Whether a pipeline is still preparing (main thread).
  bool isPreparing() const;

  // The export's event properties (format, codec, sizes, crop, pointer look, project configuration).
  static TelemetryProperties exportTelemetryProperties(const VideoExportSettings& settings, const ExportTelemetryContext& context = {});

  struct Run;
  struct Hub;

private:
  void capture(std::string_view event, const TelemetryProperties& properties) const;
  // Asks whether to export without sound; the answer goes to analytics and the crash breadcrumbs.
  bool confirmVideoOnlyExport(std::string_view reason, const std::string& attemptID, const std::optional<std::string>& recordingSessionID,
                              const std::optional<std::string>& projectID);
  void presentFailure(const std::string& message, const std::optional<ExportError>& error, const std::optional<std::string>& stage,
                      const std::optional<std::string>& attemptID);

  ExportManager& manager_;
  Options options_;
  ExportAttemptDiagnostics& ledger_;
  std::optional<std::string> lastExportAttemptID_;
  std::shared_ptr<Hub> hub_;
  std::vector<std::thread> threads_;
};

}  // namespace qf
