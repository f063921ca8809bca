// Real recordings through the engine: the test display, the test sink, movies read back by FFmpeg.
#include "recording/ScreenRecorder.h"

#include "platform/audio/TestTone.h"
#include "platform/media/MovieAsset.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/TestWindows.h"
#include "platform/system/Clock.h"
#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "capture/FailedStartCleanupReport.h"
#include "recording/ScreenRecorderPointerCapture.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "recording/ScreenRecorderUnexpectedStop.h"
#include "recording/testing/LogCapture.h"
#include "support/MovieBoxes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <QProcess>

#include <cmath>
#include <future>
#include <string>

namespace qf {
namespace {

using namespace std::chrono_literals;
using test::cursorDataOf;
using test::displayTarget;
using test::probeStreams;
using test::RecorderDriver;
using test::runEventsFor;
using test::runEventsUntil;
using test::testDisplay;

// What a sanitizer build keeps up with on a busy machine, for parts of the display and the whole.
constexpr int kFrameRate = 15;
constexpr int kDisplayFrameRate = 5;
constexpr double kToneFrequency = 587;  // apart from the tones other tests play into the same sink
constexpr float kToneAmplitude = 0.25f;

ScreenRecorder::Settings settingsIn(const std::filesystem::path& folder) { return test::settingsIn(folder, kFrameRate); }

double seconds(const Json& stream) { return std::stod(stream.value("duration", std::string("0"))); }

// Level of the tone in the first audio track, in dBFS, behind a narrow band-pass, so tones
// other tests play into the same sink do not count.
double toneVolume(const std::filesystem::path& path, const std::string& key) {
  const std::string text = test::runCommand("ffmpeg -hide_banner -nostats -i '" + path.string() +
                                            "' -map 0:a:0 -af bandpass=f=" + std::to_string(kToneFrequency) +
                                            ":width_type=q:width=30,volumedetect -f null - 2>&1");
  const auto at = text.find(key + ":");
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size() + 1);
}
double toneMeanVolume(const std::filesystem::path& path) { return toneVolume(path, "mean_volume"); }
double toneMaxVolume(const std::filesystem::path& path) { return toneVolume(path, "max_volume"); }

// A window that changes all the time, so every frame of the display is a new picture.
class ChangingWindow {
public:
  explicit ChangingWindow(X11Connection& connection, test::TestWindow::Options options = {.x = 200, .y = 150, .width = 320, .height = 200})
      : window_(connection, options) {
    thread_ = std::thread([this] {
      for (int step = 0; !stop_; ++step) {
        window_.fill(step % 2 ? 0x3366CC : 0xCC6633);
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~ChangingWindow() {
    stop_ = true;
    thread_.join();
  }

private:
  test::TestWindow window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Starts a small X client of another process (`client`) with a window at `geometry`; its window
// once the display lists it on screen (by its title: other tests run clients of their own).
std::optional<ShareableWindow> showClientWindow(QProcess& client, const QString& geometry) {
  // The client sets no process property; a title of its own tells its window apart.
  const std::string title = "qf-client-" + std::to_string(::getpid()) + "-" + geometry.toStdString();
  client.start("xmessage", {"-geometry", geometry, "-title", QString::fromStdString(title), "Recorded window"});
  if (!client.waitForStarted()) return std::nullopt;
  std::optional<ShareableWindow> shown;
  runEventsUntil(
      [&] {
        auto content = ShareableContent::load({});
        if (content)
          for (const ShareableWindow& window : content->windows)
            if (window.isOnScreen && window.title == title) shown = window;
        return shown.has_value();
      },
      10s);
  return shown;
}

std::string textOf(const TelemetryProperties& properties, std::string_view key) {
  auto found = properties.find(key);
  return found != properties.end() && found->second.string() ? *found->second.string() : "<missing>";
}

// Five seconds of the display with a tone in the system audio: a movie in the private temporary
// folder with video at the configured rate and a system-audio track tagged with its role, at the
// tone's level.
TEST(ScreenRecorderRecording, DisplayWithSystemAudioBecomesAMovieAtTheConfiguredRateAndTheTonesLevel) {
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  ChangingWindow window(**connection);
  test::TonePlayer tone(kToneFrequency, kToneAmplitude);
  ASSERT_TRUE(tone.playing());
  runEventsFor(1000ms);  // the tone settles in the sink before the recording starts

  ScreenRecorder::Settings settings;
  settings.frameRateCap = kDisplayFrameRate;  // no folder: the private temporary folder
  RecorderDriver driver(settings);
  const ShareableDisplay display = testDisplay();
  // Frames are stamped on the host clock; the test measures the recording's span on it too.
  const double startRequested = hostTimeSeconds();
  auto started = driver.start({.target = displayTarget(display), .baseFileName = "display-test", .includeSystemAudio = true});
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->didStart) << started->failureStage.value_or("");
  EXPECT_EQ(driver.recorder->recordingModeAtCaptureStart(), "display");
  ASSERT_TRUE(driver.waitForFirstFrame());
  const double firstFrameSeen = hostTimeSeconds();
  runEventsFor(5000ms);
  const double stopRequested = hostTimeSeconds();
  auto stopped = driver.stop();
  const double stopReturned = hostTimeSeconds();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  const ScreenRecorder::SampleState& samples = driver.recorder->sampleState();
  SCOPED_TRACE(testing::Message() << "screen samples " << samples.receivedVideoSampleBuffers << ", complete "
                                  << samples.receivedCompleteVideoFrames << ", idle " << samples.idleFrameCount
                                  << ", written " << samples.successfullyAppendedVideoFrameCount << ", dropped for back pressure "
                                  << samples.droppedCompleteFramesDueToBackpressure << ", audio dropped before the first frame "
                                  << samples.systemAudioCaptureDiagnostics.droppedBeforeWriterStartCount << ", audio written "
                                  << samples.systemAudioCaptureDiagnostics.appendedBufferCount << ", audio input not ready "
                                  << samples.systemAudioCaptureDiagnostics.droppedInputNotReadyCount << ", audio append failures "
                                  << samples.systemAudioCaptureDiagnostics.appendFailureCount << ", audio received "
                                  << samples.systemAudioCaptureDiagnostics.receivedBufferCount);
  const RecordingStopEnginePayload& payload = *stopped->value();
  ASSERT_TRUE(payload.finalURL);
  EXPECT_EQ(payload.finalURL->parent_path(), Folders::privateTemporary());
  EXPECT_EQ(payload.finalURL->filename(), "screen-display-test.mov");
  EXPECT_EQ(payload.diagnostics.terminationReason, RecordingDiagnostics::TerminationReason::normal);
  EXPECT_EQ(payload.diagnostics.finalWriterStatus, MovieWriterStatus::completed);
  EXPECT_GT(payload.diagnostics.systemAudio.appendedBufferCount, 0);
  EXPECT_EQ(driver.recorder->outputURL(), payload.finalURL);
  EXPECT_EQ(driver.delegate->writerStarts, 1);
  EXPECT_FALSE(driver.recorder->hasStream());
  EXPECT_FALSE(driver.recorder->hasWriter());

  const Json streams = probeStreams(*payload.finalURL);
  ASSERT_EQ(streams.size(), 2u) << streams.dump();
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["width"], 1920);
  EXPECT_EQ(streams[0]["height"], 1080);
  const double videoSeconds = seconds(streams[0]);
  // From the first frame to the stop, however long a loaded machine made that: no shorter than the
  // span the test saw (less the frames still on their way), no longer than start to stop's return.
  const double frame = 1.0 / kDisplayFrameRate;
  EXPECT_GE(videoSeconds, stopRequested - firstFrameSeen - 0.5);
  EXPECT_LE(videoSeconds, stopReturned - startRequested + frame);
  // Every frame the engine wrote is in the movie, on the configured rate's grid. How many frames
  // the stream delivers and the encoder takes depends on the machine's load: what the engine shed
  // is counted (see the trace), never blocked on.
  const int frames = std::stoi(streams[0]["nb_read_frames"].get<std::string>());
  EXPECT_EQ(frames, samples.successfullyAppendedVideoFrameCount);
  EXPECT_EQ(driver.recorder->configuredFrameRate(), kDisplayFrameRate);
  EXPECT_GT(samples.receivedVideoSampleBuffers, 0);
  EXPECT_EQ(samples.receivedVideoSampleBuffers, samples.receivedCompleteVideoFrames + samples.idleFrameCount +
                                                    samples.receivedIncompleteVideoFrames);
  EXPECT_EQ(streams[1]["codec_name"], "aac");
  EXPECT_EQ(streams[1]["tags"]["handler_name"], "QuillframeRecorderAudioRole:system");
  EXPECT_NEAR(seconds(streams[1]), videoSeconds, 1.0);  // the video ends with its last frame
  // The tone's peak (a sine's amplitude) is what gaps of shed audio cannot lower.
  EXPECT_NEAR(toneMaxVolume(*payload.finalURL), 20 * std::log10(kToneAmplitude), 1.5)
      << "mean " << toneMeanVolume(*payload.finalURL) << " dBFS";
  std::filesystem::remove(*payload.finalURL);
}

// An area of odd size records at the next even size, with the area's own mode; an area that
// leaves the display records only its part on the display, in its place.
TEST(ScreenRecorderRecording, AreasRecordAtEvenSizesCutToTheDisplay) {
  test::TempDir dir;
  const ShareableDisplay display = testDisplay();
  struct Case {
    Rect area;
    int width, height;
    Rect content;
  } cases[] = {
      {Rect(100, 80, 641, 481), 642, 482, Rect(100, 80, 641, 481)},
      {Rect(1800, 1000, 400, 300), 120, 80, Rect(1800, 1000, 120, 80)},
  };
  for (const Case& c : cases) {
    RecorderDriver driver(settingsIn(dir.path()));
    auto started = driver.start({.target = AppStateTarget::area(c.area), .baseFileName = "area"});
    ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
    EXPECT_EQ(driver.recorder->recordingModeAtCaptureStart(), "area");
    EXPECT_EQ(driver.recorder->captureContentFrame(), c.content);
    ASSERT_TRUE(driver.waitForFirstFrame());
    runEventsFor(1000ms);
    auto stopped = driver.stop();
    ASSERT_TRUE(stopped && stopped->isCompleted());
    ASSERT_TRUE(stopped->value()->finalURL);
    const Json streams = probeStreams(*stopped->value()->finalURL);
    ASSERT_EQ(streams.size(), 1u) << streams.dump();
    EXPECT_EQ(streams[0]["width"], c.width);
    EXPECT_EQ(streams[0]["height"], c.height);
    const Json cursorData = cursorDataOf(*stopped->value());
    EXPECT_EQ(cursorData["recordingMode"], "area");
    EXPECT_EQ(cursorData["originalCaptureWidth_points"], c.content.width());
    EXPECT_EQ(cursorData["originalCaptureHeight_points"], c.content.height());
    std::filesystem::remove(*stopped->value()->finalURL);
  }
  (void)display;
}

// 3 s, a 4 s pause, 3 s: one continuous movie of about 6 s, with the pause taken out of the
// timeline once.
TEST(ScreenRecorderRecording, APauseIsTakenOutOfTheMoviesTimeline) {
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  ChangingWindow window(**connection);
  test::TempDir dir;
  RecorderDriver driver(settingsIn(dir.path()));
  // The pause and the recorded spans are measured on the host clock the frames are stamped with,
  // so a loaded machine that stretches them stretches the expectations with them.
  const double startRequested = hostTimeSeconds();
  auto started = driver.start({.target = AppStateTarget::area(Rect(100, 100, 640, 360)), .baseFileName = "pause"});
  ASSERT_TRUE(started && started->didStart);
  ASSERT_TRUE(driver.waitForFirstFrame());
  const double firstFrameSeen = hostTimeSeconds();
  runEventsFor(3000ms);
  const double pauseRequested = hostTimeSeconds();
  driver.recorder->pauseRecording();
  const double paused = hostTimeSeconds();
  EXPECT_TRUE(driver.recorder->isPaused());
  runEventsFor(4000ms);
  const double resumeRequested = hostTimeSeconds();
  driver.recorder->resumeRecording();
  const double resumed = hostTimeSeconds();
  runEventsFor(3000ms);
  const double stopRequested = hostTimeSeconds();
  auto stopped = driver.stop();
  const double stopReturned = hostTimeSeconds();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  ASSERT_TRUE(stopped->value()->finalURL);

  const RecordingPauseTimeline& timeline = driver.recorder->pauseTimeline();
  ASSERT_EQ(timeline.segments().size(), 1u);
  const double offset = timeline.offset().seconds();
  // At least the pause the test held, less frames stamped before it and still on their way; a pause
  // taken out more than once would make the movie shorter than the recorded spans below.
  const double frame = 1.0 / kFrameRate;
  EXPECT_GE(offset, resumeRequested - paused - 0.3);
  EXPECT_DOUBLE_EQ(timeline.segments()[0].cumulativePauseOffsetSeconds, offset);
  const Json streams = probeStreams(*stopped->value()->finalURL);
  ASSERT_EQ(streams.size(), 1u);
  // The pause is taken out once: the movie and the pause fit in the recording's span together.
  const double movieSeconds = seconds(streams[0]);
  EXPECT_GE(movieSeconds, (pauseRequested - firstFrameSeen) + (stopRequested - resumed) - 0.4);
  EXPECT_LE(movieSeconds + offset, stopReturned - startRequested + frame);
  const Json cursorData = cursorDataOf(*stopped->value());
  EXPECT_NEAR(cursorData["timelineMetadata"]["totalPauseOffsetSeconds"].get<double>(), offset, 1e-6);
}

// On a loaded machine the frames taken just before a stop may still wait for the processing queue
// when the stop comes (here the queue is held for a second and a half): they are written all the
// same, and the movie runs to the moment of the stop, its last picture held up to it.
TEST(ScreenRecorderRecording, FramesWaitingWhenTheStopComesAreWrittenAndTheMovieRunsToTheStop) {
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  ChangingWindow window(**connection, {.x = 100, .y = 100, .width = 320, .height = 200});
  test::TempDir dir;
  RecorderDriver driver(settingsIn(dir.path()));
  auto started = driver.start({.target = AppStateTarget::area(Rect(100, 100, 320, 200)), .baseFileName = "held"});
  ASSERT_TRUE(started && started->didStart);
  ASSERT_TRUE(driver.waitForFirstFrame());
  const double firstFrame = driver.delegate->writerStartTime.seconds();
  runEventsFor(2000ms);

  // The processing queue stalls; the frames the stream goes on taking wait for it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ScreenRecorder::videoProcessingQueue()->async([released] { released.wait(); });
  const double stallBegan = hostTimeSeconds();
  runEventsFor(1500ms);
  auto token = driver.recorder->acquireStopToken(RecordingStopOwnership::Route::manual);
  const double stopCame = hostTimeSeconds();
  release.set_value();
  ASSERT_TRUE(token);
  std::optional<ScreenRecorder::StopOutcome> stopped;
  driver.recorder->stopRecording(*token, [&](ScreenRecorder::StopOutcome outcome) { stopped = std::move(outcome); });
  ASSERT_TRUE(runEventsUntil([&] { return stopped.has_value(); }, 60s));
  std::optional<bool> tokenReleased;
  driver.recorder->releaseStopToken(*token, [&](bool answer) { tokenReleased = answer; });
  ASSERT_TRUE(runEventsUntil([&] { return tokenReleased.has_value(); }, 30s));
  ASSERT_TRUE(stopped->isCompleted());
  ASSERT_TRUE(stopped->value()->finalURL);

  const std::vector<test::VideoPacket> packets = test::videoPackets(*stopped->value()->finalURL);
  ASSERT_GT(packets.size(), 10u);
  // The stalled span has its frames: no hole in the movie where the queue was held.
  double largestGap = 0;
  for (std::size_t i = 1; i < packets.size(); ++i) largestGap = std::max(largestGap, packets[i].seconds - packets[i - 1].seconds);
  EXPECT_LT(largestGap, 0.75) << "frames of the stall were dropped at the stop";
  std::int64_t stalledFrames = 0;
  for (const auto& packet : packets)
    if (packet.seconds >= stallBegan - firstFrame + 0.1 && packet.seconds <= stopCame - firstFrame - 0.1) ++stalledFrames;
  EXPECT_GE(stalledFrames, 5) << "frames taken while the queue was held";
  // And the movie lasts from its first frame to the stop.
  const Json streams = probeStreams(*stopped->value()->finalURL);
  ASSERT_EQ(streams.size(), 1u);
  const double frame = 1.0 / kFrameRate;
  EXPECT_GE(seconds(streams[0]), stopCame - firstFrame - 0.1);
  EXPECT_LE(seconds(streams[0]), stopCame - firstFrame + frame + 0.01);
}

// A recording stopped after its first frame or two keeps no movie, and says it failed rather
// than ended normally; with no movie to measure, no zoom is planned and the pointer report says
// why. The final statistics tell what the sample path saw.
TEST(ScreenRecorderRecording, ARecordingOfTooFewFramesIsDroppedAsFailed) {
  test::TempDir dir;
  test::LogCapture log;
  ScreenRecorder::Settings settings = settingsIn(dir.path());
  settings.frameRateCap = 2;
  RecorderDriver driver(settings);
  auto started = driver.start({.target = AppStateTarget::area(Rect(40, 40, 200, 120)), .baseFileName = "short"});
  ASSERT_TRUE(started && started->didStart);
  ASSERT_TRUE(driver.waitForFirstFrame());
  auto stopped = driver.stop();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  const RecordingDiagnostics& diagnostics = stopped->value()->diagnostics;
  ASSERT_GE(diagnostics.successfullyAppendedVideoFrameCount, 1);
  ASSERT_LE(diagnostics.successfullyAppendedVideoFrameCount, 5);
  EXPECT_EQ(stopped->value()->finalURL, std::nullopt);
  EXPECT_EQ(diagnostics.terminationReason, RecordingDiagnostics::TerminationReason::failed);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "screen-short.mov")) << "the unusable movie is removed";
  EXPECT_EQ(textOf(driver.recorder->pointerCapture().pointerTelemetryProperties("failed"),
                   "pointer_zoom_generation_outcome"),
            "final_file_missing");

  const ScreenRecorder::SampleState& samples = driver.recorder->sampleState();
  const auto stats = log.linesWithTag("[VID_PERFORMANCE] === FINAL STATS:");
  ASSERT_EQ(stats.size(), 1u);
  const std::string line = stats[0]["message"].get<std::string>();
  EXPECT_NE(line.find("TotalRcvd=" + std::to_string(samples.receivedVideoSampleBuffers) + ","), std::string::npos) << line;
  EXPECT_NE(line.find("Appended=" + std::to_string(samples.successfullyAppendedVideoFrameCount) + " "), std::string::npos)
      << line;
  EXPECT_EQ(log.linesWithTag("[VID_PERFORMANCE] --- FRAME STATUS BREAKDOWN ---").size(), 1u);
  EXPECT_EQ(log.linesWithTag("[VID_PERFORMANCE]   - ").size(), samples.frameStatusCounters.size());
  EXPECT_EQ(log.linesWithTag("[CURSOR_RCA][INPUT_TIMING_SUMMARY]").size(), 1u);
}

// The client of the recorded window dies: the stream ends by itself, and the engine stops the
// recording once, reports the unexpected stop once and hands back a playable movie of what it
// got, through the delegate.
TEST(ScreenRecorderRecording, AWindowWhoseClientDiesEndsTheRecordingOnceWithAPlayablePartialMovie) {
  QProcess client;
  const std::optional<ShareableWindow> victim = showClientWindow(client, "420x260+300+200");
  ASSERT_TRUE(victim) << "the client's window did not appear";

  test::TempDir dir;
  test::LogCapture log;
  test::EventLog sent;
  ScreenRecorder::Settings settings = settingsIn(dir.path());
  settings.reportHooks = sent.hooks();
  settings.reportHooks.captureUnexpectedStreamStop = [](const UnexpectedStreamStopTelemetryPayload&) {};
  RecorderDriver driver(settings);
  WindowInfo info;
  info.id = victim->windowID;
  info.frame = Rect(victim->frame.x(), victim->frame.y(), victim->frame.width(), victim->frame.height());
  auto started = driver.start({.target = AppStateTarget::window(info), .baseFileName = "window"});
  ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
  EXPECT_EQ(driver.recorder->recordingModeAtCaptureStart(), "window");
  ASSERT_TRUE(driver.waitForFirstFrame());
  runEventsFor(2000ms);
  client.kill();
  client.waitForFinished();

  ASSERT_TRUE(runEventsUntil([&] { return driver.delegate->interruptedFinalizations > 0; }, 30s));
  runEventsFor(500ms);  // nothing more may follow
  EXPECT_EQ(driver.delegate->unexpectedStops, 1);
  EXPECT_EQ(driver.delegate->interruptedFinalizations, 1);
  const RecordingStopEnginePayload& payload = *driver.delegate->interruptedPayload;
  EXPECT_EQ(payload.token, *driver.delegate->unexpectedStopToken);
  EXPECT_EQ(payload.diagnostics.terminationReason, RecordingDiagnostics::TerminationReason::interrupted);
  EXPECT_EQ(payload.diagnostics.streamStopErrorCode, static_cast<int>(ScreenCaptureError::Code::windowDestroyed));
  ASSERT_TRUE(payload.finalURL);
  EXPECT_TRUE(MovieAsset(*payload.finalURL).loadIsPlayable().value_or(false));
  EXPECT_NEAR(MovieAsset(*payload.finalURL).loadDuration().value_or(MediaTime::zero()).seconds(), 2.0, 0.6);
  // The cursor data goes back with the movie, like that of any other stop.
  ASSERT_TRUE(payload.cursorDataURL);
  EXPECT_EQ(payload.cursorDataURL->parent_path(), dir.path());
  EXPECT_EQ(cursorDataOf(payload)["recordingMode"], "window");

  // Reported once, as a stop nobody asked for during an active capture, with what the recorder
  // knew when the stream ended.
  const auto reports = sent.named("recording_stream_stopped_unexpectedly");
  ASSERT_EQ(reports.size(), 1u);
  const TelemetryProperties& report = reports.front();
  EXPECT_EQ(textOf(report, "recording_mode"), "window");
  EXPECT_EQ(textOf(report, "lifecycle_phase"), "active_capture");
  EXPECT_EQ(textOf(report, "evidence_instant"), "error_callback");
  EXPECT_EQ(textOf(report, "writer_health"), "writing");
  EXPECT_EQ(textOf(report, "recording_duration_bucket"), "lt_15s");
  EXPECT_EQ(textOf(report, "error_domain_category"), "screen_capture_kit");
  ASSERT_TRUE(report.contains("error_code") && report.at("error_code").integer());
  EXPECT_EQ(*report.at("error_code").integer(), static_cast<int>(ScreenCaptureError::Code::windowDestroyed));
  EXPECT_NE(textOf(report, "stream_stop_screen_callback_age_bucket"), "never_received") << "frames had arrived";
  EXPECT_EQ(textOf(report, "stream_stop_system_audio_callback_age_bucket"), "never_received");
  EXPECT_TRUE(driver.recorder->unexpectedStop().didEmitTelemetry());
  EXPECT_FALSE(driver.recorder->unexpectedStop().isTelemetryWindowOpen()) << "closed when the stop ended";
  EXPECT_EQ(log.linesWithTag("[SC_STREAM_TELEMETRY] emitted=YES").size(), 1u);
  EXPECT_EQ(log.linesWithTag("Stream stop (main thread): Stream stopped.").size(), 1u);
  for (const char* tag : {"[SC_STREAM_RCA][STOP_CONTEXT]", "[SC_STREAM_RCA][STOP_SAMPLE_CONTEXT]",
                          "[SC_STREAM_RCA][STOP_UI_CONTEXT]"})
    EXPECT_EQ(log.linesWithTag(tag).size(), 1u) << tag;

  // The controller releases the interruption token as it would after taking the files.
  std::optional<bool> released;
  driver.recorder->releaseStopToken(payload.token, [&](bool answer) { released = answer; });
  ASSERT_TRUE(runEventsUntil([&] { return released.has_value(); }, 10s));
  EXPECT_TRUE(*released);
  EXPECT_FALSE(driver.recorder->isStopping());
}

// A stream whose start fails (its microphone cannot be opened) after the writer and the stream's
// outputs existed: the start says where it failed and how its teardown went, leaves no stream or
// writer (nor the writer's file) behind, and the next start records.
TEST(ScreenRecorderRecording, AStartWhoseStreamCannotStartIsTornDownAndTheNextStartRecords) {
  test::TempDir dir;
  test::LogCapture log;
  std::vector<FailedStartCleanupReport> reports;
  ScreenRecorder::Settings settings = settingsIn(dir.path());
  settings.failedStartCleanupReporter = [&](const FailedStartCleanupReport& report) { reports.push_back(report); };
  RecorderDriver driver(settings);
  auto failed = driver.start({.target = AppStateTarget::area(Rect(60, 60, 320, 200)), .baseFileName = "no-mic",
                              .includeMicrophone = true, .microphoneDeviceID = std::string("no_such_microphone"),
                              .recordingSessionID = std::string("failed-session")});
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->didStart);
  EXPECT_EQ(failed->failureStage, "stream_setup_or_start");
  EXPECT_EQ(failed->errorDomain, std::string(ScreenCaptureError::domain));
  EXPECT_EQ(failed->errorCode, static_cast<int>(ScreenCaptureError::Code::microphoneCaptureFailed));
  EXPECT_EQ(failed->failedStartCleanup, "completed");
  ASSERT_TRUE(failed->failedStartCleanupElapsedMs);
  EXPECT_GE(*failed->failedStartCleanupElapsedMs, 0);
  EXPECT_FALSE(driver.recorder->hasStream());
  EXPECT_FALSE(driver.recorder->hasWriter());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "screen-no-mic.mov")) << "the cancelled writer's file is removed";
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].phase, FailedStartCleanupReport::Phase::teardown);
  EXPECT_EQ(reports[0].outcome, FailedStartCleanupReport::Outcome::completed);
  EXPECT_EQ(reports[0].startWasRequested, true);
  EXPECT_EQ(reports[0].outputRemovalFailures, 0);
  EXPECT_EQ(reports[0].recordingSessionID, "failed-session");
  EXPECT_EQ(reports[0].elapsedMs, failed->failedStartCleanupElapsedMs);
  const auto failures = log.linesWithTag("[REC_START_FAILURE]");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0]["message"].get<std::string>().find("stage=stream_setup_or_start"), std::string::npos);

  // The next start finds the finished teardown, once, and records.
  auto next = driver.start({.target = AppStateTarget::area(Rect(60, 60, 320, 200)), .baseFileName = "after-failure"});
  ASSERT_TRUE(next && next->didStart) << (next ? next->failureStage.value_or("") : "no answer");
  EXPECT_EQ(driver.recorder->priorFailedStartCleanup(), "completed");
  ASSERT_TRUE(driver.waitForFirstFrame());
  runEventsFor(800ms);
  auto stopped = driver.stop();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  EXPECT_EQ(stopped->value()->diagnostics.terminationReason, RecordingDiagnostics::TerminationReason::normal);
  auto third = driver.start({.target = AppStateTarget::area(Rect(60, 60, 320, 200)), .baseFileName = "third"});
  ASSERT_TRUE(third && third->didStart);
  EXPECT_EQ(driver.recorder->priorFailedStartCleanup(), "none");
  EXPECT_TRUE(driver.stop());
}

