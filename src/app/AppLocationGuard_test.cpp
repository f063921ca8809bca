/*
 * Runs the guard against a real temporary directory and a hand-made read-only volume, then runs
 * the launch check with callbacks that capture what it reports. The run-once flag belongs to the
 * process and has no reset, so both launch calls sit in one test and their order matters.
 */
#include "app/AppLocationGuard.h"

#include "app/AppLog.h"
#include "app/AppRelaunch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(AppLocationGuardTest, ReadOnlyVolumesAreNotInstalled) {
  test::TempDir dir;
  // Must stop the test on an empty result, because the next line dereferences the same lookup.
  ASSERT_TRUE(AppLocationGuard::volume(dir.path().string()));
  EXPECT_FALSE(AppLocationGuard::volume(dir.path().string())->isReadOnly);
  EXPECT_EQ(AppLocationGuard::classify(dir.path().string()), AppLocationGuard::Location::installed);
  EXPECT_EQ(AppLocationGuard::classify(AppLocationGuard::Volume{.isReadOnly = true}),
            AppLocationGuard::Location::readOnlyVolume);
  EXPECT_EQ(AppLocationGuard::telemetryValue(AppLocationGuard::Location::readOnlyVolume), "read_only_volume");
  // A path whose volume cannot be read counts as installed.
  EXPECT_FALSE(AppLocationGuard::volume((dir / "missing").string()));
  EXPECT_EQ(AppLocationGuard::classify((dir / "missing").string()), AppLocationGuard::Location::installed);
}

TEST(AppLocationGuardTest, LaunchCheckRunsOnceAndSettlesThePreviousRelaunch) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  // Recorded four seconds in the past under the running build, so the launch check finds a
  // relaunch to report.
  recordPendingRelaunch("screen_recording_permission", defaults, secondsSince1970() - 4, currentBundleVersion());
  std::vector<std::string> events;
  Json superProperties;
  AppReporting reporting;
  reporting.capture = [&](const std::string& name, const Json&) { events.push_back(name); };
  reporting.registerSuperProperties = [&](const Json& p) { superProperties = p; };

  AppLocationGuard::checkAtLaunch(defaults, reporting, dir.path().string());
  EXPECT_EQ(events, std::vector<std::string>{"app_relaunched"});
  EXPECT_FALSE(defaults.contains(kPendingRelaunchKey));
  EXPECT_EQ(superProperties, (Json{{"app_location", "installed"}}));
  EXPECT_EQ(AppLocationGuard::lastLocation(), AppLocationGuard::Location::installed);

  // A fresh record would give a second event if the check ran again; the count staying at 1 shows
  // the early return.
  recordPendingRelaunch("again", defaults, secondsSince1970(), currentBundleVersion());
  AppLocationGuard::checkAtLaunch(defaults, reporting, dir.path().string());
  EXPECT_EQ(events.size(), 1u);  // once per process
}

}  // namespace
}  // namespace qf
