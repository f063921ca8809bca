// The recording controller driven as the control bar drives it: the application's host with its
// real permission coordinator, device manager and settings, the real capture engine on the test
// display and sound server, message boxes answered with real clicks, packages read back from disk.
#include "recording/RecordingViewModel.h"

#include "app/AppCaptureDevices.h"
#include "app/AppRecordingHost.h"
#include "capture/testing/PulseTestDevices.h"
#include "platform/camera/testing/CameraStandIn.h"
#include "platform/media/MovieAsset.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/TestWindows.h"
#include "recorder-ui/RecorderTexts.h"
#include "platform/system/Files.h"
#include "platform/system/Json.h"
#include "recording/RecordingCameraPipeline.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "recording/testing/LogCapture.h"
#include "recording/testing/TerminationHooks.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace qf {
namespace {

using namespace std::chrono_literals;
using test::runEventsFor;
using test::runEventsUntil;

// The controller's reports, in order: the analytics test sink.
struct Sink {
  std::vector<std::pair<std::string, TelemetryProperties>> events;
  std::vector<std::string> named(std::string_view name) const {
    std::vector<std::string> result;
    for (const auto& [event, properties] : events)
      if (event == name) result.push_back(event);
    return result;
  }
  std::vector<TelemetryProperties> properties(std::string_view name) const {
    std::vector<TelemetryProperties> result;
    for (const auto& [event, values] : events)
      if (event == name) result.push_back(values);
    return result;
  }
};

std::string text(const TelemetryProperties& properties, std::string_view key) {
  auto found = properties.find(key);
  return found != properties.end() && found->second.string() ? *found->second.string() : "<missing>";
}

double number(const TelemetryProperties& properties, std::string_view key) {
  auto found = properties.find(key);
  return found != properties.end() ? found->second.number().value_or(NAN) : NAN;
}

// The open message box with this identifier, or none.
QMessageBox* openAlert(std::string_view identifier) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->objectName() == identifier.data())
      return box;
  return nullptr;
}

// Waits for the alert and clicks its button with a real mouse event; false when either is missing.
bool answerAlert(std::string_view identifier, const QString& button) {
  QMessageBox* box = nullptr;
  if (!runEventsUntil([&] { return (box = openAlert(identifier)) != nullptr; }, 20s)) return false;
  for (QAbstractButton* candidate : box->buttons())
    if (candidate->text() == button) {
      QTest::mouseClick(candidate, Qt::LeftButton);
      runEventsFor(100ms);
      return true;
    }
  return false;
}

std::string readText(const std::filesystem::path& path) { return readFile(path).value_or(""); }

Json readJson(const std::filesystem::path& path) {
  auto parsed = parseJson(readText(path));
  return parsed ? *parsed : Json();
}

std::vector<std::filesystem::path> packagesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> result;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".quillframe") result.push_back(entry.path());
  return result;
}

class RecordingControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    recordings = dir / "Documents" / "QuillframeRecordings";
    std::filesystem::create_directories(recordings);
    defaults.setBool("accessibility_prompt_shown_v1", true);
    permissions = std::make_unique<AppPermissionCoordinator>(
        defaults, reporting, std::make_shared<SessionPermissionProbe>(SessionPermissionProbe::Sources{
                                      .videoDeviceFolder = (dir / "no-cameras").string()}));
    int finished = 0;
    auto connection = QObject::connect(permissions.get(), &AppPermissionCoordinator::permissionCheckFinished, [&] { ++finished; });
    permissions->checkAllPermissions();
    const bool checked = runEventsUntil([&] { return finished > 0 && !permissions->checkInProgress(); }, 60s);
    QObject::disconnect(connection);
    ASSERT_TRUE(checked);
    devices = makeDeviceManager(defaults, std::nullopt);
    settings = std::make_unique<SettingsManager>(defaults);
    host = std::make_unique<AppRecordingHost>(AppRecordingHost::Parts{permissions.get(), devices.get(), settings.get(),
                                                                      &defaults, nullptr});
    host->setRecordingsFolder(recordings);
    host->setCurrentPreviewTarget(test::displayTarget(test::testDisplay()));
    makeController(dir / "engine");
  }

  // A capture engine writing into `engineFolder`, and its controller reporting to the test sink.
  void makeController(const std::filesystem::path& engineFolder) {
    controller.reset();
    recorder = ScreenRecorder::create(test::settingsIn(engineFolder, 15));
    controller = std::make_unique<RecordingViewModel>(*host, recorder, alerts);
    controller->telemetryHooks().captureAnalyticsEvent = [this](std::string_view name, const TelemetryProperties& p) {
      sink.events.emplace_back(std::string(name), p);
    };
    controller->telemetryHooks().captureRecordingStartFailure = [](auto&&...) {};
    controller->setIncludeMicrophone(false);
  }

  void TearDown() override {
    alerts.dismissAll();
    if (controller && controller->isRecording()) stop();
  }

  // Starts and waits until the recording runs with its first frame written.
  bool start() {
    controller->startRecording();
    return runEventsUntil([&] { return controller->recordingFlowPhase() == RecordingFlowPhase::recording(); }, 30s) &&
           recorder->isStopping() == false;
  }

  bool stop() {
    bool done = false;
    controller->stopRecording([&] { done = true; });
    return runEventsUntil([&] { return done && !controller->isStopRecordingInProgress(); }, 90s);
  }

  test::TempDir dir;
  test::LogCapture log;
  std::filesystem::path recordings;
  UserDefaults defaults{dir / "defaults.ini"};
  AppReporting reporting;
  std::unique_ptr<AppPermissionCoordinator> permissions;
  std::unique_ptr<DeviceManager> devices;
  std::unique_ptr<SettingsManager> settings;
  std::unique_ptr<AppRecordingHost> host;
  std::shared_ptr<ScreenRecorder> recorder;
  MessageBoxAlertPresenter alerts;
  std::unique_ptr<RecordingViewModel> controller;
  Sink sink;
};

