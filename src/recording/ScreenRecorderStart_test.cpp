// The start side of real recordings: speaker-notes windows kept out of the capture, the latched
// visible content of a window, the movie's colour tags and the start's reports.
#include "recording/ScreenRecorder.h"

#include "platform/audio/AudioDevices.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/TestWindows.h"
#include "platform/system/Files.h"
#include "recording/ScreenRecorderStartMicrophoneProfile.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "recording/testing/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace qf {
namespace {

using test::pixelAt;

using namespace std::chrono_literals;
using test::cursorDataOf;
using test::displayTarget;
using test::RecorderDriver;
using test::runEventsFor;
using test::runEventsUntil;
using test::testDisplay;
using Verification = CaptureExclusionSnapshot::Verification;

// Display captures run at a third of the rate used for window and area captures, so a test that
// records 1.5 seconds of a display gets about seven frames.
constexpr int kFrameRate = 15;
constexpr int kDisplayFrameRate = 5;

ScreenRecorder::Settings settingsIn(const std::filesystem::path& folder, int frameRate = kFrameRate) {
  return test::settingsIn(folder, frameRate);
}

// The frame is built from the window's options, not asked of the display.
AppStateTarget windowTarget(const test::TestWindow& window) {
  WindowInfo info;
  info.id = window.id();
  const auto& o = window.options();
  info.frame = Rect(o.x, o.y, o.width, o.height);
  return AppStateTarget::window(info);
}

// Waits until the display lists every window on screen.
bool waitUntilListed(std::initializer_list<std::uint32_t> ids) {
  // Checks again and again for up to 10 seconds. A list that cannot be loaded counts as not ready
  // and is tried again, and one missing or hidden window is enough to keep waiting.
  return runEventsUntil(
      [&] {
        auto content = ShareableContent::load({});
        if (!content) return false;
        for (std::uint32_t id : ids) {
          const ShareableWindow* window = content->window(id);
          if (!window || !window->isOnScreen) return false;
        }
        return true;
      },
      10s);
}

// What the start reported, in order; the latch reports from the video queue, hence the lock.
class StartReports {
public:
  // For a breadcrumb `name` holds the category and `message` the text; the other two kinds leave
  // `message` empty.
  struct Report {
    std::string kind, name, message;
    TelemetryProperties properties;
  };

  // The returned hooks point at this object, so it must outlive the recorder that holds them; the
  // tests declare it before the driver, which is then destroyed first.
  RecordingTelemetryHooks hooks() {
    RecordingTelemetryHooks hooks;
    hooks.captureAnalyticsEvent = [this](std::string_view name, const TelemetryProperties& properties) {
      add({"analytics", std::string(name), {}, properties});
    };
    hooks.addRecordingDiagnosticBreadcrumb = [this](std::string_view category, std::string_view message,
                                                    const TelemetryProperties& data) {
      add({"breadcrumb", std::string(category), std::string(message), data});
    };
    hooks.setRecordingDiagnosticContext = [this](std::string_view name, const TelemetryProperties& context) {
      add({"context", std::string(name), {}, context});
    };
    return hooks;
  }

