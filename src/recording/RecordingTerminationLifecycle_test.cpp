/*
 * Drives the termination hooks against real files in a temporary folder and checks what they leave
 * on disk, in the log, in the crash scope and in two summary sinks. LifecycleFixture gives the
 * hooks a clock, build details and a host flag that a test can change between calls. The full
 * scenario arms, binds a generation, records a step, persists a receipt and then completes, in
 * that order, because completing a recording with a generation needs a matching receipt. The
 * launch scenarios copy one fixture's folder into a second fixture, which plays the next process.
 */
#include "recording/RecordingTerminationLifecycle.h"

#include "platform/system/Files.h"
#include "recording/testing/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace qf {
namespace {

namespace fs = std::filesystem;
using Result = RecordingTerminationMarkerStore::MutationResult;
using Stage = RecordingTerminationSubstage;
using Outcome = RecordingTerminationSubstageOutcome;

// The lower-case form is the one a marker stores, so expectations compare against this constant.
constexpr const char* kSession = "5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f";
// The same UUID as kSession in capitals; passing it in shows that letter case does not change a
// recording's identity.
constexpr const char* kSessionUpper = "5F0C2A9E-0D1B-4C3A-9E8F-7A6B5C4D3E2F";
// A well-formed UUID, so a call using it is refused for naming another recording and not for
// failing to parse.
constexpr const char* kOther = "11111111-2222-4333-8444-555555555555";

// The hooks over a Diagnostics folder of their own, a liveness monitor ticked by hand, and sinks
// and a crash scope that keep what they receive.
struct LifecycleFixture {
  // Declared first because the paths below derive from it, and members are destroyed in reverse
  // order, so the folder outlives everything that writes into it.
  test::TempDir dir;
  fs::path diagnostics = dir.path() / "Diagnostics";
  RecordingTerminationPersistenceCoordinator coordinator{RecordingTerminationMarkerStore(diagnostics)};
  std::shared_ptr<RecordingLivenessMonitor> monitor;
  // This flag, `uptime` and `bundle` are read through lambdas at call time, so a test may change
  // them after the hooks are built.
  bool outsideTestHost = true;
  double uptime = 100.0;
  CrashScope scope;
  TelemetryProperties bundle{{"applicationVersion", "2.0"}, {"buildNumber", "42"}};
  struct Sent {
    RecordingTerminationSummarySinkID sink;
    TelemetryProperties properties;
    TelemetryTags tags;
  };
  // One entry per sink delivery. A summary adds two: analytics at index 0 and crash reporting at
  // index 1, the order in which summarySinks lists them.
  std::vector<Sent> sent;
  std::vector<TelemetryProperties> livenessEvents;
  // Declared last, so the hooks are destroyed before the monitor and the state their callbacks
  // point to. Those callbacks capture `this`, so a fixture must stay where it was constructed.
  std::unique_ptr<RecordingTerminationLifecycle> hooks;

  LifecycleFixture() {
    auto environment = RecordingLivenessMonitor::Environment::live();
    // With the timer off, the record advances only when a test calls tick(), which keeps the
    // outcome independent of real time.
    environment.runsTimer = false;
    monitor = RecordingLivenessMonitor::make(diagnostics / "recording-liveness.json", environment);
    RecordingTerminationLifecycle::Services services;
    services.isOutsideTestHost = [this] { return outsideTestHost; };
    // Runs the block at once on the fixture's own scope, so its tags can be checked as soon as a
    // hook returns.
    services.configureCrashScope = [this](const std::function<void(CrashScope&)>& block) { block(scope); };
    services.uptimeSeconds = [this] { return uptime; };
    services.now = terminationDateNow;
    services.buildInfo = [this] { return bundle; };
    // `extra` is captured by value because the sinks are called after this function has returned.
    // Only the analytics sink merges it in; the crash reporting sink passes its properties on
    // unchanged, and the first test checks that difference.
    services.summarySinks = [this](TelemetryProperties extra) {
      using Sink = RecordingTerminationSummaryEmitter::Sink;
      return std::vector<Sink>{
          {RecordingTerminationSummarySinkID::analytics,
           [this, extra](const TelemetryProperties& properties, const TelemetryTags& tags) {
             sent.push_back({RecordingTerminationSummarySinkID::analytics,
                             stopTerminalAnalyticsProperties(properties, extra), tags});
           }},
          {RecordingTerminationSummarySinkID::crashReporting,
           [this](const TelemetryProperties& properties, const TelemetryTags& tags) {
             sent.push_back({RecordingTerminationSummarySinkID::crashReporting, properties, tags});
           }}};
    };
    services.previousRecordingTelemetry = [this](const TelemetryProperties& properties) {
      livenessEvents.push_back(properties);
    };
    services.previousRecordingEvidence = [](const std::string&, const TelemetryTags&, const TelemetryProperties&) {};
    services.livenessRecordURL = [this] { return monitor->fileURL(); };
    hooks = std::make_unique<RecordingTerminationLifecycle>(coordinator, *monitor, services);
  }

