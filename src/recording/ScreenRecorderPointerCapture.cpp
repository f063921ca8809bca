/*
 * Collects button presses, keys and cursor samples during a screen recording and turns them into a
 * cursor data file and proposed zoom regions. The start resets the recording's state, freezes the
 * display geometry and opens two sources: a cursor tracker, and an input monitor whose thread
 * posts events to the main thread. Raw events keep host clock times; packaging moves them to the
 * movie's timeline for checkpoints and the final save. At the end the order is stop, save, zoom
 * summary, telemetry, because later steps read what earlier ones leave behind. Generation counters
 * and stop tokens discard late events and results.
 */
#include "recording/ScreenRecorderPointerCapture.h"

#include <QGuiApplication>
#include <QPointer>

#include "capture/AutoZoomRegionPlanner.h"
#include "platform/system/Clock.h"
#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "platform/system/Json.h"
#include "platform/system/Log.h"
#include "platform/system/SerialQueue.h"
#include "model/KeyboardOverlayTimeline.h"
#include "recording/MainThread.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qf {

namespace {

const Logger& cursorLog() {
  static const Logger logger("com.quillframe", "CursorRecording");
  return logger;
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

// Reads the environment once, on the first call, so changing the variable later has no effect in
// the running process. Blanks around the value are cut and case is ignored: " True " and "2"
// switch it on, while "0", "yes" and an empty value leave it off.
bool isVerbose() {
  static const bool verbose = [] {
    const char* raw = std::getenv("CURSOR_RCA_VERBOSE");
    if (!raw) return false;
    std::string text(raw);
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "true") return true;
    // stoll throws on text that does not start with a number or is out of range; both count as not
    // verbose.
    try {
      return std::stoll(text) > 0;
    } catch (...) {
      return false;
    }
  }();
  return verbose;
}

// All four edges count as inside, so a click exactly on a panel's border is treated as a click on
// the panel.
bool containsPoint(const Rect& rect, Point point) {
  return point.x >= rect.minX() && point.x <= rect.maxX() && point.y >= rect.minY() && point.y <= rect.maxY();
}

// Root points and capture points share X's orientation (y downwards); only the origin moves.
Point localPoint(Point global, const Rect& frame) { return {global.x - frame.minX(), global.y - frame.minY()}; }
Point globalPoint(Point local, const Rect& frame) { return {local.x + frame.minX(), local.y + frame.minY()}; }

// Takes a point already relative to the frame's origin, unlike containsPoint, which works in
// global coordinates. Both edges are inclusive, so x equal to the full width is still inside.
bool insideCapture(Point local, const Rect& frame) {
  return local.x >= 0 && local.x <= frame.width() && local.y >= 0 && local.y <= frame.height();
}

// Ascending and more than `kClickThinningSeconds` apart.
std::vector<double> thinnedClickTimes(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::vector<double> kept;
  // The gap is measured from the last kept time, not from the last one seen. With clicks at 0, 0.6
  // and 1.2 times the spacing, the second is dropped and the third kept, so a long fast burst
  // still leaves some clicks behind.
  for (double t : times)
    if (kept.empty() || t - kept.back() > ScreenRecorderPointerCapture::kClickThinningSeconds) kept.push_back(t);
  return kept;
}

// Text for the log lines alone; the recorded event carries the phase and button number as values.
std::string buttonTypeName(const MonitoredPointerButton& button) {
  const bool release = button.phase == MonitoredPointerButton::Phase::release;
  const char* side = button.buttonNumber == 0 ? "left" : button.buttonNumber == 1 ? "right" : "other";
  return std::string(side) + (release ? "Up" : "Down");
}

}  // namespace

// The primary display is recognised by its position: the first frame with a finite, positive size
// whose corner lies at the origin, within 1e-9. Without such a frame the result is empty, and the
// telemetry then names the legacy reference.
std::optional<Rect> PointerCoordinateSpace::primaryFrameOf(const std::vector<Rect>& frames) {
  for (const auto& frame : frames)
    if (std::isfinite(frame.width()) && std::isfinite(frame.height()) && frame.width() > 0 && frame.height() > 0 &&
        std::abs(frame.minX()) <= 1e-9 && std::abs(frame.minY()) <= 1e-9)
      return frame;
  return std::nullopt;
}

// The primary frame is looked up before the list is moved from; the other way round it would
// search an emptied vector.
PointerCoordinateSpace PointerCoordinateSpace::freeze(std::vector<Rect> frames) {
  PointerCoordinateSpace space;
  space.primaryDesktopFrame = primaryFrameOf(frames);
  space.desktopFrames = std::move(frames);
  return space;
}

// The comparison ignores order, so displays that are merely listed differently do not count as a
// change. A display that was moved or resized does, because its old frame is no longer found.
bool PointerCoordinateSpace::desktopLayoutChanged(const std::vector<Rect>& current) const {
  if (current.size() != desktopFrames.size()) return true;
  if (current.empty()) return false;
  for (const auto& frame : desktopFrames)
    if (std::find(current.begin(), current.end(), frame) == current.end()) return true;
  return false;
}

CursorSampleTimestampGuard::Decision CursorSampleTimestampGuard::apply(double ts, double previous) {
  if (std::isfinite(ts) && ts >= 0) {
    if (std::isfinite(previous) && previous >= ts) {
      if (previous - ts <= kClampWindowSeconds) return {Action::clamp, previous + kClampStepSeconds};
      return {Action::drop, ts};
    }
    return {Action::accept, ts};
  }
  // The time itself is unusable here, negative or not finite. It can be replaced by a step after
  // the previous sample, but before the first sample there is nothing to step from, so it is
  // dropped.
  if (std::isfinite(previous)) return {Action::clamp, previous + kClampStepSeconds};
  return {Action::drop, ts};
}

// What the cursor tracker reads of the recorder: a copy of the recording's frozen geometry.
struct ScreenRecorderPointerCapture::TrackerEngine : CursorTracker::Engine {
  PointerCoordinateSpace space;
  Rect contentFrame;
  std::optional<std::string> trace;
  bool area = false;
  Rect captureContentFrame() const override { return contentFrame; }
  Rect captureDisplayFrame() const override { return space.captureDisplayFrame; }
  std::optional<std::string> cursorRCATraceID() const override { return trace; }
  bool isRecordingArea() const override { return area; }
};

// Samples per second for each detail level; recordCursorSample turns it into a minimum spacing.
// The return after the switch covers a value outside the three named levels.
double ScreenRecorderPointerCapture::samplingRate(CursorDetailLevel level) {
  switch (level) {
    case CursorDetailLevel::maximum: return 45;
    case CursorDetailLevel::enhanced: return 30;
    case CursorDetailLevel::standard: return 15;
  }
  return 30;
}

ScreenRecorderPointerCapture::ScreenRecorderPointerCapture(Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)),
      cursorDataFileQueue_(std::make_shared<SerialQueue>("com.quillframe.recorder.CursorDataFileQueue")) {}

// The sources are taken down before the file queue is drained. The teardown flag is set before the
// monitor goes, so a loss reported while it closes is not handled as a failure of the recording.
ScreenRecorderPointerCapture::~ScreenRecorderPointerCapture() {
  removeKeyboardLifecycleObservers();
  isIntentionalTapTeardown_ = true;
  inputMonitor_.reset();
  cursorTracker_.reset();
  cursorDataFileQueue_->drain();
}

