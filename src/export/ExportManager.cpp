/*
 * Takes an export attempt from preparation through a writer run to a completed, failed or
 * cancelled end. The transition methods ask control_ first and, where it agrees, record receipts
 * and publish the new state to the observers. startWriterExport checks the request and the disk
 * space, then hands everything to a thread that runs runWriterExport and reaches back through the
 * shared hub. runningFiles_ lists the files of the current run, so that cleaning up after a
 * refused start spares them. commitExportFile is the separate step that puts a finished file in
 * its destination.
 */
#include "export/ExportManager.h"

#include "export/ExportAttemptDiagnostics.h"
#include "export/ExportCompositionChecks.h"
#include "export/ExportFailureContext.h"
#include "export/ExportTemporaryFiles.h"
#include "export/ExportWriterRun.h"
#include "platform/media/MovieAsset.h"
#include "export/ExportLogs.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ExportVolumeClassAttempt.h"
#include "telemetry/ProductAnalytics.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qf {

// The cases have no default, so a compiler that warns about unhandled enumerators can point out a
// new phase; the final return serves only values outside the enumeration.
std::string_view toString(ExportReceiptRecorder::Phase phase) {
  using P = ExportReceiptRecorder::Phase;
  switch (phase) {
    case P::preparing: return "preparing";
    case P::compositionReady: return "compositionReady";
    case P::writerStarted: return "writerStarted";
    case P::finalizing: return "finalizing";
    case P::intermediateVideoCompleted: return "intermediateVideoCompleted";
    case P::completed: return "completed";
    case P::cancelled: return "cancelled";
    case P::failed: return "failed";
  }
  return "preparing";
}

// Translates the recorder's phase into the ledger's own enumeration name by name, so the two may
// differ in order or numbering. A new phase has to be added here as well, or it would be written
// as preparing.
void ExportAttemptLedgerRecorder::recordPhase(const std::string& attemptID, Phase phase,
                                              const std::map<std::string, std::string>& facts) {
  using L = ExportAttemptDiagnostics::Phase;
  L ledgerPhase = L::preparing;
  switch (phase) {
    case Phase::preparing: ledgerPhase = L::preparing; break;
    case Phase::compositionReady: ledgerPhase = L::compositionReady; break;
    case Phase::writerStarted: ledgerPhase = L::writerStarted; break;
    case Phase::finalizing: ledgerPhase = L::finalizing; break;
    case Phase::intermediateVideoCompleted: ledgerPhase = L::intermediateVideoCompleted; break;
    case Phase::completed: ledgerPhase = L::completed; break;
    case Phase::cancelled: ledgerPhase = L::cancelled; break;
    case Phase::failed: ledgerPhase = L::failed; break;
  }
  ledger_.recordPhase(attemptID, ledgerPhase, ExportFacts(facts.begin(), facts.end()));
}

void ExportAttemptLedgerRecorder::recordCompleted(const std::string& attemptID) {
  // A successful ending: the ledger tells a GIF's intermediate video from a finished export.
  ledger_.recordFailure(attemptID, false, std::nullopt, std::nullopt);
}

ExportManager::ExportManager() : ExportManager(Options{}) {}

namespace {

ExportAttemptControl::EngineState engineState(ExportState::Case kind) {
  using E = ExportAttemptControl::EngineState;
  switch (kind) {
    case ExportState::Case::exporting: return E::exporting;
    case ExportState::Case::completed: return E::completed;
    case ExportState::Case::failed: return E::failed;
    case ExportState::Case::idle: return E::idle;
    case ExportState::Case::preparing: return E::preparing;
    case ExportState::Case::cancelling: return E::cancelling;
  }
  return E::idle;
}

}  // namespace

