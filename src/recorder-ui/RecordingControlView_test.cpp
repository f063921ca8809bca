#include "recorder-ui/RecordingControlView.h"

#include "recorder-ui/NativeRecordingClockView.h"
#include "recorder-ui/testing/RecorderStandIns.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"

#include <QAccessible>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::spinUntil;

// The sample callback hands the clock a variable under the test's control, so the text depends on
// `elapsed` and not on real time. Real time only drives the 250 ms timer.
TEST(NativeRecordingClock, TicksFourTimesASecondAndSetsTheTextOncePerSecond) {
  double elapsed = 59.9;
  int samples = 0;
  NativeRecordingClockTextField clock([&] {
    ++samples;
    return elapsed;
  });
  // Fractions are cut, not rounded: 59.9 seconds reads 00:59, never 01:00 ahead of time.
  EXPECT_EQ(clock.text(), "00:59");
  EXPECT_GE(clock.sizeHint().width(), NativeRecordingClockTextField::kMinimumWidth);
  EXPECT_TRUE(clock.testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the stop button below";
  clock.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&clock));
  clock.setShouldRun(true);
  clock.updateTimer();
  ASSERT_TRUE(clock.isTicking());
  EXPECT_EQ(clock.refreshTimer()->interval(), 250);
  const QTimer* timer = clock.refreshTimer();
  clock.updateTimer();
  EXPECT_EQ(clock.refreshTimer(), timer) << "a second start keeps the one timer";

  // Several samples within one second leave the text alone.
  const int changes = clock.textChangeCount();
  const int before = samples;
  // Three samples take about 750 ms. `elapsed` stays at 59.9 meanwhile, so the clock reads it
  // again and again without setting its text.
  ASSERT_TRUE(spinUntil([&] { return samples >= before + 3; }, 10));
  EXPECT_EQ(clock.textChangeCount(), changes);
  elapsed = 3661;
  // 3661 seconds is 1 h, 1 min and 1 s, so the text gains an hours field. The jump from 00:59
  // counts as a single change.
  ASSERT_TRUE(spinUntil([&] { return clock.text() == "01:01:01"; }, 10));
  EXPECT_EQ(clock.textChangeCount(), changes + 1);

  // Stopping refreshes once and keeps the text.
  elapsed = 3725;
  clock.setShouldRun(false);
  // `setShouldRun` only states the wish; the tests call `updateTimer` to apply it. The last
  // refresh picks up 3725 = 3600 + 120 + 5, giving 01:02:05.
  clock.updateTimer();
  EXPECT_FALSE(clock.isTicking());
  EXPECT_EQ(clock.text(), "01:02:05");
  elapsed = 4000;
  // Longer than two timer periods, so a timer still running would have replaced the text with
  // 01:06:40.
  spinUntil([] { return false; }, 0.6);
  EXPECT_EQ(clock.text(), "01:02:05");

  // Off screen the clock stops; back on screen it starts again.
  clock.setShouldRun(true);
  clock.updateTimer();
  // No `updateTimer` call here: the clock follows its own visibility while `shouldRun` stays true.
  clock.hide();
  EXPECT_FALSE(clock.isTicking());
  clock.show();
  EXPECT_TRUE(clock.isTicking());
}

// The clock may outlive the controls it reads. After they are destroyed a refresh must neither
// touch them nor keep the old 01:15.
TEST(NativeRecordingClock, ShowsZeroOnceTheControllerIsGone) {
  auto controls = std::make_unique<test::StandInRecordingControls>();
  controls->elapsed = 75;
  NativeRecordingClockView clock(*controls, false);
  EXPECT_EQ(clock.text(), "01:15");
  controls.reset();
  clock.refreshDisplay();
  EXPECT_EQ(clock.text(), "00:00");
}

// The window holds references to `controls` and `shell`. It is declared last so that it is
// destroyed first, while both still exist.
struct RecordingControlWindowTest : ::testing::Test {
  test::StandInRecordingControls controls;
  test::StandInRecorderShell shell;
  std::unique_ptr<RecordingControlView> window;

  // The recording state is set before the window is built, so the window starts in that state
  // without a `publish()`.
  void SetUp() override {
    controls.recording = true;
    controls.phase = RecordingFlowPhase::recording();
    window = std::make_unique<RecordingControlView>(controls, shell);
    window->move(200, 200);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  // Finds a button by its current object name. The name follows the state: what is "pause" while
  // recording is "resume" while paused, so look the button up again after a change.
  QAbstractButton* button(const char* identifier) { return window->findChild<QAbstractButton*>(identifier); }
  static QString value(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Value); }
};

TEST_F(RecordingControlWindowTest, StopPauseAndResumeGoToTheControllerAndTheClockFollows) {
  controls.elapsed = 12.5;
  controls.publish();
  ASSERT_TRUE(spinUntil([&] { return window->clock()->text() == "00:12"; }, 5));
  EXPECT_TRUE(window->clock()->isTicking());
  QAbstractButton* stop = button("quillframe.recording.stop");
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(value(stop), "Ready");

  controls.onTogglePause = [&] {
    controls.paused = !controls.paused;
    controls.phase = controls.paused ? RecordingFlowPhase::paused() : RecordingFlowPhase::recording();
    controls.publish();
  };
  QTest::mouseClick(button("quillframe.recording.pause"), Qt::LeftButton);
  EXPECT_EQ(controls.pauseCalls, 1);
  QAbstractButton* resume = button("quillframe.recording.resume");
  ASSERT_NE(resume, nullptr);
  EXPECT_EQ(value(resume), "Paused");
  EXPECT_EQ(resume->toolTip(), "Resume Recording");
  EXPECT_FALSE(window->clock()->isTicking()) << "paused, the clock stands still";
  QTest::mouseClick(resume, Qt::LeftButton);
  EXPECT_EQ(controls.pauseCalls, 2);
  EXPECT_TRUE(window->clock()->isTicking());

  // Clicking the clock reaches the stop button; the stop runs after the click returns.
  QTest::mouseClick(stop, Qt::LeftButton, {}, window->clock()->geometry().center());
  // The count must still be zero right after the click. Only the event loop run by `spinUntil`
  // delivers the stop.
  EXPECT_EQ(controls.stopCalls, 0);
  ASSERT_TRUE(spinUntil([&] { return controls.stopCalls == 1; }, 5));
}

