#include "recorder-ui/ControlBarView.h"

#include "app/ScreenGeometry.h"
#include "app/WindowFetcher.h"
#include "capture/DeviceManager.h"
#include "capture/testing/PulseTestDevices.h"
#include "looks/LookStore.h"
#include "platform/screen/TestWindows.h"
#include "recorder-ui/testing/RecorderStandIns.h"
#include "recording/RecordingViewModel.h"
#include "support/Command.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <QAccessible>
#include <QComboBox>
#include <QSignalSpy>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::spinUntil;

// A camera list for the picker: no camera exists on the test machines, so the discovery is a
// stand-in that names two devices with the same name.
std::vector<CaptureDeviceInfo> standInCameras() {
  // The two entries differ only in the device path inside the unique ID and in the last field, so
  // a picker that told cameras apart by name would mix them up.
  return {CaptureDeviceInfo{"v4l2:/dev/video10", "Desk Camera", true, "v4l2_camera", "usb", std::nullopt, "/dev/video10"},
          CaptureDeviceInfo{"v4l2:/dev/video11", "Desk Camera", true, "v4l2_camera", "usb", std::nullopt, "/dev/video11"}};
}

// Members are destroyed in reverse order, so the bar goes first and the device manager next,
// before the looks, shell, controls and preferences they were given. Keep `bar` last and `devices`
// just above it when adding a member.
struct ControlBarTest : ::testing::Test {
  test::TempDir dir;
  UserDefaults preferences{dir / "defaults.ini"};
  CaptureDeviceNotificationCenter center;
  test::StandInRecordingControls controls;
  test::StandInRecorderShell shell;
  LookStore looks{dir.path()};
  std::unique_ptr<DeviceManager> devices;
  std::unique_ptr<ControlBarView> bar;

  // Not part of SetUp, because some tests must act first: one saves a look, another hands the
  // shell a menu, and both need that done before the bar exists.
  void makeBar(bool selectionFix = true) {
    // Only the camera discovery is replaced; the rest stays the system's, which is how the
    // microphone tests see real PulseAudio sources.
    DeviceManager::Discovery discovery = DeviceManager::Discovery::system();
    discovery.cameras = standInCameras;
    devices = std::make_unique<DeviceManager>(preferences, defaultSystemInputDeviceUID, selectionFix, discovery, center);
    bar = std::make_unique<ControlBarView>(controls, shell, *devices, looks);
    // Placed before it is shown, then waited for until it is exposed, since later steps click in
    // the window and read its pixels from the screen.
    bar->placeOnPointerScreen();
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
  }

  // Searches all descendants of `root` by object name and type. The result is null when either
  // does not match, so a widget that exists with another type also counts as not found.
  template <typename T = QWidget>
  T* find(QWidget* root, const char* identifier) {
    return root->findChild<T*>(QString::fromUtf8(identifier));
  }
  // The popover that a menu button opened.
  Popover* openPopover(ControlBarButton* button) {
    // The popover appears on a later turn, so this waits up to five seconds. A popover that never
    // comes is not reported here: the result is then null or still hidden, and callers check it
    // before use.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    spinUntil([&] { return button->popover() && button->popover()->isVisible(); }, 5);
    return button->popover();
  }
  // Reads the value an assistive tool would be given, so the tests check the state that is
  // announced and not the bar's private fields.
  static QString accessibleValue(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Value);
  }
};

