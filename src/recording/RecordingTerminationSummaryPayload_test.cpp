/*
 * Checks the summary payload first and then the code that sends it on. The payload tests build a
 * marker by hand, wrap it in a receipt and compare single keys of the two resulting maps, covering
 * absent values, odd orders and counts at their limit. The emitter tests cover how often each sink
 * is called, how tags become a crash report and how the maps are merged or put on a scope. The
 * small builders at the top set few fields, so each test states the values it depends on.
 */
#include "recording/RecordingTerminationSummaryEmitter.h"
#include "recording/RecordingTerminationSummaryPayload.h"

#include <gtest/gtest.h>

#include <limits>

namespace qf {
namespace {

using Stage = RecordingTerminationSubstage;
using Outcome = RecordingTerminationSubstageOutcome;
using Result = RecordingTerminationMarkerStore::MutationResult;

// Sets only the stage, outcome and time; source, counts and error fields stay as the record's
// defaults until a test fills them.
RecordingTerminationSubstageRecord step(Stage stage, Outcome outcome, std::uint64_t elapsed) {
  RecordingTerminationSubstageRecord record;
  record.stage = stage;
  record.outcome = outcome;
  record.elapsedMilliseconds = elapsed;
  return record;
}

RecordingTerminationReceipt receiptOf(RecordingTerminationMarker marker,
                                      RecordingTerminationTerminalOutcome outcome =
                                          RecordingTerminationTerminalOutcome::completed) {
  return {1, std::move(marker), outcome, 0};
}

// Sets no trail, no latest record and no first failure, so a test that needs steps must add them
// itself.
RecordingTerminationMarker bareMarker() {
  RecordingTerminationMarker marker;
  marker.recordingSessionID = "5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f";
  marker.recordingMode = UnexpectedStreamStopMode::area;
  marker.phase = RecordingTerminationPhase::finalizingManualStop;
  return marker;
}

TEST(RecordingTerminationSummaryPayload, ALiveStopWithoutStepsCarriesOnlyTheAlwaysPresentFacts) {
  auto marker = bareMarker();
  marker.operationGeneration = 4;
  marker.operatingSystem = RecordingTerminationOSContext{6, 1, 0};
  auto payload = RecordingTerminationSummaryPayload::build(receiptOf(marker), Result::written, std::nullopt);
  // The sum mirrors how the build fills the map: 16 plain facts, the 2 timing maps, 1 operation
  // generation and 3 system version numbers, 22 in all. A new unconditional property changes the
  // first term.
  EXPECT_EQ(payload.properties.size(), 16u + 2u + 1u + 3u);
  // The marker names no implementation, and the key is present all the same with its fallback
  // text.
  EXPECT_EQ(payload.properties.at("implementation_id"), TelemetryValue("legacy_or_unknown"));
  // With no steps the timing map is empty but still there.
  EXPECT_EQ(payload.properties.at("stage_elapsed_ms"), TelemetryValue(TelemetryProperties{}));
  EXPECT_EQ(payload.properties.at("operation_generation"), TelemetryValue(4));
  EXPECT_EQ(payload.properties.at("original_os_major"), TelemetryValue(6));
  EXPECT_EQ(payload.properties.at("recording_mode"), TelemetryValue("area"));
  // Compares the whole map, so an extra tag on a live stop, such as a relaunch or first-failure
  // one, would fail here.
  EXPECT_EQ(payload.crashReportTags, (TelemetryTags{{"recording_session_id", marker.recordingSessionID},
                                                    {"recording_termination_outcome", "completed"},
                                                    {"last_recording_phase", "finalizing_manual_stop"},
                                                    {"last_recording_substage", "none"},
                                                    {"recording_mode", "area"}}));
}

TEST(RecordingTerminationSummaryPayload, StepsGiveTimingsLatestWriterAndFirstFailure) {
  auto marker = bareMarker();
  auto writerEntered = step(Stage::writerFinishEntered, Outcome::entered, 100);
  auto writerReturned = step(Stage::writerFinishReturned, Outcome::failed, 160);
  writerReturned.writerState = RecordingTerminationWriterState::failed;
  writerReturned.errorCategory = RecordingTerminationErrorCategory::posix;
  writerReturned.errorCode = 28;
  auto captureEntered = step(Stage::captureStopEntered, Outcome::entered, 50);
  // Returns at 40 after entering at 50, so this pair must yield no duration.
  auto captureReturned = step(Stage::captureStopReturned, Outcome::completed, 40);  // earlier than entered
  auto micTail = step(Stage::tailAppendReturned, Outcome::completed, 60);
  micTail.source = RecordingTerminationAudioSource::microphone;
  // Already at the limit, so adding the 5 of the second record must stay there and not overflow.
  micTail.plannedSampleCount = std::numeric_limits<std::int64_t>::max();
  micTail.appendedMilliseconds = 20;
  // Copied after `appendedMilliseconds` was set, so both records carry 20 and the total is 40.
  auto micTail2 = micTail;
  micTail2.plannedSampleCount = 5;
  // A negative count adds nothing, and the first record has none, so the wait total is 0.
  micTail2.waitCount = -2;
  // Has the greatest time of the trail, yet must lose the last meaningful operation to the
  // writer's 160.
  auto terminal = step(Stage::terminalOutcome, Outcome::failed, 900);
  // The trail is deliberately not in time order, and `stopEntered` occurs twice. The terminal step
  // is last by position as well as by time, which makes it the latest substage.
  marker.substageRecords = {captureEntered, captureReturned, micTail, micTail2, writerEntered, writerReturned,
                            step(Stage::stopEntered, Outcome::entered, 10), step(Stage::stopEntered, Outcome::entered, 30),
                            terminal};
  marker.firstFailureSubstageRecord = writerReturned;  // no failure reason: "unknown"

  auto payload = RecordingTerminationSummaryPayload::build(receiptOf(marker, RecordingTerminationTerminalOutcome::failed),
                                                           Result::writeFailed, std::nullopt);
  const auto& p = payload.properties;
  EXPECT_EQ(p.at("receipt_persistence_result"), TelemetryValue("write_failed"));
  EXPECT_EQ(p.at("last_substage"), TelemetryValue("terminal_outcome")) << "no latest: the last of the trail";
  // Of the steps left after the terminal one is taken out, 160 is the greatest time.
  EXPECT_EQ(p.at("last_meaningful_operation"), TelemetryValue("writer_finish_returned"));
  EXPECT_EQ(p.at("operation_error_category"), TelemetryValue("posix"));
  EXPECT_EQ(p.at("writer_actual_state"), TelemetryValue("failed"));
  EXPECT_EQ(p.at("writer_error_code"), TelemetryValue(28));
  EXPECT_EQ(p.at("first_failure_reason"), TelemetryValue("unknown"));
  EXPECT_EQ(payload.crashReportTags.at("first_failure_reason"), "unknown");
  // The second `stopEntered` overwrites the first, so 30 remains and not 10.
  EXPECT_EQ(p.at("stage_elapsed_ms").dictionary()->at("stop_entered"), TelemetryValue(30));
  auto durations = *p.at("completed_stage_durations_ms").dictionary();
  // Only the writer's pair qualifies, 160 - 100 = 60. The capture pair runs backwards, and the
  // tail appends have a return but no entry.
  EXPECT_EQ(durations, (TelemetryProperties{{"writer_finish_returned", 60}}));
  EXPECT_EQ(p.at("microphone_planned_count"), TelemetryValue(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(p.at("microphone_wait_count"), TelemetryValue(0));
  EXPECT_EQ(p.at("microphone_appended_ms"), TelemetryValue(40));
  // No record has the system audio source, so its keys are absent and not zero.
  EXPECT_FALSE(p.contains("system_audio_planned_count"));

  // A terminal step alone is never the last meaningful operation.
  auto lone = bareMarker();
  lone.substageRecords = {terminal};
  lone.latestSubstageRecord = terminal;
  auto single = RecordingTerminationSummaryPayload::build(receiptOf(lone), Result::written, std::nullopt);
  // With the terminal step filtered out no candidate is left, while the latest substage still
  // names it.
  EXPECT_FALSE(single.properties.contains("last_meaningful_operation"));
  EXPECT_EQ(single.crashReportTags.at("last_recording_substage"), "terminal_outcome");
}

TEST(RecordingTerminationSummaryPayload, RelaunchContextAddsKindAndDisposition) {
  for (auto [kind, disposition] :
       {std::pair{RecordingTerminationKind::gracefulAppTerminationDuringRecording, "breadcrumb"},
        std::pair{RecordingTerminationKind::confirmedAppCrashDuringRecording, "incident"}}) {
    // The crash flag is true for both kinds, which shows that the disposition follows the kind
    // alone and that the flag is passed through as given.
    auto payload = RecordingTerminationSummaryPayload::build(
        receiptOf(bareMarker(), RecordingTerminationTerminalOutcome::failed), Result::written,
        RecordingTerminationRelaunchContext{kind, true, false});
    EXPECT_EQ(payload.properties.at("reported_from"), TelemetryValue("relaunch"));
    EXPECT_EQ(payload.properties.at("crashed_last_run"), TelemetryValue(true));
    EXPECT_EQ(payload.properties.at("build_changed"), TelemetryValue(false));
    EXPECT_EQ(payload.crashReportTags.at("recording_termination_crash_report_disposition"), disposition);
    EXPECT_EQ(payload.crashReportTags.at("recording_termination_kind"), toString(kind));
  }
}

TEST(RecordingTerminationSummaryEmitter, EachSinkOncePerSessionAndGeneration) {
  RecordingTerminationSummaryEmitter emitter;
  // Each sink adds its own identifier here, so the size counts deliveries over both sinks.
  std::vector<RecordingTerminationSummarySinkID> received;
  auto sinks = std::vector<RecordingTerminationSummaryEmitter::Sink>{
      {RecordingTerminationSummarySinkID::analytics,
       [&](const TelemetryProperties&, const TelemetryTags&) { received.push_back(RecordingTerminationSummarySinkID::analytics); }},
      {RecordingTerminationSummarySinkID::crashReporting, [&](const TelemetryProperties&, const TelemetryTags&) {
         received.push_back(RecordingTerminationSummarySinkID::crashReporting);
       }}};
  auto marker = bareMarker();
  // Left empty, since whether a sink is called depends here on the marker's session and
  // generation.
  RecordingTerminationSummaryPayload payload;
  emitter.emitSummary(payload, marker, sinks);
  emitter.emitSummary(payload, marker, sinks);
  EXPECT_EQ(received.size(), 2u) << "no generation: suppressed the second time";
  marker.operationGeneration = 0;
  emitter.emitSummary(payload, marker, sinks);
  EXPECT_EQ(received.size(), 4u) << "generation 0 differs from none";
  // A new generation reaches both sinks once more, and its repeat reaches neither: 4 + 2 = 6.
  marker.operationGeneration = 1;
  emitter.emitSummary(payload, marker, sinks);
  emitter.emitSummary(payload, marker, sinks);
  EXPECT_EQ(received.size(), 6u);
}

TEST(RecordingTerminationSummaryEmitter, CrashReportFormAndAnalyticsMerge) {
  // Empty tags show the fallbacks: a live stop, with the outcome and the failure reason both
  // unknown.
  EXPECT_EQ(stopTerminalCrashReport({}),
            (StopTerminalCrashReport{false, "Recording Stop reached a terminal outcome",
                                     {"recording-stop-terminal", "live", "live_terminal", "unknown", "unknown"}}));
  // A completed outcome makes a breadcrumb even though the disposition tag says incident.
  EXPECT_TRUE(stopTerminalCrashReport({{"recording_termination_outcome", "completed"},
                                       {"recording_termination_crash_report_disposition", "incident"}})
                  .isBreadcrumb);
  EXPECT_EQ(stopTerminalCrashReport({{"recording_termination_outcome", "failed"},
                                     {"recording_termination_crash_report_disposition", "breadcrumb"},
                                     {"recording_termination_reported_from", "relaunch"}})
                .message,
            "Previous recording termination reconciled");
  // Fixes the order of the fingerprint: the constant name, where it was reported from, the
  // termination kind, the outcome and the first failure reason. Another order would change how
  // reports are grouped.
  EXPECT_EQ(stopTerminalCrashReport({{"recording_termination_outcome", "failed"},
                                     {"recording_termination_reported_from", "relaunch"},
                                     {"recording_termination_kind", "unclean_termination_unknown"},
                                     {"first_failure_reason", "writer_failed"}})
                .fingerprint,
            (std::vector<std::string>{"recording-stop-terminal", "relaunch", "unclean_termination_unknown", "failed",
                                      "writer_failed"}));
  // On a key both maps have, the property wins over the tag ("failed", not "x"); a key that only
  // the tags have is added.
  EXPECT_EQ(stopTerminalAnalyticsProperties({{"terminal_outcome", "failed"}},
                                            {{"terminal_outcome", "x"}, {"main_thread_stall_count", "0"}}),
            (TelemetryProperties{{"terminal_outcome", "failed"}, {"main_thread_stall_count", "0"}}));
  CrashScope scope;
  // Tags go onto the scope one by one, while the properties are kept together under a single named
  // context.
  stopTerminalScopeConfiguration(scope, {{"a", 1}}, {{"t", "v"}});
  EXPECT_EQ(scope.tags.at("t"), "v");
  EXPECT_EQ(scope.contexts.at("recording_stop_terminal"), (TelemetryProperties{{"a", 1}}));
}

}  // namespace
}  // namespace qf
