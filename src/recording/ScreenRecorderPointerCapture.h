#pragma once
// The screen recorder's pointer and keyboard capture: everything a recording keeps of the pointer
// and the keys beside its movie. `ScreenRecorder` owns one for its whole life and drives it on the
// main thread, once per recording:
//
//   start(parameters)            when capture is configured: resets the recording's lists and
//                                counters, freezes the desktop coordinate space, starts the cursor
//                                tracker (position samples) and the input tap (exact button events,
//                                and keys when asked for)
//   pause() / resume()           around a pause; held buttons end with a cancel, nothing is taken
//                                while paused (the engine keeps the pause segments)
//   stopCapture(reason)          at the stop, before the writer finishes: cancels held buttons,
//                                builds the pointer-health snapshot, stops tracker and tap
//   saveCursorData(…)            during the writer finalisation, under the stop token: puts every
//                                time on the movie's timeline (media origin and pause segments from
//                                the engine) and writes "screen-<base>.json" in the private
//                                temporary folder (or the override path)
//   summarizeRecordingEnd(d)     after the save, with the final movie's duration: zoom proposals
//   emitRecordingPointerHealth() in the stop's closing work: the pointer report, once per recording
//   result()                     the cursor data file, the zoom regions and the pointer summaries
//
// Linux: the input tap is the XInput2 raw-event monitor; it cannot be taken away by a secure text
// field, so there is no Secure Input state. Typed characters are recorded only when the user agreed
// to it (`captureTypingSensitive`); otherwise keys are recorded only as shortcuts.
#include <QObject>

#include "capture/CursorTracker.h"
#include "model/CursorClickEffectsSettings.h"
#include "model/CursorDataPackage.h"
#include "model/CursorNormalization.h"
#include "model/ZoomRegion.h"
#include "platform/screen/InputEventMonitor.h"
#include "recording/PointerDiagnostics.h"
#include "recording/PointerHealth.h"
#include "recording/RecordingStopPayloads.h"
#include "telemetry/CrashReporting.h"

#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace qf {

class SerialQueue;

// The desktop's coordinate space as frozen when capture is configured. Pointer positions, capture
// frames and screen frames are all X root coordinates (origin at the root's top-left corner, y
// downwards); the frozen frames tell the stop whether the screens changed while recording.
struct PointerCoordinateSpace {
  std::optional<Rect> primaryDesktopFrame;
  std::vector<Rect> desktopFrames;
  std::vector<Rect> captureCandidateDisplayFrames;
  Rect captureDisplayFrame;

  // The first frame with a positive finite size whose origin is (0, 0).
  static std::optional<Rect> primaryFrameOf(const std::vector<Rect>& frames);
  static PointerCoordinateSpace freeze(std::vector<Rect> desktopFrames);
  // Frames differ in count or some frozen frame has no exact equal now; order does not matter.
  bool desktopLayoutChanged(const std::vector<Rect>& currentFrames) const;
};

// The timestamp guard of the cursor samples: times must increase.
struct CursorSampleTimestampGuard {
  enum class Action { accept, clamp, drop };
  // Back by at most this much, a sample is moved just after the previous one; further, dropped.
  static constexpr double kClampWindowSeconds = 0.05;
  static constexpr double kClampStepSeconds = 0.0005;
  struct Decision {
    Action action = Action::accept;
    double timestamp = 0;
  };
  static Decision apply(double timestamp, double previous);
};

class ScreenRecorderPointerCapture : public QObject {
  Q_OBJECT
public:
  // Windows hidden from the capture (the notes panel), in root coordinates.
  struct CaptureExclusionSnapshot {
    bool isCaptureActive = false;
    std::vector<Rect> excludedPanelRects;
  };

  struct Hooks {
    std::function<CaptureExclusionSnapshot()> captureExclusion;
    // The recording controls' frame in root coordinates while they are visible.
    std::function<std::optional<Rect>()> recordingControlWindowFrame;
    // Stores the snapshot in the recording's project manifest; answers whether it was stored.
    std::function<bool(const PointerHealthSnapshot&)> persistPointerHealthSnapshot;
    // The current screens' frames (root coordinates), read at the stop.
    std::function<std::vector<Rect>()> currentDesktopFrames;
    KeyboardOverlayFeatureTelemetry telemetry;
  };

  struct StartParameters {
    std::optional<std::string> recordingSessionID;
    std::optional<std::string> baseFileName;
    std::optional<std::string> recordingMode;  // "display", "window" or "area"
    Rect captureContentFrame;                  // root coordinates
    Rect captureDisplayFrame;
    std::vector<Rect> desktopFrames;  // every screen, primary first
    std::vector<Rect> captureCandidateDisplayFrames;
    std::optional<Rect> visibleContentRectInCapture;
    std::optional<std::filesystem::path> cursorDataOutputURLOverride;
    CursorDetailLevel cursorDetailLevel = CursorDetailLevel::enhanced;
    bool recordKeystrokes = false;
    bool captureTypingSensitive = false;  // the user agreed to record typed characters
    std::optional<std::string> traceID;
    std::string displayName;  // empty: $DISPLAY
    std::unordered_set<uint32_t> ownWindowIds;
    bool startCursorTracker = true;
    bool startInputTap = true;
  };