std::vector<std::string> phaseLines(const test::LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& line : log.linesWithTag("[REC_FLOW][STATE]")) lines.push_back(line.value("message", std::string()));
  return lines;
}

TEST_F(RecordingControllerTest, StartThenStopLeavesAPackageWithItsProjectAndOpensTheEditor) {
  ASSERT_TRUE(start());
  const auto session = *controller->currentRecordingSessionID();
  runEventsFor(3s);
  ASSERT_TRUE(stop());
  EXPECT_EQ(controller->recordingFlowPhase(), RecordingFlowPhase::idle());
  EXPECT_FALSE(controller->isRecording());
  EXPECT_EQ(host->windowRole(), AppState::Role::videoEditor);

  const auto packages = packagesIn(recordings);
  ASSERT_EQ(packages.size(), 1u);
  const auto& package = packages.front();
  EXPECT_TRUE(std::regex_match(package.filename().string(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}Z\.quillframe)")))
      << package.filename();
  // The manifest carries the session in lower case, and the audio-health record of the same session.
  const Json manifest = readJson(package / "manifest.json");
  EXPECT_EQ(manifest.value("recordingSessionID", std::string()), session);
  EXPECT_EQ(session, QString::fromStdString(session).toLower().toStdString());
  // The engine saved the recording's audio health into its package; the controller's own manifest
  // write kept it.
  ASSERT_TRUE(controller->lastRecordingDiagnostics());
  const auto& diagnostics = *controller->lastRecordingDiagnostics();
  EXPECT_EQ(diagnostics.recordingProjectID, manifest.value("projectId", std::string()));
  ASSERT_TRUE(manifest.contains("recordingAudioHealth"));
  const Json& health = manifest["recordingAudioHealth"];
  EXPECT_EQ(health.value("schemaVersion", 0), 2);
  EXPECT_EQ(health.value("recordingSessionID", std::string()), session);
  EXPECT_EQ(health["microphone"].value("classification", std::string()), "not_requested");
  EXPECT_EQ(log.linesWithTag("[AUDIO_HEALTH][SNAPSHOT_PERSISTED]").size(), 1u);
  // One segment over the whole movie at speed 1; base and current documents equal.
  const Json project = readJson(package / "project.json");
  ASSERT_TRUE(project.contains("baseDocument")) << project.dump().substr(0, 400);
  EXPECT_EQ(project["baseDocument"], project["currentDocument"]);
  const auto duration = MovieAsset(package / "media" / "screen.mov").loadDuration();
  ASSERT_TRUE(duration);
  EXPECT_NEAR(duration->seconds(), 3.0, 1.5);
  const Json& segments = project["currentDocument"]["segments"];
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(project["currentDocument"].value("totalSourceDuration", 0.0), duration->seconds(), 0.2);
  EXPECT_DOUBLE_EQ(segments[0].value("playbackSpeed", 0.0), 1.0);
  EXPECT_TRUE(project["currentDocument"].contains("appliedLook"));

  const auto lines = phaseLines(log);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[REC_FLOW][STATE] idle -> preparing reason=\"startRecording accepted\"");
  EXPECT_EQ(lines[1].rfind("[REC_FLOW][STATE] preparing -> recording", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "[REC_FLOW][STATE] recording -> finishing reason=\"stopRecording started\"");
  EXPECT_EQ(lines.back(), "[REC_FLOW][STATE] finishing -> idle reason=\"recording finalized successfully\"");

  const auto recents = host->recentProjectURLs();
  ASSERT_FALSE(recents.empty());
  EXPECT_EQ(recents.front(), standardizedFileURL(package));
  EXPECT_EQ(sink.named("recording_completed").size(), 1u);
  EXPECT_TRUE(recorder->recordingStopOwnership().isIdle());

  // The funnel event carries the movie's facts; without a microphone there is no artifact event,
  // only its log line.
  const auto completed = sink.properties("recording_completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_GT(number(completed[0], "file_size_mb"), 0);
  EXPECT_EQ(text(completed[0], "recording_session_id"), session);
  EXPECT_EQ(text(completed[0], "termination_reason"), "normal");
  EXPECT_TRUE(sink.named("mic_recording_artifact_checked").empty());
  EXPECT_FALSE(log.linesWithTag("[MIC_ARTIFACT] completion").empty());
  // The finished movie's audio is analysed after the hand-over and reported once.
  ASSERT_TRUE(runEventsUntil([&] { return !sink.named("recording_audio_signal_diagnosed").empty(); }, 60s));
  runEventsFor(200ms);
  const auto signal = sink.properties("recording_audio_signal_diagnosed");
  ASSERT_EQ(signal.size(), 1u);
  EXPECT_EQ(text(signal[0], "recording_session_id"), session);
  EXPECT_EQ(text(signal[0], "recording_audio_route"), "no_microphone");
  EXPECT_FALSE(log.linesWithTag("[AUDIO_SIGNAL_FINAL] summary").empty());
}

TEST_F(RecordingControllerTest, PausedTimeIsLeftOutOfTheMovieAndBothPauseEventsCarryTheSameDuration) {
  ASSERT_TRUE(start());
  runEventsFor(3s);
  controller->togglePause();
  EXPECT_EQ(controller->recordingFlowPhase(), RecordingFlowPhase::paused());
  runEventsFor(5s);
  controller->togglePause();
  EXPECT_EQ(controller->recordingFlowPhase(), RecordingFlowPhase::recording());
  runEventsFor(2s);
  ASSERT_TRUE(stop());

  const auto packages = packagesIn(recordings);
  ASSERT_EQ(packages.size(), 1u);
  const auto duration = MovieAsset(packages.front() / "media" / "screen.mov").loadDuration();
  ASSERT_TRUE(duration);
  EXPECT_NEAR(duration->seconds(), 5.0, 1.5);
  const auto paused = sink.properties("recording_paused");
  const auto resumed = sink.properties("recording_resumed");
  ASSERT_EQ(paused.size(), 1u);
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_DOUBLE_EQ(number(paused[0], "duration_seconds"), number(resumed[0], "duration_seconds"));
  EXPECT_NEAR(number(paused[0], "duration_seconds"), 3.0, 1.0);
}

// A recording whose package loses its media folder while it records: the move into the package
// fails, which is logged and shown; without a movie in the package no project is made and the
// editor is not opened on it (the user is told that too); the movie written so far is whole where
// it went, and the stop releases everything.
TEST_F(RecordingControllerTest, AFailedMoveIntoThePackageIsToldAndKeepsTheMovie) {
  ASSERT_TRUE(start());
  runEventsFor(2s);
  const auto package = packagesIn(recordings).front();
  // The open movie goes along with its folder; a plain file takes the folder's place, so nothing
  // can be put into it (root included).
  std::filesystem::rename(package / "media", dir / "media-moved-away");
  ASSERT_TRUE(writeFileAtomically(package / "media", "not a folder"));
  bool done = false;
  controller->stopRecording([&] { done = true; });
  ASSERT_TRUE(answerAlert("recording.alert.relocationFailed", "OK"));
  ASSERT_TRUE(answerAlert("recording.alert.projectNotCreated", "OK"));
  ASSERT_TRUE(runEventsUntil([&] { return done && !controller->isStopRecordingInProgress(); }, 90s));

  EXPECT_EQ(log.linesWithTag("[PROJECT] Failed to move recorded media into the package").size(), 1u);
  EXPECT_EQ(log.linesWithTag("[PROJECT] Recording kept without a project document").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(package / "project.json"));
  EXPECT_EQ(host->windowRole(), AppState::Role::controlBar);
  EXPECT_EQ(controller->recordingFlowPhase(), RecordingFlowPhase::idle());
  EXPECT_TRUE(recorder->recordingStopOwnership().isIdle());
  const auto duration = MovieAsset(dir / "media-moved-away" / "screen.mov").loadDuration();
  ASSERT_TRUE(duration) << "the movie written so far is kept whole";
  EXPECT_NEAR(duration->seconds(), 2.0, 1.5);
}

// The saved movie's length is asked for again when the first read gives nothing: read the second
// time, the project gets the movie's real length; never read, the package is kept without a project,
// the user is told, and no project of a made-up length is written.
TEST_F(RecordingControllerTest, AMovieLengthThatDoesNotReadIsProbedAgainBeforeAnythingIsDecided) {
  struct Case {
    const char* name;
    bool readsTheSecondTime;
  };
  const std::string probingAgain = "[PROJECT] Recording duration not readable yet; probing again.";
  for (const Case& c : {Case{"read the second time", true}, Case{"never read", false}}) {
    SCOPED_TRACE(c.name);
    for (const auto& package : packagesIn(recordings)) std::filesystem::remove_all(package);
    const auto probesBefore = log.linesWithTag(probingAgain).size();
    RecordingViewModel::Timeouts normal;
    RecordingViewModel::Timeouts firstReadGivesNothing = normal;
    firstReadGivesNothing.durationLoadSeconds = 0;  // the read of the real movie is answered "nothing" at once
    firstReadGivesNothing.durationRetryDelaySeconds = 2.0;
    controller->setTimeouts(firstReadGivesNothing);
    ASSERT_TRUE(start());
    runEventsFor(2s);
    bool done = false;
    controller->stopRecording([&] { done = true; });
    ASSERT_TRUE(runEventsUntil([&] { return log.linesWithTag(probingAgain).size() > probesBefore; }, 60s));
    if (c.readsTheSecondTime) controller->setTimeouts(normal);
    if (!c.readsTheSecondTime) { ASSERT_TRUE(answerAlert("recording.alert.projectNotCreated", "OK")); }
    ASSERT_TRUE(runEventsUntil([&] { return done && !controller->isStopRecordingInProgress(); }, 90s));
    controller->setTimeouts(normal);
    EXPECT_EQ(log.linesWithTag(probingAgain).size(), probesBefore + 1);

    const auto packages = packagesIn(recordings);
    ASSERT_EQ(packages.size(), 1u);
    const auto& package = packages.front();
    const auto movie = MovieAsset(package / "media" / "screen.mov").loadDuration();
    ASSERT_TRUE(movie) << "the movie is kept in its package";
    if (c.readsTheSecondTime) {
      const Json project = readJson(package / "project.json");
      ASSERT_TRUE(project.contains("currentDocument"));
      EXPECT_NEAR(project["currentDocument"].value("totalSourceDuration", 0.0), movie->seconds(), 0.2);
      EXPECT_GT(project["currentDocument"].value("totalSourceDuration", 0.0), 1.2);
      EXPECT_EQ(host->windowRole(), AppState::Role::videoEditor);
    } else {
      EXPECT_FALSE(std::filesystem::exists(package / "project.json"));
      EXPECT_EQ(host->windowRole(), AppState::Role::controlBar);
      EXPECT_FALSE(log.linesWithTag("[PROJECT] Recording kept without a project document").empty());
    }
    EXPECT_TRUE(recorder->recordingStopOwnership().isIdle());
  }
}

TEST_F(RecordingControllerTest, ACameraThatIsNotThereAsksAndCancelRecordsNothing) {
  controller->setIncludeCamera(true);
  controller->startRecording();
  ASSERT_TRUE(answerAlert("recording.alert.inputUnavailable", "Cancel"));
  runEventsFor(300ms);
  EXPECT_EQ(controller->recordingFlowPhase(), RecordingFlowPhase::idle());
  EXPECT_TRUE(packagesIn(recordings).empty());
  const auto blocked = sink.properties("recording_start_blocked");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(text(blocked[0], "reason"), "input_preflight_unavailable_cancelled");
  const auto prompts = sink.properties("recording_start_prompt");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(text(prompts[1], "button"), "cancel");

  // Continuing without it records without a camera and keeps the camera choice for later.
  controller->startRecording();
  ASSERT_TRUE(answerAlert("recording.alert.inputUnavailable", "Continue Without It"));
  ASSERT_TRUE(runEventsUntil([&] { return controller->recordingFlowPhase() == RecordingFlowPhase::recording(); }, 30s));
  EXPECT_TRUE(controller->includeCamera());
  runEventsFor(1s);
  ASSERT_TRUE(stop());
  const auto packages = packagesIn(recordings);
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(packages.front() / "media" / "camera.mov"));
}

TEST_F(RecordingControllerTest, DoubleStopRunsOneStop) {
  ASSERT_TRUE(start());
  runEventsFor(1500ms);
  int done = 0;
  controller->stopRecording([&] { ++done; });
  controller->stopRecording([&] { ++done; });
  ASSERT_TRUE(runEventsUntil([&] { return done == 2; }, 90s));
  runEventsFor(300ms);
  EXPECT_EQ(log.linesWithTag("[REC_FLOW][STOP_UI] enteredFinishing=YES duplicateStop=NO").size(), 1u);
  EXPECT_EQ(packagesIn(recordings).size(), 1u);
  EXPECT_EQ(sink.named("recording_completed").size(), 1u);
  EXPECT_TRUE(recorder->recordingStopOwnership().isIdle());
  // The next start is not refused: the token went back.
  ASSERT_TRUE(start());
  runEventsFor(1500ms);
  ASSERT_TRUE(stop());
  EXPECT_EQ(packagesIn(recordings).size(), 2u);
}

TEST_F(RecordingControllerTest, StartIsRefusedUnlessTheFlowIsIdle) {
  ASSERT_TRUE(start());
  const auto session = controller->currentRecordingSessionID();
  controller->startRecording();
  runEventsFor(300ms);
  EXPECT_EQ(controller->currentRecordingSessionID(), session);
  EXPECT_EQ(log.linesWithTag("[REC_START_REJECTED] A recording is already under way.").size(), 1u);

  // Long enough to hold frames: a recording stopped before its first frames is removed, not kept.
  runEventsFor(1500ms);
  ASSERT_TRUE(stop());
  EXPECT_EQ(packagesIn(recordings).size(), 1u);
}

TEST_F(RecordingControllerTest, StopAndDiscardWhileTheEngineStartsRunOnTheStartedRecording) {
  struct Case {
    const char* name;
    bool discard;
    std::size_t packages;
  };
  // Nothing was written yet: either way the recording ends without a movie and its package goes.
  for (const Case& c : {Case{"stop", false, 0}, Case{"discard", true, 0}}) {
    SCOPED_TRACE(c.name);
    for (const auto& package : packagesIn(recordings)) std::filesystem::remove_all(package);
    controller->startRecording();
    ASSERT_EQ(controller->recordingFlowPhase(), RecordingFlowPhase::preparing());
    bool done = false;
    if (c.discard) controller->discardRecording([&] { done = true; });
    else controller->stopRecording([&] { done = true; });
    ASSERT_TRUE(runEventsUntil([&] { return done && controller->recordingFlowPhase() == RecordingFlowPhase::idle(); }, 90s));
    runEventsFor(300ms);
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(packagesIn(recordings).size(), c.packages);
    EXPECT_TRUE(recorder->recordingStopOwnership().isIdle());
  }
}

TEST_F(RecordingControllerTest, DiscardDeletesOnlyThePackageItOwnsAndReportsOnce) {
  struct Case {
    const char* name;
    bool replaceDirectory;
    bool twice;
    bool packageRemains;
  };
  for (const Case& c : {Case{"current project", false, false, false}, Case{"directory replaced", true, false, true},
                        Case{"twice", false, true, false}}) {
    SCOPED_TRACE(c.name);
    sink.events.clear();
    for (const auto& package : packagesIn(recordings)) std::filesystem::remove_all(package);
    ASSERT_TRUE(start());
    runEventsFor(1s);
    const auto package = packagesIn(recordings).front();
    if (c.replaceDirectory) {
      // Another directory now stands where the recording's package was made.
      std::filesystem::rename(package, dir / "moved-away");
      std::filesystem::create_directories(package);
      (void)writeFileAtomically(package / "manifest.json", "{}");
    }
    const auto refusedBefore = log.linesWithTag("[PROJECT] Refused cleanup because package ownership changed").size();
    // An editor showing the recording hears of the discard while the package is still there.
    std::vector<std::pair<EditorDiscardTransition, bool>> announced;
    auto listening = QObject::connect(host.get(), &AppRecordingHost::recordingPackageDiscardAnnounced,
                                      [&](const EditorDiscardTransition& t) { announced.emplace_back(t, std::filesystem::exists(t.packageURL)); });
    int done = 0;
    controller->discardRecording([&] { ++done; });
    if (c.twice) controller->discardRecording([&] { ++done; });
    ASSERT_TRUE(runEventsUntil([&] { return done == (c.twice ? 2 : 1); }, 90s));
    if (c.twice) controller->discardRecording([&] { ++done; });
    runEventsFor(300ms);
    EXPECT_EQ(controller->recordingFlowPhase(), RecordingFlowPhase::idle());
    EXPECT_EQ(std::filesystem::exists(package), c.packageRemains);
    QObject::disconnect(listening);
    if (!c.replaceDirectory) {
      ASSERT_EQ(announced.size(), 1u);
      EXPECT_EQ(announced[0].first.packageURL, standardizedURL(package));
      EXPECT_EQ(announced[0].first.screenURL, standardizedURL(package / "media" / "screen.mov"));
      EXPECT_FALSE(announced[0].first.projectID.empty());
      EXPECT_TRUE(announced[0].second) << "announced after the package was deleted";
    }
    const auto discarded = sink.properties("recording_discarded");
    ASSERT_EQ(discarded.size(), 1u);
    EXPECT_EQ(text(discarded[0], "discard_reason"), "in_progress");
    EXPECT_EQ(log.linesWithTag("[PROJECT] Refused cleanup because package ownership changed").size() - refusedBefore,
              c.replaceDirectory ? 1u : 0u);
    EXPECT_TRUE(recorder->recordingStopOwnership().isIdle());
    if (c.replaceDirectory) std::filesystem::remove_all(dir / "moved-away");
  }
}

std::optional<ShareableWindow> showClientWindow(QProcess& client, const QString& geometry) {
  const std::string title = "qf-controller-" + std::to_string(::getpid()) + "-" + geometry.toStdString();
  client.start("xmessage", {"-geometry", geometry, "-title", QString::fromStdString(title), "Recorded window"});
  if (!client.waitForStarted()) return std::nullopt;
  std::optional<ShareableWindow> shown;
  runEventsUntil(
      [&] {
        auto content = ShareableContent::load({});
        if (content)
          for (const ShareableWindow& window : content->windows)
            if (window.isOnScreen && window.title == title) shown = window;
        return shown.has_value();
      },
      10s);
  return shown;
}

TEST_F(RecordingControllerTest, ARecordedWindowThatGoesAwayAsksToRecoverOrDiscard) {
  struct Case {
    const char* answer;
    bool packageRemains;
    AppState::Role role;
  };
  for (const Case& c : {Case{"Recover Recording", true, AppState::Role::videoEditor},
                        Case{"Discard Recording", false, AppState::Role::controlBar}}) {
    SCOPED_TRACE(c.answer);
    for (const auto& package : packagesIn(recordings)) std::filesystem::remove_all(package);
    host->showWindow(AppState::Role::controlBar);
    QProcess client;
    auto victim = showClientWindow(client, "420x260+300+200");
    ASSERT_TRUE(victim);
    WindowInfo info;
    info.id = victim->windowID;
    info.frame = Rect(victim->frame.x(), victim->frame.y(), victim->frame.width(), victim->frame.height());
    host->setCurrentPreviewTarget(AppStateTarget::window(info));
    ASSERT_TRUE(start());
    runEventsFor(2s);
    client.kill();
    client.waitForFinished();
    ASSERT_TRUE(answerAlert("recording.alert.recovery", c.answer));
    ASSERT_TRUE(runEventsUntil([&] { return controller->recordingFlowPhase() == RecordingFlowPhase::idle() &&
                                            !controller->isStopRecordingInProgress(); },
                               60s));
    const auto packages = packagesIn(recordings);
    EXPECT_EQ(packages.size(), c.packageRemains ? 1u : 0u);
    if (c.packageRemains) {
      EXPECT_TRUE(std::filesystem::exists(packages.front() / "project.json"));
      EXPECT_EQ(sink.named("recording_recovery_accepted").size(), 1u);
    } else {
      EXPECT_TRUE(controller->lastRecordingErrorWasDiscarded());
      ASSERT_TRUE(controller->lastRecordingError());
      EXPECT_EQ(sink.named("recording_recovery_declined").size(), 1u);
    }
    EXPECT_EQ(host->windowRole(), c.role);
    // The token goes back once the stop's file work has drained.
    EXPECT_TRUE(runEventsUntil([&] { return recorder->recordingStopOwnership().isIdle(); }, 20s));
    host->setCurrentPreviewTarget(test::displayTarget(test::testDisplay()));
    sink.events.clear();
  }
}

// The packets' presentation times of a movie's video stream, in order.
std::vector<double> videoPacketTimes(const std::filesystem::path& movie) {
  const std::string times = test::runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                                             movie.string() + "' | sort -n");
  std::vector<double> pts;
  std::istringstream lines(times);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) pts.push_back(std::atof(line.c_str()));
  return pts;
}

