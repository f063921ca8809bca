/*
 * Turns a recording's stop receipt into the two maps that analytics and crash reporting take. The
 * build step first picks the records that matter out of the marker: the latest, the last
 * meaningful one, the writer's and the first failure. It then fills the properties, and last the
 * tags, from those same picks, so the two maps agree with each other. The helpers choose records
 * by elapsed time or by position and add counts without overflow. The picks are raw pointers into
 * the receipt, which must stay alive and unchanged until both maps are filled.
 */
#include "recording/RecordingTerminationSummaryPayload.h"

#include <limits>
#include <vector>

namespace qf {
namespace {

using Record = RecordingTerminationSubstageRecord;
using Stage = RecordingTerminationSubstage;

// The candidate with the greatest elapsed time; the earliest wins a tie.
const Record* latestByElapsed(const std::vector<const Record*>& candidates) {
  // Stays null for an empty list, so callers test the result before using it.
  const Record* chosen = nullptr;
  for (const auto* candidate : candidates)
    if (!chosen || candidate->elapsedMilliseconds > chosen->elapsedMilliseconds) chosen = candidate;
  return chosen;
}

// Adds an optional count, taking a missing, zero or negative one as nothing. The callers start at
// 0, so the sum is never negative and `kMax - sum` cannot overflow. Comparing with that remaining
// room before adding avoids signed overflow, which is undefined. With the sum at kMax and a value
// of 5 the room is 0, so the result stays kMax.
std::int64_t addSigned(std::int64_t sum, const std::optional<std::int64_t>& value) {
  if (!value || *value <= 0) return sum;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  return *value > kMax - sum ? kMax : sum + *value;
}

// The same cap for unsigned values, where an unguarded sum would wrap round to a small number.
std::uint64_t addUnsigned(std::uint64_t sum, const std::optional<std::uint64_t>& value) {
  if (!value) return sum;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return *value > kMax - sum ? kMax : sum + *value;
}

// Picks by position, not by elapsed time: the scan runs to the end, so a repeated stage yields its
// last entry. Null when the stage does not occur. The result points into `records` and is valid
// only as long as that vector is.
const Record* lastWithStage(const std::vector<Record>& records, Stage stage) {
  const Record* found = nullptr;
  for (const auto& record : records)
    if (record.stage == stage) found = &record;
  return found;
}

}  // namespace

std::string_view toString(RecordingTerminationKind kind) {
  switch (kind) {
    case RecordingTerminationKind::confirmedAppCrashDuringRecording: return "confirmed_app_crash_during_recording";
    case RecordingTerminationKind::gracefulAppTerminationDuringRecording:
      return "graceful_app_termination_during_recording";
    case RecordingTerminationKind::uncleanTerminationUnknown: return "unclean_termination_unknown";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unclean_termination_unknown";
}

RecordingTerminationSummaryPayload RecordingTerminationSummaryPayload::build(
    const RecordingTerminationReceipt& receipt, RecordingTerminationMarkerStore::MutationResult receiptPersistenceResult,
    const std::optional<RecordingTerminationRelaunchContext>& relaunchContext) {
  const auto& marker = receipt.marker;
  // An empty vector with static lifetime lets both arms of the conditional be lvalues, so
  // `records` refers to the marker's own trail. A temporary here would make the conditional copy
  // the trail.
  static const std::vector<Record> kNone;
  const auto& records = marker.substageRecords ? *marker.substageRecords : kNone;

  // The stored latest record wins; without one, the last entry of the trail stands in, whatever
  // its elapsed time. Null when there is neither.
  const Record* latest = marker.latestSubstageRecord ? &*marker.latestSubstageRecord
                         : records.empty()           ? nullptr
                                                     : &records.back();
  // The first failure is added to the trail's records so that it counts even when the trail does
  // not hold it. If it is there twice, the tie rule picks the trail's entry.
  std::vector<const Record*> meaningful;
  for (const auto& record : records) meaningful.push_back(&record);
  if (marker.firstFailureSubstageRecord) meaningful.push_back(&*marker.firstFailureSubstageRecord);
  // The terminal step says that the stop ended, not what it was doing. Left in, a terminal record
  // at 900 ms would hide a writer step at 160 ms.
  std::erase_if(meaningful, [](const Record* record) { return record->stage == Stage::terminalOutcome; });
  const Record* lastMeaningful = latestByElapsed(meaningful);

  std::vector<const Record*> writerCandidates;
  for (const auto& record : records) writerCandidates.push_back(&record);
  if (marker.firstFailureSubstageRecord) writerCandidates.push_back(&*marker.firstFailureSubstageRecord);
  if (marker.latestSubstageRecord) writerCandidates.push_back(&*marker.latestSubstageRecord);
  // Only the writer's return is of interest here, so a writer that was entered but never returned
  // leaves `writer` null and the writer keys out.
  std::erase_if(writerCandidates, [](const Record* record) { return record->stage != Stage::writerFinishReturned; });
  const Record* writer = latestByElapsed(writerCandidates);
  const Record* firstFailure = marker.firstFailureSubstageRecord ? &*marker.firstFailureSubstageRecord : nullptr;

  RecordingTerminationSummaryPayload payload;
  auto& p = payload.properties;
  p["recording_termination_schema_version"] = std::int64_t{1};
  p["recording_session_id"] = marker.recordingSessionID;
  p["attempt_number"] = marker.attemptNumber;
  p["recording_mode"] = toString(marker.recordingMode);
  p["recording_route"] = toString(marker.recordingRoute);
  p["last_recording_phase"] = toString(marker.phase);
  p["terminal_outcome"] = toString(receipt.outcome);
  p["receipt_persistence_result"] = toString(receiptPersistenceResult);
  // Counts the records at hand; the flag after it tells whether the trail was cut. A marker
  // without that flag reports false.
  p["substage_count"] = static_cast<std::int64_t>(records.size());
  p["substage_records_truncated"] = marker.substageRecordsTruncated.value_or(false);
  p["original_app_version"] = marker.appVersion;
  p["original_build_number"] = marker.buildNumber;
  p["implementation_id"] = marker.implementationID ? toString(*marker.implementationID) : "legacy_or_unknown";
  p["microphone_requested"] = marker.microphoneRequested;
  p["system_audio_requested"] = marker.systemAudioRequested;
  p["camera_requested"] = marker.cameraRequested;

  TelemetryProperties stageElapsed;
  // Keyed by stage, so a repeated stage keeps the value of its last entry: 10 and then 30 leaves
  // 30. The map is written even when empty.
  for (const auto& record : records) stageElapsed[std::string(toString(record.stage))] = record.elapsedMilliseconds;
  p["stage_elapsed_ms"] = std::move(stageElapsed);
  static constexpr std::pair<Stage, Stage> kPairs[] = {
      {Stage::recoveryDrainEntered, Stage::recoveryDrainReturned},
      {Stage::outputRemovalEntered, Stage::outputRemovalReturned},
      {Stage::captureStopEntered, Stage::captureStopReturned},
      {Stage::tailAppendEntered, Stage::tailAppendReturned},
      {Stage::writerFinishEntered, Stage::writerFinishReturned},
      {Stage::projectCompletionEntered, Stage::projectCompletionReturned}};
  TelemetryProperties durations;
  for (const auto& [entered, returned] : kPairs) {
    const auto* start = lastWithStage(records, entered);
    const auto* end = lastWithStage(records, returned);
    // A duration needs both ends and must not be negative. Entered at 100 and returned at 160
    // gives 60 under the returned stage's name; entered at 50 and returned at 40 gives no entry.
    if (start && end && end->elapsedMilliseconds >= start->elapsedMilliseconds)
      durations[std::string(toString(returned))] = end->elapsedMilliseconds - start->elapsedMilliseconds;
  }
  p["completed_stage_durations_ms"] = std::move(durations);

  // Tests presence, not value, so generation 0 is still reported.
  if (marker.operationGeneration) p["operation_generation"] = *marker.operationGeneration;
  if (relaunchContext) {
    p["termination_kind"] = toString(relaunchContext->kind);
    p["crashed_last_run"] = relaunchContext->crashedLastRun;
    p["build_changed"] = relaunchContext->buildChanged;
    p["reported_from"] = "relaunch";
  }
  if (marker.operatingSystem) {
    p["original_os_major"] = marker.operatingSystem->majorVersion;
    p["original_os_minor"] = marker.operatingSystem->minorVersion;
    p["original_os_patch"] = marker.operatingSystem->patchVersion;
  }
  if (latest) {
    p["last_substage"] = toString(latest->stage);
    p["last_substage_outcome"] = toString(latest->outcome);
    p["last_substage_elapsed_ms"] = latest->elapsedMilliseconds;
    if (latest->waitCount) p["last_wait_count"] = *latest->waitCount;
    if (latest->plannedSampleCount) p["last_planned_count"] = *latest->plannedSampleCount;
    if (latest->appendedSampleCount) p["last_appended_count"] = *latest->appendedSampleCount;
    if (latest->failedSampleCount) p["last_failed_count"] = *latest->failedSampleCount;
  }
  if (lastMeaningful) {
    p["last_meaningful_operation"] = toString(lastMeaningful->stage);
    p["last_meaningful_operation_outcome"] = toString(lastMeaningful->outcome);
    if (lastMeaningful->errorCategory) p["operation_error_category"] = toString(*lastMeaningful->errorCategory);
    if (lastMeaningful->errorCode) p["operation_error_code"] = *lastMeaningful->errorCode;
  }
  if (writer) {
    if (writer->writerState) p["writer_actual_state"] = toString(*writer->writerState);
    if (writer->errorCategory) p["writer_error_category"] = toString(*writer->errorCategory);
    if (writer->errorCode) p["writer_error_code"] = *writer->errorCode;
  }
  // Declared outside the block because the tags below reuse it. It stays empty without a first
  // failure, while a failure that has no reason becomes "unknown".
  std::optional<std::string> firstFailureReason;
  if (firstFailure) {
    p["first_failure_stage"] = toString(firstFailure->stage);
    p["first_failure_outcome"] = toString(firstFailure->outcome);
    firstFailureReason = firstFailure->failureReason ? std::string(toString(*firstFailure->failureReason)) : "unknown";
    p["first_failure_reason"] = *firstFailureReason;
  }
  // Totals per audio source over the returned tail appends; other stages are passed over even if
  // they carry a source.
  for (auto [source, prefix] : {std::pair{RecordingTerminationAudioSource::microphone, "microphone"},
                                std::pair{RecordingTerminationAudioSource::systemAudio, "system_audio"}}) {
    bool any = false;
    std::int64_t planned = 0, appended = 0, failed = 0, waits = 0;
    std::uint64_t milliseconds = 0;
    for (const auto& record : records) {
      if (record.source != source || record.stage != Stage::tailAppendReturned) continue;
      any = true;
      planned = addSigned(planned, record.plannedSampleCount);
      appended = addSigned(appended, record.appendedSampleCount);
      failed = addSigned(failed, record.failedSampleCount);
      waits = addSigned(waits, record.waitCount);
      milliseconds = addUnsigned(milliseconds, record.appendedMilliseconds);
    }
    // A source without such a record gets no keys at all, so a reported 0 means that a tail append
    // returned and nothing was counted.
    if (!any) continue;
    std::string key(prefix);
    p[key + "_planned_count"] = planned;
    p[key + "_appended_count"] = appended;
    p[key + "_failed_count"] = failed;
    p[key + "_wait_count"] = waits;
    p[key + "_appended_ms"] = milliseconds;
  }

  auto& tags = payload.crashReportTags;
  tags["recording_session_id"] = marker.recordingSessionID;
  tags["recording_termination_outcome"] = toString(receipt.outcome);
  tags["last_recording_phase"] = toString(marker.phase);
  // Unlike the property, which is left out, this tag is present even without a record.
  tags["last_recording_substage"] = latest ? std::string(toString(latest->stage)) : "none";
  tags["recording_mode"] = toString(marker.recordingMode);
  if (firstFailureReason) tags["first_failure_reason"] = *firstFailureReason;
  if (relaunchContext) {
    tags["recording_termination_kind"] = toString(relaunchContext->kind);
    tags["recording_termination_reported_from"] = "relaunch";
    // Only a graceful termination is a breadcrumb; a confirmed crash and an unknown ending both
    // count as incidents.
    tags["recording_termination_crash_report_disposition"] =
        relaunchContext->kind == RecordingTerminationKind::gracefulAppTerminationDuringRecording ? "breadcrumb"
                                                                                                 : "incident";
  }
  return payload;
}

}  // namespace qf
