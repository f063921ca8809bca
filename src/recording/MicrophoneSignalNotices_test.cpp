// The microphone notices of a running recording: the no-signal notice follows only the running
// session's word from the capture engine and is reported and spoken once per session; the
// stopped-audio alert comes once per session and stops only the recording it was about.
#include "recording/MicrophoneSignalNotices.h"

#include "recording/RecordingAlertPresenter.h"
#include "support/MainLoopWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace qf {
namespace {

// Stands in for the host and the telemetry around the notices. A test edits recording between
// calls, and the lambdas collect events, announcements, changes and stops, so effects can be
// checked without a recorder or an analytics service.
struct NoticeFixture {
  NoticeFixture() {
    // The hook is filled in after notices has been constructed. That works because notices holds a
    // reference to hooks, not a copy.
    hooks.captureAnalyticsEvent = [this](std::string_view name, const TelemetryProperties&) { events.emplace_back(name); };
  }
  MicrophoneSignalNotices::Recording recording{.isRecording = true,
                                               .includeMicrophone = true,
                                               .sessionID = "session-1",
                                               .engineSessionID = "session-1"};
  RecordingTelemetryHooks hooks;
  MessageBoxAlertPresenter alerts;
  std::vector<std::string> events;
  std::vector<QString> announcements;
  int changes = 0;
  int stops = 0;
  // Declared after hooks and alerts because it keeps references to both: members are built in
  // declaration order and destroyed in reverse, so the references stay valid for its whole life.
  MicrophoneSignalNotices notices{hooks, alerts,
                                  MicrophoneSignalNotices::Host{
                                      .recording = [this] { return recording; },
                                      .changed = [this] { ++changes; },
                                      .announce = [this](const QString& text) { announcements.push_back(text); },
                                      .alertParent = [] { return nullptr; },
                                      .stopRecording = [this] { ++stops; }}};

  long count(std::string_view event) const { return std::ranges::count(events, std::string(event)); }
};

// Each row reports no signal for a recording armed as session-1. The first row meets the
// conditions; the other five break one each, and must then leave no notice, no event, no
// announcement and no record of the session as shown.
TEST(MicrophoneSignalNotices, TheNoSignalNoticeShowsOnlyForTheRunningSessionWithTheMicrophoneOn) {
  struct Case {
    const char* name;
    std::function<void(NoticeFixture&)> arrange;
    std::optional<std::string> reportedSession;
    bool shows;
  };
  const std::vector<Case> cases{
      {"running session", [](NoticeFixture&) {}, "session-1", true},
      {"another session's word", [](NoticeFixture&) {}, "session-0", false},
      {"engine between sessions", [](NoticeFixture& f) { f.recording.engineSessionID.reset(); }, "session-1", false},
      {"microphone off", [](NoticeFixture& f) { f.recording.includeMicrophone = false; }, "session-1", false},
      {"stopping", [](NoticeFixture& f) { f.recording.isStopInProgress = true; }, "session-1", false},
      {"not recording", [](NoticeFixture& f) { f.recording.isRecording = false; }, "session-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows use session-1, so a fixture shared between them would carry the reported session
    // over and hold back a later row's event.
    NoticeFixture fixture;
    // Arming comes before arrange, so the recording starts in good order and the row's condition
    // is broken afterwards, as it would be while recording.
    fixture.notices.arm("USB Mic", "session-1", /*killed=*/false);
    c.arrange(fixture);
    fixture.notices.noSignalWarningChanged(c.reportedSession, true);
    EXPECT_EQ(fixture.notices.showsNoSignalWarning(), c.shows);
    EXPECT_EQ(fixture.count("microphone_no_signal_warning_shown"), c.shows ? 1 : 0);
    EXPECT_EQ(fixture.announcements.size(), c.shows ? 1u : 0u);
    EXPECT_EQ(fixture.notices.wasShownFor("session-1"), c.shows);
  }
}

TEST(MicrophoneSignalNotices, ReportsAndSpeaksOncePerSessionAndClearsWhenTheSignalComes) {
  NoticeFixture fixture;
  fixture.notices.arm("USB Mic", "session-1", false);
  EXPECT_TRUE(fixture.notices.wasEnabledFor("session-1"));
  fixture.notices.noSignalWarningChanged("session-1", true);
  // The repeat finds the notice already visible and the session already reported, so the counts
  // below stay at one.
  fixture.notices.noSignalWarningChanged("session-1", true);
  EXPECT_EQ(fixture.count("microphone_no_signal_warning_shown"), 1);
  ASSERT_EQ(fixture.announcements.size(), 1u);
  EXPECT_TRUE(fixture.announcements.front().startsWith("No signal from USB Mic yet. Your video is still recording."));
  EXPECT_EQ(fixture.notices.noSignalWarningText(), "No signal from USB Mic yet");

  // Arming and the first report have already raised the counter, so the clearing is measured
  // against a saved value and must add exactly one.
  const int changesBefore = fixture.changes;
  fixture.notices.noSignalWarningChanged("session-1", false);
  EXPECT_FALSE(fixture.notices.showsNoSignalWarning());
  EXPECT_EQ(fixture.changes, changesBefore + 1);
  fixture.notices.noSignalWarningChanged("session-1", true);
  EXPECT_TRUE(fixture.notices.showsNoSignalWarning());
  EXPECT_EQ(fixture.count("microphone_no_signal_warning_shown"), 1) << "shown again, reported once";

  // A recording with the notice turned off neither shows nor remembers it as enabled.
  fixture.recording.sessionID = fixture.recording.engineSessionID = "session-2";
  // Arming also replaces the device name. With none given, the text falls back from naming USB Mic
  // to the general wording checked at the end.
  fixture.notices.arm(std::nullopt, "session-2", /*killed=*/true);
  fixture.notices.noSignalWarningChanged("session-2", true);
  EXPECT_FALSE(fixture.notices.showsNoSignalWarning());
  EXPECT_FALSE(fixture.notices.wasEnabledFor("session-2"));
  EXPECT_EQ(fixture.notices.noSignalWarningText(), "No microphone signal yet");
}

// Finds the alert among the application's top-level widgets by its object name. It returns null
// while no such box is visible, so it can be polled in a wait, and the visibility test passes over
// a box that is hidden but not yet destroyed.
QMessageBox* openStoppedAlert() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->isVisible() && box->objectName() == "recording.alert.microphoneStopped") return box;
  }
  return nullptr;
}

