/*
 * Checks the JSON round trip, the rejection of incomplete or mistyped input, and the properties
 * built for the stop summary and the launch report. Each test starts from one sample record and
 * changes only the fields it is about.
 */
#include "recording/RecordingLivenessRecord.h"


#include <gtest/gtest.h>

namespace qf {
namespace {

using Status = RecordingLivenessRecord::PreviousRecordStatus;

// The optional fields stay unset here, so the tests can rely on their keys being absent until they
// set them.
RecordingLivenessRecord sampleRecord() {
  RecordingLivenessRecord record;
  record.recordingSessionID = "5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f";
  record.startedAt = *parseIsoDate("2026-12-16T10:00:00Z");
  record.writtenAt = *parseIsoDate("2026-12-16T10:00:42Z");
  record.elapsedMilliseconds = 42'000;
  record.mainThreadBeatAgeMilliseconds = 120;
  record.longestMainThreadStallMilliseconds = 2'400;
  record.mainThreadStallCount = 1;
  record.exceptionCountSinceStart = 7;
  // Seven throws with six distinct names: the repeated A exercises the removal of duplicates, and
  // F exceeds the limit of five names. The size is read before the push, so sequences run from 1
  // to 7.
  for (std::string name : {"A", "B", "A", "C", "D", "E", "F"})
    record.exceptions.push_back({static_cast<std::int64_t>(record.exceptions.size() + 1), name, "why", false,
                                 "com.quillframe.writer", 10, {}});
  // Only the first throw is marked as on the main thread, which shows later that the first one is
  // reported.
  record.exceptions[0].isMainThread = true;
  record.exceptions[0].callStackSymbols = {"frame0", "frame1"};
  return record;
}

TEST(RecordingLivenessRecord, CompactIsoJsonRoundTripWithOptionalKeysLeftOut) {
  auto record = sampleRecord();
  auto json = record.toJson();
  EXPECT_EQ(json["startedAt"], "2026-12-16T10:00:00Z");
  for (const char* key : {"captureCallbackAgeMilliseconds", "captureProcessingAgeMilliseconds", "screenMediaPath",
                          "swallowedExceptionThreads", "writeFailureCount", "livenessStoppedReason"})
    EXPECT_FALSE(json.contains(key)) << key;
  // Goes through printed text, so formatting and parsing are covered along with the conversion.
  EXPECT_EQ(RecordingLivenessRecord::fromJson(*parseJson(*toCompactJson(json))), record);

  record.writeFailureCount = 0;  // never written
  EXPECT_FALSE(record.toJson().contains("writeFailureCount"));
  record.writeFailureCount = 2;
  record.captureCallbackAgeMilliseconds = 30;
  record.livenessStoppedReason = "write_failed";
  EXPECT_EQ(RecordingLivenessRecord::fromJson(record.toJson()), record);

  // One required key of each kind is removed: a list, a number and a date.
  for (const char* key : {"exceptions", "mainThreadStallCount", "startedAt"}) {
    auto broken = json;
    broken.erase(key);
    EXPECT_FALSE(RecordingLivenessRecord::fromJson(broken)) << key;
  }
  // The key is present here but holds a number where an ISO string is expected.
  auto secondsDate = json;
  secondsDate["writtenAt"] = 787'000'000;
  EXPECT_FALSE(RecordingLivenessRecord::fromJson(secondsDate));
}

TEST(RecordingLivenessRecord, SummaryAndThreadKinds) {
  auto record = sampleRecord();
  auto summary = record.summaryProperties();
  EXPECT_EQ(summary.at("capture_callback_age_at_end"), TelemetryValue("never_received"));
  EXPECT_EQ(summary.at("longest_main_thread_stall"), TelemetryValue("1_to_5s"));
  EXPECT_EQ(summary.at("native_exception_count"), TelemetryValue("2_to_9"));
  EXPECT_EQ(summary.at("liveness_write_failures"), TelemetryValue("0"));
  EXPECT_EQ(summary.at("swallowed_exception_thread_seen"), TelemetryValue(false));
  EXPECT_FALSE(summary.contains("swallowed_exception_thread_kind"));

  // Two spaces follow the prefix, and both must be skipped to reach "__".
  record.swallowedExceptionThreads = std::vector<std::string>{"HIE:  __x"};
  EXPECT_EQ(record.summaryProperties().at("swallowed_exception_thread_kind"), TelemetryValue("__"));
  EXPECT_EQ(swallowedExceptionThreadKind("HIE:M_loop"), "M_");
  EXPECT_EQ(swallowedExceptionThreadKind("HIE:"), "other");
  EXPECT_EQ(swallowedExceptionThreadKind("HIE:ab"), "other");
}

TEST(RecordingLivenessRecord, LaunchTelemetryByStatus) {
  auto record = sampleRecord();
  TelemetryProperties probe{{"screen_media_state", "playable"}};
  // A full record is passed with the corrupt status to show that its content is ignored. The
  // upper-case session ID must come out in lower case.
  auto corrupt = RecordingLivenessRecord::telemetryProperties(Status::corrupt, record,
                                                              "5F0C2A9E-0D1B-4C3A-9E8F-7A6B5C4D3E2F", probe,
                                                              std::nullopt, std::nullopt, 5'000);
  TelemetryProperties expected{{"liveness_record", "corrupt"},
                               {"recording_session_id", "5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f"},
                               {"liveness_record_bytes", "4_to_32kb"},
                               {"screen_media_state", "playable"}};
  // Comparing the whole map also catches any key that should not be there.
  EXPECT_EQ(corrupt, expected);

  auto matched = RecordingLivenessRecord::telemetryProperties(Status::matched, record, "not-a-uuid", std::nullopt,
                                                              std::nullopt, std::nullopt, std::nullopt);
  // Text that is no UUID must not reach telemetry, even for a matched record.
  EXPECT_EQ(matched.at("recording_session_id"), TelemetryValue("unknown"));
  // 42000 ms become 42 s, which lies in the 15 to 60 s bucket.
  EXPECT_EQ(matched.at("liveness_elapsed"), TelemetryValue("15_to_60s"));
  EXPECT_EQ(matched.at("main_thread_beat_age_at_end"), TelemetryValue("50_to_250ms"));
  EXPECT_EQ(matched.at("native_exception_names"), TelemetryValue("A,B,C,D,E"));
  EXPECT_EQ(matched.at("native_exception_first_on_main"), TelemetryValue(true));
  EXPECT_EQ(matched.at("capture_processing_age_at_end"), TelemetryValue("never_received"));
  EXPECT_FALSE(matched.contains("liveness_stopped_reason"));
}

}  // namespace
}  // namespace qf
