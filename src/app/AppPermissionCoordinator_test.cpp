/*
 * Exercises the permission coordinator with real session probes and with scripted answers, then
 * checks the statuses, stored defaults, log text and reports it leaves behind. The fixture gives
 * each test its own temporary folder, defaults store and report recorder, and builds coordinators
 * on top of them. A check is asynchronous: a worker collects the answers and the main loop applies
 * them, so tests spin that loop, usually through checked(), before reading a status. Tests of the
 * decision rules instead pass an answer straight to a check method, which acts at once. Within a
 * test the calls build on each other's state, so their order matters.
 */
#include "app/AppPermissionCoordinator.h"

#include "app/AppLogTestSupport.h"
#include "platform/system/Clock.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <fstream>

namespace qf {
namespace {

using PS = PermissionStatus;
using Kind = ScreenRecordingSetupStep::Kind;

// Session states the test machine cannot switch between (a permission taken away, XInput2 gone):
// the answers are set by the test. The coordinator asks them on a worker thread.
struct ScriptedProbe : PermissionProbe {
  // Atomic because a test changes these answers on the main thread while the worker may be reading
  // them. They start as "no", so a test sets only what it wants granted.
  std::atomic<bool> screen = false, accessibility = false, input = false, hint = false;
  std::atomic<DeviceAuthorization> microphone = DeviceAuthorization::notDetermined,
                                   camera = DeviceAuthorization::notDetermined;
  // Raised only by the screen capture question, so it counts probes that ask about screen capture
  // rather than single questions.
  std::atomic<int> questions = 0;
  bool screenCaptureAvailable() override { return ++questions, screen; }
  DeviceAuthorization microphoneAuthorization() override { return microphone; }
  DeviceAuthorization cameraAuthorization() override { return camera; }
  bool accessibilityAvailable() override { return accessibility; }
  bool inputEventsAvailable() override { return input; }
  bool otherApplicationWindowTitleVisible() override { return hint; }
};

// Records what the coordinator reports. The callbacks built by reporting() capture this object's
// address, so it must stay in place and outlive every AppReporting made from it.
struct Reports {
  std::vector<std::pair<std::string, Json>> events, breadcrumbs;
  Json crashContext, superProperties;
  AppReporting reporting() {
    AppReporting r;
    r.capture = [this](const std::string& name, const Json& p) { events.emplace_back(name, p); };
    r.addBreadcrumb = [this](const std::string& c, const std::string&, const Json& d) { breadcrumbs.emplace_back(c, d); };
    // Contexts are kept per key and a later one replaces the earlier, while the super properties
    // are replaced as a whole. Both therefore show the latest snapshot, unlike the events and
    // breadcrumbs, which accumulate.
    r.setCrashContext = [this](const std::string& key, const Json& c) { crashContext[key] = c; };
    r.registerSuperProperties = [this](const Json& p) { superProperties = p; };
    return r;
  }
};

// Runs a check and the main loop until its answers are applied.
::testing::AssertionResult checked(AppPermissionCoordinator& coordinator, void (AppPermissionCoordinator::*request)() =
                                                                             &AppPermissionCoordinator::checkAllPermissions) {
  // Connected before the request is made, so the finishing signal cannot be missed. The request is
  // a member pointer, which lets a test run probeScreenCapture through the same wait.
  int finished = 0;
  const auto connection = QObject::connect(&coordinator, &AppPermissionCoordinator::permissionCheckFinished,
                                           [&] { ++finished; });
  (coordinator.*request)();
  // Both conditions are needed: the count proves that answers were applied, and the progress flag
  // waits out a further probe that was folded in meanwhile.
  const bool done = test::spinUntil([&] { return finished > 0 && !coordinator.checkInProgress(); }, 60);
  // The slot refers to a local counter, so it must be gone before this function returns; the
  // coordinator lives on and will signal again.
  QObject::disconnect(connection);
  return done ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the check never finished";
}

// Member order matters here: defaults needs the folder, and reporting needs the recorder its
// callbacks point to. The coordinator keeps references to defaults and reporting, so tests hold it
// in a local that is destroyed before the fixture.
class PermissionCoordinatorTest : public ::testing::Test {
protected:
  std::unique_ptr<AppPermissionCoordinator> make(std::shared_ptr<PermissionProbe> probe, Bundle bundle = Bundle::main()) {
    return std::make_unique<AppPermissionCoordinator>(defaults, reporting, std::move(probe), std::move(bundle));
  }
  test::TempDir dir;
  UserDefaults defaults{dir / "defaults.ini"};
  Reports reports;
  AppReporting reporting = reports.reporting();
};

TEST_F(PermissionCoordinatorTest, TheTestSessionGrantsWhatItOffers) {
  // Both keys are set before construction because the constructor handles them: it drops the old
  // input monitoring key and loads the prompt flag, without running a check.
  defaults.setBool("inputMonitoring_requested", true);
  defaults.setBool("accessibility_prompt_shown_v1", true);
  // The empty temporary folder replaces the device folder, so the camera result does not depend on
  // the hardware of the test machine.
  auto coordinator = make(std::make_shared<SessionPermissionProbe>(SessionPermissionProbe::Sources{
      .videoDeviceFolder = dir.path().string()}));
  EXPECT_FALSE(defaults.contains("inputMonitoring_requested"));
  EXPECT_TRUE(coordinator->accessibilityPromptShown());
  for (PS status : {coordinator->screenRecordingStatus(), coordinator->microphoneStatus(), coordinator->cameraStatus(),
                    coordinator->accessibilityStatus(), coordinator->inputMonitoringStatus()})
    EXPECT_EQ(status, PS::notDetermined);
  EXPECT_FALSE(coordinator->allEssentialPermissionsGranted());
  EXPECT_EQ(coordinator->screenRecordingSetupStep().kind, Kind::needsRequest);

  // Only text logged after this point is searched below, so lines from earlier work cannot satisfy
  // the expectations.
  const auto before = test::logText().size();
  ASSERT_TRUE(checked(*coordinator));
  // Xvfb with MIT-SHM, Composite, XFixes and XInput2; the PulseAudio daemon of the test run; no camera.
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::granted);
  EXPECT_EQ(coordinator->accessibilityStatus(), PS::granted);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::granted);
  EXPECT_EQ(coordinator->microphoneStatus(), PS::granted);
  EXPECT_EQ(coordinator->cameraStatus(), PS::notDetermined);
  // The camera is still undetermined, yet the flag is true: only screen recording and
  // accessibility count as essential.
  EXPECT_TRUE(coordinator->allEssentialPermissionsGranted());
  EXPECT_EQ(coordinator->screenRecordingSetupStep().kind, Kind::granted);
  EXPECT_EQ(defaults.boolValue("allEssentialPermissionsGranted_cached"), true);
  // A grant is remembered in the defaults. That memory is what later turns a "no" into denied
  // instead of notDetermined.
  EXPECT_EQ(defaults.boolValue("inputMonitoring_confirmed_grant"), true);
  EXPECT_EQ(reports.superProperties["permissions_status"],
            (Json{{"screen_recording", "granted"}, {"accessibility", "granted"}, {"microphone", "granted"},
                  {"camera", "notDetermined"}, {"input_monitoring", "granted"}}));
  // Crash reporting and analytics receive the same snapshot, so the two can be compared directly.
  EXPECT_EQ(reports.crashContext["permissions"], reports.superProperties["permissions_status"]);
  const std::string log = test::logText().substr(before);
  EXPECT_NE(log.find("Checking all permissions..."), std::string::npos);
  EXPECT_NE(log.find("Microphone permission is granted."), std::string::npos);
}

