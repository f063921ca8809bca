/*
 * Runs a real reporter against an HTTP server on the loopback interface and checks the JSON that
 * arrives, so filtering, scope merging and sending are tested together. The fixture starts one
 * reporter per test, and its helpers flush before reading the server's requests, which is why
 * tests capture first and then collect the events. Tests of the option builder and of the scope
 * helpers need no server and work on plain values or a bare CrashScope. The largest test captures
 * the catalogue of typed events in a fixed order and compares them by position.
 */
#include "telemetry/CrashReporting.h"

#include "telemetry/ExportVolumeClassAttempt.h"
#include "telemetry/testing/LoopbackHttpServer.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::LoopbackHttpServer;
using test::TempDir;

// Passed explicitly so that a disabling variable set in the shell that runs the tests cannot
// switch the reporter off.
const Environment kPlainEnvironment{{"PATH", "/usr/bin"}};

// GoogleTest builds a new fixture for each test, so breadcrumbs, scope and received requests do
// not carry over from one test to the next.
class CrashReportingTest : public ::testing::Test {
protected:
  void SetUp() override { reporting.start(configuration(), kPlainEnvironment); }

  // Also used by tests that start a second reporter, which then talks to the same server and crash
  // folder as the fixture's own.
  CrashReporting::Configuration configuration() const {
    CrashReporting::Configuration configuration;
    configuration.options.endpoint = server.url("/events");
    configuration.options.key = "qfot_test";
    configuration.options.releaseName = "com.quillframe.Quillframe@0.1.0+1";
    configuration.crashFolder = folder.path();
    // Keeps the reporter from installing its crash handler in the test process.
    configuration.installCrashHandler = false;
    return configuration;
  }

  // Every event the server received so far, in order.
  std::vector<Json> events() {
    // Has to come before the requests are read, since captured events may still be waiting to be
    // sent. A failed flush is reported here, which explains a later mismatch in the count.
    EXPECT_TRUE(reporting.flush());
    std::vector<Json> result;
    for (const auto& request : server.requests()) result.push_back(request.json());
    return result;
  }

  Json onlyEvent() {
    auto all = events();
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and so cannot be
    // used in a function that returns one. The line below therefore has to cope with an empty
    // list.
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Json() : all.back();
  }

  // Members are destroyed in reverse order, so the reporter goes first, while the server and the
  // folder it was configured with still exist. Moving it above them would break that.
  TempDir folder;
  LoopbackHttpServer server;
  CrashReporting reporting;
};

TEST_F(CrashReportingTest, NothingHappensBeforeStartOrWhileDisabled) {
  // The first pass uses a reporter that was not started, the second one that was started with the
  // disabling variable set. Both must behave the same.
  for (bool disabled : {false, true}) {
    CrashReporting silent;
    if (disabled) {
      silent.start(configuration(), {{"PATH", "/usr/bin"}, {std::string(kTelemetryDisabledVariable), "1"}});
      EXPECT_FALSE(silent.isEnabled());
    }
    silent.addBreadcrumb("ui", "clicked");
    silent.captureTypedEvent(CrashLevel::error, "Something failed", "something_failed", {});
    silent.configureScope([](CrashScope& scope) { scope.setTag("a", "b"); });
    // Covers an event with its own isEnabled check, next to the plain typed event above.
    silent.captureLayoutEditFailure("apply", "invalid", {});
    EXPECT_TRUE(silent.breadcrumbs().empty());
    EXPECT_EQ(silent.pendingEventCount(), 0u);
    // With nothing to send, flush must report success rather than a failure.
    EXPECT_TRUE(silent.flush());
  }
  // The silent reporters that were started point at this same server, so an empty list shows that
  // nothing of theirs got out. The fixture's own reporter captured nothing in this test.
  EXPECT_TRUE(events().empty());
}