// A display server that stops answering holds the stream's stop: the engine's stop goes on after
// its time-out and ends in a known state with the movie it got, and the next recording starts.
TEST(ScreenRecorderRecording, AStreamThatDoesNotStopInTimeEndsTheStopAndHoldsUpNoLaterRecording) {
  // Without damage reports the stream reads every frame, so its grab thread always has a request
  // out to the server.
  test::PrivateXServer server({"-extension", "DAMAGE"}, "640x480x24");
  ASSERT_TRUE(server.isRunning());
  const std::string pid = test::runCommand("pgrep -f '^Xvfb " + server.displayName() + " '");
  ASSERT_FALSE(pid.empty());
  test::TempDir dir;
  ScreenRecorder::Settings settings = settingsIn(dir.path());
  settings.displayName = server.displayName();
  settings.streamStopTimeoutSeconds = 2.0;
  RecorderDriver driver(settings);
  auto content = ShareableContent::load({}, server.displayName());
  ASSERT_TRUE(content);
  auto started = driver.start({.target = displayTarget(content->displays.front()), .baseFileName = "hung"});
  ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
  ASSERT_TRUE(driver.waitForFirstFrame());
  runEventsFor(1500ms);

  ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
  runEventsFor(300ms);  // the grab thread now waits on a server that does not answer
  const auto stopBegan = std::chrono::steady_clock::now();
  auto stopped = driver.stop();
  const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopBegan).count();
  ::kill(std::stoi(pid), SIGCONT);
  ASSERT_TRUE(stopped && stopped->isCompleted());
  // Waited out its time-out (a precise timer, never early), and returned while the server was still
  // stopped: the stop never waits for a server that does not answer.
  EXPECT_GE(stopSeconds, 2.0 - 0.001) << "the stream's stop returned although its server was stopped";
  const RecordingStopEnginePayload& payload = *stopped->value();
  EXPECT_EQ(payload.diagnostics.streamStopErrorDomain, "QuillframeScreenRecorderErrorDomain");
  EXPECT_EQ(payload.diagnostics.terminationReason, RecordingDiagnostics::TerminationReason::interrupted);
  ASSERT_TRUE(payload.finalURL);
  EXPECT_TRUE(MovieAsset(*payload.finalURL).loadIsPlayable().value_or(false));
  EXPECT_FALSE(driver.recorder->isStopping());

  // The next recording, on the test display, starts and finishes normally.
  ScreenRecorder::Settings next = settingsIn(dir.path());
  driver.recorder->setSettings(next);
  auto again = driver.start({.target = AppStateTarget::area(Rect(0, 0, 320, 240)), .baseFileName = "after-hang"});
  ASSERT_TRUE(again && again->didStart) << (again ? again->failureStage.value_or("") : "no answer");
  ASSERT_TRUE(driver.waitForFirstFrame());
  runEventsFor(800ms);
  auto secondStop = driver.stop();
  ASSERT_TRUE(secondStop && secondStop->isCompleted());
  EXPECT_EQ(secondStop->value()->diagnostics.terminationReason, RecordingDiagnostics::TerminationReason::normal);
  runEventsFor(1000ms);  // the given-up stream's stop returns now that its server runs again
}