TEST_F(PermissionCoordinatorTest, AnUnreachableSessionGrantsNothing) {
  // No X server is expected on this display and no socket exists at the sound server path, so the
  // probe meets failed connections rather than missing features.
  auto coordinator = make(std::make_shared<SessionPermissionProbe>(SessionPermissionProbe::Sources{
      .displayName = ":4242", .pulseServer = "unix:" + (dir / "no-pulse").string(), .videoDeviceFolder = dir.path().string()}));
  ASSERT_TRUE(checked(*coordinator));
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::notDetermined);  // a first "no" decides nothing yet
  // Accessibility has no undecided result once checked, so the first "no" already means denied,
  // unlike screen recording above and input monitoring below.
  EXPECT_EQ(coordinator->accessibilityStatus(), PS::denied);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::notDetermined);
  EXPECT_EQ(coordinator->microphoneStatus(), PS::denied);
  EXPECT_FALSE(coordinator->allEssentialPermissionsGranted());
}

// A sound server that takes connections and never answers them: the probe waits for it until it gives up.
class SilentSoundServer {
public:
  // Binds and listens but never accepts. The kernel completes connections into the backlog, so a
  // client connects successfully and then waits for a reply that never comes.
  explicit SilentSoundServer(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; since the structure was zeroed, the last
    // byte stays as the terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Each step runs only if the one before it succeeded, and any failure leaves the flag false.
    // Tests assert listening() first, because without a listener the connection would fail at once
    // and nothing would be slow.
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0;
  }
  ~SilentSoundServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }
  std::string server() const { return "unix:" + path_.string(); }