// Presses a button by its label, so the answer travels through the presenter to the callback as a
// user's click would. If no label matches, nothing is pressed and the wait for the alert to close
// fails.
void click(QMessageBox* box, const QString& title) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == title) button->click();
}

// The fixture records session-1, so the call for session-0 is ignored, and of the two calls for
// session-1 only the first opens an alert and sends an event.
TEST(MicrophoneSignalNotices, TheStoppedAlertComesOncePerSessionAndStopsOnlyItsOwnRecording) {
  NoticeFixture fixture;
  fixture.notices.microphoneAudioStopped("session-0", "device_lost");
  EXPECT_EQ(fixture.alerts.openAlertCount(), 0) << "another session's microphone";
  fixture.notices.microphoneAudioStopped("session-1", "device_lost");
  fixture.notices.microphoneAudioStopped("session-1", "device_lost");
  EXPECT_EQ(fixture.alerts.openAlertCount(), 1);
  EXPECT_EQ(fixture.count("microphone_stopped_warning_shown"), 1);

  QMessageBox* box = nullptr;
  // The box need not be visible as soon as the call returns, so the test runs the event loop until
  // it is.
  ASSERT_TRUE(test::spinUntil([&] { return (box = openStoppedAlert()) != nullptr; }));
  click(box, "Stop & Save");
  ASSERT_TRUE(test::spinUntil([&] { return fixture.alerts.openAlertCount() == 0; }));
  EXPECT_EQ(fixture.stops, 1);

  // The answer comes after the recording moved on: nothing is stopped.
  fixture.recording.sessionID = fixture.recording.engineSessionID = "session-2";
  // A new session may raise its own alert, because the once-only check compares identifiers and
  // the last one stored was session-1.
  fixture.notices.microphoneAudioStopped("session-2", "device_lost");
  ASSERT_TRUE(test::spinUntil([&] { return (box = openStoppedAlert()) != nullptr; }));
  // The open alert's callback holds session-2 while the recording is now session-3. The click
  // therefore closes the alert without a stop, and the count stays at the one from the first
  // alert.
  fixture.recording.sessionID = "session-3";
  click(box, "Stop & Save");
  ASSERT_TRUE(test::spinUntil([&] { return fixture.alerts.openAlertCount() == 0; }));
  EXPECT_EQ(fixture.stops, 1);
}

}  // namespace
}  // namespace qf