// Begins a recording from a clean state, also when an earlier one is still running. The order
// matters: old sources are closed first, all state is reset next, and new sources open last, so
// nothing from the new recording is wiped and nothing from the old one is added.
void ScreenRecorderPointerCapture::start(StartParameters parameters) {
  stopInputEventTap();
  // Has to run before parameters_ is replaced, because its summary logs the trace of the recording
  // that is ending. The diagnostics it stores are cleared further down, so they do not reach the
  // new recording's telemetry.
  stopCursorTracker();
  removeKeyboardLifecycleObservers();
  // A save still being written for the previous recording compares this number when it finishes,
  // and is reported as invalidated instead of changing the new recording's state.
  ++recordingGeneration_;
  parameters_ = std::move(parameters);

  isPaused_ = false;
  isStopping_ = false;
  recordKeystrokesEnabled_ = parameters_.recordKeystrokes;
  // Consent to record typing counts only when keystrokes are recorded at all. With keystrokes on
  // and this off, handleKey keeps shortcuts and leaves out ordinary typing.
  captureTypingSensitiveEnabled_ = recordKeystrokesEnabled_ && parameters_.captureTypingSensitive;
  keyboardCaptureFailureReported_ = false;
  keyboardTapRecoveryCount_ = 0;
  keyEvents_.clear();
  activeShortcutOnlyKeyCodes_.clear();
  clickEvents_.clear();
  rawPointerEvents_.clear();
  activePointerDownEvents_.clear();
  suppressedPointerButtons_.clear();
  notesSuppressedPointerButtons_.clear();
  // Pessimistic until startInputEventTap succeeds, so a recording started without the tap is not
  // packaged as if its exact pointer events were known.
  pointerEventCaptureStatus_ = PointerEventCaptureStatus::eventTapUnavailable;
  pointerEventSequence_ = 0;
  accumulator_ = PointerHealthAccumulator{};
  clickSequence_ = 0;
  rawCursorObservations_.clear();
  cursorData_.clear();
  // Minus infinity means that no sample has been taken: the spacing check in recordCursorSample is
  // skipped for a value that is not finite, so the first sample passes it.
  lastCursorDataLogTimestamp_ = -INFINITY;
  // A recording that begins with the pointer outside its frame gets its off-screen marker.
  isCursorInsideFrame_ = true;
  isCursorHiddenByCaptureExclusion_ = false;
  lastSamplePoint_ = {};
  // Serves twice as a mark for "no sample yet": the timestamp guard has nothing to compare with,
  // and cancelActivePointerDowns falls back to the place of the press.
  lastSampleTimelineTs_ = -INFINITY;
  lastSampleEventUptime_ = 0;
  timestampClampCount_ = 0;
  timestampDropCount_ = 0;
  snapshot_.reset();
  desktopLayoutChangedAtStop_.reset();
  lastTrackerDiagnostics_.reset();
  pointerDiagnostics_ = PointerRecordingDiagnostics{};
  generatedZoomRegions_.clear();
  mediaOriginAtSave_.reset();

  // The display layout is fixed here for the whole recording. makePointerHealthSnapshot later
  // compares it with the layout of that moment.
  coordinateSpace_ = PointerCoordinateSpace::freeze(parameters_.desktopFrames);
  coordinateSpace_.captureCandidateDisplayFrames = parameters_.captureCandidateDisplayFrames;
  coordinateSpace_.captureDisplayFrame = parameters_.captureDisplayFrame;
  cursorLog().info("[POINTER_COORDINATE_SPACE]", {{"displayCount", coordinateSpace_.desktopFrames.size()},
                                                   {"frozenPrimary", yesNo(coordinateSpace_.primaryDesktopFrame.has_value())}});
  // Set before the sources open, since sample and click times are measured from it and a keyboard
  // reset is recorded only when it has a value.
  recordingStartUptime_ = hostTimeSeconds();
  isIntentionalTapTeardown_ = false;

  if (parameters_.startCursorTracker) startCursorTracker();
  if (parameters_.startInputTap) startInputEventTap();
  registerKeyboardLifecycleObservers();
}

void ScreenRecorderPointerCapture::startCursorTracker() {
  // A fresh engine for each tracker, filled before the tracker gets to see it; the shared pointer
  // kept in the member is what makes the tracker's weak pointer usable.
  trackerEngine_ = std::make_shared<TrackerEngine>();
  trackerEngine_->space = coordinateSpace_;
  trackerEngine_->contentFrame = parameters_.captureContentFrame;
  trackerEngine_->trace = parameters_.traceID;
  trackerEngine_->area = parameters_.recordingMode == "area";
  cursorTypeQueue_ = std::make_shared<SerialQueue>("com.quillframe.cursor-type-inference");
  auto worker = std::make_shared<CursorTypeInferenceWorker>(cursorTypeQueue_,
                                                            CursorTypeInferenceWorker::cursorNameHitTest(parameters_.ownWindowIds));
  cursorTracker_ = std::make_unique<CursorTracker>(std::weak_ptr<CursorTracker::Engine>(trackerEngine_), std::move(worker),
                                                   CursorTracker::Options{parameters_.ownWindowIds, parameters_.displayName});
  // Connected before start, so an update sent right at the start is not missed.
  connect(cursorTracker_.get(), &CursorTracker::infoChanged, this, [this](const CursorInfo& info) { recordCursorSample(info); });
  cursorTracker_->start();
}

// Does nothing without a tracker, so it can be called from both start and stopCapture without a
// check.
void ScreenRecorderPointerCapture::stopCursorTracker() {
  if (!cursorTracker_) return;
  // The counters are read while the tracker still exists and kept in lastTrackerDiagnostics_,
  // because the telemetry is put together after the tracker has been destroyed.
  const auto d = cursorTracker_->diagnosticsSnapshot();
  lastTrackerDiagnostics_ = d;
  cursorLog().info("[CURSOR_RCA][TRACKER_SUMMARY]",
                   {{"trace", parameters_.traceID.value_or("none")}, {"moveEvents", d.moveEvents}, {"axRefreshes", d.moveAXRefreshes},
                    {"cachedTypeReuses", d.cachedTypeReuses}, {"axExecuted", d.executedAXRequests}, {"axSuperseded", d.supersededAXRequests},
                    {"axSlow", d.slowAXRequests}, {"axMaxMs", d.maxAXRequestMilliseconds}, {"clickWaitTimeouts", d.clickAXWaitTimeouts},
                    {"ownWindowSkips", d.ownWindowSkips}, {"tapReenables", d.tapReenables}});
  cursorTracker_->stop();
  cursorTracker_.reset();
  // Drained after the tracker is gone, so that the type inference work it queued is dealt with
  // before the caller goes on.
  if (cursorTypeQueue_) cursorTypeQueue_->drain();
}

// --- the input tap ------------------------------------------------------------------------------

bool ScreenRecorderPointerCapture::openInputMonitor() {
  // Raising the number makes events already posted by an earlier monitor stale. They may still sit
  // in the main thread's event queue, and the check in the posted call then discards them.
  const std::uint64_t generation = ++tapGeneration_;
  // Handlers run on the monitor thread; each event is handed to the main thread in order and
  // dropped there when the monitor it came from has been replaced.
  auto post = [this, generation](std::function<void()> work) {
    // With this object as the context, Qt drops calls still queued when the object is destroyed,
    // so the captured pointer is not used afterwards.
    QMetaObject::invokeMethod(
        this,
        [this, generation, work = std::move(work)] {
          if (generation == tapGeneration_) work();
        },
        Qt::QueuedConnection);
  };
  InputEventMonitor::Handlers handlers;
  // The event is captured by value because it is handled later, on another thread, when the
  // handler's reference may no longer be valid.
  handlers.button = [post, this](const MonitoredPointerButton& button) { post([this, button] { handleButton(button); }); };
  handlers.key = [post, this](const MonitoredKey& key) { post([this, key] { handleKey(key); }); };
  handlers.lost = [post, this] { post([this] { handleInputTapDisabled(); }); };
  // The old monitor is closed before its replacement opens, so the two do not listen at the same
  // time. If opening then fails, the member stays empty and handleInputTapDisabled will not try
  // again.
  inputMonitor_.reset();
  auto monitor = InputEventMonitor::start({parameters_.displayName, recordKeystrokesEnabled_}, std::move(handlers));
  if (!monitor) {
    cursorLog().error("[POINTER_CAPTURE]", {{"message", "Input tap could not be opened"}, {"error", toString(monitor.error())}});
    return false;
  }
  inputMonitor_ = std::move(*monitor);
  return true;
}

