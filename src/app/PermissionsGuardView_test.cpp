// The permission guard as a real window under the test display, over the real permission
// coordinator: a session that offers nothing (no display, no sound server, no camera) and the test
// session that offers screen capture and the pointer.
#include "app/PermissionsGuardView.h"

#include "app/PermissionProbe.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qf {
namespace {

using Type = PermissionRequirement::PermissionType;
using Control = PermissionsGuardView::TrailingControl;
using Kind = ScreenRecordingSetupStep::Kind;

// The decision is a static function of type, status and prompt flag, so the table runs without a
// window or coordinator. The flag changes the answer for denied accessibility alone: false gives
// grantAccess, true gives openSettings. The screen recording and microphone rows that set it to
// true show that it has no effect there.
TEST(PermissionsGuardView, EachRowOffersTheOneActionThatMovesItsPermissionForward) {
  struct Case {
    Type type;
    PermissionStatus status;
    bool promptShown;
    Control control;
  } cases[] = {
      {Type::screenRecording, PermissionStatus::denied, false, Control::setupActions},
      {Type::screenRecording, PermissionStatus::notDetermined, true, Control::setupActions},
      {Type::screenRecording, PermissionStatus::granted, false, Control::grantedBadge},
      {Type::accessibility, PermissionStatus::denied, false, Control::grantAccess},
      {Type::accessibility, PermissionStatus::denied, true, Control::openSettings},
      {Type::accessibility, PermissionStatus::granted, false, Control::grantedBadge},
      {Type::microphone, PermissionStatus::notDetermined, true, Control::grantAccess},
      {Type::microphone, PermissionStatus::denied, false, Control::openSettings},
      {Type::camera, PermissionStatus::unavailable, false, Control::openSettings},
      {Type::camera, PermissionStatus::granted, false, Control::grantedBadge},
  };
  // The failure text carries the row's identifier base, status and flag, because the loop's line
  // number is the same for each case.
  for (const auto& c : cases)
    EXPECT_EQ(PermissionsGuardView::trailingControlFor(c.type, c.status, c.promptShown), c.control)
        << PermissionsGuardView::identifierBase(c.type) << " " << toString(c.status) << " prompt=" << c.promptShown;
}

// Guidance exists only while the step is awaitingToggle. There the first flag picks the opening
// line (false: log in to another session, true: restart), and the second flag appends a "Still not
// working?" line, so {false, true} gives two lines where {false, false} gives one.
TEST(PermissionsGuardView, ScreenRecordingGuidanceFollowsTheSetupStep) {
  struct Case {
    ScreenRecordingSetupStep step;
    std::size_t lines;
    // Just the start of the first line, so the rest of the wording can change without breaking the
    // test. The cases with 0 lines leave it empty, and it is not looked at.
    const char* first;
  } cases[] = {
      {{Kind::needsRequest}, 0, ""},
      {{Kind::granted}, 0, ""},
      {{Kind::awaitingToggle, false, false}, 1, "Log in to an X11"},
      {{Kind::awaitingToggle, true, false}, 1, "Screen Recording looks available now. Restart Quillframe"},
      {{Kind::awaitingToggle, false, true}, 2, "Log in to an X11"},
  };
  for (const auto& c : cases) {
    const auto lines = PermissionsGuardView::setupGuidance(c.step);
    // This has to be an ASSERT: the checks below index lines[0] and lines[1], which would be out
    // of range if the count were wrong.
    ASSERT_EQ(lines.size(), c.lines) << c.step.text();
    // rfind with position 0 can match only at index 0, so this is a starts-with test; text found
    // later in the line gives npos.
    if (c.lines) { EXPECT_EQ(lines[0].rfind(c.first, 0), 0u) << lines[0]; }
    if (c.lines == 2) { EXPECT_EQ(lines[1].rfind("Still not working?", 0), 0u) << lines[1]; }
  }
}

// Records reported events in order. The capture callback holds this object's address, so a Reports
// must stay in place and outlive the AppReporting it hands out.
struct Reports {
  std::vector<std::pair<std::string, Json>> events;
  AppReporting reporting() {
    AppReporting r;
    r.capture = [this](const std::string& name, const Json& p) { events.emplace_back(name, p); };
    return r;
  }
};

// The visible button with this identifier, once the window has redrawn (rows are rebuilt when
// the coordinator's state changes and shown from the event loop).
QPushButton* buttonNamed(QWidget& window, const char* identifier, double waitSeconds = 5) {
  QPushButton* found = nullptr;
  test::spinUntil(
      [&] {
        // Several buttons can carry the same name around a rebuild, so hidden ones are skipped and
        // the last visible one wins. The pointer is good only until the next rebuild; look the
        // button up again after letting the event loop run for a state change.
        for (auto* candidate : window.findChildren<QPushButton*>(QString::fromLatin1(identifier)))
          if (candidate->isVisible()) found = candidate;
        return found != nullptr;
      },
      waitSeconds);
  // Null after a timeout, which callers use both to fail a test and to prove that a button is
  // absent.
  return found;
}

// Gives an empty string when the label is missing, so a comparison fails with readable text
// instead of dereferencing null.
QString footerText(QWidget& window) {
  auto* label = window.findChild<QLabel*>(QStringLiteral("quillframe.permissions.status"));
  return label ? label->text() : QString();
}

// Follows one window from show to hide: the opening report, the settled statuses, a click on two
// rows, then the end of polling. The steps build on each other, since the accessibility button
// changes only after its first click and the help list is checked after both clicks.
TEST(PermissionsGuardView, AnUnreachableSessionShowsWhatIsMissingAndEachButtonAsksTheCoordinator) {
  test::TempDir dir;
  test::LogCapture log;
  UserDefaults defaults(dir / "defaults.ini");
  Reports reports;
  const AppReporting reporting = reports.reporting();
  // Each source points at something absent: a display number with no server, a socket path that
  // does not exist and a temporary folder without video devices. Only the probe sees these; the
  // guard window itself still opens on the test display.
  AppPermissionCoordinator coordinator(
      defaults, reporting,
      std::make_shared<SessionPermissionProbe>(SessionPermissionProbe::Sources{
          .displayName = ":4242", .pulseServer = "unix:" + (dir / "no-pulse").string(), .videoDeviceFolder = dir.path().string()}));
  // Keeps the help requests in order, so the check near the end proves one request per click,
  // Accessibility before Microphone.
  std::vector<QString> help;
  QObject::connect(&coordinator, &AppPermissionCoordinator::helpRequested,
                   [&](const QString& type, const QString&) { help.push_back(type); });
  // The guard keeps references to the coordinator and the reporting, so it is declared after both
  // and destroyed before them.
  PermissionsGuardView guard(coordinator, reporting, permissionRequirements());
  guard.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&guard));
  EXPECT_EQ(guard.size(), QSize(580, 600));
  EXPECT_EQ(guard.objectName(), "quillframe.panel.permissions");
  // Guards the index below; the opening report must be the first event captured since the
  // coordinator was built.
  ASSERT_FALSE(reports.events.empty());
  EXPECT_EQ(reports.events[0], (std::pair<std::string, Json>{"permissions_view_opened", {{"essential_granted", false}}}));
  EXPECT_TRUE(coordinator.highFrequencyPollingActive());
  // The footer and button texts depend on the probed status, so wait until it settles on denied.
  // The limit is generous because this waits for a result, not for a fixed delay.
  ASSERT_TRUE(test::spinUntil([&] { return coordinator.accessibilityStatus() == PermissionStatus::denied; }, 60));
  EXPECT_EQ(footerText(guard), "Waiting for Screen Recording and Accessibility...");

  // Screen recording never requested: one "Grant Access", labelled for assistive technology.
  auto* screen = buttonNamed(guard, "quillframe.permission.screen-recording.action");
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->text(), "Grant Access");
  // Several rows can read "Grant Access", so the accessible name adds which permission the button
  // belongs to.
  EXPECT_EQ(screen->accessibleName(), "Grant Screen Recording Access");

  // Accessibility: "Grant Access" until the request was made once, then the red "Open Settings".
  auto* accessibility = buttonNamed(guard, "quillframe.permission.accessibility.action");
  ASSERT_TRUE(accessibility);
  EXPECT_EQ(accessibility->text(), "Grant Access");
  EXPECT_EQ(accessibility->accessibleName(), "Grant Accessibility Access");
  // Drops the opening report, so that events[0] is the one caused by the click.
  reports.events.clear();
  QTest::mouseClick(accessibility, Qt::LeftButton);
  // There is no wait after the click: the report must be sent while the click is being handled.
  ASSERT_FALSE(reports.events.empty());
  EXPECT_EQ(reports.events[0], (std::pair<std::string, Json>{"permission_action", {{"action", "grant_access"}, {"type", "Accessibility"}}}));
  ASSERT_TRUE(test::spinUntil([&] {
    // The state change rebuilds the row, so the button is looked up afresh on each pass instead of
    // reusing the earlier pointer. The short 0.2 second limit lets the outer wait keep control.
    auto* b = buttonNamed(guard, "quillframe.permission.accessibility.action", 0.2);
    return b && b->text() == "Open Settings";
  }));

  // The microphone without a sound server: "Open Settings", which shows what to do on this desktop.
  auto* microphone = buttonNamed(guard, "quillframe.permission.microphone.action");
  ASSERT_TRUE(microphone);
  EXPECT_EQ(microphone->text(), "Open Settings");
  EXPECT_EQ(microphone->accessibleName(), "Open Microphone Settings");
  reports.events.clear();
  QTest::mouseClick(microphone, Qt::LeftButton);
  ASSERT_FALSE(reports.events.empty());
  EXPECT_EQ(reports.events[0], (std::pair<std::string, Json>{"permission_action", {{"action", "open_settings"}, {"type", "Microphone"}}}));
  // On this desktop a request that cannot be granted shows what to do instead.
  EXPECT_EQ(help, (std::vector<QString>{"Accessibility", "Microphone"}));

  // Going away stops the fast polling.
  guard.hide();
  // hide() delivers the hide event before it returns, so polling must already be off here without
  // another wait.
  EXPECT_FALSE(coordinator.highFrequencyPollingActive());
  EXPECT_FALSE(log.linesWithTag("High-frequency polling stopped.").empty());
}

