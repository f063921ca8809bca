/*
 * Runs diagnoseAudioCapture with hand-filled inputs and checks what reaches the sinks, the log and
 * the returned diagnosis. Sent supplies services whose functions record each call instead of
 * sending it, and the snapshot handed to it decides whether the save and the snapshot-based device
 * count come into play. The cases cover a silent microphone, nothing requested, a microphone that
 * stops early, the fallback for the recording's end and the prefixing of merged properties.
 */
#include "recording/ScreenRecorderAudioDiagnosis.h"

#include "recording/testing/LogCapture.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// Collects the calls in order. The functions made by services() hold a pointer to this object, so
// it must outlive them and stay where it is.
struct Sent {
  std::vector<std::pair<std::string, TelemetryProperties>> events;
  std::vector<std::string> incompleteReasons;
  std::vector<Json> saved;

  // The device count is 3 with a snapshot and 1 without, so a test can tell from the number which
  // path was taken.
  AudioCaptureDiagnosisServices services(std::optional<Json> snapshot = std::nullopt) {
    AudioCaptureDiagnosisServices s;
    s.makeAudioHealthSnapshot = [snapshot](bool, bool, const auto&, const auto&, double) { return snapshot; };
    s.deviceEventsDuringRecording = [](const std::optional<Json>& snapshot) -> std::int64_t { return snapshot ? 3 : 1; };
    s.saveAudioHealthSnapshot = [this](const Json& json, bool) { saved.push_back(json); };
    s.captureAnalyticsEvent = [this](std::string_view name, const TelemetryProperties& properties) {
      events.emplace_back(std::string(name), properties);
    };
    s.captureMicrophoneCaptureIncomplete = [this](std::string_view reason, const TelemetryProperties&) {
      incompleteReasons.emplace_back(reason);
    };
    return s;
  }
  // Returns the first event of that name, or null. The pointer leads into `events` and is invalid
  // once another event is recorded and the vector reallocates.
  const TelemetryProperties* event(std::string_view name) const {
    for (const auto& [n, p] : events)
      if (n == name) return &p;
    return nullptr;
  }
};

// Checks the number of lines along with the level: anything but one line gives text such as
// "lines=2", which matches no level and shows the count in the failure message.
std::string levelOf(const std::vector<Json>& lines) {
  return lines.size() == 1 ? lines[0].value("level", std::string()) : "lines=" + std::to_string(lines.size());
}

// Expected and requested are separate inputs, and both are set here: the first triggers
// "mic_samples_missing", the second the incomplete verdict.
TEST(AudioDiagnosisTest, AnExpectedMicrophoneThatNeverDeliveredIsFlaggedEverywhere) {
  test::LogCapture log;
  AudioCaptureDiagnosisInput input;
  input.microphoneExpected = true;
  input.microphone.requested = true;
  input.microphone.writerInputAccepted = true;
  input.writerStatus = 2;
  input.recordingSessionID = "S-1";
  Sent sent;
  auto diagnosis = diagnoseAudioCapture(input, sent.services(Json{{"session", "S-1"}}));

  ASSERT_TRUE(sent.event("mic_samples_missing"));
  EXPECT_EQ(sent.event("mic_samples_missing")->at("writer_error_domain"), TelemetryValue("none"));
  EXPECT_EQ(sent.event("mic_samples_missing")->at("writer_error_present"), TelemetryValue(false));
  EXPECT_EQ(log.linesWithTag("[MIC_FORMAT] no microphone samples observed").size(), 1u);
  EXPECT_EQ(levelOf(log.linesWithTag("[AUDIO_CAPTURE_FINAL]")), "error");
  EXPECT_EQ(sent.incompleteReasons, std::vector<std::string>{"no_buffers_received"});
  const auto* diagnosed = sent.event("recording_audio_capture_diagnosed");
  ASSERT_TRUE(diagnosed);
  EXPECT_EQ(diagnosed->at("mic_first_callback_at_seconds"), TelemetryValue(-1.0)) << "absent times are sent as -1";
  EXPECT_EQ(diagnosed->at("mic_capture_issue_reason"), TelemetryValue("no_buffers_received"));
  EXPECT_EQ(diagnosed->at("device_events_during_recording"), TelemetryValue(3)) << "from the snapshot";
  EXPECT_EQ(diagnosed->at("mic_pairing_schema_version"), TelemetryValue(2));
  EXPECT_EQ(sent.saved.size(), 1u);
  EXPECT_EQ(diagnosis.audioHealthSnapshot, (Json{{"session", "S-1"}}));
}

