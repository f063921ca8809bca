/*
 * Checks what a ScreenRecorderPointerCapture records by feeding it made-up button, key and cursor
 * events at chosen times instead of real input. The fixture builds a capture whose hooks read and
 * fill the fixture's own fields, and its save helper runs a stop transaction that writes the
 * cursor data file, then reads that file back as JSON. Order matters: startRecording comes before
 * the events, whose times are counted from the recording's start, and the zoom proposal is asked
 * for after save, so that it works in movie time. The last test needs no capture and checks how
 * the desktop frames are frozen.
 */
#include "recording/ScreenRecorderPointerCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "platform/system/Clock.h"
#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "platform/system/Uuid.h"

#include <algorithm>
#include <cmath>

namespace qf {
namespace {

using Phase = MonitoredPointerButton::Phase;

// A capture of 1000 × 500 points whose frame sits at (100, 380) in root coordinates on a
// 1920 × 1080 screen: root point (x, y) is capture point (x − 100, y − 380).
constexpr double kScreenHeight = 1080;
const Rect kFrame(100, 380, 1000, 500);

// The outcome starts out as completed, so a save that never answers looks like a success here;
// save's own expectation that the callback ran is what tells the two apart. The JSON stays null
// when no file was written or read.
struct SavedFile {
  RecordingStopStepOutcome outcome = RecordingStopStepOutcome::completed({});
  Json json;
};

// The hooks hold a pointer to the fixture, and capture is declared after the fields they use, so
// it is destroyed before them. What the hooks collect adds up over the whole test, even when
// startRecording is called again.
struct PointerCaptureFixture : ::testing::Test {
  std::vector<std::pair<std::string, TelemetryProperties>> analytics;
  std::vector<TelemetryProperties> failures;
  // In root coordinates, like the exclusion rectangles; empty means there is no control window.
  std::optional<Rect> controls;
  ScreenRecorderPointerCapture::CaptureExclusionSnapshot exclusion;
  std::vector<PointerHealthSnapshot> persisted;
  std::unique_ptr<ScreenRecorderPointerCapture> capture;
  RecordingStopOwnership ownership;
  // Host-clock time of the recording's start; the button and sample helpers add their seconds to
  // it.
  double start = 0;
  // Random, so test runs that share the private temporary folder do not overwrite each other's
  // files. It stays the same within a test, so each recording of that test saves to one path.
  std::string base = "test-" + Uuid::random().toString();

  // The hooks look up the fields at the moment they are called, so a test can move the controls or
  // the excluded panel between two events of one recording.
  ScreenRecorderPointerCapture::Hooks hooks() {
    ScreenRecorderPointerCapture::Hooks hooks;
    hooks.captureExclusion = [this] { return exclusion; };
    hooks.recordingControlWindowFrame = [this] { return controls; };
    hooks.persistPointerHealthSnapshot = [this](const PointerHealthSnapshot& s) {
      persisted.push_back(s);
      return true;
    };
    // The same desktop that startRecording passes in, so the layout counts as unchanged when the
    // recording stops.
    hooks.currentDesktopFrames = [] { return std::vector{Rect(0, 0, 1920, kScreenHeight)}; };
    // An event without properties is stored with an empty map, so it still counts as sent.
    hooks.telemetry.analytics = [this](std::string_view name, const std::optional<TelemetryProperties>& p) {
      analytics.emplace_back(std::string(name), p.value_or(TelemetryProperties{}));
    };
    hooks.telemetry.breadcrumb = [](std::string_view, std::string_view, const std::optional<TelemetryProperties>&) {};
    hooks.telemetry.captureFailure = [this](const TelemetryProperties& p) { failures.push_back(p); };
    return hooks;
  }