TEST_F(ControlBarTest, BarIsCentredOnThePointerScreenAboveTheWorkAreaBottomWithItsIdentifiers) {
  makeBar();
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect work = screen->availableGeometry();
  const QRect frame = bar->frameGeometry();
  EXPECT_EQ(frame.height(), 80);
  EXPECT_EQ(frame.width(), bar->sizeHint().width()) << "the bar is as wide as its controls";
  // One pixel of slack, because the centre of a rectangle is rounded to whole pixels when its
  // width is even.
  EXPECT_LE(std::abs(frame.center().x() - work.center().x()), 1);
  // QRect's bottom() is the last row inside the rectangle, one less than top plus height. Adding 1
  // on both sides compares the real edges, which must lie 60 pixels apart.
  EXPECT_EQ(frame.bottom() + 1, work.bottom() + 1 - 60);
  // Worked example: x is 100 + (1000 - 760) / 2 = 220, and y is 800 - 60 - 80 = 660. The left
  // offset of 100 shows that the work area's own origin is added.
  EXPECT_EQ(ControlBarView::frameForWorkArea(QRect(100, 0, 1000, 800), QSize(760, 80)), QRect(220, 660, 760, 80));

  struct Expected {
    const char* identifier;
    const char* label;
    const char* value;
  } expected[] = {
      {"quillframe.capture.display", "Display capture", "Ready"},
      {"quillframe.capture.window-picker", "Window capture picker", "0 available"},
      {"quillframe.capture.area", "Area capture", "Ready"},
      {"quillframe.input.system-audio", "System audio", "On"},
      {"quillframe.input.camera-picker", "Camera input picker", "Off"},
      {"quillframe.teleprompter.open", "Teleprompter and speaker notes", "Empty"},
  };
  for (const auto& e : expected) {
    QWidget* widget = find(bar.get(), e.identifier);
    ASSERT_NE(widget, nullptr) << e.identifier;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr);
    // The accessible name carries the identifier and the description carries the readable label;
    // swapping the two would fail here for every control in the table.
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), e.identifier);
    EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), e.label);
    EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(), e.value) << e.identifier;
    EXPECT_TRUE(bar->geometry().contains(widget->mapTo(bar.get(), widget->rect().bottomRight()) + bar->pos()))
        << e.identifier << " lies outside the bar";
  }
  // Every tile of the row is inside the bar.
  for (auto* button : bar->findChildren<QAbstractButton*>()) {
    // Hidden buttons, and buttons that live in a window of their own such as a popover, have no
    // place in the row and are left out.
    if (!button->isVisibleTo(bar.get()) || button->window() != bar.get()) continue;
    const QRect inBar(button->mapTo(bar.get(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(bar->rect().contains(inBar)) << button->objectName().toStdString();
  }

  // The script and the window count reach the values at once.
  shell.script = "x";
  // Windows with nothing but an id are enough here, because the value shows only how many there
  // are: two entries give "2 available".
  shell.setAvailableWindows({WindowInfo{.id = 7}, WindowInfo{.id = 8}});
  EXPECT_EQ(accessibleValue(find(bar.get(), "quillframe.teleprompter.open")), "Script ready");
  EXPECT_EQ(accessibleValue(find(bar.get(), "quillframe.capture.window-picker")), "2 available");
  // While a selection is being processed, the area and window tiles are locked but the display
  // tile stays usable, and the area tile announces the state as its value.
  shell.processingSelection = true;
  shell.publish();
  EXPECT_FALSE(find(bar.get(), "quillframe.capture.area")->isEnabled());
  EXPECT_FALSE(find(bar.get(), "quillframe.capture.window-picker")->isEnabled());
  EXPECT_TRUE(find(bar.get(), "quillframe.capture.display")->isEnabled());
  EXPECT_EQ(accessibleValue(find(bar.get(), "quillframe.capture.area")), "Selecting");
}

TEST_F(ControlBarTest, EscapeAsksBeforeQuittingAndDuringARecordingOffersToStopAndSave) {
  makeBar();
  QTest::keyClick(bar.get(), Qt::Key_Escape);
  ASSERT_TRUE(spinUntil([&] { return bar->quitConfirmation() && bar->quitConfirmation()->isVisible(); }, 5));
  EXPECT_EQ(shell.quitCalls, 0);
  // Escape in the question keeps the application running.
  QTest::keyClick(bar->quitConfirmation(), Qt::Key_Escape);
  // The bar holds the question in a QPointer, which turns null once the dialog is destroyed.
  // Waiting for null therefore proves that the dialog is gone and not merely hidden.
  ASSERT_TRUE(spinUntil([&] { return !bar->quitConfirmation(); }, 5));
  EXPECT_EQ(shell.quitCalls, 0);

  QTest::mouseClick(find<DestructiveSquareButton>(bar.get(), "quillframe.app.quit"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return bar->quitConfirmation() != nullptr; }, 5));
  // With no recording running, confirming quits inside the click itself, so the count is checked
  // without spinning the loop.
  find<QPushButton>(bar->quitConfirmation(), "quillframe.app.quit.confirm")->click();
  EXPECT_EQ(shell.quitCalls, 1);

  // Nothing is published here: the question must be worded from the state at the moment Escape is
  // pressed, not from what the bar last drew.
  controls.recording = true;
  controls.phase = RecordingFlowPhase::recording();
  QTest::keyClick(bar.get(), Qt::Key_Escape);
  ASSERT_TRUE(spinUntil([&] { return bar->quitConfirmation() != nullptr; }, 5));
  EXPECT_TRUE(bar->quitConfirmation()->informativeText().contains("Stop and save"));
  controls.onStop = [&] {
    controls.phase = RecordingFlowPhase::finishing();
    controls.publish();
  };
  find<QPushButton>(bar->quitConfirmation(), "quillframe.app.quit.confirm")->click();
  EXPECT_EQ(controls.stopCalls, 1);
  EXPECT_EQ(shell.quitCalls, 1) << "quit waits until the recording is saved";
  controls.recording = false;
  controls.phase = RecordingFlowPhase::idle();
  // Publishing the idle phase is what releases the waiting quit, taking the count from 1 to 2
  // without another click.
  controls.publish();
  EXPECT_EQ(shell.quitCalls, 2);
}

TEST_F(ControlBarTest, NoticesCoverTheRowAndTheInterruptedOneWins) {
  makeBar();
  RecordingDiagnostics diagnostics;
  diagnostics.terminationReason = RecordingDiagnostics::TerminationReason::noVideoFrames;
  // Both reasons for a notice are set before the single publish, so the bar has to choose between
  // them in one update.
  controls.lastError = diagnostics;
  controls.recoveryMessage = std::string(RecordingViewModel::kWindowSelectionRecoveryMessage);
  controls.publish();
  QWidget* notice = find(bar.get(), "quillframe.recording-notice");
  QWidget* recovery = find(bar.get(), "quillframe.capture.window-recovery");
  const int widthWithRow = bar->width();
  EXPECT_EQ(bar->height(), 80);
  EXPECT_EQ(bar->width(), widthWithRow) << "the notice lies over the row";
  EXPECT_TRUE(notice->isVisible());
  EXPECT_FALSE(recovery->isVisible());
  EXPECT_TRUE(bar->isNoticeShown());
  // The covered row is disabled as well as hidden from view, so its quit button cannot be used
  // behind the notice.
  EXPECT_FALSE(find(bar.get(), "quillframe.app.quit")->isEnabled());
  bool titled = false;
  // The title follows from the termination reason set above; looking through all the notice's
  // labels keeps the test free of their order.
  for (auto* label : notice->findChildren<QLabel*>()) titled |= label->text() == "No Video Was Captured";
  EXPECT_TRUE(titled);

  // Reporting keeps the notice; the report opens on a later turn.
  find<QPushButton>(bar.get(), "quillframe.recording-notice.report")->click();
  // Still empty right after the click, because the report is opened from the event loop. The one
  // that arrives carries the diagnostics of the interrupted recording.
  EXPECT_TRUE(shell.issueReports.empty());
  ASSERT_TRUE(spinUntil([&] { return shell.issueReports.size() == 1; }, 5));
  EXPECT_TRUE(shell.issueReports[0].has_value());
  EXPECT_TRUE(notice->isVisible());

  // Escape dismisses the notice, then the recovery panel shows; Back removes it.
  QTest::keyClick(bar.get(), Qt::Key_Escape);
  EXPECT_FALSE(controls.lastError.has_value());
  // Escape is spent on the notice: the same key that otherwise asks about quitting must not also
  // open that question.
  EXPECT_EQ(bar->quitConfirmation(), nullptr);
  EXPECT_TRUE(recovery->isVisible());
  EXPECT_EQ(bar->height(), 80);
  find<QPushButton>(bar.get(), "quillframe.capture.window-recovery.back")->click();
  EXPECT_FALSE(recovery->isVisible());
  EXPECT_TRUE(find(bar.get(), "quillframe.app.quit")->isEnabled());
  EXPECT_EQ(bar->height(), 80);
}

TEST_F(ControlBarTest, TheBarIsEightyPixelsHighWhateverItShows) {
  makeBar();
  // A selection in progress, every input off, a script, a camera chosen: the labels change, the
  // height does not; the width follows the labels.
  const std::function<void()> states[] = {
      [&] { shell.processingSelection = true; shell.publish(); },
      [&] { controls.systemAudio = false; controls.microphone = false; controls.publish(); },
      [&] { shell.script = "Hello"; shell.publish(); },
      [&] { controls.selectCamera(standInCameras()[0]); },
      [&] { shell.micGranted = false; controls.microphone = true; controls.publish(); },
  };
  // The changes pile up, as no state is undone before the next. The last round therefore has a
  // selection in progress, a script, a chosen camera and a microphone without permission all at
  // once.
  for (const auto& change : states) {
    change();
    EXPECT_EQ(bar->height(), 80);
    // Checked after each change, since a label that grows or shrinks must refit the window at once
    // and not only when the bar is first shown.
    EXPECT_EQ(bar->width(), bar->sizeHint().width());
  }
  EXPECT_EQ(find<QAbstractButton>(bar.get(), "quillframe.app.quit")->toolTip(), "Quit Quillframe");
}

// What OCR reads on the screen where `area` of `widget` is (enlarged: small text reads badly),
// one line of text.
std::string readOnScreen(QWidget* widget, const QRect& area, const std::filesystem::path& folder) {
  // Grabs from the whole screen and not from the widget, so text that is clipped or covered by
  // another window is read as the user would see it. The area is given in the widget's own
  // coordinates and moved to global ones first.
  const QRect global(widget->mapToGlobal(area.topLeft()), area.size());
  const QPixmap shot = widget->screen()->grabWindow(0, global.x(), global.y(), global.width(), global.height());
  const auto png = folder / "label.png";
  shot.toImage().scaled(shot.size() * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(QString::fromStdString(png.string()));
  // simplified() removes the line ends that the OCR tool adds and collapses runs of spaces, so the
  // result can be searched for the label's plain text. Error output is dropped and does not mix
  // with the text.
  return QString::fromStdString(test::runCommand("tesseract '" + png.string() + "' stdout --psm 7 2>/dev/null")).simplified().toStdString();
}

// A text as OCR gives it back: an ellipsis comes back as three full stops.
std::string asRead(QString text) { return text.replace(QStringLiteral("\u2026"), QStringLiteral("...")).toStdString(); }

// What a label, row or tile needs against what it was given, for every text in `root`.
void expectEveryTextWhole(QWidget* root, const std::string& where) {
  // Two conditions for a tile: its text fits the label's rectangle, and that rectangle lies inside
  // the tile. The first alone would pass for a wide label that runs over the tile's edge.
  for (auto* tile : root->findChildren<ControlBarButton*>()) {
    if (tile->text().isEmpty() || !tile->isVisibleTo(root)) continue;
    EXPECT_LE(QFontMetrics(tile->labelFont()).horizontalAdvance(tile->text()), tile->labelRect().width())
        << where << ": " << tile->text().toStdString();
    EXPECT_TRUE(tile->rect().contains(tile->labelRect())) << where << ": " << tile->text().toStdString();
  }
  // Measures text(), which is what the OCR check compares too; title() serves only to name the row
  // in a failure.
  for (auto* row : root->findChildren<PopoverMenuButtonRow*>()) {
    EXPECT_LE(QFontMetrics(row->titleFont()).horizontalAdvance(row->text()), row->titleRect().width())
        << where << ": " << row->title();
  }
  for (auto* label : root->findChildren<QLabel*>()) {
    // Labels that show a picture have no text to measure, and hidden or empty ones cannot be cut
    // off.
    if (label->text().isEmpty() || !label->isVisibleTo(root) || !label->pixmap().isNull()) continue;
    const QRect room = label->contentsRect();
    // A wrapping label may be narrower than its text, so its height is tested instead: the height
    // its text needs at the present width must not exceed what it was given.
    if (label->wordWrap()) {
      EXPECT_LE(label->heightForWidth(label->width()), label->height()) << where << ": " << label->text().toStdString();
    } else {
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), room.width()) << where << ": " << label->text().toStdString();
    }
  }
}