// The microphone's received count is 0 here as well, but with microphoneExpected left false this
// does not count as missing samples.
TEST(AudioDiagnosisTest, NothingRequestedSendsNoEventButStillLogsAtInfo) {
  test::LogCapture log;
  AudioCaptureDiagnosisInput input;
  input.writerStatus = 2;
  Sent sent;
  auto diagnosis = diagnoseAudioCapture(input, sent.services());
  EXPECT_TRUE(sent.events.empty());
  EXPECT_TRUE(sent.incompleteReasons.empty());
  EXPECT_TRUE(sent.saved.empty()) << "no snapshot, nothing saved";
  EXPECT_FALSE(diagnosis.audioHealthSnapshot);
  EXPECT_EQ(diagnosis.properties.at("device_events_during_recording"), TelemetryValue(1)) << "from the event logger";
  EXPECT_EQ(levelOf(log.linesWithTag("[AUDIO_CAPTURE_FINAL]")), "info");
  EXPECT_EQ(levelOf(log.linesWithTag("[AUDIO_CALLBACK_FINAL]")), "info");
}

TEST(AudioDiagnosisTest, AMicrophoneEndingMoreThanTwoSecondsBeforeTheVideoIsATimelineGap) {
  AudioCaptureDiagnosisInput input;
  input.microphone.requested = true;
  input.microphone.writerInputAccepted = true;
  // Ten buffers, from 0 to 4.5 in steps of 0.5. The video end at 7.0 then leaves an end gap of
  // 2.5, and the recording end at 7.1 a callback end gap of 2.6.
  for (double t = 0; t < 5; t += 0.5) {
    input.microphone.noteReceivedBuffer(t);
    input.microphone.noteAppendedBuffer(t);
  }
  input.lastValidVideoPresentationSeconds = 7.0;
  input.contextRecordingSeconds = 7.1;
  input.ptsOffsetSeconds = 1.26;
  Sent sent;
  auto diagnosis = diagnoseAudioCapture(input, sent.services());
  EXPECT_NEAR(diagnosis.microphone.endGapSeconds, 2.5, 1e-9);
  EXPECT_NEAR(diagnosis.microphone.callbackEndGapSeconds, 2.6, 1e-9);
  EXPECT_EQ(sent.incompleteReasons, std::vector<std::string>{"timeline_gap"});
  EXPECT_EQ(diagnosis.properties.at("timeline_pause_offset_seconds"), TelemetryValue(1.3));
  EXPECT_EQ(input.microphone.endGapSeconds, 0) << "the recorder's own counters are left alone";
}

// contextRecordingSeconds stays absent, so the end is now minus 100. The last callback is at 4, so
// an end of 10 leaves a gap of 6; the second case would end at -5, is raised to 0 and leaves no
// gap.
TEST(AudioDiagnosisTest, RecordingEndFallsBackToThePointerTimelineAndIsNeverNegative) {
  struct Case {
    double now;
    double expectedEndGap;
  } cases[] = {{110.0, 6.0}, {95.0, 0.0}};
  for (const auto& c : cases) {
    AudioCaptureDiagnosisInput input;
    input.systemAudio.requested = true;
    input.systemAudio.noteReceivedBuffer(4.0);
    input.nowUptimeSeconds = c.now;
    input.cursorRecordingStartUptimeSeconds = 100.0;
    Sent sent;
    auto diagnosis = diagnoseAudioCapture(input, sent.services());
    EXPECT_NEAR(diagnosis.systemAudio.callbackEndGapSeconds, c.expectedEndGap, 1e-9) << c.now;
  }
}

// Both monitors use the key "peak" and both guards "infill_seconds", so without distinct prefixes
// one value of each pair would be lost.
TEST(AudioDiagnosisTest, MonitorAndGuardPropertiesArePrefixed) {
  AudioCaptureDiagnosisInput input;
  input.systemAudio.requested = true;
  input.microphoneLiveSignal = {{"peak", 0.5}};
  input.systemAudioLiveSignal = {{"peak", 0.25}};
  input.microphoneContinuityGuard = {{"infill_seconds", 1.0}};
  input.systemAudioContinuityGuard = {{"infill_seconds", 0.0}};
  Sent sent;
  auto diagnosis = diagnoseAudioCapture(input, sent.services());
  EXPECT_EQ(diagnosis.properties.at("mic_live_peak"), TelemetryValue(0.5));
  EXPECT_EQ(diagnosis.properties.at("system_live_peak"), TelemetryValue(0.25));
  EXPECT_EQ(diagnosis.properties.at("mic_guard_infill_seconds"), TelemetryValue(1.0));
  EXPECT_EQ(diagnosis.properties.at("system_guard_infill_seconds"), TelemetryValue(0.0));
  // Seven attempt and timeline properties, 25 for each lane, the two fixed microphone ones, the
  // four merged above and the device event count: 64. A property added to the diagnosis has to be
  // added to this sum.
  EXPECT_EQ(diagnosis.properties.size(), 7u + 25u + 25u + 2u + 4u + 1u);
}

}  // namespace
}  // namespace qf