TEST_F(CrashReportingTest, BreadcrumbsAreFilteredScrubbedAndAttached) {
  // Mixes the cases in one breadcrumb: a quoted name and a path in the message, two keys that must
  // be dropped, a number that must survive, and a harmless key whose value contains quoted text.
  reporting.addBreadcrumb("recording", "saved the file 'Plan' to /home/ann/x.mov",
                          TelemetryProperties{{"typed_text", "hello"}, {"windowTitle", "Bank"}, {"frame_count", 12},
                                              {"label", "\"private\""}});
  reporting.addBreadcrumb("ui", "plain");
  auto kept = reporting.breadcrumbs();
  // ASSERT stops the test here, because indexing a shorter list below would be undefined
  // behaviour.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].level, CrashLevel::info);
  EXPECT_EQ(kept[0].message, "saved the file [redacted] to [redacted]");
  // Key filter at capture, then the strict hook: quoted text goes too.
  EXPECT_EQ(kept[0].data, (TelemetryProperties{{"frame_count", 12}, {"label", "[redacted]"}}));
  // A breadcrumb added without data keeps it absent, which is different from an empty set and is
  // checked again in the JSON below.
  EXPECT_EQ(kept[1].data, std::nullopt);

  reporting.captureTypedEvent(CrashLevel::warning, "Something happened", "something", {});
  auto event = onlyEvent();
  ASSERT_EQ(event["breadcrumbs"].size(), 2u);
  // The event must carry the breadcrumb as already filtered, with the two dropped keys still gone
  // after sending.
  EXPECT_EQ(event["breadcrumbs"][0]["data"], (Json{{"frame_count", 12}, {"label", "[redacted]"}}));
  EXPECT_FALSE(event["breadcrumbs"][1].contains("data"));
}

TEST_F(CrashReportingTest, TheBreadcrumbRingIsBounded) {
  // Adds 150 breadcrumbs to a ring that keeps 100. Steps 0 to 49 are pushed out, so the oldest one
  // left is step 50 and the newest is step 149.
  for (int i = 0; i < 150; ++i) reporting.addBreadcrumb("loop", "step " + std::to_string(i));
  auto kept = reporting.breadcrumbs();
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front().message, "step 50");
  EXPECT_EQ(kept.back().message, "step 149");
}

TEST_F(CrashReportingTest, TypedEventFollowsTheRecipeAndItsTagsStayWithIt) {
  // The value is given before the key. This tag goes to the process-wide scope, so both events
  // below must have it.
  reporting.configureScope([](CrashScope& scope) { CrashReporting::setTag(scope, "on", "kill_switches_active"); });
  // The message contains a path on purpose, to show that typed event messages are scrubbed as
  // well. The two extra parts must follow the event kind in the fingerprint in the given order.
  reporting.captureTypedEvent(CrashLevel::error, "Export failed at /home/ann/a.mp4", "export_failed", {"writer", "-11800"},
                              [](CrashScope& scope) {
                                scope.setTag("failure_stage", "writer");
                                scope.setContext("export_failure", {{"path_kind", "local"}});
                              });
  // Captured without a block, so a tag or context left over from the first event would show up
  // here.
  reporting.captureTypedEvent(CrashLevel::info, "Next", "next", {});
  auto all = events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["level"], "error");
  EXPECT_EQ(all[0]["message"]["formatted"], "Export failed at [redacted]");
  EXPECT_EQ(all[0]["fingerprint"], (Json{"quillframe", "export_failed", "writer", "-11800"}));
  EXPECT_EQ(all[0]["tags"]["failure_stage"], "writer");
  EXPECT_EQ(all[0]["tags"]["kill_switches_active"], "on");
  EXPECT_EQ(all[0]["contexts"]["export_failure"], (Json{{"path_kind", "local"}}));
  EXPECT_EQ(all[0]["release"], "com.quillframe.Quillframe@0.1.0+1");
  EXPECT_EQ(all[0]["environment"], "production");
  // The header is built from the key set in configuration().
  EXPECT_EQ(server.requests()[0].headers["authorization"], "Bearer qfot_test");
  // The block changed a copy: neither the next event nor the process-wide scope has its entries.
  EXPECT_FALSE(all[1]["tags"].contains("failure_stage"));
  // An event may arrive with no contexts member at all; value() supplies an empty object so that
  // the check works in both cases.
  EXPECT_FALSE(all[1].value("contexts", Json::object()).contains("export_failure"));
  EXPECT_EQ(all[1]["tags"]["kill_switches_active"], "on");
  EXPECT_FALSE(reporting.currentScope().tags.contains("failure_stage"));
}