// Qt's own font, and the larger one common desktops set (11 pt).
struct FontCase {
  // Appears in failure messages only; the generated test names come from `pointSize`.
  const char* name;
  // Empty leaves the application font as it is.
  std::optional<int> pointSize;
};

// The application font belongs to the whole process. It is saved when the fixture is constructed,
// before SetUp can change it, and put back in TearDown so that later tests do not inherit the
// larger size.
struct ControlBarFontTest : ControlBarTest, ::testing::WithParamInterface<FontCase> {
  QFont original = QApplication::font();
  QMenu recentMenu;
  void SetUp() override {
    if (GetParam().pointSize) {
      QFont larger = original;
      larger.setPointSize(*GetParam().pointSize);
      QApplication::setFont(larger);
    }
  }
  void TearDown() override { QApplication::setFont(original); }
};

TEST_P(ControlBarFontTest, EveryLabelOfTheBarAndItsMenusIsWhole) {
  const std::string font = GetParam().name;
  shell.recentMenu = &recentMenu;
  makeBar();
  // The bar still fits a 1366-pixel screen.
  EXPECT_LE(bar->width(), 1366 - 40) << font;
  expectEveryTextWhole(bar.get(), font + " bar");
  // What the screen shows of each tile's label is its whole text.
  for (auto* tile : bar->findChildren<ControlBarButton*>()) {
    if (tile->text().isEmpty()) continue;
    // The few extra pixels let the OCR see glyphs that reach past the label's rectangle; clipping
    // to the tile keeps a neighbour's text out of the picture.
    const QRect area = tile->labelRect().adjusted(-3, -2, 3, 2).intersected(tile->rect());
    // Searches for the label within what was read instead of comparing for equality, because the
    // margin can add stray characters around it.
    EXPECT_NE(readOnScreen(tile, area, dir.path()).find(asRead(tile->text())), std::string::npos)
        << font << ": " << tile->text().toStdString() << " not read whole";
  }

  for (const char* menu : {"quillframe.settings.open", "quillframe.input.microphone-picker", "quillframe.input.camera-picker"}) {
    auto* button = find<ControlBarButton>(bar.get(), menu);
    Popover* popover = openPopover(button);
    ASSERT_NE(popover, nullptr) << menu;
    // Being visible is not enough for a screen grab: the popover must have been exposed before its
    // rows can be read from the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    expectEveryTextWhole(popover, font + " " + menu);
    for (auto* row : popover->findChildren<PopoverMenuButtonRow*>()) {
      if (!row->isEnabled()) continue;  // drawn faint, which OCR reads badly
      const std::string read = readOnScreen(row, row->titleRect().adjusted(-3, 0, 3, 0), dir.path());
      EXPECT_NE(read.find(asRead(row->text())), std::string::npos) << font << ": " << row->title() << " not read whole: " << read;
    }
    button->closePopover();
    // The next menu waits until this popover has closed, as one still open could lie over the rows
    // that are grabbed next.
    ASSERT_TRUE(spinUntil([&] { return !button->isPopoverPresented(); }, 5));
  }
}

