#include "app/AppRecordingLifecycle.h"

#include "app/ProjectPackageRepair.h"
#include "app/RecentProjects.h"
#include "export/ExportAttemptDiagnostics.h"

#include "platform/media/MovieAsset.h"
#include "platform/screen/TestWindows.h"
#include "platform/screen/X11Connection.h"
#include "platform/system/Files.h"
#include "platform/system/SerialQueue.h"
#include "platform/system/UserDefaults.h"
#include "platform/system/Uuid.h"
#include "project/QuillframeDocument.h"
#include "recording/PointerDiagnostics.h"
#include "telemetry/TelemetryEnvironment.h"
#include "support/Command.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <xcb/xtest.h>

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

// A real recording into a package, as the application makes one, killed outright (SIGKILL) once
// its movie, its pointer checkpoint and its liveness record are on disk. The next launch recovers
// the package off the main thread: the movie plays, the pointer data survives within the movie's
// span, the package opens as a project and is listed among the recent projects. A later launch
// does nothing more.
TEST(AppRecordingLifecycle, ALaunchRecoversTheRecordingAKilledRunLeftInItsPackage) {
  test::TempDir dir;
  const std::string session = Uuid::random().toLowerString();
  auto created = ProjectStore::createPackage(dir.path(), "Killed", Uuid::random().toLowerString(), session);
  ASSERT_TRUE(created) << created.error().message();
  const ProjectStore::Paths paths = created->paths;

  // A display of the test's own, whose pointer the test moves without disturbing other tests.
  test::PrivateXServer display({"+extension", "XFIXES", "+extension", "RANDR", "+extension", "DAMAGE"});
  ASSERT_TRUE(display.isRunning());
  auto pointer = X11Connection::open(display.displayName());
  ASSERT_TRUE(pointer);
  int step = 0;
  auto movePointer = [&] {  // a motion as a user's, which the pointer sampling sees
    const std::int16_t dx = ++step / 50 % 2 ? -3 : 3;
    xcb_test_fake_input((*pointer)->get(), XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, dx, 2 * dx, 0);
    xcb_flush((*pointer)->get());
  };

  QProcess recording;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", QString::fromStdString(display.displayName()));
  // Its crash-safe records go to a folder of this test's, and it records as outside a test host.
  environment.insert("XDG_DATA_HOME", QString::fromStdString((dir.path() / "data").string()));
  environment.remove(QString::fromUtf8(kTelemetryDisabledVariable.data(), kTelemetryDisabledVariable.size()));
  recording.setProcessEnvironment(environment);
  recording.start(QF_RECORDING_PROBE, {QString::fromStdString(dir.path().string()),
                                       QString::fromStdString(paths.screenRecordingURL.string()),
                                       QString::fromStdString(paths.cursorDataURL.string()), QString::fromStdString(session)});
  ASSERT_TRUE(recording.waitForStarted());
  auto nextLine = [&] {
    test::spinUntil([&] { return recording.canReadLine() || recording.state() != QProcess::Running; }, 60);
    return recording.readLine().trimmed().toStdString();
  };
  const std::string diagnosticsLine = nextLine();
  ASSERT_TRUE(diagnosticsLine.starts_with("diagnostics ")) << diagnosticsLine;
  const fs::path diagnostics = diagnosticsLine.substr(std::string("diagnostics ").size());
  ASSERT_EQ(nextLine(), "recording");

  auto checkpointedSamples = [&] {
    const auto read = PointerDiagnostics::readCursorPackage(paths.cursorDataURL);
    return read.package ? read.package->events.size() : 0u;
  };
  auto movieSeconds = [&] {
    const auto duration = MovieAsset(paths.screenRecordingURL).loadDuration();
    return duration ? duration->seconds() : 0.0;
  };
  ASSERT_TRUE(test::spinUntil(
      [&] {
        movePointer();
        return fs::exists(diagnostics / "recording-liveness.json") && checkpointedSamples() > 0 && movieSeconds() > 1.0;
      },
      60))
      << "the recording never left its movie, pointer checkpoint and liveness record: liveness record "
      << fs::exists(diagnostics / "recording-liveness.json") << ", pointer samples " << checkpointedSamples()
      << ", movie seconds " << movieSeconds();
  recording.kill();
  ASSERT_TRUE(recording.waitForFinished(10000));
  ASSERT_EQ(recording.exitStatus(), QProcess::CrashExit);
  ASSERT_FALSE(fs::exists(paths.projectDocumentURL));

  test::TempDir defaultsDir;
  UserDefaults defaults(defaultsDir.path() / "defaults.ini");
  RecentProjects recents(defaults);
  auto launch = [&](Process& process) {
    Application app(process);
    // What the application's handler does with a recovered package: it lists it as recent.
    auto listed = std::make_shared<std::vector<fs::path>>();
    app.steps.didFinishLaunching(app.timing, nullptr, [&recents, listed](const fs::path& package) {
      recents.noteNewRecentDocumentURL(package);
      listed->push_back(package);
    });
    std::optional<InterruptedPackageRecovery> result;
    if (auto recovery = app.steps.recovery()) {
      result = recovery->get();
      test::spinUntil([&] { return !listed->empty(); }, 10);
    }
    if (auto report = process.hooks->lastLivenessReport()) report->wait();
    return std::pair(result, *listed);
  };

  Process next(diagnostics);
  const auto [result, listed] = launch(next);
  ASSERT_TRUE(result) << "the launch started no recovery";
  EXPECT_EQ(result->outcome, InterruptedPackageRecovery::Outcome::recovered) << toString(result->outcome);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], paths.packageURL);
  const auto recent = recents.recentDocumentURLs();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_TRUE(isSameProjectPackage(recent[0], paths.packageURL)) << recent[0];
  EXPECT_FALSE(fs::exists(next.coordinator.store.markerURL));

  // The movie plays to its end.
  const std::string probed = test::runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                              "stream=nb_read_frames -show_entries format=duration -of "
                                              "default=noprint_wrappers=1 '" + paths.screenRecordingURL.string() + "'");
  EXPECT_NE(probed.find("nb_read_frames="), std::string::npos) << probed;
  const auto frames = probed.find("nb_read_frames=");
  EXPECT_GT(frames == std::string::npos ? 0 : std::stoi(probed.substr(frames + 15)), 5) << probed;
  const double seconds = result->recovery.movieDurationSeconds;
  EXPECT_GT(seconds, 1.0);

  // The pointer data survives, none of it past the movie's end.
  const auto cursor = PointerDiagnostics::readCursorPackage(paths.cursorDataURL);
  ASSERT_EQ(cursor.outcome, "loaded");
  ASSERT_FALSE(cursor.package->events.empty());
  for (const auto& sample : cursor.package->events) EXPECT_LE(sample.timestamp, seconds);
  ASSERT_TRUE(result->recovery.cursorData);
  EXPECT_EQ(cursor.package->events.size(), result->recovery.cursorData->events.size());

  // The package opens as a project (the editor makes its document on first open).
  auto opened = QuillframeDocument::open(paths.packageURL);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->manifest.recordingSessionID, session);

  // A later launch finds nothing left to recover.
  Process later(diagnostics);
  const auto [again, listedAgain] = launch(later);
  EXPECT_FALSE(again);
  EXPECT_TRUE(listedAgain.empty());
  EXPECT_EQ(recents.recentDocumentURLs().size(), 1u);
}

