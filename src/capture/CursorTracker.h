#pragma once
// Follows the pointer while a recording runs. The tracker listens to the desktop's pointer
// movement and left and right button presses and releases (never keys, wheels or other buttons),
// turns each into a `CursorInfo` (position in the capture's own top-left coordinates, the inferred
// cursor shape, event and handling times) and publishes it. The screen recorder makes one per
// recording with a fresh `CursorTypeInferenceWorker`, samples what it publishes, starts it at
// capture start and resume and stops it at pause, stop and tear-down, and reads its diagnostics
// when the recording stops. Clicks seen here only refresh the shape at once; the recorded clicks
// come from the recorder's own input tap.
//
// The desktop's input comes from an `InputEventMonitor` (raw XInput2 events, on its own thread);
// every event is handled on the main thread, where all of the tracker's state lives.
#include <QObject>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "capture/CursorTypeInferenceWorker.h"
#include "model/Geometry.h"
#include "model/InferredCursorType.h"

namespace qf {

class CursorNameSource;
class InputEventMonitor;

struct CursorInfo {
  Point location;  // capture points from the capture frame's top-left corner, y downwards
  InferredCursorType inferredType = InferredCursorType::unknown;
  double eventUptimeSec = 0;    // the event's own time, host clock
  double handledUptimeSec = 0;  // when the tracker handled it
  bool operator==(const CursorInfo&) const = default;
};

class CursorTracker : public QObject {
  Q_OBJECT
public:
  // What the tracker reads of the screen recorder that owns it. Main thread.
  class Engine {
  public:
    virtual ~Engine() = default;
    // Root coordinates, as the pointer events are.
    virtual Rect captureContentFrame() const = 0;
    virtual Rect captureDisplayFrame() const = 0;
    virtual std::optional<std::string> cursorRCATraceID() const = 0;
    // Whether the running recording's target is an area of a display.
    virtual bool isRecordingArea() const = 0;
  };

  struct DiagnosticsSnapshot {
    int64_t moveEvents = 0;
    int64_t moveAXRefreshes = 0;
    int64_t cachedTypeReuses = 0;
    int64_t ownWindowSkips = 0;
    int64_t ownWindowFrameSkips = 0;
    int64_t selfHits = 0;
    int64_t supersededAXRequests = 0;
    int64_t tapReenables = 0;
    int64_t tapDisabledByUserInput = 0;
    int64_t startRefusedUntrusted = 0;
    int64_t executedAXRequests = 0;
    int64_t slowAXRequests = 0;
    int64_t maxAXRequestMilliseconds = 0;
    int64_t clickAXWaitTimeouts = 0;
    int64_t clickAXWaitMilliseconds = 0;
    int64_t maxClickAXWaitMilliseconds = 0;
    int64_t queuedClickAXWaits = 0;

    // The fourteen properties merged into the recording's stop telemetry.
    std::map<std::string, int64_t> telemetryProperties() const;
    bool operator==(const DiagnosticsSnapshot&) const = default;
  };

  // One of this application's windows, as the frame test sees it. Frames are global desktop
  // coordinates with the origin at the top left.
  struct OwnWindowProbe {
    std::string className;
    Rect frame;
    bool isVisible = false;
    bool ignoresMouseEvents = false;
    int64_t level = 0;
    bool isAreaSelectionOverlay = false;
    bool operator==(const OwnWindowProbe&) const = default;
  };

  struct Options {
    // Windows of ours beyond this process's own toplevels (X window ids).
    std::unordered_set<uint32_t> ownWindowIds;
    std::string displayName;  // empty: $DISPLAY
  };

  // Movement refreshes the shape at most once per this much event time.
  static constexpr double kMoveAXRefreshIntervalSec = 1.0 / 30.0;
  // A click waits this long for its shape; the main thread is blocked meanwhile.
  static constexpr double kClickShapeWaitSeconds = 0.1;

  // Main thread.
  CursorTracker(std::weak_ptr<Engine> engine, std::shared_ptr<CursorTypeInferenceWorker> typeInference,
                Options options = {}, QObject* parent = nullptr);
  ~CursorTracker() override;

  // Starts listening; idempotent while listening. Main thread.
  void start();
  // Stops listening; nothing when not listening. Main thread.
  void stop();
  bool isTapping() const { return monitor_ != nullptr; }

  const CursorInfo& info() const { return info_; }
  DiagnosticsSnapshot diagnosticsSnapshot() const;

  // The desktop stopped delivering input (`timeout`: it gave up on us; otherwise user input
  // disabled it): listening is restored at once unless the tracker is tearing it down itself.
  void handleTapDisabled(bool timeout);

  // "leftDown", "mouseMoved", …, "other(9)" for the event numbers of the logs.
  static std::string eventTypeName(int type);

signals:
  // Every handled pointer event publishes one new info.
  void infoChanged(const qf::CursorInfo& info);

private:
  void handleEvent(int type, Point rootPoint, double eventTs, double callbackTime);
  void requestMoveTypeRefresh(Point rootPoint, double eventTs);
  void applyMoveTypeRefresh(InferredCursorType type, double eventTs, const std::string& trace);
  bool isOverOwnWindow(Point rootPoint);
  void noteOwnWindowFrameHit(Point point);
  void teardownTap();

  struct Lifetime;
  std::shared_ptr<Lifetime> lifetime_;
  CursorInfo info_;
  std::unique_ptr<InputEventMonitor> monitor_;
  uint64_t tapGeneration_ = 0;
  std::weak_ptr<Engine> screenRecorder_;
  int64_t trackerEventSequence_ = 0;
  double lastLatencyWarningUptime_ = -INFINITY;
  double lastMoveAXRefreshUptime_ = -INFINITY;
  InferredCursorType lastKnownCursorType_ = InferredCursorType::arrow;
  int64_t moveEventCount_ = 0;
  int64_t moveAXRefreshCount_ = 0;
  int64_t cachedTypeReuseCount_ = 0;
  int64_t ownWindowSkipCount_ = 0;
  int64_t ownWindowFrameSkipCount_ = 0;
  bool loggedOwnWindowFrameSkip_ = false;
  int64_t tapReenableCount_ = 0;
  int64_t tapDisabledByUserInputCount_ = 0;
  int64_t startRefusedUntrustedCount_ = 0;
  bool isIntentionalTapTeardown_ = false;
  int64_t selfHitBaseline_ = 0;
  std::shared_ptr<CursorTypeInferenceWorker> typeInference_;
  Options options_;
  std::unique_ptr<CursorNameSource> windowLookup_;
  bool leftHeld_ = false;
  bool rightHeld_ = false;
};

}  // namespace qf

Q_DECLARE_METATYPE(qf::CursorInfo)
