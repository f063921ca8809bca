#include "recorder-ui/RecordingPreviewOverlayView.h"

#include "recorder-ui/RecorderPanels.h"

#include "recorder-ui/testing/RecorderStandIns.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::spinUntil;

// The devices the warnings read: no camera exists on the test machines, so both lists come from a
// stand-in discovery, one named device each.
DeviceManager::Discovery standInDiscovery() {
  DeviceManager::Discovery discovery;
  discovery.cameras = [] { return std::vector<CaptureDeviceInfo>{{"cam-1", "Desk Camera", true, "v4l2_camera", "usb", {}, {}}}; };
  discovery.microphones = [] { return std::vector<CaptureDeviceInfo>{{"mic-1", "Desk Mic", false, "pulseaudio_source", "usb", {}, {}}}; };
  return discovery;
}

struct ReadyPanelTest : ::testing::Test {
  test::TempDir dir;
  UserDefaults preferences{dir / "defaults.ini"};
  CaptureDeviceNotificationCenter center;
  test::StandInRecordingControls controls;
  test::StandInRecorderShell shell;
  DeviceManager devices{preferences, [] { return std::optional<std::string>(); }, false, standInDiscovery(), center};
  DisplayScreen display{1, "Virtual-1", Rect(0, 0, 1920, 1080)};

  // Gives a panel that is already on screen, since the visibility and activation checks mean
  // nothing before that. The geometry is the compact frame, here (270, 200, 460, 400), even when a
  // test asks for the full overlay.
  std::unique_ptr<RecordingPreviewOverlayView> panel(bool canonical = true,
                                                     RecordingPreviewOverlayView::Presentation presentation =
                                                         RecordingPreviewOverlayView::Presentation::compactPanel) {
    auto view = std::make_unique<RecordingPreviewOverlayView>(shell, &controls, &devices, display, canonical, presentation);
    view->setGeometry(RecordingPreviewOverlayView::compactPanelFrame(QRectF(100, 100, 800, 600), QRect(0, 0, 1920, 1080)));
    view->show();
    // EXPECT and not ASSERT, because a fatal gtest assertion returns void and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view;
  }
  // Collects the warning rows by their numbered names, counting from 1 until a number is missing:
  // with two warnings the lookup of 3 ends the loop. A gap in the numbering would hide the rows
  // after it. findChild also sees hidden children, so rows left over from an earlier state would
  // be reported too.
  static std::vector<std::string> shownWarnings(QWidget* view, bool canonical = true) {
    std::vector<std::string> texts;
    for (int index = 1;; ++index) {
      const std::string id = "quillframe.recording.ready.warning." + std::to_string(index) + (canonical ? "" : ".noncanonical");
      auto* label = view->findChild<QLabel*>(QString::fromStdString(id));
      if (!label) break;
      texts.push_back(label->text().toStdString());
    }
    return texts;
  }
};

// Coordinates are cut toward zero: x of -10.5 reads -10, where flooring would give -11, and a
// width of 799.9 reads 799, not 800. A window title of spaces counts as no title, so the separator
// goes too. Without a target the panel names its own display, while a display target names itself,
// HDMI-1, even on the Virtual-1 panel.
TEST_F(ReadyPanelTest, TargetLineNamesTheDisplayWindowOrTruncatedArea) {
  struct Case {
    std::optional<AppStateTarget> target;
    std::string text;
  } cases[] = {
      {std::nullopt, "Display: Virtual-1"},
      {AppStateTarget::area(Rect(-10.5, 20.7, 799.9, 600.2)), "Area: 799x600 at (-10, 20)"},
      {AppStateTarget::window(WindowInfo{.id = 4, .appName = "Editor", .windowName = "  "}), "Window: Editor"},
      {AppStateTarget::window(WindowInfo{.id = 4, .appName = "Editor", .windowName = "Notes"}), "Window: Editor - Notes"},
      {AppStateTarget::fullDisplay(DisplayScreen{2, "HDMI-1", Rect(1920, 0, 1280, 1024)}), "Display: HDMI-1"},
  };
  auto view = panel();
  for (const auto& c : cases) {
    shell.previewTarget = c.target;
    // The same view goes through all the cases, so each change must replace the text of the one
    // before. The label is checked as well as the method, because the method could be right while
    // the label is stale.
    shell.publish();
    EXPECT_EQ(view->targetDescription(), c.text);
    EXPECT_EQ(view->findChild<QLabel*>("quillframe.recording.ready.target")->text().toStdString(), c.text);
  }
}

