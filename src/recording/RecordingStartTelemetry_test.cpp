/*
 * Checks how one attempt to start a recording is described to logs, analytics and failure capture.
 * A start context becomes a property map, a plan turns an optional outcome into an event name and
 * added properties, and the report functions send such maps through hooks. The tests put a
 * recorder behind those hooks and read its reports by index, so the order of sending is checked as
 * well. Log lines are captured separately and compared as exact text.
 */
#include "recording/RecordingStartTelemetry.h"

#include "platform/system/Uuid.h"
#include "recording/testing/LogCapture.h"
#include "recording/testing/RecordingHookRecorder.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// The values follow the member order; of the three input flags only the camera is false. The
// session and route also appear in the expected log lines below, so change them together.
RecordingStartContext sampleContext() {
  return {"5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f", 3, true, false, true, "sck4_unified_runtime", true, true};
}

TEST(RecordingStartContext, MadeFreshPerAttemptWithItsProperties) {
  auto context = RecordingStartContext::make(2, true, false, true);
  // The attempt number is one above the first argument: 2 gives 3.
  EXPECT_EQ(context.attemptNumber, 3);
  EXPECT_EQ(context.selectedRoute, "sck4_unified_runtime");
  EXPECT_TRUE(context.builtWithStreamMicrophone);
  ASSERT_TRUE(Uuid::fromString(context.recordingSessionID));
  EXPECT_EQ(context.recordingSessionID, Uuid::fromString(context.recordingSessionID)->toLowerString());
  // Same arguments, different id: two attempts with equal settings stay apart in the reports.
  EXPECT_NE(context.recordingSessionID, RecordingStartContext::make(2, true, false, true).recordingSessionID);
  EXPECT_EQ(RecordingStartContext::make(0, false, false, false, false).selectedRoute, "runtime_fallback_multisession");

  auto other = sampleContext();
  other.attemptNumber = 4;
  EXPECT_NE(sampleContext(), other);

  TelemetryProperties expected{{"recording_session_id", "5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f"},
                               {"attempt_number", 3},
                               {"include_mic", true},
                               {"include_camera", false},
                               {"include_sys_audio", true},
                               {"selected_route", "sck4_unified_runtime"},
                               {"compiled_sck4", true},
                               {"runtime_macos15_or_later", true}};
  EXPECT_EQ(sampleContext().telemetryProperties(), expected);
}

TEST(RecordingStartTelemetryPlan, MakeAndItsProperties) {
  // Each plan lists the started flag, event name, stage, error domain, error code, clean-up result
  // and clean-up milliseconds. Empty braces stand for an absent value, and its key must then be
  // missing from the added map.
  struct Case {
    const char* name;
    std::optional<RecordingStartOutcome> outcome;
    RecordingStartTelemetryPlan plan;
    TelemetryProperties added;
  } cases[] = {
      {"no engine",
       std::nullopt,
       {false, "recording_start_failed", "screen_recorder_unavailable", {}, {}, {}, {}},
       {{"did_start", false}, {"telemetry_phase", "failed"}, {"failure_stage", "screen_recorder_unavailable"}}},
      {"code without stage",
       RecordingStartOutcome{false, {}, {}, 0, {}, {}},
       {false, "recording_start_failed", "screen_recorder_unavailable", {}, 0, {}, {}},
       {{"did_start", false},
        {"telemetry_phase", "failed"},
        {"failure_stage", "screen_recorder_unavailable"},
        {"error_code", 0}}},
      {"started drops failure facts",
       RecordingStartOutcome{true, "stream_start", "X", 5, "stopped", 12},
       {true, "recording_started", {}, {}, {}, {}, {}},
       {{"did_start", true}, {"telemetry_phase", "started"}}},
      {"failed with every fact",
       RecordingStartOutcome{false, "stream_start", "AVFoundationErrorDomain", -11800, "stream_stopped", 240},
       {false, "recording_start_failed", "stream_start", "AVFoundationErrorDomain", -11800, "stream_stopped", 240},
       {{"did_start", false},
        {"telemetry_phase", "failed"},
        {"failure_stage", "stream_start"},
        {"error_domain", "AVFoundationErrorDomain"},
        {"error_code", -11800},
        {"failed_start_cleanup", "stream_stopped"},
        {"failed_start_cleanup_elapsed_ms", 240}}},
  };
  // An error code of 0 counts as present and is reported, while a missing stage falls back to the
  // same text as having no outcome at all. A started outcome with a stage, domain X, code 5 and a
  // 12 ms clean-up loses them all and adds just two keys.
  for (const auto& c : cases) {
    auto plan = RecordingStartTelemetryPlan::make(c.outcome);
    EXPECT_EQ(plan, c.plan) << c.name;
    // Added keys replace ones already present; others are kept.
    auto properties = plan.addTelemetryProperties({{"did_start", "stale"}, {"kept", 1}});
    auto expected = c.added;
    expected["kept"] = 1;
    EXPECT_EQ(properties, expected) << c.name;
  }
}

