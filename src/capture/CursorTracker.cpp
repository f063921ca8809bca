/*
 * Turns raw pointer input into published cursor positions with an inferred shape. Input arrives on
 * the monitor's thread, is numbered there and is posted to the main thread, where `handleEvent`
 * converts the position, settles the shape and emits the result. Moves use the shape known so far
 * and ask the inference worker for a newer one in the background; button events wait briefly for
 * theirs. Two guards keep late work out: a generation number drops events from a replaced tap, and
 * a shared `Lifetime` keeps worker callbacks from reaching a destroyed tracker.
 */
#include "capture/CursorTracker.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <mutex>

#include "platform/screen/CursorNameSource.h"
#include "platform/screen/InputEventMonitor.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"

namespace qf {

namespace {

const Logger& trackingLog() {
  static const Logger logger("com.quillframe", "CursorTracking");
  return logger;
}

// "CURSOR_RCA_VERBOSE" above 0 turns on verbose pointer diagnostics; read once.
bool verbosePointerDiagnostics() {
  // The static is filled on the first call, so changing the variable later has no effect. `atoi`
  // yields 0 for text without a leading number: "2" turns diagnostics on, "yes" leaves them off.
  static const bool verbose = [] {
    const char* value = std::getenv("CURSOR_RCA_VERBOSE");
    return value && std::atoi(value) > 0;
  }();
  return verbose;
}

// The order matters: `handleEvent` tests ranges, taking 1 to 4 as button events and 5 to 7 as
// movement. A new number must keep both ranges contiguous.
constexpr int kLeftDown = 1, kLeftUp = 2, kRightDown = 3, kRightUp = 4, kMouseMoved = 5, kLeftDrag = 6, kRightDrag = 7;
// Handling delays from this many milliseconds on are worth a warning, at most every 0.25 s.
constexpr double kLatencyWarningMilliseconds = 12.0;
constexpr double kLatencyWarningIntervalSeconds = 0.25;

std::string describe(const Rect& rect) {
  return "(" + std::to_string(rect.origin.x) + ", " + std::to_string(rect.origin.y) + ", " +
         std::to_string(rect.size.width) + ", " + std::to_string(rect.size.height) + ")";
}

std::string describe(Point point) {
  char buffer[64];
  // One decimal keeps log lines short, so 10.26 prints as 10.3; `snprintf` cuts anything that
  // would overrun the buffer.
  std::snprintf(buffer, sizeof buffer, "(%.1f,%.1f)", point.x, point.y);
  return buffer;
}

}  // namespace

// Lets the inference worker's queue reach the tracker only while it exists.
struct CursorTracker::Lifetime {
  // Held by the destructor while it clears `tracker`, and by a worker callback while it checks the
  // pointer and posts to it, so the tracker can't vanish between the check and the post.
  std::mutex mutex;
  CursorTracker* tracker = nullptr;
};

// `moveEvents`, `moveAXRefreshes` and `cachedTypeReuses` are left out; they are readable only from
// the snapshot itself.
std::map<std::string, int64_t> CursorTracker::DiagnosticsSnapshot::telemetryProperties() const {
  return {
      {"pointer_cursor_type_ax_executed", executedAXRequests},
      {"pointer_cursor_type_ax_superseded", supersededAXRequests},
      {"pointer_cursor_type_ax_slow", slowAXRequests},
      {"pointer_cursor_type_ax_max_ms", maxAXRequestMilliseconds},
      {"pointer_cursor_type_click_wait_timeouts", clickAXWaitTimeouts},
      {"pointer_cursor_type_click_wait_ms_total", clickAXWaitMilliseconds},
      {"pointer_cursor_type_click_wait_max_ms", maxClickAXWaitMilliseconds},
      {"pointer_cursor_type_click_wait_queued", queuedClickAXWaits},
      {"pointer_cursor_type_own_window_skips", ownWindowSkips},
      {"pointer_cursor_type_own_window_frame_skips", ownWindowFrameSkips},
      {"pointer_cursor_type_self_hits", selfHits},
      {"pointer_cursor_tracker_tap_reenables", tapReenables},
      {"pointer_cursor_tracker_tap_disabled_by_input", tapDisabledByUserInput},
      {"pointer_cursor_tracker_start_refused_untrusted", startRefusedUntrusted},
  };
}

std::string CursorTracker::eventTypeName(int type) {
  switch (type) {
    case kLeftDown: return "leftDown";
    case kLeftUp: return "leftUp";
    case kRightDown: return "rightDown";
    case kRightUp: return "rightUp";
    case kMouseMoved: return "mouseMoved";
    case kLeftDrag: return "leftDrag";
    case kRightDrag: return "rightDrag";
    default: return "other(" + std::to_string(type) + ")";
  }
}

CursorTracker::CursorTracker(std::weak_ptr<Engine> engine, std::shared_ptr<CursorTypeInferenceWorker> typeInference,
                             Options options, QObject* parent)
    : QObject(parent),
      screenRecorder_(std::move(engine)),
      selfHitBaseline_(SelfHitCounter::count()),
      typeInference_(std::move(typeInference)),
      options_(std::move(options)) {
  // Queued connections to `infoChanged` need the type registered, because Qt copies the argument
  // into an event.
  qRegisterMetaType<qf::CursorInfo>();
  lifetime_ = std::make_shared<Lifetime>();
  lifetime_->tracker = this;
}

CursorTracker::~CursorTracker() {
  {
    // Waits for a worker callback that is just posting. Later callbacks find null and do nothing,
    // and Qt discards what was already posted to this object once it is destroyed.
    std::lock_guard lock(lifetime_->mutex);
    lifetime_->tracker = nullptr;
  }
  if (monitor_) {
    isIntentionalTapTeardown_ = true;
    teardownTap();
  }
}

// Creates a new monitor whose handlers carry the current generation. If the monitor can't be
// started, `monitor_` stays empty, `isTapping()` stays false and a later call tries again.
void CursorTracker::start() {
  isIntentionalTapTeardown_ = false;
  if (monitor_) return;
  // The X desktop lets every client watch input; there is no trust to be refused, so
  // `startRefusedUntrustedCount_` stays 0.
  const uint64_t generation = ++tapGeneration_;
  // Event numbers are made on the monitor thread so drags are told from moves in event order.
  auto held = std::make_shared<std::pair<bool, bool>>(false, false);
  // Runs on the monitor thread: it takes the callback time there, then queues the rest to the main
  // thread. The gap between the two is the queue delay `handleEvent` measures.
  auto post = [this, generation](int type, Point point, double eventTs) {
    const double callbackTime = hostTimeSeconds();
    QMetaObject::invokeMethod(
        this,
        [this, generation, type, point, eventTs, callbackTime] {
          if (generation != tapGeneration_ || !monitor_) return;  // from a tap that is gone
          handleEvent(type, point, eventTs, callbackTime);
        },
        Qt::QueuedConnection);
  };
  InputEventMonitor::Handlers handlers;
  handlers.motion = [post, held](const MonitoredPointerMotion& motion) {
    // Left wins when both buttons are held. The pair starts as false for each new tap, so a button
    // already down when listening begins yields plain moves until its next press. Press, move,
    // release of the left button gives 1, 6, 2.
    const int type = held->first ? kLeftDrag : held->second ? kRightDrag : kMouseMoved;
    post(type, Point{motion.x, motion.y}, motion.hostTimeSeconds);
  };
  handlers.button = [post, held](const MonitoredPointerButton& button) {
    // The held state changes before the event is posted, so the next motion on this thread already
    // sees it. Button numbers other than 0 and 1 fall through without an event.
    const bool press = button.phase == MonitoredPointerButton::Phase::press;
    if (button.buttonNumber == 0) {
      held->first = press;
      post(press ? kLeftDown : kLeftUp, Point{button.x, button.y}, button.hostTimeSeconds);
    } else if (button.buttonNumber == 1) {
      held->second = press;
      post(press ? kRightDown : kRightUp, Point{button.x, button.y}, button.hostTimeSeconds);
    }
  };
  // Also checks the generation, so a late loss report from a replaced monitor can't tear down its
  // successor.
  handlers.lost = [this, generation] {
    QMetaObject::invokeMethod(
        this, [this, generation] {
          if (generation == tapGeneration_) handleTapDisabled(true);
        },
        Qt::QueuedConnection);
  };
  auto monitor = InputEventMonitor::start({.displayName = options_.displayName, .keys = false}, std::move(handlers));
  if (!monitor) {
    trackingLog().error("[CursorTracker]", {{"event", "tap_creation_failed"}, {"reason", toString(monitor.error())}});
    return;
  }
  monitor_ = std::move(*monitor);
  trackingLog().info("[CursorTracker]", {{"event", "tap_started"}});
}

void CursorTracker::stop() {
  if (!monitor_) return;
  isIntentionalTapTeardown_ = true;
  teardownTap();
  trackingLog().info("[CursorTracker]", {{"event", "tap_stopped"}});
}

// Raising the generation makes the checks in the posted lambdas fail for everything still queued,
// even if `start` installs a new monitor before the main loop gets to them.
void CursorTracker::teardownTap() {
  ++tapGeneration_;  // events already posted by the old tap are dropped
  monitor_.reset();
}

// Counts the cause and replaces the monitor. Without a monitor it does nothing, so a report after
// `stop` neither counts nor restarts listening.
void CursorTracker::handleTapDisabled(bool timeout) {
  if (!monitor_) return;
  const char* reason = timeout ? "timeout" : "user input";
  if (isIntentionalTapTeardown_) {
    trackingLog().info("[CursorTracker]", {{"event", "ignoring_tap_disable_during_teardown"}, {"reason", reason}});
    return;
  }
  trackingLog().error("[CursorTracker]", {{"event", "tap_disabled_by_system"}, {"reason", reason}, {"action", "re-enabling"}});
  if (timeout) ++tapReenableCount_;
  else ++tapDisabledByUserInputCount_;
  // Enabling again means listening on a fresh connection.
  teardownTap();
  // Works only after the teardown, since `start` returns early while `monitor_` is set. Both steps
  // raise the generation: 4 becomes 5, then 6. If the new monitor fails to start, the tracker is
  // left not listening.
  start();
}

// Handles one event on the main thread, from shape through logging to publishing. `eventTs` is the
// event's own time and drives the refresh spacing; `callbackTime` serves only to measure the queue
// delay.
void CursorTracker::handleEvent(int type, Point rootPoint, double eventTs, double callbackTime) {
  const auto engine = screenRecorder_.lock();
  const double now = hostTimeSeconds();
  // Clamped at zero so that slightly disagreeing timestamps don't show up as negative delays.
  const double queueDelayMs = std::max(0.0, (now - callbackTime) * 1000);
  const double eventToHandledMs = std::max(0.0, (now - eventTs) * 1000);
  const bool isClick = type >= kLeftDown && type <= kRightUp;
  const bool isMove = type >= kMouseMoved && type <= kRightDrag;
  const Rect frame = engine ? engine->captureContentFrame() : Rect();

  // Taken before any refresh is requested. A refresh answers through the main loop later, so a
  // move is published with the shape known before it.
  InferredCursorType shape = lastKnownCursorType_;
  if (isMove) {
    ++moveEventCount_;
    // Spacing is counted in event time from the last request or button event. With a request at
    // 10.000 s, a move at 10.020 s reuses the known shape and one at 10.040 s asks again, as the
    // interval is about 33 ms. The first move always asks, because the stored time starts at minus
    // infinity.
    if (std::isfinite(lastMoveAXRefreshUptime_) && eventTs - lastMoveAXRefreshUptime_ < kMoveAXRefreshIntervalSec) {
      ++cachedTypeReuseCount_;
    } else {
      lastMoveAXRefreshUptime_ = eventTs;
      ++moveAXRefreshCount_;
      requestMoveTypeRefresh(rootPoint, eventTs);
    }
  } else {
    // Raising this time has two effects: `applyMoveTypeRefresh` rejects answers to earlier moves,
    // which could overwrite the shape found here, and moves within the next interval reuse that
    // shape instead of asking again.
    lastMoveAXRefreshUptime_ = eventTs;  // refreshes still in flight are stale now
    if (isOverOwnWindow(rootPoint)) {
      // Over our own window the last known shape is published and the worker isn't asked.
      ++ownWindowSkipCount_;
    } else if (auto inferred = typeInference_->inferAndWait(rootPoint, kClickShapeWaitSeconds)) {
      lastKnownCursorType_ = *inferred;
      shape = *inferred;
    }
  }

  ++trackerEventSequence_;
  // The frame uses root coordinates too, so subtracting its corner is the whole conversion: root
  // (150, 160) with a frame at (100, 100) gives (50, 60). Positions outside the frame are not
  // clamped and can be negative.
  const Point location{rootPoint.x - frame.minX(), rootPoint.y - frame.minY()};

  bool warningDue = false;
  // Spaced by handling time, not event time. Two late events at 5.0 s and 5.1 s make one warning
  // due; the next can come from 5.25 s on.
  if (queueDelayMs >= kLatencyWarningMilliseconds && now - lastLatencyWarningUptime_ >= kLatencyWarningIntervalSeconds) {
    lastLatencyWarningUptime_ = now;
    warningDue = true;
  }
  const std::string trace = engine && engine->cursorRCATraceID() ? *engine->cursorRCATraceID() : "none";
  // Button events are logged every time, moves only when late and with verbose diagnostics on.
  if (isClick || (warningDue && verbosePointerDiagnostics())) {
    trackingLog().debug("[CURSOR_RCA][TRACKER_EVENT]",
                        {{"trace", trace},
                         {"seq", trackerEventSequence_},
                         {"type", eventTypeName(type)},
                         {"queueDelayMs", queueDelayMs},
                         {"eventToHandledMs", eventToHandledMs},
                         {"root", describe(rootPoint)},
                         {"captureGlobal", describe(rootPoint)},
                         {"localTopLeft", describe(location)},
                         {"inferred", toString(shape)}});
  }
  if (isClick && engine && engine->isRecordingArea()) {
    trackingLog().info("[AREA_CURSOR_SPACE_RCA]", {{"phase", "tracker_click"},
                                                   {"seq", trackerEventSequence_},
                                                   {"type", eventTypeName(type)},
                                                   {"root", describe(rootPoint)},
                                                   {"captureGlobal", describe(rootPoint)},
                                                   {"captureDisplayFrame", describe(engine->captureDisplayFrame())},
                                                   {"captureFrame", describe(frame)},
                                                   {"localTopLeft", describe(location)}});
  }
  // Stored before the signal, so a slot that reads `info()` sees the same value it was passed.
  info_ = CursorInfo{location, shape, eventTs, now};
  emit infoChanged(info_);
}

// Asks the worker for the shape without blocking. The own-window test comes first, so such a move
// counts as a refresh in `handleEvent` and as a skip here, but never reaches the worker.
void CursorTracker::requestMoveTypeRefresh(Point rootPoint, double eventTs) {
  if (isOverOwnWindow(rootPoint)) {
    ++ownWindowSkipCount_;
    return;
  }
  const auto engine = screenRecorder_.lock();
  std::string trace = engine && engine->cursorRCATraceID() ? *engine->cursorRCATraceID() : "none";
  // The callback holds `lifetime_` instead of `this`, because it may run after the tracker is
  // gone. It posts the answer instead of applying it, as `lastKnownCursorType_` belongs to the
  // main thread.
  typeInference_->submit(rootPoint, [lifetime = lifetime_, eventTs, trace](InferredCursorType type) {
    std::lock_guard lock(lifetime->mutex);
    if (CursorTracker* tracker = lifetime->tracker)
      QMetaObject::invokeMethod(
          tracker, [tracker, type, eventTs, trace] { tracker->applyMoveTypeRefresh(type, eventTs, trace); },
          Qt::QueuedConnection);
  });
}

void CursorTracker::applyMoveTypeRefresh(InferredCursorType type, double eventTs, const std::string& trace) {
  // The comparison is strict so that the latest request passes: its `eventTs` equals the stored
  // time. A request from 10.000 s is dropped once 10.040 s has been stored.
  if (!monitor_ || lastMoveAXRefreshUptime_ > eventTs) return;  // stopped, or a newer request was made
  lastKnownCursorType_ = type;
  if (verbosePointerDiagnostics())
    trackingLog().debug("[CURSOR_RCA][AX_REFRESH]", {{"trace", trace}, {"eventTs", eventTs}, {"inferred", toString(type)}});
}

// Decides by window id. The frame test at the end only feeds diagnostics and never changes the
// answer.
bool CursorTracker::isOverOwnWindow(Point rootPoint) {
  if (QGuiApplication::screens().isEmpty()) return false;
  // Opened on first use and kept. If opening fails, the id test is skipped this time and the next
  // call tries again.
  if (!windowLookup_) {
    if (auto source = CursorNameSource::open(options_.displayName))
      windowLookup_ = std::make_unique<CursorNameSource>(std::move(*source));
  }
  if (windowLookup_) {
    for (uint32_t id : windowLookup_->windowsAt(rootPoint.x, rootPoint.y)) {
      if (options_.ownWindowIds.contains(id)) return true;
      for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // `handle()` is checked first because `winId()` would create a native window for a
        // toplevel that has none yet.
        if (!window->handle() || window->winId() != id) continue;
        // The widget is wanted where there is one, since the class test below needs the widget's
        // class and not that of the `QWindow` Qt puts behind it.
        QObject* owner = QWidget::find(window->winId());
        if (!owner) owner = window;
        // An area selection overlay of this process doesn't count as ours here, so the search goes
        // on and the shape can still be looked up.
        if (!owner->inherits("qf::CancellableOverlayWindow")) return true;
      }
    }
  }
  noteOwnWindowFrameHit(rootPoint);
  return false;
}