TEST_F(ReadyPanelTest, WarningsListEveryMissingInputInOrderAndNoBlockWhenNothingIsMissing) {
  controls.systemAudio = false;
  controls.microphone = false;
  controls.camera = false;
  auto view = panel();
  EXPECT_EQ(shownWarnings(view.get()),
            (std::vector<std::string>{"System audio will not be captured.", "Microphone input is disabled for this recording.",
                                      "Camera overlay is disabled for this recording."}));
  // Writing a field sends no signal. selectCamera on the controls does publish, but before the
  // device choices below it are made, so the explicit publish() at the end is what shows the panel
  // the finished state.
  controls.systemAudio = true;
  controls.microphone = true;
  controls.selectCamera(devices.availableCameras().front());
  devices.selectCamera(devices.availableCameras().front());
  devices.selectMicrophone(devices.availableMicrophones().front());
  controls.publish();
  EXPECT_TRUE(shownWarnings(view.get()).empty());
  // A child of a window that is not shown is never visible, so this check has meaning only because
  // panel() has shown the view.
  EXPECT_FALSE(view->findChild<QWidget*>("quillframe.recording.ready.warnings")->isVisible());
  // The microphone is still switched on here: a refused permission gives its own warning, not the
  // one for a disabled input.
  shell.micGranted = false;
  shell.publish();
  EXPECT_EQ(shownWarnings(view.get()), (std::vector<std::string>{"Microphone permission is not granted. The track will be silent."}));

  // Without a controller or a device manager there are no warnings at all.
  RecordingPreviewOverlayView bare(shell, nullptr, nullptr, display, true, RecordingPreviewOverlayView::Presentation::fullOverlay);
  // The microphone permission is still refused at this point, so the empty list shows that the
  // missing objects suppress even that warning.
  EXPECT_TRUE(bare.inputWarnings().empty());
}

TEST_F(ReadyPanelTest, ReturnStartsAndEscapeAnywhereCancelsWithoutReachingAWindow) {
  auto view = panel();
  view->activateWindow();
  ASSERT_TRUE(spinUntil([&] { return view->isActiveWindow(); }, 5));
  QTest::keyClick(view.get(), Qt::Key_Return);
  // Fatal on purpose: the next line indexes the first entry.
  ASSERT_EQ(shell.recordingStarts.size(), 1u);
  EXPECT_EQ(shell.recordingStarts[0], display);
  QTest::mouseClick(view->findChild<QPushButton*>("quillframe.recording.start"), Qt::LeftButton);
  EXPECT_EQ(shell.recordingStarts.size(), 2u);

  // A separate top-level window, not a child of the panel, so its Escape can reach the panel only
  // through the application-wide monitor. The letters typed first show that the monitor lets other
  // keys pass.
  QLineEdit elsewhere;
  elsewhere.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
  QTest::keyClicks(&elsewhere, "ab");
  QTest::keyClick(&elsewhere, Qt::Key_Escape);
  ASSERT_EQ(shell.dismissals, std::vector<bool>{true});
  EXPECT_EQ(elsewhere.text(), "ab");

  QTest::mouseClick(view->findChild<QPushButton*>("quillframe.recording.ready.cancel"), Qt::LeftButton);
  EXPECT_EQ(shell.dismissals, (std::vector<bool>{true, true}));
  // Hiding is enough to end the monitor; the view itself lives until the end of the test.
  view->hide();
  QTest::keyClick(&elsewhere, Qt::Key_Escape);
  EXPECT_EQ(shell.dismissals.size(), 2u) << "no monitor once the panel is gone";
}

// Both panels are given the same display, so the flag alone decides the names. With one panel per
// display, a lookup by plain name would otherwise find several.
TEST_F(ReadyPanelTest, OnlyOnePanelCarriesThePlainIdentifiers) {
  auto canonical = panel(true, RecordingPreviewOverlayView::Presentation::fullOverlay);
  auto other = panel(false, RecordingPreviewOverlayView::Presentation::fullOverlay);
  EXPECT_EQ(canonical->objectName(), "quillframe.panel.recording-ready");
  EXPECT_EQ(other->objectName(), "quillframe.panel.recording-ready.noncanonical");
  EXPECT_NE(canonical->findChild<QPushButton*>("quillframe.recording.start"), nullptr);
  EXPECT_EQ(other->findChild<QPushButton*>("quillframe.recording.start"), nullptr);
  EXPECT_NE(other->findChild<QPushButton*>("quillframe.recording.start.noncanonical"), nullptr);
  EXPECT_NE(other->findChild<QPushButton*>("quillframe.recording.ready.cancel"), nullptr);
}

