// Recordings through the engine with input from XTest: what the pointer did ends up in the cursor
// data file beside the movie, on the movie's timeline.
#include "recording/ScreenRecorder.h"
#include "recording/InterruptedRecordingRecovery.h"

#include "platform/screen/InputTestDriver.h"
#include "platform/media/MovieAsset.h"
#include "platform/screen/ShareableContent.h"
#include "platform/system/Clock.h"
#include "platform/system/Files.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>


namespace qf {

// A window of the test's own that keeps changing, so the display delivers new frames all the time
// (ScreenRecorderInputWindow.cpp: its X headers do not mix with the input driver's).
std::shared_ptr<void> showChangingWindow();

namespace {

using namespace std::chrono_literals;
using test::RecorderDriver;
using test::runEventsFor;

AppStateTarget displayTarget() { return test::displayTarget(test::testDisplay()); }

// A window that keeps the display changing, the test's pointer, a folder and a display recorder
// at a low rate.
class ScreenRecorderInput : public testing::Test {
protected:
  const std::shared_ptr<void> window = showChangingWindow();
  test::InputTestDriver input;
  test::TempDir folder;
  RecorderDriver driver{test::settingsIn(folder.path(), 5)};
};

// A short display recording with one click: the stop hands back "screen-<base>.json" with the
// click as a down and an up where it happened, beside the movie.
TEST_F(ScreenRecorderInput, ADisplayRecordingKeepsItsClickInTheCursorDataFile) {
  ASSERT_TRUE(window);

  const double startRequested = hostTimeSeconds();
  auto started = driver.start({.target = displayTarget(), .baseFileName = "click-test"});
  ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
  ASSERT_TRUE(driver.waitForFirstFrame());
  input.movePointerTo(300, 200);
  runEventsFor(300ms);
  input.click(1);
  runEventsFor(700ms);
  auto stopped = driver.stop();
  // The recording's whole span on the host clock, however long a loaded machine made it.
  const double span = hostTimeSeconds() - startRequested;
  ASSERT_TRUE(stopped && stopped->isCompleted());

  const RecordingStopEnginePayload& payload = *stopped->value();
  ASSERT_TRUE(payload.finalURL);
  ASSERT_TRUE(payload.cursorDataURL);
  EXPECT_EQ(*payload.cursorDataURL, folder.path() / "screen-click-test.json");
  EXPECT_EQ(driver.recorder->cursorDataFileURL(), payload.cursorDataURL);
  const Json file = test::cursorDataOf(payload);
  EXPECT_EQ(file["schemaVersion"], 2);
  EXPECT_EQ(file["recordingMode"], "display");
  EXPECT_EQ(file["pointerCaptureStatus"], "available");
  ASSERT_EQ(file["pointerEvents"].size(), 2u) << file["pointerEvents"].dump();
  EXPECT_EQ(file["pointerEvents"][0]["phase"], "down");
  EXPECT_EQ(file["pointerEvents"][1]["phase"], "up");
  for (const auto& event : file["pointerEvents"]) {
    EXPECT_EQ(event["locationInCapture"], Json::array({300, 200}));
    // On the movie's timeline: after its first frame, within the recording.
    const double time = event["timestamp"].get<double>();
    EXPECT_GE(time, 0.0);
    EXPECT_LT(time, span);
  }
}

// An area away from the root's origin: the pointer's X root position, less the area's corner, is
// where the cursor data puts it (x to the right, y downwards), for samples and clicks alike.
TEST_F(ScreenRecorderInput, AnAreaRecordingPlacesThePointerWhereXReportedIt) {
  ASSERT_TRUE(window);
  auto started = driver.start({.target = AppStateTarget::area(Rect(200, 150, 640, 360)), .baseFileName = "area-pointer"});
  ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
  ASSERT_TRUE(driver.waitForFirstFrame());
  input.movePointerTo(250, 170);
  runEventsFor(400ms);
  input.movePointerTo(520, 430);
  runEventsFor(400ms);
  input.click(1);
  runEventsFor(500ms);
  auto stopped = driver.stop();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  ASSERT_TRUE(stopped->value()->cursorDataURL);

  const Json file = test::cursorDataOf(*stopped->value());
  EXPECT_EQ(file["recordingMode"], "area");
  struct Case {
    double x, y;
  };
  for (const Case expected : {Case{50, 20}, Case{320, 280}}) {
    const Json& events = file["events"];
    const bool seen = std::any_of(events.begin(), events.end(), [&](const Json& event) {
      return event["x"] == expected.x && event["y"] == expected.y && event.value("isInsideCaptureRegion", true);
    });
    EXPECT_TRUE(seen) << "(" << expected.x << ", " << expected.y << ") missing in " << file["events"].dump();
  }
  ASSERT_EQ(file["pointerEvents"].size(), 2u) << file["pointerEvents"].dump();
  for (const Json& event : file["pointerEvents"]) {
    EXPECT_EQ(event["locationInCapture"], Json::array({320, 280}));
    EXPECT_EQ(event["isInsideCaptureRegion"], true);
  }
}

// A pointer over a panel hidden from the capture (the speaker notes) is recorded as hidden, never
// where it was; back outside, it is recorded again.
TEST_F(ScreenRecorderInput, ThePointerOverAnExcludedPanelIsRecordedAsHidden) {
  ASSERT_TRUE(window);
  const AppStateTarget target = displayTarget();
  const Rect display = std::get<AppStateTarget::FullDisplay>(target.value).screen.frame;
  // The panel covers (100, 100)-(400, 300) of the display, in root coordinates.
  driver.recorder->captureExclusionRegistry().updateExcludedWindows({}, {QRectF(display.minX() + 100, display.minY() + 100, 300, 200)});
  input.movePointerTo(900, 700);

  auto started = driver.start({.target = target, .baseFileName = "hidden-pointer"});
  ASSERT_TRUE(started && started->didStart) << (started ? started->failureStage.value_or("") : "no answer");
  ASSERT_TRUE(driver.waitForFirstFrame());
  runEventsFor(500ms);
  input.movePointerTo(250, 200);
  runEventsFor(800ms);
  input.movePointerTo(800, 600);
  runEventsFor(800ms);
  auto stopped = driver.stop();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  ASSERT_TRUE(stopped->value()->cursorDataURL);

  const Json events = test::cursorDataOf(*stopped->value())["events"];
  int hidden = 0, shownAfterHidden = 0;
  for (const Json& event : events) {
    const bool excluded = event.value("isCaptureExcluded", false);
    if (excluded) {
      ++hidden;
      EXPECT_EQ(event["x"], -1);
      EXPECT_EQ(event["y"], -1);
    } else {
      EXPECT_FALSE(event["x"] == 250 && event["y"] == 200) << "recorded over the panel: " << event.dump();
      if (hidden > 0 && event["x"] == 800 && event["y"] == 600) ++shownAfterHidden;
    }
  }
  EXPECT_EQ(hidden, 1) << events.dump();
  EXPECT_GE(shownAfterHidden, 1) << events.dump();
}


// A recording killed outright (SIGKILL) keeps its pointer data as its movie keeps its frames: the
// cursor data file beside the movie holds the clicks made before the last checkpoint, on the
// movie's timeline, and the movie that survived reaches past them.
TEST(ScreenRecorderKilled, AKilledRecordingKeepsItsClicksBesideItsMovie) {
  const std::shared_ptr<void> window = showChangingWindow();
  ASSERT_TRUE(window);
  test::TempDir folder;
  test::InputTestDriver input;
  QProcess probe;
  probe.start(QF_RECORDING_PROBE, {QString::fromStdString(folder.path().string())});
  ASSERT_TRUE(probe.waitForStarted());
  ASSERT_TRUE(test::runEventsUntil([&] { return probe.canReadLine() || probe.state() != QProcess::Running; }, 30s));
  ASSERT_EQ(probe.readLine().trimmed().toStdString(), "recording");

  constexpr int kClicks = 3;
  input.movePointerTo(300, 200);
  for (int i = 0; i < kClicks; ++i) {
    runEventsFor(300ms);
    input.click(1);
  }
  const auto cursorFile = folder.path() / "screen-killed.json";
  auto checkpointedClicks = [&]() -> std::size_t {
    auto text = readFile(cursorFile);
    if (!text) return 0;
    auto parsed = parseJson(*text);
    return parsed && (*parsed)["clickTimestamps"].is_array() ? (*parsed)["clickTimestamps"].size() : 0;
  };
  ASSERT_TRUE(test::runEventsUntil([&] { return checkpointedClicks() == kClicks; }, 30s)) << "no checkpoint with the clicks";
  // The movie's fragments reach past the clicks (the encoder runs a few frames behind).
  double lastClick = 0;
  if (auto text = readFile(cursorFile); text)
    if (auto parsed = parseJson(*text); parsed)
      for (const Json& click : (*parsed)["clickTimestamps"]) lastClick = std::max(lastClick, click.get<double>());
  const auto movieFile = folder.path() / "screen-killed.mov";
  ASSERT_TRUE(test::runEventsUntil(
      [&] {
        const auto duration = MovieAsset(movieFile).loadDuration();
        return duration && duration->seconds() > lastClick + 0.5;
      },
      60s))
      << "the movie never reached past the clicks";
  probe.kill();
  ASSERT_TRUE(probe.waitForFinished(10000));
  ASSERT_EQ(probe.exitStatus(), QProcess::CrashExit);

  const auto movie = MovieAsset(movieFile);
  ASSERT_EQ(movie.loadIsPlayable(), true);
  const auto duration = movie.loadDuration();
  ASSERT_TRUE(duration);
  auto text = readFile(cursorFile);
  ASSERT_TRUE(text);
  auto parsed = parseJson(*text);
  ASSERT_TRUE(parsed);
  const Json& file = *parsed;
  EXPECT_EQ(file["recordingMode"], "display");
  EXPECT_EQ(file["pointerCaptureStatus"], "available");
  ASSERT_EQ(file["clickTimestamps"].size(), static_cast<std::size_t>(kClicks)) << file.dump();
  ASSERT_EQ(file["pointerEvents"].size(), 2u * kClicks);
  for (const Json& click : file["clickTimestamps"]) {
    EXPECT_GE(click.get<double>(), 0.0);
    EXPECT_LT(click.get<double>(), duration->seconds()) << "a click beyond the movie that survived";
  }
  for (const Json& event : file["pointerEvents"]) EXPECT_EQ(event["locationInCapture"], Json::array({300, 200}));

  // The recovery of the interrupted recording reads the checkpoint back with the movie.
  const InterruptedRecordingRecovery recovery = recoverInterruptedRecording(movieFile, cursorFile);
  EXPECT_TRUE(recovery.movieKept);
  EXPECT_EQ(recovery.cursorDataOutcome, "loaded");
  ASSERT_TRUE(recovery.cursorData);
  ASSERT_TRUE(recovery.cursorData->clickTimestamps);
  EXPECT_EQ(recovery.cursorData->clickTimestamps->size(), static_cast<std::size_t>(kClicks));
  ASSERT_TRUE(recovery.cursorData->pointerEvents);
  EXPECT_EQ(recovery.cursorData->pointerEvents->size(), 2u * kClicks);
}

}  // namespace
}  // namespace qf
