/*
 * Runs the report on real files in a temporary directory, with a fixed clock, boot time and list
 * of panic dates, and collects what reaches the two sinks. The cases cover each read status, the
 * media phase, the order of classification and a replacement within one launch. Tests that get a
 * task wait for it before they look at the collected data, since the second event and the evidence
 * arrive from another thread.
 */
#include "recording/RecordingLivenessMonitor.h"

#include "recording/testing/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace qf {
namespace {

namespace fs = std::filesystem;
using Facts = PreviousLaunchSystemContext::Facts;
constexpr const char* kSession = "5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f";

// Stands in for both receivers. The sinks hold `this`, so the object must outlive the report task.
// The lock is needed because calls come from the test's thread and from the report thread.
struct Reports {
  std::mutex lock;
  std::vector<TelemetryProperties> events;
  std::vector<std::tuple<std::string, TelemetryTags, TelemetryProperties>> evidence;

  RecordingLivenessMonitor::TelemetrySink telemetry() {
    return [this](const TelemetryProperties& properties) {
      std::lock_guard guard(lock);
      events.push_back(properties);
    };
  }
  RecordingLivenessMonitor::EvidenceSink evidenceSink() {
    return [this](const std::string& label, const TelemetryTags& tags, const TelemetryProperties& properties) {
      std::lock_guard guard(lock);
      evidence.emplace_back(label, tags, properties);
    };
  }
};

// A quiet record: no stall, no exception and no media paths. The write time is 60 s after the
// start, in line with the elapsed time.
RecordingLivenessRecord recordOf(std::string session = kSession) {
  RecordingLivenessRecord record;
  record.recordingSessionID = std::move(session);
  record.startedAt = Date(std::chrono::seconds(1'000'000));
  record.writtenAt = Date(std::chrono::seconds(1'000'060));
  record.elapsedMilliseconds = 60'000;
  return record;
}

void writeRecord(const fs::path& path, const RecordingLivenessRecord& record) {
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // report reads the file.
  std::ofstream(path) << *toCompactJson(record.toJson());
}

// The clock is fixed at 1007200. An empty boot time means it is unknown, while an empty panic list
// still means that the search worked and found nothing.
RecordingLivenessMonitor::MachineSources machine(std::optional<double> boot, std::vector<double> panics = {}) {
  return {[] { return 1'000'000.0 + 7200; }, [boot] { return boot; },
          [panics] { return std::optional<std::vector<double>>(panics); }, 10};
}

TEST(PreviousRecordingLivenessReport, WithoutAnExpectedSessionTheRecordIsOnlyDeleted) {
  test::TempDir dir;
  Reports reports;
  auto path = dir.path() / "recording-liveness.json";
  // The record is valid, so only the missing session ID can explain why nothing is reported.
  writeRecord(path, recordOf());
  EXPECT_FALSE(RecordingLivenessMonitor::reportPreviousRecording(path, std::nullopt, reports.telemetry(),
                                                                 reports.evidenceSink(), machine(1)));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(reports.events.empty());
}

TEST(PreviousRecordingLivenessReport, AbsentCorruptAndForeignRecordsAreReportedOnceWithoutMedia) {
  test::TempDir dir;
  auto path = dir.path() / "recording-liveness.json";
  // The corrupt case is well-formed JSON that lacks required keys, and the mismatch case is a
  // complete record of another session.
  struct Case {
    std::optional<std::string> content;
    const char* status;
  } cases[] = {{std::nullopt, "absent"},
               {"{\"schemaVersion\":1}", "corrupt"},
               {*toCompactJson(recordOf("11111111-2222-4333-8444-555555555555").toJson()), "session_mismatch"}};
  for (const auto& c : cases) {
    // Fresh for each case, so the count below shows one event per file.
    Reports reports;
    if (c.content) std::ofstream(path) << *c.content;
    auto task = RecordingLivenessMonitor::reportPreviousRecording(path, kSession, reports.telemetry(),
                                                                  reports.evidenceSink(), machine(1'000'000.0 + 7000));
    EXPECT_FALSE(task) << c.status;
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(reports.events.size(), 1u);
    const auto& event = reports.events[0];
    EXPECT_EQ(event.at("liveness_record"), TelemetryValue(c.status));
    EXPECT_EQ(event.at("liveness_report_phase"), TelemetryValue("record"));
    // Boot at 1007000 and now at 1007200 are 200 s apart, which falls into the bucket of 1 to 5
    // minutes.
    EXPECT_EQ(event.at("seconds_since_boot"), TelemetryValue("1_to_5m"));
    // A file that does not exist has no size, so the key must be absent instead of showing the
    // smallest bucket.
    EXPECT_EQ(event.contains("liveness_record_bytes"), c.content.has_value());
    // Stall data belongs to a matched record only, and this also holds for the readable record of
    // the other session.
    EXPECT_FALSE(event.contains("main_thread_stalled_at_end"));
  }
}

TEST(PreviousRecordingLivenessReport, MatchedRecordGetsAMediaPhaseAndEvidence) {
  test::LogCapture log;
  test::TempDir dir;
  Reports reports;
  auto path = dir.path() / "recording-liveness.json";
  auto record = recordOf();
  // Names a file that is not created, which must show as "missing"; the camera path stays unset
  // and must show as "not_recorded".
  record.screenMediaPath = (dir.path() / "gone.mov").string();
  record.exceptions = {{8, "NSRangeException", "out of range", true, "main", 5, {"frame0", "frame1"}}};
  record.exceptionCountSinceStart = 1;
  writeRecord(path, record);
  // A kernel crash report 100 s after the record's last write; exceptions still come first.
  auto task = RecordingLivenessMonitor::reportPreviousRecording(
      path, kSession, reports.telemetry(), reports.evidenceSink(), machine(1'000'000.0 + 3600, {1'000'160.0}));
  ASSERT_TRUE(task);
  // Without this wait the second event and the evidence might not have arrived yet.
  task->wait();
  ASSERT_EQ(reports.events.size(), 2u);
  const auto& media = reports.events[1];
  EXPECT_EQ(media.at("liveness_report_phase"), TelemetryValue("media"));
  EXPECT_EQ(media.at("screen_media_state"), TelemetryValue("missing"));
  EXPECT_FALSE(media.contains("screen_media_size"));
  EXPECT_EQ(media.at("camera_media_state"), TelemetryValue("not_recorded"));
  EXPECT_EQ(media.at("panic_report_state"), TelemetryValue("reported"));
  // Boot at 1003600 lies exactly 3600 s before now, so this also fixes the lower edge of the
  // bucket as inclusive.
  EXPECT_EQ(media.at("seconds_since_boot"), TelemetryValue("1_to_24h"));
  ASSERT_EQ(reports.evidence.size(), 1u);
  auto& [label, tags, evidence] = reports.evidence[0];
  // The panic is found as well, as the tags show, but the exception decides the label.
  EXPECT_EQ(label, "exception:NSRangeException");
  EXPECT_EQ(tags.at("native_exception_first_name"), "NSRangeException");
  EXPECT_EQ(tags.at("kernel_panic_report_since"), "true");
  // Three common tags plus the two about the kernel panic.
  EXPECT_EQ(tags.size(), 5u);
  EXPECT_EQ(evidence.at("native_exception_first_frames"), TelemetryValue(TelemetryArray{"frame0", "frame1"}));
  // The key is present with an empty array even though no thread was seen.
  EXPECT_EQ(evidence.at("swallowed_exception_threads"), TelemetryValue(TelemetryArray{}));
  EXPECT_EQ(log.linesWithTag("[RECORDING_LIVENESS] previous_recording_media").size(), 1u);
}

TEST(PreviousRecordingLivenessReport, BootTimeUnknownInBothPhases) {
  test::TempDir dir;
  Reports reports;
  auto path = dir.path() / "recording-liveness.json";
  writeRecord(path, recordOf());
  auto task = RecordingLivenessMonitor::reportPreviousRecording(path, kSession, reports.telemetry(),
                                                                reports.evidenceSink(), machine(std::nullopt));
  ASSERT_TRUE(task);
  task->wait();
  ASSERT_EQ(reports.events.size(), 2u);
  EXPECT_EQ(reports.events[0].at("seconds_since_boot"), TelemetryValue("unknown"));
  EXPECT_EQ(reports.events[1].at("seconds_since_boot"), TelemetryValue("unknown"));
  // The search for a panic cannot give an answer without the boot time, and this state keeps that
  // apart from finding none.
  EXPECT_EQ(reports.events[1].at("panic_report_state"), TelemetryValue("boot_unknown"));
  EXPECT_TRUE(reports.evidence.empty()) << "a quiet record has no label";
}

TEST(PreviousRecordingLivenessReport, Classification) {
  using M = RecordingLivenessMonitor;
  // One record is changed step by step, and each change is meant to alter the result of the step
  // before.
  auto record = recordOf();
  EXPECT_EQ(M::classifyPreviousRecording(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(M::classifyPreviousRecording(record, std::nullopt), std::nullopt);
  EXPECT_EQ(M::classifyPreviousRecording(record, Facts{true, true, Facts::PanicReportState::late, 2000.0}),
            "kernel_panic_after_record");
  record.longestMainThreadStallMilliseconds = 2500;
  EXPECT_EQ(M::classifyPreviousRecording(record, std::nullopt), "main_thread_stall_recovered");
  // A stop reason silences a stall that has ended.
  record.livenessStoppedReason = "written";
  EXPECT_EQ(M::classifyPreviousRecording(record, std::nullopt), std::nullopt);
  // A stall still in progress is tested earlier, so it gets its label in spite of the stop reason
  // set above.
  record.mainThreadStallInProgress = true;
  EXPECT_EQ(M::classifyPreviousRecording(record, std::nullopt), "main_thread_stalled_at_end");
  record.swallowedExceptionThreads = std::vector<std::string>{"HIE: M_x"};
  EXPECT_EQ(M::classifyPreviousRecording(record, std::nullopt), "main_thread_stalled_with_swallowed_exception");
}

TEST(PreviousRecordingLivenessReport, ReplacedWithinOneLaunch) {
  test::LogCapture log;
  Reports reports;
  // A quiet record gives no task, and the next check confirms that it is not logged either.
  EXPECT_FALSE(RecordingLivenessMonitor::replaceUnreportedRecord(recordOf(), reports.telemetry(), reports.evidenceSink()));
  EXPECT_TRUE(log.linesWithTag("[RECORDING_LIVENESS] replaced_in_same_launch").empty());

  auto record = recordOf();
  record.mainThreadStallInProgress = true;
  record.mainThreadStallCount = 1;
  // A longest stall above 0 would also fit the recovered label, so this checks that the stall in
  // progress takes precedence.
  record.longestMainThreadStallMilliseconds = 3000;
  auto task = RecordingLivenessMonitor::replaceUnreportedRecord(record, reports.telemetry(), reports.evidenceSink());
  ASSERT_TRUE(task);
  task->wait();
  ASSERT_EQ(reports.events.size(), 1u);
  EXPECT_EQ(reports.events[0].at("reported_from"), TelemetryValue("same_launch"));
  // No file is involved here, yet the status is matched because the record is compared with its
  // own session.
  EXPECT_EQ(reports.events[0].at("liveness_record"), TelemetryValue("matched"));
  ASSERT_EQ(reports.evidence.size(), 1u);
  EXPECT_EQ(std::get<0>(reports.evidence[0]), "main_thread_stalled_at_end");
  EXPECT_EQ(std::get<1>(reports.evidence[0]).at("recording_liveness_reported_from"), "same_launch");
  // Three common tags plus the one naming the origin; the kernel panic tags belong to the relaunch
  // report only.
  EXPECT_EQ(std::get<1>(reports.evidence[0]).size(), 4u);
  EXPECT_EQ(log.linesWithTag("[RECORDING_LIVENESS] replaced_in_same_launch").size(), 1u);
}

}  // namespace
}  // namespace qf