TEST_F(CrashReportingTest, StartStampsTheReleaseTags) {
  // These tags are put in place by start() in SetUp; the test sets none itself. The values depend
  // on the machine, so only their presence and the relation between the two system versions are
  // checked.
  auto tags = reporting.currentScope().tags;
  for (auto key : {"app_version", "build_number", "release_commit", "macos_version", "macos_major"})
    EXPECT_TRUE(tags.contains(key)) << key;
  // The added dot makes the match cover the whole major number: "14." fits "14.6.1", while a wrong
  // major of "1" would give "1." and fail.
  EXPECT_TRUE(tags.at("macos_version").starts_with(tags.at("macos_major") + "."));

  // A bare scope with fixed arguments makes exact values testable, apart from the commit, which is
  // read from the bundle.
  CrashScope scope;
  CrashReporting::setReleaseTags(scope, "1.4.2", "unknown", "14.6.1", 14);
  EXPECT_EQ(scope.tags.at("app_version"), "1.4.2");
  EXPECT_EQ(scope.tags.at("build_number"), "unknown");
  EXPECT_EQ(scope.tags.at("macos_version"), "14.6.1");
  EXPECT_EQ(scope.tags.at("macos_major"), "14");
}

// The name is built as application id, "@", version, "+", build number. If one of the three is
// missing or not a string there is no name at all, rather than one with a gap.
TEST(CrashReportingOptions, ReleaseNameNeedsAllThreeInfoStrings) {
  auto full = CrashReporting::configureOptions(TelemetryProperties{
      {"applicationID", "com.quillframe.Quillframe"}, {"applicationVersion", "1.4.2"},
      {"buildNumber", "187"}});
  EXPECT_EQ(full.releaseName, "com.quillframe.Quillframe@1.4.2+187");
  EXPECT_EQ(full.environment, "production");
  EXPECT_DOUBLE_EQ(full.tracesSampleRate, 0.9);
  EXPECT_FALSE(full.sendDefaultPii);
  auto missing = CrashReporting::configureOptions(
      TelemetryProperties{{"applicationID", "com.quillframe.Quillframe"}, {"applicationVersion", "1.4.2"}});
  EXPECT_EQ(missing.releaseName, std::nullopt);
  // The build number is present but is the integer 187, which must count as missing and not be
  // converted to text.
  auto notString = CrashReporting::configureOptions(TelemetryProperties{
      {"applicationID", "com.quillframe.Quillframe"}, {"applicationVersion", "1.4.2"},
      {"buildNumber", 187}});
  EXPECT_EQ(notString.releaseName, std::nullopt);
  // No bundle information at all gives the same result as incomplete information.
  EXPECT_EQ(CrashReporting::configureOptions(std::nullopt).releaseName, std::nullopt);
}