  // Where the movie's timeline lies in host time; the engine's pause bridging owns these.
  struct Timeline {
    std::optional<double> mediaOriginHostTimeSeconds;  // none when no frame was written
    std::vector<CursorTimelinePauseSegment> pauseSegments;
    double totalPauseOffsetSeconds = 0;
  };

  struct ClickEvent {
    double timestamp = 0;      // recording clock while recording, movie time after the save
    double hostTimestamp = 0;  // the press's own host time
    Point location;            // root coordinates
    std::optional<Point> locationInCapture;
    std::optional<bool> isInsideCaptureRegion;
    bool operator==(const ClickEvent&) const = default;
  };

  struct Result {
    std::optional<std::filesystem::path> cursorDataFileURL;
    std::vector<ZoomRegion> generatedZoomRegions;
    std::optional<PointerHealthSnapshot> pointerHealthSnapshot;
    PointerRecordingDiagnostics diagnostics;
  };

  static constexpr double kFinalClickIgnoreInterval = 0.3;
  // Press times closer than this are one click in the click lists.
  static constexpr double kClickThinningSeconds = 0.005;
  static double samplingRate(CursorDetailLevel level);

  explicit ScreenRecorderPointerCapture(Hooks hooks = {}, QObject* parent = nullptr);
  ~ScreenRecorderPointerCapture() override;

  // Main thread, all of them.
  void start(StartParameters parameters);
  // The part of the capture frame a window's content fills, once the engine has latched it.
  void setVisibleContentRectInCapture(std::optional<Rect> rect) { parameters_.visibleContentRectInCapture = rect; }
  void pause();
  void resume();
  void stopCapture(RecordedPointerEventCancellationReason reason = RecordedPointerEventCancellationReason::recordingStopped);
  // While recording, on the movie's timeline as it stands: writes what was recorded so far to the
  // cursor data file (the file the stop's save replaces), so a recording cut off by a crash keeps
  // its pointer data with its movie. Nothing without a written frame or once the stop began.
  void checkpointCursorData(Timeline timeline);
  // `ownership` outlives the save; `completion` runs on the main thread.
  void saveCursorData(const RecordingStopOwnership& ownership, RecordingStopOwnership::Token token, Timeline timeline,
                      std::function<void(RecordingStopStepOutcome)> completion);
  std::vector<ZoomRegion> summarizeRecordingEnd(double durationSeconds);
  void emitRecordingPointerHealth(std::string_view terminationReason);
  TelemetryProperties pointerTelemetryProperties(std::string_view terminationReason) const;
  TelemetryProperties pointerCoordinateSpaceTelemetryProperties() const;
  PointerHealthSnapshot makePointerHealthSnapshot();
  Result result() const;

  // What the input tap and the cursor tracker deliver, on the main thread.
  void handleButton(const MonitoredPointerButton& button);
  void handleKey(const MonitoredKey& key);
  void handleInputTapDisabled();
  void recordCursorSample(const CursorInfo& info);
  void appendKeyboardResetEvent(std::string_view reason);

  // The recording's lists, as recorded.
  const std::vector<RawRecordedPointerEvent>& rawPointerEvents() const { return rawPointerEvents_; }
  const std::vector<KeyboardEvent>& keyEvents() const { return keyEvents_; }
  const std::vector<ClickEvent>& clickEvents() const { return clickEvents_; }
  const std::vector<CursorDataPoint>& cursorData() const { return cursorData_; }
  PointerEventCaptureStatus pointerEventCaptureStatus() const { return pointerEventCaptureStatus_; }
  const PointerHealthAccumulator& pointerHealthAccumulator() const { return accumulator_; }
  bool isRecording() const { return recordingStartUptime_.has_value(); }
  // The host time the recording clock counts from.
  std::optional<double> recordingStartUptime() const { return recordingStartUptime_; }
  // The cursor-sample timestamp guard of this recording: clamps, drops and the last accepted
  // sample time (minus infinity before the first).
  std::int64_t timestampClampCount() const { return timestampClampCount_; }
  std::int64_t timestampDropCount() const { return timestampDropCount_; }
  double lastSampleTimelineTs() const { return lastSampleTimelineTs_; }
  // Why no zoom was planned when the engine had no movie to measure ("final_file_missing",
  // "duration_unavailable").
  void setZoomGenerationOutcome(std::string outcome) { pointerDiagnostics_.zoomGenerationOutcome = std::move(outcome); }

signals:
  void cursorDataFileURLChanged(const QString& path);

private:
  void startInputEventTap();
  bool openInputMonitor();
  void stopInputEventTap();
  void startCursorTracker();
  void stopCursorTracker();
  void cancelActivePointerDowns(RecordedPointerEventCancellationReason reason, double hostTimestamp);
  void reportKeyboardStart(bool tapCreated);
  void reportKeyboardFailure(std::string_view stage, std::string_view errorDomain, std::string_view errorCode);
  void registerKeyboardLifecycleObservers();
  void removeKeyboardLifecycleObservers();
  bool isCapturing() const { return recordingStartUptime_.has_value() && !isStopping_ && !isPaused_; }
  double recordingClockTime(double eventUptime, double now) const;
  bool isExcluded(Point global) const;

