// The update bridge over a loopback HTTPS feed: notices held while the application is busy and
// shown after it became idle, refused feeds, and holds carried across a quit.
#include "settings/SoftwareUpdateBridge.h"

#include "platform/system/UserDefaults.h"
#include "settings/testing/LoopbackHttpsServer.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qf {
namespace {

using Busy = UpdatePromptPolicy::BusyState;

// The capture callback receives the name only as a view, so it is copied into a string that can
// outlive the call.
struct Event {
  std::string name;
  TelemetryProperties properties;
};

// Bridges from makeBridge read busy, killSwitch and active through lambdas that capture this, so a
// test changes a field and the bridge sees the new value the next time it asks. Events, failures
// and opened links are collected in the vectors below. Bridges are locals of the test bodies and
// so are gone before these fields are.
class SoftwareUpdateBridgeTest : public ::testing::Test {
protected:
  // makeBridge reports version 0.1.0 as the running one, so /feed offers something newer and /same
  // offers nothing new.
  SoftwareUpdateBridgeTest() {
    server.answer("/feed", {200, {}, server.signedFeed("0.2.0", "57")});
    server.answer("/same", {200, {}, server.signedFeed("0.1.0", "42")});
    server.answer("/altered", {200, {}, [&] {
                    std::string feed = server.signedFeed("0.2.0", "57");
                    // Within the match the word fills offsets 0 to 8, so offset 14 is the sixth
                    // character after it. The XOR flips one bit of that byte and keeps the length,
                    // so the feed arrives whole but no longer as it was signed.
                    feed[feed.find("signature") + 14] ^= 0x02;
                    return feed;
                  }()});
    // The redirect leaves HTTPS for plain HTTP on the same host and port, so only the scheme is at
    // stake.
    server.answer("/to-http", {302, {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/feed"}}, ""});
  }
  // Notices are found by searching the whole process, so one left open here would be taken for the
  // next test's.
  ~SoftwareUpdateBridgeTest() override { closeNotices(); }

  // An empty path leaves the feed URL at its default, a path starting with http is used as it
  // stands, and anything else is resolved against the loopback server. No clock is set, so hold
  // durations come from the system clock.
  std::unique_ptr<SoftwareUpdateBridge> makeBridge(const std::string& path) {
    UpdateFeedClient::Options feed;
    if (!path.empty()) feed.url = path.starts_with("http") ? path : server.url(path);
    feed.publicKey = server.publicKey();
    feed.certificateAuthorityFile = server.certificateAuthorityFile();
    SoftwareUpdateBridge::Environment environment;
    environment.defaults = &defaults;
    environment.currentVersion = "0.1.0";
    environment.busyState = [this] { return busy; };
    environment.killSwitchOn = [this] { return killSwitch; };
    environment.applicationActive = [this] { return active; };
    environment.capture = [this](std::string_view name, const TelemetryProperties& properties) {
      events.push_back({std::string(name), properties});
    };
    environment.captureFailure = [this](const SoftwareUpdateFailureTelemetryPayload& payload) { failures.push_back(payload); };
    environment.openURL = [this](const std::string& url) { opened.push_back(url); };
    // Two idle polls in a row then take about 0.3 s instead of 10 s. The fixed waits in the tests
    // are sized against this value.
    environment.pollInterval = std::chrono::milliseconds(150);
    return std::make_unique<SoftwareUpdateBridge>(feed, environment);
  }

  // Returns copies in the order of capture. In text(named(...)[0].properties, ...) the temporary
  // vector lives until the end of the statement, and text returns its own string.
  std::vector<Event> named(const std::string& name) const {
    std::vector<Event> found;
    for (const auto& event : events)
      if (event.name == name) found.push_back(event);
    return found;
  }
  // A missing key and a value that is neither string nor boolean each give a marker, so a failed
  // comparison shows which of the two happened.
  std::string text(const TelemetryProperties& properties, const char* key) const {
    const auto found = properties.find(key);
    if (found == properties.end()) return "(absent)";
    if (const auto* value = found->second.string()) return *value;
    if (const auto* value = found->second.boolean()) return *value ? "true" : "false";
    return "(other)";
  }
  // Visibility is checked as well as the name, because a closed widget can stay in the list until
  // it is deleted.
  static QWidget* visibleNotice() {
    for (auto* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "update.notice" && widget->isVisible()) return widget;
    return nullptr;
  }
  static std::string headline() {
    auto* notice = visibleNotice();
    auto* label = notice ? notice->findChild<QLabel*>("update.notice.headline") : nullptr;
    return label ? label->text().toStdString() : "(no notice)";
  }
  // Every button and label shows its whole text; QF_SETTINGS_SCREENSHOTS names a folder for a picture.
  static void expectWholeTexts(QWidget& notice) {
    // Lets the layout settle, since sizes read right after showing may not be final.
    test::spinFor(0.2);
    for (auto* button : notice.findChildren<QPushButton*>())
      EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    for (auto* label : notice.findChildren<QLabel*>()) {
      // A wrapping label takes the width it is given, so cut text shows as too little height for
      // that width. A single-line label is cut by width instead.
      if (label->wordWrap()) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
      } else {
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
      }
    }
    if (const char* folder = std::getenv("QF_SETTINGS_SCREENSHOTS"))
      QGuiApplication::primaryScreen()->grabWindow(0).save(QString("%1/update-notice.png").arg(folder));
  }
  static void closeNotices() {
    for (auto* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "update.notice") widget->close();
    // Runs the events that closing has queued before anyone searches for a notice again.
    test::spinFor(0.05);
  }

  test::LoopbackHttpsServer server;
  test::TempDir dir;
  // Declared after dir because its initialiser uses that path. Bridges made in one test share this
  // store, which is how one run hands its holds to the next.
  UserDefaults defaults{dir / "defaults.ini"};
  Busy busy;
  bool killSwitch = false;
  bool active = true;
  std::vector<Event> events;
  std::vector<SoftwareUpdateFailureTelemetryPayload> failures;
  std::vector<std::string> opened;
};

TEST_F(SoftwareUpdateBridgeTest, ANewerVersionFoundDuringARecordingWaitsUntilTheRecordingEnds) {
  auto bridge = makeBridge("/feed");
  busy.recording = true;
  bridge->checkInBackground();
  ASSERT_TRUE(test::spinUntil([&] { return bridge->promptDeferred(); }, 30));
  EXPECT_FALSE(visibleNotice());
  // The hold is already in the store while it is open, so it survives a run that ends without a
  // quit.
  const auto stored = UpdatePromptPolicy::loadHolds(defaults);
  // Fatal on purpose: indexing an empty vector below would be undefined.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].kind, UpdatePromptPolicy::HoldKind::prompt);
  EXPECT_EQ(stored[0].heldBecause, "recording");
  EXPECT_EQ(stored[0].build, "57");
  ASSERT_EQ(named("software_update_prompt_held").size(), 1u);
  EXPECT_EQ(text(named("software_update_prompt_held")[0].properties, "held_because"), "recording");
  EXPECT_EQ(named("software_update_offered").size(), 1u);

  // Still recording after many polls: still held. Then finishing, then idle.
  test::spinFor(0.6);
  // 0.6 s covers about four polls, twice what an idle application would need to release the
  // notice.
  EXPECT_FALSE(visibleNotice());
  busy = Busy{.finishingRecording = true};
  // Long enough for two polls, so the notice would appear here if finishing a recording counted as
  // idle.
  test::spinFor(0.4);
  EXPECT_FALSE(visibleNotice());
  busy = Busy{};
  ASSERT_TRUE(test::spinUntil([&] { return visibleNotice() != nullptr; }, 30));
  EXPECT_EQ(headline(), "Quillframe 0.2.0 is available");
  expectWholeTexts(*visibleNotice());
  ASSERT_EQ(named("software_update_hold_ended").size(), 1u);
  EXPECT_EQ(text(named("software_update_hold_ended")[0].properties, "outcome"), "shown_after_hold");
  EXPECT_EQ(text(named("software_update_prompt_shown_after_hold")[0].properties, "waited"), "under_1m");
  // Once shown, the hold must leave the store, or the next launch would report it a second time.
  EXPECT_FALSE(defaults.contains("QFUpdateHoldPending"));

  // The user's choice says it came after a hold; the signed https link is opened.
  QTest::mouseClick(visibleNotice()->findChild<QPushButton*>("update.notice.install"), Qt::LeftButton);
  ASSERT_EQ(named("software_update_choice").size(), 1u);
  EXPECT_EQ(text(named("software_update_choice")[0].properties, "update_choice"), "install");
  EXPECT_EQ(text(named("software_update_choice")[0].properties, "after_hold"), "true");
  EXPECT_EQ(opened, std::vector<std::string>{"https://quillframe.example/download"});
  EXPECT_FALSE(visibleNotice());
}

TEST_F(SoftwareUpdateBridgeTest, TheKillSwitchReleasesAnExportsHoldButNeverLetsANoticeIntoARecording) {
  auto bridge = makeBridge("/feed");
  killSwitch = true;
  busy.recording = true;
  bridge->checkInBackground();
  ASSERT_TRUE(test::spinUntil([&] { return bridge->promptDeferred(); }, 30));
  // About three polls with the switch on, and the recording still keeps the notice back.
  test::spinFor(0.5);
  EXPECT_FALSE(visibleNotice());
  // The recording ends and an export starts: the switch lets the notice through at the next poll.
  busy = Busy{.exporting = true};
  ASSERT_TRUE(test::spinUntil([&] { return visibleNotice() != nullptr; }, 30));
  EXPECT_EQ(text(named("software_update_hold_ended").at(0).properties, "outcome"), "shown_after_hold");
  // Without this the next wait would find the old notice and pass at once.
  closeNotices();

  // Found while exporting with the switch on: shown at once, nothing held.
  events.clear();
  bridge->checkInBackground();
  ASSERT_TRUE(test::spinUntil([&] { return visibleNotice() != nullptr; }, 30));
  // The events were cleared before this second check, so the first check's hold cannot appear
  // here.
  EXPECT_TRUE(named("software_update_prompt_held").empty());
}

TEST_F(SoftwareUpdateBridgeTest, AHeldNoticeWaitsForTheApplicationToBeActive) {
  auto bridge = makeBridge("/feed");
  busy.exporting = true;
  bridge->checkInBackground();
  ASSERT_TRUE(test::spinUntil([&] { return bridge->promptDeferred(); }, 30));
  active = false;
  busy = Busy{};
  // Polling ends once the application is idle, although the notice is still held: from then on the
  // bridge waits for activation.
  ASSERT_TRUE(test::spinUntil([&] { return !bridge->isPolling(); }, 10));
  test::spinFor(0.3);
  EXPECT_FALSE(visibleNotice());
  const auto stored = UpdatePromptPolicy::loadHolds(defaults);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].waitedForActivation);
  // The user comes back to the application.
  active = true;
  // Setting active changes only the answer the bridge gets. A real window has to take the focus
  // for Qt's application state to change too.
  QWidget window;
  window.show();
  // Other programs' windows on the test display may take the focus back: ask until it is ours.
  ASSERT_TRUE(test::spinUntil([&] {
    window.activateWindow();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
  }, 30));
  ASSERT_TRUE(test::spinUntil([&] { return visibleNotice() != nullptr; }, 30));
  EXPECT_EQ(text(named("software_update_hold_ended").at(0).properties, "waiting_for_activation"), "true");
}

TEST_F(SoftwareUpdateBridgeTest, RefusedFeedsShowNoNoticeAndAreReportedAsFailures) {
  struct Case {
    std::string path;
    const char* stage;
  } cases[] = {{"/altered", "appcast"},
               {"http://127.0.0.1:" + std::to_string(server.port()) + "/feed", "network"},
               {"/to-http", "network"}};
  for (const auto& c : cases) {
    events.clear();
    failures.clear();
    auto bridge = makeBridge(c.path);
    bridge->checkInBackground();
    ASSERT_TRUE(test::spinUntil([&] { return !named("software_update_failed").empty(); }, 30)) << c.path;
    // Gives a notice that should not come the time to appear.
    test::spinFor(0.1);
    EXPECT_FALSE(visibleNotice()) << c.path;
    EXPECT_EQ(text(named("software_update_failed")[0].properties, "failure_stage"), c.stage) << c.path;
    EXPECT_EQ(text(named("software_update_failed")[0].properties, "update_check_type"), "background");
    // Each failure goes out twice, as an analytics event and once through captureFailure.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(named("software_update_offered").empty());

    // Asked for by the user, the same failure says so.
    bridge->checkForUpdates();
    ASSERT_TRUE(test::spinUntil([&] { return visibleNotice() != nullptr; }, 30)) << c.path;
    EXPECT_EQ(headline(), "Couldn't check for updates") << c.path;
    // The background failure is still first in the list, so the user's check is read from the end.
    EXPECT_EQ(text(named("software_update_failed").back().properties, "update_check_type"), "user_initiated");
    closeNotices();
  }
}

TEST_F(SoftwareUpdateBridgeTest, UserChecksSayWhenNothingIsNewerOrUpdatesComeFromTheSystem) {
  auto bridge = makeBridge("/same");
  bridge->checkForUpdates();
  ASSERT_TRUE(test::spinUntil([&] { return visibleNotice() != nullptr; }, 30));
  EXPECT_EQ(headline(), "Quillframe is up to date");
  EXPECT_TRUE(named("software_update_failed").empty());
  closeNotices();

  auto packaged = makeBridge("");
  packaged->checkForUpdates();
  // No waiting here: without a feed URL the answer is shown within the call itself.
  ASSERT_TRUE(visibleNotice());
  auto* detail = visibleNotice()->findChild<QLabel*>("update.notice.detail");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->text(), "Updates for this copy of Quillframe come from your system's software updates.");
  // The single request is the one for /same, so the second bridge asked the server nothing.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(SoftwareUpdateBridgeTest, HoldsOpenAtAQuitOrACrashAreReportedOnceAtTheNextLaunch) {
  {
    auto bridge = makeBridge("/feed");
    busy.recording = true;
    bridge->checkInBackground();
    ASSERT_TRUE(test::spinUntil([&] { return bridge->promptDeferred(); }, 30));
    bridge->persistHolds();  // an orderly quit
  }
  events.clear();
  {
    auto next = makeBridge("/feed");
    // Constructing the bridge already took the holds out of the store, before they are reported.
    EXPECT_FALSE(defaults.contains("QFUpdateHoldPending"));
    next->reportHoldsFromPreviousRun();
    // The second call must add nothing, which the count of one below confirms.
    next->reportHoldsFromPreviousRun();
    ASSERT_EQ(named("software_update_hold_ended").size(), 1u);
    EXPECT_EQ(text(named("software_update_hold_ended")[0].properties, "outcome"), "app_quit");
    EXPECT_EQ(text(named("software_update_hold_ended")[0].properties, "waited"), "under_1m");

    // This run is ended without a quit while its hold is open (the stored hold stays as it was).
    next->checkInBackground();
    ASSERT_TRUE(test::spinUntil([&] { return next->promptDeferred(); }, 30));
  }
  events.clear();
  auto third = makeBridge("/feed");
  third->reportHoldsFromPreviousRun();
  ASSERT_EQ(named("software_update_hold_ended").size(), 1u);
  EXPECT_EQ(text(named("software_update_hold_ended")[0].properties, "outcome"), "app_ended_without_quit");
  // After a quit the waiting time is known, but here nothing recorded when the run ended.
  EXPECT_EQ(text(named("software_update_hold_ended")[0].properties, "waited"), "unknown");
}

