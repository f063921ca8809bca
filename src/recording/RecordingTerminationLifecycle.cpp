/*
 * Keeps a stored marker in step with the running recording, so that a run which ends midway leaves
 * something the next launch can settle. Arming writes the marker and, on success, sets the
 * in-memory identity armed_, fills the crash scope and starts the liveness monitor. Later calls
 * that name a recording are compared with armed_ before the store is changed; they add phases,
 * stop steps and the terminal outcome, and completion clears marker and identity together. One
 * lock covers armed_ and the store calls, and the static hooks at the end forward to one
 * process-wide instance.
 */
#include "recording/RecordingTerminationLifecycle.h"

#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/Uuid.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/TelemetryEnvironment.h"

#include <cmath>

namespace qf {
namespace {

using MutationResult = RecordingTerminationMarkerStore::MutationResult;
// Seven days: 7 × 86,400 s = 604,800 s. The launch path hands it to the store as the age limit for
// a leftover marker.
constexpr double kMaximumMarkerAgeSeconds = 604'800;

const Logger& recorderLog() {
  static const Logger logger("com.quillframe.Quillframe", "ScreenRecorder");
  return logger;
}

// Launch-time results are logged under their own category, apart from those of the running
// recorder.
const Logger& launchLog() {
  static const Logger logger("com.quillframe.Quillframe", "AppDelegate");
  return logger;
}

// Parses the text as a UUID and writes it back in lower case, so two spellings of one ID that
// differ in case compare equal. Absent and malformed input both give nullopt, so callers can't
// tell the two apart from the result.
std::optional<std::string> normalizedID(const std::optional<std::string>& identifier) {
  if (!identifier) return std::nullopt;
  auto uuid = Uuid::fromString(*identifier);
  if (!uuid) return std::nullopt;
  return uuid->toLowerString();
}

// A missing key and a value that isn't a string both read as "unknown", so a marker always gets
// some text for version and build.
std::string buildInfoText(const TelemetryProperties& info, std::string_view key) {
  auto found = info.find(key);
  if (found == info.end() || !found->second.string()) return "unknown";
  return *found->second.string();
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

// Wires each service to the process's real clients. The entries are called at the time of use, so
// environment, clock and bundle values are read afresh and not captured here.
RecordingTerminationLifecycle::Services RecordingTerminationLifecycle::Services::live() {
  Services services;
  services.isOutsideTestHost = [] { return qf::isOutsideTestHost(processEnvironment()); };
  services.configureCrashScope = [](const std::function<void(CrashScope&)>& block) {
    CrashReporting::shared().configureScope(block);
  };
  services.uptimeSeconds = hostTimeSeconds;
  services.now = terminationDateNow;
  services.buildInfo = [] { return mainBundleInfo(); };
  services.summarySinks = RecordingTerminationPersistenceCoordinator::defaultSinks;
  services.previousRecordingTelemetry = RecordingLivenessMonitor::capturePreviousRecordingTelemetry;
  services.previousRecordingEvidence = RecordingLivenessMonitor::capturePreviousRecordingEvidence;
  services.livenessRecordURL = RecordingLivenessMonitor::defaultFileURL;
  return services;
}

// Coordinator and monitor are held by reference and must outlive this object; the services are
// owned.
RecordingTerminationLifecycle::RecordingTerminationLifecycle(RecordingTerminationPersistenceCoordinator& coordinator,
                                                             RecordingLivenessMonitor& livenessMonitor,
                                                             Services services)
    : coordinator_(coordinator), monitor_(livenessMonitor), services_(std::move(services)) {}

// Built on first use; the language makes that initialisation happen once even when several threads
// arrive together. It binds to the shared coordinator and monitor, the same objects other users of
// those singletons see.
RecordingTerminationLifecycle& RecordingTerminationLifecycle::shared() {
  static RecordingTerminationLifecycle lifecycle(RecordingTerminationPersistenceCoordinator::shared(),
                                                 RecordingLivenessMonitor::shared(), Services::live());
  return lifecycle;
}

ArmedRecordingIdentity RecordingTerminationLifecycle::armedIdentity() const {
  std::lock_guard guard(lock_);
  return armed_;
}

std::optional<RecordingLivenessMonitor::ReportTask> RecordingTerminationLifecycle::lastLivenessReport() const {
  std::lock_guard guard(lock_);
  return lastLivenessReport_;
}

// Takes no lock itself: callers hold lock_ while it reads armed_. Armed at 10.0 s and asked at
// 12.3456 s, it gives 2345, since fractions of a millisecond are dropped.
std::uint64_t RecordingTerminationLifecycle::elapsedMillisecondsSinceArming() const {
  double elapsed = services_.uptimeSeconds() - armed_.armedUptime.value_or(0);
  // A negative or non-finite difference must not reach the cast below, where converting it to an
  // unsigned integer would be undefined.
  if (!std::isfinite(elapsed) || elapsed < 0) return 0;
  return static_cast<std::uint64_t>(std::floor(elapsed * 1000.0));
}

void RecordingTerminationLifecycle::armForRecording(const std::string& sessionID, std::int64_t attemptNumber,
                                                    UnexpectedStreamStopMode mode, RecordingAudioRoute route,
                                                    bool microphoneRequested, bool systemAudioRequested,
                                                    bool cameraRequested,
                                                    std::optional<std::uint64_t> operationGeneration,
                                                    const std::optional<std::filesystem::path>& screenMediaURL,
                                                    const std::optional<std::filesystem::path>& cameraMediaURL) {
  // Inside a test host the hooks do nothing, so a test run leaves the store, the monitor and the
  // crash scope alone unless it supplies its own services.
  if (!services_.isOutsideTestHost()) return;
  std::lock_guard guard(lock_);
  // A session still being monitored is closed before the new one starts. If replacing its record
  // yields a report task, that task is kept for lastLivenessReport; otherwise the earlier value
  // stays.
  if (auto previous = monitor_.closeCurrentSession()) {
    if (auto task = RecordingLivenessMonitor::replaceUnreportedRecord(*previous, services_.previousRecordingTelemetry,
                                                                      services_.previousRecordingEvidence))
      lastLivenessReport_ = task;
  }
  auto normalized = normalizedID(sessionID);
  // A malformed ID ends the call before a marker is written, though the earlier session has been
  // closed by then.
  if (!normalized) return;

  auto info = services_.buildInfo();
  RecordingTerminationMarker marker;
  marker.recordingSessionID = *normalized;
  // A negative attempt number is stored as 0.
  marker.attemptNumber = std::max<std::int64_t>(0, attemptNumber);
  marker.recordingMode = mode;
  marker.recordingRoute = route;
  marker.microphoneRequested = microphoneRequested;
  marker.systemAudioRequested = systemAudioRequested;
  marker.cameraRequested = cameraRequested;
  marker.appVersion = buildInfoText(info, "applicationVersion");
  marker.buildNumber = buildInfoText(info, "buildNumber");
  marker.implementationID = RecordingTerminationImplementationID::stopTailAsyncV1;
  marker.startedAt = services_.now();
  marker.phase = RecordingTerminationPhase::capturing;
  // May be absent at this point; noteStopTokenAcquired then binds it once the stop begins.
  marker.operationGeneration = operationGeneration;
  marker.operatingSystem = RecordingTerminationOSContext::current();

  // The marker is written before the identity, the crash scope and the monitor change, so none of
  // them describes a recording that has no stored marker.
  auto result = coordinator_.store.writeNewMarker(marker);
  auto uptime = services_.uptimeSeconds();
  bool armed = result == MutationResult::written;
  if (armed) {
    // From here on the other entry points accept this session, provided they pass the same
    // generation, absent included. The uptime is the zero point for the elapsed times of the stop
    // steps.
    armed_ = {*normalized, operationGeneration, uptime};
    services_.configureCrashScope([&](CrashScope& scope) {
      CrashReporting::setRecordingContext(scope, *normalized, "capturing", toString(mode), toString(route));
    });
    monitor_.start(*normalized, screenMediaURL, cameraMediaURL);
  } else {
    // Without a written marker the identity is emptied, so later calls with this session's ID no
    // longer match and are turned away.
    armed_ = {};
    services_.configureCrashScope([](CrashScope& scope) { CrashReporting::clearRecordingContext(scope); });
  }
  recorderLog().log(armed ? LogLevel::info : LogLevel::error, "[RECORDING_TERMINATION_DIAGNOSTICS]",
                    {{"armed", yesNo(armed)},
                     {"persist_result", toString(result)},
                     {"phase", "capturing"},
                     {"liveness_monitor_started", yesNo(armed)}});
}

// Binds the stop token's generation to a marker armed without one. Afterwards phase, step and
// outcome calls must pass exactly this number.
MutationResult RecordingTerminationLifecycle::noteStopTokenAcquired(const std::optional<std::string>& sessionID,
                                                                    std::uint64_t generation) {
  if (!services_.isOutsideTestHost()) return MutationResult::noActiveMarker;
  std::lock_guard guard(lock_);
  // A generation can be bound once per arming: after 7 is bound, a second call gets staleIdentity,
  // even with 7 again.
  if (normalizedID(sessionID) != armed_.sessionID || armed_.operationGeneration) return MutationResult::staleIdentity;
  auto result = coordinator_.store.bindOperationGeneration(sessionID, generation);
  // Memory follows the store. Were it set after a failed write, later calls would match here with
  // a generation the stored marker doesn't have.
  if (result == MutationResult::written) armed_.operationGeneration = generation;
  return result;
}

void RecordingTerminationLifecycle::updatePhase(RecordingTerminationPhase phase,
                                                const std::optional<std::string>& sessionID,
                                                std::optional<std::uint64_t> generation) {
  if (!services_.isOutsideTestHost()) return;
  std::lock_guard guard(lock_);
  auto normalized = normalizedID(sessionID);
  // Calls for another recording or generation are dropped without a log line. With generation 7
  // bound, an update that passes no generation is ignored, and so is one that passes 6.
  if (!normalized || normalized != armed_.sessionID || generation != armed_.operationGeneration) return;
  bool persisted = coordinator_.store.writePhase(phase, normalized, generation);
  // The crash scope takes the new phase even when the write failed, so a crash report can be ahead
  // of the stored marker. The log line shows whether the write worked.
  services_.configureCrashScope(
      [phase](CrashScope& scope) { CrashReporting::setRecordingPhase(scope, toString(phase)); });
  recorderLog().log(persisted ? LogLevel::info : LogLevel::error, "[RECORDING_TERMINATION_DIAGNOSTICS]",
                    {{"phase", toString(phase)}, {"persisted", yesNo(persisted)}});
}

// Adds one stop step to the marker, stamped with wall time and with the milliseconds since arming.
MutationResult RecordingTerminationLifecycle::recordSubstage(RecordingTerminationSubstage stage,
                                                             RecordingTerminationSubstageOutcome outcome,
                                                             const std::optional<std::string>& sessionID,
                                                             std::optional<std::uint64_t> generation,
                                                             const RecordingTerminationSubstageDetails& details) {
  if (!services_.isOutsideTestHost()) return MutationResult::noActiveMarker;
  std::lock_guard guard(lock_);
  // Two absent IDs compare equal, so the first test alone would let a call without an ID through
  // while nothing is armed. The armedUptime test rejects it, and also guarantees a real zero point
  // for the elapsed time.
  if (normalizedID(sessionID) != armed_.sessionID || generation != armed_.operationGeneration || !armed_.armedUptime)
    return MutationResult::staleIdentity;
  // The caller's details are copied first and the four fields below overwritten, so whatever the
  // caller put in stage, outcome or the two times is ignored.
  auto record = details;
  record.stage = stage;
  record.outcome = outcome;
  record.recordedAt = services_.now();
  record.elapsedMilliseconds = elapsedMillisecondsSinceArming();
  // Counts are clamped on the copy before it goes to the store.
  record.clampCounts();
  return coordinator_.store.mutateActiveMarker(record, sessionID, generation);
}

// Records the end of a stop in a fixed order: final step, re-read of the marker, receipt, summary,
// then the monitor's stop. It leaves armed_ set and doesn't clear the marker; completeRecording
// does that, and the caller should reach it only after a written result.
MutationResult RecordingTerminationLifecycle::persist(const RecordingTerminationTerminalPersistenceRequest& request) {
  if (!services_.isOutsideTestHost()) return MutationResult::noActiveMarker;
  std::lock_guard guard(lock_);
  if (normalizedID(request.sessionID) != armed_.sessionID || request.operationGeneration != armed_.operationGeneration)
    return MutationResult::staleIdentity;
  // Taken while the monitor still runs, because the summary needs the record and the monitor is
  // stopped at the end.
  auto liveness = monitor_.currentRecord();

  RecordingTerminationSubstageRecord terminal;
  terminal.stage = RecordingTerminationSubstage::terminalOutcome;
  terminal.outcome = substageOutcome(request.outcome);
  terminal.recordedAt = services_.now();
  terminal.elapsedMilliseconds = elapsedMillisecondsSinceArming();
  terminal.failureReason = request.failureReason;
  terminal.writerState = request.writerState;
  terminal.errorCategory = request.errorCategory;
  terminal.errorCode = request.errorCode;
  auto appended = coordinator_.store.mutateActiveMarker(terminal, request.sessionID, request.operationGeneration);
  auto monitoredSession = normalizedID(request.sessionID);
  // If the final step can't be stored, no receipt or summary follows. The monitor is still
  // stopped, with the flag true and the result's name as the reason.
  if (appended != MutationResult::written) {
    monitor_.stop(monitoredSession, true, std::string(toString(appended)));
    return appended;
  }
  // Read back after the append, so that receipt and summary are built from the marker as stored.
  auto marker = coordinator_.store.activeMarker(request.sessionID, request.operationGeneration);
  if (!marker) {
    monitor_.stop(monitoredSession, true, std::string(toString(MutationResult::readFailed)));
    return MutationResult::readFailed;
  }
  // The finish time is fixed here and passed on to the store, so the summary and the stored
  // receipt carry the same moment.
  RecordingTerminationReceipt receipt{1, *marker, request.outcome, services_.now()};
  auto result = coordinator_.store.writeStopReceipt(request.outcome, request.sessionID, request.operationGeneration,
                                                    receipt.finishedAt);
  // The summary goes out even when the receipt could not be written, and the payload carries that
  // result. The absent third argument is the relaunch context, which only the launch path has.
  auto payload = RecordingTerminationSummaryPayload::build(receipt, result, std::nullopt);
  coordinator_.emitter.emitSummary(payload, receipt.marker, services_.summarySinks(std::move(liveness)));
  // Here the flag is false only for a written receipt.
  monitor_.stop(monitoredSession, result != MutationResult::written, std::string(toString(result)));
  return result;
}

// Decides which session a completion call means. Without a caller ID it is the armed one; with
// one, both must be the same UUID, whatever their case. A malformed caller ID is not treated as
// absent: it matches nothing and gives nullopt, as does having no armed session.
std::optional<std::string> RecordingTerminationLifecycle::resolveCompletionSessionID(
    const std::optional<std::string>& callerID, const std::optional<std::string>& armedID) {
  auto armed = normalizedID(armedID);
  if (!armed) return std::nullopt;
  if (!callerID) return armed;
  return normalizedID(callerID) == armed ? armed : std::nullopt;
}

void RecordingTerminationLifecycle::completeRecording(const std::optional<std::string>& sessionID,
                                                      std::optional<std::uint64_t> generation) {
  if (!services_.isOutsideTestHost()) return;
  std::lock_guard guard(lock_);
  auto session = resolveCompletionSessionID(sessionID, armed_.sessionID);
  // The generation must match even when the caller left out the session ID, so a late completion
  // from an earlier stop can't clear the current marker.
  if (!session || generation != armed_.operationGeneration) return;
  bool cleared = coordinator_.store.clearCompletedMarker(session, generation);
  // Monitor, identity and crash scope are let go only once the marker is gone. If clearing fails
  // they stay, and a repeated call with the same arguments still passes the checks above.
  if (cleared) {
    monitor_.discardSession(session);
    armed_ = {};
    services_.configureCrashScope([](CrashScope& scope) { CrashReporting::clearRecordingContext(scope); });
  }
  recorderLog().log(cleared ? LogLevel::info : LogLevel::error, "[RECORDING_TERMINATION_DIAGNOSTICS]",
                    {{"completed", "YES"}, {"marker_cleared", yesNo(cleared)}});
}

// Marks the armed recording, if there is one, as ended by an orderly quit. Should the marker
// survive, reconcilePreviousLaunch reads this phase to tell a quit from an unclean end. The
// write's result is ignored, and the crash scope is updated either way.
void RecordingTerminationLifecycle::markTerminatingGracefully() {
  if (!services_.isOutsideTestHost()) return;
  std::lock_guard guard(lock_);
  if (!armed_.sessionID) return;
  (void)coordinator_.store.writePhase(RecordingTerminationPhase::terminatingGracefully, armed_.sessionID,
                                      armed_.operationGeneration);
  services_.configureCrashScope(
      [](CrashScope& scope) { CrashReporting::setRecordingPhase(scope, "terminating_gracefully"); });
}

// Settles what an earlier run left. The store judges the marker first; a valid one gets a failed
// receipt and a summary, and its recording is returned with the media paths found. The other cases
// return nullopt.
std::optional<UnfinishedPreviousRecording> RecordingTerminationLifecycle::reconcilePreviousLaunch(bool crashedLastRun) {
  if (!services_.isOutsideTestHost()) return std::nullopt;
  std::lock_guard guard(lock_);
  using Case = RecordingTerminationMarkerStore::ConsumeResult::Case;
  // One time serves the age check, the receipt and the stored finish time.
  auto now = services_.now();
  auto consumed = coordinator_.store.consume(now, kMaximumMarkerAgeSeconds);

  // Starts the report on the liveness record. The argument is the session the record is expected
  // to belong to, or nullopt when no usable marker names one.
  auto report = [&](const std::optional<std::string>& expected) {
    lastLivenessReport_ = RecordingLivenessMonitor::reportPreviousRecording(
        services_.livenessRecordURL(), expected, services_.previousRecordingTelemetry,
        services_.previousRecordingEvidence);
  };
  switch (consumed.kind) {
    // A liveness record can exist without a marker, so it is still reported.
    case Case::none:
      report(std::nullopt);
      return std::nullopt;
    case Case::stale:
      report(std::nullopt);
      launchLog().info("[RECORDING_TERMINATION_DIAGNOSTICS]", {{"previous_marker", "stale"}, {"discarded", "YES"}});
      return std::nullopt;
    case Case::corrupt:
      report(std::nullopt);
      launchLog().error("[RECORDING_TERMINATION_DIAGNOSTICS]", {{"previous_marker", "corrupt"}, {"discarded", "YES"}});
      return std::nullopt;
    // Neither this case nor the next starts a liveness report or emits a summary.
    case Case::readFailed:
      launchLog().error("[RECORDING_TERMINATION_DIAGNOSTICS]",
                        {{"previous_marker", "read_failed"}, {"preserved", "YES"}, {"emitted", "NO"}});
      return std::nullopt;
    case Case::deletionFailed:
      launchLog().error("[RECORDING_TERMINATION_DIAGNOSTICS]",
                        {{"previous_marker", "valid"}, {"consume_failed", "YES"}, {"emitted", "NO"}});
      return std::nullopt;
    case Case::valid: break;
  }
  // The switch has returned for the other kinds, so the marker is present here.
  const auto& marker = *consumed.marker;
  // The media paths live in the liveness record, which the report reads once and removes.
  UnfinishedPreviousRecording previous{marker.recordingSessionID, std::nullopt, std::nullopt};
  if (auto record = RecordingLivenessMonitor::readPreviousRecord(services_.livenessRecordURL(), marker.recordingSessionID).second) {
    if (record->screenMediaPath) previous.screenMediaURL = *record->screenMediaPath;
    if (record->cameraMediaPath) previous.cameraMediaURL = *record->cameraMediaPath;
  }
  // Must come after the paths were copied above; the other way round, the recording would be
  // returned without its media.
  report(marker.recordingSessionID);

  RecordingTerminationRelaunchContext context;
  context.crashedLastRun = crashedLastRun;
  // The crash flag outranks the stored phase: a run that was already terminating gracefully but
  // then crashed counts as a confirmed crash. Without a crash, that phase means a graceful quit,
  // and any other phase gives the unknown kind.
  context.kind = crashedLastRun ? RecordingTerminationKind::confirmedAppCrashDuringRecording
                 : marker.phase == RecordingTerminationPhase::terminatingGracefully
                     ? RecordingTerminationKind::gracefulAppTerminationDuringRecording
                     : RecordingTerminationKind::uncleanTerminationUnknown;
  // Two builds that both read as "unknown" count as unchanged.
  context.buildChanged = marker.buildNumber != buildInfoText(services_.buildInfo(), "buildNumber");

  // The outcome is failed whatever the kind, since the recording never reached its own completion.
  RecordingTerminationReceipt receipt{1, marker, RecordingTerminationTerminalOutcome::failed, now};
  auto result = coordinator_.store.writeStopReceipt(RecordingTerminationTerminalOutcome::failed,
                                                    marker.recordingSessionID, marker.operationGeneration, now);
  auto payload = RecordingTerminationSummaryPayload::build(receipt, result, context);
  // No liveness properties are added here; the record went into its own report above.
  coordinator_.emitter.emitSummary(payload, marker, services_.summarySinks({}));
  // Removal waits for a written receipt, so a failed write doesn't lead to the marker being
  // removed by this call.
  if (result == MutationResult::written) coordinator_.store.removeMarker(marker.recordingSessionID, marker.operationGeneration);
  launchLog().error("[RECORDING_TERMINATION_DIAGNOSTICS] previous_recording_ended",
                    {{"kind", toString(context.kind)},
                     {"phase", toString(marker.phase)},
                     {"buildChanged", yesNo(context.buildChanged)},
                     {"localReceipt", yesNo(result == MutationResult::written)}});
  return previous;
}

// The default behind persistRequest; it goes to the shared lifecycle, so its result follows that
// instance's armed identity.
RecordingTerminationMarkerStore::MutationResult RecordingTerminationTerminalPersistence::persist(
    const RecordingTerminationTerminalPersistenceRequest& request) {
  return RecordingTerminationLifecycle::shared().persist(request);
}

// The store's static hooks reach the process-wide lifecycle.
void RecordingTerminationMarkerStore::armForRecording(const std::string& sessionID, std::int64_t attemptNumber,
                                                      UnexpectedStreamStopMode mode, RecordingAudioRoute route,
                                                      bool microphoneRequested, bool systemAudioRequested,
                                                      bool cameraRequested,
                                                      std::optional<std::uint64_t> operationGeneration,
                                                      const std::optional<std::filesystem::path>& screenMediaURL,
                                                      const std::optional<std::filesystem::path>& cameraMediaURL) {
  // Like the hooks below, this adds no checks of its own; test-host guard, lock and identity
  // checks are in the lifecycle.
  RecordingTerminationLifecycle::shared().armForRecording(sessionID, attemptNumber, mode, route, microphoneRequested,
                                                          systemAudioRequested, cameraRequested, operationGeneration,
                                                          screenMediaURL, cameraMediaURL);
}

RecordingTerminationMarkerStore::MutationResult RecordingTerminationMarkerStore::noteStopTokenAcquired(
    const std::optional<std::string>& sessionID, std::uint64_t generation) {
  return RecordingTerminationLifecycle::shared().noteStopTokenAcquired(sessionID, generation);
}

void RecordingTerminationMarkerStore::updatePhase(RecordingTerminationPhase phase,
                                                  const std::optional<std::string>& sessionID,
                                                  std::optional<std::uint64_t> generation) {
  RecordingTerminationLifecycle::shared().updatePhase(phase, sessionID, generation);
}

RecordingTerminationMarkerStore::MutationResult RecordingTerminationMarkerStore::recordSubstage(
    RecordingTerminationSubstage stage, RecordingTerminationSubstageOutcome outcome,
    const std::optional<std::string>& sessionID, std::optional<std::uint64_t> generation,
    const RecordingTerminationSubstageRecord& details) {
  // The details' own stage and outcome are replaced by the two arguments on the way.
  return RecordingTerminationLifecycle::shared().recordSubstage(stage, outcome, sessionID, generation, details);
}

void RecordingTerminationMarkerStore::completeRecording(const std::optional<std::string>& sessionID,
                                                        std::optional<std::uint64_t> generation) {
  RecordingTerminationLifecycle::shared().completeRecording(sessionID, generation);
}

void RecordingTerminationMarkerStore::markTerminatingGracefully() {
  RecordingTerminationLifecycle::shared().markTerminatingGracefully();
}

void RecordingTerminationMarkerStore::reconcilePreviousLaunch(bool crashedLastRun) {
  // The returned recording is dropped here. A caller that wants to recover its media has to call
  // the lifecycle directly.
  RecordingTerminationLifecycle::shared().reconcilePreviousLaunch(crashedLastRun);
}

}  // namespace qf