  const RecordingTerminationMarkerStore& store() const { return coordinator.store; }
  // Reads the file without going through the store's methods, so a check does not depend on the
  // code under test. A missing, unparsable or undecodable file all give nullopt.
  std::optional<RecordingTerminationMarker> markerOnDisk() const {
    auto bytes = readFile(store().markerURL);
    if (!bytes) return std::nullopt;
    auto json = parseJson(*bytes);
    return json ? decodeTerminationMarker(*json) : std::nullopt;
  }
  // Arms without a generation, as the std::nullopt after the three flags. Tests that need one bind
  // it later with noteStopTokenAcquired.
  void arm(std::string session = kSession, std::int64_t attempt = 3) {
    hooks->armForRecording(session, attempt, UnexpectedStreamStopMode::window, RecordingAudioRoute::noMicrophone,
                           false, true, false, std::nullopt, dir.path() / "screen.mov", std::nullopt);
  }
  // Uses the upper-case session so that every persist also exercises the case-insensitive match.
  // The outcome keeps its default, which the first test sees reported as "completed".
  RecordingTerminationTerminalPersistenceRequest request(std::optional<std::uint64_t> generation) const {
    RecordingTerminationTerminalPersistenceRequest request;
    request.sessionID = kSessionUpper;
    request.operationGeneration = generation;
    return request;
  }
};

// Walks one recording from arming to completion. Each block relies on the state left by the one
// before: the generation must be bound before steps can name it, and the receipt must exist before
// the marker may go.
TEST(RecordingTerminationLifecycle, ANormalRecordingLeavesAReceiptOneSummaryAndNoMarker) {
  test::LogCapture log;
  LifecycleFixture f;
  // An upper-case session and a negative attempt show the normalisation: the marker holds the
  // lower-case UUID and attempt 0.
  f.arm(kSessionUpper, -4);
  auto marker = f.markerOnDisk();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->recordingSessionID, kSession);
  EXPECT_EQ(marker->attemptNumber, 0);
  EXPECT_EQ(marker->appVersion, "2.0");
  EXPECT_EQ(marker->buildNumber, "42");
  EXPECT_EQ(marker->implementationID, RecordingTerminationImplementationID::stopTailAsyncV1);
  EXPECT_EQ(marker->phase, RecordingTerminationPhase::capturing);
  EXPECT_TRUE(marker->operatingSystem);
  // The third value is the uptime at arming, 100.0, from which later steps measure their elapsed
  // time.
  EXPECT_EQ(f.hooks->armedIdentity(), (ArmedRecordingIdentity{kSession, std::nullopt, 100.0}));
  EXPECT_EQ(f.scope.tags.at("recording_in_progress"), "true");
  EXPECT_EQ(f.scope.tags.at("recording_phase"), "capturing");
  EXPECT_EQ(log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS]").at(0).value("message", ""),
            "[RECORDING_TERMINATION_DIAGNOSTICS] armed=YES persist_result=written phase=capturing "
            "liveness_monitor_started=YES");
  f.monitor->tick();
  EXPECT_TRUE(fs::exists(f.monitor->fileURL()));

  EXPECT_EQ(f.hooks->noteStopTokenAcquired(kSession, 7), Result::written);
  // A generation is bound once. After 7 is on the marker, 8 counts as another stop and leaves the
  // 7 in place.
  EXPECT_EQ(f.hooks->noteStopTokenAcquired(kSession, 8), Result::staleIdentity);
  EXPECT_EQ(f.markerOnDisk()->operationGeneration, 7u);
  f.hooks->updatePhase(RecordingTerminationPhase::finalizingManualStop, kSession, 7);
  EXPECT_EQ(f.scope.tags.at("recording_phase"), "finalizing_manual_stop");
  // A quarter of a second after arming: (100.25 - 100.0) * 1000 gives the 250 ms expected below.
  f.uptime = 100.25;
  RecordingTerminationSubstageDetails details;
  details.source = RecordingTerminationAudioSource::systemAudio;
  // A negative count is stored as 0, as the check on plannedSampleCount shows.
  details.plannedSampleCount = -3;
  EXPECT_EQ(f.hooks->recordSubstage(Stage::tailAppendReturned, Outcome::completed, kSession, 7, details),
            Result::written);
  // Two refusals with different causes: the first names another session, the second omits the
  // generation although 7 is bound. Neither adds a record, so the marker still holds exactly one.
  EXPECT_EQ(f.hooks->recordSubstage(Stage::stopEntered, Outcome::entered, kOther, 7), Result::staleIdentity);
  EXPECT_EQ(f.hooks->recordSubstage(Stage::stopEntered, Outcome::entered, kSession, std::nullopt),
            Result::staleIdentity);
  marker = f.markerOnDisk();
  ASSERT_EQ(marker->substageRecords->size(), 1u);
  EXPECT_EQ(marker->latestSubstageRecord->elapsedMilliseconds, 250u);
  EXPECT_EQ(marker->latestSubstageRecord->plannedSampleCount, 0);
  EXPECT_EQ(marker->phase, RecordingTerminationPhase::finalizingManualStop);

  // One second after arming, which becomes the 1000 ms on the terminal step.
  f.uptime = 101.0;
  EXPECT_EQ(f.hooks->persist(f.request(7)), Result::written);
  // Repeating the call writes a second receipt but sends no second summary, hence two receipts and
  // still only two sink entries.
  EXPECT_EQ(f.hooks->persist(f.request(7)), Result::written);
  ASSERT_EQ(f.sent.size(), 2u) << "the summary goes once to each sink";
  EXPECT_EQ(f.sent[0].sink, RecordingTerminationSummarySinkID::analytics);
  EXPECT_EQ(f.sent[0].properties.at("terminal_outcome"), TelemetryValue("completed"));
  EXPECT_EQ(f.sent[0].properties.at("receipt_persistence_result"), TelemetryValue("written"));
  EXPECT_TRUE(f.sent[0].properties.contains("main_thread_stall_count")) << "liveness properties ride along";
  EXPECT_FALSE(f.sent[1].properties.contains("main_thread_stall_count"));
  auto receipts = f.store().stopReceipts();
  ASSERT_EQ(receipts.size(), 2u);
  // Receipts come newest first, so back() is the one from the first persist call. Its marker copy
  // already contains the terminal step, which shows that the step is recorded before the receipt
  // is written.
  EXPECT_EQ(receipts.back().marker.latestSubstageRecord->stage, Stage::terminalOutcome);
  EXPECT_EQ(receipts.back().marker.latestSubstageRecord->elapsedMilliseconds, 1000u);
  f.monitor->drain();
  EXPECT_FALSE(fs::exists(f.monitor->fileURL())) << "a written receipt removes the liveness record";

  // Another session cannot complete the armed recording. The next call passes no session, so the
  // armed one is used, and generation 7 finds its receipt.
  f.hooks->completeRecording(kOther, 7);
  EXPECT_TRUE(f.markerOnDisk());
  f.hooks->completeRecording(std::nullopt, 7);
  EXPECT_FALSE(fs::exists(f.store().markerURL));
  EXPECT_EQ(f.hooks->armedIdentity(), ArmedRecordingIdentity{});
  EXPECT_FALSE(f.scope.tags.contains("recording_in_progress"));
  EXPECT_EQ(log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS] completed=YES").at(0).value("message", ""),
            "[RECORDING_TERMINATION_DIAGNOSTICS] completed=YES marker_cleared=YES");
}