TEST_F(RecordingControllerTest, TheCameraMovieStartsWithTheScreenAndLeavesOutPausesAsItDoes) {
  struct Case {
    const char* name;
    bool pause;
  };
  // No camera runs on a test machine: a stand-in source delivers frames as the device would.
  controller->cameraPipeline().setSourceFactory([](const CaptureDeviceInfo&) -> std::expected<std::unique_ptr<CameraFrameSource>, CameraError> {
    return std::make_unique<test::CameraStandIn>(320, 240, 30);
  });
  devices->selectCamera(CaptureDeviceInfo{.uniqueID = "stand-in", .localizedName = "Stand-in Camera", .hasVideo = true});
  controller->setIncludeCamera(true);
  for (const Case& c : {Case{"straight through", false}, Case{"paused in the middle", true}}) {
    SCOPED_TRACE(c.name);
    for (const auto& package : packagesIn(recordings)) std::filesystem::remove_all(package);
    ASSERT_TRUE(start());
    runEventsFor(3s);
    if (c.pause) {
      controller->togglePause();
      ASSERT_EQ(controller->recordingFlowPhase(), RecordingFlowPhase::paused());
      runEventsFor(5s);
      controller->togglePause();
      ASSERT_EQ(controller->recordingFlowPhase(), RecordingFlowPhase::recording());
      runEventsFor(2s);
    }
    ASSERT_TRUE(stop());

    const auto packages = packagesIn(recordings);
    ASSERT_EQ(packages.size(), 1u);
    const auto camera = packages.front() / "media" / "camera.mov";
    ASSERT_TRUE(std::filesystem::exists(camera));
    // The camera movie's first frame sits at the screen movie's start.
    ASSERT_TRUE(controller->cameraPipeline().firstWrittenFrameOffsetSeconds());
    EXPECT_LT(*controller->cameraPipeline().firstWrittenFrameOffsetSeconds(), 0.1);
    const auto pts = videoPacketTimes(camera);
    const auto screenPts = videoPacketTimes(packages.front() / "media" / "screen.mov");
    ASSERT_GT(pts.size(), 30u);
    ASSERT_FALSE(screenPts.empty());
    EXPECT_NEAR(pts.front(), screenPts.front(), 0.001);
    // The camera's frames keep their order in the movie, and a pause leaves no hole in it (the
    // bound is wide for a loaded machine, yet far below the five paused seconds).
    EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end()));
    double largestGap = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) largestGap = std::max(largestGap, pts[i] - pts[i - 1]);
    EXPECT_LT(largestGap, 0.5);
    // Both movies run the same time: what is cut out of the screen is cut out of the camera.
    const auto screenDuration = MovieAsset(packages.front() / "media" / "screen.mov").loadDuration();
    const auto cameraDuration = MovieAsset(camera).loadDuration();
    ASSERT_TRUE(screenDuration);
    ASSERT_TRUE(cameraDuration);
    // Both end when the stop begins, however long the stop takes to finish the camera movie.
    EXPECT_NEAR(cameraDuration->seconds(), screenDuration->seconds(), 0.15);
  }
}


