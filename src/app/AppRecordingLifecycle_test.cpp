#include "app/AppRecordingLifecycle.h"

#include "export/ExportAttemptDiagnostics.h"

#include "platform/system/Files.h"
#include "platform/system/SerialQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace qf {
namespace {

namespace fs = std::filesystem;
constexpr const char* kSession = "0b6f3c1e-8d2a-4f5b-9c7e-1a2b3c4d5e6f";

// One process's share of a Diagnostics folder that outlives it: the marker hooks and a liveness
// monitor over that folder, acting as outside a test host, with what they report kept here.
struct Process {
  fs::path diagnostics;
  RecordingTerminationPersistenceCoordinator coordinator{RecordingTerminationMarkerStore(diagnostics)};
  std::shared_ptr<RecordingLivenessMonitor> monitor;
  CrashScope scope;
  std::vector<TelemetryProperties> summaries;
  std::vector<TelemetryProperties> livenessReports;
  std::unique_ptr<RecordingTerminationLifecycle> hooks;

  explicit Process(fs::path folder) : diagnostics(std::move(folder)) {
    auto environment = RecordingLivenessMonitor::Environment::live();
    environment.runsTimer = false;
    monitor = RecordingLivenessMonitor::make(diagnostics / "recording-liveness.json", environment);
    auto services = RecordingTerminationLifecycle::Services::live();
    services.isOutsideTestHost = [] { return true; };
    services.configureCrashScope = [this](const std::function<void(CrashScope&)>& block) { block(scope); };
    services.buildInfo = [] { return TelemetryProperties{{"applicationVersion", "1.0"}, {"buildNumber", "7"}}; };
    services.summarySinks = [this](TelemetryProperties extra) {
      return std::vector<RecordingTerminationSummaryEmitter::Sink>{
          {RecordingTerminationSummarySinkID::analytics,
           [this, extra](const TelemetryProperties& properties, const TelemetryTags&) {
             summaries.push_back(stopTerminalAnalyticsProperties(properties, extra));
           }}};
    };
    services.previousRecordingTelemetry = [this](const TelemetryProperties& properties) {
      livenessReports.push_back(properties);
    };
    services.previousRecordingEvidence = [](const std::string&, const TelemetryTags&, const TelemetryProperties&) {};
    services.livenessRecordURL = [this] { return monitor->fileURL(); };
    hooks = std::make_unique<RecordingTerminationLifecycle>(coordinator, *monitor, services);
  }

  // What the capture engine does when a recording starts, and the monitor's first write.
  void startRecording() {
    hooks->armForRecording(kSession, 1, UnexpectedStreamStopMode::display, RecordingAudioRoute::noMicrophone, false,
                           true, false, std::nullopt, diagnostics.parent_path() / "screen.mov", std::nullopt);
    monitor->tick();
    monitor->drain();
  }

  std::optional<RecordingTerminationMarker> marker() const {
    auto bytes = readFile(coordinator.store.markerURL);
    if (!bytes) return std::nullopt;
    auto json = parseJson(*bytes);
    return json ? decodeTerminationMarker(*json) : std::nullopt;
  }
};

// The application's steps over a process's hooks, with the launch's facts as the test sets them.
struct Application {
  bool outsideTestHost = true;
  bool crashedLastRun = false;
  bool livenessKilled = false;
  std::function<void(std::optional<bool>)> reconcileExportAttempts;
  AppReporting reporting;
  SerialQueue queue{"app-recording-lifecycle-test"};
  LaunchTiming timing{reporting, queue};
  AppRecordingLifecycle steps;

  explicit Application(Process& process)
      : steps(*process.hooks, {.isOutsideTestHost = [this] { return outsideTestHost; },
                               .crashedLastRun = [this] { return crashedLastRun; },
                               .isLivenessMonitorKilled = [this] { return livenessKilled; },
                               .reconcileExportAttempts = [this](std::optional<bool> crashed) {
                                 if (reconcileExportAttempts) reconcileExportAttempts(crashed);
                               }}) {}
};

// Quits the Qt application the way the product does; its about-to-quit goes to every observer.
void quitApplication() {
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
}

// A run that ends during a recording leaves its marker and liveness record; the next launch settles
// them once: a failed stop receipt, one summary saying how the run ended, the liveness record read
// and removed, the marker gone, and a later launch finds nothing more.
TEST(AppRecordingLifecycle, ALaunchSettlesTheMarkerThePreviousRunLeftOnceAndRemovesIt) {
  test::TempDir dir;
  const fs::path diagnostics = dir.path() / "Diagnostics";
  {
    Process previous(diagnostics);
    previous.startRecording();
    ASSERT_TRUE(previous.marker());
    ASSERT_TRUE(fs::exists(previous.monitor->fileURL()));
  }  // the process ends without a stop

  Process next(diagnostics);
  Application app(next);
  app.steps.didFinishLaunching(app.timing, nullptr);
  if (auto report = next.hooks->lastLivenessReport()) report->wait();

  EXPECT_FALSE(fs::exists(next.coordinator.store.markerURL));
  EXPECT_FALSE(fs::exists(next.monitor->fileURL()));
  auto receipts = next.coordinator.store.stopReceipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].outcome, RecordingTerminationTerminalOutcome::failed);
  EXPECT_EQ(receipts[0].marker.recordingSessionID, kSession);
  ASSERT_EQ(next.summaries.size(), 1u);
  EXPECT_EQ(next.summaries[0].at("termination_kind"), TelemetryValue("unclean_termination_unknown"));
  ASSERT_FALSE(next.livenessReports.empty());
  EXPECT_EQ(next.livenessReports[0].at("liveness_record"), TelemetryValue("matched"));
  EXPECT_TRUE(app.timing.phaseDurations().contains(LaunchTiming::Phase::reconcilePreviousLaunch));

  Process later(diagnostics);
  Application laterApp(later);
  laterApp.steps.didFinishLaunching(laterApp.timing, nullptr);
  EXPECT_TRUE(later.summaries.empty());
  EXPECT_EQ(later.coordinator.store.stopReceipts().size(), 1u);
}