// Only the package made for the recording the marker names, not yet completed, is touched, and
// only when its movie plays: every other movie and package is left as it is.
TEST(AppRecordingLifecycle, TheLaunchRecoversOnlyThePlayablePackageOfTheMarkedRecording) {
  using enum InterruptedPackageRecovery::Outcome;
  test::TempDir dir;
  const std::string session = Uuid::random().toLowerString();
  auto package = [&](const char* name, const std::string& recordingSession) {
    auto created = ProjectStore::createPackage(dir.path(), name, Uuid::random().toLowerString(), recordingSession);
    EXPECT_TRUE(created);
    return created ? created->paths : ProjectStore::Paths{};
  };
  const auto other = package("Other", Uuid::random().toLowerString());
  const auto completed = package("Completed", session);
  const auto unplayable = package("Unplayable", session);
  ASSERT_TRUE(writeFileAtomically(completed.projectDocumentURL, "{}"));
  struct Case {
    const char* name;
    fs::path movie;
    InterruptedPackageRecovery::Outcome outcome;
  };
  for (const Case& c : {Case{"outside a package", dir.path() / "screen.mov", notInPackage},
                        Case{"another recording's package", other.screenRecordingURL, otherRecording},
                        Case{"a completed package", completed.screenRecordingURL, alreadyCompleted},
                        Case{"a movie that does not play", unplayable.screenRecordingURL, movieNotKept}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileAtomically(c.movie, "not a movie"));
    const auto enclosing = ProjectStore::enclosingPackageURL(c.movie);
    const fs::path manifestURL = enclosing ? ProjectStore::Paths::make(*enclosing, "").manifestURL : fs::path();
    const std::string manifest = readFile(manifestURL).value_or("");
    const auto result = recoverInterruptedRecordingPackage(session, c.movie);
    EXPECT_EQ(result.outcome, c.outcome) << toString(result.outcome);
    EXPECT_EQ(readFile(c.movie).value_or(""), "not a movie");
    EXPECT_EQ(readFile(manifestURL).value_or(""), manifest) << "the manifest was rewritten";
  }
}

}  // namespace
}  // namespace qf