  // Replaces the capture, which ends the life of any reference a test took from the one before.
  void startRecording(std::string mode = "area", bool keys = false, bool typing = false) {
    capture = std::make_unique<ScreenRecorderPointerCapture>(hooks());
    ScreenRecorderPointerCapture::StartParameters p;
    // In upper case: the health snapshot keeps this spelling, while the analytics report carries
    // it in lower case.
    p.recordingSessionID = "8F1C7A52-7A0B-4E5E-9C35-2D2A5A0B7C11";
    p.baseFileName = base;
    p.recordingMode = mode;
    p.captureContentFrame = kFrame;
    p.captureDisplayFrame = Rect(0, 0, 1920, kScreenHeight);
    p.desktopFrames = {Rect(0, 0, 1920, kScreenHeight)};
    p.recordKeystrokes = keys;
    p.captureTypingSensitive = typing;
    // With neither the tracker nor the tap running, no real mouse or key reaches the capture, so
    // the counts in the tests are exact. It is also why the event status reads
    // eventTapUnavailable.
    p.startCursorTracker = false;
    p.startInputTap = false;
    capture->start(p);
    // The start time has a value only once start has run.
    start = *capture->recordingStartUptime();
  }
  // A desktop point (top-left origin) for capture point (x, y).
  static std::pair<double, double> desktop(double x, double y) { return {x + 100, y + 380}; }
  // Takes seconds from the start and capture points, and hands over host time and desktop points:
  // (1.0, 10, 10) becomes start + 1.0 at (110, 390).
  void button(Phase phase, double atSeconds, double x, double y, int64_t number = 0, int clickCount = 1) {
    auto [dx, dy] = desktop(x, y);
    capture->handleButton({start + atSeconds, phase, number, clickCount, dx, dy});
  }
  void click(double atSeconds, double x, double y) {
    button(Phase::press, atSeconds, x, y);
    button(Phase::release, atSeconds + 0.05, x, y);
  }
  // Unlike button, this passes capture points on unchanged, since cursor samples are already
  // relative to the frame.
  void sample(double atSeconds, double x, double y, InferredCursorType type = InferredCursorType::arrow) {
    capture->recordCursorSample({{x, y}, type, start + atSeconds, start + atSeconds});
  }