// A quit during a recording marks its marker; the next launch calls that a graceful termination,
// unless the crash reporter says the run crashed after all.
TEST(AppRecordingLifecycle, AQuitDuringARecordingIsToldApartFromACrashAtTheNextLaunch) {
  struct Case {
    bool crashedLastRun;
    const char* kind;
  };
  for (const Case& c : {Case{false, "graceful_app_termination_during_recording"},
                        Case{true, "confirmed_app_crash_during_recording"}}) {
    SCOPED_TRACE(c.kind);
    test::TempDir dir;
    const fs::path diagnostics = dir.path() / "Diagnostics";
    {
      Process previous(diagnostics);
      Application app(previous);
      app.steps.didFinishLaunching(app.timing, nullptr);
      previous.startRecording();
      auto connection = app.steps.observeApplicationQuit();
      quitApplication();
      QObject::disconnect(connection);
      ASSERT_TRUE(previous.marker());
      EXPECT_EQ(previous.marker()->phase, RecordingTerminationPhase::terminatingGracefully);
      EXPECT_EQ(previous.scope.tags.at("recording_phase"), "terminating_gracefully");
    }

    Process next(diagnostics);
    Application app(next);
    app.crashedLastRun = c.crashedLastRun;
    app.steps.didFinishLaunching(app.timing, nullptr);
    if (auto report = next.hooks->lastLivenessReport()) report->wait();
    ASSERT_EQ(next.summaries.size(), 1u);
    EXPECT_EQ(next.summaries[0].at("termination_kind"), TelemetryValue(c.kind));
    EXPECT_FALSE(fs::exists(next.coordinator.store.markerURL));
  }
}

// A quit with no recording running writes nothing.
TEST(AppRecordingLifecycle, AQuitWithoutARecordingLeavesNoMarker) {
  test::TempDir dir;
  Process process(dir.path() / "Diagnostics");
  Application app(process);
  app.steps.didFinishLaunching(app.timing, nullptr);
  auto connection = app.steps.observeApplicationQuit();
  quitApplication();
  QObject::disconnect(connection);
  EXPECT_FALSE(fs::exists(process.coordinator.store.markerURL));
}

// Under a test host the launch step touches no file and times no phase; the leftover stays.
TEST(AppRecordingLifecycle, UnderATestHostTheLaunchLeavesTheLeftoverAlone) {
  test::TempDir dir;
  const fs::path diagnostics = dir.path() / "Diagnostics";
  { Process(diagnostics).startRecording(); }
  Process next(diagnostics);
  Application app(next);
  app.outsideTestHost = false;
  app.steps.didFinishLaunching(app.timing, nullptr);
  EXPECT_TRUE(next.marker());
  EXPECT_TRUE(fs::exists(next.monitor->fileURL()));
  EXPECT_TRUE(next.summaries.empty());
  EXPECT_FALSE(app.timing.phaseDurations().contains(LaunchTiming::Phase::reconcilePreviousLaunch));
}

// The launch hands the liveness monitor the kill switch: a recording started while it is on keeps
// its marker but writes no liveness record.
TEST(AppRecordingLifecycle, TheLivenessKillSwitchReachesTheMonitorAtLaunch) {
  test::TempDir dir;
  Process process(dir.path() / "Diagnostics");
  Application app(process);
  app.livenessKilled = true;
  app.steps.didFinishLaunching(app.timing, nullptr);
  process.startRecording();
  EXPECT_TRUE(process.marker());
  EXPECT_FALSE(fs::exists(process.monitor->fileURL()));
  EXPECT_TRUE(process.monitor->currentRecord().empty());
}

// After the recording's leftovers, the launch reports the export attempts the previous run left
// unfinished, once; under a test host it leaves them alone.
TEST(AppRecordingLifecycle, TheLaunchReportsUnfinishedExportAttemptsOnce) {
  test::TempDir dir;
  const fs::path diagnostics = dir.path() / "Diagnostics";
  const fs::path receipts = diagnostics / "export-attempts.json";
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  {
    ExportAttemptDiagnostics killedRun(receipts, now, ExportAttemptDiagnostics::writeDataAtomically, {});
    killedRun.beginAttempt("5f0c1b7e-2a3d-4c5e-8f90-123456789abc", std::nullopt, kSession, {}, now - 30);
    killedRun.recordPhase("5f0c1b7e-2a3d-4c5e-8f90-123456789abc", ExportAttemptDiagnostics::Phase::writerStarted);
  }
  std::vector<ExportAttemptDiagnostics::Reconciliation> reported;
  auto launch = [&](bool outsideTestHost) {
    Process process(diagnostics);
    Application app(process);
    app.outsideTestHost = outsideTestHost;
    ExportAttemptDiagnostics ledger(receipts, now + 1, ExportAttemptDiagnostics::writeDataAtomically,
                                    [&](const auto& r) { reported.push_back(r); });
    app.reconcileExportAttempts = [&](std::optional<bool> crashed) {
      ledger.reconcileUnfinishedAttempts(now + 1, crashed, PreviousLaunchSystemContext::makeLaunchFactsProvider(now + 1));
    };
    app.steps.didFinishLaunching(app.timing, nullptr);
  };
  launch(false);
  EXPECT_TRUE(reported.empty());
  launch(true);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].recordingSessionID, kSession);
  EXPECT_EQ(reported[0].telemetryProperties().at("outcome"), TelemetryValue("unknown_termination"));
  launch(true);
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace qf
