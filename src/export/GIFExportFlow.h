#pragma once
// An animated GIF of an edited project: the project is first exported as a temporary MPEG-4 by the
// export pipeline, the flow watches the export engine until that movie is complete, checks that
// the movie holds the edited timeline, converts it into a hidden staging file beside the
// destination and only then moves the staging file over the destination. The user sees it all
// through the engine's state: progress 0–0.5 for the movie, 0.5–1 for the conversion, then
// `completed` with the GIF, `failed` with the reason, or `idle` after a cancel.
//
//   GIFExportFlow flow(manager, pipeline, {.onChange = [&] { refreshWindow(); }});
//   flow.exportGIF(gifSettings, intermediateSettings, "/home/me/clip.gif", segments, editorSessionID);
//   flow.cancelGIFExport();   // the Cancel button: serves video exports too
//
// Main thread only; the conversion runs on a thread of its own and comes back to the main thread
// before every step that depends on the attempt still being the user's.
#include "editing/SegmentManager.h"
#include "export/ExportAttemptDiagnostics.h"
#include "export/ExportManager.h"
#include "export/ExportFailurePresentation.h"
#include "export/ExportPipeline.h"
#include "export/GIFExporter.h"
#include "export/GIFTimelineValidation.h"
#include "export/MainThreadHop.h"
#include "model/VideoExportSettings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qf {

// The flow's own failures as the engine's state carries them: domain "GIFExportAttemptError", the
// kind as the code, the attempt error's text.
inline constexpr std::string_view kGIFExportAttemptErrorDomain = "GIFExportAttemptError";
ExportError gifAttemptExportError(const GIFExportAttemptError& error);
bool isGIFAttemptExportError(const ExportError& error, GIFExportAttemptError::Kind kind);

class GIFExportFlow {
public:
  struct Options {
    // Analytics; none sends through the application's analytics.
    std::function<void(std::string_view event, const TelemetryProperties& properties)> capture;
    // None: the application's shared ledger.
    ExportAttemptDiagnostics* ledger = nullptr;
    // What the recording side knows (the destination protection keeps the project's own files safe).
    std::function<ExportPipeline::Sources()> sources;
    // Called on the main thread whenever `isGIFExportInProgress` changes.
    std::function<void()> onChange;
    // Where the intermediate movie is written; none: the system's temporary folder.
    std::filesystem::path temporaryFolder;
  };

  GIFExportFlow(ExportManager& manager, ExportPipeline& pipeline, Options options);
  // Cancels a conversion still running and waits for its thread.
  ~GIFExportFlow();
  GIFExportFlow(const GIFExportFlow&) = delete;
  GIFExportFlow& operator=(const GIFExportFlow&) = delete;

  // Refused without a word when a GIF or any export is already under way; a destination the
  // protection refuses shows the export failure alert.
  void exportGIF(const GIFExporter::Settings& gif, VideoExportSettings settings, const std::filesystem::path& destination,
                 const SegmentManager& segmentManager, const std::optional<std::string>& editorSessionID);
  // The Cancel button of the export progress: marks the GIF attempt cancelled, cancels the engine
  // and the converter.
  void cancelGIFExport();

  bool isGIFExportInProgress() const { return inProgress_; }
  // The movie is done and its frames are being turned into the GIF (progress 0.5 to 1).
  bool isConverting() const { return progressAttemptID_.has_value(); }
  const std::optional<std::string>& activeGIFExportAttemptID() const { return activeID_; }
  const std::optional<std::string>& cancelledGIFExportAttemptID() const { return cancelledID_; }
  GIFExporter& exporter() { return *exporter_; }

  void releaseGIFExportAttempt(const std::string& gifAttemptID);
  bool isGIFExportCancellation(const ExportError& error, const std::string& gifAttemptID) const;

  struct Attempt;
  using Hub = MainThreadHub<GIFExportFlow>;

private:
  void finishGIFExport(const std::shared_ptr<Attempt>& attempt, const ExportState& state);
  void runGIFConversion(std::shared_ptr<Attempt> attempt, std::filesystem::path video);
  void convert(std::shared_ptr<Attempt> attempt, std::filesystem::path video);
  void beginGIFConversionProgress(const std::string& gifAttemptID);
  void applyGIFConversionProgress(float progress, const std::string& gifAttemptID);
  void completeGIFExport(const std::string& gifAttemptID, const std::filesystem::path& destination);
  void failGIFExport(const ExportError& error, const std::string& gifAttemptID);
  bool isActive(const std::string& gifAttemptID) const;
  void setInProgress(bool value);
  void capture(std::string_view event, const TelemetryProperties& properties) const;
  ExportAttemptDiagnostics& ledger() const;

  ExportManager& manager_;
  ExportPipeline& pipeline_;
  Options options_;
  std::shared_ptr<GIFExporter> exporter_ = std::make_shared<GIFExporter>();
  std::shared_ptr<Hub> hub_ = std::make_shared<Hub>();
  std::optional<std::string> activeID_;
  std::optional<std::string> cancelledID_;
  bool inProgress_ = false;
  // The attempt whose engine states the flow follows; none while it follows none.
  std::shared_ptr<Attempt> subscription_;
  // Progress of the conversion reaches the state only while this is the attempt's.
  std::optional<std::string> progressAttemptID_;
  std::thread conversion_;
};

}  // namespace qf