ExportManager::ExportManager(Options options)
    : options_(std::move(options)),
      control_([this](std::string_view attemptID, ExportAttemptDiagnostics::Phase phase, const ExportFacts& facts) {
        using L = ExportAttemptDiagnostics::Phase;
        using P = ExportReceiptRecorder::Phase;
        // Any phase other than writerStarted and finalizing is recorded as cancelled, so a further
        // phase reported by control_ needs its own branch here.
        const P mapped = phase == L::writerStarted ? P::writerStarted : phase == L::finalizing ? P::finalizing : P::cancelled;
        recordPhase(std::string(attemptID), mapped, std::map<std::string, std::string>(facts.begin(), facts.end()));
      }),
      hub_(std::make_shared<Hub>()) {
  // The defaults for capture and receipts must be filled in before the hub takes its copies below,
  // or the hub would hold the empty ones.
  if (!options_.reporting.capture)
    options_.reporting.capture = [](std::string_view event, const TelemetryProperties& properties) {
      ProductAnalytics::shared().capture(event, properties);
    };
  if (!options_.receipts)
    options_.receipts = std::make_shared<ExportAttemptLedgerRecorder>(options_.ledger ? *options_.ledger
                                                                                      : ExportAttemptDiagnostics::shared());
  hub_->open(this);
  hub_->reporting = options_.reporting;
  hub_->receipts = options_.receipts;
}

ExportManager::~ExportManager() {
  // Calls still queued for the manager are dropped, which releases the runs waiting on them.
  hub_->close();
  // Joining comes after the close, since a run waiting on a queued call might otherwise never
  // return. Each joinable thread has to be joined, because destroying one that still is ends the
  // process.
  for (auto& run : runs_)
    if (run.thread.joinable()) run.thread.join();
}

void ExportManager::setState(ExportState state) { publish(std::move(state)); }

// Registering does not call the observer; it first hears of the next published state.
void ExportManager::observeState(std::function<void(const ExportState&)> observer) {
  observers_.push_back(std::move(observer));
}

// The single place where state_ changes. The new state is stored and passed to control_ before the
// observers run, so an observer that queries the manager already sees it. Observers are called
// synchronously, in order of registration.
void ExportManager::publish(ExportState state) {
  state_ = std::move(state);
  // A change to idle also clears the gate and the admitted attempt.
  control_.setState(engineState(state_.kind));
  for (const auto& observer : observers_) observer(state_);
}

void ExportManager::recordPhase(const std::string& attemptID, ExportReceiptRecorder::Phase phase,
                                const std::map<std::string, std::string>& facts) {
  if (options_.receipts) options_.receipts->recordPhase(attemptID, phase, facts);
}

// False means the attempt was not admitted, and the published state is left as it was.
bool ExportManager::beginExportPreparation(const std::string& attemptID) {
  if (!control_.beginPreparation(attemptID)) return false;
  publish(ExportState::preparing());
  return true;
}

// Only asks for the stop and shows cancelling. The attempt is ended later, for example by
// finishCancelledPreparation or completeCancelledAttempt, which return the state to idle.
void ExportManager::cancelExport() {
  if (!control_.requestCancellation()) return;
  publish(ExportState::cancelling());
}

// Ends a cancelled attempt through the control's own preparation path. Unlike
// completeCancelledAttempt, it writes no receipt itself.
bool ExportManager::finishCancelledPreparation(const std::string& attemptID) {
  if (!control_.finishCancelledPreparation(attemptID)) return false;
  runningFiles_.clear();
  publish(ExportState::idle());
  return true;
}

// The control must agree to end this attempt first. On false, the file list, the receipts and the
// state stay untouched, so a late call cannot disturb another attempt.
bool ExportManager::completeCancelledAttempt(const std::string& attemptID) {
  if (!control_.endAttempt(attemptID, ExportAttemptControl::EngineState::idle)) return false;
  runningFiles_.clear();
  recordPhase(attemptID, ExportReceiptRecorder::Phase::cancelled);
  publish(ExportState::idle());
  return true;
}

bool ExportManager::markWriterStarted(const std::string& attemptID) {
  if (!control_.beginExporting(attemptID)) return false;
  publish(ExportState::exporting(0));
  return true;
}

// Publishes nothing: observers keep the last exporting state while the file is being finalized.
bool ExportManager::markFinalizing(const std::string& attemptID, const std::map<std::string, std::string>& facts) {
  return control_.beginFinalizing(attemptID, ExportFacts(facts.begin(), facts.end()));
}