// A marker left by another recording wins over a new arm. The refused arm also clears the armed
// identity and the crash tag that the first arm had set, so later hooks cannot act for either
// recording.
TEST(RecordingTerminationLifecycle, ArmingOverAnOldMarkerLeavesItAndArmsNothing) {
  test::LogCapture log;
  LifecycleFixture f;
  f.arm(kOther);
  auto old = f.markerOnDisk();
  f.arm(kSession);
  EXPECT_EQ(f.markerOnDisk(), old);
  EXPECT_EQ(f.hooks->armedIdentity(), ArmedRecordingIdentity{});
  EXPECT_FALSE(f.scope.tags.contains("recording_in_progress"));
  EXPECT_TRUE(f.monitor->currentRecord().empty()) << "the monitor was not started";
  auto lines = log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS] armed=NO");
  ASSERT_EQ(lines.size(), 1u);
  // The store finds a readable file at the marker path and answers staleIdentity, whatever session
  // that file names.
  EXPECT_NE(lines[0].value("message", "").find("persist_result=stale_identity"), std::string::npos);
  EXPECT_EQ(lines[0].value("level", ""), "error");

  f.arm("not-a-uuid");
  // The two lines are the successful first arm and the refused second one; the malformed session
  // adds none.
  EXPECT_EQ(log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS]").size(), 2u) << "a non-UUID arms nothing silently";
}

