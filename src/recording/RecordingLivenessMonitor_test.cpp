/*
 * Checks the liveness monitor's timing rules, stall detection, exception counting and file
 * handling by stepping time by hand. The fixture replaces the clock, main thread, exception source
 * and thread names, so a test moves the clock, optionally lets the pending main-thread work run,
 * calls `tick()` and compares the returned record with the JSON on disk. `stop`,
 * `closeCurrentSession` and `discardSession` leave their file work on the monitor's queue, so a
 * test calls `drain()` before it looks at the file. The last test uses the live environment with
 * its real timer instead.
 */
#include "recording/RecordingLivenessMonitor.h"

#include "platform/system/Files.h"
#include "recording/testing/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace qf {
namespace {

namespace fs = std::filesystem;
// Nanoseconds per millisecond: the fake clock counts nanoseconds, the records milliseconds.
constexpr std::uint64_t kMs = 1'000'000;

// A monitor on a file in a temporary folder, driven by hand: its clock, its main thread (pings
// wait until `runMain`), its exception source and its thread names are the test's.
struct MonitorFixture {
  test::TempDir dir;
  // Atomic because the monitor may read it from its queue while the test thread advances it.
  std::atomic<std::uint64_t> clock{1'000 * kMs};
  std::mutex lock;
  std::deque<std::function<void()>> mainQueue;
  int pings = 0;
  RecordingLivenessMonitor::ExceptionSnapshot exceptions;
  std::vector<std::string> threads;
  // How many of the next writes fail; each failed write uses one up.
  int failWrites = 0;
  // Declared last so that it is released first, while the members its callbacks reach through
  // `this` still exist.
  std::shared_ptr<RecordingLivenessMonitor> monitor;

  MonitorFixture() {
    RecordingLivenessMonitor::Environment environment;
    environment.uptimeNanoseconds = [this] { return clock.load(); };
    environment.now = currentDate;
    // Work is only stored here. Until `runMain` the ping stays unanswered, which is how a test
    // makes the main thread look stalled.
    environment.scheduleOnMain = [this](std::function<void()> work) {
      std::lock_guard guard(lock);
      ++pings;
      mainQueue.push_back(std::move(work));
    };
    environment.exceptions = [this] {
      std::lock_guard guard(lock);
      return exceptions;
    };
    // Writes that are not made to fail go through the live writer, so `onDisk` reads back a real
    // file.
    auto live = RecordingLivenessMonitor::Environment::live().write;
    environment.write = [this, live](std::string_view data, const fs::path& url)
        -> std::expected<void, RecordingLivenessMonitor::WriteError> {
      // Fails before the live writer is reached, so the file on disk stays as it was.
      if (failWrites > 0) {
        --failWrites;
        return std::unexpected(RecordingLivenessMonitor::WriteError{"posix", 28});
      }
      return live(data, url);
    };
    environment.runsTimer = false;
    environment.threadNames = [this] {
      std::lock_guard guard(lock);
      return threads;
    };
    monitor = RecordingLivenessMonitor::make(dir.path() / "Diagnostics" / "recording-liveness.json", environment);
  }

  void advance(std::uint64_t nanoseconds) { clock += nanoseconds; }
  // Takes the queue under the lock but runs it outside: work that schedules more main-thread work
  // would otherwise lock the same non-recursive mutex again and deadlock. Anything it adds waits
  // for the next call.
  void runMain() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard guard(lock);
      work.swap(mainQueue);
    }
    for (auto& item : work) item();
  }
  // Empty when the file is missing, is not JSON or is not accepted as a record.
  std::optional<RecordingLivenessRecord> onDisk() {
    auto bytes = readFile(monitor->fileURL());
    if (!bytes) return std::nullopt;
    auto json = parseJson(*bytes);
    return json ? RecordingLivenessRecord::fromJson(*json) : std::nullopt;
  }
  bool fileExists() { return fs::exists(monitor->fileURL()); }
};