TEST_F(SoftwareUpdateBridgeTest, SkippingAVersionKeepsBackgroundChecksQuietAboutIt) {
  auto bridge = makeBridge("/feed");
  bridge->checkInBackground();
  ASSERT_TRUE(test::spinUntil([&] { return visibleNotice() != nullptr; }, 30));
  QTest::mouseClick(visibleNotice()->findChild<QPushButton*>("update.notice.skip"), Qt::LeftButton);
  EXPECT_EQ(text(named("software_update_choice").at(0).properties, "update_choice"), "skip");
  // Nothing was busy, so the notice came straight from the check.
  EXPECT_EQ(text(named("software_update_choice").at(0).properties, "after_hold"), "false");
  EXPECT_TRUE(opened.empty());
  bridge->checkInBackground();
  ASSERT_TRUE(test::spinUntil([&] { return server.requestCount() >= 2; }, 30));
  // The count shows only that the second request reached the server. The extra time lets the reply
  // be handled before the absence of a notice means anything.
  test::spinFor(0.3);
  EXPECT_FALSE(visibleNotice());
  // The user's own check still offers it.
  bridge->checkForUpdates();
  ASSERT_TRUE(test::spinUntil([&] { return visibleNotice() != nullptr; }, 30));
  EXPECT_EQ(headline(), "Quillframe 0.2.0 is available");
}

}  // namespace
}  // namespace qf