TEST(RecordingTerminationLifecycle, PersistFailuresKeepTheLivenessRecordWithTheirReason) {
  LifecycleFixture f;
  f.arm();
  f.monitor->tick();
  // Deleting the file behind the hooks' back leaves them armed with nothing on disk, so persist
  // fails at reading the marker. No summary goes out, and the liveness record stays with the
  // result as its stop reason.
  fs::remove(f.store().markerURL);
  EXPECT_EQ(f.hooks->persist(f.request(std::nullopt)), Result::noActiveMarker);
  EXPECT_TRUE(f.sent.empty());
  f.monitor->drain();
  auto bytes = readFile(f.monitor->fileURL());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(RecordingLivenessRecord::fromJson(*parseJson(*bytes))->livenessStoppedReason, "no_active_marker");
}

// The marker can be read here but its receipt cannot be stored, so both sinks are told about the
// failure, and completion must then leave the marker alone.
TEST(RecordingTerminationLifecycle, AFailedReceiptIsStillReportedOnce) {
  LifecycleFixture f;
  f.arm();
  f.monitor->tick();
  // A file where the receipts folder should be: the receipt cannot be written.
  std::ofstream(f.store().stopReceiptsFolder()) << "x";
  // Binding a generation matters for the last check: clearing a marker that has one requires a
  // stored receipt, while a marker without one needs none.
  ASSERT_EQ(f.hooks->noteStopTokenAcquired(kSession, 2), Result::written);
  EXPECT_EQ(f.hooks->persist(f.request(2)), Result::writeFailed);
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[1].properties.at("receipt_persistence_result"), TelemetryValue("write_failed"));
  f.monitor->drain();
  auto bytes = readFile(f.monitor->fileURL());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(RecordingLivenessRecord::fromJson(*parseJson(*bytes))->livenessStoppedReason, "write_failed");
  // The receipts folder is a plain file, so listing it yields nothing, no receipt matches
  // generation 2, and the marker is left before its phase is changed.
  f.hooks->completeRecording(kSession, 2);
  EXPECT_EQ(f.markerOnDisk()->phase, RecordingTerminationPhase::capturing) << "no receipt, no completion";
}

TEST(RecordingTerminationLifecycle, PhaseUpdatesAndGracefulQuit) {
  test::LogCapture log;
  LifecycleFixture f;
  f.hooks->markTerminatingGracefully();  // nothing armed: nothing happens
  EXPECT_FALSE(fs::exists(f.store().markerURL));
  f.arm();
  // A phase for another session is dropped without a log line; the log stays empty until the armed
  // session is named.
  f.hooks->updatePhase(RecordingTerminationPhase::finalizingStreamInterruption, kOther, std::nullopt);
  EXPECT_TRUE(log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS] phase=").empty());
  fs::remove(f.store().markerURL);
  // With the marker gone the phase cannot be saved, which is logged as an error, yet the crash
  // scope still takes the new phase.
  f.hooks->updatePhase(RecordingTerminationPhase::finalizingStreamInterruption, kSession, std::nullopt);
  auto lines = log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS] phase=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("message", ""),
            "[RECORDING_TERMINATION_DIAGNOSTICS] phase=finalizing_stream_interruption persisted=NO");
  EXPECT_EQ(lines[0].value("level", ""), "error");
  EXPECT_EQ(f.scope.tags.at("recording_phase"), "finalizing_stream_interruption");
}