// GoogleTest allows only letters, digits and underscores in these names, so the cases' own names,
// which contain spaces, cannot be used.
INSTANTIATE_TEST_SUITE_P(Fonts, ControlBarFontTest,
                         ::testing::Values(FontCase{"default font", std::nullopt}, FontCase{"11 pt", 11}),
                         [](const auto& info) { return info.param.pointSize ? std::string("Larger") : std::string("Default"); });

// Real windows of another process on the test display, listed by the real window fetcher.
struct ControlBarWindowPickerTest : ControlBarTest {
  std::unique_ptr<X11Connection> connection;
  QProcess owner;
  std::vector<std::unique_ptr<test::TestWindow>> windows;

  void SetUp() override {
    auto opened = X11Connection::open();
    ASSERT_TRUE(opened) << "the test needs the X display of scripts/test";
    connection = std::move(*opened);
    owner.start("/bin/sleep", {"60"});
    ASSERT_TRUE(owner.waitForStarted());
    shell.fetchWindows = [] { return WindowFetcher::fetchEligibleWindows(); };
    shell.convertFrame = [](const WindowInfo& window) {
      return ScreenGeometry::current().convertWindowPixelFrameToScreen(window.displayID, window.frame);
    };
  }
  void TearDown() override {
    // The windows go before the process whose ID they carry, and while the connection that created
    // them is still open.
    windows.clear();
    owner.kill();
    owner.waitForFinished();
  }
  // Creates the window without a process ID and then writes the child's ID into its property, so
  // it is listed as another process's window. The final sync makes sure the server has handled the
  // request before the caller looks for the window.
  test::TestWindow& add(int x, int y, const std::string& title) {
    windows.push_back(std::make_unique<test::TestWindow>(*connection, test::TestWindow::Options{
        .x = x, .y = y, .width = 300, .height = 200, .title = title, .windowClass = "PickerTest",
        .overrideRedirect = false, .setPid = false}));
    const auto pid = static_cast<std::uint32_t>(owner.processId());
    xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, windows.back()->id(), connection->atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    test::syncConnection(*connection);
    return *windows.back();
  }
  // Polls because a new window may take a moment to be listed. The result is empty if it has not
  // turned up within five seconds.
  std::optional<WindowInfo> listed(std::uint32_t id) {
    std::optional<WindowInfo> found;
    spinUntil([&] {
      for (const auto& window : WindowFetcher::fetchEligibleWindows())
        if (window.id == id) found = window;
      return found.has_value();
    }, 5);
    return found;
  }
};

