// The recording's audio health through the engine and the test sound server: the lane verdicts
// written into the package manifest, a microphone source suspended mid-recording and the recovery
// attempt that follows, a microphone that stops before Stop, and a microphone that delivers only
// digital zero. Each test loads its own sources and suspends them, so these tests hold the sound
// server's sources to themselves.
#include "recording/ScreenRecorder.h"

#include "capture/testing/PulseTestDevices.h"
#include "platform/system/Clock.h"
#include "platform/system/Uuid.h"
#include "project/ProjectStore.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "recording/testing/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

namespace qf {
namespace {

using namespace std::chrono_literals;
using test::runEventsFor;
using test::runEventsUntil;

constexpr int kFrameRate = 15;

std::string uniqueName(const std::string& stem) { return "qf_" + stem + "_" + std::to_string(::getpid()); }

// A source of the test's own: a sine (signal) or a null source (digital zero).
class TestSource {
public:
  TestSource(const std::string& stem, bool signal)
      : name_(uniqueName(stem)),
        module_(signal ? test::sineSourceArguments(name_, 523)
                       : "module-null-source source_name=" + name_ + " rate=48000") {}
  bool loaded() const { return module_.isLoaded(); }
  const std::string& name() const { return name_; }
  void suspend(bool suspended) { test::runCommand("pactl suspend-source " + name_ + (suspended ? " 1" : " 0")); }

private:
  std::string name_;
  test::PulseModule module_;
};

class HealthDelegate : public test::RecordingDelegate {
public:
  void microphoneAudioStopped(const std::string& sessionID, const std::string& reason) override {
    std::lock_guard lock(mutex);
    stops.emplace_back(sessionID, reason);
  }
  void microphoneSignalWarningChanged(const std::string& sessionID, bool applies) override {
    std::lock_guard lock(mutex);
    signalEvidence.emplace_back(sessionID, applies);
  }
  std::vector<std::pair<std::string, std::string>> stopsCopy() {
    std::lock_guard lock(mutex);
    return stops;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> stops;
  std::vector<std::pair<std::string, bool>> signalEvidence;
};

// One recording into a real package: the engine is told the package is the open project.
class ScreenRecorderAudioHealth : public ::testing::Test {
protected:
  void SetUp() override {
    auto created = ProjectStore::createPackage(dir.path(), "health", Uuid::random().toLowerString(), sessionID);
    ASSERT_TRUE(created) << created.error().message();
    paths = created->paths;
  }

  ScreenRecorder::Settings settings() {
    ScreenRecorder::Settings s = test::settingsIn(dir.path(), kFrameRate);
    s.isMicrophoneStallRecoveryEnabled = [this] { return recoveryEnabled; };
    s.setRecordingRuntimeContext = [this](const TelemetryProperties& context) {
      std::lock_guard lock(contextMutex);
      runtimeContexts.push_back(context);
    };
    return s;
  }

  void start(ScreenRecorder::StartRequest request) {
    driver = std::make_unique<test::RecorderDriver>(settings());
    driver->recorder->setDelegate(delegate);
    driver->delegate = delegate;
    driver->recorder->setAudioHealthProjectAccess({[this] { return std::optional(paths); }, [](const PackageManifest&) {}});
    driver->recorder->setRecordingOutputURLOverride(paths.screenRecordingURL);
    request.target = AppStateTarget::area(Rect(40, 40, 320, 240));
    request.baseFileName = "health";
    request.recordingSessionID = sessionID;
    auto started = driver->start(std::move(request));
    ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
    ASSERT_TRUE(driver->waitForFirstFrame());
  }

  void stop() {
    stopped = driver->stop();
    ASSERT_TRUE(stopped && stopped->isCompleted());
  }

  // The recorder's audio lines, for a failure's message.
  std::string audioLines() const {
    std::string text;
    for (const char* tag : {"[AUDIO_", "[SCREEN_STREAM] microphone"})
      for (const Json& line : log.linesWithTag(tag)) text += line.dump() + "\n";
    return text;
  }

