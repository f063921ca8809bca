// Requests on the session the tests run in (Xvfb with its extensions, the test sound server, no
// camera in an empty device folder).
#include "app/AppPermissionCoordinator.h"

#include "platform/system/UserDefaults.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// Each test gets a fresh settings file and an empty device folder, so flags stored by one test
// can't reach the next. Members are destroyed in reverse order, so coordinator_ goes first, while
// the vectors its callbacks write to still exist.
class PermissionRequests : public testing::Test {
protected:
  PermissionRequests() : defaults_(folder_ / "settings.ini") {
    std::filesystem::create_directories(folder_ / "dev");
    // Set before the coordinator is built, so events it reports from construction on are recorded
    // too.
    reporting_.capture = [this](const std::string& name, const Json& properties) { events_.emplace_back(name, properties); };
    PermissionSources sources;
    // Pointing the probe at the empty folder keeps a camera on the host from changing the result.
    sources.videoDeviceFolder = (folder_ / "dev").string();
    coordinator_ = std::make_unique<AppPermissionCoordinator>(defaults_, reporting_, std::make_shared<SessionPermissionProbe>(sources));
    QObject::connect(coordinator_.get(), &AppPermissionCoordinator::helpRequested,
                     [this](const QString& type, const QString&) { help_.push_back(type.toStdString()); });
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& [name, properties] : events_) names.push_back(name + ":" + properties.value("method", properties.dump()));
    return names;
  }

  test::TempDir folder_;
  UserDefaults defaults_;
  AppReporting reporting_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::string> help_;
  std::unique_ptr<AppPermissionCoordinator> coordinator_;
};

TEST_F(PermissionRequests, HelpExistsForTheFivePermissionNamesExactly) {
  for (const char* type : {"Screen Recording", "Microphone", "Camera", "Accessibility", "Input Monitoring"}) {
    EXPECT_TRUE(AppPermissionCoordinator::settingsHelpText(type)) << type;
    coordinator_->openSystemSettings(type);
  }
  // The lower-case name must add nothing to help_: names are matched by exact case, so the list
  // below keeps five entries, in call order.
  coordinator_->openSystemSettings("microphone");
  EXPECT_EQ(help_, (std::vector<std::string>{"Screen Recording", "Microphone", "Camera", "Accessibility", "Input Monitoring"}));
}

TEST_F(PermissionRequests, ACameraRequestWithoutACameraReportsTheAnswerAndShowsWhatToDo) {
  coordinator_->requestCameraAccess();
  // ASSERT stops the test here on a timeout, since the lines below index both events.
  ASSERT_TRUE(test::spinUntil([&] { return events_.size() == 2; }, 60));
  EXPECT_EQ(events_[0].first, "permission_prompted");
  EXPECT_EQ(events_[0].second, (Json{{"type", "camera"}, {"method", "system_prompt"}}));
  EXPECT_EQ(events_[1].first, "permission_result");
  EXPECT_EQ(events_[1].second["type"], "camera");
  EXPECT_EQ(events_[1].second["granted"], false);
  // There is no second wait, so the help signal must have been emitted by the time the result
  // event is seen.
  EXPECT_EQ(help_, std::vector<std::string>{"Camera"});
}

TEST_F(PermissionRequests, AccessibilityPromptsOnceAndChecksAgainEveryTime) {
  coordinator_->requestAccessibility();
  coordinator_->requestAccessibility();
  EXPECT_EQ(defaults_.boolValue(AppPermissionCoordinator::accessibilityPromptShownDefaultsKey), true);
  // Two requests must give at least three events, with system_prompt on the first and
  // open_settings on the next two. The lower bound tolerates later events.
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_[0].second["method"], "system_prompt");
  EXPECT_EQ(events_[1].second["method"], "open_settings");
  EXPECT_EQ(events_[2].second["method"], "open_settings");
  // XFixes is there on the test display: nothing to explain.
  ASSERT_TRUE(test::spinUntil([&] { return !coordinator_->checkInProgress() && coordinator_->accessibilityStatus() == PermissionStatus::granted; }, 60));
  EXPECT_TRUE(help_.empty());
}

TEST_F(PermissionRequests, ScreenRecordingMarksItsFirstRequestBeforeChecking) {
  coordinator_->requestScreenRecording();
  // Read straight after the call without running the event loop, so the flag must be written
  // synchronously. The second request relies on it to report open_settings.
  EXPECT_EQ(defaults_.boolValue(AppPermissionCoordinator::screenRecordingRequestShownDefaultsKey), true);
  coordinator_->requestScreenRecording();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].second["method"], "system_prompt");
  EXPECT_EQ(events_[1].second["method"], "open_settings");
}

TEST_F(PermissionRequests, PollingStopsOnceTheEssentialPermissionsAreGranted) {
  coordinator_->startHighFrequencyPolling();
  EXPECT_TRUE(coordinator_->highFrequencyPollingActive());
  // The test never stops the polling itself; the coordinator has to end it.
  ASSERT_TRUE(test::spinUntil([&] { return !coordinator_->highFrequencyPollingActive(); }, 30));
  EXPECT_TRUE(coordinator_->allEssentialPermissionsGranted());
}

}  // namespace
}  // namespace qf