TEST_F(CrashReportingTest, RecordingContextIsSetChangedAndCleared) {
  // Sets the whole context with phase "starting" and then changes the phase alone. The event must
  // show "recording" in both tag and context, with session, mode and route untouched.
  reporting.configureScope([](CrashScope& scope) {
    CrashReporting::setRecordingContext(scope, "rec-1", "starting", "window", "screen_capture_kit");
    CrashReporting::setRecordingPhase(scope, "recording");
  });
  reporting.captureTypedEvent(CrashLevel::info, "During", "during", {});
  // Clears between the two captures. The first event must still have the recording entries, which
  // shows that it took its scope at the time of capture and not at the time of sending.
  reporting.configureScope([](CrashScope& scope) { CrashReporting::clearRecordingContext(scope); });
  reporting.captureTypedEvent(CrashLevel::info, "After", "after", {});
  auto all = events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["tags"]["recording_in_progress"], "true");
  EXPECT_EQ(all[0]["tags"]["recording_session_id"], "rec-1");
  EXPECT_EQ(all[0]["tags"]["recording_phase"], "recording");
  EXPECT_EQ(all[0]["contexts"]["recording_correlation"],
            (Json{{"recording_session_id", "rec-1"}, {"recording_mode", "window"}, {"recording_route", "screen_capture_kit"}}));
  EXPECT_EQ(all[0]["contexts"]["recording_phase"], (Json{{"recording_phase", "recording"}}));
  for (auto key : {"recording_in_progress", "recording_session_id", "recording_phase"})
    EXPECT_FALSE(all[1]["tags"].contains(key)) << key;
  EXPECT_FALSE(all[1].value("contexts", Json::object()).contains("recording_correlation"));
  EXPECT_FALSE(all[1].value("contexts", Json::object()).contains("recording_phase"));

  // On an empty scope a phase change may add just its own tag and context; it must not mark a
  // recording as in progress or invent a session.
  CrashScope phaseOnly;
  CrashReporting::setRecordingPhase(phaseOnly, "finishing");
  EXPECT_EQ(phaseOnly.tags, (TelemetryTags{{"recording_phase", "finishing"}}));
  EXPECT_EQ(phaseOnly.contexts.size(), 1u);
}

TEST(CrashReportingScope, VolumeClassIsWrittenOnlyForTheCurrentAttempt) {
  // The holder is shared by the whole process, so this test sets the attempt it needs itself and
  // clears it again before the end.
  auto& holder = ExportVolumeClassAttempt::shared();
  CrashScope scope;
  holder.set("attempt-b");
  // "attempt-a" is not the current attempt, so its late answer must leave no tag.
  CrashReporting::applyExportDestinationVolumeClass(scope, "attempt-a", "external");
  EXPECT_FALSE(scope.tags.contains("export_destination_volume_class"));
  CrashReporting::applyExportDestinationVolumeClass(scope, "attempt-b", "network");
  EXPECT_EQ(scope.tags.at("export_destination_volume_class"), "network");
  holder.clear();
  // The id was right a moment ago, but the holder is now empty. The call must neither write
  // "local" nor remove the earlier "network".
  CrashReporting::applyExportDestinationVolumeClass(scope, "attempt-b", "local");
  EXPECT_EQ(scope.tags.at("export_destination_volume_class"), "network");
  CrashReporting::clearExportDestinationVolumeClass(scope);
  EXPECT_TRUE(scope.tags.empty());
}

// Puts in one entry for each clear call plus an unrelated tag, "keep". Exactly that tag must be
// left at the end, so a call that removes too much or too little fails.
TEST(CrashReportingScope, ClearingRemovesOnlyItsOwnEntries) {
  CrashScope scope;
  scope.setTag("export_attempt_id", "e-1");
  scope.setContext("export_correlation", {{"a", 1}});
  scope.setContext("capture_geometry", {{"w", 1}});
  scope.setContext("diagnostics_export", {{"d", 1}});
  scope.setTag("keep", "yes");
  CrashReporting::clearExportContext(scope);
  CrashReporting::clearCaptureGeometry(scope);
  CrashReporting::clearDiagnosticsExportContext(scope);
  CrashReporting::clearRecordingContext(scope);  // nothing of it present: no effect
  EXPECT_EQ(scope.tags, (TelemetryTags{{"keep", "yes"}}));
  EXPECT_TRUE(scope.contexts.empty());

  CrashScope payloadScope;
  // The payload is filled by position: error category, code, properties, tags. The empty tags show
  // that the helper does not turn category and code into tags of its own.
  CrashReporting::applyUnexpectedStreamStopScope(payloadScope, {"stream", -3821, {{"phase", "recording"}}, {}});
  EXPECT_TRUE(payloadScope.tags.empty());
  EXPECT_EQ(payloadScope.contexts.at("unexpected_stream_stop"), (TelemetryProperties{{"phase", "recording"}}));
}