TEST_F(ControlBarWindowPickerTest, AChosenWindowIsCheckedAgainstAFreshListBeforeItIsHighlighted) {
  makeBar();
  test::TestWindow& kept = add(200, 150, "Kept");
  test::TestWindow& closing = add(700, 150, "Closing");
  const auto keptInfo = listed(kept.id());
  const auto closingInfo = listed(closing.id());
  ASSERT_TRUE(keptInfo && closingInfo);
  // True means only that a refresh has started; the list arrives later, hence the wait. The test
  // asks for at least two windows and takes the expected count from the list, so other windows on
  // the display do no harm.
  ASSERT_TRUE(bar->refreshWindowList());
  ASSERT_TRUE(spinUntil([&] { return shell.windows.size() >= 2; }, 5));
  const std::string count = windowPickerValue(shell.windows.size());
  EXPECT_EQ(accessibleValue(find(bar.get(), "quillframe.capture.window-picker")).toStdString(), count);

  // The picker lists the windows; choosing one closes it and starts the check.
  auto* windowButton = find<ControlBarButton>(bar.get(), "quillframe.capture.window-picker");
  Popover* popover = openPopover(windowButton);
  ASSERT_NE(popover, nullptr);
  auto* row = find<PopoverMenuButtonRow>(popover, ("quillframe.capture.window." + std::to_string(kept.id())).c_str());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->title(), keptInfo->displayName());
  // Attached before the click, so that a check that finishes quickly is not missed.
  QSignalSpy revalidated(bar.get(), &ControlBarView::windowSelectionRevalidated);
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  EXPECT_TRUE(spinUntil([&] { return !windowButton->isPopoverPresented(); }, 5));
  // The token marks a check in progress. While it is set the window tile is locked, and
  // selectWindow() returns false without disturbing the first choice.
  EXPECT_TRUE(bar->pendingWindowSelectionToken().has_value());
  EXPECT_FALSE(windowButton->isEnabled());
  EXPECT_EQ(accessibleValue(windowButton), "Checking selected window");
  EXPECT_FALSE(bar->selectWindow(*closingInfo)) << "a second choice while one is checked is refused";
  ASSERT_TRUE(revalidated.wait(10000));
  EXPECT_TRUE(revalidated.at(0).at(0).toBool());
  ASSERT_EQ(shell.highlights.size(), 1u);
  // Compared with a new listing of the same window, since the highlight should carry the freshly
  // fetched details.
  EXPECT_EQ(shell.highlights[0].second, AppStateTarget::window(*listed(kept.id())));
  EXPECT_FALSE(controls.recoveryMessage.has_value());

  // A window that closed before its check: the recovery panel tells the user.
  closing.destroy();
  // The stale entry is still accepted, because whether the window exists is found out only by the
  // check. The signal then reports false and no second highlight is made.
  ASSERT_TRUE(bar->selectWindow(*closingInfo));
  ASSERT_TRUE(revalidated.wait(10000));
  EXPECT_FALSE(revalidated.at(1).at(0).toBool());
  EXPECT_EQ(shell.highlights.size(), 1u);
  EXPECT_EQ(controls.recoveryMessage, std::string(RecordingViewModel::kWindowSelectionRecoveryMessage));
  QWidget* recovery = find(bar.get(), "quillframe.capture.window-recovery");
  ASSERT_TRUE(recovery->isVisible());
  bool titled = false;
  for (auto* label : recovery->findChildren<QLabel*>()) titled |= label->text() == "Window No Longer Available";
  EXPECT_TRUE(titled);
  for (const auto& window : shell.windows) EXPECT_NE(window.id, closing.id()) << "the fresh list replaced the old one";

  // A display choice abandons a running check: its result is dropped.
  controls.recoveryMessage.reset();
  controls.publish();
  const auto windowsBefore = shell.windows.size();
  ASSERT_TRUE(bar->selectWindow(*keptInfo));
  bar->chooseDisplayTarget();
  EXPECT_EQ(shell.previewOnAllDisplaysCalls, 1);
  // The condition never holds, so this runs the event loop for its full half second and gives an
  // abandoned result time to arrive.
  spinUntil([] { return false; }, 0.5);
  // Two is the count from the earlier checks: an abandoned one sends no signal, highlights nothing
  // and leaves the window list alone.
  EXPECT_EQ(revalidated.size(), 2);
  EXPECT_EQ(shell.highlights.size(), 1u);
  EXPECT_EQ(shell.windows.size(), windowsBefore);
}

