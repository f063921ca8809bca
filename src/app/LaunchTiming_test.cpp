/*
 * Checks the rounding of durations, the life of a phase token and the content of the final report.
 * Reports are captured by an in-memory log instead of being sent, and spans by a transaction that
 * records operation names and counts finishes. Timing uses the real clock, so measured durations
 * are checked with lower bounds, while values passed in by hand are checked exactly.
 */
#include "app/LaunchTiming.h"

#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace qf {
namespace {

// The reporting it returns captures this log's address, so the log must outlive the queue that
// runs the send. Each test declares the log first, which makes it the last to be destroyed.
struct EventLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  AppReporting reporting() {
    AppReporting r;
    r.capture = [this](const std::string& name, const Json& properties) {
      // The capture runs on the queue's side, not in the test body, hence the lock.
      std::lock_guard lock(mutex);
      events.emplace_back(name, properties);
    };
    return r;
  }
};

struct RecordingTransaction : LaunchTransaction {
  struct Span : LaunchSpan {
    RecordingTransaction& owner;
    explicit Span(RecordingTransaction& o) : owner(o) {}
    void finish() override { ++owner.finished; }
  };
  std::vector<std::string> operations;
  int finished = 0;
  std::unique_ptr<LaunchSpan> startChild(const std::string& operation) override {
    operations.push_back(operation);
    return std::make_unique<Span>(*this);
  }
};

TEST(LaunchTimingTest, MarkRoundsHalvesAwayFromZeroAndRefusesImpossibleDurations) {
  // 1.4995 ms must give 1: rounding in two steps, first to 1.5, would give 2.
  EXPECT_EQ(LaunchTiming::mark(0, 0.0014995), 1);
  EXPECT_EQ(LaunchTiming::mark(0, 0.0025), 3);
  EXPECT_EQ(LaunchTiming::mark(10, 10), 0);
  EXPECT_EQ(LaunchTiming::mark(10, 9), 0);
  EXPECT_EQ(LaunchTiming::mark(0, std::nan("")), 0);
  EXPECT_EQ(LaunchTiming::mark(0, std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(LaunchTiming::mark(1.0, 2.25), 1250);
}

TEST(LaunchTimingTest, PhasesAreSpansAndEndOnce) {
  EventLog log;
  const AppReporting reporting = log.reporting();
  SerialQueue queue("test.launch");
  LaunchTiming timing(reporting, queue);
  RecordingTransaction transaction;

  auto token = timing.beginPhase(LaunchTiming::Phase::deviceManager, &transaction);
  ASSERT_EQ(transaction.operations, std::vector<std::string>{"app.launch.device_manager"});
  token->end();
  token->end();
  EXPECT_EQ(transaction.finished, 1);
  ASSERT_EQ(timing.phaseDurations().count(LaunchTiming::Phase::deviceManager), 1u);

  // The second run of a phase replaces the first; a phase without a transaction is still timed.
  auto again = timing.beginPhase(LaunchTiming::Phase::deviceManager, nullptr);
  const double start = hostTimeSeconds();
  // The token started before this clock reading and ends after the loop, so its duration covers at
  // least the full 20 ms.
  while (hostTimeSeconds() - start < 0.02) {
  }
  again->end();
  EXPECT_GE(timing.phaseDurations().at(LaunchTiming::Phase::deviceManager), 20);
  // A token never ended contributes nothing.
  timing.beginPhase(LaunchTiming::Phase::windows, &transaction);
  EXPECT_EQ(timing.phaseDurations().count(LaunchTiming::Phase::windows), 0u);
  // Still 1: the second token had no span, and dropping the third without ending it does not
  // finish its span.
  EXPECT_EQ(transaction.finished, 1);

  EXPECT_EQ(LaunchTiming::phaseFromString("open_pending_project"), LaunchTiming::Phase::openPendingProject);
  EXPECT_EQ(LaunchTiming::phaseFromString("Windows"), std::nullopt);
}

TEST(LaunchTimingTest, FinishSendsOneReportWithWhatWasRecorded) {
  EventLog log;
  const AppReporting reporting = log.reporting();
  SerialQueue queue("test.launch");
  LaunchTiming timing(reporting, queue);
  timing.appDelegateInitMs = LaunchTiming::mark(1.0, 1.012);
  timing.sdkSetupMs = 40;
  // Set half a second into the past, so finish must measure at least 500 ms without the test
  // waiting.
  timing.didFinishLaunchingStart = hostTimeSeconds() - 0.5;
  for (auto phase : LaunchTiming::allPhases()) timing.beginPhase(phase, nullptr)->end();

  timing.finish();
  timing.finish();
  timing.beginPhase(LaunchTiming::Phase::windows, nullptr)->end();  // after the report: never sent
  // The send is queued, so the queue has to run dry before the log is read.
  queue.drain();
  ASSERT_EQ(log.events.size(), 1u);
  const auto& [name, properties] = log.events[0];
  EXPECT_EQ(name, "app_launch_completed");
  EXPECT_EQ(properties["launch_timing_schema_version"], 1);
  EXPECT_EQ(properties["app_delegate_init_ms"], 12);
  EXPECT_EQ(properties["sdk_setup_ms"], 40);
  EXPECT_GE(properties["did_finish_launching_ms"].get<std::int64_t>(), 500);
  for (auto phase : LaunchTiming::allPhases())
    EXPECT_TRUE(properties.contains("phase_" + std::string(LaunchTiming::toString(phase)) + "_ms"));
  EXPECT_EQ(properties.size(), 10u);  // the schema, three milestones, six phases
}

TEST(LaunchTimingTest, AbsentMilestonesAreLeftOut) {
  const Json properties = LaunchTiming::reportProperties(7, std::nullopt, std::nullopt, {{"windows", 3}});
  EXPECT_EQ(properties, (Json{{"launch_timing_schema_version", 1}, {"app_delegate_init_ms", 7}, {"phase_windows_ms", 3}}));
}

}  // namespace
}  // namespace qf
