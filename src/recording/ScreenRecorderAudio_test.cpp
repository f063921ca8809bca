// The engine's audio lanes in real recordings: a tone in the test sink as system audio, and a
// private sink's monitor as the microphone, suspended to make a source that stays silent or stalls.
#include "recording/ScreenRecorder.h"

#include "capture/MicrophoneSessionManager.h"
#include "platform/audio/AudioDevices.h"
#include "platform/audio/TestTone.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/Clock.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "recording/testing/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestMovies.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace qf {
namespace {

using namespace std::chrono_literals;
using test::probeStreams;
using test::RecorderDriver;
using test::EventLog;
using test::runEventsFor;

constexpr int kFrameRate = 15;
constexpr float kToneAmplitude = 0.25f;

// A null sink of the test's own; its monitor serves as a microphone that the test can silence
// by suspending the sink, without touching the sink other tests play into.
class PrivateSink {
public:
  explicit PrivateSink(const std::string& suffix) : name_("qf_mic_" + std::to_string(::getpid()) + "_" + suffix) {
    module_ = test::runCommand("pactl load-module module-null-sink sink_name=" + name_ +
                               " sink_properties=device.description=" + name_);
    while (!module_.empty() && (module_.back() == '\n' || module_.back() == ' ')) module_.pop_back();
  }
  ~PrivateSink() {
    if (!module_.empty()) test::runCommand("pactl unload-module " + module_);
  }
  bool loaded() const { return !module_.empty(); }
  const std::string& name() const { return name_; }
  std::string monitor() const { return name_ + ".monitor"; }
  void suspend(bool suspended) { test::runCommand("pactl suspend-sink " + name_ + (suspended ? " 1" : " 0")); }

private:
  std::string name_;
  std::string module_;
};

ScreenRecorder::Settings settingsFor(const std::filesystem::path& folder, EventLog& events) {
  ScreenRecorder::Settings settings = test::settingsIn(folder, kFrameRate);
  settings.reportHooks = events.hooks();
  return settings;
}

double number(const TelemetryProperties& properties, const std::string& key) {
  const auto found = properties.find(key);
  return found == properties.end() ? NAN : found->second.number().value_or(NAN);
}
std::string text(const TelemetryProperties& properties, const std::string& key) {
  const auto found = properties.find(key);
  return found == properties.end() || !found->second.string() ? std::string("<missing>") : *found->second.string();
}
double seconds(const Json& stream) { return std::stod(stream.value("duration", std::string("0"))); }

// The controller's side, with the microphone warnings.
class AudioDelegate : public test::RecordingDelegate {
public:
  void microphoneAudioStopped(const std::string& sessionID, const std::string& reason) override {
    microphoneStops.emplace_back(sessionID, reason);
  }
  std::vector<std::pair<std::string, std::string>> microphoneStops;
};

// A small area recorded with the audio a test asks for, its log and its events.
class ScreenRecorderAudio : public ::testing::Test {
protected:
  ScreenRecorderAudio() {
    driver.delegate = delegate;
    driver.recorder->setDelegate(delegate);
    RecordingTelemetryHooks startHooks;
    startHooks.captureAnalyticsEvent = events.hooks().captureAnalyticsEvent;
    driver.recorder->setStartTelemetryHooks(startHooks);
  }
  void TearDown() override {
    if (stopped && stopped->isCompleted() && stopped->value()->finalURL) std::filesystem::remove(*stopped->value()->finalURL);
  }
  // Starts with the request's audio and waits for the first frame.
  void start(ScreenRecorder::StartRequest request) {
    request.target = AppStateTarget::area(Rect(60, 60, 320, 240));
    auto started = driver.start(std::move(request));
    ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
    ASSERT_TRUE(driver.waitForFirstFrame());
  }
  // Audio joins a running recording when the sound server's first buffers come, after the first
  // frame: waits until the system-audio lane has received one.
  bool waitForSystemAudio() {
    return test::runEventsUntil(
        [&] {
          bool drained = false;
          driver.recorder->drainSampleQueues([&] { drained = true; });
          test::runEventsUntil([&] { return drained; }, 10s);
          return drained && driver.recorder->sampleState().systemAudioCaptureDiagnostics.receivedBufferCount > 0;
        },
        15s);
  }
  void stop() {
    stopped = driver.stop();
    ASSERT_TRUE(stopped && stopped->isCompleted());
  }
  const RecordingStopEnginePayload& payload() const { return *stopped->value(); }