// The restorer is declared first, so it is constructed before the default source changes and
// destroyed after both test sources are unloaded. Moving it below them would reverse that order.
struct ControlBarMicrophoneTest : ControlBarTest {
  test::DefaultSourceRestorer restoreDefault;
  test::PulseModule first{test::sineSourceArguments("qf_bar_first", 440)};
  test::PulseModule second{test::sineSourceArguments("qf_bar_second", 880)};
  void SetUp() override {
    ASSERT_TRUE(first.isLoaded());
    ASSERT_TRUE(second.isLoaded());
    test::setDefaultSource("qf_bar_first");
  }
  // Null when no microphone has that name, which the tests also use to wait for a source to appear
  // or vanish.
  const CaptureDeviceInfo* microphoneNamed(const std::string& name) {
    for (const auto& device : devices->availableMicrophones())
      if (device.localizedName == name) return &device;
    return nullptr;
  }
};

TEST_F(ControlBarMicrophoneTest, SystemDefaultRowThenAnExplicitChoiceThatIsUnplugged) {
  makeBar();
  ASSERT_TRUE(spinUntil([&] { return microphoneNamed("qf_bar_second") != nullptr; }, 5));
  auto* button = find<ControlBarButton>(bar.get(), "quillframe.input.microphone-picker");
  Popover* popover = openPopover(button);
  ASSERT_NE(popover, nullptr);
  auto* systemDefault = find<PopoverMenuButtonRow>(popover, "quillframe.input.microphone.system-default");
  ASSERT_NE(systemDefault, nullptr);
  EXPECT_TRUE(systemDefault->isSelected());
  EXPECT_EQ(systemDefault->title(), "System Default (qf_bar_first)");
  EXPECT_EQ(accessibleValue(systemDefault), "Selected");
  // Copied, because the ID is needed again after the device has been unplugged and left the list.
  const CaptureDeviceInfo secondDevice = *microphoneNamed("qf_bar_second");
  const std::string rowID = "quillframe.input.microphone.device." + accessibilityIdentifierToken(secondDevice.uniqueID);
  auto* secondRow = find<PopoverMenuButtonRow>(popover, rowID.c_str());
  ASSERT_NE(secondRow, nullptr);
  EXPECT_FALSE(secondRow->isSelected());
  EXPECT_EQ(find(popover, "quillframe.input.microphone.saved-unavailable"), nullptr);

  // Choosing the second microphone closes the popover and marks its row only.
  QTest::mouseClick(secondRow, Qt::LeftButton, {}, secondRow->rect().center());
  ASSERT_TRUE(spinUntil([&] { return !button->isPopoverPresented(); }, 5));
  ASSERT_TRUE(devices->selectedMicrophone());
  EXPECT_EQ(devices->selectedMicrophone()->uniqueID, secondDevice.uniqueID);
  EXPECT_EQ(accessibleValue(button).toStdString(), "qf_bar_second selected");
  // The contents are built anew at each opening, so rows found earlier must not be used again;
  // they are looked up in the new popover.
  popover = openPopover(button);
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(find<PopoverMenuButtonRow>(popover, rowID.c_str())->isSelected());
  EXPECT_FALSE(find<PopoverMenuButtonRow>(popover, "quillframe.input.microphone.system-default")->isSelected());
  button->closePopover();
  ASSERT_TRUE(spinUntil([&] { return !button->isPopoverPresented(); }, 5));

  // Unplugged: no row is marked and the notice names the microphone in use.
  second.unload();
  // Waits for both halves of the change: the device has left the list and another microphone has
  // taken its place. The notice names that replacement, so checking earlier could find none.
  ASSERT_TRUE(spinUntil([&] {
    devices->refreshDevices();
    return microphoneNamed("qf_bar_second") == nullptr && devices->selectedMicrophone().has_value();
  }, 10));
  popover = openPopover(button);
  ASSERT_NE(popover, nullptr);
  auto* notice = find<QLabel>(popover, "quillframe.input.microphone.saved-unavailable");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text().toStdString(),
            "Your chosen microphone isn't connected. Using " + devices->selectedMicrophone()->localizedName + " for now.");
  // The system default row stays unmarked too: the saved choice is still the explicit one, even
  // though another microphone stands in for it.
  for (auto* row : popover->findChildren<PopoverMenuButtonRow*>()) EXPECT_FALSE(row->isSelected()) << row->title();

  // "No Microphone" turns the microphone off and keeps the device choice.
  auto* off = find<PopoverMenuButtonRow>(popover, "quillframe.input.microphone.off");
  QTest::mouseClick(off, Qt::LeftButton, {}, off->rect().center());
  EXPECT_FALSE(controls.microphone);
  // On or off and which device are kept apart, so turning the microphone on again can return to
  // the same choice.
  EXPECT_EQ(devices->explicitMicrophoneUniqueID(), secondDevice.uniqueID);
}