// Opens the tap and settles the pointer event status for the recording. This is the one place that
// sets it to available; openInputMonitor leaves it alone, so reopening after a loss does not
// restore it.
void ScreenRecorderPointerCapture::startInputEventTap() {
  isIntentionalTapTeardown_ = false;
  if (openInputMonitor()) {
    pointerEventCaptureStatus_ = PointerEventCaptureStatus::available;
    accumulator_.noteTapCreated(true);
    reportKeyboardStart(true);
    keyboardCaptureFailureReported_ = false;
  } else {
    pointerEventCaptureStatus_ = PointerEventCaptureStatus::eventTapUnavailable;
    accumulator_.noteTapCreated(false);
    reportKeyboardStart(false);
    // The failure was already reported if keys were asked for. Remembering that keeps
    // handleInputTapDisabled from reporting the same recording a second time.
    keyboardCaptureFailureReported_ = recordKeystrokesEnabled_;
    cursorLog().error("[POINTER_CAPTURE]", {{"message", "Event tap unavailable; exact pointer events will fail closed."}});
  }
}

void ScreenRecorderPointerCapture::stopInputEventTap() {
  isIntentionalTapTeardown_ = true;
  // Events posted but not yet handled are discarded from here on, even though the monitor
  // delivered them before it was closed. What should be recorded has to be handled before this
  // call.
  ++tapGeneration_;
  if (inputMonitor_) {
    inputMonitor_.reset();
    cursorLog().info("[POINTER_CAPTURE]", {{"message", "input tap stopped and disabled"}});
  }
}

void ScreenRecorderPointerCapture::reportKeyboardStart(bool tapCreated) {
  if (!recordKeystrokesEnabled_) return;  // keys not asked for: nothing to report
  if (tapCreated) {
    TelemetryProperties properties{{"feature", "keyboard_overlay"}, {"stage", "event_tap_start"}, {"outcome", "acknowledged"},
                                   {"requested", true}, {"enabled", true}, {"typing_consent", captureTypingSensitiveEnabled_},
                                   {"error_domain", "none"}, {"error_code", "none"}};
    hooks_.telemetry.analytics("keyboard_capture_start", properties);
    hooks_.telemetry.breadcrumb("keyboard.capture", "Keyboard capture start evaluated", properties);
  } else {
    reportKeyboardFailure("event_tap_start", "event_tap", "creation_failed");
  }
}

// Sends the same event name as a successful start, also for a loss in the middle of a recording;
// the stage and outcome tell the cases apart. The separate failure report is sent for the
// "event_tap" domain.
void ScreenRecorderPointerCapture::reportKeyboardFailure(std::string_view stage, std::string_view errorDomain, std::string_view errorCode) {
  TelemetryProperties properties{{"feature", "keyboard_overlay"}, {"stage", stage}, {"outcome", "failed"}, {"requested", true},
                                 {"enabled", false}, {"typing_consent", false}, {"error_domain", errorDomain}, {"error_code", errorCode}};
  hooks_.telemetry.analytics("keyboard_capture_start", properties);
  hooks_.telemetry.breadcrumb("keyboard.capture", "Keyboard capture start evaluated", properties);
  if (errorDomain == "event_tap") hooks_.telemetry.captureFailure(properties);
}

// Handles a tap that was lost while recording. Presses may have been missed from here on, so the
// exact events are given up for the whole recording and packageCursorData falls back to the list
// of clicks.
void ScreenRecorderPointerCapture::handleInputTapDisabled() {
  if (isIntentionalTapTeardown_) {
    cursorLog().info("[POINTER_CAPTURE]", {{"message", "Ignoring input tap loss during intentional teardown."}});
    return;
  }
  appendKeyboardResetEvent("tapDisabled");
  ++keyboardTapRecoveryCount_;
  pointerEventCaptureStatus_ = PointerEventCaptureStatus::eventTapUnavailable;
  accumulator_.noteTapDisabled(recordingStartUptime_.has_value());
  // One report for each recording, however often the tap is lost; start clears the flag.
  if (recordKeystrokesEnabled_ && !keyboardCaptureFailureReported_) {
    reportKeyboardFailure("event_tap_runtime", "event_tap", "disabled_during_recording");
    keyboardCaptureFailureReported_ = true;
  }
  // The releases of these buttons may have fallen into the gap, so each open press is closed now.
  // This happens before the monitor is reopened, so that presses seen by the new monitor are not
  // cancelled with the old ones.
  cancelActivePointerDowns(RecordedPointerEventCancellationReason::eventTapUnavailable, hostTimeSeconds());
  // Listen again; the recording's pointer events stay declared unavailable all the same.
  if (inputMonitor_ && recordingStartUptime_ && !isStopping_) openInputMonitor();
  cursorLog().error("[POINTER_CAPTURE]", {{"message", "Input tap was lost during recording; exact pointer events will fail closed."},
                                          {"tapDisableCount", accumulator_.tapDisableCount}});
}

// Marks a point around which key releases may go unseen: a lost tap, a pause, a change of focus or
// the stop.
void ScreenRecorderPointerCapture::appendKeyboardResetEvent(std::string_view reason) {
  // Cleared even when no event is recorded, since a code left behind would let an unrelated later
  // release through as the end of a shortcut.
  activeShortcutOnlyKeyCodes_.clear();
  if (!recordKeystrokesEnabled_ || !recordingStartUptime_ || isPaused_) return;
  const double now = hostTimeSeconds();
  keyEvents_.push_back(KeyboardEvent::reset(now));
  cursorLog().info("[KEYBOARD_CAPTURE]", {{"message", "Appended reset event."}, {"reason", reason}, {"t", now}});
}

void ScreenRecorderPointerCapture::registerKeyboardLifecycleObservers() {
  removeKeyboardLifecycleObservers();
  if (!recordKeystrokesEnabled_ || !parameters_.recordingSessionID) return;
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!application) return;
  // Copied into the handler because it runs through the event queue. A state change posted during
  // one recording may arrive after the next has begun, and the comparison of the two ids then
  // discards it.
  const std::string session = *parameters_.recordingSessionID;
  lifecycleConnections_.push_back(connect(application, &QGuiApplication::applicationStateChanged, this,
                                          [this, session](Qt::ApplicationState state) {
                                            if (parameters_.recordingSessionID != session || !recordingStartUptime_ || isStopping_) return;
                                            // States other than active, such as hidden or
                                            // suspended, share the second branch. Both directions
                                            // append the same reset event; the reason appears in
                                            // the log alone.
                                            if (state == Qt::ApplicationActive) appendKeyboardResetEvent("appDidBecomeActive");
                                            else appendKeyboardResetEvent("appWillResignActive");
                                          },
                                          Qt::QueuedConnection));
}

void ScreenRecorderPointerCapture::removeKeyboardLifecycleObservers() {
  for (const auto& connection : lifecycleConnections_) disconnect(connection);
  lifecycleConnections_.clear();
}