// The button depends on the prompt as well as the position: 1 is cancel for one prompt and other
// for another. A position of -1 also gives other.
TEST(RecordingStartPrompt, ButtonsByPosition) {
  using B = RecordingStartPromptButton;
  EXPECT_EQ(recordingStartPromptButton(RecordingStartPrompt::inputPermissionDenied, 2), B::reportIssue);
  EXPECT_EQ(recordingStartPromptButton(RecordingStartPrompt::inputUnavailable, 0), B::continueWithout);
  EXPECT_EQ(recordingStartPromptButton(RecordingStartPrompt::accessibilityRequired, 1), B::cancel);
  EXPECT_EQ(recordingStartPromptButton(RecordingStartPrompt::lookLoadFailed, 1), B::other);
  EXPECT_EQ(recordingStartPromptButton(RecordingStartPrompt::cannotStartRecording, -1), B::other);
}

TEST(RecordingStartReports, BlockedAndPromptReportsCarryTheContext) {
  test::LogCapture log;
  test::RecordingHookRecorder recorder;
  auto hooks = recorder.hooks();
  auto context = sampleContext();

  reportStartBlocked(RecordingStartBlockReason::stopCleanupOwnsTransaction, context, hooks);
  reportStartPrompt(RecordingStartPrompt::inputUnavailable, "shown", std::nullopt, context, hooks);
  reportStartPrompt(RecordingStartPrompt::inputUnavailable, "dismissed", RecordingStartPromptButton::continueWithout,
                    context, hooks);

  // Three calls give six reports, two per call: an entry with a dotted name, then the analytics
  // event with underscores. Indexes 0 and 1 belong to the blocked start, 2 and 3 to the shown
  // prompt, 4 and 5 to the dismissed one.
  ASSERT_EQ(recorder.reports.size(), 6u);
  auto blocked = context.telemetryProperties();
  blocked["reason"] = "stop_cleanup_owns_transaction";
  EXPECT_EQ(recorder.reports[0].name, "recording.start_blocked");
  EXPECT_EQ(recorder.reports[0].message, "Recording start blocked");
  EXPECT_EQ(recorder.reports[0].properties, blocked);
  EXPECT_EQ(recorder.reports[1].kind, "analytics");
  EXPECT_EQ(recorder.reports[1].name, "recording_start_blocked");
  EXPECT_EQ(recorder.reports[1].properties, blocked);

  auto shown = context.telemetryProperties();
  shown["prompt"] = "input_unavailable";
  shown["phase"] = "shown";
  EXPECT_EQ(recorder.reports[2].name, "recording.start_prompt");
  EXPECT_EQ(recorder.reports[3].name, "recording_start_prompt");
  EXPECT_EQ(recorder.reports[3].properties, shown);  // no "button" before the alert is answered
  auto dismissed = shown;
  dismissed["phase"] = "dismissed";
  dismissed["button"] = "continue_without";
  EXPECT_EQ(recorder.reports[5].properties, dismissed);

  // One log line per call, although each call makes two reports. The line names only the session,
  // reason and route out of the larger map.
  auto blockedLines = log.linesWithTag("[RCA_PATH][REC_START_BLOCKED]");
  ASSERT_EQ(blockedLines.size(), 1u);
  EXPECT_EQ(blockedLines[0]["message"],
            "[RCA_PATH][REC_START_BLOCKED] session=5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f "
            "reason=stop_cleanup_owns_transaction route=sck4_unified_runtime");
  auto promptLines = log.linesWithTag("[RCA_PATH][REC_START_PROMPT]");
  ASSERT_EQ(promptLines.size(), 2u);
  // With no button the log line still says button=none, whereas the property map leaves the key
  // out.
  EXPECT_EQ(promptLines[0]["message"],
            "[RCA_PATH][REC_START_PROMPT] session=5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f prompt=input_unavailable "
            "phase=shown button=none");
  EXPECT_EQ(promptLines[0]["category"], "AppDelegate");
}