  // Hands back copies made under the lock, so the caller can go through them while the video queue
  // adds more. Their order is the order of arrival.
  std::vector<Report> named(std::string_view kind, std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Report> result;
    for (const Report& report : reports_)
      if (report.kind == kind && report.name == name) result.push_back(report);
    return result;
  }

private:
  void add(Report report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
  }
  // Mutable because named() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

// A missing key gives a reference to one default value, so a comparison fails as an ordinary
// expectation instead of stopping the test. A found value is referred to in place, so `properties`
// must live as long as the result is used.
const TelemetryValue& property(const TelemetryProperties& properties, std::string_view key) {
  static const TelemetryValue missing;
  const auto found = properties.find(key);
  return found == properties.end() ? missing : found->second;
}

// A window the notes panel registered is never recorded: chosen as the target it fails the start;
// an own window that is not a notes window asks first while notes are open.
TEST(ScreenRecorderStartExclusion, NotesWindowsAreNeverAWindowTarget) {
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  test::TestWindow notes(**connection, {.x = 100, .y = 100, .width = 240, .height = 160, .rgb = 0xCC2222});
  test::TestWindow own(**connection, {.x = 500, .y = 100, .width = 240, .height = 160, .rgb = 0x2222CC});
  // Without this wait a start could run before the display lists the new windows.
  ASSERT_TRUE(waitUntilListed({notes.id(), own.id()}));
  test::TempDir dir;

  // The notes window is turned down with no question, even though the callback would say yes. The
  // own window fails both when nobody can be asked and when the answer is no, and the question
  // count tells these two apart.
  struct Case {
    const test::TestWindow* target;
    std::optional<bool> confirmation;  // none: nobody to ask
    std::optional<std::string> failureStage;
    int questions;
  } cases[] = {
      {&notes, true, "teleprompter_window_target", 0},
      {&own, std::nullopt, "teleprompter_own_window_target", 0},
      {&own, false, "teleprompter_own_window_target", 1},
      {&own, true, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << (c.target == &notes ? "notes" : "own") << ", confirmation "
                                    << (c.confirmation ? (*c.confirmation ? "yes" : "no") : "none"));
    test::LogCapture log;
    RecorderDriver driver(settingsIn(dir.path()));
    // Each case builds a new recorder, and the notes must be registered with that recorder before
    // the start, which is when the target is checked.
    driver.recorder->captureExclusionRegistry().updateExcludedWindows({notes.id()}, {});
    int questions = 0;
    if (c.confirmation)
      driver.recorder->setConfirmRecordingWithoutNotes([&, answer = *c.confirmation] {
        ++questions;
        return answer;
      });
    auto started = driver.start({.target = windowTarget(*c.target), .baseFileName = "notes"});
    // `started` tells only that the driver obtained an outcome; whether the recording began is in
    // didStart.
    ASSERT_TRUE(started);
    EXPECT_EQ(questions, c.questions);
    const CaptureExclusionSnapshot snapshot = driver.recorder->captureExclusionRegistry().currentSnapshot();
    if (c.failureStage) {
      // A failed start ends the capture in the registry, which forgets the verification.
      EXPECT_FALSE(snapshot.isCaptureActive);
      EXPECT_FALSE(started->didStart);
      EXPECT_EQ(started->failureStage, c.failureStage);
      // A failed start must not leave a stream or writer behind.
      EXPECT_FALSE(driver.recorder->hasStream());
      EXPECT_FALSE(driver.recorder->hasWriter());
      // This line belongs to the rejected notes target; a refusal of the own window does not write
      // it.
      EXPECT_EQ(log.linesWithTag("[CAPTURE_EXCLUSION] target_rejected").size(), c.target == &notes ? 1u : 0u);
      continue;
    }
    ASSERT_TRUE(started->didStart) << started->failureStage.value_or("");
    EXPECT_TRUE(snapshot.isCaptureActive);
    // Recording an own window while notes are open proves nothing about keeping them out.
    EXPECT_EQ(snapshot.verification, Verification::invalidated);
    ASSERT_TRUE(driver.waitForFirstFrame());
    auto stopped = driver.stop();
    ASSERT_TRUE(stopped && stopped->isCompleted());
    EXPECT_FALSE(driver.recorder->captureExclusionRegistry().currentSnapshot().isCaptureActive);
  }
}

// A display capture leaves the application's own windows out (a highlighted chosen window stays
// in), never a notes window even when it is highlighted; the exclusion counts as verified.
TEST(ScreenRecorderStartExclusion, ADisplayRecordingShowsNoNotesWindowButTheHighlightedOnes) {
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  // Each window has its own strong colour channel, red for the notes, blue for the highlighted one
  // and green for the plain one, so a pixel of the movie tells which window was recorded.
  test::TestWindow notes(**connection, {.x = 100, .y = 100, .width = 240, .height = 160, .rgb = 0xEE1111});
  test::TestWindow highlighted(**connection, {.x = 600, .y = 100, .width = 240, .height = 160, .rgb = 0x1111EE});
  test::TestWindow plain(**connection, {.x = 1100, .y = 100, .width = 240, .height = 160, .rgb = 0x11EE11});
  ASSERT_TRUE(waitUntilListed({notes.id(), highlighted.id(), plain.id()}));

  test::TempDir dir;
  RecorderDriver driver(settingsIn(dir.path(), kDisplayFrameRate));
  driver.recorder->captureExclusionRegistry().updateExcludedWindows({notes.id()}, {});
  // The notes window is highlighted on purpose: the highlight list must not bring it back into the
  // picture.
  driver.recorder->setHighlightWindowIDs({notes.id(), highlighted.id()});
  auto started = driver.start({.target = displayTarget(testDisplay()), .baseFileName = "notes-display"});
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->didStart) << started->failureStage.value_or("");
  EXPECT_EQ(driver.recorder->captureExclusionRegistry().currentSnapshot().verification, Verification::verified);
  ASSERT_TRUE(driver.recorder->activeContentFilter());
  const ContentFilter& filter = *driver.recorder->activeContentFilter();
  // The whole process is excluded and the highlighted window is the single exception, so the plain
  // window disappears without being named anywhere.
  EXPECT_EQ(filter.excludedProcessIDs(), std::set<std::int64_t>{::getpid()});
  EXPECT_EQ(filter.exceptedWindowIDs(), std::set<std::uint32_t>{highlighted.id()});
  ASSERT_TRUE(driver.waitForFirstFrame());
  // The pixels are read at 0.5 seconds, so the movie has to run well past that.
  runEventsFor(1500ms);
  auto stopped = driver.stop();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  ASSERT_TRUE(stopped->value()->finalURL);
  const auto& movie = *stopped->value()->finalURL;