TEST_F(ControlBarTest, CameraPickerRowsPreviewAndTheOffRow) {
  makeBar();
  ASSERT_EQ(devices->availableCameras().size(), 2u);
  auto* button = find<ControlBarButton>(bar.get(), "quillframe.input.camera-picker");
  Popover* popover = openPopover(button);
  ASSERT_NE(popover, nullptr);
  const auto cameras = standInCameras();
  const std::string firstID = "quillframe.input.camera.device." + accessibilityIdentifierToken(cameras[0].uniqueID);
  const std::string secondID = "quillframe.input.camera.device." + accessibilityIdentifierToken(cameras[1].uniqueID);
  // Row identifiers are made from the unique ID and not from the name, which is the same for both
  // cameras.
  EXPECT_NE(firstID, secondID) << "two cameras of one name keep apart";
  EXPECT_TRUE(find<PopoverMenuButtonRow>(popover, "quillframe.input.camera.off")->isSelected());
  auto* preview = find<PopoverMenuButtonRow>(popover, "quillframe.input.camera-preview");
  EXPECT_EQ(accessibleValue(preview), "Hidden");
  auto* row = find<PopoverMenuButtonRow>(popover, secondID.c_str());
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  ASSERT_TRUE(spinUntil([&] { return !button->isPopoverPresented(); }, 5));
  ASSERT_EQ(controls.cameraSelections.size(), 1u);
  EXPECT_EQ(controls.cameraSelections[0], cameras[1].uniqueID);

  // While recording the preview row is disabled: pressing it does nothing.
  shell.previewVisible = true;
  controls.recording = true;
  popover = openPopover(button);
  preview = find<PopoverMenuButtonRow>(popover, "quillframe.input.camera-preview");
  EXPECT_FALSE(preview->isEnabled());
  EXPECT_EQ(accessibleValue(preview), "Visible");
  QTest::mouseClick(preview, Qt::LeftButton, {}, preview->rect().center());
  EXPECT_EQ(shell.previewToggles, 0);
}