private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool listening_ = false;
};

TEST_F(PermissionCoordinatorTest, TheMainThreadRunsOnWhileASlowSoundServerIsProbed) {
  SilentSoundServer silent(dir / "silent-pulse");
  ASSERT_TRUE(silent.listening());
  auto coordinator = make(std::make_shared<SessionPermissionProbe>(
      SessionPermissionProbe::Sources{.pulseServer = silent.server(), .videoDeviceFolder = dir.path().string()}));
  // Counts completed probes, not requests. Three requests are made below, but only two completions
  // are expected.
  int finished = 0;
  QObject::connect(coordinator.get(), &AppPermissionCoordinator::permissionCheckFinished, [&] { ++finished; });
  // Empty means the posted work has not run yet, which must be told apart from having run and seen
  // no check in progress.
  std::optional<bool> checkRunningWhenPostedWorkRan;
  // Queued before the check starts, but it can only run once the main loop turns, which happens in
  // the spin below. A check that blocked the main thread would be over by then, and the value
  // would be false.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { checkRunningWhenPostedWorkRan = coordinator->checkInProgress(); },
      Qt::QueuedConnection);

  coordinator->checkAllPermissions();
  // Returned without the server's answer: nothing is decided yet.
  EXPECT_TRUE(coordinator->checkInProgress());
  EXPECT_EQ(coordinator->microphoneStatus(), PS::notDetermined);
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::notDetermined);
  // Work posted to the main thread runs while the probe still waits for the server.
  ASSERT_TRUE(test::spinUntil([&] { return checkRunningWhenPostedWorkRan.has_value(); }));
  EXPECT_TRUE(*checkRunningWhenPostedWorkRan);
  // A second request meanwhile is folded into one more probe after this one.
  coordinator->checkAllPermissions();
  // Two calls while the first probe runs leave one pending request, not two.
  coordinator->checkAllPermissions();

  ASSERT_TRUE(test::spinUntil([&] { return finished == 2 && !coordinator->checkInProgress(); }, 60));
  EXPECT_EQ(coordinator->microphoneStatus(), PS::denied) << "a server that never answers counts as unreachable";
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::granted);
  // Keeps the loop turning a little longer, so that an unwanted third probe would have a chance to
  // start and finish before the count is read again.
  test::spinFor(0.1);
  EXPECT_EQ(finished, 2);
}