TEST(RecordingTerminationLifecycle, GracefulQuitWritesItsPhase) {
  LifecycleFixture f;
  f.arm();
  // Takes no session or generation: the hook works from the armed identity, here one without a
  // generation.
  f.hooks->markTerminatingGracefully();
  EXPECT_EQ(f.markerOnDisk()->phase, RecordingTerminationPhase::terminatingGracefully);
  EXPECT_EQ(f.scope.tags.at("recording_phase"), "terminating_gracefully");
}

TEST(RecordingTerminationLifecycle, InsideATestHostNothingIsTouched) {
  LifecycleFixture f;
  // Set after construction and before the first hook call. The folder checks also show that
  // building the hooks and the monitor creates nothing on disk.
  f.outsideTestHost = false;
  f.arm();
  EXPECT_FALSE(fs::exists(f.diagnostics));
  EXPECT_EQ(f.hooks->noteStopTokenAcquired(kSession, 1), Result::noActiveMarker);
  EXPECT_EQ(f.hooks->recordSubstage(Stage::stopEntered, Outcome::entered, kSession, std::nullopt),
            Result::noActiveMarker);
  EXPECT_EQ(f.hooks->persist(f.request(std::nullopt)), Result::noActiveMarker);
  f.hooks->reconcilePreviousLaunch(true);
  EXPECT_TRUE(f.scope.tags.empty());
  EXPECT_FALSE(fs::exists(f.diagnostics));
}

// The first argument is the session the caller names, the second the armed one. An absent name
// falls back to the armed session and a matching name is returned in lower case; a mismatch, no
// armed session or an armed value that is not a UUID gives nullopt.
TEST(RecordingTerminationLifecycle, ResolveCompletionSessionID) {
  using L = RecordingTerminationLifecycle;
  EXPECT_EQ(L::resolveCompletionSessionID(std::nullopt, kSession), kSession);
  EXPECT_EQ(L::resolveCompletionSessionID(kSessionUpper, kSession), kSession);
  EXPECT_EQ(L::resolveCompletionSessionID(kOther, kSession), std::nullopt);
  EXPECT_EQ(L::resolveCompletionSessionID(kSession, std::nullopt), std::nullopt);
  EXPECT_EQ(L::resolveCompletionSessionID(std::nullopt, "nope"), std::nullopt);
}

// A recording cut off by the end of the process, found by the next launch.
struct Interrupted {
  // The phase the marker holds when the first process ends; together with `crashed` it determines
  // the two expected strings.
  RecordingTerminationPhase phase;
  bool crashed;
  const char* kind;
  const char* disposition;
};

class LaunchReconciliation : public ::testing::TestWithParam<Interrupted> {};

// Checks that a marker found at launch yields one failed receipt and one summary, and that both
// the marker and the liveness record are then gone.
TEST_P(LaunchReconciliation, ClassifiesReportsOnceAndRemovesTheMarker) {
  test::LogCapture log;
  const auto& c = GetParam();
  LifecycleFixture previous;
  previous.arm();
  previous.hooks->noteStopTokenAcquired(kSession, 5);
  previous.hooks->updatePhase(c.phase, kSession, 5);
  previous.monitor->tick();
  previous.monitor->drain();

  // The next launch: new hooks and monitor over the same folder, another build.
  LifecycleFixture launch;
  // The second fixture has a folder path of its own, so the first one's files are copied to where
  // its store and monitor look. Any existing folder goes first, leaving exactly the files of the
  // interrupted run.
  fs::remove_all(launch.diagnostics);
  fs::copy(previous.diagnostics, launch.diagnostics, fs::copy_options::recursive);
  // The marker was armed under build 42, so 43 makes build_changed true.
  launch.bundle["buildNumber"] = "43";
  launch.hooks->reconcilePreviousLaunch(c.crashed);
  EXPECT_FALSE(fs::exists(launch.store().markerURL));
  EXPECT_FALSE(fs::exists(launch.monitor->fileURL()));
  auto receipts = launch.store().stopReceipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].outcome, RecordingTerminationTerminalOutcome::failed);
  ASSERT_EQ(launch.sent.size(), 2u);
  EXPECT_EQ(launch.sent[0].properties.at("termination_kind"), TelemetryValue(c.kind));
  EXPECT_EQ(launch.sent[0].properties.at("build_changed"), TelemetryValue(true));
  EXPECT_EQ(launch.sent[1].tags.at("recording_termination_crash_report_disposition"), c.disposition);
  ASSERT_FALSE(launch.livenessEvents.empty());
  EXPECT_EQ(launch.livenessEvents[0].at("liveness_record"), TelemetryValue("matched"));
  auto lines = log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS] previous_recording_ended");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].value("message", "").find(std::string("kind=") + c.kind), std::string::npos);
  EXPECT_NE(lines[0].value("message", "").find("buildChanged=YES localReceipt=YES"), std::string::npos);
  // The report may still be running, so it is waited for before the second reconcile and before
  // the fixtures are destroyed.
  if (auto task = launch.hooks->lastLivenessReport()) task->wait();

  // The marker was removed by the first call, so this one finds no file and the sink count stays
  // at 2.
  launch.hooks->reconcilePreviousLaunch(c.crashed);
  EXPECT_EQ(launch.sent.size(), 2u) << "nothing left to report";
}