TEST_F(ControlBarTest, SettingsPopoverKeyCaptureSwitchesAndTheTypingWarning) {
  makeBar();
  auto* button = find<ControlBarButton>(bar.get(), "quillframe.settings.open");
  Popover* popover = openPopover(button);
  ASSERT_NE(popover, nullptr);
  // Captures `popover` by reference, so after the variable is assigned again the same helper
  // searches the newly opened popover.
  auto rowTitled = [&](const std::string& title) -> PopoverMenuButtonRow* {
    for (auto* row : popover->findChildren<PopoverMenuButtonRow*>())
      if (row->title() == title) return row;
    return nullptr;
  };
  auto* shortcuts = rowTitled("Capture Shortcuts");
  auto* typing = rowTitled("Capture Typing (Sensitive)");
  ASSERT_TRUE(shortcuts && typing);
  EXPECT_FALSE(shortcuts->isSelected()) << "shortcuts-only capture is off until asked for";
  EXPECT_FALSE(typing->isEnabled());
  auto* warning = find<QLabel>(popover, "quillframe.settings.capture-typing.warning");
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(warning->text().contains("passwords"));

  // Granted at once: capture turns on and the popover stays open.
  QTest::mouseClick(shortcuts, Qt::LeftButton, {}, shortcuts->rect().center());
  EXPECT_TRUE(controls.keystrokes);
  EXPECT_TRUE(button->isPopoverPresented());
  controls.typing = true;
  // Turning shortcuts off clears typing capture too.
  QTest::mouseClick(shortcuts, Qt::LeftButton, {}, shortcuts->rect().center());
  EXPECT_FALSE(controls.keystrokes);
  EXPECT_FALSE(controls.typing);
  EXPECT_EQ(shell.inputMonitoringCancels, 1);

  // A grant that arrives later turns capture on.
  shell.inputMonitoringGrantedAtOnce = false;
  // Without an immediate grant the click only leaves a callback with the shell, and capture stays
  // off until that callback runs.
  QTest::mouseClick(shortcuts, Qt::LeftButton, {}, shortcuts->rect().center());
  EXPECT_FALSE(controls.keystrokes);
  ASSERT_TRUE(shell.pendingGrant);
  shell.pendingGrant();
  EXPECT_TRUE(controls.keystrokes);

  // Preferences closes the popover and opens the settings window.
  auto* preferences = rowTitled("Preferences...");
  QTest::mouseClick(preferences, Qt::LeftButton, {}, preferences->rect().center());
  EXPECT_EQ(shell.settingsShows, 1);
  EXPECT_TRUE(spinUntil([&] { return !button->isPopoverPresented(); }, 5));

  // Without the keyboard feature the two rows are gone.
  shell.keyboardFeature = false;
  popover = openPopover(button);
  EXPECT_EQ(rowTitled("Capture Shortcuts"), nullptr);
  EXPECT_EQ(rowTitled("Capture Typing (Sensitive)"), nullptr);
}

TEST_F(ControlBarTest, LookPickerHoldsTheOneTimeChoice) {
  // Saved before the bar is made, so the picker finds it as its third entry after the default and
  // the built-in look.
  auto saved = looks.create("Bold", LookSettings{});
  ASSERT_TRUE(saved);
  makeBar();
  auto* button = find<ControlBarButton>(bar.get(), "quillframe.settings.open");
  Popover* popover = openPopover(button);
  auto* picker = find<QComboBox>(popover, "recording.lookOverride");
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->itemText(0).toStdString(), "Default \u00b7 " + looks.defaultLook().name);
  EXPECT_EQ(picker->itemText(1), "Quillframe Default");
  EXPECT_EQ(picker->itemText(2), "Bold");
  // Changing the index in code goes through the same handler as a choice by the user, so the
  // controls are updated at once.
  picker->setCurrentIndex(2);
  EXPECT_EQ(controls.lookID, saved->id);
  picker->setCurrentIndex(1);
  EXPECT_EQ(controls.lookID, SavedLook::builtInDefaultID());
  // Entry 0 clears the override, leaving the recording to follow the default look, whereas entry 1
  // stores the built-in look's ID as an explicit choice. The two stay distinct even if the default
  // happens to be the built-in look.
  picker->setCurrentIndex(0);
  EXPECT_FALSE(controls.lookID.has_value());
}

}  // namespace
}  // namespace qf