TEST_F(PermissionCoordinatorTest, AnswersArrivingAfterTheCoordinatorWentAreDropped) {
  SilentSoundServer silent(dir / "silent-pulse");
  ASSERT_TRUE(silent.listening());
  auto probe = std::make_shared<SessionPermissionProbe>(
      SessionPermissionProbe::Sources{.pulseServer = silent.server(), .videoDeviceFolder = dir.path().string()});
  // Watches the probe without keeping it alive. The only strong reference held here is moved into
  // the coordinator next, so expiry means that both the coordinator and the worker have let go.
  std::weak_ptr<SessionPermissionProbe> probeAlive = probe;
  auto coordinator = make(std::move(probe));
  coordinator->checkAllPermissions();
  // Without a probe still under way, destroying the coordinator would not exercise late answers at
  // all.
  ASSERT_TRUE(coordinator->checkInProgress());
  coordinator.reset();
  // The worker keeps the probe until it ends; its late answers reach no one.
  ASSERT_TRUE(test::spinUntil([&] { return probeAlive.expired(); }, 60));
  // Answers already posted to the main loop are delivered during this spin, so using the destroyed
  // coordinator would happen inside the test.
  test::spinFor(0.1);
}

TEST_F(PermissionCoordinatorTest, CameraFollowsWhetherAVideoDeviceOpens) {
  SessionPermissionProbe probe({.videoDeviceFolder = dir.path().string()});
  // An empty folder means there is no camera to decide about, which differs from one that is
  // present but refuses to open.
  EXPECT_EQ(probe.cameraAuthorization(), DeviceAuthorization::notDetermined);
  std::filesystem::create_directory(dir / "video0");  // present, but cannot be opened as a device
  EXPECT_EQ(probe.cameraAuthorization(), DeviceAuthorization::denied);
  // An ordinary empty file is enough, since it can be opened. video0 still fails, so one device
  // that opens outweighs another that does not.
  std::ofstream(dir / "video1") << "";
  EXPECT_EQ(probe.cameraAuthorization(), DeviceAuthorization::authorized);
}

TEST_F(PermissionCoordinatorTest, ScreenRecordingAndAccessibilityTransitions) {
  auto probe = std::make_shared<ScriptedProbe>();
  auto coordinator = make(probe);
  coordinator->checkScreenRecordingPermission(false, false);
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::notDetermined);
  coordinator->checkScreenRecordingPermission(true, false);
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::granted);
  // The same answer gave notDetermined at first and gives denied now, because the status was
  // granted in between.
  coordinator->checkScreenRecordingPermission(false, false);
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::denied);

  coordinator->checkAccessibilityPermission(false, false);
  EXPECT_EQ(coordinator->accessibilityStatus(), PS::denied);  // never notDetermined after the first check

  struct DeviceCase {
    DeviceAuthorization authorization;
    PS status;
  };
  // Device permissions follow the current answer alone: after granted, notDetermined goes back to
  // notDetermined. Restricted is treated like denied.
  for (const DeviceCase& c : {DeviceCase{DeviceAuthorization::restricted, PS::denied},
                              DeviceCase{DeviceAuthorization::authorized, PS::granted},
                              DeviceCase{DeviceAuthorization::notDetermined, PS::notDetermined},
                              DeviceCase{DeviceAuthorization::denied, PS::denied}}) {
    coordinator->checkMicrophonePermission(c.authorization, false);
    EXPECT_EQ(coordinator->microphoneStatus(), c.status);
  }
}

