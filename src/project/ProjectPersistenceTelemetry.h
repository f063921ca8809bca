/*
 * Follows saves through attempt objects: a caller takes one before writing and hands it back with
 * the result, so a late result can still be placed by generation and sequence. Autosave failures
 * gather in a single optional episode on the active generation, which closes when a high enough
 * revision is persisted or the generation ends. Manual saves share the same sequence and can close
 * that episode too. Without an active generation no autosave attempt is handed out, but manual
 * saves are still reported.
 */
#pragma once
// How saving a project goes, for reliability analytics: one event per finished manual save and,
// for autosaves, failure episodes with at most two events each, all within one generation (one
// editor load). Main thread only; events go synchronously to the sink.
#include "platform/system/Json.h"
#include "platform/system/Uuid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

class ProjectPersistenceTelemetry {
public:
  enum class WriteStage { preflight, historyValidation, historyExport, documentWrite, manifestUpdate, audioReview, completed };
  enum class FailureDomainCategory { cocoa, posix, osStatus, avFoundation, persistencePolicy, other };
  enum class GenerationEndReason { projectClosed, projectSwitched, projectRejected, savedAs };
  enum class SaveOutcome { succeeded, failed };
  enum class EpisodeReportKind { firstFailure, recovered, unresolved };

  struct ContextSnapshot {
    std::string editorSessionID = "unknown";
    std::string recordingSessionID = "unknown";
    std::string projectID = "unknown";
    bool operator==(const ContextSnapshot&) const = default;
  };

  struct Failure {
    FailureDomainCategory domainCategory = FailureDomainCategory::other;
    std::int64_t code = 0;
    bool operator==(const Failure&) const = default;
  };

  // latestFailedRevision is the bar a save must reach to close the episode: after failures at 5
  // and 7, saving 6 leaves it open and saving 8 closes it.
  struct FailureEpisode {
    Uuid id;
    ContextSnapshot context;
    std::uint64_t firstFailedRevision = 0;
    std::uint64_t latestFailedRevision = 0;
    std::uint64_t latestFailureSequence = 0;
    std::uint64_t failureCount = 0;
    WriteStage latestStage = WriteStage::preflight;
    Failure latestFailure;
    bool wasRemotelyReported = false;
  };

  struct AutosaveAttempt {
    std::uint64_t revision = 0;
    Uuid generationEpoch;
    std::uint64_t sequence = 0;
    ContextSnapshot context;
  };

  // Epoch and sequence are empty when the save began with no generation active; its context then
  // stays at the "unknown" defaults.
  struct ManualSaveAttempt {
    std::string attemptID;
    std::optional<Uuid> generationEpoch;
    std::optional<std::uint64_t> sequence;
    ContextSnapshot context;
    // Makes finishing idempotent: a second finishManualSave on the same attempt sends nothing,
    // which is why the attempt is shared and passed by mutable reference.
    bool didFinish = false;
  };

  using Capture = std::function<void(const std::string& event, const Json& properties)>;
  using MakeID = std::function<Uuid()>;

  // Events go to the shared product analytics unless a test passes its own sink.
  static Capture productAnalytics();
  explicit ProjectPersistenceTelemetry(Capture capture = productAnalytics(), MakeID makeID = [] { return Uuid::random(); });

  void beginGeneration(const Uuid& loadID, GenerationEndReason endingPreviousWith);
  // Not a pure query: the first call for the current load admits the context, which later events
  // carry, and a repeat with the same arguments returns false.
  bool isCurrentLoad(const Uuid& loadID, const ContextSnapshot& context);
  void endGenerationIfCurrent(const Uuid& loadID, GenerationEndReason reason);
  void endGeneration(GenerationEndReason reason);
  std::optional<std::uint64_t> claimAttemptSequence();

  std::shared_ptr<ManualSaveAttempt> beginManualSave();
  void finishManualSave(ManualSaveAttempt& attempt, SaveOutcome outcome, WriteStage stage, std::optional<Failure> failure,
                        std::optional<std::uint64_t> savedRevision, std::optional<std::uint64_t> currentRevision);
  std::optional<AutosaveAttempt> beginAutosave(std::uint64_t revision);
  void recordAutosaveResult(const AutosaveAttempt& attempt, WriteStage stage, Failure failure);
  // currentRevision may be ahead of the saved one; saving 8 while the editor is at 9 still
  // recovers the episode but reports the current revision as unacknowledged.
  void acknowledgeRevision(const AutosaveAttempt& attempt, std::uint64_t currentRevision);

  static std::string_view toString(WriteStage stage);
  static std::string_view toString(FailureDomainCategory category);
  static std::string_view toString(GenerationEndReason reason);
  static std::string_view toString(EpisodeReportKind kind);
  static std::optional<WriteStage> writeStage(std::string_view raw);
  static std::optional<FailureDomainCategory> failureDomainCategory(std::string_view raw);
  // Classifies an error domain: "NSCocoaErrorDomain", "NSPOSIXErrorDomain", "NSOSStatusErrorDomain",
  // "AVFoundationErrorDomain"; anything else is other.
  static FailureDomainCategory categoryForDomain(std::string_view domain);

private:
  struct ActiveGeneration {
    Uuid loadID;
    // Results are matched to a generation by this value, which attempts carry, and not by loadID.
    Uuid epoch;
    ContextSnapshot context;
    bool contextWasAdmitted = false;
    std::uint64_t nextAttemptSequence = 0;
    // Results with an older sequence are stale: once attempt 3 has failed, a late success of
    // attempt 2 changes nothing.
    std::uint64_t latestProcessedSequence = 0;
    int remoteEpisodeCount = 0;
    int remoteEventCount = 0;
    std::optional<FailureEpisode> episode;
  };

  void reportAutosaveIssue(EpisodeReportKind kind, const FailureEpisode& episode, const Json& extraProperties);
  // Takes the result of `attempt` into account when it is new for the current generation.
  bool admitResult(const Uuid& epoch, std::uint64_t sequence);
  // Takes a bare sequence and revision so that autosaves and manual saves can both close an
  // episode.
  void resolveEpisode(std::uint64_t sequence, std::uint64_t savedRevision, const Json& extra);

  Capture capture_;
  MakeID makeID_;
  std::optional<ActiveGeneration> activeGeneration_;
};

}  // namespace qf