// Every recording arms the crash-safe marker at its start, and its stop turns the marker into a
// receipt and removes it: a marker left behind would refuse the next recording's arm.
TEST_F(RecordingControllerTest, EachRecordingArmsTheMarkerAndItsStopClearsIt) {
  test::TerminationHooks hooks;
  recorder->useTerminationLifecycle(*hooks.lifecycle);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(start());
    const auto session = *controller->currentRecordingSessionID();
    auto marker = hooks.marker();
    ASSERT_TRUE(marker) << "no marker while recording";
    EXPECT_EQ(marker->recordingSessionID, session);
    EXPECT_EQ(marker->phase, RecordingTerminationPhase::capturing);
    runEventsFor(1500ms);
    ASSERT_TRUE(stop());
    EXPECT_FALSE(hooks.marker()) << "the marker outlived its recording";
  }
  int armed = 0;
  for (const auto& line : log.linesWithTag("[RECORDING_TERMINATION_DIAGNOSTICS]")) {
    const auto message = line.value("message", std::string());
    EXPECT_EQ(message.find("armed=NO"), std::string::npos) << message;
    if (message.find("armed=YES persist_result=written") != std::string::npos) ++armed;
  }
  EXPECT_EQ(armed, 2);
  const auto receipts = hooks.coordinator.store.stopReceipts();
  ASSERT_EQ(receipts.size(), 2u);
  for (const auto& receipt : receipts) EXPECT_EQ(receipt.outcome, RecordingTerminationTerminalOutcome::completed);
}


