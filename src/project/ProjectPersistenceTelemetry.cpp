/*
 * Reports how saving a project goes, as events handed to a capture callable. Each loaded project
 * opens a generation with its own epoch, and every save attempt takes a number from that
 * generation's single sequence when it starts. Consecutive autosave failures are gathered into one
 * episode, which yields at most one event when it opens and one when it ends, by recovery or with
 * the generation. Epoch and sequence let results that arrive late or out of order be recognised
 * and ignored. Manual saves are reported each time, and a successful one can also end an open
 * episode.
 */
#include "project/ProjectPersistenceTelemetry.h"

#include "telemetry/ProductAnalytics.h"

#include <algorithm>
#include <array>
#include <limits>

namespace qf {

namespace {

using T = ProjectPersistenceTelemetry;

// These limits hold per generation and fit together: a reported episode uses two events, one to
// open and one to close, so three episodes use all six. The third opens with 4 events spent, takes
// the fifth and leaves the sixth for its end.
constexpr int kMaxReportedEpisodes = 3;
// An episode is reported on opening only while its follow-up still fits in the event budget.
constexpr int kMaxEventsBeforeOpening = 4;
constexpr int kMaxEvents = 6;

// The table serves both directions, toString and writeStage. A stage without a row here would be
// reported with an empty name.
constexpr std::array kStages{std::pair{T::WriteStage::preflight, std::string_view("preflight")},
                             std::pair{T::WriteStage::historyValidation, std::string_view("history_validation")},
                             std::pair{T::WriteStage::historyExport, std::string_view("history_export")},
                             std::pair{T::WriteStage::documentWrite, std::string_view("document_write")},
                             std::pair{T::WriteStage::manifestUpdate, std::string_view("manifest_update")},
                             std::pair{T::WriteStage::audioReview, std::string_view("audio_review")},
                             std::pair{T::WriteStage::completed, std::string_view("completed")}};
constexpr std::array kCategories{std::pair{T::FailureDomainCategory::cocoa, std::string_view("cocoa")},
                                 std::pair{T::FailureDomainCategory::posix, std::string_view("posix")},
                                 std::pair{T::FailureDomainCategory::osStatus, std::string_view("os_status")},
                                 std::pair{T::FailureDomainCategory::avFoundation, std::string_view("av_foundation")},
                                 std::pair{T::FailureDomainCategory::persistencePolicy, std::string_view("persistence_policy")},
                                 std::pair{T::FailureDomainCategory::other, std::string_view("other")}};

// A value missing from the table gives an empty view, not an error.
template <class E, std::size_t N>
std::string_view rawName(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [e, name] : table)
    if (e == value) return name;
  return {};
}

template <class E, std::size_t N>
std::optional<E> fromRawName(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw) {
  for (const auto& [e, name] : table)
    if (name == raw) return e;
  return std::nullopt;
}

// The context is written last, so it replaces properties that have the same names.
Json withContext(Json properties, const T::ContextSnapshot& context) {
  properties["editor_funnel_schema_version"] = 1;
  properties["editor_session_id"] = context.editorSessionID;
  properties["recording_session_id"] = context.recordingSessionID;
  properties["project_id"] = context.projectID;
  return properties;
}

std::string lowercase(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so each character goes in as
  // unsigned char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

ProjectPersistenceTelemetry::Capture ProjectPersistenceTelemetry::productAnalytics() {
  return [](const std::string& event, const Json& properties) {
    ProductAnalytics::shared().capture(event, telemetryPropertiesFromJson(properties));
  };
}

// Both callables are used later without a check, so they must not be empty.
ProjectPersistenceTelemetry::ProjectPersistenceTelemetry(Capture capture, MakeID makeID)
    : capture_(std::move(capture)), makeID_(std::move(makeID)) {}

std::string_view T::toString(WriteStage stage) { return rawName(kStages, stage); }
std::string_view T::toString(FailureDomainCategory category) { return rawName(kCategories, category); }
std::string_view T::toString(GenerationEndReason reason) {
  switch (reason) {
    case GenerationEndReason::projectClosed: return "project_closed";
    case GenerationEndReason::projectSwitched: return "project_switched";
    case GenerationEndReason::projectRejected: return "project_rejected";
    case GenerationEndReason::savedAs: return "saved_as";
  }
  return {};
}
std::string_view T::toString(EpisodeReportKind kind) {
  switch (kind) {
    case EpisodeReportKind::firstFailure: return "first_failure";
    case EpisodeReportKind::recovered: return "recovered";
    case EpisodeReportKind::unresolved: return "unresolved";
  }
  return {};
}
std::optional<T::WriteStage> T::writeStage(std::string_view raw) { return fromRawName(kStages, raw); }
std::optional<T::FailureDomainCategory> T::failureDomainCategory(std::string_view raw) { return fromRawName(kCategories, raw); }

// The domain must match exactly; anything unlisted counts as other. The persistencePolicy category
// is not derived from a domain, so a caller has to choose it.
T::FailureDomainCategory T::categoryForDomain(std::string_view domain) {
  if (domain == "NSCocoaErrorDomain") return FailureDomainCategory::cocoa;
  // Our own file errors (the history's, the media layer's) carry the POSIX domain as "POSIX".
  if (domain == "NSPOSIXErrorDomain" || domain == "POSIX") return FailureDomainCategory::posix;
  if (domain == "NSOSStatusErrorDomain") return FailureDomainCategory::osStatus;
  if (domain == "AVFoundationErrorDomain") return FailureDomainCategory::avFoundation;
  return FailureDomainCategory::other;
}

// The previous generation ends first, so that its open episode is still reported with its own
// context. The fresh epoch separates two generations even if they share a load ID, and results of
// attempts begun before this call no longer match.
void T::beginGeneration(const Uuid& loadID, GenerationEndReason endingPreviousWith) {
  endGeneration(endingPreviousWith);
  ActiveGeneration generation;
  generation.loadID = loadID;
  generation.epoch = makeID_();
  activeGeneration_ = generation;
}

// This is more than a query: the first matching call stores the context and returns true, and
// later calls for the same load return false. Attempts begun earlier carry the context as it was
// before.
bool T::isCurrentLoad(const Uuid& loadID, const ContextSnapshot& context) {
  if (!activeGeneration_ || activeGeneration_->loadID != loadID || activeGeneration_->contextWasAdmitted) return false;
  activeGeneration_->context = context;
  activeGeneration_->contextWasAdmitted = true;
  return true;
}

// A late end for an earlier load must not close the generation of the project opened since.
void T::endGenerationIfCurrent(const Uuid& loadID, GenerationEndReason reason) {
  if (activeGeneration_ && activeGeneration_->loadID == loadID) endGeneration(reason);
}

void T::endGeneration(GenerationEndReason reason) {
  if (!activeGeneration_) return;
  auto& generation = *activeGeneration_;
  // Only an episode whose opening was reported gets a closing event, so there is no ending without
  // a beginning. This has to come before the reset, which destroys the episode.
  if (generation.episode && generation.episode->wasRemotelyReported && generation.remoteEventCount < kMaxEvents) {
    generation.remoteEventCount += 1;
    reportAutosaveIssue(EpisodeReportKind::unresolved, *generation.episode, Json{{"resolution", toString(reason)}});
  }
  activeGeneration_.reset();
}

// Manual saves and autosaves draw from the same counter, so the numbers give the order in which
// they started. At the maximum no number is handed out, because a wrapped one would look older
// than those already processed.
std::optional<std::uint64_t> T::claimAttemptSequence() {
  if (!activeGeneration_ || activeGeneration_->nextAttemptSequence == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return ++activeGeneration_->nextAttemptSequence;
}

// An attempt is returned even with no active generation; its end is still reported, but it cannot
// resolve an episode. Epoch and context are copied now, so switching projects during the save does
// not change what the attempt reports.
std::shared_ptr<T::ManualSaveAttempt> T::beginManualSave() {
  auto attempt = std::make_shared<ManualSaveAttempt>();
  attempt->sequence = claimAttemptSequence();
  attempt->attemptID = lowercase(makeID_().toString());
  if (activeGeneration_) {
    attempt->generationEpoch = activeGeneration_->epoch;
    attempt->context = activeGeneration_->context;
  }
  return attempt;
}

void T::finishManualSave(ManualSaveAttempt& attempt, SaveOutcome outcome, WriteStage stage, std::optional<Failure> failure,
                         std::optional<std::uint64_t> savedRevision, std::optional<std::uint64_t> currentRevision) {
  // An attempt is reported once; a second call for it does nothing, whatever its outcome.
  if (attempt.didFinish) return;
  attempt.didFinish = true;
  Json properties{{"project_persistence_schema_version", 1},
                  {"persistence_kind", "manual_save"},
                  {"save_attempt_id", attempt.attemptID},
                  {"outcome", outcome == SaveOutcome::succeeded ? "succeeded" : "failed"},
                  {"stage", toString(stage)},
                  {"acknowledgment_scope", "existing_save_result"}};
  if (outcome == SaveOutcome::failed) {
    // A failure that comes without details still gets a category and a code, so both properties
    // are present on every failed save.
    properties["error_domain_category"] = failure ? toString(failure->domainCategory) : "persistence_policy";
    properties["error_code"] = failure ? failure->code : 999;
  }
  // Reported before the generation is checked, so a save that finishes after its project was
  // closed is still counted, under its own context.
  capture_("project_save_completed", withContext(std::move(properties), attempt.context));

  if (outcome != SaveOutcome::succeeded || !savedRevision || !attempt.generationEpoch || !attempt.sequence) return;
  if (!activeGeneration_ || activeGeneration_->epoch != *attempt.generationEpoch) return;
  auto& generation = *activeGeneration_;
  // Raising the mark makes older autosave results void: once manual save 5 is processed, a failure
  // of autosave 4 arriving later is dropped by admitResult. The maximum keeps the mark from
  // falling when a newer autosave finished first.
  generation.latestProcessedSequence = std::max(generation.latestProcessedSequence, *attempt.sequence);
  // The episode stays open if the user edited during the save, or if the current revision is
  // unknown: an empty optional differs from the saved revision, which is set here.
  if (currentRevision != savedRevision || !generation.episode) return;
  resolveEpisode(*attempt.sequence, *savedRevision,
                 Json{{"recovery_source", "manual_save"},
                      {"recovery_scope", "current_revision_persisted"},
                      {"recovery_revision", *savedRevision},
                      {"current_revision_acknowledged", true}});
}

std::optional<T::AutosaveAttempt> T::beginAutosave(std::uint64_t revision) {
  if (!activeGeneration_) return std::nullopt;
  const auto sequence = claimAttemptSequence();
  if (!sequence) return std::nullopt;
  return AutosaveAttempt{revision, activeGeneration_->epoch, *sequence, activeGeneration_->context};
}

// Admits each result at most once and only in rising order, and moves the mark as it does so. With
// the mark at 3, results 2 and 3 are refused; 4 is accepted and becomes the new mark.
bool T::admitResult(const Uuid& epoch, std::uint64_t sequence) {
  if (!activeGeneration_ || activeGeneration_->epoch != epoch || sequence <= activeGeneration_->latestProcessedSequence) return false;
  activeGeneration_->latestProcessedSequence = sequence;
  return true;
}

void T::recordAutosaveResult(const AutosaveAttempt& attempt, WriteStage stage, Failure failure) {
  if (!admitResult(attempt.generationEpoch, attempt.sequence)) return;
  auto& generation = *activeGeneration_;
  if (generation.episode) {
    auto& episode = *generation.episode;
    // A further failure only updates the open episode and sends nothing. The revision is kept as a
    // maximum because recovery is measured against the highest one that failed.
    episode.latestFailedRevision = std::max(episode.latestFailedRevision, attempt.revision);
    episode.latestFailureSequence = attempt.sequence;
    if (episode.failureCount < std::numeric_limits<std::uint64_t>::max()) episode.failureCount += 1;
    episode.latestStage = stage;
    episode.latestFailure = failure;
    return;
  }
  // The choice is made once, at opening, and kept with the episode. An episode past the limits is
  // still tracked, but its end is not reported either.
  const bool report = generation.remoteEpisodeCount < kMaxReportedEpisodes && generation.remoteEventCount <= kMaxEventsBeforeOpening;
  generation.episode = FailureEpisode{makeID_(), attempt.context, attempt.revision, attempt.revision, attempt.sequence, 1, stage, failure, report};
  if (report) {
    generation.remoteEpisodeCount += 1;
    generation.remoteEventCount += 1;
    reportAutosaveIssue(EpisodeReportKind::firstFailure, *generation.episode, Json::object());
  }
}

// The result is admitted even when no episode is open, because moving the mark stops an older
// failure that arrives later from opening one.
void T::acknowledgeRevision(const AutosaveAttempt& attempt, std::uint64_t currentRevision) {
  if (!admitResult(attempt.generationEpoch, attempt.sequence)) return;
  if (!activeGeneration_->episode) return;
  // The editor may have moved on while the autosave ran. The episode can still end then, but the
  // event says that only the failed revision was persisted.
  const bool current = attempt.revision == currentRevision;
  resolveEpisode(attempt.sequence, attempt.revision,
                 Json{{"recovery_source", "autosave"},
                      {"recovery_scope", current ? "current_revision_persisted" : "failed_revision_persisted"},
                      {"recovery_revision", attempt.revision},
                      {"current_revision_acknowledged", current}});
}

// Both callers have made sure that a generation and an episode exist; neither is checked here.
void T::resolveEpisode(std::uint64_t sequence, std::uint64_t savedRevision, const Json& extra) {
  auto& generation = *activeGeneration_;
  const auto& episode = *generation.episode;
  // A save ends the episode only if it started no earlier than the latest failure and covers the
  // highest failed revision. After revision 12 failed at sequence 7, a save of revision 11 leaves
  // the episode open, and so does a manual save with sequence 6.
  if (sequence < episode.latestFailureSequence || savedRevision < episode.latestFailedRevision) return;
  if (episode.wasRemotelyReported && generation.remoteEventCount < kMaxEvents) {
    generation.remoteEventCount += 1;
    reportAutosaveIssue(EpisodeReportKind::recovered, episode, extra);
  }
  // The episode ends even when nothing was sent, so the next failure opens a new one with its own
  // ID. The reference above is invalid from here on.
  generation.episode.reset();
}

void T::reportAutosaveIssue(EpisodeReportKind kind, const FailureEpisode& episode, const Json& extraProperties) {
  Json properties{{"project_persistence_schema_version", 1},
                  {"persistence_kind", "autosave"},
                  {"autosave_episode_id", episode.id.toLowerString()},
                  {"outcome", toString(kind)},
                  {"stage", toString(episode.latestStage)},
                  {"first_failed_revision", episode.firstFailedRevision},
                  {"latest_failed_revision", episode.latestFailedRevision},
                  {"failure_count", episode.failureCount},
                  {"error_domain_category", toString(episode.latestFailure.domainCategory)},
                  {"error_code", episode.latestFailure.code}};
  // Extra properties are added after the common ones and replace any of the same name; the
  // episode's context then goes over both.
  for (const auto& [key, value] : extraProperties.items()) properties[key] = value;
  capture_("project_autosave_issue", withContext(std::move(properties), episode.context));
}

}  // namespace qf
