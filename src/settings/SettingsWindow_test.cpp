// The settings window as a user meets it: a real window on the test display, over the
// application's settings store (in a temporary defaults file) and its permission coordinator
// reading the test session.
#include "settings/SettingsWindow.h"

#include "app/AppPermissionCoordinator.h"
#include "app/AppSettingsPreferences.h"
#include "app/AppSettingsServices.h"
#include "app/SettingsManager.h"
#include "settings/ChoiceChip.h"
#include "settings/TabChip.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace qf {
namespace {

// Builds the window over real settings objects and a temporary defaults file, so a test can store
// a value, open the window, click, and read the result back from the defaults. Permission help,
// issue reports and exports are recorded in members instead of being carried out.
class SettingsWindowTest : public ::testing::Test {
protected:
  SettingsWindowTest() {
    // A camera node that cannot be opened: the session has no usable camera.
    std::filesystem::create_directory(dir / "dev");
    // The link's target is never created, so the folder lists a video0 entry whose opening fails.
    // That makes the camera's status the same on machines with and without a camera.
    std::filesystem::create_symlink(dir / "missing", dir / "dev" / "video0");
    // Only the video folder is redirected; the other sources keep their defaults and read the test
    // session.
    coordinator = std::make_unique<AppPermissionCoordinator>(
        defaults, reporting,
        std::make_shared<SessionPermissionProbe>(SessionPermissionProbe::Sources{.videoDeviceFolder = (dir / "dev").string()}));
    // Connected before any window exists, so a help request made by a click cannot be missed.
    QObject::connect(coordinator.get(), &AppPermissionCoordinator::helpRequested,
                     [this](const QString& type, const QString& text) { help.emplace_back(type, text); });
    AppSettingsServices::Actions actions;
    // Counting the calls lets a test check that one click leads to exactly one action.
    actions.presentIssueReport = [this] { ++issueReports; };
    actions.exportDiagnostics = [this] { ++diagnosticsExports; };
    // The version and build given here are the ones expected later in the footer and in the copied
    // diagnostics.
    services = std::make_unique<AppSettingsServices>(
        coordinator.get(), std::move(actions), Bundle{Json{{"applicationVersion", "0.1.0"}, {"buildNumber", "42"}}});
  }
  // The destructor's body runs before the members are destroyed, so the window goes while the
  // preferences and services it refers to still exist.
  ~SettingsWindowTest() override { delete host; }

  // A host like the application's: a plain window whose layout holds the content.
  SettingsWindow& open() {
    // Opening again replaces the earlier window. Widget pointers found before this call are
    // dangling afterwards and must be looked up anew.
    delete host;
    host = new QWidget(nullptr, Qt::Window);
    host->setWindowTitle(QStringLiteral("Quillframe Settings"));
    // Smaller than the minimum in both directions, so a window later seen at 680 x 420 or more got
    // that size from its content.
    host->resize(500, 400);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new SettingsWindow(preferences, *services);
    // The layout belongs to the host, so adding the content makes the host its parent and deleting
    // the host deletes it as well.
    layout->addWidget(content);
    host->show();
    // The remembered size is applied to a window that is really on screen, and the clicks need one
    // too, so the tests go on only once it is exposed.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host));
    return *content;
  }

  template <class T = QWidget>
  T* find(const char* name) {
    // Searches the whole tree below the host by object name. It gives null when no window is open,
    // when no widget has the name, or when the widget found is of another type than T.
    return host ? host->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
  // A failed ASSERT leaves only this helper, not the calling test, so the test goes on with the
  // click not made.
  void click(QWidget* widget, Qt::KeyboardModifiers modifiers = {}) {
    ASSERT_TRUE(widget);
    // A control added to a shown page is shown from the event loop.
    ASSERT_TRUE(test::spinUntil([&] { return widget->isVisible(); }, 5)) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, modifiers, widget->rect().center());
  }
  // A missing label gives "(none)", which makes a comparison fail with a readable message instead
  // of a crash.
  std::string labelText(const char* name) {
    auto* label = find<QLabel>(name);
    return label ? label->text().toStdString() : "(none)";
  }