// Records an area with a changing window in it for `seconds`; the movie the stop kept.
std::optional<std::filesystem::path> recordChangingArea(ScreenRecorder::Settings settings, const std::string& name,
                                                        std::chrono::milliseconds length) {
  auto connection = X11Connection::open();
  EXPECT_TRUE(connection);
  if (!connection) return std::nullopt;
  ChangingWindow window(**connection);
  RecorderDriver driver(std::move(settings));
  auto started = driver.start({.target = AppStateTarget::area(Rect(100, 100, 640, 360)), .baseFileName = name});
  EXPECT_TRUE(started && started->didStart);
  if (!started || !started->didStart || !driver.waitForFirstFrame()) return std::nullopt;
  runEventsFor(length);
  auto stopped = driver.stop();
  EXPECT_TRUE(stopped && stopped->isCompleted());
  if (!stopped || !stopped->isCompleted()) return std::nullopt;
  return stopped->value()->finalURL;
}

// Every written frame lies on the recording's frame grid, later than the one before, so a
// converter that counts in frames reads the whole movie without one timing warning; the movie
// is cut into fragments at its key frames, which come once a second and never two in a row.
TEST(ScreenRecorderRecording, FramesRiseOnTheFrameGridAndTheMovieDecodesWithoutWarnings) {
  test::TempDir dir;
  const auto movie = recordChangingArea(settingsIn(dir.path()), "grid", 5000ms);
  ASSERT_TRUE(movie);
  const std::vector<test::VideoPacket> packets = test::videoPackets(*movie);
  ASSERT_GE(packets.size(), 30u);
  for (std::size_t i = 1; i < packets.size(); ++i) {
    const double frames = (packets[i].seconds - packets[0].seconds) * kFrameRate;
    EXPECT_NEAR(frames, std::round(frames), 1e-3) << "frame " << i << " at " << packets[i].seconds << " s";
    EXPECT_GE(packets[i].seconds - packets[i - 1].seconds, 1.0 / kFrameRate - 1e-3) << "frame " << i;
  }
  std::vector<double> keys;
  for (const test::VideoPacket& packet : packets)
    if (packet.key) keys.push_back(packet.seconds);
  ASSERT_GE(keys.size(), 4u);
  for (std::size_t i = 1; i < keys.size(); ++i)
    EXPECT_GE(keys[i] - keys[i - 1], 0.9) << "key frames at " << keys[i - 1] << " and " << keys[i] << " s";
  EXPECT_GE(test::topLevelBoxes(*movie, "moof").size(), 2u) << "written in fragments";
  EXPECT_EQ(test::runCommand("ffmpeg -nostdin -v warning -i '" + movie->string() + "' -f null - 2>&1"), "");
}