  // What the cursor data file is made of, copied so it can be packaged off the main thread.
  struct CursorDataSources {
    std::vector<RawCursorObservation> rawCursorObservations;
    std::vector<RawRecordedPointerEvent> rawPointerEvents;
    std::vector<ClickEvent> clickEvents;
    std::vector<KeyboardEvent> keyEvents;
    PointerEventCaptureStatus pointerEventCaptureStatus = PointerEventCaptureStatus::eventTapUnavailable;
    Rect captureContentFrame;
    std::optional<Rect> visibleContentRectInCapture;
    std::optional<std::string> recordingMode;
    std::optional<double> recordingStartUptime;
    std::optional<PointerHealthSnapshot> pointerHealthSnapshot;
  };
  struct PackagedCursorData {
    CursorDataPackage package;
    std::vector<CursorDataPoint> cursorData;  // on the movie's timeline
    std::vector<ClickEvent> clickEvents;      // on the movie's timeline
  };
  CursorDataSources cursorDataSources() const;
  static PackagedCursorData packageCursorData(const CursorDataSources& sources, const Timeline& timeline);
  std::filesystem::path cursorDataTarget() const;
  static std::expected<void, std::string> writeCursorDataFile(CursorDataPackage package, const std::filesystem::path& target);

  struct TrackerEngine;
  Hooks hooks_;
  StartParameters parameters_;
  PointerCoordinateSpace coordinateSpace_;
  std::shared_ptr<TrackerEngine> trackerEngine_;
  std::shared_ptr<SerialQueue> cursorTypeQueue_;
  std::unique_ptr<CursorTracker> cursorTracker_;
  std::unique_ptr<InputEventMonitor> inputMonitor_;
  std::shared_ptr<SerialQueue> cursorDataFileQueue_;
  std::uint64_t tapGeneration_ = 0;
  std::vector<QMetaObject::Connection> lifecycleConnections_;

  std::optional<double> recordingStartUptime_;
  bool isPaused_ = false;
  bool isStopping_ = false;
  bool isIntentionalTapTeardown_ = false;
  bool recordKeystrokesEnabled_ = false;
  bool captureTypingSensitiveEnabled_ = false;
  bool keyboardCaptureFailureReported_ = false;
  std::int64_t keyboardTapRecoveryCount_ = 0;

  std::vector<KeyboardEvent> keyEvents_;
  std::set<std::uint16_t> activeShortcutOnlyKeyCodes_;
  std::vector<ClickEvent> clickEvents_;
  std::vector<RawRecordedPointerEvent> rawPointerEvents_;
  std::map<std::int64_t, RawRecordedPointerEvent> activePointerDownEvents_;
  std::set<std::int64_t> suppressedPointerButtons_;
  std::set<std::int64_t> notesSuppressedPointerButtons_;
  PointerEventCaptureStatus pointerEventCaptureStatus_ = PointerEventCaptureStatus::eventTapUnavailable;
  std::uint64_t pointerEventSequence_ = 0;
  PointerHealthAccumulator accumulator_;
  std::int64_t clickSequence_ = 0;

  std::vector<RawCursorObservation> rawCursorObservations_;
  std::vector<CursorDataPoint> cursorData_;
  double lastCursorDataLogTimestamp_ = -INFINITY;
  bool isCursorInsideFrame_ = true;
  bool isCursorHiddenByCaptureExclusion_ = false;
  Point lastSamplePoint_;
  double lastSampleTimelineTs_ = -INFINITY;
  double lastSampleEventUptime_ = 0;
  std::int64_t timestampClampCount_ = 0;
  std::int64_t timestampDropCount_ = 0;

  std::optional<PointerHealthSnapshot> snapshot_;
  std::optional<bool> desktopLayoutChangedAtStop_;
  std::optional<CursorTracker::DiagnosticsSnapshot> lastTrackerDiagnostics_;
  PointerRecordingDiagnostics pointerDiagnostics_;
  std::vector<ZoomRegion> generatedZoomRegions_;
  std::optional<std::filesystem::path> cursorDataFileURL_;
  std::optional<double> mediaOriginAtSave_;
  std::uint64_t recordingGeneration_ = 0;
};

}  // namespace qf