TEST(RecordingLivenessMonitor, WritesAboutOnceASecondAndStampsCaptureAges) {
  MonitorFixture f;
  f.monitor->start("session-1", fs::path("/tmp/screen.mov"), std::nullopt);
  // The first tick has no earlier write to keep a distance from, so it writes at once.
  auto first = f.monitor->tick();
  ASSERT_TRUE(first);
  EXPECT_EQ(f.onDisk(), first);
  EXPECT_EQ(first->screenMediaPath, "/tmp/screen.mov");
  EXPECT_FALSE(first->cameraMediaPath);
  EXPECT_FALSE(first->captureCallbackAgeMilliseconds);
  EXPECT_EQ(first->summaryProperties().at("capture_callback_age_at_end"), TelemetryValue("never_received"));

  f.monitor->noteCaptureCallback();
  f.monitor->noteCaptureProcessing();
  f.advance(500 * kMs);
  // Answers the ping queued by the first tick at 500 ms, which is why the beat age is 500 ms at
  // the 1000 ms tick while the capture ages are 1000 ms.
  f.runMain();
  EXPECT_FALSE(f.monitor->tick()) << "a second tick within a second writes nothing";
  // Exactly 1000 ms after the first write: the minimum gap is inclusive.
  f.advance(500 * kMs);
  auto third = f.monitor->tick();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->elapsedMilliseconds, 1000u);
  EXPECT_EQ(third->captureCallbackAgeMilliseconds, 1000u);
  EXPECT_EQ(third->captureProcessingAgeMilliseconds, 1000u);
  EXPECT_EQ(third->mainThreadBeatAgeMilliseconds, 500u);
  EXPECT_EQ(f.onDisk(), third);
  // Only the callback stamp counts here; the processing stamp does not add to it.
  EXPECT_EQ(f.monitor->stateSnapshot().callbackCount, 1);
}

