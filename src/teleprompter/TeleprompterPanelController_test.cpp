// The notes panel against a real recorder's exclusion registry and the test display: it leaves our
// recording out, answers the global key, keeps a screen, and asks before a capture it cannot keep
// the notes out of.
#include "teleprompter/TeleprompterPanelController.h"

#include "capture/CaptureExclusionRegistry.h"
#include "platform/screen/GlobalKeyGrab.h"
#include "platform/system/UserDefaults.h"
#include "recording/ScreenRecorder.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"
#include "teleprompter/TeleprompterStore.h"
#include "teleprompter/TeleprompterTexts.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::spinFor;
using test::spinUntil;

// Gives each test a real recorder and registry, with script and settings in temporary folders so
// that no saved panel frame leaks in from elsewhere. The panel does not exist until a test calls
// show().
class TeleprompterPanelControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    store_ = std::make_unique<TeleprompterStore>(folder_.path(), defaults_, TeleprompterTelemetry{});
    store_->setText("First paragraph.\n\nSecond paragraph.");
    controller_ = std::make_unique<TeleprompterPanelController>(*store_, recorder_, defaults_);
  }
  void TearDown() override {
    // The controller goes first: it holds a reference to the store, and its destructor hides the
    // panel through it.
    controller_.reset();
    store_.reset();
  }
  CaptureExclusionRegistry& registry() { return recorder_->captureExclusionRegistry(); }
  bool panelShown() { return controller_->panel() && controller_->panel()->isVisible(); }
  // Needs the panel, so it may be called only after show().
  std::uint32_t panelID() { return static_cast<std::uint32_t>(controller_->panel()->winId()); }

  test::TempDir folder_;
  test::TempDir settingsFolder_;
  UserDefaults defaults_{settingsFolder_ / "defaults.ini"};
  std::shared_ptr<ScreenRecorder> recorder_ = ScreenRecorder::create({});
  std::unique_ptr<TeleprompterStore> store_;
  std::unique_ptr<TeleprompterPanelController> controller_;
};

TEST_F(TeleprompterPanelControllerTest, ShownWhileIdleThePanelIsRegisteredAsANotesWindow) {
  controller_->show();
  ASSERT_TRUE(panelShown());
  EXPECT_EQ(controller_->panel()->windowTitle(), "Teleprompter");
  // With no saved frame the panel takes the default size.
  EXPECT_EQ(controller_->panel()->size(), QSize(440, 580));
  EXPECT_TRUE(store_->isVisible());
  EXPECT_TRUE(store_->captureExclusionVerified());
  EXPECT_EQ(store_->shortcutHint(), QString::fromUtf8(TeleprompterTexts::kShortcutHint));
  const auto snapshot = registry().currentSnapshot();
  EXPECT_TRUE(snapshot.notesWindowIDs.contains(panelID()));
  ASSERT_EQ(snapshot.excludedPanelRects.size(), 1u);
  // The registered rectangle includes the window frame, so it is at least as large as the panel's
  // own geometry.
  EXPECT_TRUE(snapshot.excludedPanelRects[0].contains(QRectF(controller_->panel()->geometry())));

  // A window update that changes nothing leaves the registry alone.
  const auto revision = registry().currentSnapshot().revision;
  controller_->syncCaptureExclusion();
  // Ids and rectangles equal the last ones sent, so the sync returns before it reaches the
  // registry.
  EXPECT_EQ(registry().currentSnapshot().revision, revision);

  // The close button only hides; the draft is saved and the panel kept for the next show.
  controller_->panel()->close();
  EXPECT_FALSE(panelShown());
  EXPECT_FALSE(store_->isVisible());
  EXPECT_FALSE(controller_->wantsVisible());
  // A hidden panel has no rectangle to leave out, but its id stays registered so that the next
  // show starts out known.
  EXPECT_TRUE(registry().currentSnapshot().excludedPanelRects.empty());
  EXPECT_TRUE(registry().currentSnapshot().notesWindowIDs.contains(panelID()));
}

TEST_F(TeleprompterPanelControllerTest, ThePanelStaysOutOfACaptureUntilItsExclusionIsVerified) {
  controller_->show();
  ASSERT_TRUE(panelShown());
  controller_->recordingPhaseChanged(RecordingFlowPhase::preparing());
  EXPECT_FALSE(panelShown());  // ordered out before the start goes on
  EXPECT_FALSE(store_->isVisible());
  EXPECT_TRUE(store_->autoScrollSuspendedForCapture());

  // The capture is now active but not verified, which must keep the panel hidden even in the
  // recording phase.
  registry().beginCapture();
  controller_->recordingPhaseChanged(RecordingFlowPhase::recording());
  // Registry changes reach the controller through posted calls; this gives them time to run, so a
  // panel shown too early would be noticed.
  spinFor(0.2);
  EXPECT_FALSE(panelShown());
  registry().markVerified();
  // The observer posts its update to the main thread, so the panel appears only after the event
  // loop has turned.
  ASSERT_TRUE(spinUntil([&] { return panelShown(); }));
  EXPECT_TRUE(store_->isVisible());

  // The capture stops leaving the notes out: they go, and say why once the capture has ended.
  registry().invalidateVerification();
  // Hiding during an active, unverified capture also sets the flag that later brings up the
  // message.
  ASSERT_TRUE(spinUntil([&] { return !panelShown(); }));
  controller_->recordingPhaseChanged(RecordingFlowPhase::finishing());
  // The capture ends before the idle phase is announced, so the update finds no active capture and
  // may both show the panel and explain.
  registry().endCapture();
  controller_->recordingPhaseChanged(RecordingFlowPhase::idle());
  ASSERT_TRUE(spinUntil([&] { return panelShown(); }));
  EXPECT_EQ(store_->availabilityMessage(), QString::fromUtf8(TeleprompterTexts::kHiddenDuringCapture));
}

