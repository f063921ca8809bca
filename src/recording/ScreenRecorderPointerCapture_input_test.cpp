// The pointer capture on the test display, driven through XTest as a user would drive it.
#include "recording/ScreenRecorderPointerCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

#include "platform/screen/InputTestDriver.h"
#include "platform/system/Clock.h"
#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "platform/system/Uuid.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// The capture frame starts at the root origin, so a root position and its place in the capture are
// the same numbers: a click at (300, 200) is expected as [300, 200].
constexpr double kWidth = 1920;
constexpr double kHeight = 1080;

// Input injected by `driver` reaches `capture` through the main thread's event loop, so a test
// sees nothing recorded until it pumps that loop. Each test starts one recording, injects input,
// waits for it to arrive, then saves and checks the JSON.
struct RecordedInputFixture : ::testing::Test {
  test::InputTestDriver driver;
  std::unique_ptr<ScreenRecorderPointerCapture> capture;
  // Kept in the fixture and not in `stopAndSave` because the save holds a reference to it, which
  // has to stay valid until the save ends.
  RecordingStopOwnership ownership;
  double start = 0;
  // The random part keeps the file names of separate tests and runs apart in the shared temporary
  // folder.
  std::string base = "input-" + Uuid::random().toString();

  void startDisplayRecording(bool keys = false) {
    ScreenRecorderPointerCapture::Hooks hooks;
    hooks.telemetry.analytics = [](std::string_view, const std::optional<TelemetryProperties>&) {};
    hooks.telemetry.breadcrumb = [](std::string_view, std::string_view, const std::optional<TelemetryProperties>&) {};
    hooks.telemetry.captureFailure = [](const TelemetryProperties&) {};
    capture = std::make_unique<ScreenRecorderPointerCapture>(std::move(hooks));
    ScreenRecorderPointerCapture::StartParameters p;
    p.recordingSessionID = Uuid::random().toString();
    p.baseFileName = base;
    p.recordingMode = "display";
    p.captureContentFrame = Rect(0, 0, kWidth, kHeight);
    p.captureDisplayFrame = p.captureContentFrame;
    p.desktopFrames = {p.captureContentFrame};
    // `captureTypingSensitive` stays at its default of false, so turning keys on here still leaves
    // typed characters out.
    p.recordKeystrokes = keys;
    capture->start(p);
    // Host time of the recording's zero. Tests subtract it from event times and pass it as the
    // media origin, which makes movie time equal recording time.
    start = *capture->recordingStartUptime();
  }
  // Runs the main loop for `duration`.
  void pump(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
      // Returns at once when nothing is pending; the short sleep after it keeps the wait from
      // spinning.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(1ms);
    }
  }
  // Runs the main loop until `count` pointer events were recorded or three seconds passed.
  bool waitForPointerEvents(size_t count) {
    QElapsedTimer timer;
    timer.start();
    while (capture->rawPointerEvents().size() < count && timer.elapsed() < 3000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(1ms);
    }
    // Asks for the count again instead of the timer, so an event that arrives in the last pass
    // still counts as success.
    return capture->rawPointerEvents().size() >= count;
  }
  void waitUntilRecordingTime(double seconds) {
    while (hostTimeSeconds() - start < seconds) pump(5ms);
  }
  // Stops first, because the save packages what the stop has finished, such as cancelled buttons
  // and the health snapshot. The result is null JSON when no file was written or it can't be read.
  Json stopAndSave(ScreenRecorderPointerCapture::Timeline timeline) {
    capture->stopCapture();
    auto token = ownership.begin(std::nullopt, RecordingStopOwnership::Route::manual);
    bool done = false;
    capture->saveCursorData(ownership, *token, std::move(timeline), [&](RecordingStopStepOutcome outcome) {
      EXPECT_TRUE(outcome.isCompleted());
      done = true;
    });
    // The completion is delivered on the main thread, so this wait has to run the event loop;
    // blocking here would hold it back.
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ownership.release(*token, [] {}, [](bool) {});
    auto url = capture->result().cursorDataFileURL;
    if (!url) return {};
    auto text = readFile(*url);
    return text ? *parseJson(*text) : Json();
  }
  void TearDown() override {
    // A test may end before it has started a recording, which leaves no capture to ask.
    if (capture)
      if (auto url = capture->result().cursorDataFileURL) std::filesystem::remove(*url);
  }
};

TEST_F(RecordedInputFixture, AClickIsRecordedAsADownAndAnUpWhereItHappened) {
  startDisplayRecording();
  EXPECT_EQ(capture->pointerEventCaptureStatus(), PointerEventCaptureStatus::available);
  driver.movePointerTo(300, 200);
  // Gives the cursor tracker time to sample the pointer at rest on (300, 200), which the check of
  // the cursor track below depends on.
  pump(100ms);
  driver.click(1);
  ASSERT_TRUE(waitForPointerEvents(2));
  pump(100ms);

  const Json file = stopAndSave({start, {}, 0});
  EXPECT_EQ(capture->result().cursorDataFileURL, Folders::privateTemporary() / ("screen-" + base + ".json"));
  EXPECT_EQ(file["schemaVersion"], 2);
  EXPECT_EQ(file["recordingMode"], "display");
  EXPECT_EQ(file["pointerCaptureStatus"], "available");
  EXPECT_EQ(file["originalCaptureWidth_points"], kWidth);
  ASSERT_EQ(file["pointerEvents"].size(), 2u);
  EXPECT_EQ(file["pointerEvents"][0]["phase"], "down");
  EXPECT_EQ(file["pointerEvents"][1]["phase"], "up");
  for (const auto& event : file["pointerEvents"]) {
    EXPECT_EQ(event["locationInCapture"], Json::array({300, 200}));
    // X button 1 is stored as 0, and the pause test expects X button 3 as 1.
    EXPECT_EQ(event["buttonNumber"], 0);
    EXPECT_EQ(event["isInsideCaptureRegion"], true);
  }
  EXPECT_EQ(file["clickTimestamps"].size(), 1u);
  // The cursor track holds the tracker's samples and lands on the click.
  bool onClick = false;
  for (const auto& point : file["events"]) onClick |= point["x"] == 300 && point["y"] == 200;
  EXPECT_TRUE(onClick);
  const auto snapshot = PointerHealthSnapshot::decode(file["pointerHealth"]);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->tapStatus, PointerHealthSnapshot::TapStatus::available);
  EXPECT_EQ(snapshot->matchedPairCount, 1);
  // One lag sample for the press and one for the release.
  EXPECT_EQ(snapshot->handlerLagMilliseconds.sampleCount, 2);
}