  // These are the window centres in display coordinates: 100 + 240 / 2 = 220 across and 100 + 160
  // / 2 = 180 down, and likewise 720 and 1220.
  const auto atNotes = pixelAt(movie, 0.5, 220, 180);
  const auto atHighlighted = pixelAt(movie, 0.5, 720, 180);
  const auto atPlain = pixelAt(movie, 0.5, 1220, 180);
  // The windows use 0xEE, 238, for their strong channel and 0x11, 17, for the others, so limits of
  // 100 and 160 leave room for the losses of video coding.
  EXPECT_LT(atNotes[0], 100) << "the notes window was recorded";
  EXPECT_GT(atHighlighted[2], 160) << "the highlighted window is missing";
  EXPECT_LT(atHighlighted[0], 100);
  EXPECT_LT(atPlain[1], 100) << "an own window that is not highlighted was recorded";
}

// Notes are open but the application's own process is not among the shareable ones (it shows no
// window the display can attribute to it): a display capture cannot keep the notes out and asks.
TEST(ScreenRecorderStartExclusion, ADisplayCaptureThatCannotLeaveTheNotesOutAsksFirst) {
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  // With setPid off the display cannot tell which process owns the window, so excluding the test's
  // own process would not cover it.
  test::TestWindow notes(**connection, {.x = 100, .y = 100, .width = 240, .height = 160, .setPid = false});
  ASSERT_TRUE(waitUntilListed({notes.id()}));
  test::TempDir dir;
  // Refusal ends the start at the exclusion stage; consent lets it run, but the exclusion counts
  // as invalidated, not verified, because the notes may be in the picture.
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirmed" : "refused");
    RecorderDriver driver(settingsIn(dir.path(), kDisplayFrameRate));
    driver.recorder->captureExclusionRegistry().updateExcludedWindows({notes.id()}, {});
    driver.recorder->setConfirmRecordingWithoutNotes([confirm] { return confirm; });
    auto started = driver.start({.target = displayTarget(testDisplay()), .baseFileName = "unresolved"});
    ASSERT_TRUE(started);
    if (!confirm) {
      EXPECT_FALSE(started->didStart);
      EXPECT_EQ(started->failureStage, "teleprompter_exclusion_unresolved");
      EXPECT_FALSE(driver.recorder->captureExclusionRegistry().currentSnapshot().isCaptureActive);
      continue;
    }
    ASSERT_TRUE(started->didStart) << started->failureStage.value_or("");
    EXPECT_EQ(driver.recorder->captureExclusionRegistry().currentSnapshot().verification, Verification::invalidated);
    ASSERT_TRUE(driver.waitForFirstFrame());
    auto stopped = driver.stop();
    ASSERT_TRUE(stopped && stopped->isCompleted());
  }
}