// The catalogue of typed events, as the server receives them.
TEST_F(CrashReportingTest, TypedEventsCarryTheirLevelFingerprintTagsAndContext) {
  // The checks below find events by their position in this sequence, so a capture inserted in the
  // middle shifts the indexes after it. New ones are easiest to add just before the last capture,
  // along with a row in the expected table.
  reporting.captureMicrophoneCallbackRecovery("ignored", {{"recovery_outcome", "callbacks_resumed"}}, {{"route", "mic"}});
  // Empty properties lead to the outcome "unknown" and therefore to a warning, in contrast to the
  // info level of the capture above.
  reporting.captureMicrophoneCallbackRecovery("ignored", {}, {});
  // Gives the outcome but no stage, so the fingerprint must hold "unknown" in the stage position
  // and "timed_out" after it.
  reporting.captureMicrophoneRecoveryLatePhysicalUpdate("ignored", {{"late_update_outcome", "timed_out"}}, {});
  reporting.captureMicrophoneRecoveryLateCleanup("ignored", {{"late_cleanup_outcome", "succeeded"}}, {});
  // By position: writer session started, frames appended, recording mode, fallback attempted,
  // target tags. No session and 0 frames must choose the error kind.
  reporting.captureVideoLaneIssue({false, 0, "window", true, {{"recording_mode", "window"}}}, {{"frames", 0}});
  // A single frame is enough for the other kind, even though the writer session flag is false.
  reporting.captureVideoLaneIssue({false, 1, "window", false, {}}, {});
  // The first two ids are strings and become tags; project_id is a number, to show that it does
  // not.
  reporting.captureExportAudioAnomaly("sampled_source_signal_lost",
                                      {{"export_attempt_id", "e-1"}, {"recording_session_id", "r-1"}, {"project_id", 7}});
  reporting.capturePreviewRendererFallback("gpu_lost", std::nullopt, {{"file_path", "/x"}, {"frames", 3}});
  reporting.captureGIFConversionFailure({"NSCocoaErrorDomain", 4}, {{"export_attempt_id", "e-2"}},
                                        {{"gif_frame_reason", "missing_image"}});
  reporting.captureSoftwareUpdateFailure(
      {SoftwareUpdateFailureStage::download, "network", -1009, {{"http_status", 503}}, {{"update_stage", "download"}}});
  reporting.captureUnexpectedStreamStop({"stream", -3821, {{"phase", "recording"}}, {{"stop_phase", "recording"}}});
  reporting.captureLayoutEditFailure("apply", "missing_section", {{"note", "from /home/ann"}});
  reporting.captureDiagnosticsExportLimitations({{"skipped", 2}});
  reporting.captureRecordingAudioSilence("sampled_microphone_digital_zero", {{"windows", 4}});
  reporting.captureGIFTimelineAnomaly("short", {{"export_attempt_id", "e-3"}});
  reporting.captureMicrophoneCaptureIncomplete("no_samples", {{"recording_session_id", "r-2"}});
  reporting.captureMicrophoneCallbackStall("ignored", {{"age_ms", 900}}, {{"stall", "yes"}});
  // Has no tags of its own and serves as the probe at the end: a tag found on it must have leaked
  // from one of the events before it.
  reporting.captureTypedEvent(CrashLevel::info, "Last", "last", {});

  auto all = events();
  // Seventeen catalogue events and the probe. ASSERT guards the indexing that follows.
  ASSERT_EQ(all.size(), 18u);
  struct Expected {
    const char* level;
    Json fingerprint;
  };
  // One row per capture above, in the same order; the probe has none. Each fingerprint starts with
  // the common element added by captureTypedEvent, then the event kind, then the parts chosen by
  // the method.
  const Expected expected[] = {
      {"info", {"quillframe", "microphone_callback_recovery", "callbacks_resumed"}},
      {"warning", {"quillframe", "microphone_callback_recovery", "unknown"}},
      {"warning", {"quillframe", "microphone_recovery_late_physical_update", "unknown", "timed_out"}},
      {"info", {"quillframe", "microphone_recovery_late_cleanup", "succeeded"}},
      {"error", {"quillframe", "recording_no_video_frames", "window", "fallback_attempted"}},
      {"warning", {"quillframe", "window_capture_recovered_with_display_crop", "window", "fallback_not_attempted"}},
      {"warning", {"quillframe", "export_audio_signal_sample_anomaly", "sampled_source_signal_lost"}},
      {"error", {"quillframe", "preview_renderer_fallback", "gpu_lost", "none"}},
      {"error", {"quillframe", "gif_conversion_failure", "NSCocoaErrorDomain", "4"}},
      {"error", {"quillframe", "software_update_failure", "download", "network", "-1009"}},
      {"error", {"quillframe", "unexpected_scstream_stop", "stream", "-3821"}},
      {"warning", {"quillframe", "layout_edit_failed", "apply", "missing_section"}},
      {"warning", {"quillframe", "diagnostics_export", "partial_bundle"}},
      {"warning", {"quillframe", "audio_signal_sample_anomaly", "sampled_microphone_digital_zero"}},
      {"warning", {"quillframe", "gif_intermediate_timeline_anomaly", "short"}},
      {"warning", {"quillframe", "microphone_capture_incomplete", "no_samples"}},
      {"warning", {"quillframe", "microphone_callback_stall", "callback_liveness"}},
  };
  // The index is printed on failure because the comparison alone would not say which event was
  // wrong.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(all[i]["level"], expected[i].level) << i;
    EXPECT_EQ(all[i]["fingerprint"], expected[i].fingerprint) << i;
  }

  EXPECT_EQ(all[0]["message"]["formatted"], "Microphone callback recovery completed");
  EXPECT_EQ(all[0]["tags"]["route"], "mic");
  EXPECT_EQ(all[0]["contexts"]["microphone_callback_recovery"], (Json{{"recovery_outcome", "callbacks_resumed"}}));
  EXPECT_EQ(all[4]["message"]["formatted"], "Recording captured no video frames");
  EXPECT_EQ(all[4]["tags"]["recording_mode"], "window");
  EXPECT_EQ(all[4]["contexts"]["recording_video_lane"], (Json{{"frames", 0}}));
  EXPECT_EQ(all[5]["message"]["formatted"], "Window capture recovered with display crop after no screen frames");
  // A context value that is not a string becomes no tag, but stays in the context.
  EXPECT_EQ(all[6]["tags"]["export_attempt_id"], "e-1");
  EXPECT_EQ(all[6]["tags"]["recording_session_id"], "r-1");
  EXPECT_FALSE(all[6]["tags"].contains("project_id"));
  EXPECT_EQ(all[6]["contexts"]["export_audio_signal"]["project_id"], 7);
  EXPECT_EQ(all[7]["tags"]["preview_renderer_fallback_reason"], "gpu_lost");
  // No error kind was passed, so the tag must be absent although the fingerprint says "none".
  EXPECT_FALSE(all[7]["tags"].contains("preview_renderer_error_kind"));
  // The file_path entry must be gone completely, while the harmless number stays.
  EXPECT_EQ(all[7]["contexts"]["preview_renderer"], (Json{{"frames", 3}}));
  EXPECT_EQ(all[8]["tags"]["failure_stage"], "gif_conversion");
  EXPECT_EQ(all[8]["tags"]["export_mode"], "gif");
  EXPECT_EQ(all[8]["tags"]["error_code"], "4");
  EXPECT_EQ(all[8]["tags"]["export_attempt_id"], "e-2");
  // Comes from the separate frame tags argument, not from the context, and must sit beside the
  // fixed tags checked above it.
  EXPECT_EQ(all[8]["tags"]["gif_frame_reason"], "missing_image");
  EXPECT_EQ(all[9]["tags"]["update_stage"], "download");
  EXPECT_EQ(all[9]["contexts"]["software_update_failure"], (Json{{"http_status", 503}}));
  EXPECT_EQ(all[10]["message"]["formatted"], "Screen capture stream stopped unexpectedly");
  EXPECT_EQ(all[10]["tags"]["stop_phase"], "recording");
  EXPECT_EQ(all[10]["contexts"]["unexpected_stream_stop"], (Json{{"phase", "recording"}}));
  EXPECT_EQ(all[11]["tags"]["layout_stage"], "apply");
  // Here the key is kept and only the path inside its text is replaced, unlike file_path above,
  // where the entry goes as a whole.
  EXPECT_EQ(all[11]["contexts"]["layout_edit"], (Json{{"note", "from [redacted]"}}));
  EXPECT_EQ(all[12]["tags"]["diagnostics_bundle_status"], "partial");
  EXPECT_EQ(all[12]["contexts"]["diagnostics_export_limitation"], (Json{{"skipped", 2}}));
  EXPECT_EQ(all[14]["tags"]["export_mode"], "gif_intermediate");
  EXPECT_EQ(all[15]["tags"]["recording_session_id"], "r-2");
  EXPECT_EQ(all[16]["tags"]["stall"], "yes");
  // One event's tags never reach the next.
  for (auto key : {"stop_phase", "update_stage", "diagnostics_bundle_status", "gif_frame_reason", "route"})
    EXPECT_FALSE(all[17]["tags"].contains(key)) << key;
}

