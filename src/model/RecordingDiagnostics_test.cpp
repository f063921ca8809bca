/*
 * Checks the audio gap bookkeeping, the order in which reasons for missing sound are picked, and
 * the verdicts drawn from a finished recording. Sources are either filled in field by field, to
 * reach one branch at a time, or fed through the note functions in sequence. Small builders supply
 * the starting state, and tables of named cases print their label on failure. Later checks pick
 * table rows by index, so a row's position matters.
 */
#include "model/RecordingDiagnostics.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qf;

namespace {

// Without further changes this source has received nothing, so its reason is
// "no_buffers_received".
AudioSourceCaptureDiagnostics requested() {
  AudioSourceCaptureDiagnostics source;
  source.requested = true;
  source.writerInputAccepted = true;
  return source;
}

using Reason = RecordingDiagnostics::TerminationReason;

// Passes no termination reason, so make() has to derive one. The stop text is a switch of its own
// because an error stop is seen only when that text is present; domain and code alone do nothing.
RecordingDiagnostics recording(MovieWriterStatus status, std::int64_t frames, std::optional<std::string> domain = std::nullopt,
                               std::optional<std::int64_t> code = std::nullopt, bool recovered = false, bool stopError = false,
                               AudioSourceCaptureDiagnostics mic = {}) {
  return RecordingDiagnostics::make(status, std::nullopt, frames, stopError ? std::optional<std::string>("stopped") : std::nullopt, domain, code,
                                    recovered, std::nullopt, mic, {});
}

}  // namespace