TEST(RecordingStartReports, OutcomeReportsAndCrashExemptions) {
  TelemetryProperties accepted{{"recording_session_id", "abc"}, {"recording_mode", "display"}};
  {
    test::RecordingHookRecorder recorder;
    // A successful start makes two reports, the context and then the acknowledgement; no analytics
    // event or start failure follows.
    reportStartOutcome(RecordingStartOutcome{true, {}, {}, {}, {}, {}}, accepted, std::nullopt, recorder.hooks());
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports[0].kind, "context");
    EXPECT_EQ(recorder.reports[0].name, "recording_start_outcome");
    EXPECT_EQ(recorder.reports[1].message, "Recording start acknowledged");
    EXPECT_EQ(recorder.reports[1].properties.at("did_start"), TelemetryValue(true));
  }
  {
    test::RecordingHookRecorder recorder;
    // A rejected start makes four reports in this order: context, rejection, analytics event,
    // start failure. The last has the error domain and code joined by a slash as its message, and
    // carries the same map the call returns.
    auto properties = reportStartOutcome(RecordingStartOutcome{false, "stream_start", "QuillframeScreenCaptureErrorDomain", -3902, {}, {}},
                                         accepted, std::nullopt, recorder.hooks());
    ASSERT_EQ(recorder.reports.size(), 4u);
    EXPECT_EQ(recorder.reports[1].message, "Recording start rejected");
    EXPECT_EQ(recorder.reports[2].kind, "analytics");
    EXPECT_EQ(recorder.reports[2].name, "recording_start_failed");
    EXPECT_EQ(recorder.reports[3].kind, "start_failure");
    EXPECT_EQ(recorder.reports[3].message, "QuillframeScreenCaptureErrorDomain/-3902");
    EXPECT_EQ(recorder.reports[3].properties, properties);
    EXPECT_EQ(properties.at("recording_mode"), TelemetryValue("display"));  // the accepted request's keys stay
  }

  // The stage alone exempts the first three cases. For camera preparation the error decides:
  // disabled or permission denied is not captured, an unavailable preferred device is, and so is a
  // missing error.
  struct Case {
    const char* stage;
    std::optional<CameraResourcePreparationError> error;
    bool captured;
  } cases[] = {
      {"window_target_resolution", std::nullopt, false},
      {"permissions", std::nullopt, false},
      {"stop_cleanup_in_progress", std::nullopt, false},
      {"camera_session_preparation", CameraResourcePreparationError::disabled, false},
      {"camera_session_preparation", CameraResourcePreparationError::permissionDenied, false},
      {"camera_session_preparation", CameraResourcePreparationError::preferredDeviceUnavailable, true},
      {"camera_session_preparation", std::nullopt, true},
      {"screen_recorder_unavailable", std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldCaptureRecordingStartFailure(c.stage, c.error), c.captured) << c.stage;
    test::RecordingHookRecorder recorder;
    reportStartOutcome(RecordingStartOutcome{false, c.stage, {}, {}, {}, {}}, accepted, c.error, recorder.hooks());
    // A start failure is sent last, so the kind of the final report tells whether there was one;
    // for an exempt stage the list ends with an earlier kind.
    EXPECT_EQ(recorder.reports.back().kind == "start_failure", c.captured) << c.stage;
  }
}

}  // namespace
}  // namespace qf