TEST_F(PermissionCoordinatorTest, InputMonitoringStatusTable) {
  auto probe = std::make_shared<ScriptedProbe>();
  auto coordinator = make(probe);
  coordinator->checkInputMonitoringPermission(false, false);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::notDetermined);  // never confirmed, not pending

  int grants = 0;
  // The 60-second window is far longer than the test, so the request is closed by the grant and
  // not by expiry.
  coordinator->beginInputMonitoringRequest([&] { ++grants; }, std::chrono::seconds(60));
  coordinator->checkInputMonitoringPermission(false, false);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::notDetermined);
  coordinator->checkInputMonitoringPermission(true, false);
  // The first "yes" closed the request, so this second one finds nothing pending and the handler
  // count stays at 1.
  coordinator->checkInputMonitoringPermission(true, false);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::granted);
  EXPECT_EQ(grants, 1);
  EXPECT_FALSE(coordinator->inputMonitoringRequestPending());

  // Confirmed once, then taken away; the probe's answer goes the same way.
  ASSERT_TRUE(checked(*coordinator));
  // The scripted input answer was never set to true, so this check finds "no" after a confirmed
  // grant.
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::denied);
  // Changes found by the check are logged, but neither an event nor a breadcrumb is sent.
  for (const auto& [name, properties] : reports.events) EXPECT_NE(name, "input_monitoring_transition");
  EXPECT_TRUE(reports.breadcrumbs.empty());
  // Called directly, as a request flow would, this sends both a breadcrumb and an event.
  coordinator->recordInputMonitoringTransition("request", PS::notDetermined, PS::granted, "granted");
  ASSERT_EQ(reports.breadcrumbs.size(), 1u);
  EXPECT_EQ(reports.breadcrumbs[0].first, "permissions.input_monitoring");
  EXPECT_EQ(reports.events.back().second,
            (Json{{"origin", "request"}, {"from_status", "notDetermined"}, {"to_status", "granted"}, {"reason", "granted"}}));
}

TEST_F(PermissionCoordinatorTest, EssentialFlagNotifiesEveryCheckAndCachesOnlyChanges) {
  auto probe = std::make_shared<ScriptedProbe>();
  auto coordinator = make(probe);
  int notifications = 0;
  QObject::connect(coordinator.get(), &AppPermissionCoordinator::allEssentialPermissionsGrantedChanged,
                   [&](bool) { ++notifications; });
  ASSERT_TRUE(checked(*coordinator));
  EXPECT_GE(notifications, 1);
  // The flag started false and stayed false, so listeners were notified but nothing was written to
  // the cache.
  EXPECT_FALSE(defaults.contains("allEssentialPermissionsGranted_cached"));
  ASSERT_TRUE(checked(*coordinator));  // follows a check that found a change, so it still logs
  // Taken after the second check, so the comparison below covers the third check alone.
  const int afterFirst = notifications;
  const auto before = test::logText().size();
  ASSERT_TRUE(checked(*coordinator));  // nothing moved: notified again, nothing logged
  EXPECT_GT(notifications, afterFirst);
  EXPECT_EQ(test::logText().substr(before).find("Checking all permissions"), std::string::npos);

  // Granting just these two answers turns the flag true, although input monitoring and both
  // devices stay ungranted.
  probe->screen = true;
  probe->accessibility = true;
  ASSERT_TRUE(checked(*coordinator));
  EXPECT_TRUE(coordinator->allEssentialPermissionsGranted());
  EXPECT_EQ(defaults.boolValue("allEssentialPermissionsGranted_cached"), true);
  const auto beforeChange = test::logText().size();
  ASSERT_TRUE(checked(*coordinator));  // the check after a change logs in detail
  EXPECT_NE(test::logText().substr(beforeChange).find("Checking all permissions..."), std::string::npos);
}