  // The order of these members matters: each is built from ones above it and destroyed before
  // them. The folder therefore outlives the defaults file inside it, and the services go before
  // the coordinator they point to.
  test::TempDir dir;
  UserDefaults defaults{dir / "defaults.ini"};
  AppReporting reporting;
  SettingsManager settings{defaults};
  AppSettingsPreferences preferences{settings};
  std::unique_ptr<AppPermissionCoordinator> coordinator;
  std::unique_ptr<AppSettingsServices> services;
  std::vector<std::pair<QString, QString>> help;
  int issueReports = 0;
  int diagnosticsExports = 0;
  QWidget* host = nullptr;
};

// Covers the round trip of the selected tab: an empty store opens General, a click is stored at
// once, and a new window reads it back.
TEST_F(SettingsWindowTest, OpensOnTheRememberedTabAndRemembersTheUsersChoice) {
  SettingsWindow* window = &open();
  EXPECT_EQ(window->selectedTab(), SettingsTab::general);
  EXPECT_TRUE(find<TabChip>("settings.tab.general")->selected());
  // A control that belongs to the General page, so its presence shows that the page was built and
  // not just the chip lit.
  EXPECT_TRUE(find("settings.general.cameraOnLaunchToggle"));

  click(find("settings.tab.recording"));
  EXPECT_EQ(window->selectedTab(), SettingsTab::recording);
  // Read while the window is still open: the choice is written on the click, not on closing.
  EXPECT_EQ(defaults.stringValue("settings.lastSelectedTab"), "recording");
  EXPECT_TRUE(find<TabChip>("settings.tab.recording")->selected());
  EXPECT_FALSE(find<TabChip>("settings.tab.general")->selected());
  // An ASSERT, because the rest of the test relies on the Recording page having replaced the
  // General one.
  ASSERT_TRUE(find("settings.recording.frameRate.fps30"));

  // Closing only hides the host; the next open() deletes it and builds new content from the stored
  // values.
  host->close();
  window = &open();
  EXPECT_EQ(window->selectedTab(), SettingsTab::recording);
  EXPECT_TRUE(find("settings.recording.frameRate.fps30"));

  // A stored text that names no tab opens General and is left as it is.
  defaults.setString("settings.lastSelectedTab", "advanced");
  // Opening must not write the fallback back: the stored text is still "advanced" after General
  // was shown.
  window = &open();
  EXPECT_EQ(window->selectedTab(), SettingsTab::general);
  EXPECT_EQ(defaults.stringValue("settings.lastSelectedTab"), "advanced");
}

// Follows the size in both directions, from the store to the window on opening and from the window
// to the store on resizing.
TEST_F(SettingsWindowTest, TheWindowOpensAtTheStoredSizeRaisedToItsMinimumAndRemembersResizes) {
  defaults.setDouble("settings.windowWidth", 500);
  defaults.setDouble("settings.windowHeight", 300);
  open();
  // The window system applies a resize in its own time, so the size is waited for rather than read
  // straight after opening.
  ASSERT_TRUE(test::spinUntil([&] { return host->size() == QSize(680, 420); }, 5)) << host->width() << "x" << host->height();

  host->resize(800, 600);
  // Waiting on the width is enough: the height is expected to be stored along with it and is read
  // right after.
  ASSERT_TRUE(test::spinUntil([&] { return defaults.doubleValue("settings.windowWidth") == 800.0; }, 5));
  EXPECT_EQ(defaults.doubleValue("settings.windowHeight"), 600.0);

  // Another window of the application resizing changes nothing.
  QWidget other;
  other.resize(300, 200);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  other.resize(350, 250);
  // Nothing can be waited for when nothing should happen, so the test gives a wrongly stored size
  // time to arrive before checking.
  test::spinFor(0.3);
  EXPECT_EQ(defaults.doubleValue("settings.windowWidth"), 800.0);

  // Reopened, the window comes back at the size it was left at.
  open();
  // 800 x 600 is above the minimum, so it comes back unchanged.
  EXPECT_TRUE(test::spinUntil([&] { return host->size() == QSize(800, 600); }, 5)) << host->width() << "x" << host->height();
}

// Moves three recording settings off their defaults, then shows that a plain restore on another
// tab leaves them alone while a restore with Shift resets them.
TEST_F(SettingsWindowTest, RecordingChipsStoreTheirValuesAndShiftResetsEveryTab) {
  defaults.setString("settings.lastSelectedTab", "recording");
  defaults.setString("cursorDetailLevel", "Maximum");
  open();
  // A stored highest level lights no chip but is explained.
  EXPECT_FALSE(find<ChoiceChip>("settings.recording.cursorDetail.Standard")->current());
  // Had "Maximum" been treated as unknown, the fallback "Enhanced" would light this chip.
  EXPECT_FALSE(find<ChoiceChip>("settings.recording.cursorDetail.Enhanced")->current());
  EXPECT_TRUE(find<ChoiceChip>("settings.recording.frameRate.auto")->current());

  click(find("settings.recording.frameRate.fps30"));
  // The chip stores the text itself, in the same form that the recording model reads back.
  EXPECT_EQ(defaults.stringValue("preferredFrameRateMode"), "fps30");
  EXPECT_TRUE(find<ChoiceChip>("settings.recording.frameRate.fps30")->current());
  EXPECT_FALSE(find<ChoiceChip>("settings.recording.frameRate.auto")->current());
  bool explained = false;
  // The explanation is looked for by its text among the visible labels, so a leftover label from
  // an earlier state does not count.
  for (auto* label : host->findChildren<QLabel*>())
    explained |= label->isVisible() && label->text() == "Standard frame rate (balanced performance)";
  EXPECT_TRUE(explained);
  click(find("settings.recording.cursorDetail.Standard"));
  EXPECT_EQ(defaults.stringValue("cursorDetailLevel"), "Standard");
  click(find("settings.recording.cameraPreviewDuringRecordingToggle"));
  EXPECT_EQ(defaults.boolValue("showCameraPreviewDuringRecording"), false);

  // Restore Defaults on Permissions resets nothing; with Shift held it resets every tab.
  click(find("settings.tab.permissions"));
  // The footer stays when the page changes, so this pointer remains valid through the rest of the
  // test.
  auto* restore = find<QPushButton>("settings.footer.restoreDefaultsButton");
  EXPECT_EQ(restore->text(), "Restore Defaults\u2026");
  click(restore);
  // The frame rate was set on the Recording tab, so a restore of the shown Permissions tab must
  // keep fps30.
  EXPECT_EQ(defaults.stringValue("preferredFrameRateMode"), "fps30");
  // The key event passes the application-wide filter that tracks Shift, and the button's text
  // follows within the same call, so no waiting is needed.
  QTest::keyPress(host, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(restore->text(), "Reset All\u2026");
  // The click must carry Shift itself: mouse events are read for modifiers too, and a plain click
  // would report Shift as released before the button acts.
  click(restore, Qt::ShiftModifier);
  QTest::keyRelease(host, Qt::Key_Shift);
  EXPECT_EQ(restore->text(), "Restore Defaults\u2026");
  // These three settings belong to a tab that is not shown, which is what sets "Reset All…" apart
  // from the plain restore.
  EXPECT_EQ(defaults.stringValue("preferredFrameRateMode"), "auto");
  EXPECT_EQ(defaults.stringValue("cursorDetailLevel"), "Enhanced");
  EXPECT_EQ(defaults.boolValue("showCameraPreviewDuringRecording"), true);
}

// Checks the copied line and the short confirmation, from the moment of the click until the footer
// returns to normal.
TEST_F(SettingsWindowTest, CopyDiagnosticsPutsOneLineOnTheClipboardAndConfirmsForAWhile) {
  SettingsWindow& window = open();
  auto* copy = find<QPushButton>("settings.footer.copyDiagnosticsButton");
  click(copy);
  const std::string text = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(^Quillframe \S+\(\S+\) • .+ \| FrameRate=auto \| Cursor=Enhanced \| DevMode=off$)")))
      << text;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // values are those the fixture's bundle supplies.
  EXPECT_EQ(text.rfind("Quillframe 0.1.0(42) \u2022 ", 0), 0u) << text;
  EXPECT_EQ(copy->text(), "Copied");
  // The button is disabled while it reads "Copied", so a user cannot copy again until the
  // confirmation ends.
  EXPECT_FALSE(copy->isEnabled());
  EXPECT_TRUE(find("settings.footer.copiedNote")->isVisible());
  EXPECT_EQ(labelText("settings.footer.version"), "Version 0.1.0 (42)");
  // The confirmation lasts 1200 ms, well inside the 5 seconds allowed. The button and note are
  // checked only after the flag has cleared.
  ASSERT_TRUE(test::spinUntil([&] { return !window.copiedDiagnostics(); }, 5));
  EXPECT_EQ(copy->text(), "Copy Diagnostics");
  EXPECT_TRUE(copy->isEnabled());
  EXPECT_FALSE(find("settings.footer.copiedNote")->isVisible());
}

// Both toggles start on, so one click each must store false. The developer mode part then checks
// that the badge, the reveal button and the diagnostics line agree.
TEST_F(SettingsWindowTest, GeneralTabWritesItsPreferencesAndRevealsDeveloperMode) {
  SettingsWindow& window = open();
  // The badge exists from the start and is merely hidden; the lookup would give null if it were
  // created on demand.
  EXPECT_FALSE(find("settings.devModeBadge")->isVisible());
  click(find("settings.general.timelineHoverPreviewToggle"));
  EXPECT_EQ(defaults.boolValue("editor.timelineHoverPreviewEnabled"), false);
  click(find("settings.general.cameraOnLaunchToggle"));
  EXPECT_EQ(defaults.boolValue("showCameraOnLaunch"), false);
  click(find("settings.general.reportIssueButton"));
  click(find("settings.general.saveDiagnosticsButton"));
  // Checked together after both clicks, which also shows that neither button triggers the other's
  // action.
  EXPECT_EQ(issueReports, 1);
  EXPECT_EQ(diagnosticsExports, 1);

  click(find("settings.general.revealAdvancedButton"));
  EXPECT_EQ(defaults.boolValue("developerModeEnabled"), true);
  // Once developer mode is on the button is hidden but stays in the page, so looking it up by name
  // still works.
  EXPECT_FALSE(find("settings.general.revealAdvancedButton")->isVisible());
  auto* badge = find<QLabel>("settings.devModeBadge");
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(badge->text(), "DEV MODE");
  // In the top-trailing corner, over the end of the tab bar.
  EXPECT_LE(window.width() - badge->geometry().right(), 12);
  // The geometry is relative to the badge's parent, so a value of at most 12 keeps it near the top
  // edge.
  EXPECT_LE(badge->geometry().top(), 12);
  EXPECT_NE(window.diagnosticsSummary().find("DevMode=on"), std::string::npos);

  // Restoring the tab's defaults turns both toggles back on and leaves developer mode alone.
  click(find("settings.footer.restoreDefaultsButton"));
  EXPECT_EQ(defaults.boolValue("showCameraOnLaunch"), true);
  EXPECT_EQ(defaults.boolValue("editor.timelineHoverPreviewEnabled"), true);
  // Developer mode is revealed from this tab but is not one of the defaults that the tab restores.
  EXPECT_EQ(defaults.boolValue("developerModeEnabled"), true);
  EXPECT_FALSE(find("settings.general.revealAdvancedButton")->isVisible());
}

// Uses the test session's real grants for the screen and accessibility, and the fixture's broken
// camera for the case that needs help.
TEST_F(SettingsWindowTest, PermissionsShowTheSessionsGrantsAndHowToFixTheCamera) {
  defaults.setString("settings.lastSelectedTab", "permissions");
  open();
  // A status is a label when there is nothing to do and a button when there is. Looking it up on
  // each call also means the lambda does not rely on one widget surviving a change of status.
  const auto statusText = [&](const char* name) {
    auto* widget = find(name);
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
    return std::string("(none)");
  };
  // Probing the session takes a while, so up to 60 seconds are allowed, and both statuses must be
  // right at the same moment. Matching the end of "Granted" leaves room for a mark in front of it.
  ASSERT_TRUE(test::spinUntil([&] {
    return statusText("settings.permissions.camera.status") == "How to Fix\u2026" &&
           statusText("settings.permissions.screenRecording.status").ends_with("Granted");
  }, 60)) << statusText("settings.permissions.camera.status") << " / " << statusText("settings.permissions.screenRecording.status");
  EXPECT_TRUE(statusText("settings.permissions.accessibility.status").ends_with("Granted"));
  bool noted = false;
  // The note has no name to look up here, so its full text is searched for.
  for (auto* label : host->findChildren<QLabel*>())
    noted |= label->text() == "Screen capture and pointer tracking come with your X11 session. Camera and Microphone are optional.";
  EXPECT_TRUE(noted);

  click(find("settings.permissions.camera.status"));
  // An ASSERT, because the next lines read the first entry and would go out of range on an empty
  // list.
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].first, "Camera");
  EXPECT_TRUE(help[0].second.contains("/dev/video"));
}