TEST_F(CrashReportingTest, FailedStartCleanupBreadcrumbAndKeyboardFailure) {
  // A completed outcome is paired with severity 2 to show that the level follows the severity. The
  // error_description entry is there to be dropped.
  reporting.addFailedStartCleanupBreadcrumb(
      {FailedStartCleanupPhase::abandon, FailedStartCleanupOutcome::completed,
       {{"cleanup_phase", "abandon"}, {"stop_error_domain", "x"}, {"error_description", "secret"}}, 2},
      "recording.start_cleanup");
  // Uses names of two words, so the snake_case texts of phase and outcome are checked, and
  // severity 1 for the warning level.
  reporting.addFailedStartCleanupBreadcrumb(
      {FailedStartCleanupPhase::lateSettlement, FailedStartCleanupOutcome::stopUnconfirmed, {}, 1}, "recording.start_cleanup");
  auto kept = reporting.breadcrumbs();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].category, "recording.start_cleanup");
  EXPECT_EQ(kept[0].message, "Failed start cleanup abandon: completed");
  EXPECT_EQ(kept[0].level, CrashLevel::error);
  // The short domain and phase survive; the free-text description does not.
  EXPECT_EQ(kept[0].data, (TelemetryProperties{{"cleanup_phase", "abandon"}, {"stop_error_domain", "x"}}));
  EXPECT_EQ(kept[1].message, "Failed start cleanup late_settlement: stop_unconfirmed");
  EXPECT_EQ(kept[1].level, CrashLevel::warning);

  // Passes the fixture's reporter, since the default path would use the process-wide one and its
  // events would not be sent through this fixture.
  KeyboardOverlayFeatureTelemetry::captureFailureEvent(reporting, {{"stage", "tap_create"}});
  auto event = onlyEvent();
  EXPECT_EQ(event["message"]["formatted"], "Keyboard capture could not start");
  EXPECT_EQ(event["level"], "error");
  // The first element is "keyboard-capture" itself, without the element that typed events share.
  // The missing error code becomes "unknown".
  EXPECT_EQ(event["fingerprint"], (Json{"keyboard-capture", "tap_create", "unknown"}));
  EXPECT_EQ(event["contexts"]["keyboard_capture_failure"], (Json{{"stage", "tap_create"}}));
}

}  // namespace
}  // namespace qf
