/*
 * Checks the source verdict against a table of recording health records. Each row is evaluated
 * with its own choice of sources and timing edits, then compared on status, on the reasons in
 * order, and on the edit mapping that telemetry derives from them. The combination with a sampled
 * output verdict is not exercised here.
 */
#include "export/ExportAudioHealth.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Status = ExportSourceAudioHealth::Status;

// Builds a complete record whose defaults describe a finished, uninterrupted recording, so a row
// names just what departs from that. The system source is always marked as requested.
Json snapshot(const std::string& microphone, const std::string& system, bool writerCompleted = true, bool streamStopped = false,
              bool microphoneRequested = true) {
  return Json{{"writerCompleted", writerCompleted},
              {"globalStreamStoppedUnexpectedly", streamStopped},
              {"microphone", {{"requested", microphoneRequested}, {"classification", microphone}}},
              {"systemAudio", {{"requested", true}, {"classification", system}}}};
}

TEST(ExportSourceAudioHealth, VerdictFromTheRecordingsAudioHealth) {
  struct Case {
    const char* name;
    std::optional<Json> record;
    bool microphone, system, timingEdits;
    Status status;
    std::vector<std::string> reasons;
    const char* editMapping;
  };
  // Two rows share one record with issues in both sources: including only the system audio must
  // drop the microphone's reason. The row with timing edits expects "unknown" as its mapping,
  // while the other issue rows expect "unedited_source".
  const Case cases[] = {
      {"nothing included", std::nullopt, false, false, false, Status::excludedBySettings, {}, "not_applicable"},
      {"no record", std::nullopt, true, true, false, Status::unavailable, {}, "not_applicable"},
      {"record without its fields", Json{{"schemaVersion", 2}}, true, true, false, Status::unavailable, {}, "not_applicable"},
      {"both issues", snapshot("callback_stalled", "signal_dropout"), true, true, true, Status::issueObserved,
       {"microphone_callback_stalled", "system_audio_signal_dropout"}, "unknown"},
      {"only system included", snapshot("callback_stalled", "signal_dropout"), false, true, false, Status::issueObserved,
       {"system_audio_signal_dropout"}, "unedited_source"},
      {"writer not completed", snapshot("healthy", "healthy", false), true, true, false, Status::unavailable, {}, "not_applicable"},
      {"stream stopped", snapshot("healthy", "healthy", true, true), true, true, false, Status::issueObserved,
       {"global_stream_stopped"}, "unedited_source"},
      {"microphone not requested", snapshot("healthy", "healthy", true, false, false), true, true, false, Status::unavailable, {},
       "not_applicable"},
      {"insufficient evidence", snapshot("insufficient_evidence", "healthy"), true, true, false, Status::unavailable, {},
       "not_applicable"},
      {"healthy", snapshot("healthy", "healthy"), true, true, false, Status::noIssueObserved, {}, "not_applicable"},
  };
  for (const Case& c : cases) {
    // The row name is streamed into each expectation, since all rows run in a single test.
    const auto health = ExportSourceAudioHealth::evaluate(c.record, c.microphone, c.system, c.timingEdits);
    EXPECT_EQ(health.status, c.status) << c.name;
    EXPECT_EQ(health.reasons, c.reasons) << c.name;
    // at() throws if the property is missing, so a dropped key fails the test as well.
    EXPECT_EQ(*health.telemetryProperties().at("source_audio_issue_edit_mapping").string(), c.editMapping) << c.name;
  }
}

}  // namespace
}  // namespace qf