// With the fragmentation kill switch on, the movie is written whole at the stop.
TEST(ScreenRecorderRecording, TheFragmentationKillSwitchWritesTheMovieWhole) {
  test::TempDir dir;
  ScreenRecorder::Settings settings = settingsIn(dir.path());
  settings.movieFragmentationKilled = true;
  const auto movie = recordChangingArea(settings, "whole", 2000ms);
  ASSERT_TRUE(movie);
  EXPECT_TRUE(test::topLevelBoxes(*movie, "moof").empty());
  EXPECT_EQ(test::topLevelBoxes(*movie, "moov").size(), 1u);
  EXPECT_EQ(MovieAsset(*movie).loadIsPlayable(), true);
}

// A display whose stream never delivers a frame: after five seconds the engine says so, once, to
// the controller, which stops it; the stop keeps no movie and names the reason.
TEST(ScreenRecorderRecording, ARecordingThatNeverGetsAFrameIsReportedAndStops) {
  test::TempDir dir;
  ScreenRecorder::Settings settings = settingsIn(dir.path());
  settings.addScreenOutputOfStartingStream = false;
  RecorderDriver driver(settings);
  const double startRequested = hostTimeSeconds();
  auto started = driver.start({.target = displayTarget(testDisplay()), .baseFileName = "silent",
                               .recordingSessionID = std::string("silent-session")});
  ASSERT_TRUE(started && started->didStart);
  runEventsFor(4000ms);
  // Declared after 2 s of polls, a rebuild and 3 s more, on precise 250 ms timers: never within
  // 4.75 s of the start. A machine that stretched the wait past that proves nothing here.
  if (hostTimeSeconds() - startRequested < 4.75) {
    EXPECT_TRUE(driver.delegate->noScreenFrameSessions.empty()) << "too early";
  }
  ASSERT_TRUE(runEventsUntil([&] { return !driver.delegate->noScreenFrameSessions.empty(); }, 5s));
  EXPECT_EQ(driver.delegate->noScreenFrameSessions, std::vector<std::string>{"silent-session"});
  EXPECT_EQ(driver.recorder->screenFrameStartupOutcome(), ScreenRecorder::ScreenFrameStartupOutcome::noVideoFrames);

  auto stopped = driver.stop();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  EXPECT_EQ(stopped->value()->finalURL, std::nullopt);
  EXPECT_EQ(stopped->value()->diagnostics.terminationReason, RecordingDiagnostics::TerminationReason::noVideoFrames);
  EXPECT_EQ(driver.delegate->noScreenFrameSessions.size(), 1u);
}