// A window that shrinks inside its capture leaves part of the frame empty: two frames that agree
// latch the part it fills, which the report and the cursor data carry.
TEST(ScreenRecorderStartGeometry, AShrunkenWindowLatchesItsVisibleContent) {
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  test::TestWindow window(**connection, {.x = 300, .y = 200, .width = 400, .height = 200, .rgb = 0x44AA44});
  ASSERT_TRUE(waitUntilListed({window.id()}));
  test::TempDir dir;
  StartReports reports;
  test::LogCapture log;
  RecorderDriver driver(settingsIn(dir.path()));
  // The hooks go in before the start, or the startup geometry report would be missed.
  driver.recorder->setStartTelemetryHooks(reports.hooks());
  auto started = driver.start({.target = windowTarget(window), .baseFileName = "shrinking",
                               .recordingSessionID = std::string("3F2504E0-4F89-11D3-9A0C-0305E82C3301")});
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->didStart) << started->failureStage.value_or("");
  ASSERT_TRUE(driver.waitForFirstFrame());
  runEventsFor(500ms);
  bool drained = false;
  // The visible rectangle is worked out on the video queue. Waiting for the drain makes sure the
  // frames received so far have been handled before the absence of a rectangle is checked.
  driver.recorder->drainSampleQueues([&] { drained = true; });
  ASSERT_TRUE(runEventsUntil([&] { return drained; }, 10s));
  EXPECT_EQ(driver.recorder->visibleContentRectInCapture(), std::nullopt) << "the whole frame is no mismatch";

  // Only the width changes, from 400 to 200, so the window fills the left half of a capture that
  // stays 400 by 200.
  window.moveResize(300, 200, 200, 200);
  // New pictures, so that complete frames follow one another.
  bool latched = false;
  // Up to 150 steps of 60 ms give the latch about nine seconds; the loop ends early once the
  // second geometry report, after the one from the start, has arrived.
  for (int step = 0; step < 150 && !latched; ++step) {
    window.fill(step % 2 ? 0x44AA44 : 0x338833);
    runEventsFor(60ms);
    latched = reports.named("analytics", "capture_geometry_resolved").size() == 2;
  }
  // On failure, the frame geometry log lines are printed as extra failures to show what the frames
  // reported.
  if (!latched)
    for (const Json& line : log.linesWithTag("[CURSOR_RCA][FRAME_GEOMETRY]")) ADD_FAILURE() << line["message"];
  ASSERT_TRUE(latched);
  auto stopped = driver.stop();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  EXPECT_EQ(driver.recorder->visibleContentRectInCapture(), QRectF(0, 0, 200, 200));

  const auto geometry = reports.named("analytics", "capture_geometry_resolved");
  ASSERT_EQ(geometry.size(), 2u);
  EXPECT_EQ(property(geometry[0].properties, "geometry_phase"), TelemetryValue("startup"));
  EXPECT_EQ(property(geometry[0].properties, "mode"), TelemetryValue("window"));
  // The session ID was given in upper case and is expected in lower case, so it is normalised on
  // the way.
  EXPECT_EQ(property(geometry[0].properties, "recording_session_id"),
            TelemetryValue("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
  EXPECT_EQ(property(geometry[0].properties, "stream_size_bucket"), TelemetryValue("400x200"));
  EXPECT_EQ(property(geometry[0].properties, "content_rect_mismatch"), TelemetryValue(false));
  EXPECT_EQ(property(geometry[1].properties, "geometry_phase"), TelemetryValue("visible_rect_latched"));
  // 200 of 400 across and 200 of 200 down.
  EXPECT_EQ(property(geometry[1].properties, "visible_width_ratio"), TelemetryValue(0.5));
  EXPECT_EQ(property(geometry[1].properties, "visible_height_ratio"), TelemetryValue(1.0));
  EXPECT_EQ(property(geometry[1].properties, "content_rect_mismatch"), TelemetryValue(true));
  EXPECT_EQ(property(geometry[1].properties, "window_capture_kind"), TelemetryValue("single"));
  EXPECT_EQ(reports.named("context", "capture_geometry").size(), 2u);
  const auto breadcrumbs = reports.named("breadcrumb", "recording.geometry");
  ASSERT_EQ(breadcrumbs.size(), 2u);
  EXPECT_EQ(breadcrumbs[1].message, "Visible content rect latched");
  EXPECT_EQ(log.linesWithTag("[CURSOR_RCA][VISIBLE_CONTENT_RECT_LATCHED]").size(), 1u);

  const Json cursorData = cursorDataOf(*stopped->value());
  EXPECT_EQ(cursorData["visibleContentRectInCapture"], Json(Rect(0, 0, 200, 200))) << cursorData.dump();
}

// A display recording's movie is tagged with the colour the recording asked for, the frames'
// verdict is logged once, and the start and the end report what they found.
TEST(ScreenRecorderStartColor, ADisplayMovieCarriesTheRequestedColourAndTheStartReports) {
  // The monitor of the default output serves as the microphone, so the test needs a sound server
  // with a sink but no real input device.
  auto monitor = AudioDevices::defaultSinkMonitorID();
  ASSERT_TRUE(monitor) << monitor.error().message();
  test::TempDir dir;
  StartReports reports;
  test::LogCapture log;
  RecorderDriver driver(settingsIn(dir.path(), kDisplayFrameRate));
  driver.recorder->setStartTelemetryHooks(reports.hooks());
  // The value 2 is looked for again in the colour report at the end, which shows that the number
  // set here travels through to it.
  driver.recorder->setCurrentRecordingAttemptNumber(2);
  // The extra property is expected in the microphone route event, which merges the caller's
  // properties.
  auto started = driver.start({.target = displayTarget(testDisplay()), .baseFileName = "colour",
                               .includeMicrophone = true, .microphoneDeviceID = *monitor,
                               .recordingSessionID = std::string("colour-session"),
                               .extraTelemetryProperties = {{"entry_point", "test"}}});
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->didStart) << started->failureStage.value_or("");
  // 420f is the report's name for the full-range nv12 format, and requested_srgb means the capture
  // tags its frames as the recorder asked.
  EXPECT_EQ(property(driver.recorder->captureColorContext(), "capture_pixel_format"), TelemetryValue("420f"));
  EXPECT_EQ(property(driver.recorder->captureColorContext(), "capture_color_tagging"),
            TelemetryValue("requested_srgb"));
  ASSERT_TRUE(driver.waitForFirstFrame());
  runEventsFor(1500ms);
  auto stopped = driver.stop();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  ASSERT_TRUE(stopped->value()->finalURL);

  // The file itself is asked through ffprobe, independently of what the recorder reports.
  // iec61966-2-1 is the name there for the sRGB transfer curve, used here with BT.709 primaries
  // and matrix.
  const auto parsed = parseJson(test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries stream=color_primaries,color_transfer,color_space -of json '" +
      stopped->value()->finalURL->string() + "'"));
  ASSERT_TRUE(parsed);
  const Json video = (*parsed)["streams"][0];
  EXPECT_EQ(video["color_primaries"], "bt709");
  EXPECT_EQ(video["color_transfer"], "iec61966-2-1");
  EXPECT_EQ(video["color_space"], "bt709");

  ASSERT_TRUE(driver.recorder->captureColorDiagnostic());
  EXPECT_EQ(driver.recorder->captureColorDiagnostic()->recordedPrimaries, "BT.709");
  EXPECT_EQ(driver.recorder->captureColorDiagnostic()->recordedTransferFunction, "sRGB");
  const auto colourLines = log.linesWithTag("[CAPTURE_COLOR]");
  ASSERT_EQ(colourLines.size(), 1u) << "one verdict for frames that all carry the same tags";
  EXPECT_NE(colourLines[0]["message"].get<std::string>().find("writerConverts=NO"), std::string::npos) << colourLines[0];

  // The end of the recording reports its colour once, with the video lane's record.
  const auto colour = reports.named("analytics", "recording_color_resolved");
  ASSERT_EQ(colour.size(), 1u);
  EXPECT_EQ(property(colour[0].properties, "recording_session_id"), TelemetryValue("colour-session"));
  EXPECT_EQ(property(colour[0].properties, "recorded_color_primaries"), TelemetryValue("BT.709"));
  EXPECT_EQ(property(colour[0].properties, "capture_pixel_format"), TelemetryValue("420f"));
  EXPECT_EQ(property(colour[0].properties, "recording_mode"), TelemetryValue("display"));
  EXPECT_EQ(property(colour[0].properties, "attempt_number"), TelemetryValue(2));

  const auto geometry = reports.named("analytics", "capture_geometry_resolved");
  ASSERT_EQ(geometry.size(), 1u) << "a display capture latches nothing";
  EXPECT_EQ(property(geometry[0].properties, "mode"), TelemetryValue("display"));
  EXPECT_EQ(property(geometry[0].properties, "stream_size_bucket"), TelemetryValue("1900x1100"));

  const auto route = reports.named("analytics", "screen_recorder_mic_runtime_decision");
  ASSERT_EQ(route.size(), 1u);
  EXPECT_EQ(property(route[0].properties, "recording_session_id"), TelemetryValue("colour-session"));
  EXPECT_EQ(property(route[0].properties, "will_request_stream_microphone"), TelemetryValue(true));
  EXPECT_EQ(property(route[0].properties, "entry_point"), TelemetryValue("test"));
  EXPECT_EQ(reports.named("context", "screen_recorder_mic_route").size(), 1u);
  const auto selection = reports.named("analytics", "mic_capture_selection_started");
  ASSERT_EQ(selection.size(), 1u);
  EXPECT_EQ(property(selection[0].properties, "mic_configured_matches_requested"), TelemetryValue(true));
  EXPECT_EQ(property(selection[0].properties, "mic_capture_enabled"), TelemetryValue(true));
  // The expected value is worked out at run time, because the default source depends on the
  // machine. If there is none, the property must be false.
  auto defaultSource = AudioDevices::defaultSourceID();
  EXPECT_EQ(property(selection[0].properties, "mic_configured_matches_system_default"),
            TelemetryValue(defaultSource && *defaultSource == *monitor));

  // The microphone track follows the microphone's own format.
  auto source = AudioDevices::source(*monitor);
  ASSERT_TRUE(source);
  const auto profile = reports.named("analytics", "mic_audio_profile_resolved");
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(property(profile[0].properties, "source_channels"), TelemetryValue(source->nativeFormat.channelCount));
  // Two channels stay two; one channel, or three and more, come out as one, which holds while the
  // multichannel kill switch is off.
  EXPECT_EQ(property(profile[0].properties, "output_channels"),
            TelemetryValue(source->nativeFormat.channelCount == 2 ? 2 : 1));
  // The recording holds the video stream first and the microphone as the second stream, with no
  // separate system audio stream.
  const Json streams = test::probeStreams(*stopped->value()->finalURL);
  ASSERT_EQ(streams.size(), 2u) << streams.dump();
  EXPECT_EQ(streams[1]["tags"]["handler_name"], "QuillframeRecorderAudioRole:microphone");
  const auto audio = parseJson(test::runCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                                "stream=channels,sample_rate -of json '" +
                                                stopped->value()->finalURL->string() + "'"));
  ASSERT_TRUE(audio);
  EXPECT_EQ((*audio)["streams"][0]["channels"], source->nativeFormat.channelCount == 2 ? 2 : 1);
  // ffprobe writes the sample rate as text in its JSON and the channel count as a number, hence
  // the conversion to a string here.
  EXPECT_EQ((*audio)["streams"][0]["sample_rate"],
            std::to_string(static_cast<int>(normalizedMicrophoneSampleRate(source->nativeFormat.sampleRate))));
}