// Times since start: ping queued at 0, still waiting at 999 ms, stall found at 2000 ms, ping
// answered at 3250 ms, recovery recorded at 4250 ms.
TEST(RecordingLivenessMonitor, MainThreadStallIsDatedFromTheLastBeat) {
  test::LogCapture log;
  MonitorFixture f;
  f.threads = {"qf-main", "HIE: M_/worker", "HIE:__x", "other"};
  f.monitor->start("session-1", std::nullopt, std::nullopt);
  f.monitor->tick();
  EXPECT_EQ(f.pings, 1);
  f.advance(999 * kMs);
  f.monitor->tick();
  EXPECT_EQ(f.pings, 1) << "no second ping while one is pending";
  EXPECT_TRUE(log.linesWithTag("[RECORDING_LIVENESS] main_thread_stall_started").empty());
  f.advance(1'001 * kMs);  // exactly 2 s since the last beat
  // Arrives before the tick that finds the stall, so it belongs to the stall's starting count: of
  // 3 callbacks by the next tick, 3 - 1 = 2 fall within the stall.
  f.monitor->noteCaptureCallback();
  auto stalled = f.monitor->tick();
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(stalled->mainThreadStallInProgress);
  EXPECT_EQ(stalled->mainThreadStallCount, 1);
  EXPECT_EQ(stalled->longestMainThreadStallMilliseconds, 2000u);
  // Names without the prefix are left out, and the slash is dropped from the first label.
  EXPECT_EQ(stalled->swallowedExceptionThreads, (std::vector<std::string>{"HIE: M_worker", "HIE:__x"}));
  auto started = log.linesWithTag("[RECORDING_LIVENESS] main_thread_stall_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_NE(started[0].dump().find("threshold_ms=2000"), std::string::npos);
  EXPECT_EQ(log.linesWithTag("[RECORDING_LIVENESS] swallowed_exception_thread_during_stall").size(), 1u);

  f.advance(1'000 * kMs);
  f.monitor->noteCaptureCallback();
  f.monitor->noteCaptureCallback();
  auto later = f.monitor->tick();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->captureCallbacksDuringCurrentStall, 2);
  f.advance(250 * kMs);
  // The duration runs from the last beat, not from the tick that noticed the stall, so it is 3250
  // ms and not 1250 ms. It also raises the longest stall from 2000 ms.
  f.runMain();  // the ping finally runs: 3.25 s after the last beat
  auto ended = log.linesWithTag("[RECORDING_LIVENESS] main_thread_stall_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_NE(ended[0].dump().find("duration_ms=3250"), std::string::npos);
  f.advance(1'000 * kMs);
  auto recovered = f.monitor->tick();
  ASSERT_TRUE(recovered);
  EXPECT_FALSE(recovered->mainThreadStallInProgress);
  EXPECT_EQ(recovered->longestMainThreadStallMilliseconds, 3250u);
  EXPECT_EQ(recovered->captureCallbacksDuringCurrentStall, 0);
  // Still one line, although two ticks saw the same thread names during the stall.
  EXPECT_EQ(log.linesWithTag("[RECORDING_LIVENESS] swallowed_exception_thread_during_stall").size(), 1u);
}

TEST(RecordingLivenessMonitor, ThreadLabelsAreCleanedCutAndBounded) {
  std::string longName = "HIE:" + std::string(100, 'a');
  auto labels = RecordingLivenessMonitor::swallowedExceptionThreadLabels(
      {"HIE: M_a/b", "worker", "HIE: M_a/b", "HIE:Ünï", longName, "HIE:3", "HIE:4"});
  // The slash goes while non-ASCII letters stay, and the repeated name appears once. The long name
  // keeps 4 + 60 = 64 characters, and "HIE:4" is dropped as the fifth distinct label.
  EXPECT_EQ(labels, (std::vector<std::string>{"HIE: M_ab", "HIE:Ünï", "HIE:" + std::string(60, 'a'), "HIE:3"}));
  EXPECT_FALSE(RecordingLivenessMonitor::currentThreadNames().empty());
}

TEST(RecordingLivenessMonitor, KeepsOnlyExceptionsSinceStartWithOneStack) {
  MonitorFixture f;
  // Set before `start`, which takes it as the baseline: sequence 6 is then too old, 8 and 9 are
  // kept, and the count is 9 - 7 = 2. Of the kept throws only the first carries its stack.
  f.exceptions.totalCount = 7;
  f.monitor->start("session-1", std::nullopt, std::nullopt);
  f.exceptions.totalCount = 9;
  f.exceptions.detailed = {{6, "Old", "", false, "q", 1, {"a"}},
                           {8, "First", "why", true, "main", 2, {"f0", "f1"}},
                           {9, "Second", "", false, "q", 3, {"s0"}}};
  auto record = f.monitor->tick();
  ASSERT_TRUE(record);
  ASSERT_EQ(record->exceptions.size(), 2u);
  EXPECT_EQ(record->exceptions[0].callStackSymbols, (std::vector<std::string>{"f0", "f1"}));
  EXPECT_TRUE(record->exceptions[1].callStackSymbols.empty());
  EXPECT_EQ(record->exceptionCountSinceStart, 2);
  // 3 - 7 would give -4.
  f.exceptions.totalCount = 3;  // never below 0
  f.advance(1'000 * kMs);
  EXPECT_EQ(f.monitor->tick()->exceptionCountSinceStart, 0);
}

TEST(RecordingLivenessMonitor, StopKeepsOrRemovesTheFile) {
  MonitorFixture f;
  f.monitor->start("session-1", std::nullopt, std::nullopt);
  f.monitor->tick();
  // An id that does not match leaves both the session and its file alone.
  f.monitor->stop("another", false, "written");
  f.monitor->drain();
  EXPECT_TRUE(f.fileExists()) << "another session's stop changes nothing";
  EXPECT_FALSE(f.monitor->currentRecord().empty());
  f.monitor->stop("session-1", true, "write_failed");
  f.monitor->drain();
  ASSERT_TRUE(f.onDisk());
  EXPECT_EQ(f.onDisk()->livenessStoppedReason, "write_failed");
  // The kept file outlives the session, which has already ended.
  EXPECT_TRUE(f.monitor->currentRecord().empty());

  f.monitor->start("session-2", std::nullopt, std::nullopt);
  f.monitor->tick();
  f.monitor->stop(std::nullopt, false, "written");
  f.monitor->drain();
  EXPECT_FALSE(f.fileExists());

  // A leftover file goes also without a session.
  f.monitor->start("session-3", std::nullopt, std::nullopt);
  f.monitor->tick();
  f.monitor->stop(std::nullopt, true, "read_failed");
  // No `drain` is needed between the two calls: the queue is serial, so the removal runs after the
  // stop's last rewrite.
  f.monitor->discardSession(std::nullopt);
  f.monitor->drain();
  EXPECT_FALSE(f.fileExists());
}

TEST(RecordingLivenessMonitor, CloseHandsBackTheRecordAndDiscardRespectsTheSession) {
  MonitorFixture f;
  EXPECT_FALSE(f.monitor->closeCurrentSession());
  f.monitor->start("session-1", std::nullopt, std::nullopt);
  f.monitor->tick();
  f.monitor->discardSession("another");
  f.monitor->drain();
  EXPECT_TRUE(f.fileExists());
  // The record comes back directly, but the file's removal is queued, hence the `drain` before the
  // check.
  auto closed = f.monitor->closeCurrentSession();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->recordingSessionID, "session-1");
  f.monitor->drain();
  EXPECT_FALSE(f.fileExists());
  EXPECT_FALSE(f.monitor->closeCurrentSession());
}

TEST(RecordingLivenessMonitor, KillSwitchKeepsItIdle) {
  MonitorFixture f;
  // Set before `start`, so no session begins and the tick has nothing to record.
  f.monitor->setKillSwitch([] { return true; });
  f.monitor->start("session-1", std::nullopt, std::nullopt);
  EXPECT_FALSE(f.monitor->tick());
  EXPECT_TRUE(f.monitor->currentRecord().empty());
  f.monitor->drain();
  EXPECT_FALSE(f.fileExists());
}

TEST(RecordingLivenessMonitor, WriteFailuresAreCountedAndLoggedOnce) {
  test::LogCapture log;
  MonitorFixture f;
  f.failWrites = 3;
  f.monitor->start("session-1", std::nullopt, std::nullopt);
  for (int i = 0; i < 3; ++i) {
    f.monitor->tick();
    // Moves past the minimum write gap so that the next tick tries to write again.
    f.advance(1'000 * kMs);
  }
  auto record = f.monitor->tick();
  ASSERT_TRUE(record);
  // The fourth write succeeds and carries the three failures before it; the summary reports them
  // as a range instead of the exact number.
  EXPECT_EQ(record->writeFailureCount, 3);
  EXPECT_EQ(f.onDisk(), record);
  EXPECT_EQ(f.monitor->currentRecord().at("liveness_write_failures"), TelemetryValue("2_to_9"));
  EXPECT_EQ(log.linesWithTag("[RECORDING_LIVENESS] write_failed").size(), 1u);
  f.monitor->stop("session-1", false, "written");
  // Read without a `drain`, so the total has to be logged before `stop` returns.
  auto total = log.linesWithTag("[RECORDING_LIVENESS] write_failed_total");
  ASSERT_EQ(total.size(), 1u);
  EXPECT_NE(total[0].dump().find("count=3"), std::string::npos);
}

// The live environment: a real timer, a real main thread and a real file.
TEST(RecordingLivenessMonitor, LiveTimerKeepsTheFileFresh) {
  test::TempDir dir;
  auto monitor = RecordingLivenessMonitor::make(dir.path() / "recording-liveness.json",
                                                RecordingLivenessMonitor::Environment::live());
  monitor->start("session-1", std::nullopt, std::nullopt);
  // Polls for up to 300 × 10 ms = 3 s, several 500 ms timer intervals, and ends as soon as the
  // file appears.
  for (int i = 0; i < 300 && !fs::exists(monitor->fileURL()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(monitor->fileURL()));
  monitor->stop("session-1", false, "written");
  monitor->drain();
  // Also fails if a timer tick puts the file back after the stop has removed it.
  EXPECT_FALSE(fs::exists(monitor->fileURL()));
}

}  // namespace
}  // namespace qf