TEST_F(PermissionCoordinatorTest, SetupStepAndRestartOutcome) {
  const Bundle build{Json{{"applicationVersion", "2.0"}, {"buildNumber", "200"}}};
  auto probe = std::make_shared<ScriptedProbe>();
  auto coordinator = make(probe, build);
  EXPECT_EQ(coordinator->currentBuildIdentity(), "2.0+200");
  // A missing build number becomes "?", so the identity is still a usable string.
  EXPECT_EQ(currentBuildIdentity(Bundle{Json{{"applicationVersion", "2.0"}}}), "2.0+?");

  defaults.setBool("screenRecording_request_shown_v1", true);
  probe->hint = true;
  // With the request already shown and the hint visible, a missing grant gives awaitingToggle with
  // a restart suggested. No attempt is stored yet, so restartAlreadyTried is false.
  ASSERT_TRUE(checked(*coordinator, &AppPermissionCoordinator::probeScreenCapture));
  EXPECT_EQ(coordinator->screenRecordingSetupStep(), (ScreenRecordingSetupStep{Kind::awaitingToggle, true, false}));
  EXPECT_EQ(coordinator->screenRecordingSetupStep().text(), "awaitingToggle(restartSuggested: true, restartAlreadyTried: false)");

  // A restart of this build that did not help is reported once.
  defaults.setString("screenRecording_restart_attempt_build", "2.0+200");
  coordinator->checkScreenRecordingPermission(false, false);
  // Repeats the same failed check. The outcome was already reported for build 2.0+200, so the
  // event count stays at 1.
  coordinator->checkScreenRecordingPermission(false, false);
  EXPECT_EQ(coordinator->screenRecordingSetupStep(), (ScreenRecordingSetupStep{Kind::awaitingToggle, true, true}));
  ASSERT_EQ(reports.events.size(), 1u);
  EXPECT_EQ(reports.events[0].second, (Json{{"action", "restart_did_not_resolve_screen_recording"},
                                            {"type", "Screen Recording"},
                                            {"grant_hint_visible", true}}));

  // A restart stored by an older build, resolved now.
  defaults.setString("screenRecording_restart_attempt_build", "1.9+190");
  // The stored 1.9+190 differs from the running 2.0+200, so the outcome is still reported but with
  // restarted_build_matches false.
  coordinator->checkScreenRecordingPermission(true, false);
  EXPECT_EQ(coordinator->screenRecordingSetupStep().kind, Kind::granted);
  ASSERT_EQ(reports.events.size(), 2u);
  EXPECT_EQ(reports.events[1].second, (Json{{"action", "restart_resolved_screen_recording"},
                                            {"type", "Screen Recording"},
                                            {"restarted_build_matches", false}}));
  // A grant clears both the attempt and its reported mark, so a later restart is judged afresh.
  EXPECT_FALSE(defaults.contains("screenRecording_restart_attempt_build"));
  EXPECT_FALSE(defaults.contains("screenRecording_restart_outcome_reported_build"));
}

TEST_F(PermissionCoordinatorTest, BackgroundChecksRunUntilTheCoordinatorGoes) {
  auto probe = std::make_shared<ScriptedProbe>();
  // An interval of 20 milliseconds replaces the 15 seconds, so several background ticks fit into a
  // short test.
  auto coordinator = std::make_unique<AppPermissionCoordinator>(defaults, reporting, probe, Bundle::main(),
                                                                std::chrono::milliseconds(20));
  // The wait ends after 5 seconds even if no probe runs, so a dead timer fails the expectation
  // below instead of hanging the test.
  const double start = hostTimeSeconds();
  while (probe->questions < 3 && hostTimeSeconds() - start < 5) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_GE(probe->questions, 3);
  EXPECT_EQ(AppPermissionCoordinator::kBackgroundCheckInterval, std::chrono::seconds(15));
  // Gone between ticks: no probe runs, and no further one starts.
  ASSERT_TRUE(test::spinUntil([&] { return !coordinator->checkInProgress(); }));
  coordinator.reset();
  // Read after the coordinator is gone. The following 0.1 seconds would span about five intervals
  // of 20 milliseconds, enough for a surviving timer to raise the count.
  const int asked = probe->questions;
  const double after = hostTimeSeconds();
  while (hostTimeSeconds() - after < 0.1) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(probe->questions, asked);
}

}  // namespace
}  // namespace qf
