#include "app/AppPermissionCoordinator.h"

#include "app/AppLogTestSupport.h"
#include "platform/system/Clock.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <fstream>

namespace qf {
namespace {

using PS = PermissionStatus;
using Kind = ScreenRecordingSetupStep::Kind;

// Session states the test machine cannot switch between (a permission taken away, XInput2 gone):
// the answers are set by the test.
struct ScriptedProbe : PermissionProbe {
  bool screen = false, accessibility = false, input = false, hint = false;
  DeviceAuthorization microphone = DeviceAuthorization::notDetermined, camera = DeviceAuthorization::notDetermined;
  int questions = 0;
  bool screenCaptureAvailable() override { return ++questions, screen; }
  DeviceAuthorization microphoneAuthorization() override { return microphone; }
  DeviceAuthorization cameraAuthorization() override { return camera; }
  bool accessibilityAvailable() override { return accessibility; }
  bool inputEventsAvailable() override { return input; }
  bool otherApplicationWindowTitleVisible() override { return hint; }
};

struct Reports {
  std::vector<std::pair<std::string, Json>> events, breadcrumbs;
  Json crashContext, superProperties;
  AppReporting reporting() {
    AppReporting r;
    r.capture = [this](const std::string& name, const Json& p) { events.emplace_back(name, p); };
    r.addBreadcrumb = [this](const std::string& c, const std::string&, const Json& d) { breadcrumbs.emplace_back(c, d); };
    r.setCrashContext = [this](const std::string& key, const Json& c) { crashContext[key] = c; };
    r.registerSuperProperties = [this](const Json& p) { superProperties = p; };
    return r;
  }
};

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
  defaults.setBool("inputMonitoring_requested", true);
  defaults.setBool("accessibility_prompt_shown_v1", true);
  auto coordinator = make(std::make_shared<SessionPermissionProbe>(SessionPermissionProbe::Sources{
      .videoDeviceFolder = dir.path().string()}));
  EXPECT_FALSE(defaults.contains("inputMonitoring_requested"));
  EXPECT_TRUE(coordinator->accessibilityPromptShown());
  for (PS status : {coordinator->screenRecordingStatus(), coordinator->microphoneStatus(), coordinator->cameraStatus(),
                    coordinator->accessibilityStatus(), coordinator->inputMonitoringStatus()})
    EXPECT_EQ(status, PS::notDetermined);
  EXPECT_FALSE(coordinator->allEssentialPermissionsGranted());
  EXPECT_EQ(coordinator->screenRecordingSetupStep().kind, Kind::needsRequest);

  const auto before = test::logText().size();
  coordinator->checkAllPermissions();
  // Xvfb with MIT-SHM, Composite, XFixes and XInput2; the PulseAudio daemon of the test run; no camera.
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::granted);
  EXPECT_EQ(coordinator->accessibilityStatus(), PS::granted);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::granted);
  EXPECT_EQ(coordinator->microphoneStatus(), PS::granted);
  EXPECT_EQ(coordinator->cameraStatus(), PS::notDetermined);
  EXPECT_TRUE(coordinator->allEssentialPermissionsGranted());
  EXPECT_EQ(coordinator->screenRecordingSetupStep().kind, Kind::granted);
  EXPECT_EQ(defaults.boolValue("allEssentialPermissionsGranted_cached"), true);
  EXPECT_EQ(defaults.boolValue("inputMonitoring_confirmed_grant"), true);
  EXPECT_EQ(reports.superProperties["permissions_status"],
            (Json{{"screen_recording", "granted"}, {"accessibility", "granted"}, {"microphone", "granted"},
                  {"camera", "notDetermined"}, {"input_monitoring", "granted"}}));
  EXPECT_EQ(reports.crashContext["permissions"], reports.superProperties["permissions_status"]);
  const std::string log = test::logText().substr(before);
  EXPECT_NE(log.find("Checking all permissions..."), std::string::npos);
  EXPECT_NE(log.find("Microphone permission is granted."), std::string::npos);
}