// Decides which keys are stored. With typing consent each key event is kept; without it a key has
// to belong to a shortcut, and activeShortcutOnlyKeyCodes_ remembers which shortcut keys are held
// down.
void ScreenRecorderPointerCapture::handleKey(const MonitoredKey& monitored) {
  if (!isCapturing()) return;
  const TranslatedKey& key = monitored.key;
  const bool isUp = key.kind == TranslatedKey::Kind::up;
  if (!recordKeystrokesEnabled_) {
    if (isUp) activeShortcutOnlyKeyCodes_.erase(key.keyCode);
    return;
  }
  if (!captureTypingSensitiveEnabled_) {
    if (key.kind == TranslatedKey::Kind::flagsChanged) return;
    // Recognises the release of a shortcut by its stored press, not by its modifiers. If Ctrl+C is
    // pressed and Ctrl let go first, the release of C carries no modifier and would look like
    // typing; the stored code lets it be recorded, so the press does not stay open.
    if (isUp && activeShortcutOnlyKeyCodes_.contains(key.keyCode)) {
      activeShortcutOnlyKeyCodes_.erase(key.keyCode);
      // Releases of the key codes 54 to 63 end here: they are taken off the list of held keys but
      // not recorded.
      if (key.keyCode >= 54 && key.keyCode <= 63) return;
    } else if (!isShortcutKeystroke(key.keyCode, key.modifierFlags)) {
      if (isUp) activeShortcutOnlyKeyCodes_.erase(key.keyCode);
      return;
    } else if (isUp) {
      activeShortcutOnlyKeyCodes_.erase(key.keyCode);
    } else {
      // Remembered so that the matching release passes the check above. A repeated press inserts
      // the same code again, which changes nothing in the set.
      activeShortcutOnlyKeyCodes_.insert(key.keyCode);
    }
  }
  KeyboardEvent event;
  // Host clock time, not recording time; packageCursorData moves it to the movie's timeline. A
  // missing, zero or non-finite time is replaced by the time of handling.
  event.timestamp = monitored.hostTimeSeconds > 0 && std::isfinite(monitored.hostTimeSeconds) ? monitored.hostTimeSeconds : hostTimeSeconds();
  event.eventType = key.kind == TranslatedKey::Kind::down ? KeyboardEventType::down
                    : isUp                                 ? KeyboardEventType::up
                                                           : KeyboardEventType::flagsChanged;
  event.keyCode = key.keyCode;
  event.modifierFlags = key.modifierFlags & ModifierFlag::recordedMask;
  // A change of modifiers produces no text, so both character fields keep their defaults.
  if (key.kind != TranslatedKey::Kind::flagsChanged) {
    event.characters = key.characters;
    event.charactersIgnoringModifiers = key.charactersIgnoringModifiers;
  }
  event.isRepeat = key.kind == TranslatedKey::Kind::down && key.isRepeat;
  keyEvents_.push_back(std::move(event));
}

double ScreenRecorderPointerCapture::recordingClockTime(double eventUptime, double now) const {
  const double start = recordingStartUptime_.value_or(0);
  const double recTs = start > 0 ? eventUptime - start : NAN;
  const double wallTs = now - start;
  return std::isfinite(recTs) && recTs >= 0 ? recTs : wallTs;
}

// Asks the hook afresh on each call, so panels that move or appear during the recording are
// respected. The point has to be global, as the panel rectangles are compared with it directly.
bool ScreenRecorderPointerCapture::isExcluded(Point global) const {
  if (!hooks_.captureExclusion) return false;
  const auto snapshot = hooks_.captureExclusion();
  if (!snapshot.isCaptureActive) return false;
  return std::any_of(snapshot.excludedPanelRects.begin(), snapshot.excludedPanelRects.end(),
                     [&](const Rect& rect) { return containsPoint(rect, global); });
}

// Sorts a button event into recorded or suppressed. A release shares the fate of its press: if the
// press was suppressed the release is dropped wherever it happens, and if the press was recorded
// the release is recorded even over a panel or the control window. This keeps drags that cross
// such a border whole.
void ScreenRecorderPointerCapture::handleButton(const MonitoredPointerButton& button) {
  if (!isCapturing()) return;
  const Point global{button.x, button.y};
  const double uptime = hostTimeSeconds();
  const double eventTime = std::isfinite(button.hostTimeSeconds) && button.hostTimeSeconds > 0 ? button.hostTimeSeconds : uptime;
  const bool isRelease = button.phase == MonitoredPointerButton::Phase::release;
  const std::int64_t buttonNumber = button.buttonNumber < 0 ? 0 : button.buttonNumber;
  const std::string type = buttonTypeName(button);

  // Erasing returns how many entries were removed, so this both tests for a suppressed press and
  // forgets it. The second set tells which of the two counters the release belongs to.
  if (isRelease && suppressedPointerButtons_.erase(buttonNumber)) {
    if (notesSuppressedPointerButtons_.erase(buttonNumber)) ++accumulator_.suppressedNotesEventCount;
    else ++accumulator_.suppressedControlBarEventCount;
    return;
  }

  const Rect& frame = parameters_.captureContentFrame;
  const Point local = localPoint(global, frame);
  const bool inside = insideCapture(local, frame);
  const bool excluded = isExcluded(global);
  // Read before the maps are changed; it separates the release that ends a recorded drag from one
  // whose press was not recorded.
  const bool heldPress = activePointerDownEvents_.contains(buttonNumber);

  if (excluded && (!isRelease || !heldPress)) {
    ++accumulator_.suppressedNotesEventCount;
    if (!isRelease) {
      // Entered in both sets: the first makes the release be dropped, the second has it counted
      // with the notes. A press at the control window goes into the first set alone and so counts
      // for the control bar.
      suppressedPointerButtons_.insert(buttonNumber);
      notesSuppressedPointerButtons_.insert(buttonNumber);
    } else {
      suppressedPointerButtons_.erase(buttonNumber);
      notesSuppressedPointerButtons_.erase(buttonNumber);
    }
    cursorLog().debug("[ClickFilter]", {{"message", "Ignoring teleprompter interaction"}, {"type", type}, {"globalX", global.x}, {"globalY", global.y}});
    return;
  }

  // Delay between the event and its handling, in milliseconds. An event at 102.500 handled at
  // 102.520 gives 20.
  const double lagMs = (uptime - eventTime) * 1000;
  if (hooks_.recordingControlWindowFrame) {
    if (auto controls = hooks_.recordingControlWindowFrame(); controls && containsPoint(*controls, global)) {
      // Its release is then dropped at the top of this method, even if the pointer has left the
      // control window by then.
      if (!isRelease) suppressedPointerButtons_.insert(buttonNumber);
      if (isRelease && heldPress) {
        // The release of a press made in the recording: recorded after all.
      } else {
        ++accumulator_.suppressedControlBarEventCount;
        cursorLog().debug("[ClickFilter]", {{"message", "Ignoring click inside RecordingControlWindow"}, {"type", type}, {"lagMs", lagMs},
                                            {"localX", local.x}, {"localY", local.y}});
        return;
      }
    }
  }

  const std::int64_t clickCount = button.clickCount > 1 ? button.clickCount : 1;
  // Presses, releases and cancels share one sequence, which gives the raw events a single order
  // even when timestamps are equal.
  ++pointerEventSequence_;
  RawRecordedPointerEvent raw;
  raw.sequence = pointerEventSequence_;
  raw.hostTimestamp = eventTime;
  raw.phase = isRelease ? RecordedPointerEventPhase::up : RecordedPointerEventPhase::down;
  raw.buttonNumber = buttonNumber;
  raw.clickCount = clickCount;
  raw.locationInCapture = local;
  // An excluded point can still get this far when it releases a recorded press. It is marked as
  // outside then, though it may lie within the frame.
  raw.isInsideCaptureRegion = inside && !excluded;
  raw.isCaptureExcluded = excluded;
  rawPointerEvents_.push_back(raw);
  // The map holds the presses that are still open. Whatever is left in it at a pause, a lost tap
  // or the stop gets a cancel event.
  if (isRelease) activePointerDownEvents_.erase(buttonNumber);
  else activePointerDownEvents_[buttonNumber] = raw;

  const double start = recordingStartUptime_.value_or(0);
  const double recTs = start > 0 ? eventTime - start : NAN;
  const double wallTs = uptime - start;
  // How far the handling clock runs ahead of the event's own. With a start at 100, an event at
  // 102.500 and handling at 102.520, the two times are 2.500 and 2.520 and the drift is 20 ms. It
  // stays NaN without a usable start, and the log writes -1 for that.
  const double driftMs = std::isfinite(recTs) ? (wallTs - recTs) * 1000 : NAN;
  const double clickTs = std::isfinite(recTs) && recTs >= 0 ? recTs : wallTs;
  accumulator_.recordTiming(lagMs, driftMs);

  if (!isRelease) {
    ++clickSequence_;
    // The fallback list for recordings whose exact events are unavailable. The first time runs on
    // the recording's clock with pauses still in it; the host time next to it lets
    // packageCursorData work out the movie time afresh.
    clickEvents_.push_back({clickTs, eventTime, global, local, inside});
    cursorLog().info("[Click]", {{"message", "Detected mouse down for zoom."}, {"seconds", clickTs}, {"trace", parameters_.traceID.value_or("none")},
                                 {"seq", clickSequence_}, {"type", type}, {"lagMs", lagMs}, {"recTs", clickTs}, {"eventTs", eventTime},
                                 {"recVsEventTsDriftMs", std::isfinite(driftMs) ? driftMs : -1.0}, {"globalX", global.x}, {"globalY", global.y},
                                 {"localX", local.x}, {"localY", local.y}, {"inside", yesNo(inside)}});
  }
  cursorLog().debug("[POINTER_CAPTURE]", {{"seq", raw.sequence}, {"phase", toString(raw.phase)}, {"button", raw.buttonNumber},
                                          {"clickCount", raw.clickCount}, {"hostTs", raw.hostTimestamp}, {"localX", local.x},
                                          {"localY", local.y}, {"inside", yesNo(raw.isInsideCaptureRegion)}});
}