// Every text of every page is whole at the smallest window size: no label or button is narrower
// than its text, and none reaches past the window. QF_SETTINGS_SCREENSHOTS names a folder for a
// picture of each page.
TEST_F(SettingsWindowTest, EveryTextIsWholeOnEveryTabAtTheSmallestSize) {
  // Turns the badge on, so that it is measured along with the other labels.
  settings.setDeveloperModeEnabled(true);
  // A stored 1 is positive and therefore usable, so it is raised to the minimum. A 0 would count
  // as nothing stored and would not force the smallest size.
  defaults.setDouble("settings.windowWidth", 1);
  defaults.setDouble("settings.windowHeight", 1);
  open();
  ASSERT_TRUE(test::spinUntil([&] { return host->size() == QSize(680, 420); }, 5));
  const char* folder = std::getenv("QF_SETTINGS_SCREENSHOTS");
  for (const char* tab : {"general", "recording", "permissions"}) {
    click(find((std::string("settings.tab.") + tab).c_str()));
    // The permissions page gets longer because its statuses arrive later and can change the texts
    // being measured.
    test::spinFor(tab == std::string("permissions") ? 2 : 0.3);
    const QRect inside = host->rect();
    for (auto* widget : host->findChildren<QWidget*>()) {
      // Hidden widgets are passed over, since their geometry need not have been laid out.
      if (!widget->isVisibleTo(host)) continue;
      // Mapped into the host's coordinates, because a widget's own position is relative to its
      // parent and could not be compared with the window.
      const QRect box(widget->mapTo(host, QPoint(0, 0)), widget->size());
      QString text;
      int needed = 0;
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->text();
        // A wrapping label may be narrower than its text, so its width is not checked; it must be
        // tall enough for the lines it needs at its present width.
        needed = label->wordWrap() ? 0 : label->sizeHint().width();
        if (label->wordWrap() && !text.isEmpty()) {
          EXPECT_GE(label->height(), label->heightForWidth(label->width())) << tab << ": " << text.toStdString();
        }
      } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
        // The size hint includes the button's margins, so a button passes only if its text fits
        // with them.
        needed = button->sizeHint().width();
      } else {
        continue;
      }
      // A label or button without text has nothing to cut off.
      if (text.isEmpty()) continue;
      EXPECT_GE(widget->width(), needed) << tab << ": " << text.toStdString();
      EXPECT_TRUE(inside.contains(box)) << tab << ": " << text.toStdString();
    }
    // Grabs the whole screen rather than just the window, giving for example settings-general.png.
    // Without the variable no picture is taken.
    if (folder) QGuiApplication::primaryScreen()->grabWindow(0).save(QString("%1/settings-%2.png").arg(folder, tab));
  }
}

}  // namespace
}  // namespace qf