// First case: the target's centre (500, 400) less half of 460 x 400 gives (270, 200). Second:
// centre (50, 50) would give (-180, -150), which is pushed to the inset, (16, 16). Third: (1620,
// 830) is pulled back to 1920 - 16 - 460 = 1444 and 1080 - 16 - 400 = 664. Fourth: the size
// shrinks to 400 - 32 = 368 by 300 - 32 = 268. Fifth: an inset of 10 on each side of a 20 x 20
// area would leave nothing, so the whole area is expected.
TEST(CompactPanelFrame, AtMost460By400CentredOnTheTargetInsideTheInsetWorkArea) {
  struct Case {
    QRectF target;
    QRect work;
    QRect frame;
  } cases[] = {
      {{100, 100, 800, 600}, {0, 0, 1920, 1080}, {270, 200, 460, 400}},
      {{0, 0, 100, 100}, {0, 0, 1920, 1080}, {16, 16, 460, 400}},
      {{1800, 1000, 100, 60}, {0, 0, 1920, 1080}, {1444, 664, 460, 400}},
      {{0, 0, 300, 200}, {0, 0, 400, 300}, {16, 16, 368, 268}},
      {{0, 0, 10, 10}, {0, 0, 20, 20}, {0, 0, 20, 20}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecordingPreviewOverlayView::compactPanelFrame(c.target, c.work), c.frame) << c.frame.x() << "," << c.frame.y();
}

// The mask checks expect a display without a compositor, where the window is cut down to its
// border.
TEST(TargetHighlight, ClickThroughAndShapedToItsBorderWithoutACompositor) {
  RecordingTargetHighlightOverlayView highlight(QRect(300, 200, 400, 300));
  highlight.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&highlight));
  EXPECT_TRUE(highlight.windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_EQ(highlight.geometry(), QRect(300, 200, 400, 300));
  // Mask points are relative to the window: (2, 2) lies inside the 6-point border and (200, 150)
  // is the middle of 400 x 300. A window with no mask has an empty region, so this first check
  // also fails if none was set.
  EXPECT_TRUE(highlight.mask().contains(QPoint(2, 2)));
  EXPECT_FALSE(highlight.mask().contains(QPoint(200, 150))) << "the recorded content shows through";
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

TEST_F(ReadyPanelTest, PanelsOpenOnEveryDisplayOrBesideTheTargetAndReplaceEachOther) {
  RecorderPanels panels(shell, &controls, &devices);
  panels.showRecordingPreviewOnAllDisplays();
  const auto screens = QGuiApplication::screens();
  ASSERT_EQ(panels.previewPanels().size(), static_cast<std::size_t>(screens.size()));
  int canonical = 0;
  for (const auto& panel : panels.previewPanels()) {
    EXPECT_EQ(panel->presentation(), RecordingPreviewOverlayView::Presentation::fullOverlay);
    // The comparison adds 1 for a plain name and 0 otherwise, which proves exactly one whatever
    // the number of screens.
    canonical += panel->objectName() == "quillframe.panel.recording-ready";
  }
  EXPECT_EQ(canonical, 1);
  EXPECT_EQ(panels.previewPanels().front()->geometry(), screens.front()->geometry());

  const Rect area(300, 200, 640, 360);
  // The target is set on the shell first because the panel takes its text from there, not from the
  // arguments of showTargetHighlight.
  shell.previewTarget = AppStateTarget::area(area);
  panels.showTargetHighlight(area, *shell.previewTarget);
  ASSERT_EQ(panels.previewPanels().size(), 1u);
  ASSERT_NE(panels.targetHighlight(), nullptr);
  EXPECT_EQ(panels.targetHighlight()->geometry(), QRect(300, 200, 640, 360));
  // Refers to an element held by `panels`, so it must not be used after closeAll().
  const auto& compact = panels.previewPanels().front();
  EXPECT_EQ(compact->presentation(), RecordingPreviewOverlayView::Presentation::compactPanel);
  EXPECT_EQ(compact->geometry(),
            RecordingPreviewOverlayView::compactPanelFrame(QRectF(300, 200, 640, 360), screens.front()->availableGeometry()));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(compact.get()));
  EXPECT_EQ(compact->findChild<QLabel*>("quillframe.recording.ready.target")->text(), "Area: 640x360 at (300, 200)");
  panels.closeAll();
  EXPECT_TRUE(panels.previewPanels().empty());
  EXPECT_EQ(panels.targetHighlight(), nullptr);
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// Screen names and window titles are the user's own: the log keeps them out of its file.
TEST_F(ReadyPanelTest, StartLogsTheScreenNameAsPrivate) {
  test::LogCapture log;
  // The view takes its display by value, so the name has to change before panel() builds it.
  display.localizedName = "Studio Monitor of Ada";
  auto view = panel();
  view->startRecording();
  const auto lines = log.linesWithTag("[REC_TRIGGER] Start Recording tapped");
  ASSERT_EQ(lines.size(), 1u);
  const std::string message = lines[0].value("message", std::string());
  EXPECT_NE(message.find("screen=<private>"), std::string::npos) << message;
  // Searches the whole record, not just the message, so the name leaking into another field fails
  // as well.
  EXPECT_EQ(lines[0].dump().find("Ada"), std::string::npos);
}

}  // namespace
}  // namespace qf