TEST_F(PermissionCoordinatorTest, AnUnreachableSessionGrantsNothing) {
  auto coordinator = make(std::make_shared<SessionPermissionProbe>(SessionPermissionProbe::Sources{
      .displayName = ":4242", .pulseServer = "unix:" + (dir / "no-pulse").string(), .videoDeviceFolder = dir.path().string()}));
  coordinator->checkAllPermissions();
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::notDetermined);  // a first "no" decides nothing yet
  EXPECT_EQ(coordinator->accessibilityStatus(), PS::denied);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::notDetermined);
  EXPECT_EQ(coordinator->microphoneStatus(), PS::denied);
  EXPECT_FALSE(coordinator->allEssentialPermissionsGranted());
}

TEST_F(PermissionCoordinatorTest, CameraFollowsWhetherAVideoDeviceOpens) {
  SessionPermissionProbe probe({.videoDeviceFolder = dir.path().string()});
  EXPECT_EQ(probe.cameraAuthorization(), DeviceAuthorization::notDetermined);
  std::filesystem::create_directory(dir / "video0");  // present, but cannot be opened as a device
  EXPECT_EQ(probe.cameraAuthorization(), DeviceAuthorization::denied);
  std::ofstream(dir / "video1") << "";
  EXPECT_EQ(probe.cameraAuthorization(), DeviceAuthorization::authorized);
}

TEST_F(PermissionCoordinatorTest, ScreenRecordingAndAccessibilityTransitions) {
  auto probe = std::make_shared<ScriptedProbe>();
  auto coordinator = make(probe);
  coordinator->checkScreenRecordingPermission(false);
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::notDetermined);
  probe->screen = true;
  coordinator->checkScreenRecordingPermission(false);
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::granted);
  probe->screen = false;
  coordinator->checkScreenRecordingPermission(false);
  EXPECT_EQ(coordinator->screenRecordingStatus(), PS::denied);

  coordinator->checkAccessibilityPermission(false);
  EXPECT_EQ(coordinator->accessibilityStatus(), PS::denied);  // never notDetermined after the first check

  struct DeviceCase {
    DeviceAuthorization authorization;
    PS status;
  };
  for (const DeviceCase& c : {DeviceCase{DeviceAuthorization::restricted, PS::denied},
                              DeviceCase{DeviceAuthorization::authorized, PS::granted},
                              DeviceCase{DeviceAuthorization::notDetermined, PS::notDetermined},
                              DeviceCase{DeviceAuthorization::denied, PS::denied}}) {
    probe->microphone = c.authorization;
    coordinator->checkMicrophonePermission(false);
    EXPECT_EQ(coordinator->microphoneStatus(), c.status);
  }
}

TEST_F(PermissionCoordinatorTest, InputMonitoringStatusTable) {
  auto probe = std::make_shared<ScriptedProbe>();
  auto coordinator = make(probe);
  coordinator->checkInputMonitoringPermission(false);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::notDetermined);  // never confirmed, not pending

  int grants = 0;
  coordinator->beginInputMonitoringRequest([&] { ++grants; }, std::chrono::seconds(60));
  coordinator->checkInputMonitoringPermission(false);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::notDetermined);
  probe->input = true;
  coordinator->checkInputMonitoringPermission(false);
  coordinator->checkInputMonitoringPermission(false);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::granted);
  EXPECT_EQ(grants, 1);
  EXPECT_FALSE(coordinator->inputMonitoringRequestPending());

  probe->input = false;  // confirmed once, then taken away
  coordinator->checkInputMonitoringPermission(false);
  EXPECT_EQ(coordinator->inputMonitoringStatus(), PS::denied);
  // Changes found by the check are logged, but neither an event nor a breadcrumb is sent.
  for (const auto& [name, properties] : reports.events) EXPECT_NE(name, "input_monitoring_transition");
  EXPECT_TRUE(reports.breadcrumbs.empty());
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
  coordinator->checkAllPermissions();
  EXPECT_GE(notifications, 1);
  EXPECT_FALSE(defaults.contains("allEssentialPermissionsGranted_cached"));
  coordinator->checkAllPermissions();  // follows a check that found a change, so it still logs
  const int afterFirst = notifications;
  const auto before = test::logText().size();
  coordinator->checkAllPermissions();  // nothing moved: notified again, nothing logged
  EXPECT_GT(notifications, afterFirst);
  EXPECT_EQ(test::logText().substr(before).find("Checking all permissions"), std::string::npos);

  probe->screen = probe->accessibility = true;
  coordinator->checkAllPermissions();
  EXPECT_TRUE(coordinator->allEssentialPermissionsGranted());
  EXPECT_EQ(defaults.boolValue("allEssentialPermissionsGranted_cached"), true);
  const auto beforeChange = test::logText().size();
  coordinator->checkAllPermissions();  // the check after a change logs in detail
  EXPECT_NE(test::logText().substr(beforeChange).find("Checking all permissions..."), std::string::npos);
}