  // Runs one whole stop transaction: takes the token, saves, waits up to five seconds while
  // turning the event loop so that a queued answer can arrive, and releases the token. The further
  // turns let work queued by the release run before a test begins the next transaction. The JSON
  // comes from the file on disk, not from the capture's memory.
  SavedFile save(ScreenRecorderPointerCapture::Timeline timeline) {
    auto token = ownership.begin(std::string("8f1c7a52-7a0b-4e5e-9c35-2d2a5a0b7c11"), RecordingStopOwnership::Route::manual);
    SavedFile saved;
    if (!token) {
      ADD_FAILURE() << "a stop transaction is still running";
      return saved;
    }
    bool done = false;
    capture->saveCursorData(ownership, *token, std::move(timeline), [&](RecordingStopStepOutcome outcome) {
      saved.outcome = std::move(outcome);
      done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(done);
    ownership.release(*token, [] {}, [](bool) {});
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    if (auto url = capture->result().cursorDataFileURL)
      if (auto text = readFile(*url)) saved.json = *parseJson(*text);
    return saved;
  }
  // Puts the movie's origin at the recording's start, so without pauses the seconds given to the
  // helpers are the timestamps expected in the file.
  ScreenRecorderPointerCapture::Timeline timelineFromStart(std::vector<CursorTimelinePauseSegment> pauses = {}, double offset = 0) {
    return {start, std::move(pauses), offset};
  }
  // Removing a file that a test has already deleted is harmless: the call just returns false.
  void TearDown() override {
    if (capture)
      if (auto url = capture->result().cursorDataFileURL) std::filesystem::remove(*url);
  }
};

TEST_F(PointerCaptureFixture, WithoutExactEventsClickTimesStillLandOnTheMoviesTimeline) {
  startRecording();
  EXPECT_EQ(capture->pointerEventCaptureStatus(), PointerEventCaptureStatus::eventTapUnavailable);
  click(0.2, 10, 10);  // before the first frame
  click(1.0, 20, 20);
  click(4.0, 2000, 20);  // outside
  // First frame at 0.5 s; a pause of 1 s ended at 3.0 s.
  auto saved = save({start + 0.5, {{start + 3.0, 1.0}}, 1.0});
  ASSERT_TRUE(saved.outcome.isCompleted());

  const auto path = *capture->result().cursorDataFileURL;
  EXPECT_EQ(path, Folders::privateTemporary() / ("screen-" + base + ".json"));
  const Json& file = saved.json;
  EXPECT_EQ(file["schemaVersion"], 2);
  EXPECT_EQ(file["pointerCaptureStatus"], "eventTapUnavailable");
  // Without a working event tap the exact events are left out of the file altogether, and the
  // click times take their place.
  EXPECT_FALSE(file.contains("pointerEvents"));
  ASSERT_EQ(file["clickTimestamps"].size(), 3u);
  // 0.2 − 0.5 is negative, so the click is moved to the movie's start rather than dropped. The
  // next one gives 1.0 − 0.5 = 0.5 with no pause taken off, because the pause ended only at 3.0.
  EXPECT_NEAR(file["clickTimestamps"][0].get<double>(), 0.0, 1e-9);
  EXPECT_NEAR(file["clickTimestamps"][1].get<double>(), 0.5, 1e-9);
  EXPECT_NEAR(file["clickTimestamps"][2].get<double>(), 2.5, 1e-9);  // 4.0 − 0.5 − 1.0
  // The click at x = 2000 lies beyond the 1000-point width: it keeps its place among all clicks
  // but not among the inside ones.
  EXPECT_EQ(file["insideClickTimestamps"].size(), 2u);
  EXPECT_EQ(file["timelineMetadata"]["totalPauseOffsetSeconds"], 1.0);
  EXPECT_EQ(file["recordingMode"], "area");
  EXPECT_EQ(capture->result().diagnostics.cursorSaveOutcome, "saved");

  // The zoom proposal then works in movie time too.
  auto regions = capture->summarizeRecordingEnd(6.0);
  // The clicks at 0.0 and 0.5 are close enough to share one region; the outside click adds none
  // and is only counted.
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_NEAR(regions[0].startTime, 0.0, 1e-9);
  EXPECT_EQ(capture->result().diagnostics.zoomOutsideFilteredCount, 1);
}

// The press at 1.003 comes 3 ms after the first and merges with it; the one at 1.010 comes 10 ms
// after the first and stays, so three presses leave two times.
TEST_F(PointerCaptureFixture, ClickListsAreSortedAndThinned) {
  startRecording();
  click(1.000, 10, 10);
  click(1.003, 10, 10);  // 3 ms later: the same click
  click(1.010, 10, 10);  // 6 ms after the kept one
  auto saved = save(timelineFromStart());
  EXPECT_EQ(saved.json["clickTimestamps"].size(), 2u);
}

TEST_F(PointerCaptureFixture, NoFrameNoBaseNameAndStaleTokens) {
  startRecording();
  click(1.0, 10, 10);
  // An empty timeline means no first frame, so there is no origin to place samples and keys
  // against: both lists are empty, yet the click is still written.
  auto noFrame = save({});
  EXPECT_TRUE(noFrame.json["events"].empty());
  EXPECT_TRUE(noFrame.json["keyEvents"].empty());
  EXPECT_EQ(noFrame.json["clickTimestamps"].size(), 1u);
  EXPECT_FALSE(noFrame.json["timelineMetadata"].contains("mediaOriginHostTimeSeconds"));

  auto stale = ownership.begin(std::nullopt, RecordingStopOwnership::Route::manual);
  ownership.release(*stale, [] {}, [](bool) {});
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  std::optional<RecordingStopStepOutcome> outcome;
  capture->saveCursorData(ownership, *stale, {}, [&](RecordingStopStepOutcome o) { outcome = std::move(o); });
  // No event loop turn lies between the call and this check, so a token that is no longer current
  // has to be refused before saveCursorData returns.
  ASSERT_TRUE(outcome && outcome->invalidation());
  EXPECT_EQ(outcome->invalidation()->evidence.stage, "cursor_save_entry");

  // A lease closed before the write: no file, invalidated at the write.
  std::filesystem::remove(*capture->result().cursorDataFileURL);
  auto token = ownership.begin(std::nullopt, RecordingStopOwnership::Route::manual);
  auto closed = *token;  // the same transaction, its lease already closed
  // Only the copy gets the new, closed lease. The token itself is still current and passes the
  // entry check, so the save gets as far as the write before it is refused.
  closed.lease = std::make_shared<RecordingStopOwnership::Lease>();
  closed.lease->deactivateAndWait([] {});
  std::optional<RecordingStopStepOutcome> late;
  capture->saveCursorData(ownership, closed, {}, [&](RecordingStopStepOutcome o) { late = std::move(o); });
  QElapsedTimer timer;
  timer.start();
  while (!late && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(late && late->invalidation());
  EXPECT_EQ(late->invalidation()->evidence.stage, "cursor_save_write");
  // The file of the first save was deleted above, so one found here could only come from the
  // refused write.
  EXPECT_FALSE(std::filesystem::exists(*capture->result().cursorDataFileURL));
  ownership.release(*token, [] {}, [](bool) {});
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

  capture = std::make_unique<ScreenRecorderPointerCapture>(hooks());
  ScreenRecorderPointerCapture::StartParameters p;
  p.captureContentFrame = kFrame;
  p.startCursorTracker = p.startInputTap = false;
  capture->start(p);
  auto unnamed = save({});
  // Having no base name is not a failure of the stop: the step completes, and just the diagnostics
  // tell that nothing was saved.
  EXPECT_TRUE(unnamed.outcome.isCompleted());
  EXPECT_EQ(capture->result().diagnostics.cursorSaveOutcome, "no_basename");
  EXPECT_FALSE(capture->result().cursorDataFileURL);
}

TEST_F(PointerCaptureFixture, CursorSamplesAreRateLimitedGuardedAndMarked) {
  startRecording();
  // Must be told apart from a genuine sample at the capture's corner, like the one at 10.2 below,
  // which is kept.
  capture->recordCursorSample({});  // the tracker's initial value
  EXPECT_TRUE(capture->cursorData().empty());
  sample(10.000, 5, 5);
  sample(10.020, 6, 6);  // within 1/30 s
  sample(10.040, 7, 7);
  ASSERT_EQ(capture->cursorData().size(), 2u);
  EXPECT_NEAR(capture->cursorData()[1].timestamp, 10.040, 1e-9);
  sample(10.020, 8, 8);  // back 20 ms: clamped, then under the rate limit
  sample(9.9, 8, 8);     // back 140 ms: dropped
  EXPECT_EQ(capture->cursorData().size(), 2u);
  sample(10.2, 0, 0, InferredCursorType::unknown);  // a real sample at (0, 0) is kept
  sample(10.3, -50, 10);                            // leaves the frame: one marker
  sample(10.4, -60, 10);
  // One point past the right edge. The cursor has been outside since 10.3, so this adds to the
  // outside count but writes no second marker.
  sample(10.5, 1001, 10);
  exclusion = {true, {Rect(100 + 500, 380, 100, 100)}};  // capture (500…600, 0…100)
  sample(10.6, 550, 50);
  sample(10.7, 560, 50);  // still over the panel: nothing
  exclusion = {};
  sample(10.8, 20, 20);
  const auto& data = capture->cursorData();
  // Two early points, the one at (0, 0), the marker for leaving the frame, the marker for the
  // panel and the return at 10.8.
  ASSERT_EQ(data.size(), 6u);
  EXPECT_EQ(data[2], CursorDataPoint(data[2].timestamp, 0, 0, InferredCursorType::unknown, true));
  EXPECT_EQ(data[3], CursorDataPoint(data[3].timestamp, -1, -1, InferredCursorType::unknown, false));
  EXPECT_EQ(data[4], CursorDataPoint(data[4].timestamp, -1, -1, InferredCursorType::unknown, false, true));
  EXPECT_EQ(data[5].x, 20);
  // The samples at 10.000, 10.040, 10.2 and 10.8. Samples turned away by the rate limit, and those
  // over the panel, are in neither count.
  EXPECT_EQ(capture->result().diagnostics.sampledInsideCount, 4);
  // Counts the samples at 10.3, 10.4 and 10.5, although they share a single marker.
  EXPECT_EQ(capture->result().diagnostics.sampledOutsideCount, 3);

  capture->stopCapture();
  const auto snapshot = *capture->result().pointerHealthSnapshot;
  // The clamp is the step back to 10.020, the drop the one to 9.9; the first is counted even
  // though the rate limit then discarded the sample.
  EXPECT_EQ(snapshot.timestampClampCount, 1);
  EXPECT_EQ(snapshot.timestampDropCount, 1);
}

TEST_F(PointerCaptureFixture, FilteredClicksAreCountedAndNothingIsRecorded) {
  startRecording();
  controls = Rect(100, 380, 50, 50);  // capture (0…50, 0…50)
  // A release follows the fate of its press: this press is filtered, so its release is too, even
  // though it lands elsewhere after the controls have gone.
  button(Phase::press, 1.0, 10, 10);
  controls.reset();
  button(Phase::release, 1.1, 300, 300);
  EXPECT_TRUE(capture->rawPointerEvents().empty());
  EXPECT_EQ(capture->pointerHealthAccumulator().suppressedControlBarEventCount, 2);

  button(Phase::press, 1.2, 300, 300);
  controls = Rect(100, 380, 50, 50);
  button(Phase::release, 1.3, 10, 10);  // ends a press made in the recording: recorded
  EXPECT_EQ(capture->rawPointerEvents().size(), 2u);
  controls.reset();

  exclusion = {true, {Rect(100 + 500, 380, 100, 100)}};
  button(Phase::press, 1.4, 550, 50);
  EXPECT_EQ(capture->pointerHealthAccumulator().suppressedNotesEventCount, 1);
  button(Phase::release, 1.5, 300, 300);
  EXPECT_EQ(capture->pointerHealthAccumulator().suppressedNotesEventCount, 2);
  button(Phase::press, 1.6, 300, 300);
  button(Phase::release, 1.7, 550, 50);
  ASSERT_EQ(capture->rawPointerEvents().size(), 4u);
  // The release is kept so that the recorded press has its end, but it is marked as excluded and
  // not inside, although (550, 50) lies within the frame.
  EXPECT_TRUE(capture->rawPointerEvents()[3].isCaptureExcluded);
  EXPECT_FALSE(capture->rawPointerEvents()[3].isInsideCaptureRegion);
}

TEST_F(PointerCaptureFixture, ButtonEventsAreLocatedCountedAndCancelled) {
  startRecording();
  button(Phase::press, 0.5, 1000, 500, 0, 0);  // on the bottom-right edge: inside; count 0 becomes 1
  button(Phase::release, 0.6, 1000, 500, 0, 0);
  button(Phase::press, 0.7, 10, 10, 2, 3);
  // A reference to the live list, so events added further down show up in it.
  const auto& events = capture->rawPointerEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].locationInCapture, (Point{1000, 500}));
  EXPECT_TRUE(events[0].isInsideCaptureRegion);
  EXPECT_EQ(events[0].clickCount, 1);
  EXPECT_EQ(events[2].clickCount, 3);
  // Sequence numbers start at 1 and go up with each recorded event, releases included.
  EXPECT_EQ(events[2].sequence, 3u);

  // An event without a time of its own takes the handling time.
  const double handlingBegan = hostTimeSeconds();
  capture->handleButton({0, Phase::press, 1, 1, 200, 400});
  EXPECT_GE(events.back().hostTimestamp, handlingBegan);
  EXPECT_LE(events.back().hostTimestamp, hostTimeSeconds());

  sample(0.9, 42, 43);
  const double before = hostTimeSeconds();
  // Buttons 2 and 1 are still down, so the pause ends each with a cancel event, taking four events
  // to six. Button 0 was released and gets none.
  capture->pause();
  ASSERT_EQ(events.size(), 6u);
  // Held in press order: button 2, then button 1; each at the last sample's place.
  EXPECT_EQ(events[4].phase, RecordedPointerEventPhase::cancel);
  EXPECT_EQ(events[4].buttonNumber, 2);
  EXPECT_EQ(events[5].buttonNumber, 1);
  EXPECT_EQ(events[4].cancellationReason, RecordedPointerEventCancellationReason::pause);
  EXPECT_EQ(events[4].locationInCapture, (Point{42, 43}));
  // The cancel borrows its place from the sample but takes its time from the pause.
  EXPECT_GE(events[4].hostTimestamp, before);
  button(Phase::press, 1.0, 10, 10);  // paused: ignored
  EXPECT_EQ(events.size(), 6u);
  capture->resume();
  button(Phase::press, 1.1, 10, 10);
  EXPECT_EQ(events.size(), 7u);
}

TEST_F(PointerCaptureFixture, TapLossIsCountedOnceReportedOnceAndDeclaresEventsUnavailable) {
  startRecording("area", true);
  button(Phase::press, 0.5, 10, 10);
  capture->handleInputTapDisabled();
  capture->handleInputTapDisabled();
  const auto& events = capture->rawPointerEvents();
  // The press and one cancel: by the second loss no button is held, so there is nothing more to
  // cancel.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].cancellationReason, RecordedPointerEventCancellationReason::eventTapUnavailable);
  EXPECT_EQ(capture->pointerHealthAccumulator().tapDisableCount, 2);
  EXPECT_EQ(capture->pointerEventCaptureStatus(), PointerEventCaptureStatus::eventTapUnavailable);
  int resets = 0;
  for (const auto& key : capture->keyEvents()) resets += key.eventType == KeyboardEventType::reset;
  // Unlike the button's cancel, a keyboard reset is written for each loss.
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(failures.size(), 1u);  // the tap was never opened here, so its start failure reported only once
  capture->stopCapture();
  // With the events declared unavailable, both raw ones, the press and its cancel, count as
  // discarded.
  EXPECT_EQ(capture->result().pointerHealthSnapshot->discardedCapturedEventCount, 2);
}

// Takes an absolute host time, so callers add start themselves, and uses the same text for both
// character fields.
MonitoredKey key(double time, TranslatedKey::Kind kind, uint16_t code, uint64_t flags, std::optional<std::string> chars = std::nullopt,
                 bool repeat = false) {
  return {time, {kind, code, flags, chars, chars, repeat}};
}

TEST_F(PointerCaptureFixture, ShortcutOnlyModeRecordsOnlyShortcuts) {
  using K = TranslatedKey::Kind;
  constexpr uint64_t command = 0x100000, option = 0x80000, shift = 0x20000;
  startRecording("display", true);
  const double t = start + 1;
  capture->handleKey(key(t, K::flagsChanged, 55, command));
  capture->handleKey(key(t, K::down, 8, command, "c"));         // Command-C
  capture->handleKey(key(t, K::flagsChanged, 55, 0));
  // The flags no longer show Command here, so the up can only be matched to the recorded down by
  // its key.
  capture->handleKey(key(t, K::up, 8, 0, "c"));                  // after Command went: still its up
  capture->handleKey(key(t, K::down, 0, 0, "a"));                // typing: nothing
  capture->handleKey(key(t, K::up, 0, 0, "a"));
  // Option with an arrow key yields no text and counts as a shortcut; Option with a letter types a
  // character and does not.
  capture->handleKey(key(t, K::down, 123, option));              // Option-Left
  capture->handleKey(key(t, K::up, 123, option));
  capture->handleKey(key(t, K::down, 0, option, "å"));           // Option-A: nothing
  capture->handleKey(key(t, K::up, 0, option));
  capture->handleKey(key(t, K::flagsChanged, 56, shift));        // Shift alone: nothing
  capture->handleKey(key(t, K::flagsChanged, 56, 0));
  const auto& keys = capture->keyEvents();
  // Two down and up pairs. The modifier changes around them leave no entries of their own in this
  // mode.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].keyCode, 8);
  EXPECT_EQ(keys[0].modifierFlags, command);
  EXPECT_EQ(keys[0].characters, "c");
  EXPECT_EQ(keys[1].eventType, KeyboardEventType::up);
  EXPECT_EQ(keys[1].keyCode, 8);
  EXPECT_EQ(keys[2].keyCode, 123);
  EXPECT_EQ(keys[3].eventType, KeyboardEventType::up);
}

TEST_F(PointerCaptureFixture, TypingModeRecordsEveryKeyAndNothingWhenKeysAreOff) {
  using K = TranslatedKey::Kind;
  startRecording("display", true, true);
  const double t = start + 1;
  capture->handleKey(key(t, K::down, 0, 0, "a"));
  capture->handleKey(key(t + 0.5, K::down, 0, 0, "a", true));
  capture->handleKey(key(t + 0.6, K::up, 0, 0, "a", true));
  capture->handleKey(key(t + 0.7, K::flagsChanged, 56, 0x20000, "x"));
  const auto& keys = capture->keyEvents();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_TRUE(keys[1].isRepeat);
  // The repeat mark passed in with an up is not kept, nor is the text passed in with the modifier
  // change below.
  EXPECT_FALSE(keys[2].isRepeat);
  EXPECT_EQ(keys[3].eventType, KeyboardEventType::flagsChanged);
  EXPECT_EQ(keys[3].characters, std::nullopt);
  capture->pause();
  capture->resume();
  capture->stopCapture();
  EXPECT_EQ(capture->keyEvents().back().eventType, KeyboardEventType::reset);
  auto saved = save(timelineFromStart());
  EXPECT_EQ(saved.json["keyEvents"].size(), 6u);  // four keys, the pause's and the stop's resets
  // The resets came first; then the keys, on the movie's timeline.
  EXPECT_EQ(saved.json["keyEvents"][0]["eventType"], "reset");
  // The resets carry the real time of the pause and the stop, moments after the start, so they
  // take places 0 and 1. The keys at 1.0 and 1.5 follow in places 2 and 3.
  EXPECT_NEAR(saved.json["keyEvents"][3]["timestamp"].get<double>(), 1.5, 1e-6);

  // This destroys the capture that keys refers to, so the checks below ask the new one.
  startRecording("display", false);
  capture->handleKey(key(start + 1, K::down, 8, 0x100000, "c"));
  capture->appendKeyboardResetEvent("pause");
  EXPECT_TRUE(capture->keyEvents().empty());
}

TEST_F(PointerCaptureFixture, ZoomProposalOutcomes) {
  // Press times are in seconds from the start, places in capture points; duration is the movie
  // length given to the zoom proposal, and tail the number of clicks set aside for coming too near
  // its end.
  struct Case {
    std::vector<std::pair<double, Point>> presses;
    double duration;
    std::string outcome;
    size_t regions;
    int64_t tail;
  };
  // In a 10 s movie the press at 9.8 is filtered as a tail click, while the one at 9.5 passes that
  // filter and is turned down by the planner, which is why its tail count is 0.
  const Case cases[] = {
      {{}, 10, "no_clicks", 0, 0},
      {{{0.1, {10, 10}}}, 0.3, "recording_too_short", 0, 0},
      {{{1.0, {10, 10}}, {9.8, {10, 10}}}, 10, "planned", 1, 1},
      {{{9.8, {10, 10}}}, 10, "only_tail_clicks", 0, 1},
      {{{1.0, {2000, 10}}}, 10, "no_inside_clicks", 0, 0},
      {{{9.5, {10, 10}}}, 10, "planner_returned_empty", 0, 0},  // within the planner's end margin
  };
  for (const auto& c : cases) {
    startRecording();
    for (const auto& [t, p] : c.presses) click(t, p.x, p.y);
    save(timelineFromStart());
    EXPECT_EQ(capture->summarizeRecordingEnd(c.duration).size(), c.regions) << c.outcome;
    EXPECT_EQ(capture->result().diagnostics.zoomGenerationOutcome, c.outcome);
    EXPECT_EQ(capture->result().diagnostics.zoomTailFilteredCount, c.tail) << c.outcome;
    EXPECT_EQ(capture->result().generatedZoomRegions.size(), c.regions);
    // All cases save to the same path, so the file has to go before the next case could read it as
    // its own.
    std::filesystem::remove(*capture->result().cursorDataFileURL);
  }
}

TEST_F(PointerCaptureFixture, ZoomTargetsAreNormalisedToTheCaptureAndAnchoredOnlyForAreas) {
  for (std::string mode : {"area", "display"}) {
    startRecording(mode);
    click(1.0, 0, 0);
    click(6.0, 1000, 500);
    save(timelineFromStart());
    auto regions = capture->summarizeRecordingEnd(20);
    // The clicks are five seconds apart, far enough to become two regions.
    ASSERT_EQ(regions.size(), 2u) << mode;
    EXPECT_EQ(regions[0].zoomLevel, 1.7);
    EXPECT_EQ(regions[0].origin, std::nullopt);
    if (mode == "area") {
      ASSERT_TRUE(regions[0].normalizedTargetRect);
      EXPECT_NEAR(regions[0].normalizedTargetRect->minX(), 0, 1e-9);
      // The click at (1000, 500) normalises to (1, 1). The target is 0.001 wide, so it is moved
      // back to 0.999 to end at the capture's edge.
      EXPECT_NEAR(regions[1].normalizedTargetRect->minX(), 0.999, 1e-9);
      EXPECT_NEAR(regions[1].normalizedTargetRect->minY(), 0.999, 1e-9);
      EXPECT_NEAR(regions[1].normalizedTargetRect->width(), 0.001, 1e-9);
    } else {
      EXPECT_FALSE(regions[0].normalizedTargetRect);
    }
    std::filesystem::remove(*capture->result().cursorDataFileURL);
  }
}

TEST_F(PointerCaptureFixture, SnapshotIsBuiltOnceAndTheReportGoesOutOnce) {
  startRecording();
  click(1.0, 10, 10);
  capture->stopCapture();
  const auto first = capture->makePointerHealthSnapshot();
  EXPECT_EQ(first.recordingSessionID, "8F1C7A52-7A0B-4E5E-9C35-2D2A5A0B7C11");
  // A second call gives the stored snapshot, so the file, the persisted copy and the report agree.
  EXPECT_EQ(capture->makePointerHealthSnapshot(), first);
  auto saved = save(timelineFromStart());
  EXPECT_EQ(PointerHealthSnapshot::decode(saved.json["pointerHealth"]), first);
  // Stopping, asking twice and saving hand the snapshot to the hook just once.
  ASSERT_EQ(persisted.size(), 1u);
  EXPECT_EQ(persisted[0], first);

  capture->emitRecordingPointerHealth("normal");
  capture->emitRecordingPointerHealth("stream_failed");
  // Stops the test unless the report was sent exactly once, which also makes the back() below
  // valid. The second call changes nothing, so the first reason stands.
  ASSERT_EQ(std::count_if(analytics.begin(), analytics.end(), [](const auto& e) { return e.first == "recording_pointer_health"; }), 1);
  const auto& properties = analytics.back().second;
  EXPECT_EQ(*properties.at("termination_reason").string(), "normal");
  EXPECT_EQ(*properties.at("recording_session_id").string(), "8f1c7a52-7a0b-4e5e-9c35-2d2a5a0b7c11");
  EXPECT_EQ(*properties.at("pointer_coordinate_reference").string(), "frozen_primary_desktop");
  EXPECT_EQ(*properties.at("pointer_display_layout_changed_at_stop").boolean(), false);
  EXPECT_EQ(*properties.at("pointer_cursor_save_outcome").string(), "saved");
  EXPECT_EQ(*properties.at("pointer_health_available").boolean(), true);
  EXPECT_EQ(*properties.at("pointer_media_origin_available").boolean(), true);
}

TEST(PointerCoordinateSpace, FreezesThePrimaryDesktopFrame) {
  auto space = PointerCoordinateSpace::freeze({Rect(0, 0, 1440, 900), Rect(1440, 0, 1920, 1080)});
  ASSERT_TRUE(space.primaryDesktopFrame);
  EXPECT_EQ(*space.primaryDesktopFrame, Rect(0, 0, 1440, 900));
  // The same displays in another order are the same layout; a shift of one point or a missing
  // display, as below, is a change.
  EXPECT_FALSE(space.desktopLayoutChanged({Rect(1440, 0, 1920, 1080), Rect(0, 0, 1440, 900)}));
  EXPECT_TRUE(space.desktopLayoutChanged({Rect(0, 0, 1440, 900), Rect(1441, 0, 1920, 1080)}));
  EXPECT_TRUE(space.desktopLayoutChanged({Rect(0, 0, 1440, 900)}));

  // The primary frame is the one at the origin. With none there, the result is empty rather than
  // the first frame of the list.
  auto noPrimary = PointerCoordinateSpace::freeze({Rect(10, 0, 800, 600)});
  EXPECT_FALSE(noPrimary.primaryDesktopFrame);
}

}  // namespace
}  // namespace qf