bool ExportManager::beginDestinationCommit(const std::string& attemptID) { return control_.beginCommitting(attemptID); }

void ExportManager::markDestinationCommitted(const std::string& attemptID) { control_.markCommitted(attemptID); }

// Ends the attempt once: when control_ declines, no receipt is written and no state published. The
// receipt is written before the state goes out, so observers of the ending find it recorded. A
// failed state that carries no error leaves no failure receipt.
bool ExportManager::finishAttempt(const std::string& attemptID, ExportState state) {
  if (!control_.endAttempt(attemptID, engineState(state.kind))) return false;
  runningFiles_.clear();
  if (state.kind == ExportState::Case::failed && state.error) {
    recordPhase(attemptID, ExportReceiptRecorder::Phase::failed,
                {{"error_domain", exportErrorDomainCategory(state.error->domain)},
                 {"error_code", std::to_string(state.error->code)}});
  } else if (state.kind == ExportState::Case::completed && options_.receipts) {
    options_.receipts->recordCompleted(attemptID);
  }
  // The move comes last because the branches above still read the state's kind and error.
  publish(std::move(state));
  return true;
}

bool ExportManager::isCancellationRequested(const std::string& attemptID) const { return control_.isCancelled(attemptID); }

void ExportManager::updateProgress(const std::string& attemptID, float progress) {
  // Drops progress from an attempt that is no longer active, and progress that arrives after the
  // state left exporting. Without this, a late report could replace cancelling or a final state
  // with exporting.
  if (control_.admission().activeAttemptID != attemptID || !state_.isExporting()) return;
  publish(ExportState::exporting(progress));
}

bool ExportManager::hasRunningExport() const {
  // Looks at the threads' own flags, not at the published state, so a run whose outcome is already
  // published still counts until its work function has returned.
  return std::ranges::any_of(runs_, [](const Run& run) { return !run.done->load(); });
}

void ExportManager::refusalCleanup(const WriterExportRequest& request) const {
  std::vector<std::filesystem::path> files;
  if (request.postMuxAudioURL) files.push_back(*request.postMuxAudioURL);
  files.insert(files.end(), request.temporarySourceURLs.begin(), request.temporarySourceURLs.end());
  // A refused start must not take files from under the run in progress, nor touch a destination.
  std::vector<std::filesystem::path> protectedFiles = runningFiles_;
  protectedFiles.push_back(request.destination);
  removeExportTemporaryFiles(files, protectedFiles);
}