// Closes each open press with a cancel event, so that an interrupted drag has an end in the data.
// The suppression sets are emptied as well, as the releases they wait for may not be seen.
void ScreenRecorderPointerCapture::cancelActivePointerDowns(RecordedPointerEventCancellationReason reason, double hostTimestamp) {
  std::vector<RawRecordedPointerEvent> held;
  for (const auto& [button, press] : activePointerDownEvents_) held.push_back(press);
  // Sorted by sequence so that the cancels follow the order of the presses and not the order in
  // which the map is walked.
  std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  activePointerDownEvents_.clear();
  suppressedPointerButtons_.clear();
  notesSuppressedPointerButtons_.clear();
  const Rect& frame = parameters_.captureContentFrame;
  for (const auto& press : held) {
    ++pointerEventSequence_;
    RawRecordedPointerEvent cancel;
    cancel.sequence = pointerEventSequence_;
    cancel.hostTimestamp = hostTimestamp;
    cancel.phase = RecordedPointerEventPhase::cancel;
    cancel.buttonNumber = press.buttonNumber;
    cancel.clickCount = press.clickCount;
    // Uses the latest visible sample, which may lie outside the frame, as the best known place of
    // the pointer. Without any sample the press's own place is used.
    cancel.locationInCapture = std::isfinite(lastSampleTimelineTs_) ? lastSamplePoint_ : press.locationInCapture;
    cancel.isInsideCaptureRegion = insideCapture(cancel.locationInCapture, frame);
    cancel.isCaptureExcluded = false;
    cancel.cancellationReason = reason;
    rawPointerEvents_.push_back(cancel);
  }
}

// --- cursor samples -----------------------------------------------------------------------------

void ScreenRecorderPointerCapture::recordCursorSample(const CursorInfo& info) {
  if (!isCapturing()) return;
  const double rate = samplingRate(parameters_.cursorDetailLevel);
  const double uptime = hostTimeSeconds();
  // An update without an event time is taken to have happened now.
  const double eventUptime = info.eventUptimeSec > 0 ? info.eventUptimeSec : uptime;
  // The guard compares with the last visible sample that got past the spacing check, not with the
  // last update received.
  const auto decision = CursorSampleTimestampGuard::apply(recordingClockTime(eventUptime, uptime), lastSampleTimelineTs_);
  if (decision.action == CursorSampleTimestampGuard::Action::drop) {
    ++timestampDropCount_;
    cursorLog().info("[CURSOR_RCA][TIMESTAMP_GUARD]", {{"trace", parameters_.traceID.value_or("none")}, {"action", "drop"},
                                                       {"originalTs", decision.timestamp}, {"previousTs", lastSampleTimelineTs_},
                                                       {"count", timestampDropCount_}});
    return;
  }
  if (decision.action == CursorSampleTimestampGuard::Action::clamp) {
    ++timestampClampCount_;
    if (isVerbose())
      cursorLog().info("[CURSOR_RCA][TIMESTAMP_GUARD]", {{"action", "clamp"}, {"sanitizedTs", decision.timestamp}, {"count", timestampClampCount_}});
  }
  const double ts = decision.timestamp;
  // Thins the updates to the sampling rate. At 30 per second the spacing is about 33 ms: after a
  // sample at 1.000, one at 1.020 is skipped and one at 1.034 is kept. This comes before the
  // checks for exclusion and frame, so a marker for leaving the frame may wait for the next slot
  // too.
  if (std::isfinite(lastCursorDataLogTimestamp_) && ts - lastCursorDataLogTimestamp_ < 1.0 / rate) return;
  lastCursorDataLogTimestamp_ = ts;
  // A default-constructed info says nothing about the real pointer. It is skipped while no sample
  // has been stored; later an equal value is treated like any other.
  if (cursorData_.empty() && info == CursorInfo{}) {
    cursorLog().info("[CURSOR]", {{"message", "Skipping initial placeholder cursor info (0,0, unknown)"}});
    return;
  }

  const Rect& frame = parameters_.captureContentFrame;
  const double x = info.location.x;
  const double y = info.location.y;
  // The sample is relative to the capture, while the excluded panels are global, so the frame's
  // origin is added back first.
  const bool excluded = isExcluded(globalPoint(info.location, frame));
  const bool inside = insideCapture(info.location, frame);
  if (excluded) {
    // One marker stands for the whole stay over a panel. It has the place -1, -1 and the excluded
    // flag, so the real position is not written. The last visible point is left as it was, and a
    // cancel during the stay uses that.
    if (isCursorHiddenByCaptureExclusion_) return;
    isCursorHiddenByCaptureExclusion_ = true;
    isCursorInsideFrame_ = false;
    rawCursorObservations_.push_back({eventUptime, {-1, -1}, InferredCursorType::unknown, false, true});
    cursorData_.emplace_back(ts, -1, -1, InferredCursorType::unknown, false, true);
    return;
  }
  if (isCursorHiddenByCaptureExclusion_) {
    isCursorHiddenByCaptureExclusion_ = false;
    // The marker for the panel already says that the pointer is gone. If it comes out beyond the
    // frame no second marker is needed; if it comes out inside, the flag is set again below.
    isCursorInsideFrame_ = false;
  }
  // Counts each visible sample that passed the spacing check, including those outside that add no
  // marker, so the two numbers show how the time was divided.
  ++(inside ? pointerDiagnostics_.sampledInsideCount : pointerDiagnostics_.sampledOutsideCount);
  lastSamplePoint_ = info.location;
  lastSampleTimelineTs_ = ts;
  lastSampleEventUptime_ = eventUptime;
  if (!inside) {
    if (!isCursorInsideFrame_) return;  // one marker stands for the whole excursion
    isCursorInsideFrame_ = false;
    cursorLog().info("[CURSOR]", {{"message", "Cursor left capture frame. Recording off-screen event."}});
    rawCursorObservations_.push_back({eventUptime, {-1, -1}, InferredCursorType::unknown, false, false});
    cursorData_.emplace_back(ts, -1, -1, InferredCursorType::unknown, false);
    return;
  }
  isCursorInsideFrame_ = true;
  // The raw list keeps the event's host time without clamping and is what packaging reads. The
  // list below it holds the recording's own time and is replaced by the packaged samples at the
  // save.
  rawCursorObservations_.push_back({eventUptime, info.location, info.inferredType, true, false});
  cursorData_.emplace_back(ts, x, y, info.inferredType, true);
}