TEST_F(RecordedInputFixture, ClicksAtOneAndThreeSecondsProposeZoomRegions) {
  startDisplayRecording();
  driver.movePointerTo(400, 300);
  waitUntilRecordingTime(1.0);
  driver.click(1);
  driver.movePointerTo(1500, 900);
  waitUntilRecordingTime(3.0);
  driver.click(1);
  ASSERT_TRUE(waitForPointerEvents(4));
  // When the first click really landed on the recording's timeline, however late a loaded machine made it.
  const double firstClick = capture->rawPointerEvents().front().hostTimestamp - start;
  stopAndSave({start, {}, 0});

  // The length is simply passed in as six seconds, so the test need not record that long. The last
  // region must then end by 5.3 s.
  const auto regions = capture->summarizeRecordingEnd(6.0);
  EXPECT_EQ(capture->result().diagnostics.zoomGenerationOutcome, "planned");
  ASSERT_FALSE(regions.empty());
  EXPECT_NEAR(regions.front().startTime, firstClick, 0.1);
  EXPECT_LE(regions.back().endTime(), 6.0 - 0.7 + 1e-9);
  EXPECT_EQ(capture->result().generatedZoomRegions, regions);
}

TEST_F(RecordedInputFixture, PausesMoveEventTimesAndEndHeldButtons) {
  startDisplayRecording();
  driver.movePointerTo(500, 500);
  driver.button(1, true);
  ASSERT_TRUE(waitForPointerEvents(1));
  const double pauseStart = hostTimeSeconds();
  capture->pause();
  driver.button(1, false);  // released while paused: not recorded
  // Makes the pause at least a second long, which gives the 0.9 s check at the end its margin.
  pump(1000ms);
  capture->resume();
  const double resumed = hostTimeSeconds();
  const double offset = resumed - pauseStart;
  // Clearly after the pause's cancel on the timeline, which a click within a millisecond of the
  // resume would meet (and be moved a millisecond past by the timestamp guard).
  pump(50ms);
  driver.click(3);
  // The four are the first press, the cancel made by the pause, and the press and release of
  // button 3.
  ASSERT_TRUE(waitForPointerEvents(4));
  const auto raw = capture->rawPointerEvents();

  // From `resumed` on, times move back by `offset`. With a start at 100, a pause from 101 to 102
  // and a click at 102.05, the click lands at 1.05.
  const Json file = stopAndSave({start, {{resumed, offset}}, offset});
  const auto& events = file["pointerEvents"];
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]["phase"], "cancel");
  EXPECT_EQ(events[1]["cancellationReason"], "pause");
  EXPECT_EQ(events[2]["buttonNumber"], 1);
  EXPECT_NEAR(events[2]["timestamp"].get<double>(), raw[2].hostTimestamp - start - offset, 1e-6);
  // Fails if the pause was not taken out at all, whatever `offset` was measured to be.
  EXPECT_LT(events[2]["timestamp"].get<double>(), raw[2].hostTimestamp - start - 0.9);
  EXPECT_NEAR(file["timelineMetadata"]["totalPauseOffsetSeconds"].get<double>(), offset, 1e-9);
}

TEST_F(RecordedInputFixture, ShortcutsAreRecordedAndTypingIsNot) {
  startDisplayRecording(true);
  // Keycodes come from the display's own keyboard mapping, so the test does not depend on one
  // layout.
  auto translation = KeyTranslation::create(driver.connection());
  ASSERT_TRUE(translation);
  const auto control = translation->keycodeFor(XKB_KEY_Control_L);
  const auto c = translation->keycodeFor(XKB_KEY_c);
  const auto a = translation->keycodeFor(XKB_KEY_a);
  ASSERT_TRUE(control && c && a);
  driver.key(static_cast<uint8_t>(*a), true);
  driver.key(static_cast<uint8_t>(*a), false);
  driver.key(static_cast<uint8_t>(*control), true);
  driver.key(static_cast<uint8_t>(*c), true);
  driver.key(static_cast<uint8_t>(*c), false);
  driver.key(static_cast<uint8_t>(*control), false);
  // A fixed wait, since `waitForPointerEvents` does not count keys and the absence of the typed
  // "a" can't be waited for.
  pump(300ms);
  const auto& keys = capture->keyEvents();
  // The two are the press and release of C; neither the plain "a" nor Control by itself adds an
  // event.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].eventType, KeyboardEventType::down);
  EXPECT_EQ(keys[0].keyCode, 8);  // C
  // Masked so that other modifier bits may be set without failing the test.
  EXPECT_EQ(keys[0].modifierFlags & 0x40000, 0x40000u);
  EXPECT_EQ(keys[1].eventType, KeyboardEventType::up);
}

}  // namespace
}  // namespace qf