// Starts the writer thread for an attempt that beginExportPreparation admitted. Each early return
// first removes the request's temporary files, because no run will exist to do so. Refusals before
// the worker is reserved never mark the attempt failed; those after it end the attempt through
// finishAttempt.
void ExportManager::startWriterExport(WriterExportRequest request) {
  // 1-4: the attempt must be the admitted, preparing one with no run yet.
  if (!request.attemptID || request.attemptID->empty()) {
    exportlog::app().error("[ExportManager] Refusing writer export without an admitted attempt identifier.");
    refusalCleanup(request);
    return;
  }
  const std::string attemptID = *request.attemptID;
  // A cancel that arrived during preparation is settled here: no worker was started, so the
  // attempt is ended at once and the state returns to idle.
  if (state_.kind == ExportState::Case::cancelling) {
    refusalCleanup(request);
    completeCancelledAttempt(attemptID);
    return;
  }
  // The state is left alone, since it may describe another attempt.
  if (state_.kind != ExportState::Case::preparing) {
    exportlog::app().error("[ExportManager] Cannot start writer export - state: " + state_.description());
    refusalCleanup(request);
    return;
  }
  if (!control_.reserveWorker(attemptID)) {
    refusalCleanup(request);
    return;
  }

  // From here on the worker is reserved, so a refusal has to end the attempt; a bare return would
  // leave the state at preparing.
  if (auto refused = request.destinationProtection.validate(request.destination)) {
    refusalCleanup(request);
    finishAttempt(attemptID, ExportState::failed(ExportError::destinationProtection(*refused)));
    return;
  }

  publish(ExportState::preparing());
  // This reference and the one to the settings point into the request and must not be read once
  // its contents are moved into params below.
  const auto& video = request.videoComposition;
  recordPhase(attemptID, ExportReceiptRecorder::Phase::preparing,
              {{"render_size", shortestDecimalText(video.renderWidth) + "," + shortestDecimalText(video.renderHeight)}});
  const auto& settings = request.settings;
  exportlog::ux().info(fmt::format("[EXPORT_ENGINE] Starting writer-based export. codec={} targetVideo={:.2f} Mbps "
                           "targetAudio={} kbps",
                           toString(settings.outputCodec), settings.targetVideoBitrate / 1'000'000,
                           settings.targetAudioBitrate / 1000));

  const char* extension = settings.exportFormat == ExportFileType::mpeg4 ? "mp4" : "mov";
  const auto tempURL = makeWriterTempURL(options_.temporaryFolder, extension);
  std::optional<std::filesystem::path> muxTempURL;
  // The second file is needed only when separate audio is muxed in afterwards.
  if (request.postMuxAudioURL) muxTempURL = makeExportTempURL(request.destination);

  // Disk preflight: both volumes must have room before anything is written.
  const double durationSeconds = request.composition.duration().seconds();
  const bool twoPass = request.postMuxAudioURL.has_value();
  ExportVolumeCapacity tempCapacity = volumeAvailableCapacity(options_.temporaryFolder);
  ExportVolumeCapacity destinationCapacity = volumeAvailableCapacity(request.destination);
  const bool sameVolume = exportVolumesShared(tempCapacity, destinationCapacity);
  const ExportDiskEstimate estimate =
      ExportDiskEstimate::make(settings.targetAudioBitrate, twoPass, sameVolume, durationSeconds, settings.targetVideoBitrate);
  ExportDiskEvaluation evaluation = exportDiskPreflightEvaluation(estimate, tempCapacity, destinationCapacity);
  ExportDiskPlan plan{estimate, tempCapacity, destinationCapacity, evaluation};
  auto available = [](const ExportVolumeCapacity& capacity) {
    return capacity.availableBytes ? formatExportByteCount(*capacity.availableBytes) : std::string("unknown");
  };
  exportlog::diagnostics().info(fmt::format(
      "[EXPORT_DIAG:DISK_PREFLIGHT] required={} shortage={} tempAvailable={} destinationAvailable={} sameVolume={} "
      "twoPass={} tempSource={} destSource={}",
      formatExportByteCount(estimate.requiredBytes), formatExportByteCount(evaluation.shortageBytes),
      available(tempCapacity), available(destinationCapacity), sameVolume, twoPass, tempCapacity.source,
      destinationCapacity.source));
  // Set for both verdicts, so a crash report from later in the run also carries the disk figures.
  TelemetryProperties preflightContext = exportDiskPreflightProperties(plan);
  preflightContext["requires_two_pass_mux"] = twoPass;
  CrashReporting::shared().configureScope(
      [&](CrashScope& scope) { CrashReporting::setContext(scope, preflightContext, "export_disk_preflight"); });

  if (!evaluation.isSafe) {
    TelemetryProperties properties = exportDiskPreflightFailureProperties(plan);
    properties["export_attempt_id"] = attemptID;
    properties["recording_session_id"] = exportlog::orUnknown(request.recordingSessionID);
    properties["project_id"] = exportlog::orUnknown(request.projectID);
    options_.reporting.capture("export_failed", properties);
    exportlog::diagnostics().error("[EXPORT_DIAG:DISK_PREFLIGHT] ❌ Failed before writer start. " + evaluation.message);
    std::vector<std::filesystem::path> files{tempURL};
    if (muxTempURL) files.push_back(*muxTempURL);
    if (request.postMuxAudioURL) files.push_back(*request.postMuxAudioURL);
    files.insert(files.end(), request.temporarySourceURLs.begin(), request.temporarySourceURLs.end());
    removeExportTemporaryFiles(files, {request.destination});
    if (CrashReporting::shared().isEnabled())
      CrashReporting::shared().configureScope(
          [&](CrashScope& scope) { CrashReporting::setContext(scope, properties, "export_disk_preflight_failure"); });
    // The failure is captured before the crash scope is cleared below, so that the contexts set
    // above still go with it.
    ExportFailureReporting::captureExportFailure(ExportError::diskPreflight(evaluation), request.settings, nullptr);
    finishAttempt(attemptID, ExportState::failed(ExportError::diskPreflight(evaluation)));
    CrashReporting::shared().configureScope([](CrashScope& scope) {
      CrashReporting::clearExportContext(scope);
      // A probe answering after the attempt ended sets nothing.
      ExportVolumeClassAttempt::shared().clear();
      CrashReporting::clearExportDestinationVolumeClass(scope);
    });
    return;
  }

  // Empties much of the request by move, so the code below reads params instead. The one attempt
  // identifier fills both identifier fields.
  WriterParams params{
      .composition = std::move(request.composition),
      .videoComposition = std::move(request.videoComposition),
      .settings = std::move(request.settings),
      .destinationURL = request.destination,
      .destinationProtection = std::move(request.destinationProtection),
      .audioMix = std::move(request.audioMix),
      .tempURL = tempURL,
      .muxTempURL = muxTempURL,
      .diskPlan = plan,
      .hasSegmentCuts = request.hasSegmentCuts,
      .segmentCount = request.segmentCount,
      .forceVideoOnly = request.forceVideoOnly,
      .postMuxAudioURL = request.postMuxAudioURL,
      .temporarySourceURLs = std::move(request.temporarySourceURLs),
      .audioExpected = request.audioExpected,
      .sourceAudioHealth = std::move(request.sourceAudioHealth),
      .attemptID = attemptID,
      .exportAttemptID = attemptID,
      .recordingSessionID = std::move(request.recordingSessionID),
      .projectID = std::move(request.projectID),
      .finishTimeout = options_.finishTimeout,
  };
  // Must be filled while params is still here, before the thread takes it. The methods that end an
  // attempt clear the list again.
  runningFiles_ = {params.tempURL};
  if (params.muxTempURL) runningFiles_.push_back(*params.muxTempURL);
  if (params.postMuxAudioURL) runningFiles_.push_back(*params.postMuxAudioURL);
  runningFiles_.insert(runningFiles_.end(), params.temporarySourceURLs.begin(), params.temporarySourceURLs.end());
  // Finished runs have handed their outcome over; only their threads are left to reap.
  std::erase_if(runs_, [](Run& run) {
    // A run still working is kept. For a finished one the join is brief, as the flag is the last
    // thing its thread function sets, and it has to precede the erase because a joinable thread
    // must not be destroyed.
    if (!run.done->load()) return false;
    run.thread.join();
    return true;
  });
  // Shared between the thread and its entry in runs_, so the flag stays valid when the vector
  // moves its entries.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Taken before the thread starts and then moved into it, which leaves no gap in which the
  // temporary file is unmarked.
  ExportTemporaryFileLock inUse(params.tempURL);
  runs_.push_back({std::thread([hub = hub_, params = std::move(params), done, inUse = std::move(inUse)]() mutable {
                     runWriterExport(std::move(hub), std::move(params));
                     done->store(true);
                   }),
                   done});
}