TEST_F(TeleprompterPanelControllerTest, TheGlobalKeyTogglesScrollingFromAnotherWindowOrSaysWhyNot) {
  // The controller ignores the global key while the script is being edited.
  store_->setEditing(false);
  controller_->show();
  ASSERT_TRUE(panelShown());
  ASSERT_EQ(store_->shortcutHint(), QString::fromUtf8(TeleprompterTexts::kShortcutHint));
  QWidget other;
  other.setWindowTitle("Another program");
  other.resize(200, 100);
  other.show();
  // Another window takes the focus, so the key can only arrive through the global grab.
  other.activateWindow();
  spinFor(0.2);
  // execute() returns the exit code, or a negative value if the tool cannot be started, so a
  // missing xdotool fails here and not in the wait below.
  ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+alt+shift+space"}), 0);
  ASSERT_TRUE(spinUntil([&] { return store_->autoScrollEnabled(); }, 5));
  ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+alt+shift+space"}), 0);
  ASSERT_TRUE(spinUntil([&] { return !store_->autoScrollEnabled(); }, 5));

  // Hidden, the key is let go; another client takes it first and the hint says so.
  controller_->hide();
  // The grab succeeds only because hide() has released the key. The handle lives to the end of the
  // test, so the controller's own attempt in show() meets a taken key.
  auto taken = GlobalKeyGrab::grab(0x20, GlobalKeyGrab::kControl | GlobalKeyGrab::kAlt | GlobalKeyGrab::kShift, [] {});
  ASSERT_TRUE(taken);
  controller_->show();
  EXPECT_EQ(store_->shortcutHint(), QString::fromUtf8(TeleprompterTexts::kShortcutUnavailable));
  EXPECT_FALSE(controller_->shortcuts().isRegistered());
}

TEST_F(TeleprompterPanelControllerTest, RecordingWithoutNotesIsAskedAndOnlyTheSecondButtonGoesOn) {
  EXPECT_TRUE(controller_->confirmRecordingWithoutNotes());  // notes not wanted: nothing to ask
  store_->setEditing(false);
  controller_->show();
  // Scrolling is switched on so that the check after the question can prove it was stopped.
  store_->setAutoScroll(true);
  // The recorder asks while it builds the capture of a recording being prepared.
  controller_->recordingPhaseChanged(RecordingFlowPhase::preparing());
  for (const auto& [button, expected] : std::vector<std::pair<QString, bool>>{{"Cancel", false}, {"Record Without Notes", true}}) {
    SCOPED_TRACE(button.toStdString());
    QString seenText;
    // The message box runs its own event loop inside confirmRecordingWithoutNotes(), and the timer
    // fires there. The captured locals are still alive, since the call returns only after the
    // click.
    QTimer::singleShot(100, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_TRUE(box);
      seenText = box->text();
      for (QAbstractButton* candidate : box->buttons())
        if (candidate->text() == button) candidate->click();
    });
    EXPECT_EQ(controller_->confirmRecordingWithoutNotes(), expected);
    EXPECT_EQ(seenText, "Notes cannot be excluded from this recording");
    EXPECT_FALSE(panelShown());
    EXPECT_FALSE(store_->autoScrollEnabled());
    // Either answer leaves the wish in place; the last step of the test relies on that.
    EXPECT_TRUE(controller_->wantsVisible());
  }
  // A failed start is neither preparing nor capturing and the registry has no active capture, so
  // the panel returns within this call and no waiting is needed.
  controller_->recordingPhaseChanged(RecordingFlowPhase::failed("recording start failed"));
  EXPECT_TRUE(panelShown());  // back once nothing is being captured
}

TEST(TeleprompterPanelGeometryTest, APanelOffEveryScreenOrTooLargeComesBackWhole) {
  const QRect screen(0, 0, 1366, 740);
  // The frame touches no screen, so the primary one is used: x becomes 1366 - 440 = 926 and y
  // becomes 740 - 580 = 160.
  EXPECT_EQ(TeleprompterPanelController::keptOnScreen({3000, 3000, 440, 580}, {screen}, screen), QRect(926, 160, 440, 580));
  // The height shrinks from 900 to 740, which leaves 0 as the only possible y, and x rises from
  // -100 to 0.
  EXPECT_EQ(TeleprompterPanelController::keptOnScreen({-100, 10, 440, 900}, {screen}, screen), QRect(0, 0, 440, 740));
  // With no screen at all there is nothing to fit into, so the frame comes back unchanged.
  EXPECT_EQ(TeleprompterPanelController::keptOnScreen({3000, 3000, 440, 580}, {}, std::nullopt), QRect(3000, 3000, 440, 580));
  const QRect right(1366, 0, 1920, 1080);
  // The first screen ends before x 1400, so the second is chosen and the frame already fits.
  // Fitting it to the primary screen would have moved x to 926.
  EXPECT_EQ(TeleprompterPanelController::keptOnScreen({1400, 50, 440, 580}, {screen, right}, screen), QRect(1400, 50, 440, 580));
}

}  // namespace
}  // namespace qf