// Counts a point that the id test missed although it lies in the frame of one of our visible,
// input-taking, stay-on-top windows. At most one hit is counted per call, however many frames
// overlap there.
void CursorTracker::noteOwnWindowFrameHit(Point point) {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    QObject* owner = window->handle() ? QWidget::find(window->winId()) : nullptr;
    if (!owner) owner = window;
    const QRect frame = window->frameGeometry();
    const Qt::WindowFlags flags = window->flags();
    OwnWindowProbe probe;
    // The name is used only by the one-time log line below, so it is no longer collected once that
    // line has been written.
    if (!loggedOwnWindowFrameSkip_) probe.className = owner->metaObject()->className();
    probe.frame = Rect(frame.x(), frame.y(), frame.width(), frame.height());
    probe.isVisible = window->isVisible();
    probe.ignoresMouseEvents = flags.testFlag(Qt::WindowTransparentForInput);
    // Only zero versus above zero matters to the test below: windows without the stay-on-top flag
    // get 0 and are passed over.
    probe.level = flags.testFlag(Qt::WindowStaysOnTopHint) ? 3 : 0;
    probe.isAreaSelectionOverlay = owner->inherits("qf::CancellableOverlayWindow");
    const bool contains = point.x >= probe.frame.minX() && point.x <= probe.frame.maxX() && point.y >= probe.frame.minY() &&
                          point.y <= probe.frame.maxY();
    if (!probe.isVisible || probe.ignoresMouseEvents || probe.isAreaSelectionOverlay || probe.level <= 0 || !contains)
      continue;
    ++ownWindowFrameSkipCount_;
    if (!loggedOwnWindowFrameSkip_) {
      loggedOwnWindowFrameSkip_ = true;
      trackingLog().info("[CursorTracker]", {{"event", "own_window_missed_by_number_test"}, {"className", probe.className}});
    }
    return;
  }
}