TEST(AudioSourceCaptureDiagnostics, MissingCaptureReasons) {
  struct Case {
    const char* what;
    AudioSourceCaptureDiagnostics source;
    const char* reason;
  };
  auto with = [](auto change) {
    auto source = requested();
    change(source);
    return source;
  };
  const Case cases[] = {
      {"not requested", with([](auto& s) { s.requested = false; s.appendFailureCount = 4; s.largestAppendedBufferGapSeconds = 9; }), "none"},
      {"gaps of exactly 2 s", with([](auto& s) { s.appendedBufferCount = 5; s.largestAppendedBufferGapSeconds = 2.0; s.endGapSeconds = 2.0; }), "none"},
      {"end gap 2.01 s", with([](auto& s) { s.appendedBufferCount = 5; s.endGapSeconds = 2.01; }), "timeline_gap"},
      {"append failures before backpressure",
       with([](auto& s) { s.receivedBufferCount = 40; s.appendFailureCount = 3; s.droppedInputNotReadyCount = 10; }), "append_failed"},
      {"rejected before missing buffers", with([](auto& s) { s.writerInputAccepted = false; }), "writer_input_rejected"},
      {"no buffers", with([](auto&) {}), "no_buffers_received"},
      {"timing", with([](auto& s) { s.receivedBufferCount = 2; s.timingAdjustmentFailureCount = 1; s.droppedBeforeVideoStartCount = 1; }),
       "timing_adjustment_failed"},
      {"before writer start", with([](auto& s) { s.receivedBufferCount = 2; s.droppedBeforeWriterStartCount = 1; }), "before_writer_start"},
      {"before video start", with([](auto& s) { s.receivedBufferCount = 2; s.droppedBeforeVideoStartCount = 1; }), "before_video_start"},
      {"missing input", with([](auto& s) { s.receivedBufferCount = 2; s.droppedMissingWriterInputCount = 1; }), "writer_input_missing"},
      {"only resume drops", with([](auto& s) { s.receivedBufferCount = 2; s.droppedWaitingForResumeVideoCount = 2; }), "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.source.missingCaptureReason(), c.reason) << c.what;
  // Row 0 is the source that was not requested, row 2 the one with an end gap of 2.01 s.
  EXPECT_FALSE(cases[0].source.hasTimelineGap());
  EXPECT_FALSE(cases[0].source.hasCallbackGap());
  EXPECT_TRUE(cases[2].source.hasTimelineGap());
}

TEST(AudioSourceCaptureDiagnostics, ArrivalAndTimelineMeasures) {
  auto source = requested();
  // The gaps are 2.5 and 0.5 s, so just one passes the 2 s threshold.
  for (double t : {1.0, 3.5, 4.0}) source.noteReceivedBuffer(t);
  EXPECT_EQ(source.largestCallbackGapSeconds, 2.5);
  EXPECT_EQ(source.callbackGapOverTwoSecondsCount, 1);
  // Both bad times raise the count from 3 to 5 and leave the first and last times at 1.0 and 4.0.
  source.noteReceivedBuffer(-1);
  source.noteReceivedBuffer(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(source.receivedBufferCount, 5);
  EXPECT_EQ(source.firstReceivedAtRecordingSeconds, 1.0);
  EXPECT_EQ(source.lastReceivedAtRecordingSeconds, 4.0);
  source.noteRecordingEnd(7.0);
  EXPECT_EQ(source.callbackEndGapSeconds, 3.0);
  EXPECT_TRUE(source.hasCallbackGap());

  source.noteAppendedBuffer(10.0);
  source.noteAppendedBuffer(9.0);  // earlier than the previous: a gap of 0, and the latest time
  EXPECT_EQ(source.largestAppendedBufferGapSeconds, 0);
  EXPECT_EQ(source.lastAppendedPresentationTimeSeconds, 9.0);
  // Measured from the latest time fed in: 12.5 less 9.0 is 3.5, where the larger 10.0 would give
  // 2.5.
  source.noteTimelineEnd(12.5);
  EXPECT_EQ(source.endGapSeconds, 3.5);
  EXPECT_EQ(source.missingCaptureReason(), "timeline_gap");
}

TEST(RecordingDiagnostics, OutcomeAndTerminationReason) {
  // Six frames is the least that counts as written, so 5 fails although the writer completed.
  EXPECT_EQ(recording(MovieWriterStatus::completed, 5).outcomeSummary(), "Failure");
  EXPECT_EQ(recording(MovieWriterStatus::completed, 6).outcomeSummary(), "Success");
  // The microphone was requested but appended nothing, which is an issue without making the
  // recording a failure.
  EXPECT_EQ(recording(MovieWriterStatus::completed, 6, std::nullopt, std::nullopt, false, false, requested()).outcomeSummary(),
            "Success (microphone issue)");

  const std::string domain(RecordingDiagnostics::kStreamErrorDomain);
  struct Case {
    const char* what;
    RecordingDiagnostics diagnostics;
    Reason reason;
  };
  // Only row 0 has text, domain and the user's code together. Row 1 has another code and row 2
  // lacks the domain, so both become interrupted; in row 3 recovery is tested before the failed
  // writer.
  const Case cases[] = {
      {"user stop", recording(MovieWriterStatus::completed, 30, domain, -3817, false, true), Reason::normal},
      {"other code", recording(MovieWriterStatus::completed, 30, domain, -3805, false, true), Reason::interrupted},
      {"no domain", recording(MovieWriterStatus::completed, 30, std::nullopt, -3817, false, true), Reason::interrupted},
      {"recovered before writer", recording(MovieWriterStatus::failed, 30, std::nullopt, std::nullopt, true), Reason::recoveredPartial},
      {"cancelled writer", recording(MovieWriterStatus::cancelled, 30), Reason::failed},
  };
  for (const auto& c : cases) EXPECT_EQ(c.diagnostics.terminationReason, c.reason) << c.what;
  EXPECT_TRUE(cases[1].diagnostics.wasInterrupted());
  // A completed writer and 30 frames make the interrupted movie usable without recovery.
  EXPECT_TRUE(cases[1].diagnostics.isUsablePartialRecording());
  EXPECT_FALSE(cases[0].diagnostics.endedAbnormally());
  EXPECT_TRUE(cases[3].diagnostics.endedAbnormally());
  EXPECT_TRUE(recording(MovieWriterStatus::completed, 30, domain, -3821, false, true).isSystemStoppedStream());

  // No frames with a completed writer would derive normal, so the result shows that the given
  // reason is kept.
  auto explicitReason = RecordingDiagnostics::make(MovieWriterStatus::completed, std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, false,
                                                   Reason::noVideoFrames, {}, {});
  EXPECT_EQ(explicitReason.terminationReason, Reason::noVideoFrames);
  EXPECT_FALSE(explicitReason.videoLaneHealth || explicitReason.microphoneLiveEvidence);

  EXPECT_EQ(toString(Reason::recoveredPartial), "recovered_partial");
  EXPECT_EQ(toString(Reason::noVideoFrames), "no_video_frames");
  // Decoding takes the stored text, not the enumerator's name.
  EXPECT_FALSE(decodeJson<Reason>(Json("recoveredPartial")));
  EXPECT_EQ(decodeJson<Reason>(Json("duplicate_stop")), Reason::duplicateStop);
}