TEST_F(RecordingControlWindowTest, WhileFinishingEveryButtonIsLockedAndTheStopButtonSaysSo) {
  test::LogCapture log;
  controls.phase = RecordingFlowPhase::finishing();
  controls.publish();
  QAbstractButton* stop = button("quillframe.recording.stop");
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(value(stop), "Finishing");
  EXPECT_EQ(stop->accessibleDescription(), "Finishing Recording");
  EXPECT_EQ(stop->toolTip(), "Saving screen, cursor, and audio");
  EXPECT_FALSE(window->clock()->isVisible());
  EXPECT_FALSE(button("quillframe.recording.pause")->isEnabled());
  EXPECT_EQ(button("quillframe.recording.pause")->toolTip(), "Unavailable while finishing");
  EXPECT_FALSE(button("quillframe.recording.discard")->isEnabled());
  EXPECT_FALSE(button("quillframe.recording.notes")->isEnabled());
  // Ctrl+Backspace and a handler reached anyway change nothing and leave one line each.
  window->activateWindow();
  QTest::keyClick(window.get(), Qt::Key_Backspace, Qt::ControlModifier);
  // Direct calls bypass the disabled buttons, so this checks the lock inside the handlers
  // themselves.
  window->stopRecording();
  window->togglePause();
  // A stop normally arrives after the click has returned. Without this wait the zero counts below
  // would pass even if a stop were still queued.
  spinUntil([] { return false; }, 0.2);
  EXPECT_EQ(controls.stopCalls + controls.pauseCalls + controls.discardCalls, 0);
  EXPECT_EQ(window->discardConfirmation(), nullptr);
  EXPECT_EQ(log.linesWithTag("[RCA_PATH][REC_STOP_IGNORED]").size(), 1u);
  EXPECT_EQ(log.linesWithTag("RecordingControl: Pause/Resume ignored").size(), 1u);
}

TEST_F(RecordingControlWindowTest, DiscardAsksBeforeDeletingTheRecording) {
  QTest::mouseClick(button("quillframe.recording.discard"), Qt::LeftButton);
  // The pointer is empty until the question opens, so it is tested before `isVisible()`.
  ASSERT_TRUE(spinUntil([&] { return window->discardConfirmation() && window->discardConfirmation()->isVisible(); }, 5));
  EXPECT_EQ(controls.discardCalls, 0);
  window->discardConfirmation()->findChild<QPushButton*>("quillframe.recording.discard.cancel")->click();
  spinUntil([] { return false; }, 0.2);
  EXPECT_EQ(controls.discardCalls, 0);

  // Ctrl+Backspace asks the same question; confirming discards.
  window->activateWindow();
  // A window shortcut fires only in the active window, so the key is sent once activation has
  // arrived.
  ASSERT_TRUE(spinUntil([&] { return window->isActiveWindow(); }, 5));
  QTest::keyClick(window.get(), Qt::Key_Backspace, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return window->discardConfirmation() != nullptr; }, 5));
  window->discardConfirmation()->findChild<QPushButton*>("quillframe.recording.discard.confirm")->click();
  ASSERT_TRUE(spinUntil([&] { return controls.discardCalls == 1; }, 5));
}

TEST_F(RecordingControlWindowTest, NoSignalWarningIsAsWideAsTheRowAndRefitsTheWindow) {
  // The starting height is kept because the window must return to exactly this value when the
  // warning goes, leaving no gap.
  const int heightBefore = window->height();
  controls.noSignalWarning = true;
  controls.noSignalText = "No signal from " + std::string(120, 'M') + " yet";
  controls.publish();
  QWidget* warning = window->findChild<QWidget*>("quillframe.recording.no-microphone-signal");
  ASSERT_NE(warning, nullptr);
  // Showing the warning and refitting the window may happen at different moments, so both are
  // awaited together.
  ASSERT_TRUE(spinUntil([&] { return warning->isVisible() && window->height() > heightBefore; }, 5));
  EXPECT_GT(window->transportRowWidth(), 0);
  EXPECT_EQ(warning->width(), window->transportRowWidth());
  EXPECT_LE(window->width(), window->transportRowWidth() + 28) << "the long name never widens the panel";
  controls.noSignalWarning = false;
  controls.publish();
  ASSERT_TRUE(spinUntil([&] { return window->height() == heightBefore; }, 5));
}

TEST_F(RecordingControlWindowTest, TeleprompterToggleGoesToTheShell) {
  QTest::mouseClick(button("quillframe.recording.notes"), Qt::LeftButton);
  EXPECT_EQ(shell.teleprompterToggles, 1);
  // Zero would mean that there is no window to leave out of the recording.
  EXPECT_NE(window->captureExcludedWindowID(), 0u);
}

}  // namespace
}  // namespace qf
