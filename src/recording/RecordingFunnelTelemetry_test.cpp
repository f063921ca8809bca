/*
 * Checks the property builders by reading single keys back out of the maps they return. Small
 * helpers turn a missing key or a value of another type into something a comparison can show, and
 * one factory builds diagnostics from the stream and termination fields that decide the event
 * name. The microphone test writes a real file to a temporary folder and passes the check's result
 * into the movie builder, the same order the builders need in use.
 */
#include "recording/RecordingFunnelTelemetry.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace qf {
namespace {

using namespace RecordingFunnelTelemetry;

// "<missing>" stands for an absent key as well as for a value that isn't text, so a failed
// comparison shows which problem it was not: a wrong string would print itself.
std::string textOf(const TelemetryProperties& properties, std::string_view key) {
  auto found = properties.find(key);
  return found != properties.end() && found->second.string() ? *found->second.string() : "<missing>";
}

// NaN equals nothing, itself included, so an equality check on a missing or non-numeric key fails
// whatever number is expected.
double numberOf(const TelemetryProperties& properties, std::string_view key) {
  auto found = properties.find(key);
  return found != properties.end() ? found->second.number().value_or(NAN) : NAN;
}

// An absent key and a false flag look the same here; an expected false doesn't prove that the key
// is present.
bool flagOf(const TelemetryProperties& properties, std::string_view key) {
  auto found = properties.find(key);
  return found != properties.end() && found->second.boolean() && *found->second.boolean();
}

// Fields not listed keep their defaults, so a test sets the audio counters or the writer error on
// the result.
RecordingDiagnostics stopped(std::optional<std::string> streamStopError, std::optional<std::string> domain,
                             std::optional<std::int64_t> code, bool recovered,
                             RecordingDiagnostics::TerminationReason reason = RecordingDiagnostics::TerminationReason::normal) {
  RecordingDiagnostics d;
  d.streamStopError = std::move(streamStopError);
  d.streamStopErrorDomain = std::move(domain);
  d.streamStopErrorCode = code;
  d.didRecoverPartialMedia = recovered;
  d.terminationReason = reason;
  return d;
}

TEST(RecordingFunnelTelemetry, TheMovieEventFollowsInterruptionThenRecovery) {
  using R = RecordingDiagnostics::TerminationReason;
  // A stop by the user also arrives as a stream error with text, domain and code. The known domain
  // and code pair is what makes it a normal end instead of an interruption.
  RecordingDiagnostics userStop = stopped("The user stopped the stream", std::string(RecordingDiagnostics::kStreamErrorDomain),
                                          RecordingDiagnostics::kUserStoppedStreamCode, false);
  // The interrupted case also has recovered media, which shows that interruption wins over
  // recovery. The stream error case keeps the normal termination reason, so the foreign domain and
  // code alone make it interrupted.
  struct Case {
    const char* name;
    RecordingDiagnostics diagnostics;
    const char* event;
    bool interrupted;
  } cases[] = {
      {"clean", stopped(std::nullopt, std::nullopt, std::nullopt, false), "recording_completed", false},
      {"user stop", userStop, "recording_completed", false},
      {"recovered", stopped(std::nullopt, std::nullopt, std::nullopt, true, R::recoveredPartial), "recording_partial_recovered", false},
      {"interrupted", stopped(std::nullopt, std::nullopt, std::nullopt, true, R::interrupted), "recording_interrupted", true},
      {"stream error", stopped("display went away", std::string("X11"), 3, false), "recording_interrupted", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(movieEventName(c.diagnostics), c.event);
    // Default facts and an empty artifact map are enough here, since the interrupted flag comes
    // from the diagnostics alone.
    const auto p = movieProperties(c.diagnostics, {}, {});
    EXPECT_EQ(flagOf(p, "interrupted"), c.interrupted);
  }
}

TEST(RecordingFunnelTelemetry, AFailedRecordingNamesTheFirstIdentifierThatIsAUuidAndRedactsErrors) {
  RecordingDiagnostics d = stopped(std::nullopt, std::nullopt, std::nullopt, false, RecordingDiagnostics::TerminationReason::failed);
  // A home path is used because it holds a user name: the redaction must remove the name and still
  // leave the readable part of the message.
  d.writerError = "cannot write /home/someone/Videos/screen.mov";
  // The first row has two valid identifiers after an empty entry, and the earlier one must win, in
  // lower case. The second has to get past a text that is no UUID, and the third runs out of
  // candidates.
  struct Case {
    std::vector<std::optional<std::string>> sessions;
    const char* expected;
  } cases[] = {
      {{std::nullopt, "0F5E1F2A-6A39-4C1E-9F0E-3A2B1C0D9E8F", "11111111-2222-4333-8444-555555555555"},
       "0f5e1f2a-6a39-4c1e-9f0e-3a2b1c0d9e8f"},
      {{"not-a-uuid", std::nullopt, "11111111-2222-4333-8444-555555555555"}, "11111111-2222-4333-8444-555555555555"},
      {{"not-a-uuid", std::nullopt}, "unknown"},
  };
  for (const auto& c : cases) {
    const auto p = failedProperties(d, 2.5, c.sessions, {std::nullopt});
    EXPECT_EQ(textOf(p, "recording_session_id"), c.expected);
    EXPECT_EQ(flagOf(p, "has_recording_session_id"), std::string(c.expected) != "unknown");
  }
  // An empty candidate list is allowed too; here the interest is in the project identifier, which
  // follows the same rule.
  const auto p = failedProperties(d, 2.5, {}, {"0F5E1F2A-6A39-4C1E-9F0E-3A2B1C0D9E8F"});
  EXPECT_EQ(textOf(p, "project_id"), "0f5e1f2a-6a39-4c1e-9f0e-3a2b1c0d9e8f");
  EXPECT_EQ(numberOf(p, "recording_funnel_schema_version"), 1);
  EXPECT_EQ(textOf(p, "termination_reason"), "failed");
  EXPECT_EQ(textOf(p, "stream_stop_error"), "none");
  EXPECT_EQ(textOf(p, "stream_stop_error_domain"), "none");
  EXPECT_EQ(numberOf(p, "stream_stop_error_code"), -1);
  EXPECT_DOUBLE_EQ(numberOf(p, "duration_seconds"), 2.5);
  const std::string error = textOf(p, "writer_error");
  EXPECT_EQ(error.find("someone"), std::string::npos) << error;
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST(RecordingFunnelTelemetry, TheMicrophoneArtifactAndTheSourcesCounters) {
  test::TempDir dir;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
  // file, so its 1234 bytes are on disk before the size is read.
  std::ofstream(dir / "microphone.m4a") << std::string(1234, 'a');
  RecordingDiagnostics d = stopped(std::nullopt, std::nullopt, std::nullopt, false);
  d.recordingSessionID = "0f5e1f2a-6a39-4c1e-9f0e-3a2b1c0d9e8f";
  d.microphoneAudio.requested = true;
  d.microphoneAudio.writerInputAccepted = true;
  d.microphoneAudio.receivedBufferCount = 40;
  d.microphoneAudio.appendedBufferCount = 39;
  d.microphoneAudio.firstReceivedAtRecordingSeconds = 0.25;
  d.microphoneAudio.lastReceivedAtRecordingSeconds = 3.5;
  // A path to a file that was never written and no path at all both give size 0;
  // mic_output_url_set is what tells them apart.
  struct Case {
    std::optional<std::filesystem::path> url;
    bool exists;
    std::int64_t size;
  } cases[] = {{dir / "microphone.m4a", true, 1234}, {dir / "missing.m4a", false, 0}, {std::nullopt, false, 0}};
  for (const auto& c : cases) {
    // 7 is the attempt number, followed by the requested and stream-captured flags.
    const auto artifact = microphoneArtifactProperties(d, {7, true, true, c.url});
    EXPECT_EQ(flagOf(artifact, "mic_output_url_set"), c.url.has_value());
    EXPECT_EQ(flagOf(artifact, "mic_artifact_exists"), c.exists);
    EXPECT_EQ(numberOf(artifact, "mic_artifact_size_bytes"), c.size);
    EXPECT_EQ(numberOf(artifact, "attempt_number"), 7);
    EXPECT_TRUE(flagOf(artifact, "include_mic"));
    EXPECT_EQ(numberOf(artifact, "mic_received_buffers"), 40);

    // 3 << 20 is 3 * 1,048,576 bytes, exactly 3.0 in file_size_mb.
    const auto movie = movieProperties(d, {.durationSeconds = 4, .movieSizeBytes = 3 << 20, .mouseDownCount = 5}, artifact);
    EXPECT_EQ(flagOf(movie, "mic_artifact_exists"), c.exists);
    EXPECT_EQ(numberOf(movie, "mic_artifact_size_bytes"), c.size);
    EXPECT_DOUBLE_EQ(numberOf(movie, "file_size_mb"), 3.0);
    EXPECT_EQ(numberOf(movie, "mouse_down_count"), 5);
    EXPECT_DOUBLE_EQ(numberOf(movie, "mic_first_callback_at_seconds"), 0.25);
    EXPECT_DOUBLE_EQ(numberOf(movie, "mic_last_callback_at_seconds"), 3.5);
    // A source that never called back: -1 for both callback times.
    EXPECT_DOUBLE_EQ(numberOf(movie, "system_first_callback_at_seconds"), -1);
    EXPECT_DOUBLE_EQ(numberOf(movie, "system_last_callback_at_seconds"), -1);
    // Compared with the diagnostics' own answer instead of a fixed text, so the wording of the
    // reason can change without touching this test.
    EXPECT_EQ(textOf(movie, "system_capture_issue_reason"), std::string(d.systemAudio.missingCaptureReason()));
    EXPECT_EQ(textOf(movie, "stream_stop_error_domain"), "none");
    EXPECT_EQ(numberOf(movie, "stream_stop_error_code"), -1);
  }
  // The capture engine gone: no click count.
  EXPECT_FALSE(movieProperties(d, {}, {}).contains("mouse_down_count"));
}

}  // namespace
}  // namespace qf