// With verbose logging a running capture writes its status once a second, and only while it runs.
TEST(ScreenRecorderStartStatus, VerboseLoggingWritesTheStatusEverySecondWhileTheCaptureRuns) {
  test::TempDir dir;
  test::LogCapture log;
  // The log system drops debug lines unless it is verbose, so this setting applies to both runs;
  // what differs between them is the recorder's own verboseLogging.
  LogConfiguration verbose = LogSystem::configuration();
  verbose.verbose = true;  // the status is a debug line
  LogSystem::configure(verbose);
  for (bool verboseLogging : {false, true}) {
    SCOPED_TRACE(verboseLogging ? "verbose" : "quiet");
    ScreenRecorder::Settings settings = settingsIn(dir.path());
    settings.verboseLogging = verboseLogging;
    RecorderDriver driver(settings);
    // One log capture serves both runs, so lines are counted from here on rather than in total.
    const std::size_t before = log.linesWithTag("Stream Status:").size();
    const auto startedAt = std::chrono::steady_clock::now();
    auto started = driver.start({.target = AppStateTarget::area(Rect(100, 100, 320, 240)), .baseFileName = verboseLogging ? "status-verbose" : "status-quiet"});
    ASSERT_TRUE(started && started->didStart);
    ASSERT_TRUE(driver.waitForFirstFrame());
    runEventsFor(3000ms);
    auto stopped = driver.stop();
    ASSERT_TRUE(stopped && stopped->isCompleted());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    const std::size_t during = log.linesWithTag("Stream Status:").size() - before;
    // Longer than two timer periods, so a timer that outlived the stop would show itself.
    runEventsFor(2500ms);
    EXPECT_EQ(log.linesWithTag("Stream Status:").size() - before, during) << "a status after the stop";
    if (!verboseLogging) {
      EXPECT_EQ(during, 0u);
      continue;
    }
    // Three seconds of waiting would give about three lines; two are enough, which leaves room for
    // a late timer.
    EXPECT_GE(during, 2u);
    // The time runs from before the start until after the stop, so it is at least as long as the
    // capture. At one line a second, 4.3 seconds allow at most 4 + 1 = 5 lines.
    EXPECT_LE(during, static_cast<std::size_t>(seconds) + 1);
  }
}

// A movie folder that cannot be made fails the start where it failed, with the system's reason,
// and leaves no stream or writer behind.
TEST(ScreenRecorderStartOutput, AMovieFolderThatCannotBeMadeFailsTheStartWithItsReason) {
  test::TempDir dir;
  // A regular file stands where a parent folder is needed, so making the folder below it fails
  // with ENOTDIR, even for a user with full rights.
  std::ofstream(dir.path() / "a-file") << "not a folder";
  RecorderDriver driver(settingsIn(dir.path() / "a-file" / "movies"));
  auto started = driver.start({.target = AppStateTarget::area(Rect(60, 60, 320, 200)), .baseFileName = "nowhere"});
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->didStart);
  EXPECT_EQ(started->failureStage, "output_url");
  EXPECT_EQ(started->errorCode, ENOTDIR);
  EXPECT_FALSE(driver.recorder->hasStream());
  EXPECT_FALSE(driver.recorder->hasWriter());
}

}  // namespace
}  // namespace qf