// Moves the finished file into place and returns no value on success. A plain rename is tried
// first; only when the two paths lie on different file systems is the data copied. On a returned
// error the source file has not been removed and an existing destination has not been replaced.
std::optional<ExportError> ExportManager::commitExportFile(const std::filesystem::path& tempURL,
                                                           const std::filesystem::path& destinationURL) {
  std::error_code failure;
  // Looks at the entry itself without following a symbolic link; a status that cannot be read also
  // counts as not found.
  if (!std::filesystem::exists(std::filesystem::symlink_status(tempURL, failure)))
    return ExportError::manager(ExportError::temporaryFileNotFound,
                                "Temporary export file not found: " + tempURL.filename().string());
  // A bare name such as "movie.mp4" has an empty parent, which stands for the current folder.
  const auto folder = destinationURL.parent_path().empty() ? std::filesystem::path(".") : destinationURL.parent_path();
  if (!std::filesystem::is_directory(folder, failure)) return ExportError::manager(ExportError::destinationDirectoryMissing);

  // Size and bit-rate lines: best effort, never part of the outcome.
  const auto size = std::filesystem::file_size(tempURL, failure);
  if (!failure) {
    exportlog::app().info(fmt::format("[ExportManager] (writer) Temp file size: {:.2f} MB", size / 1048576.0));
    // The duration check guards the division. A file of 60,000,000 bytes lasting 60 s logs 57.22
    // MB, in binary megabytes, and 8.00 Mbps, in decimal ones.
    if (auto duration = MovieAsset(tempURL).loadDuration(); duration && duration->seconds() > 0)
      exportlog::app().info(fmt::format("[ExportManager] (writer) Effective bitrate: {:.2f} Mbps over {:.2f} s",
                                        static_cast<double>(size) * 8 / duration->seconds() / 1'000'000, duration->seconds()));
  }

  auto posix = [](int error, std::string what) {
    return ExportError{.domain = std::string(MediaError::posixDomain), .code = error,
                       .localizedDescription = what + ": " + std::strerror(error)};
  };
  if (::rename(tempURL.c_str(), destinationURL.c_str()) == 0) return std::nullopt;
  // Only the cross-device error leads to the copy; any other reason is reported as it is.
  if (errno != EXDEV) return posix(errno, "rename");

  // Another file system: a copy beside the destination, durable before it replaces anything.
  const auto staging = makeExportTempURL(destinationURL);
  const int input = ::open(tempURL.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) return posix(errno, "open");
  // O_EXCL makes the call fail if the staging name already exists, so no other file is
  // overwritten.
  const int output = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (output < 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(input);
    return posix(error, "create");
  }
  std::vector<char> chunk(std::size_t{1} << 20);
  int error = 0;
  while (true) {
    const ssize_t read = ::read(input, chunk.data(), chunk.size());
    if (read < 0) {
      // A signal interrupted the call before any data was read, so it is simply repeated.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (read == 0) break;
    // One write may take fewer bytes than asked. If 400,000 of 1,048,576 are accepted, the next
    // call starts at offset 400,000 with 648,576 left.
    for (ssize_t written = 0; written < read;) {
      const ssize_t now = ::write(output, chunk.data() + written, static_cast<std::size_t>(read - written));
      if (now < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      written += now;
    }
    // The break inside the write loop leaves only that loop; this one stops the copy.
    if (error) break;
  }
  // The data has to reach the disk before the rename, or a power loss could leave the final name
  // on an incomplete file.
  if (!error && ::fsync(output) != 0) error = errno;
  ::close(input);
  // Closing can still report a write error, so it is checked before the rename; an earlier error
  // is kept as the cause.
  if (::close(output) != 0 && !error) error = errno;
  if (!error && ::rename(staging.c_str(), destinationURL.c_str()) != 0) error = errno;
  if (error) {
    // Only the staging copy is removed, and its own failure is ignored so that the first error is
    // the one returned.
    std::filesystem::remove(staging, failure);
    return posix(error, "copy");
  }
  // The rename is durable once the folder's entry is.
  // The file is whole in its place either way, so a failure here is logged, not reported as a failed export.
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || ::fsync(directory) != 0) {
    const int reason = errno;
    exportlog::diagnostics().error("[EXPORT_COMMIT] Destination folder not synced; the moved file may not survive a power loss",
                                   {{"error", std::strerror(reason)}});
  }
  if (directory >= 0) ::close(directory);
  // The source goes only after the destination holds the whole file; if it cannot be deleted, the
  // export still counts as done.
  std::filesystem::remove(tempURL, failure);
  return std::nullopt;
}

}  // namespace qf