  Json health() const {
    auto manifest = ProjectStore::readManifest(paths.manifestURL);
    EXPECT_TRUE(manifest);
    if (!manifest || !manifest->recordingAudioHealth) return Json::object();
    return *manifest->recordingAudioHealth;
  }

  test::TempDir dir;
  test::LogCapture log;
  std::string sessionID = Uuid::random().toLowerString();
  ProjectStore::Paths paths;
  bool recoveryEnabled = false;
  std::shared_ptr<HealthDelegate> delegate = std::make_shared<HealthDelegate>();
  std::unique_ptr<test::RecorderDriver> driver;
  std::optional<ScreenRecorder::StopOutcome> stopped;
  std::mutex contextMutex;
  std::vector<TelemetryProperties> runtimeContexts;
};

// The microphone lane's verdict in the manifest, by what was asked for and what the source did.
TEST_F(ScreenRecorderAudioHealth, TheManifestCarriesTheLaneVerdicts) {
  struct Case {
    const char* name;
    bool includeMicrophone;
    bool diagnosticMicrophoneRequested;
    std::optional<RecordingAudioRoute> route;
    bool suspendedSource;
    const char* microphoneVerdict;
  };
  const Case cases[] = {
      {"microphone off", false, false, RecordingAudioRoute::noMicrophone, false, "not_requested"},
      {"sidecar route", false, true, RecordingAudioRoute::fallbackMicrophoneSidecar, false, "insufficient_evidence"},
      {"source suspended before start", true, true, RecordingAudioRoute::screenStream, true, "callback_never_started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sessionID = Uuid::random().toLowerString();
    test::TempDir packageDir;
    auto created = ProjectStore::createPackage(packageDir.path(), "health", Uuid::random().toLowerString(), sessionID);
    ASSERT_TRUE(created);
    paths = created->paths;
    TestSource source("health_mic", true);
    ASSERT_TRUE(source.loaded());
    if (c.suspendedSource) source.suspend(true);
    ScreenRecorder::StartRequest request;
    request.includeMicrophone = c.includeMicrophone;
    if (c.includeMicrophone) request.microphoneDeviceID = source.name();
    request.diagnosticMicrophoneRequested = c.diagnosticMicrophoneRequested;
    request.recordingRoute = c.route;
    ASSERT_NO_FATAL_FAILURE(start(request));
    runEventsFor(2500ms);
    ASSERT_NO_FATAL_FAILURE(stop());

    const Json snapshot = health();
    ASSERT_FALSE(snapshot.empty()) << "no recordingAudioHealth in the manifest";
    EXPECT_EQ(snapshot.value("schemaVersion", 0), 2);
    EXPECT_EQ(snapshot.value("recordingSessionID", std::string()), sessionID);
    EXPECT_EQ(snapshot["microphone"].value("classification", std::string()), c.microphoneVerdict);
    EXPECT_EQ(snapshot["systemAudio"].value("classification", std::string()), "not_requested");
    EXPECT_EQ(snapshot.value("recordingMode", std::string()), "area");
    EXPECT_TRUE(snapshot.value("writerCompleted", false));
    EXPECT_GT(snapshot["screenCallbacks"].value("receivedCount", 0), 0);
    if (c.suspendedSource) {
      EXPECT_EQ(snapshot["microphone"].value("receivedBufferCount", -1), 0);
      EXPECT_EQ(snapshot["microphone"].value("stallThresholdSeconds", 0.0), 3.0);
    }
    // The controller gets the same snapshot and the package it belongs to.
    const auto& diagnostics = stopped->value()->diagnostics;
    ASSERT_TRUE(diagnostics.recordingAudioHealth);
    EXPECT_EQ(*diagnostics.recordingAudioHealth, snapshot);
    EXPECT_EQ(diagnostics.recordingProjectID, paths.projectId);
    EXPECT_FALSE(log.linesWithTag("[AUDIO_HEALTH][SNAPSHOT_PERSISTED]").empty());
    driver.reset();
  }
}

// A package that is no longer the open project is refused: the manifest keeps no audio health.
TEST_F(ScreenRecorderAudioHealth, ASnapshotForAnotherProjectIsRefused) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  auto other = ProjectStore::createPackage(dir.path(), "other", Uuid::random().toLowerString(), sessionID);
  ASSERT_TRUE(other);
  const ProjectStore::Paths recorded = paths;
  paths = other->paths;  // the user opened another project while recording
  runEventsFor(1500ms);
  ASSERT_NO_FATAL_FAILURE(stop());
  paths = recorded;
  EXPECT_TRUE(health().empty());
  EXPECT_EQ(log.linesWithTag("[AUDIO_HEALTH][SNAPSHOT_SAVE_FAILED] reason=recording_project_mismatch").size(), 1u);
}

// With the switch on, a microphone source suspended for longer than the stall threshold after the
// start-up grace: the controller is warned, one recovery attempt reconnects the microphone, and
// its terminal summary is in the manifest.
TEST_F(ScreenRecorderAudioHealth, ASuspendedMicrophoneIsRecoveredOrReportedAsTimedOut) {
  recoveryEnabled = true;
  TestSource source("stall_mic", true);
  ASSERT_TRUE(source.loaded());
  ASSERT_NO_FATAL_FAILURE(start({.includeMicrophone = true, .microphoneDeviceID = source.name()}));
  // Past the detector's start-up grace, with the microphone delivering.
  runEventsFor(11s);
  ASSERT_GT(driver->recorder->audioDeviceEventContextState().snapshot(hostTimeSeconds()).microphoneCallbackCount, 0);
  source.suspend(true);
  ASSERT_TRUE(runEventsUntil([&] { return !delegate->stopsCopy().empty(); }, 30s));
  EXPECT_EQ(delegate->stopsCopy().front(), std::pair(sessionID, std::string("automatic_recovery_eligible")));
  // The attempt ends on its own: verification lasts 5 s after the reconnect.
  ASSERT_TRUE(runEventsUntil(
      [&] {
        const auto& summary = driver->recorder->microphoneRecoverySummary();
        return summary && summary->outcome != MicrophoneRecoverySummary::Outcome::attempting;
      },
      30s))
      << audioLines();
  source.suspend(false);
  ASSERT_NO_FATAL_FAILURE(stop());

  const Json recovery = health().value("microphoneRecovery", Json::object());
  ASSERT_FALSE(recovery.empty());
  const std::string outcome = recovery.value("outcome", std::string());
  EXPECT_TRUE(outcome == "callbacks_resumed" || outcome == "timed_out") << outcome;
  EXPECT_EQ(recovery.value("strategy", std::string()), "screen_capture_kit_configuration_toggle");
  EXPECT_EQ(recovery.value("attemptNumber", 0), 1);
  EXPECT_TRUE(recovery.value("disableConfigurationSucceeded", false));
  EXPECT_TRUE(recovery.value("enableConfigurationSucceeded", false));
  EXPECT_TRUE(recovery.value("screenCallbacksContinuedDuringAttempt", false));
  EXPECT_EQ(health()["microphone"].value("classification", std::string()), "callback_stalled");
  if (outcome == "timed_out") {
    EXPECT_EQ(recovery.value("failureStage", std::string()), "verification_timeout");
    const auto stops = delegate->stopsCopy();
    EXPECT_EQ(stops.back().second, "automatic_recovery_failed");
  }
  EXPECT_EQ(log.linesWithTag("[AUDIO_RECOVERY][ATTEMPT]").size(), 1u);
  EXPECT_EQ(log.linesWithTag("[AUDIO_RECOVERY][TERMINAL]").size(), 1u);
  EXPECT_EQ(log.linesWithTag("[SCREEN_STREAM] microphone reconfigured").size(), 2u);
}

// With the switch off (the default), the same stall is reported as one automatic recovery will
// not mend, and the stream's microphone is left alone.
TEST_F(ScreenRecorderAudioHealth, WithoutTheSwitchNoRecoveryIsAttempted) {
  TestSource source("stall_off_mic", true);
  ASSERT_TRUE(source.loaded());
  ASSERT_NO_FATAL_FAILURE(start({.includeMicrophone = true, .microphoneDeviceID = source.name()}));
  runEventsFor(11s);
  source.suspend(true);
  ASSERT_TRUE(runEventsUntil([&] { return !delegate->stopsCopy().empty(); }, 30s));
  EXPECT_EQ(delegate->stopsCopy().front().second, "automatic_recovery_disabled");
  runEventsFor(1500ms);
  source.suspend(false);
  ASSERT_NO_FATAL_FAILURE(stop());
  EXPECT_FALSE(driver->recorder->microphoneRecoverySummary());
  EXPECT_FALSE(health().contains("microphoneRecovery"));
  EXPECT_EQ(health()["microphone"].value("classification", std::string()), "callback_stalled");
  EXPECT_TRUE(log.linesWithTag("[SCREEN_STREAM] microphone reconfigured").empty());
}

// A microphone that stops 2 s before Stop: silence carries its track to the last frame.
TEST_F(ScreenRecorderAudioHealth, AMicrophoneThatStopsBeforeStopIsCarriedToTheLastFrame) {
  TestSource source("tail_mic", true);
  ASSERT_TRUE(source.loaded());
  ASSERT_NO_FATAL_FAILURE(start({.includeMicrophone = true, .microphoneDeviceID = source.name()}));
  runEventsFor(3s);
  source.suspend(true);
  runEventsFor(2s);
  ASSERT_NO_FATAL_FAILURE(stop());
  source.suspend(false);
  const auto& payload = *stopped->value();
  ASSERT_TRUE(payload.finalURL);
  EXPECT_GT(payload.diagnostics.microphoneAudio.tailInfillBuffersAppended, 0);
  EXPECT_GT(health()["microphone"]["continuityGuard"].value("appendedTailInfillBufferCount", 0), 0);
  double video = -1, audio = -1;
  for (const Json& stream : test::probeStreams(*payload.finalURL)) {
    const double seconds = std::stod(stream.value("duration", std::string("-1")));
    if (stream.value("codec_type", std::string()) == "video") video = seconds;
    if (stream.value("codec_type", std::string()) == "audio") audio = std::max(audio, seconds);
  }
  ASSERT_GT(video, 4.0);
  // Within one capture buffer (and one encoder frame) of the video.
  EXPECT_NEAR(audio, video, 0.1);
}

// A microphone that delivers only digital zero: the evidence reaches the controller once 15 s of
// zeros were measured, and the crash reporter's runtime context is published at most every 5 s.
TEST_F(ScreenRecorderAudioHealth, ADigitalZeroMicrophoneIsReportedWithItsEvidence) {
  TestSource source("zero_mic", false);
  ASSERT_TRUE(source.loaded());
  ASSERT_NO_FATAL_FAILURE(start({.includeMicrophone = true, .microphoneDeviceID = source.name()}));
  const auto evidenceShown = [&] {
    std::lock_guard lock(delegate->mutex);
    for (const auto& [session, applies] : delegate->signalEvidence)
      if (session == sessionID && applies) return true;
    return false;
  };
  ASSERT_TRUE(runEventsUntil(evidenceShown, 40s));
  {
    std::lock_guard lock(delegate->mutex);
    ASSERT_FALSE(delegate->signalEvidence.empty());
    // Before 15 s of zeros the evidence says no.
    EXPECT_FALSE(delegate->signalEvidence.front().second);
  }
  ASSERT_NO_FATAL_FAILURE(stop());
  std::vector<double> published;
  {
    std::lock_guard lock(contextMutex);
    for (const auto& context : runtimeContexts)
      if (context.at("active") == TelemetryValue(true)) published.push_back(*context.at("snapshot_uptime_seconds").number());
    ASSERT_FALSE(runtimeContexts.empty());
    EXPECT_EQ(runtimeContexts.back().at("active"), TelemetryValue(false));
  }
  ASSERT_GE(published.size(), 2u);
  for (std::size_t i = 1; i < published.size(); ++i) EXPECT_GE(published[i] - published[i - 1], 5.0 - 1e-6);
  EXPECT_EQ(health()["microphone"]["liveSignalMonitor"].value("sawSignalDropout", true), false);
}

}  // namespace
}  // namespace qf