// A window whose stream gives no frame is rebuilt after two seconds as a crop of its display, and
// the recording goes on with frames of the window's place on the screen.
TEST(ScreenRecorderRecording, ASilentWindowIsRebuiltAsADisplayCrop) {
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  ChangingWindow own(**connection, {.x = 1200, .y = 700, .width = 200, .height = 150});  // this process shows a window
  QProcess client;
  const std::optional<ShareableWindow> target = showClientWindow(client, "400x240+320+220");
  ASSERT_TRUE(target) << "the client's window did not appear";

  test::TempDir dir;
  ScreenRecorder::Settings settings = settingsIn(dir.path());
  settings.addScreenOutputOfStartingStream = false;
  RecorderDriver driver(settings);
  WindowInfo info;
  info.id = target->windowID;
  info.frame = Rect(target->frame.x(), target->frame.y(), target->frame.width(), target->frame.height());
  auto started = driver.start({.target = AppStateTarget::window(info), .baseFileName = "silent-window"});
  ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
  ASSERT_TRUE(driver.recorder->firstFrameWatchdog().displayCropFallback().has_value());
  ASSERT_TRUE(driver.waitForFirstFrame());
  EXPECT_TRUE(driver.recorder->firstFrameWatchdog().didAttemptWindowCaptureDisplayCropFallback());
  EXPECT_EQ(driver.recorder->currentWindowCaptureKind(), WindowCaptureKind::grouped);
  ASSERT_TRUE(driver.recorder->sourceRect());
  EXPECT_EQ(driver.recorder->sourceRect()->size, info.frame.size);
  runEventsFor(1500ms);
  EXPECT_EQ(driver.recorder->screenFrameStartupOutcome(),
            ScreenRecorder::ScreenFrameStartupOutcome::recoveredWithDisplayCrop);
  EXPECT_TRUE(driver.delegate->noScreenFrameSessions.empty());
  auto stopped = driver.stop();
  client.kill();
  client.waitForFinished();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  ASSERT_TRUE(stopped->value()->finalURL);
  EXPECT_EQ(stopped->value()->diagnostics.terminationReason, RecordingDiagnostics::TerminationReason::normal);
}

}  // namespace
}  // namespace qf