// The first two cases share a phase and differ only in the crash flag, which shows that a reported
// crash overrides a graceful quit. The third has neither a crash nor a graceful phase, so its
// cause stays unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchReconciliation,
    ::testing::Values(
        Interrupted{RecordingTerminationPhase::terminatingGracefully, false, "graceful_app_termination_during_recording",
                    "breadcrumb"},
        Interrupted{RecordingTerminationPhase::terminatingGracefully, true, "confirmed_app_crash_during_recording",
                    "incident"},
        Interrupted{RecordingTerminationPhase::finalizingManualStop, false, "unclean_termination_unknown", "incident"}));

TEST(RecordingTerminationLifecycle, LaunchDropsStaleAndCompletedMarkersWithoutASummary) {
  test::LogCapture log;
  LifecycleFixture f;
  // An empty folder is the ordinary launch: nothing to report and nothing logged.
  f.hooks->reconcilePreviousLaunch(false);
  EXPECT_TRUE(log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS]").empty());

  auto marker = RecordingTerminationMarker{};
  marker.recordingSessionID = kSession;
  // Seven days are 604,800 seconds, so this start is one second too old.
  marker.startedAt = terminationDateNow() - 604'801;
  ASSERT_EQ(f.store().writeNewMarker(marker), Result::written);
  // The folder exists by now because writeNewMarker created it; opening the stream would fail
  // without it.
  std::ofstream(f.monitor->fileURL()) << "{}";
  f.hooks->reconcilePreviousLaunch(false);
  EXPECT_FALSE(fs::exists(f.store().markerURL));
  EXPECT_FALSE(fs::exists(f.monitor->fileURL())) << "the liveness record is only deleted";
  EXPECT_TRUE(f.livenessEvents.empty());
  auto stale = log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS] previous_marker=stale");
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].value("level", ""), "info");

  // Ten seconds inside the seven days, so age is not what drops this marker. Its completed phase
  // does, and without a summary or a receipt.
  marker.startedAt = terminationDateNow() - 604'790;
  marker.phase = RecordingTerminationPhase::completed;
  ASSERT_EQ(f.store().writeNewMarker(marker), Result::written);
  f.hooks->reconcilePreviousLaunch(false);
  EXPECT_FALSE(fs::exists(f.store().markerURL));
  EXPECT_TRUE(f.sent.empty());
  EXPECT_TRUE(f.store().stopReceipts().empty());
}

TEST(RecordingTerminationLifecycle, LaunchKeepsTheMarkerWhenNoReceiptCanBeWritten) {
  test::LogCapture log;
  LifecycleFixture f;
  f.arm();
  LifecycleFixture launch;
  fs::remove_all(launch.diagnostics);
  fs::copy(f.diagnostics, launch.diagnostics, fs::copy_options::recursive);
  // A file at the folder's path makes the receipt write fail. The summary still goes to both
  // sinks, but the marker stays on disk because no receipt replaces it as evidence.
  std::ofstream(launch.store().stopReceiptsFolder()) << "x";
  launch.hooks->reconcilePreviousLaunch(false);
  EXPECT_TRUE(fs::exists(launch.store().markerURL));
  EXPECT_EQ(launch.sent.size(), 2u);
  EXPECT_NE(log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS] previous_recording_ended")
                .at(0)
                .value("message", "")
                .find("localReceipt=NO"),
            std::string::npos);
}

}  // namespace
}  // namespace qf
