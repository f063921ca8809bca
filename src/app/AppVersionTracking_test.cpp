/*
 * Simulates successive launches against one defaults store and checks which of them produce an
 * event. Each launch runs the tracking and drains the queue, so the collected events can be read
 * right afterwards.
 */
#include "app/AppVersionTracking.h"

#include "platform/system/SerialQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qf {
namespace {

// The queue is declared last and so is destroyed first, while the reporting, the event list and
// the mutex that its tasks use still exist.
class AppVersionTrackingTest : public ::testing::Test {
protected:
  void launch(const Bundle& bundle) {
    trackAppVersionChange(bundle, defaults, reporting, queue);
    queue.drain();
  }
  static Bundle build(const char* version, const char* number) {
    return Bundle{Json{{"applicationVersion", version}, {"buildNumber", number}}};
  }

  test::TempDir dir;
  UserDefaults defaults{dir / "defaults.ini"};
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  AppReporting reporting{.capture = [this](const std::string& name, const Json& properties) {
    // The capture runs from the queue's task rather than from the test body, so the list is filled
    // under a lock.
    std::lock_guard lock(mutex);
    events.emplace_back(name, properties);
  }};
  SerialQueue queue{"test.version"};
};

TEST_F(AppVersionTrackingTest, FirstLaunchStoresWithoutAnEventAndANewBuildReportsOnce) {
  launch(build("1.2", "40"));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(defaults.stringValue("QFLastLaunchedAppVersion"), "1.2");
  EXPECT_EQ(defaults.stringValue("QFLastLaunchedAppBuild"), "40");

  launch(build("1.2", "40"));
  EXPECT_TRUE(events.empty());

  // The first of these differs from the stored build "40" and reports; the second finds "41"
  // already stored and stays silent.
  launch(build("1.2", "41"));
  launch(build("1.2", "41"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "app_version_changed");
  EXPECT_EQ(events[0].second,
            (Json{{"from_version", "1.2"}, {"from_build", "40"}, {"to_version", "1.2"}, {"to_build", "41"}}));
}

TEST_F(AppVersionTrackingTest, MissingValuesReadUnknown) {
  // Seeds the version alone, so the launch has the same version but no earlier build to compare
  // with, which counts as a change.
  defaults.setString("QFLastLaunchedAppVersion", "1.0");
  launch(build("1.0", "3"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["from_build"], "unknown");

  // An empty bundle yields "unknown" for both values. These differ from the stored "1.0" and "3",
  // so a second event follows and "unknown" is what gets stored.
  launch(Bundle{});
  EXPECT_EQ(defaults.stringValue("QFLastLaunchedAppVersion"), "unknown");
  EXPECT_EQ(defaults.stringValue("QFLastLaunchedAppBuild"), "unknown");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second["to_version"], "unknown");
}

}  // namespace
}  // namespace qf