// The probe gets no sources here, so it looks at the test session itself. Once both essential
// permissions are granted, the footer must change and each row must swap its button for a badge.
TEST(PermissionsGuardView, TheTestSessionGrantsTheEssentialRows) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  Reports reports;
  const AppReporting reporting = reports.reporting();
  AppPermissionCoordinator coordinator(defaults, reporting, std::make_shared<SessionPermissionProbe>());
  PermissionsGuardView guard(coordinator, reporting, permissionRequirements());
  guard.show();
  ASSERT_TRUE(test::spinUntil([&] { return coordinator.allEssentialPermissionsGranted(); }, 60));
  // A later status signal rebuilds the rows, and Qt shows new rows by a queued call: wait for them.
  const auto badgeShown = [&](const char* badge) {
    // Found by name on each call, because a rebuild replaces the label. Visibility is part of the
    // test since a new row exists before it is shown.
    auto* label = guard.findChild<QLabel*>(QString::fromLatin1(badge));
    return label && label->isVisible();
  };
  // The result of the wait is ignored on purpose: on a timeout the comparison below fails and
  // prints the text that was actually there.
  test::spinUntil([&] { return footerText(guard) == "Required permissions granted."; }, 10);
  EXPECT_EQ(footerText(guard), "Required permissions granted.");
  for (const char* badge : {"quillframe.permission.screen-recording.granted", "quillframe.permission.accessibility.granted"}) {
    test::spinUntil([&] { return badgeShown(badge); }, 10);
    auto* label = guard.findChild<QLabel*>(QString::fromLatin1(badge));
    ASSERT_TRUE(label && label->isVisible()) << badge;
    EXPECT_TRUE(label->text().contains("Granted"));
  }
  // Expects null, so this wait runs its full length when the test passes; half a second replaces
  // the default of five.
  EXPECT_FALSE(buttonNamed(guard, "quillframe.permission.screen-recording.action", 0.5));
}

}  // namespace
}  // namespace qf
