/*
 * Checks how overrides, mirrored flags and missing values combine, with defaults kept in a
 * temporary directory and a probe standing in for the reporting services. Tests enable flags on
 * the probe or store keys directly, run a mirroring, and then compare `isKilled`, the recorded
 * reports and the log. The log and the notifier are shared by the whole process, so tests read
 * only log text added after a remembered length, and drain pending events before counting signals.
 */
#include "app/RemoteKillSwitch.h"

#include "app/AppLogTestSupport.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <set>

namespace qf {
namespace {

using KS = RemoteKillSwitch;

// Serves the enabled flags and records what is reported. The callbacks capture `this`, so the
// probe must outlive every `AppReporting` it hands out and stay at the same address. `crashTags`
// keeps the last value for a key, while `superProperties` keeps each call so that registrations
// can be counted.
struct ReportingProbe {
  std::set<std::string> enabledFlags;
  std::map<std::string, std::string> crashTags;
  std::vector<Json> superProperties;
  AppReporting reporting() {
    AppReporting r;
    r.isFeatureFlagEnabled = [this](const std::string& flag) { return enabledFlags.contains(flag); };
    r.setCrashTag = [this](const std::string& key, const std::string& value) { crashTags[key] = value; };
    r.registerSuperProperties = [this](const Json& properties) { superProperties.push_back(properties); };
    return r;
  }
};

class RemoteKillSwitchTest : public ::testing::Test {
protected:
  // Declared before `defaults`, since members are built in declaration order and destroyed in
  // reverse: the path must exist first, and the directory object outlives the defaults that use
  // it.
  test::TempDir dir;
  UserDefaults defaults{dir / "defaults.ini"};
  ReportingProbe probe;
};

TEST_F(RemoteKillSwitchTest, NothingStoredMeansEveryBehaviourRuns) {
  for (KS killSwitch : allRemoteKillSwitches()) EXPECT_FALSE(isKilled(defaults, killSwitch));
  registerActiveSwitches(defaults, probe.reporting());
  EXPECT_EQ(probe.crashTags["kill_switches_active"], "none");
  EXPECT_TRUE(probe.superProperties.empty());  // registered only by a mirroring

  const auto before = test::logText().size();
  mirrorRemoteValues(defaults, probe.reporting());
  // An assertion that ends the test, because the next line indexes the first element.
  ASSERT_EQ(probe.superProperties.size(), 1u);
  EXPECT_EQ(probe.superProperties[0], (Json{{"kill_switches_active", "none"}}));
  // The bare tag is searched for, so this rules out both the list of disabled switches and the
  // override notice.
  EXPECT_EQ(test::logText().substr(before).find("[KILL_SWITCH]"), std::string::npos);
  EXPECT_EQ(defaults.boolValue("QFKillSwitch.preview-renderer"), false);  // false is mirrored too
}

TEST_F(RemoteKillSwitchTest, LocalOverrideWinsOverTheMirroredValue) {
  // Keys are spelled out instead of built with `killSwitchKey`, so a change to the stored names
  // fails here.
  defaults.setBool("QFKillSwitch.microphone-selection", true);
  EXPECT_TRUE(isKilled(defaults, KS::microphoneSelection));
  defaults.setBool("QFKillSwitchOverride.microphone-selection", false);
  EXPECT_FALSE(isKilled(defaults, KS::microphoneSelection));
  defaults.remove("QFKillSwitchOverride.microphone-selection");
  EXPECT_TRUE(isKilled(defaults, KS::microphoneSelection));  // back to the mirrored value

  defaults.setBool("QFKillSwitchOverride.export-shadow-silhouette", true);
  EXPECT_TRUE(isKilled(defaults, KS::exportShadowSilhouette));  // no remote value at all

  // The defaults' boolean reading of stored texts and numbers.
  struct Case {
    const char* stored;
    bool killed;
  };
  // The digits take the numeric path, "YES" and "true" the word path, and the last two texts match
  // neither and read as false.
  for (const Case& c : {Case{"YES", true}, Case{"true", true}, Case{"1", true}, Case{"2", true}, Case{"0", false},
                        Case{"no", false}, Case{"garbage", false}}) {
    defaults.setString("QFKillSwitchOverride.preview-renderer", c.stored);
    EXPECT_EQ(isKilled(defaults, KS::previewRenderer), c.killed) << c.stored;
  }
}

TEST_F(RemoteKillSwitchTest, RemoteFlagNeverUndoesALocalOverrideAndTheOutcomeIsLogged) {
  // The liveness monitor is a safety behaviour: kept on locally while the remote flag kills it.
  defaults.setBool("QFKillSwitchOverride.recording-liveness-monitor", false);
  // Both flags are on but only the monitor has an override, so one pass shows a disagreement and a
  // plain kill side by side.
  probe.enabledFlags = {"kill-recording-liveness-monitor", "kill-microphone-selection"};
  const auto before = test::logText().size();
  mirrorRemoteValues(defaults, probe.reporting());
  EXPECT_EQ(defaults.boolValue("QFKillSwitch.recording-liveness-monitor"), true);  // mirrored as received
  EXPECT_FALSE(isKilled(defaults, KS::recordingLivenessMonitor));                  // but the override decides
  EXPECT_TRUE(isKilled(defaults, KS::microphoneSelection));
  const std::string log = test::logText().substr(before);
  EXPECT_NE(log.find("[KILL_SWITCH] override_wins switch=recording-liveness-monitor remote=disabled override=enabled"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[KILL_SWITCH] disabled=microphone-selection"), std::string::npos) << log;
  // An exact comparison: the log search above would also match a longer list beginning with this
  // name, whereas this proves that the overridden monitor is not in the set.
  EXPECT_EQ(probe.crashTags["kill_switches_active"], "microphone-selection");

  // A flag that disappears clears its switch at the next mirroring.
  probe.enabledFlags.clear();
  mirrorRemoteValues(defaults, probe.reporting());
  EXPECT_FALSE(isKilled(defaults, KS::microphoneSelection));
  EXPECT_EQ(probe.superProperties.back(), (Json{{"kill_switches_active", "none"}}));
}

TEST_F(RemoteKillSwitchTest, PreviewRendererFollowsItsOwnFlagName) {
  // This is the name the general "kill-" pattern would give, and it must have no effect on the
  // preview renderer.
  probe.enabledFlags = {"kill-preview-renderer"};
  mirrorRemoteValues(defaults, probe.reporting());
  EXPECT_FALSE(isKilled(defaults, KS::previewRenderer));
  probe.enabledFlags = {"use-old-preview-v1"};
  mirrorRemoteValues(defaults, probe.reporting());
  EXPECT_TRUE(isKilled(defaults, KS::previewRenderer));
}

TEST_F(RemoteKillSwitchTest, SummaryAndDiagnosticsAreSortedByRawValue) {
  // The arguments are in reverse alphabetical order, so the expected text shows that sorting takes
  // place.
  EXPECT_EQ(activeSummary({KS::previewRenderer, KS::microphoneSelection}), "microphone-selection,preview-renderer");
  EXPECT_EQ(activeSummary({}), "none");

  // Two overrides are stored but only the true one makes its switch active, so the two snapshot
  // entries differ.
  defaults.setBool("QFKillSwitchOverride.preview-renderer", false);
  defaults.setBool("QFKillSwitchOverride.capture-color-p3-tags", true);
  const auto snapshot = killSwitchDiagnosticsSnapshot(defaults);
  EXPECT_EQ(snapshot.at("killSwitchOverrides"), "capture-color-p3-tags=disabled,preview-renderer=enabled");
  EXPECT_EQ(snapshot.at("killSwitchesActive"), "capture-color-p3-tags");
  EXPECT_EQ(killSwitchDiagnosticsSnapshot(UserDefaults(dir / "empty.ini")).at("killSwitchOverrides"), "none");
}

TEST_F(RemoteKillSwitchTest, RawValuesRoundTripAndMirroringPostsOnTheMainThread) {
  // An enumerator inserted before `previewRenderer` raises this count and needs the number
  // updated.
  ASSERT_EQ(allRemoteKillSwitches().size(), 13u);
  for (KS killSwitch : allRemoteKillSwitches()) EXPECT_EQ(remoteKillSwitchFromString(toString(killSwitch)), killSwitch);
  EXPECT_EQ(remoteKillSwitchFromString("Preview-Renderer"), std::nullopt);
  EXPECT_EQ(remoteFlagKey(KS::captureColorP3Tags), "kill-capture-color-p3-tags");

  QCoreApplication::processEvents();  // posts left by earlier mirrorings
  int posts = 0;
  // The lambda refers to the local `posts` while the notifier lives on after the test, so the
  // connection has to be removed before the test ends.
  auto connection = QObject::connect(&KillSwitchNotifier::shared(), &KillSwitchNotifier::didMirror, [&] { ++posts; });
  mirrorRemoteValues(defaults, probe.reporting());
  EXPECT_EQ(posts, 0);  // posted, not delivered inline
  // Runs the queued call, which is when the signal is emitted and the counter moves from 0 to 1.
  QCoreApplication::processEvents();
  EXPECT_EQ(posts, 1);
  QObject::disconnect(connection);
}

}  // namespace
}  // namespace qf