CursorTracker::DiagnosticsSnapshot CursorTracker::diagnosticsSnapshot() const {
  // Read once, so all worker figures come from the same call. They span the worker's life, while
  // the tracker's own counts span the tracker's and carry on across `stop` and `start`.
  const auto worker = typeInference_->countersSnapshot();
  DiagnosticsSnapshot snapshot;
  snapshot.moveEvents = moveEventCount_;
  snapshot.moveAXRefreshes = moveAXRefreshCount_;
  snapshot.cachedTypeReuses = cachedTypeReuseCount_;
  snapshot.ownWindowSkips = ownWindowSkipCount_;
  snapshot.ownWindowFrameSkips = ownWindowFrameSkipCount_;
  // The counter isn't owned by the tracker, so only hits since construction are reported. A reset
  // in between can push it below the baseline, and the clamp then gives 0.
  snapshot.selfHits = std::max<int64_t>(0, SelfHitCounter::count() - selfHitBaseline_);
  snapshot.supersededAXRequests = worker.superseded;
  snapshot.tapReenables = tapReenableCount_;
  snapshot.tapDisabledByUserInput = tapDisabledByUserInputCount_;
  snapshot.startRefusedUntrusted = startRefusedUntrustedCount_;
  snapshot.executedAXRequests = worker.executed;
  snapshot.slowAXRequests = worker.slow;
  snapshot.maxAXRequestMilliseconds = worker.maxDurationMilliseconds;
  snapshot.clickAXWaitTimeouts = worker.timedOutWaits;
  snapshot.clickAXWaitMilliseconds = worker.clickWaitMilliseconds;
  snapshot.maxClickAXWaitMilliseconds = worker.maxClickWaitMilliseconds;
  snapshot.queuedClickAXWaits = worker.queuedClickWaits;
  return snapshot;
}

}  // namespace qf