TEST_F(PermissionCoordinatorTest, SetupStepAndRestartOutcome) {
  const Bundle build{Json{{"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", "200"}}};
  auto probe = std::make_shared<ScriptedProbe>();
  auto coordinator = make(probe, build);
  EXPECT_EQ(coordinator->currentBuildIdentity(), "2.0+200");
  EXPECT_EQ(currentBuildIdentity(Bundle{Json{{"CFBundleShortVersionString", "2.0"}}}), "2.0+?");

  defaults.setBool("screenRecording_request_shown_v1", true);
  probe->hint = true;
  coordinator->probeScreenCapture();
  EXPECT_EQ(coordinator->screenRecordingSetupStep(), (ScreenRecordingSetupStep{Kind::awaitingToggle, true, false}));
  EXPECT_EQ(coordinator->screenRecordingSetupStep().text(), "awaitingToggle(restartSuggested: true, restartAlreadyTried: false)");

  // A restart of this build that did not help is reported once.
  defaults.setString("screenRecording_restart_attempt_build", "2.0+200");
  coordinator->checkScreenRecordingPermission(false);
  coordinator->checkScreenRecordingPermission(false);
  EXPECT_EQ(coordinator->screenRecordingSetupStep(), (ScreenRecordingSetupStep{Kind::awaitingToggle, true, true}));
  ASSERT_EQ(reports.events.size(), 1u);
  EXPECT_EQ(reports.events[0].second, (Json{{"action", "restart_did_not_resolve_screen_recording"},
                                            {"type", "Screen Recording"},
                                            {"grant_hint_visible", true}}));

  // A restart stored by an older build, resolved now.
  defaults.setString("screenRecording_restart_attempt_build", "1.9+190");
  probe->screen = true;
  coordinator->checkScreenRecordingPermission(false);
  EXPECT_EQ(coordinator->screenRecordingSetupStep().kind, Kind::granted);
  ASSERT_EQ(reports.events.size(), 2u);
  EXPECT_EQ(reports.events[1].second, (Json{{"action", "restart_resolved_screen_recording"},
                                            {"type", "Screen Recording"},
                                            {"restarted_build_matches", false}}));
  EXPECT_FALSE(defaults.contains("screenRecording_restart_attempt_build"));
  EXPECT_FALSE(defaults.contains("screenRecording_restart_outcome_reported_build"));
}

TEST_F(PermissionCoordinatorTest, BackgroundChecksRunUntilTheCoordinatorGoes) {
  auto probe = std::make_shared<ScriptedProbe>();
  auto coordinator = std::make_unique<AppPermissionCoordinator>(defaults, reporting, probe, Bundle::main(),
                                                                std::chrono::milliseconds(20));
  const double start = hostTimeSeconds();
  while (probe->questions < 3 && hostTimeSeconds() - start < 5) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_GE(probe->questions, 3);
  EXPECT_EQ(AppPermissionCoordinator::kBackgroundCheckInterval, std::chrono::seconds(15));
  coordinator.reset();
  const int asked = probe->questions;
  const double after = hostTimeSeconds();
  while (hostTimeSeconds() - after < 0.1) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(probe->questions, asked);
}

}  // namespace
}  // namespace qf