// --- pause, stop, snapshot ----------------------------------------------------------------------

void ScreenRecorderPointerCapture::pause() {
  if (!recordingStartUptime_ || isPaused_) return;
  // Has to come before the flag is set, because no reset event is appended while paused.
  appendKeyboardResetEvent("pause");
  cancelActivePointerDowns(RecordedPointerEventCancellationReason::pause, hostTimeSeconds());
  isPaused_ = true;
}

void ScreenRecorderPointerCapture::resume() { isPaused_ = false; }

// Ends the capture once; a second call returns at the stopping flag. Open presses are cancelled
// before the snapshot so that it includes the cancel events, and the sources are closed last. The
// start time stays set, since packaging still needs it.
void ScreenRecorderPointerCapture::stopCapture(RecordedPointerEventCancellationReason reason) {
  if (!recordingStartUptime_ || isStopping_) return;
  cancelActivePointerDowns(reason, hostTimeSeconds());
  makePointerHealthSnapshot();
  isPaused_ = false;  // the stop's reset is appended also after a pause
  appendKeyboardResetEvent("recordingStop");
  // Set before the tap is closed: from here on checkpoints are refused, and a lost tap is not
  // opened again.
  isStopping_ = true;
  stopInputEventTap();
  removeKeyboardLifecycleObservers();
  stopCursorTracker();
}

// The first call fixes the result and later calls return the same one, so the saved file, the hook
// and the telemetry agree. Events recorded afterwards are not in it; start clears it for the next
// recording.
PointerHealthSnapshot ScreenRecorderPointerCapture::makePointerHealthSnapshot() {
  if (snapshot_) return *snapshot_;
  // Without a frozen layout or a hook for the current one, the result stays empty and the
  // telemetry leaves the property out, which differs from reporting "unchanged".
  if (!coordinateSpace_.desktopFrames.empty() && hooks_.currentDesktopFrames)
    desktopLayoutChangedAtStop_ = coordinateSpace_.desktopLayoutChanged(hooks_.currentDesktopFrames());
  std::optional<double> duration;
  // Time by the clock since the start, with pauses included, and not below zero.
  if (recordingStartUptime_) duration = std::max(0.0, hostTimeSeconds() - *recordingStartUptime_);
  snapshot_ = accumulator_.makeSnapshot(parameters_.recordingSessionID.value_or("unknown"), duration, rawPointerEvents_,
                                        rawCursorObservations_, timestampClampCount_, timestampDropCount_);
  return *snapshot_;
}

// --- the cursor data file -----------------------------------------------------------------------

ScreenRecorderPointerCapture::CursorDataSources ScreenRecorderPointerCapture::cursorDataSources() const {
  CursorDataSources sources;
  sources.rawCursorObservations = rawCursorObservations_;
  sources.rawPointerEvents = rawPointerEvents_;
  sources.clickEvents = clickEvents_;
  sources.keyEvents = keyEvents_;
  sources.pointerEventCaptureStatus = pointerEventCaptureStatus_;
  sources.captureContentFrame = parameters_.captureContentFrame;
  sources.visibleContentRectInCapture = parameters_.visibleContentRectInCapture;
  sources.recordingMode = parameters_.recordingMode;
  sources.recordingStartUptime = recordingStartUptime_;
  sources.pointerHealthSnapshot = snapshot_;
  return sources;
}

