/*
 * Checks relaunching at three levels: a probe process that really restarts itself, the shell
 * script run alone against a sleeping process, and the in-process functions driven with hooks and
 * fixed times. Tests that touch the disk work in a temporary directory of their own, and the
 * end-to-end one learns what both runs did from the JSON-lines files they leave there. The pending
 * record in the user defaults links the parts: a request stores it, a helper that fails to start
 * leaves none behind, and verification removes it and reports the outcome.
 */
#include "app/AppRelaunch.h"

#include "platform/system/Clock.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

namespace qf {
namespace {

// A file that does not exist yet gives an empty vector, because getline fails at once on a stream
// that did not open. The polling loop below relies on this to call it before the probe has written
// anything.
std::vector<Json> readJsonLines(const std::filesystem::path& path) {
  std::vector<Json> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(Json::parse(line));
  return lines;
}

TEST(AppRelaunchTest, RelaunchStartsTheSameExecutableAgainWithTheSameArguments) {
  test::TempDir dir;
  // Arguments a shell would expand, split or run if they were ever spliced into the script.
  const QStringList arguments = {"plain", "two words", "$(touch " + QString::fromStdString((dir / "pwned").string()) + ")",
                                 "'quoted'", "*", "--flag=a;b", ""};
  QProcess probe;
  auto environment = QProcessEnvironment::systemEnvironment();
  // The second run has to inherit this variable as well, or its lines would not land in the
  // directory that is polled below.
  environment.insert("QF_PROBE_DIR", QString::fromStdString(dir.path().string()));
  probe.setProcessEnvironment(environment);
  // The relaunch measures with the wall clock, in whole seconds; so does this test.
  const double launched = secondsSince1970();
  probe.start(QF_RELAUNCH_PROBE, arguments);
  // Generous bounds: a loaded machine running sanitized builds starts and ends processes slowly.
  ASSERT_TRUE(probe.waitForFinished(60000));
  EXPECT_EQ(probe.exitCode(), 0);

  std::vector<Json> runs;
  const double start = hostTimeSeconds();
  // The QProcess above tracks just the first run. The second is not its child, so its progress
  // shows only in the files, which are read every 50 ms for up to 60 s.
  while (hostTimeSeconds() - start < 60) {
    runs = readJsonLines(dir / "runs.jsonl");
    // The second run writes its event before it consumes the record: wait for both.
    if (runs.size() >= 2 && std::filesystem::exists(dir / "events.jsonl") &&
        readJsonLines(dir / "events.jsonl").size() >= 2 && !UserDefaults(dir / "defaults.ini").contains(kPendingRelaunchKey))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // An assertion rather than an expectation, since the checks below index both runs.
  ASSERT_EQ(runs.size(), 2u);
  // Taken after the second run was seen, so it spans the whole relaunch plus the polling delay and
  // can serve as an upper bound.
  const double observed = secondsSince1970() - launched;
  std::vector<std::string> expected;
  for (const auto& argument : arguments) expected.push_back(argument.toStdString());
  EXPECT_EQ(runs[0]["arguments"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(runs[1]["arguments"].get<std::vector<std::string>>(), expected);
  EXPECT_NE(runs[0]["pid"], runs[1]["pid"]);
  // This file would exist if a shell had evaluated the command substitution in the third argument.
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

  const auto events = readJsonLines(dir / "events.jsonl");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "app_relaunch_requested");
  EXPECT_EQ(events[0]["properties"], (Json{{"reason", "probe"}, {"update_scheduled_for_quit", false}}));
  EXPECT_EQ(events[1]["event"], "app_relaunched");
  EXPECT_EQ(events[1]["properties"]["reason"], "probe");
  EXPECT_EQ(events[1]["properties"]["build_changed"], false);
  // No longer than the test saw it take, however slowly a loaded machine started the processes.
  EXPECT_LE(events[1]["properties"]["seconds_since_request"].get<int>(), std::ceil(observed));
  // The record is consumed by the launch that verifies it.
  EXPECT_FALSE(UserDefaults(dir / "defaults.ini").contains(kPendingRelaunchKey));
}

TEST(AppRelaunchTest, HelperThatCannotStartKeepsTheApplicationRunning) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  std::vector<std::pair<std::string, Json>> events;
  AppReporting reporting;
  reporting.capture = [&](const std::string& name, const Json& properties) { events.emplace_back(name, properties); };
  int alerts = 0, terminations = 0;
  RelaunchEnvironment environment;
  // A path in the fresh directory that nothing creates, so starting the helper must fail.
  environment.shell = (dir / "no-such-shell").string();
  environment.showFailureAlert = [&] { ++alerts; };
  environment.terminate = [&] { ++terminations; };
  relaunchApplication({.reason = "screen_recording_permission", .executablePath = "/bin/true", .arguments = {{}}},
                      defaults, reporting, environment);
  EXPECT_EQ(alerts, 1);
  // Terminating here would leave the user with no application, as no helper is waiting to start
  // the next one.
  EXPECT_EQ(terminations, 0);
  // The failure is the second event; one was already captured before the helper start was tried.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "app_relaunch_failed");
  EXPECT_EQ(events[1].second["stage"], "helper_start");
  EXPECT_EQ(events[1].second["reason"], "screen_recording_permission");
  EXPECT_TRUE(events[1].second["error_code"].is_number_integer());
  // A record left behind would make the next launch report on a relaunch that never got under way.
  EXPECT_FALSE(defaults.contains(kPendingRelaunchKey));
}

TEST(AppRelaunchTest, ScriptGivesUpWhileTheOldProcessLivesAndPassesValuesAsArguments) {
  // The script's text holds no value of the request: those arrive as positional parameters.
  EXPECT_EQ(relaunchScript().find("/proc"), std::string::npos);
  // The retry limit is checked in the text, which spares the test from waiting until it is
  // reached.
  EXPECT_NE(relaunchScript().find("-gt 200"), std::string::npos);

  // While the watched process lives, nothing is started.
  test::TempDir dir;
  QProcess sleeper;
  sleeper.start("/bin/sleep", {"30"});
  ASSERT_TRUE(sleeper.waitForStarted());
  QProcess helper;
  // With -c, the shell takes the first word after the script as $0. The process id is therefore
  // $1, the executable $2, the "0" $3 and the file to touch $4.
  helper.start("/bin/sh", {"-c", QString::fromStdString(relaunchScript()), "quillframe-relaunch",
                           QString::number(sleeper.processId()), "/bin/touch", "0",
                           QString::fromStdString((dir / "started").string())});
  ASSERT_TRUE(helper.waitForStarted());
  // False means the 600 ms ran out with the helper still waiting, well within the sleeper's 30 s.
  EXPECT_FALSE(helper.waitForFinished(600));
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
  sleeper.kill();
  // Waiting also reaps the child. Until then a killed process keeps its id as a zombie, and a
  // check for that id could still find it.
  sleeper.waitForFinished();
  ASSERT_TRUE(helper.waitForFinished(5000));
  const double start = hostTimeSeconds();
  // The helper's exit does not prove that the command it started has finished, so the file gets up
  // to 5 s to appear.
  while (!std::filesystem::exists(dir / "started") && hostTimeSeconds() - start < 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(dir / "started"));
}

TEST(AppRelaunchTest, TerminationObserverIsRemovedExactlyOnce) {
  TerminationRegistration registration;
  int calls = 0;
  QObject sender;
  registration.store(QObject::connect(&sender, &QObject::objectNameChanged, [&] { ++calls; }));
  EXPECT_TRUE(registration.unregister());
  // The first call used up the stored connection, so a second one finds nothing to remove and says
  // so.
  EXPECT_FALSE(registration.unregister());
  // The name really changes here, so the signal is emitted and a connection still in place would
  // raise the count.
  sender.setObjectName("x");
  EXPECT_EQ(calls, 0);
}

TEST(AppRelaunchTest, PendingRecordEvaluation) {
  const double requested = 1'800'000'000.0;
  struct Case {
    double now;
    std::string event;
    std::int64_t seconds;
  };
  // The limit is inclusive: 180 s still counts as relaunched, 181 s does not. Fractions are
  // dropped, so 0.4 s reports 0. A clock behind the request (-0.6 s) and a span too large for
  // 64-bit seconds (1e300) both count as not observed and report 0.
  const Case cases[] = {{requested + 180, "app_relaunched", 180},
                        {requested + 181, "app_relaunch_not_observed", 181},
                        {requested + 0.4, "app_relaunched", 0},
                        {requested - 0.6, "app_relaunch_not_observed", 0},
                        {requested + 1e300, "app_relaunch_not_observed", 0}};
  for (const auto& c : cases) {
    const auto outcome = evaluatePendingRelaunch({{"reason", "r"}, {"build", "7"}, {"requested_at", requested}}, "7", c.now);
    ASSERT_TRUE(outcome) << c.now;
    EXPECT_EQ(outcome->eventName, c.event) << c.now - requested;
    EXPECT_EQ(outcome->secondsSinceRequest, c.seconds) << c.now - requested;
    EXPECT_FALSE(outcome->buildChanged);
  }
  EXPECT_TRUE(evaluatePendingRelaunch({{"reason", "r"}, {"build", "6"}, {"requested_at", requested}}, "7", requested)->buildChanged);
  EXPECT_TRUE(evaluatePendingRelaunch({{"reason", "r"}, {"build", ""}, {"requested_at", requested}}, "7", requested)->buildChanged);
  // A record without a build matches a launch that has no build either, so nothing has changed.
  EXPECT_FALSE(evaluatePendingRelaunch({{"reason", "r"}, {"requested_at", requested}}, std::nullopt, requested)->buildChanged);
  // A missing reason, or a request time that is not a number, makes the record unusable and gives
  // no outcome at all.
  EXPECT_FALSE(evaluatePendingRelaunch({{"requested_at", requested}}, "7", requested));
  EXPECT_FALSE(evaluatePendingRelaunch({{"reason", "r"}, {"requested_at", "soon"}}, "7", requested));
}

TEST(AppRelaunchTest, VerificationRemovesEveryRecordAndReportsValidOnes) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  std::vector<std::pair<std::string, Json>> events;
  AppReporting reporting;
  reporting.capture = [&](const std::string& name, const Json& properties) { events.emplace_back(name, properties); };

  // The reason has the wrong type and the time is missing: such a record is removed without an
  // event, so it cannot come up again at each launch.
  defaults.setString(kPendingRelaunchKey, "{\"reason\": 5}");
  verifyRelaunchOutcome(defaults, 100, reporting, "1");
  EXPECT_FALSE(defaults.contains(kPendingRelaunchKey));
  EXPECT_TRUE(events.empty());

  // Requested at 100 and verified at 290 gives 190 s, past the 180 s limit. No build was recorded,
  // which differs from "1", so the build counts as changed.
  recordPendingRelaunch("moved", defaults, 100, std::nullopt);
  verifyRelaunchOutcome(defaults, 290, reporting, "1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "app_relaunch_not_observed");
  EXPECT_EQ(events[0].second, (Json{{"reason", "moved"}, {"seconds_since_request", 190}, {"build_changed", true}}));
  // The record is gone after the first verification, so a repeat adds no event.
  verifyRelaunchOutcome(defaults, 290, reporting, "1");
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace qf