// A small file system of its own (tmpfs), mounted for one test; unmounted when it ends.
struct SmallDisk {
  std::filesystem::path path;
  std::string refusal;  // why it could not be mounted
  SmallDisk(std::filesystem::path where, const std::string& size) : path(std::move(where)) {
    std::filesystem::create_directories(path);
    if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) != 0)
      refusal = std::strerror(errno);
  }
  ~SmallDisk() {
    if (refusal.empty()) ::umount2(path.c_str(), MNT_DETACH);
  }
  // Writes a filler file until the disk is full; the bytes written.
  std::int64_t fill() const {
    const int descriptor = ::open((path / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return 0;
    std::vector<char> block(64 * 1024, 'x');
    std::int64_t written = 0;
    for (std::size_t size = block.size(); size > 0;) {
      const ssize_t n = ::write(descriptor, block.data(), size);
      if (n > 0) written += n;
      else size /= 2;  // the last few blocks, smaller and smaller
    }
    ::close(descriptor);
    return written;
  }
};

// A window of the test's own on the test display, repainted with fresh noise about 20 times a
// second from a thread of its own until it goes: a screen whose recording grows fast.
class NoiseWindow {
public:
  NoiseWindow() {
    auto connection = X11Connection::open();
    if (!connection) return;
    connection_ = std::move(*connection);
    // Without this process's id: the recording leaves the application's own windows out.
    window_ = std::make_unique<test::TestWindow>(
        *connection_, test::TestWindow::Options{.x = 200, .y = 150, .width = 800, .height = 600, .setPid = false});
    thread_ = std::thread([this] {
      for (std::uint32_t seed = 1; !stop_; ++seed) {
        window_->fillNoise(seed);
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~NoiseWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool isShown() const { return window_ != nullptr; }

private:
  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<test::TestWindow> window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::int64_t freeBytes(const std::filesystem::path& path) {
  std::error_code error;
  const auto space = std::filesystem::space(path, error);
  return error ? -1 : static_cast<std::int64_t>(space.available);
}

// A busy screen is recorded onto a small disk until the recording itself fills it: the stop
// settles without a crash, the stop token is given back, the movie written up to the full disk is
// kept in the package and plays, and the outcome's writer error names the full disk, which the
// control bar's notice turns into "Your computer may have run out of disk space."
TEST_F(RecordingControllerTest, AFullDiskDuringARecordingEndsWithTheDiskFullNotice) {
  SmallDisk disk(dir / "small-disk", "12m");
  if (!disk.refusal.empty()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.refusal;
  const auto smallRecordings = disk.path / "Documents" / "QuillframeRecordings";
  std::filesystem::create_directories(smallRecordings);
  host->setRecordingsFolder(smallRecordings);
  makeController(disk.path / "engine");
  NoiseWindow noise;
  ASSERT_TRUE(noise.isShown());

  ASSERT_TRUE(start());
  // The recording of noise fills the disk by itself; a machine too slow to encode that much gets
  // the rest filled for it after a while, so the full disk is reached either way.
  const bool filledByRecording =
      runEventsUntil([&] { return freeBytes(disk.path) < 64 * 1024 || !controller->isRecording(); }, 30s);
  const std::int64_t freeAfterRecording = freeBytes(disk.path);
  if (!filledByRecording) disk.fill();
  runEventsFor(2s);
  bool done = !controller->isRecording();
  if (!done) controller->stopRecording([&] { done = true; });
  // Whatever the flow asks on the way is answered with its first choice (recover, for the alert
  // that offers the partial recording).
  ASSERT_TRUE(runEventsUntil(
      [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
          if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
        return done && controller->recordingFlowPhase() == RecordingFlowPhase::idle() &&
               !controller->isStopRecordingInProgress();
      },
      90s));

  ASSERT_TRUE(controller->lastRecordingError());
  const auto& outcome = *controller->lastRecordingError();
  ASSERT_TRUE(outcome.writerError);
  EXPECT_NE(QString::fromStdString(*outcome.writerError).toLower().indexOf("disk full"), -1) << *outcome.writerError;
  EXPECT_EQ(interruptedRecordingMessage(outcome, false), "Your computer may have run out of disk space.");
  EXPECT_EQ(sink.named("recording_failed").size() + sink.named("recording_partial_recovered").size(), 1u);
  EXPECT_TRUE(recorder->recordingStopOwnership().isIdle());

  // The partial recording is kept in its package and plays.
  EXPECT_TRUE(filledByRecording) << "the recording did not fill the disk by itself: " << freeAfterRecording
                                 << " bytes were left after 30 s";
  EXPECT_TRUE(outcome.didRecoverPartialMedia);
  const auto packages = packagesIn(smallRecordings);
  ASSERT_EQ(packages.size(), 1u);
  const auto movie = packages.front() / "media" / "screen.mov";
  const std::string probed = test::runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                              "stream=nb_read_frames -show_entries format=duration -of "
                                              "default=noprint_wrappers=1 '" + movie.string() + "' 2>&1");
  const auto durationAt = probed.find("duration=");
  ASSERT_NE(durationAt, std::string::npos) << probed;
  EXPECT_GT(std::atof(probed.c_str() + durationAt + 9), 0.0) << probed;
  const auto framesAt = probed.find("nb_read_frames=");
  ASSERT_NE(framesAt, std::string::npos) << probed;
  EXPECT_GE(std::atoi(probed.c_str() + framesAt + 15), 6) << probed;
  EXPECT_EQ(controller->recordingFlowPhase(), RecordingFlowPhase::idle());
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// A microphone that delivers only digital zero: after 15 s of zeros the engine's evidence shows
// the no-signal notice, reported once for the recording; the manifest's microphone lane has buffers.
TEST_F(RecordingControllerTest, AMicrophoneOfDigitalZeroShowsTheNoSignalNotice) {
  const std::string name = "qf_zero_controller_" + std::to_string(::getpid());
  test::PulseModule source("module-null-source source_name=" + name + " rate=48000");
  ASSERT_TRUE(source.isLoaded());
  devices->refreshDevices();
  std::optional<CaptureDeviceInfo> microphone;
  for (const auto& candidate : devices->availableMicrophones())
    if (candidate.uniqueID == name) microphone = candidate;
  ASSERT_TRUE(microphone);
  devices->selectMicrophone(microphone);
  controller->setIncludeMicrophone(true);
  ASSERT_TRUE(start());
  const auto session = *controller->currentRecordingSessionID();
  EXPECT_FALSE(controller->showsNoMicrophoneSignalWarning());
  ASSERT_TRUE(runEventsUntil([&] { return controller->showsNoMicrophoneSignalWarning(); }, 45s));
  runEventsFor(2s);
  ASSERT_TRUE(stop());
  const auto shown = sink.properties("microphone_no_signal_warning_shown");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(text(shown[0], "recording_session_id"), session);
  EXPECT_EQ(text(shown[0], "evidence"), "decoded_initial_digital_zero_15_seconds");
  const auto packages = packagesIn(recordings);
  ASSERT_EQ(packages.size(), 1u);
  const Json health = readJson(packages.front() / "manifest.json")["recordingAudioHealth"];
  EXPECT_EQ(health["microphone"].value("requested", false), true);
  EXPECT_GT(health["microphone"].value("receivedBufferCount", 0), 0);
  // The peak comparison reads the saved movie back: silence live and in the file.
  ASSERT_TRUE(runEventsUntil([&] { return !sink.properties("recording_audio_signal_diagnosed").empty(); }, 60s));
  const auto compared = sink.properties("recording_audio_signal_diagnosed").front();
  EXPECT_EQ(text(compared, "mic_peak_comparison_class_v1"), "silent_live_and_file");
  EXPECT_EQ(compared.at("mic_no_signal_warning_shown"), TelemetryValue(true));
}

}  // namespace
}  // namespace qf