// Builds the file's content from the copied sources alone and touches no recorder state, which is
// why the file queue may run it. Exact pointer events are used where the tap held for the whole
// recording; otherwise the clicks come from the simpler list of presses.
ScreenRecorderPointerCapture::PackagedCursorData ScreenRecorderPointerCapture::packageCursorData(const CursorDataSources& sources,
                                                                                               const Timeline& timeline) {
  PackagedCursorData packaged;
  const auto origin = timeline.mediaOriginHostTimeSeconds;
  const auto& pauses = timeline.pauseSegments;
  std::vector<CursorDataPoint> samples;
  std::optional<std::vector<RecordedPointerEvent>> pointerEvents;
  // Without a first frame there is no movie timeline to put samples on. The samples stay empty
  // then and the pointer events stay unset, which means "unknown", unlike an empty list, which
  // means that there were none.
  if (origin) {
    samples = normalizeCursorSamples(sources.rawCursorObservations, pauses, *origin);
    if (sources.pointerEventCaptureStatus == PointerEventCaptureStatus::available)
      pointerEvents = normalizePointerEvents(sources.rawPointerEvents, pauses, *origin);
  }
  packaged.cursorData = pointerEvents ? anchorCursorSamplesToPointerEvents(*pointerEvents, samples) : samples;

  const Rect& frame = sources.captureContentFrame;
  std::vector<double> clickTimes;
  std::vector<double> insideClickTimes;
  if (pointerEvents) {
    for (const auto& event : *pointerEvents) {
      if (event.phase != RecordedPointerEventPhase::down) continue;
      const Point local = event.locationInCapture;
      // The host time is 0 because the event's time is already on the movie's timeline. The global
      // place is worked out from the local one by adding the frame's origin.
      packaged.clickEvents.push_back(
          {event.timestamp, 0, globalPoint(local, frame), local, event.isInsideCaptureRegion});
    }
  } else {
    // Without exact events the presses are still put on the movie's timeline like every other
    // time of the file: origin and pauses removed (before the first frame: at 0). With no frame at
    // all they keep the recording's own clock, pauses removed.
    const double base = origin.value_or(sources.recordingStartUptime.value_or(0));
    for (auto click : sources.clickEvents) {
      const double t = mediaTimeForHostTime(click.hostTimestamp, pauses, base);
      // A NaN among the times would also break the ordering that the sort below relies on.
      if (!std::isfinite(t)) continue;
      // With the first frame at 100 and no pauses, a press at 102.5 lands at 2.5, while one at
      // 99.8 would land at -0.2 and is moved to 0.
      click.timestamp = std::max(t, 0.0);
      packaged.clickEvents.push_back(click);
    }
    // Several early presses may all have been moved to 0; the stable sort keeps them in the order
    // in which they were made.
    std::stable_sort(packaged.clickEvents.begin(), packaged.clickEvents.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  }
  for (const auto& click : packaged.clickEvents) {
    clickTimes.push_back(click.timestamp);
    // A click that does not say where it fell is left out of the inside list.
    if (click.isInsideCaptureRegion.value_or(false)) insideClickTimes.push_back(click.timestamp);
  }

  // The clicks in the packaged result stay complete; just the two lists of times in the package
  // are thinned.
  CursorDataPackage& package = packaged.package;
  package.originalCaptureWidth_points = frame.width();
  package.originalCaptureHeight_points = frame.height();
  package.visibleContentRectInCapture = sources.visibleContentRectInCapture;
  package.events = packaged.cursorData;
  package.clickTimestamps = thinnedClickTimes(std::move(clickTimes));
  package.insideClickTimestamps = thinnedClickTimes(std::move(insideClickTimes));
  package.recordingMode = sources.recordingMode;
  package.pointerEvents = pointerEvents;
  package.pointerCaptureStatus = sources.pointerEventCaptureStatus;
  package.timelineMetadata = CursorTimelineMetadata{CursorTimelineMetadata::kCurrentNormalizationVersion, origin,
                                                    std::max(0.0, timeline.totalPauseOffsetSeconds)};
  if (sources.pointerHealthSnapshot) package.pointerHealth = Json(*sources.pointerHealthSnapshot);
  package.keyEvents = KeyboardOverlayTimeline::eventsInOutputTime(sources.keyEvents, origin, pauses);
  return packaged;
}

// Both callers insist on a base file name before they use this, even where an override is set.
std::filesystem::path ScreenRecorderPointerCapture::cursorDataTarget() const {
  return parameters_.cursorDataOutputURLOverride.value_or(Folders::privateTemporary() /
                                                          ("screen-" + parameters_.baseFileName.value_or("") + ".json"));
}

// Takes the package by value because it is cleaned before encoding, which must not alter the
// caller's data. It touches no recorder state and returns each failure as text, so the file queue
// can call it.
std::expected<void, std::string> ScreenRecorderPointerCapture::writeCursorDataFile(CursorDataPackage package,
                                                                                   const std::filesystem::path& target) {
  package.clean();
  auto text = toPrettyJson(Json(package));
  if (!text) return std::unexpected("encoding failed");
  std::error_code folderError;
  // A folder that already exists is not an error here, so repeated checkpoints pass this step.
  std::filesystem::create_directories(target.parent_path(), folderError);
  if (folderError) return std::unexpected(folderError.message());
  if (auto written = writeFileAtomically(target, *text); !written)
    return std::unexpected("write failed: " + written.error().operation);
  return {};
}

void ScreenRecorderPointerCapture::checkpointCursorData(Timeline timeline) {
  // Only while a recording runs and has a movie to go with: the stop's save writes the final file.
  if (!recordingStartUptime_ || isStopping_ || !parameters_.baseFileName || !timeline.mediaOriginHostTimeSeconds) return;
  // Worked out before queueing, because the parameters belong to the main thread and may have
  // changed by the time the write runs.
  const std::filesystem::path target = cursorDataTarget();
  // The lists are copied here; putting them on the movie's timeline and encoding them happen on
  // the file queue, whose order puts every checkpoint before the stop's save.
  cursorDataFileQueue_->async([sources = cursorDataSources(), timeline = std::move(timeline), target] {
    // A failed checkpoint is logged and has no further effect. Each write holds the whole package
    // and not an addition, so a later checkpoint or the final save makes up for it.
    if (auto written = writeCursorDataFile(packageCursorData(sources, timeline).package, target); !written)
      cursorLog().error("[SAVE]", {{"message", "Failed to checkpoint cursor data"}, {"error", written.error()}});
  });
}

// Packages the finished recording, writes it on the file queue and reports back on the main
// thread. The token is checked on entry, before writing and once more at the end, since another
// stop may take over in between. Call it before summarizeRecordingEnd, which needs the clicks it
// puts on the movie's timeline.
void ScreenRecorderPointerCapture::saveCursorData(const RecordingStopOwnership& ownership, RecordingStopOwnership::Token token,
                                                  Timeline timeline, std::function<void(RecordingStopStepOutcome)> completion) {
  if (!ownership.isCurrent(token)) {
    completion(RecordingStopStepOutcome::invalidated(
        token, {"cursor_save_entry", std::string(RecordingStopInvalidationEvidence::kStopTokenNotCurrent)}));
    return;
  }
  const auto origin = timeline.mediaOriginHostTimeSeconds;
  mediaOriginAtSave_ = origin;
  PackagedCursorData packaged = packageCursorData(cursorDataSources(), timeline);
  // From here on both members hold movie times with pauses removed, in place of the times of the
  // recording's own clock.
  cursorData_ = std::move(packaged.cursorData);
  clickEvents_ = std::move(packaged.clickEvents);
  // A reference into the packaged result, which is moved to the file queue further down; it must
  // not be read after that.
  const CursorDataPackage& package = packaged.package;
  const Rect& frame = parameters_.captureContentFrame;
  const auto& pointerEvents = package.pointerEvents;
  cursorLog().debug("[SAVE]", {{"message", "Packaging"}, {"schema", package.schemaVersion}, {"cursorEvents", package.events.size()},
                               {"pointerEvents", pointerEvents ? std::to_string(pointerEvents->size()) : std::string("unknown")},
                               {"pointerCapability", toString(package.pointerEventCapability())},
                               {"clickTimestamps", package.clickTimestamps->size()}, {"inside", package.insideClickTimestamps->size()},
                               {"captureWidth", frame.width()}, {"captureHeight", frame.height()}});

  // Without a name there is nothing to write to, yet the step counts as completed so that the stop
  // can go on. The diagnostics keep the reason.
  if (!parameters_.baseFileName) {
    pointerDiagnostics_.cursorSaveOutcome = "no_basename";
    completion(RecordingStopStepOutcome::completed({}));
    return;
  }
  const std::filesystem::path target = cursorDataTarget();
  const std::uint64_t generation = recordingGeneration_;
  struct WriteResult {
    std::string outcome;
    std::optional<std::filesystem::path> url;
  };
  // Runs on the main thread after the write. The ownership object is captured by reference, so it
  // has to live until then.
  auto finish = [this, &ownership, token, generation, completion = std::move(completion)](WriteResult result) {
    if (!ownership.isCurrent(token) || result.outcome == "invalidated" || generation != recordingGeneration_) {
      completion(RecordingStopStepOutcome::invalidated(
          token, {"cursor_save_write", std::string(RecordingStopInvalidationEvidence::kStopTokenNotCurrent)}));
      return;
    }
    // A failed write also ends as a completed step; the failure shows in this outcome, which the
    // telemetry passes on.
    pointerDiagnostics_.cursorSaveOutcome = result.outcome;
    if (result.url) {
      cursorDataFileURL_ = result.url;
      // The override is used up by a successful save. After a failure it stays, so another attempt
      // would go to the same place.
      parameters_.cursorDataOutputURLOverride.reset();
      cursorLog().info("[SAVE]", {{"message", "Cursor data saved successfully"}, privateField("path", result.url->string())});
      emit cursorDataFileURLChanged(QString::fromStdString(result.url->string()));
    }
    // Handed over whether or not the file could be written, so the health data does not depend on
    // the cursor file.
    if (snapshot_ && hooks_.persistPointerHealthSnapshot) hooks_.persistPointerHealthSnapshot(*snapshot_);
    completion(RecordingStopStepOutcome::completed({}));
  };
  cursorDataFileQueue_->async([package = std::move(packaged.package), target, token, finish = std::move(finish),
                               self = QPointer(this)]() mutable {
    // Starts out as invalidated, so that a refused token needs no branch of its own: the block
    // below is skipped and the result stands.
    WriteResult result{"invalidated", std::nullopt};
    // The claim is held until the end of this block, so it covers the whole write.
    if (auto io = RecordingStopOwnership::OwnedIO::begin(token)) {
      if (auto written = writeCursorDataFile(std::move(package), target); written) {
        result = {"saved", target};
      } else {
        cursorLog().error("[SAVE]", {{"message", "Failed to save cursor data"}, {"error", written.error()}});
        result = {"failed", std::nullopt};
      }
    }
    postToMainThread([self, finish = std::move(finish), result = std::move(result)]() mutable {
      // Tested on the main thread, right before use. If the recorder has been destroyed meanwhile,
      // neither finish nor the completion inside it runs.
      if (self) finish(std::move(result));
    });
  });
}

// --- end-of-recording summaries ------------------------------------------------------------------

std::vector<ZoomRegion> ScreenRecorderPointerCapture::summarizeRecordingEnd(double duration) {
  pointerDiagnostics_.zoomTailFilteredCount = 0;
  pointerDiagnostics_.zoomOutsideFilteredCount = 0;
  if (clickEvents_.empty()) {
    pointerDiagnostics_.zoomGenerationOutcome = "no_clicks";
    return {};
  }
  // Written as a negated comparison so that a NaN duration also ends here.
  if (!(duration > kFinalClickIgnoreInterval)) {
    pointerDiagnostics_.zoomGenerationOutcome = "recording_too_short";
    return {};
  }
  std::vector<ClickEvent> kept;
  // Clicks near the end are left out of the zoom planning but stay in clickEvents_. With an
  // interval of 0.3 and a duration of 10, a click at 9.6 stays and one at 9.8 goes.
  for (const auto& click : clickEvents_)
    if (click.timestamp < duration - kFinalClickIgnoreInterval) kept.push_back(click);
  pointerDiagnostics_.zoomTailFilteredCount = static_cast<std::int64_t>(clickEvents_.size() - kept.size());
  if (pointerDiagnostics_.zoomTailFilteredCount > 0)
    cursorLog().info("[ZOOM_GEN]", {{"message", "Filtered out clicks in the final part of the recording"},
                                    {"count", pointerDiagnostics_.zoomTailFilteredCount}, {"finalMs", 300}});
  if (kept.empty()) {
    pointerDiagnostics_.zoomGenerationOutcome = "only_tail_clicks";
    return {};
  }
  const bool area = parameters_.recordingMode == "area";
  const std::string modeText = area ? "area-anchored" : "capture-positioned";
  const Rect& frame = parameters_.captureContentFrame;
  const bool frameUsable = frame.width() > 0 && frame.height() > 0;
  // A click without a stored local place gets one from its global place and the frame's origin.
  auto clickInCapture = [&](const ClickEvent& click) { return click.locationInCapture.value_or(localPoint(click.location, frame)); };
  std::vector<AutoZoomRegionPlanner::Candidate> candidates;
  std::int64_t outside = 0;
  for (const auto& click : kept) {
    bool inside;
    // The flag stored with the click wins over the geometry. Without a flag the frame decides, and
    // if the frame has no size the click counts as outside.
    if (click.isInsideCaptureRegion) inside = *click.isInsideCaptureRegion;
    else inside = frameUsable && insideCapture(clickInCapture(click), frame);
    if (!inside) {
      ++outside;
      continue;
    }
    AutoZoomRegionPlanner::Candidate candidate{click.timestamp, std::nullopt, std::nullopt};
    if (frameUsable) {
      const Point local = clickInCapture(click);
      // Scales the click to the range 0 to 1. In a frame of 1000 by 500, a click at 250, 500
      // becomes 0.25, 1.0.
      const Point n{std::clamp(local.x / frame.width(), 0.0, 1.0), std::clamp(local.y / frame.height(), 0.0, 1.0)};
      // The corner of a square with side 0.001 centred on the click, moved so that the square
      // stays within the unit range. For 0.25, 1.0 this gives 0.2495, 0.999, and the interaction
      // point, its centre, becomes 0.25, 0.9995.
      const Point o{std::clamp(n.x - 0.0005, 0.0, 0.999), std::clamp(n.y - 0.0005, 0.0, 0.999)};
      candidate.normalizedInteractionPoint = Point{o.x + 0.0005, o.y + 0.0005};
      // Just area recordings tie the region to a target rectangle; in other modes the planner gets
      // the interaction point alone.
      if (area) candidate.normalizedTargetRect = Rect(o.x, o.y, 0.001, 0.001);
    }
    candidates.push_back(candidate);
  }
  pointerDiagnostics_.zoomOutsideFilteredCount = outside;
  if (outside > 0)
    cursorLog().info("[ZOOM_GEN]", {{"message", "Ignored clicks outside capture while generating zoom regions."}, {"count", outside},
                                    {"mode", modeText}});
  if (candidates.empty()) {
    pointerDiagnostics_.zoomGenerationOutcome = "no_inside_clicks";
    return {};
  }
  std::vector<ZoomRegion> regions;
  for (const auto& draft : AutoZoomRegionPlanner::plan(candidates, duration))
    regions.push_back(ZoomRegion::make(draft.startTime, draft.duration, ZoomRegion::kProposedZoomLevel, ZoomType::auto_, std::nullopt,
                                       FollowStyle::balanced, draft.normalizedTargetRect));
  // Kept for result() and for the region count in the telemetry. The early returns above leave the
  // member as it was.
  generatedZoomRegions_ = regions;
  pointerDiagnostics_.zoomGenerationOutcome = regions.empty() ? "planner_returned_empty" : "planned";
  static const Logger recorderLog("com.quillframe", "ScreenRecorder");
  recorderLog.info("[ZOOM_GEN]", {{"message", "Generated zoom regions"}, {"regions", regions.size()}, {"clicks", clickEvents_.size()},
                                  {"mode", modeText}, {"recordingMode", parameters_.recordingMode.value_or("unknown")}});
  return regions;
}

// The version and reference depend on whether a primary display was found when the recording
// began, so the two values change together.
TelemetryProperties ScreenRecorderPointerCapture::pointerCoordinateSpaceTelemetryProperties() const {
  const bool frozen = coordinateSpace_.primaryDesktopFrame.has_value();
  return {{"pointer_coordinate_space_version", frozen ? 2 : 1},
          {"pointer_coordinate_reference", frozen ? "frozen_primary_desktop" : "legacy_fallback"},
          {"pointer_desktop_display_count", coordinateSpace_.desktopFrames.size()},
          {"pointer_primary_reference_available", frozen}};
}

// Gathers the telemetry from the snapshot, the counts and the diagnostics as they stand now. The
// sample count, media origin and zoom outcome come from the save and the zoom summary, so call it
// after both.
TelemetryProperties ScreenRecorderPointerCapture::pointerTelemetryProperties(std::string_view terminationReason) const {
  auto properties = PointerDiagnostics::reportRecordingPointerHealth(snapshot_, static_cast<std::int64_t>(cursorData_.size()),
                                                                     static_cast<std::int64_t>(generatedZoomRegions_.size()),
                                                                     mediaOriginAtSave_.has_value(), pointerDiagnostics_);
  properties.merge(pointerCoordinateSpaceTelemetryProperties());
  properties.insert_or_assign("recording_session_id", PointerDiagnostics::normalizedSessionID(parameters_.recordingSessionID));
  properties.insert_or_assign("mode", parameters_.recordingMode.value_or("unknown"));
  properties.insert_or_assign("termination_reason", std::string(terminationReason));
  if (desktopLayoutChangedAtStop_) properties.insert_or_assign("pointer_display_layout_changed_at_stop", *desktopLayoutChangedAtStop_);
  // Reads a tracker that is still running directly; after the stop it uses the counters that
  // stopCursorTracker put aside. With neither, the tracker properties are left out.
  std::optional<CursorTracker::DiagnosticsSnapshot> tracker =
      cursorTracker_ ? std::optional(cursorTracker_->diagnosticsSnapshot()) : lastTrackerDiagnostics_;
  if (tracker)
    for (const auto& [key, value] : tracker->telemetryProperties()) properties.insert_or_assign(key, value);
  return properties;
}

// Sends the summary once for each recording, even if several ways of ending it lead here. The flag
// belongs to the diagnostics that start replaces, so the next recording can send its own.
void ScreenRecorderPointerCapture::emitRecordingPointerHealth(std::string_view terminationReason) {
  if (pointerDiagnostics_.didEmitTerminalEvent) return;
  pointerDiagnostics_.didEmitTerminalEvent = true;
  const auto properties = pointerTelemetryProperties(terminationReason);
  hooks_.telemetry.analytics("recording_pointer_health", properties);
  hooks_.telemetry.breadcrumb("recording.pointer_health", "Recording pointer summary", properties);
  cursorLog().info("[POINTER_DIAGNOSTICS]", {{"inside", pointerDiagnostics_.sampledInsideCount},
                                             {"outside", pointerDiagnostics_.sampledOutsideCount},
                                             {"save", pointerDiagnostics_.cursorSaveOutcome},
                                             {"zoom", pointerDiagnostics_.zoomGenerationOutcome},
                                             {"regions", generatedZoomRegions_.size()}});
}

// Returns a copy of the present state, so a caller that wants the file's path and the zoom regions
// has to wait for the save's completion and the zoom summary.
ScreenRecorderPointerCapture::Result ScreenRecorderPointerCapture::result() const {
  return {cursorDataFileURL_, generatedZoomRegions_, snapshot_, pointerDiagnostics_};
}

}  // namespace qf
