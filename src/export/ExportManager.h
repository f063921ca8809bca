#pragma once
// The export engine: admits one export attempt at a time, turns an edited composition into the
// user's MP4 (or movie) file, and publishes how that goes. The export flow admits an attempt with
// `beginExportPreparation`, builds the composition, and calls `startWriterExport`, which checks
// the destination and the disk and starts one run on a thread of its own. The run reads the
// composition (frames drawn by the video composition's compositor, audio mixed by the audio mix),
// encodes into a temporary file, adds separately prepared audio in a second pass when asked,
// moves the finished file over the destination in one operation and checks the delivered audio.
// Every step that advances or ends an attempt names it and does nothing for any other attempt, so
// a late run cannot touch a newer one.
//
//   ExportManager manager;                                   // main thread, for the process's life
//   manager.observeState([](const ExportState& state) { ... });
//   if (manager.beginExportPreparation(attempt)) manager.startWriterExport(std::move(request));
//   manager.cancelExport();                                   // stops at the run's next check
//
// All of the manager's state lives on the main thread (the Qt thread it was made on); the run
// hops there for each gate step, cancellation query and progress publication.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "export/ExportAudioHealth.h"
#include "export/ExportAttemptDiagnostics.h"
#include "export/ExportDestinationProtection.h"
#include "export/ExportDiskPreflight.h"
#include "export/ExportError.h"
#include "export/ExportState.h"
#include "export/ExportVideoComposition.h"
#include "model/VideoExportSettings.h"
#include "platform/media/MediaComposition.h"
#include "telemetry/TelemetryValue.h"

namespace qf {

// The attempt receipts the export engine writes (the receipt ledger implements it).
class ExportReceiptRecorder {
public:
  enum class Phase { preparing, compositionReady, writerStarted, finalizing, intermediateVideoCompleted, completed, cancelled, failed };
  virtual ~ExportReceiptRecorder() = default;
  virtual void recordPhase(const std::string& attemptID, Phase phase, const std::map<std::string, std::string>& facts) = 0;
  // The attempt's successful end (completed, or the intermediate video of a GIF export).
  virtual void recordCompleted(const std::string& attemptID) = 0;
};
std::string_view toString(ExportReceiptRecorder::Phase phase);

// The engine's receipts kept in the application's export-attempt ledger (the attempt's receipt is
// begun by the export flow; phases of an attempt the ledger does not know are ignored there).
class ExportAttemptLedgerRecorder final : public ExportReceiptRecorder {
public:
  explicit ExportAttemptLedgerRecorder(ExportAttemptDiagnostics& ledger) : ledger_(ledger) {}
  void recordPhase(const std::string& attemptID, Phase phase, const std::map<std::string, std::string>& facts) override;
  void recordCompleted(const std::string& attemptID) override;

private:
  ExportAttemptDiagnostics& ledger_;
};

class ExportManager {
public:
  // Where the engine's reports go; the defaults are the process-wide analytics and crash clients.
  struct Reporting {
    std::function<void(std::string_view event, const TelemetryProperties& properties)> capture;
  };

  struct Options {
    // The system temporary folder: where the writer's file goes.
    std::filesystem::path temporaryFolder = std::filesystem::temp_directory_path();
    // How long closing the written file may take before the export is failed. Ten minutes covers
    // writing the index of a very long export on a slow disk.
    std::chrono::milliseconds finishTimeout{600'000};
    // The attempt ledger the engine's admission and phases are recorded in; none: the
    // application's shared ledger.
    ExportAttemptDiagnostics* ledger = nullptr;
    // None: the ledger's receipts.
    std::shared_ptr<ExportReceiptRecorder> receipts;
    Reporting reporting;
  };