  test::TempDir dir;
  test::LogCapture log;
  EventLog events;
  RecorderDriver driver{settingsFor(dir.path(), events)};
  std::shared_ptr<AudioDelegate> delegate = std::make_shared<AudioDelegate>();
  std::optional<ScreenRecorder::StopOutcome> stopped;
};

// System audio with a tone, paused once: the closing diagnosis reports the lane as delivered,
// with signal, on the recording's clock without the pause, and the microphone as not requested.
TEST_F(ScreenRecorderAudio, ARecordingWithSystemAudioIsDiagnosedAsDelivered) {
  // Its own frequency, far from the band other tests measure their tones in.
  test::TonePlayer tone(1801, kToneAmplitude);
  ASSERT_TRUE(tone.playing());
  runEventsFor(1000ms);
  ASSERT_NO_FATAL_FAILURE(start({.baseFileName = "system-audio", .includeSystemAudio = true}));
  ASSERT_TRUE(waitForSystemAudio());
  runEventsFor(1500ms);
  // The pause as the test held it, on the host clock the recorder measures with.
  const double pauseRequested = hostTimeSeconds();
  driver.recorder->pauseRecording();
  const double paused = hostTimeSeconds();
  runEventsFor(2000ms);
  const double resumeRequested = hostTimeSeconds();
  driver.recorder->resumeRecording();
  const double resumed = hostTimeSeconds();
  runEventsFor(1500ms);
  ASSERT_NO_FATAL_FAILURE(stop());
  const RecordingDiagnostics& diagnostics = payload().diagnostics;

  const AudioSourceCaptureDiagnostics& system = diagnostics.systemAudio;
  EXPECT_TRUE(system.requested);
  EXPECT_TRUE(system.writerInputAccepted);
  EXPECT_GT(system.appendedBufferCount, 0);
  EXPECT_EQ(system.missingCaptureReason(), "none");
  ASSERT_TRUE(system.firstReceivedAtRecordingSeconds);
  ASSERT_TRUE(system.lastReceivedAtRecordingSeconds);
  EXPECT_GT(*system.lastReceivedAtRecordingSeconds, *system.firstReceivedAtRecordingSeconds + 2.0);
  // The pause is not recording time: the seconds without callbacks leave no gap in the lane.
  EXPECT_LT(system.largestCallbackGapSeconds, (resumeRequested - paused) / 2);
  EXPECT_FALSE(diagnostics.microphoneAudio.requested);
  EXPECT_FALSE(diagnostics.microphoneLiveEvidence) << "no microphone, no live evidence";

  const auto diagnosed = events.named("recording_audio_capture_diagnosed");
  ASSERT_EQ(diagnosed.size(), 1u);
  const TelemetryProperties& p = diagnosed[0];
  EXPECT_EQ(text(p, "recording_session_id"), driver.recorder->currentRecordingSessionID().value_or(""));
  EXPECT_EQ(number(p, "audio_diag_schema_version"), 2);
  EXPECT_EQ(number(p, "timeline_pause_count"), 1);
  EXPECT_GE(number(p, "timeline_pause_offset_seconds"), resumeRequested - paused - 0.35);
  EXPECT_LE(number(p, "timeline_pause_offset_seconds"), resumed - pauseRequested + 0.35);
  EXPECT_EQ(number(p, "system_requested"), 1);
  EXPECT_EQ(number(p, "system_appended_buffers"), static_cast<double>(system.appendedBufferCount));
  EXPECT_EQ(text(p, "system_capture_issue_reason"), "none");
  EXPECT_EQ(number(p, "mic_requested"), 0);
  // The live watch heard the tone in every buffer it measured.
  EXPECT_GT(number(p, "system_live_decoded_buffers"), 0);
  EXPECT_EQ(text(p, "system_live_decode_coverage_status"), "complete");
  EXPECT_EQ(number(p, "system_live_received_buffers"), static_cast<double>(system.receivedBufferCount));
  EXPECT_EQ(number(p, "system_live_never_had_signal"), 0);
  EXPECT_TRUE(p.contains("system_guard_infill_seconds"));
  EXPECT_TRUE(p.contains("device_events_during_recording"));
  EXPECT_TRUE(events.named("mic_samples_missing").empty());
  EXPECT_TRUE(events.named("mic_sample_format_observed").empty());

  // The video lane's closing report: once, with the stream's size although the stream is gone by
  // then, the frames the movie got, and the colour report right after it.
  const auto lanes = events.named("recording_video_lane_health");
  ASSERT_EQ(lanes.size(), 1u);
  EXPECT_EQ(number(lanes[0], "stream_pixel_width"), 320);
  EXPECT_EQ(number(lanes[0], "stream_pixel_height"), 240);
  EXPECT_EQ(number(lanes[0], "video_frames_appended"), static_cast<double>(diagnostics.successfullyAppendedVideoFrameCount));
  EXPECT_EQ(number(lanes[0], "writer_status"), 2);
  EXPECT_EQ(text(lanes[0], "screen_frame_startup_outcome"), "first_frame_arrived");
  EXPECT_EQ(text(lanes[0], "recording_mode"), "area");
  ASSERT_TRUE(diagnostics.videoLaneHealth);
  EXPECT_EQ((*diagnostics.videoLaneHealth)["stream_pixel_width"], 320);
  const auto names = events.names();
  const auto lane = std::ranges::find(names, "recording_video_lane_health");
  ASSERT_NE(lane, names.end());
  ASSERT_NE(lane + 1, names.end());
  EXPECT_EQ(*(lane + 1), "recording_color_resolved");
  EXPECT_FALSE(driver.recorder->captureExclusionRegistry().currentSnapshot().isCaptureActive);

  const auto finalLines = log.linesWithTag("[AUDIO_CAPTURE_FINAL] schema=2");
  ASSERT_EQ(finalLines.size(), 1u);
  EXPECT_EQ(finalLines[0]["level"], "info");
  EXPECT_NE(finalLines[0]["message"].get<std::string>().find("system(requested=YES accepted=YES"), std::string::npos);
  ASSERT_EQ(log.linesWithTag("[AUDIO_CALLBACK_FINAL] schema=2").size(), 1u);
}

// A microphone set up end to end whose source never delivers a buffer: once the start's grace
// has passed, the controller is told while the recording runs; at the end the diagnosis says so
// in the log and in "mic_samples_missing", and names the reason in the recording's diagnostics.
TEST_F(ScreenRecorderAudio, AMicrophoneThatNeverDeliversIsFlagged) {
  PrivateSink sink("silent");
  ASSERT_TRUE(sink.loaded());
  sink.suspend(true);  // its monitor gives nothing while suspended
  ASSERT_NO_FATAL_FAILURE(
      start({.baseFileName = "silent-mic", .includeMicrophone = true, .microphoneDeviceID = sink.monitor()}));
  // 10 s of grace from the start, then two stale evaluations a second apart.
  EXPECT_TRUE(test::runEventsUntil([&] { return !delegate->microphoneStops.empty(); }, 20s));
  runEventsFor(1500ms);  // a confirmed stall is told once
  ASSERT_EQ(delegate->microphoneStops.size(), 1u);
  EXPECT_EQ(delegate->microphoneStops[0].first, driver.recorder->currentRecordingSessionID().value_or("?"));
  EXPECT_EQ(delegate->microphoneStops[0].second, "automatic_recovery_disabled");
  const auto confirmedLines = log.linesWithTag("[AUDIO_HEALTH][MIC_CALLBACK_STALL_CONFIRMED]");
  ASSERT_EQ(confirmedLines.size(), 1u);
  EXPECT_NE(confirmedLines[0]["message"].get<std::string>().find("classification=callback_never_started"), std::string::npos);
  // The stall is reported once for the recording, with its session.
  const auto stallLines = log.linesWithTag("[AUDIO_HEALTH][MIC_CALLBACK_STALL] ");
  ASSERT_EQ(stallLines.size(), 1u);
  EXPECT_NE(stallLines[0]["message"].get<std::string>().find("session=" + driver.recorder->currentRecordingSessionID().value_or("?")),
            std::string::npos);
  EXPECT_EQ(log.linesWithTag("[AUDIO_HEALTH][MIC_CALLBACK_SUSPECT]").size(), 1u);
  ASSERT_NO_FATAL_FAILURE(stop());
  const RecordingDiagnostics& diagnostics = payload().diagnostics;

  const AudioSourceCaptureDiagnostics& microphone = diagnostics.microphoneAudio;
  EXPECT_TRUE(microphone.requested);
  EXPECT_TRUE(microphone.writerInputAccepted);
  EXPECT_EQ(microphone.receivedBufferCount, 0);
  EXPECT_EQ(microphone.missingCaptureReason(), "no_buffers_received");
  EXPECT_EQ(diagnostics.outcomeSummary(), "Success (microphone issue)");
  ASSERT_TRUE(diagnostics.microphoneLiveEvidence);
  EXPECT_EQ((*diagnostics.microphoneLiveEvidence)["decodedBufferCount"], 0);

  const auto missing = events.named("mic_samples_missing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(number(missing[0], "writer_status"), 2);
  EXPECT_EQ(number(missing[0], "writer_error_present"), 0);
  EXPECT_EQ(text(missing[0], "writer_error_domain"), "none");
  const auto diagnosed = events.named("recording_audio_capture_diagnosed");
  ASSERT_EQ(diagnosed.size(), 1u);
  EXPECT_EQ(number(diagnosed[0], "mic_requested"), 1);
  EXPECT_EQ(number(diagnosed[0], "mic_received_buffers"), 0);
  EXPECT_EQ(text(diagnosed[0], "mic_capture_issue_reason"), "no_buffers_received");
  EXPECT_EQ(text(diagnosed[0], "mic_live_decode_coverage_status"), "no_buffers_received");

  ASSERT_EQ(log.linesWithTag("[MIC_FORMAT] no microphone samples observed").size(), 1u);
  const auto finalLines = log.linesWithTag("[AUDIO_CAPTURE_FINAL] schema=2");
  ASSERT_EQ(finalLines.size(), 1u);
  EXPECT_EQ(finalLines[0]["level"], "error");
}

// The sound server's first buffers hold back no frame: a start whose microphone has not delivered
// yet reaches its first written frame about as soon as the same start without a microphone (the
// stream no longer waits seconds for audio to flow first), and the microphone joins the recording
// once it delivers. The two starts are timed back to back, so the machine's load weighs on both.
TEST_F(ScreenRecorderAudio, AMicrophoneWithoutBuffersYetHoldsBackNoFrame) {
  PrivateSink sink("late");
  ASSERT_TRUE(sink.loaded());
  sink.suspend(true);
  auto secondsToFirstFrame = [&](ScreenRecorder::StartRequest request) {
    const auto began = std::chrono::steady_clock::now();
    start(std::move(request));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  const double withoutMicrophone = secondsToFirstFrame({.baseFileName = "no-mic"});
  ASSERT_NO_FATAL_FAILURE(stop());
  const double withSilentMicrophone =
      secondsToFirstFrame({.baseFileName = "late-mic", .includeMicrophone = true, .microphoneDeviceID = sink.monitor()});
  EXPECT_LT(withSilentMicrophone, withoutMicrophone + 2.0)
      << "without a microphone " << withoutMicrophone << " s, with one not delivering yet " << withSilentMicrophone << " s";
  sink.suspend(false);
  runEventsFor(2000ms);
  ASSERT_NO_FATAL_FAILURE(stop());
  const AudioSourceCaptureDiagnostics& microphone = payload().diagnostics.microphoneAudio;
  EXPECT_GT(microphone.receivedBufferCount, 0);
  EXPECT_GT(microphone.appendedBufferCount, 0) << "the microphone joined the running recording";
}

// A microphone that stalls for a while and again before the stop: the stall becomes silence in
// the track, the stop carries the track with silence to the last frame, and the lane keeps the
// tone's level in its live evidence.
TEST_F(ScreenRecorderAudio, AStalledMicrophoneIsFilledWithSilenceUpToTheLastFrame) {
  PrivateSink sink("stall");
  ASSERT_TRUE(sink.loaded());
  test::TonePlayer tone(440, kToneAmplitude, sink.name());
  ASSERT_TRUE(tone.playing());
  runEventsFor(1000ms);
  ASSERT_NO_FATAL_FAILURE(
      start({.baseFileName = "stalled-mic", .includeMicrophone = true, .microphoneDeviceID = sink.monitor()}));
  runEventsFor(2000ms);
  sink.suspend(true);
  runEventsFor(1500ms);
  sink.suspend(false);
  runEventsFor(2000ms);
  // The stall before the stop as the test held it, on the host clock.
  const double stallRequested = hostTimeSeconds();
  sink.suspend(true);
  const double stalled = hostTimeSeconds();
  runEventsFor(1500ms);
  const double stopRequested = hostTimeSeconds();
  stop();
  const double stopReturned = hostTimeSeconds();
  sink.suspend(false);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(payload().finalURL);
  const RecordingDiagnostics& diagnostics = payload().diagnostics;
  const AudioSourceCaptureDiagnostics& microphone = diagnostics.microphoneAudio;
  SCOPED_TRACE(testing::Message() << "mic received " << microphone.receivedBufferCount << ", appended "
                                  << microphone.appendedBufferCount << ", largest callback gap "
                                  << microphone.largestCallbackGapSeconds << ", tail "
                                  << microphone.tailInfillSecondsAppended);

  // The tail: silence from where the microphone stopped up to the last frame, all of it written.
  EXPECT_GT(microphone.tailInfillBuffersPlanned, 0);
  EXPECT_EQ(microphone.tailInfillBuffersAppended, microphone.tailInfillBuffersPlanned);
  EXPECT_EQ(microphone.tailInfillAppendFailureCount, 0);
  EXPECT_GT(microphone.tailInfillSecondsAppended, stopRequested - stalled - 0.7);
  EXPECT_LT(microphone.tailInfillSecondsAppended, stopReturned - stallRequested + 1.0);
  EXPECT_EQ(microphone.missingCaptureReason(), "none") << "the tail closes the end gap";
  EXPECT_GE(microphone.largestCallbackGapSeconds, 1.0);
  std::vector<std::string> microphoneTail;
  for (const Json& line : log.linesWithTag("[STOP_TAIL] tail audio appended"))
    if (const std::string message = line["message"]; message.find("source=microphone") != std::string::npos)
      microphoneTail.push_back(message);
  ASSERT_EQ(microphoneTail.size(), 1u);
  EXPECT_NE(microphoneTail[0].find("outcome=completed"), std::string::npos) << microphoneTail[0];

  // The stall in the middle became silence too.
  const auto diagnosed = events.named("recording_audio_capture_diagnosed");
  ASSERT_EQ(diagnosed.size(), 1u);
  EXPECT_GE(number(diagnosed[0], "mic_guard_infill_seconds") - number(diagnosed[0], "mic_guard_tail_infill_seconds"), 1.0);
  EXPECT_GT(number(diagnosed[0], "mic_guard_infill_buffers"), 0);
  const auto observed = events.named("mic_sample_format_observed");
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(number(observed[0], "sample_rate"), 48000);
  EXPECT_EQ(number(observed[0], "channels"), 2);
  EXPECT_EQ(text(observed[0], "format"), "lpcm");

  ASSERT_TRUE(diagnostics.microphoneLiveEvidence);
  EXPECT_GT((*diagnostics.microphoneLiveEvidence)["decodedBufferCount"].get<std::int64_t>(), 0);
  EXPECT_NEAR((*diagnostics.microphoneLiveEvidence)["peakMagnitude"].get<double>(), kToneAmplitude, 0.05);
  EXPECT_GE((*diagnostics.microphoneLiveEvidence)["continuityInfillSeconds"].get<double>(), 2.0);

  // The microphone track runs to the end of the video.
  const Json streams = probeStreams(*payload().finalURL);
  ASSERT_EQ(streams.size(), 2u) << streams.dump();
  EXPECT_EQ(streams[1]["tags"]["handler_name"], "QuillframeRecorderAudioRole:microphone");
  EXPECT_NEAR(seconds(streams[1]), seconds(streams[0]), 0.4);
}


// The first time a tone of `frequency` is heard in `samples` (48 kHz mono), in 20 ms steps; none
// when it never is.
std::optional<double> toneOnset(const std::vector<float>& samples, double frequency) {
  for (double t = 0.02; t + 0.02 < double(samples.size()) / 48000; t += 0.02)
    if (test::toneAmplitude(samples, 48000, frequency, t) > 0.05) return t;
  return std::nullopt;
}

// The microphone sidecar of a recording held against the screen movie recorded with it: the same
// sound (a tone that starts partway, into the sink whose monitor is both the system audio and the
// microphone) lands at the same distance from the end in both files, both leave the pause out,
// and the sidecar is as long as the screen movie. How far apart the two halves of each paired step
// landed is measured and widens the bounds, so a loaded machine does not fail the comparison.
TEST_F(ScreenRecorderAudio, TheMicrophoneSidecarLinesUpWithTheScreenMoviesAudio) {
  using Ack = FallbackMicrophoneTransportAcknowledgement;
  using Command = FallbackMicrophoneTransportCommand;
  constexpr double kFrequency = 2311;  // heard by no other test
  auto device = AudioDevices::source("qf_test_sink.monitor");
  ASSERT_TRUE(device);
  const CaptureDeviceInfo microphone{.uniqueID = device->uniqueID, .localizedName = device->localizedName,
                                     .deviceType = "pulseaudio_source", .activeAudioFormat = device->nativeFormat};
  MicrophoneSessionManager manager;
  std::optional<std::filesystem::path> sidecar;
  MicrophoneRecordingDelegate microphoneDelegate{
      .didPause = [&](FallbackMicrophoneTransport* r) { manager.acknowledgeLifecycle(Ack::paused, r); },
      .didResume = [&](FallbackMicrophoneTransport* r) { manager.acknowledgeLifecycle(Ack::resumed, r); },
      .didFinish = [&](FallbackMicrophoneTransport* r, const std::filesystem::path& path, const std::optional<FallbackMicrophoneFinishError>& error) {
        EXPECT_FALSE(error) << error->description;
        sidecar = path;
        manager.acknowledgeLifecycle(Ack::finished, r);
      }};

  const double startAsked = hostTimeSeconds();
  ASSERT_NO_FATAL_FAILURE(start({.baseFileName = "sidecar-screen", .includeSystemAudio = true}));
  auto session = manager.startSession(microphone, microphoneDelegate, dir.path() / "package" / "media" / "microphone.m4a");
  ASSERT_TRUE(session) << session.error().localizedDescription();
  const double startSkew = hostTimeSeconds() - startAsked;
  auto* recorder = session->recorder.get();
  ASSERT_TRUE(waitForSystemAudio());

  runEventsFor(700ms);
  const double toneAsked = hostTimeSeconds();
  test::TonePlayer tone(kFrequency, kToneAmplitude);
  ASSERT_TRUE(tone.playing());
  runEventsFor(1000ms);
  const double pauseAsked = hostTimeSeconds();
  driver.recorder->pauseRecording();
  manager.handleLifecycleCommand(Command::pause, recorder);
  ASSERT_TRUE(test::runEventsUntil([&] { return recorder->isRecordingPaused(); }, 20s));
  const double paused = hostTimeSeconds();
  runEventsFor(1500ms);
  const double resumeAsked = hostTimeSeconds();
  driver.recorder->resumeRecording();
  manager.handleLifecycleCommand(Command::resume, recorder);
  ASSERT_TRUE(test::runEventsUntil([&] { return !recorder->isRecordingPaused(); }, 20s));
  const double pauseSkew = hostTimeSeconds() - resumeAsked + (paused - pauseAsked);
  runEventsFor(1000ms);

  const double stopAsked = hostTimeSeconds();
  manager.handleLifecycleCommand(Command::stop, recorder);
  ASSERT_NO_FATAL_FAILURE(stop());
  const double stopSkew = hostTimeSeconds() - stopAsked;
  ASSERT_TRUE(test::runEventsUntil([&] { return sidecar.has_value(); }, 30s));
  const auto& screen = payload().finalURL;
  ASSERT_TRUE(screen);

  // AAC in an M4A, as long as the screen movie.
  const auto sidecarTracks = MovieAsset(*sidecar).loadTracks();
  ASSERT_TRUE(sidecarTracks && sidecarTracks->size() == 1u);
  EXPECT_EQ(sidecarTracks->front().codecName, "aac");
  const auto screenLength = MovieAsset(*screen).loadDuration();
  const auto sidecarLength = MovieAsset(*sidecar).loadDuration();
  ASSERT_TRUE(screenLength && sidecarLength);
  EXPECT_NEAR(sidecarLength->seconds(), screenLength->seconds(), 0.3 + startSkew + stopSkew)
      << "steps apart: start " << startSkew << " s, stop " << stopSkew << " s";

  // The tone's onset seen from each file's end: the sidecar's samples sit where the screen
  // movie's audio has the same sound.
  const auto screenAudio = test::decodeMonoAudio(*screen);
  const auto sidecarAudio = test::decodeMonoAudio(*sidecar);
  const auto screenOnset = toneOnset(screenAudio, kFrequency);
  const auto sidecarOnset = toneOnset(sidecarAudio, kFrequency);
  ASSERT_TRUE(screenOnset && sidecarOnset);
  const double screenTail = double(screenAudio.size()) / 48000 - *screenOnset;
  const double sidecarTail = double(sidecarAudio.size()) / 48000 - *sidecarOnset;
  EXPECT_NEAR(sidecarTail, screenTail, 0.3 + stopSkew + pauseSkew) << "screen onset " << *screenOnset << " s, sidecar onset " << *sidecarOnset << " s";
  // Both leave the pause out: the tone was heard for no longer than it played while recording.
  const double playedWhileRecording = (stopAsked + stopSkew - toneAsked) - (resumeAsked - paused);
  EXPECT_LT(screenTail, playedWhileRecording + 0.3);
  EXPECT_LT(sidecarTail, playedWhileRecording + 0.3);
}

}  // namespace
}  // namespace qf
