#pragma once
// The entry points that turn a recording's life into crash-safe evidence: arm the active-recording
// marker when capture starts, bind the stop token's generation, record phases and stop steps,
// persist the terminal outcome (final step, stop receipt, one termination summary), clear the
// marker once the stop completed, and settle at launch a marker that an earlier run left behind.
// Alongside, the crash reporter's recording context and the liveness monitor follow the marker.
//
// The capture engine calls them through the store's static hooks:
//   RecordingTerminationMarkerStore::armForRecording(session, attempt, mode, route, mic, system, camera,
//                                                    std::nullopt, screenURL, cameraURL);
//   RecordingTerminationMarkerStore::noteStopTokenAcquired(session, token.generation);
//   RecordingTerminationMarkerStore::updatePhase(RecordingTerminationPhase::finalizingManualStop, session, generation);
//   RecordingTerminationMarkerStore::recordSubstage(stage, outcome, session, generation, {.writerStatus = 2});
//   if (RecordingTerminationTerminalPersistence{}.persistRequest(request) == MutationResult::written)
//     RecordingTerminationMarkerStore::completeRecording(session, generation);
// Every hook runs on its caller's thread; one lock of their own serialises them, so the armed
// identity is never read half-written and two read-modify-writes of the marker never interleave.
#include "recording/RecordingLivenessMonitor.h"
#include "recording/RecordingTerminationMarkerStore.h"
#include "recording/RecordingTerminationSummaryEmitter.h"
#include "telemetry/CrashEvent.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace qf {

// The recording whose marker is armed; all absent while none is.
struct ArmedRecordingIdentity {
  std::optional<std::string> sessionID;  // lower-case UUID text
  std::optional<std::uint64_t> operationGeneration;
  std::optional<double> armedUptime;  // seconds of host time
  bool operator==(const ArmedRecordingIdentity&) const = default;
};

// The recording a previous run left unfinished, as the launch found it: the session its marker
// names and the media its liveness record kept (absent without a record of that session).
struct UnfinishedPreviousRecording {
  std::string sessionID;
  std::optional<std::filesystem::path> screenMediaURL;
  std::optional<std::filesystem::path> cameraMediaURL;
};

// The facts of one stop step beyond its stage and outcome (the record's fields of the same name).
using RecordingTerminationSubstageDetails = RecordingTerminationSubstageRecord;

class RecordingTerminationLifecycle {
public:
  using MutationResult = RecordingTerminationMarkerStore::MutationResult;

  // What the hooks reach beyond the store and the monitor; the live value goes to the process's
  // clients, a test supplies its own.
  struct Services {
    std::function<bool()> isOutsideTestHost;
    std::function<void(const std::function<void(CrashScope&)>&)> configureCrashScope;
    std::function<double()> uptimeSeconds;
    std::function<TerminationDate()> now;
    std::function<TelemetryProperties()> buildInfo;  // "applicationVersion", "buildNumber"
    std::function<std::vector<RecordingTerminationSummaryEmitter::Sink>(TelemetryProperties extraProperties)>
        summarySinks;
    RecordingLivenessMonitor::TelemetrySink previousRecordingTelemetry;
    RecordingLivenessMonitor::EvidenceSink previousRecordingEvidence;
    std::function<std::filesystem::path()> livenessRecordURL;

    static Services live();
  };

  RecordingTerminationLifecycle(RecordingTerminationPersistenceCoordinator& coordinator,
                                RecordingLivenessMonitor& livenessMonitor, Services services);
  static RecordingTerminationLifecycle& shared();

  void armForRecording(const std::string& sessionID, std::int64_t attemptNumber, UnexpectedStreamStopMode mode,
                       RecordingAudioRoute route, bool microphoneRequested, bool systemAudioRequested,
                       bool cameraRequested, std::optional<std::uint64_t> operationGeneration,
                       const std::optional<std::filesystem::path>& screenMediaURL,
                       const std::optional<std::filesystem::path>& cameraMediaURL);
  MutationResult noteStopTokenAcquired(const std::optional<std::string>& sessionID, std::uint64_t generation);
  void updatePhase(RecordingTerminationPhase phase, const std::optional<std::string>& sessionID,
                   std::optional<std::uint64_t> generation);
  MutationResult recordSubstage(RecordingTerminationSubstage stage, RecordingTerminationSubstageOutcome outcome,
                                const std::optional<std::string>& sessionID, std::optional<std::uint64_t> generation,
                                const RecordingTerminationSubstageDetails& details = {});
  MutationResult persist(const RecordingTerminationTerminalPersistenceRequest& request);
  void completeRecording(const std::optional<std::string>& sessionID, std::optional<std::uint64_t> generation);
  void markTerminatingGracefully();
  // Once per launch, before any recording machinery exists. Answers the recording a valid marker
  // names, so its media can be recovered.
  std::optional<UnfinishedPreviousRecording> reconcilePreviousLaunch(bool crashedLastRun);

  ArmedRecordingIdentity armedIdentity() const;
  // The monitor the capture engine stamps.
  RecordingLivenessMonitor& livenessMonitor() const { return monitor_; }
  // The background report of a record replaced within this launch or found at launch, if any.
  std::optional<RecordingLivenessMonitor::ReportTask> lastLivenessReport() const;

  static std::optional<std::string> resolveCompletionSessionID(const std::optional<std::string>& callerID,
                                                               const std::optional<std::string>& armedID);

private:
  std::uint64_t elapsedMillisecondsSinceArming() const;

  RecordingTerminationPersistenceCoordinator& coordinator_;
  RecordingLivenessMonitor& monitor_;
  Services services_;
  mutable std::recursive_mutex lock_;
  ArmedRecordingIdentity armed_;
  std::optional<RecordingLivenessMonitor::ReportTask> lastLivenessReport_;
};

// What the recording controller holds to persist a stop's terminal outcome; a test injects its own.
struct RecordingTerminationTerminalPersistence {
  std::function<RecordingTerminationMarkerStore::MutationResult(const RecordingTerminationTerminalPersistenceRequest&)>
      persistRequest = persist;

  static RecordingTerminationMarkerStore::MutationResult persist(
      const RecordingTerminationTerminalPersistenceRequest& request);
};

}  // namespace qf