  // What the export flow hands to `startWriterExport`.
  struct WriterExportRequest {
    MediaComposition composition;
    ExportVideoComposition videoComposition;
    VideoExportSettings settings{};
    std::filesystem::path destination;
    ExportDestinationProtection destinationProtection;
    std::optional<AudioMix> audioMix;
    bool hasSegmentCuts = false;
    std::optional<int> segmentCount;
    bool forceVideoOnly = false;
    std::optional<std::filesystem::path> postMuxAudioURL;
    std::vector<std::filesystem::path> temporarySourceURLs;
    bool audioExpected = false;
    ExportSourceAudioHealth sourceAudioHealth;
    std::optional<std::string> attemptID;
    std::optional<std::string> recordingSessionID;
    std::optional<std::string> projectID;
  };

  // Everything one run reads, built once by `startWriterExport`.
  struct WriterParams {
    MediaComposition composition;
    ExportVideoComposition videoComposition;
    VideoExportSettings settings{};
    std::filesystem::path destinationURL;
    ExportDestinationProtection destinationProtection;
    std::optional<AudioMix> audioMix;
    std::filesystem::path tempURL;
    std::optional<std::filesystem::path> muxTempURL;
    ExportDiskPlan diskPlan;
    bool hasSegmentCuts = false;
    std::optional<int> segmentCount;
    bool forceVideoOnly = false;
    std::optional<std::filesystem::path> postMuxAudioURL;
    std::vector<std::filesystem::path> temporarySourceURLs;
    bool audioExpected = false;
    ExportSourceAudioHealth sourceAudioHealth;
    std::string attemptID;
    std::optional<std::string> exportAttemptID;
    std::optional<std::string> recordingSessionID;
    std::optional<std::string> projectID;
    std::chrono::milliseconds finishTimeout{600'000};
  };

  ExportManager();
  explicit ExportManager(Options options);
  // Cuts the runs off the main thread (their hops answer "no longer admitted") and waits for them.
  ~ExportManager();
  ExportManager(const ExportManager&) = delete;
  ExportManager& operator=(const ExportManager&) = delete;

  // Main thread.
  const ExportState& state() const { return state_; }
  void setState(ExportState state);
  // Called after every assignment of the state, with the new state. Main thread.
  void observeState(std::function<void(const ExportState&)> observer);
  const ExportCancellationGate& cancellationGate() const { return control_.gate(); }
  const ExportAttemptAdmission& attemptAdmission() const { return control_.admission(); }

  bool beginExportPreparation(const std::string& attemptID);
  void startWriterExport(WriterExportRequest request);
  void cancelExport();
  bool finishCancelledPreparation(const std::string& attemptID);
  bool completeCancelledAttempt(const std::string& attemptID);
  bool markWriterStarted(const std::string& attemptID);
  bool markFinalizing(const std::string& attemptID, const std::map<std::string, std::string>& facts);
  bool beginDestinationCommit(const std::string& attemptID);
  void markDestinationCommitted(const std::string& attemptID);
  bool finishAttempt(const std::string& attemptID, ExportState state);
  bool isCancellationRequested(const std::string& attemptID) const;
  void updateProgress(const std::string& attemptID, float progress);

  // Moves a finished temporary file over the destination in one operation: rename(2) on one file
  // system; across file systems a copy beside the destination, made durable, then renamed over
  // it. Errors 25 (no temporary file) and 26 (no destination folder), else the file system's.
  // Any thread.
  static std::optional<ExportError> commitExportFile(const std::filesystem::path& tempURL,
                                                     const std::filesystem::path& destinationURL);

  // Whether a run is still going (main thread).
  bool hasRunningExport() const;

  struct Hub;

private:
  void publish(ExportState state);
  void recordPhase(const std::string& attemptID, ExportReceiptRecorder::Phase phase,
                   const std::map<std::string, std::string>& facts = {});
  void refusalCleanup(const WriterExportRequest& request) const;

  Options options_;
  ExportState state_;
  // Admission, the cancellation gate and the phases of the attempt; the published state above
  // carries what observers see (progress, result).
  ExportAttemptControl control_;
  std::vector<std::function<void(const ExportState&)>> observers_;
  // Files of the run in progress, which a refused second start must leave alone.
  std::vector<std::filesystem::path> runningFiles_;
  std::shared_ptr<Hub> hub_;
  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Run> runs_;
};

}  // namespace qf
