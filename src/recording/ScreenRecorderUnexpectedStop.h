#pragma once
// What a stream's "stopped by itself" callback means for the recording, and the once-per-recording
// report of a stream that ended without being asked to.
//
// The stream tells the recorder on its grab thread; the recorder logs the entry line
// (`logStreamDidStopEntry`) and posts the classification to the main thread, where it asks this
// object what the callback is (`classify`, which logs the ignored cases itself):
//   - inactiveStream, expectedUserStop, duplicate: nothing more;
//   - errorDuringTeardown: `recordErrorDuringTeardown` latches the error and reports it; the stop
//     in progress stays with its owner;
//   - systemUserStop, unexpectedStop: the recorder claims a stop token (route interruption), sets
//     the marker phase `markerPhaseFor(kind)`, for an unexpected stop tells its delegate at once,
//     logs `logStreamStopHandled`, tears the capture down, then for an unexpected stop logs
//     `logStreamStopContext` and calls `emitTelemetry`, and finalises with `finalizationError`.
//     A stop it finishes by itself hands its movie and cursor data back like any other stop.
// A system user stop has no source on X11; the path stays for a stream that reports the user's
// own stop. A window or display that goes away, or a broken X connection, is an unexpected stop.
//
//   unexpectedStop.openTelemetryWindow(stream->id());      // capture started
//   unexpectedStop.moveTelemetryStream(rebuilt->id());     // display-crop rebuild adopted
//   unexpectedStop.setManualStopObservation(...);          // manual stop began on the telemetry stream
//   unexpectedStop.closeTelemetryWindow();                 // stop finished, either way
// Main thread.
#include "platform/screen/ScreenCaptureError.h"
#include "recording/RecordingTerminationRecords.h"
#include "recording/ScreenRecorderReportHooks.h"
#include "recording/StreamStopError.h"
#include "telemetry/UnexpectedStreamStopTelemetryPayload.h"

#include <QRectF>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

enum class UnexpectedStreamStopLifecyclePhase { activeCapture, manualStopRequested };
enum class UnexpectedStreamStopSignalSource { streamDelegate };
enum class UnexpectedStreamStopEvidenceInstant { errorCallback, manualStopEntry };
enum class UnexpectedStreamStopWriterHealth { unknown, writing, completed, failed, cancelled };
std::string_view toString(UnexpectedStreamStopLifecyclePhase phase);  // "active_capture", "manual_stop_requested"
std::string_view toString(UnexpectedStreamStopSignalSource source);   // "stream_delegate"
std::string_view toString(UnexpectedStreamStopEvidenceInstant instant);  // "error_callback", "manual_stop_entry"
std::string_view toString(UnexpectedStreamStopWriterHealth health);   // "unknown", "writing", …
// From the writer's status number: 0 unknown … 4 cancelled; unknown without a writer or for another value.
UnexpectedStreamStopWriterHealth writerHealthFromStatus(std::optional<int> writerStatus);
// "display" and "fullDisplay" give display, "window" window, "area" area, anything else unknown.
UnexpectedStreamStopMode unexpectedStreamStopModeFromKindName(std::string_view kindName);

struct UnexpectedStreamStopObservation {
  std::optional<std::string> recordingSessionID;
  std::int64_t attemptNumber = 0;
  UnexpectedStreamStopMode mode = UnexpectedStreamStopMode::unknown;
  RecordingAudioRoute recordingRoute = RecordingAudioRoute::unknown;
  UnexpectedStreamStopLifecyclePhase lifecyclePhase = UnexpectedStreamStopLifecyclePhase::activeCapture;
  UnexpectedStreamStopSignalSource signalSource = UnexpectedStreamStopSignalSource::streamDelegate;
  UnexpectedStreamStopEvidenceInstant evidenceInstant = UnexpectedStreamStopEvidenceInstant::errorCallback;
  std::string errorDomain;
  std::int64_t errorCode = 0;
  std::optional<double> durationSeconds;
  UnexpectedStreamStopWriterHealth writerHealth = UnexpectedStreamStopWriterHealth::unknown;
  bool cameraRequested = false;
  bool systemAudioRequested = false;
  bool microphoneRequested = false;
  bool streamCapturedSystemAudio = false;
  bool streamCapturedMicrophone = false;
  std::optional<std::pair<int, int>> streamSize;
  double frameRate = 0;
  std::optional<int> queueDepth;
  bool wasPaused = false;
  bool appWasActive = false;
  bool appWasHidden = false;
  bool screenCallbacksObserved = false;
  std::optional<double> screenCallbackAgeSeconds;
  bool systemAudioCallbacksObserved = false;
  std::optional<double> systemAudioCallbackAgeSeconds;
  bool microphoneCallbacksObserved = false;
  std::optional<double> microphoneCallbackAgeSeconds;
  std::int64_t screenCallbackCount = 0;
  std::int64_t systemAudioCallbackCount = 0;
  std::int64_t microphoneCallbackCount = 0;
  std::optional<double> activeSpaceEventAgeSeconds;
  std::optional<double> appActivationAgeSeconds;
  std::optional<double> windowReassertionAgeSeconds;

  bool operator==(const UnexpectedStreamStopObservation&) const = default;
};

// What the recorder knows when it takes an observation (uptimes in host seconds, absent when
// never stamped; the snapshot's recording seconds exclude paused time).
struct UnexpectedStreamStopObservationInput {
  std::optional<std::string> recordingSessionID;
  std::int64_t attemptNumber = 0;
  std::optional<std::string> targetKindName;  // "display", "window", "area"; absent without a target
  RecordingAudioRoute recordingRoute = RecordingAudioRoute::unknown;
  std::optional<double> recordingSeconds;
  std::optional<int> writerStatus;
  bool cameraRequested = false;
  bool systemAudioRequested = false;
  bool microphoneRequested = false;
  bool streamCapturedSystemAudio = false;
  bool streamCapturedMicrophone = false;
  std::optional<std::pair<int, int>> streamConfigurationSize;
  std::optional<int> streamConfigurationQueueDepth;
  double configuredFrameRate = 0;
  bool isPaused = false;
  bool appIsActive = false;
  bool appIsHidden = false;
  std::int64_t screenCallbackCount = 0;
  std::int64_t systemAudioCallbackCount = 0;
  std::int64_t microphoneCallbackCount = 0;
  std::optional<double> screenLastCallbackUptimeSeconds;
  std::optional<double> systemAudioLastCallbackUptimeSeconds;
  std::optional<double> microphoneLastCallbackUptimeSeconds;
  std::optional<double> lastActiveSpaceChangeUptimeSeconds;
  std::optional<double> lastApplicationDidBecomeActiveUptimeSeconds;
  std::optional<double> lastWindowReassertionUptimeSeconds;
};

UnexpectedStreamStopObservation makeUnexpectedStreamStopObservation(const UnexpectedStreamStopObservationInput& input,
                                                                    const StreamStopError& error,
                                                                    UnexpectedStreamStopLifecyclePhase phase,
                                                                    UnexpectedStreamStopEvidenceInstant instant,
                                                                    double nowUptimeSeconds);

// The report of an observation: properties, crash tags and the error's category.
UnexpectedStreamStopTelemetryPayload makeUnexpectedStreamStopTelemetryPayload(const UnexpectedStreamStopObservation& observation,
                                                                              bool localSnapshotPersisted);

enum class StreamStopClassification {
  inactiveStream,
  systemUserStop,
  expectedUserStop,
  duplicate,
  unexpectedStop,
  errorDuringTeardown,
};
std::string_view toString(StreamStopClassification classification);

class ScreenRecorderUnexpectedStop {
public:
  // Writes the incident receipt; false when it could not.
  using IncidentReceiptWriter = std::function<bool(const TelemetryProperties& properties)>;

  // `outsideTestHost` absent: decided from the process environment.
  explicit ScreenRecorderUnexpectedStop(ScreenRecorderReportHooks hooks = {}, IncidentReceiptWriter receiptWriter = {},
                                        std::optional<bool> outsideTestHost = std::nullopt);

  // Capture started on `streamID`: the window opens and the recording's bookkeeping starts afresh.
  void openTelemetryWindow(std::uint64_t streamID);
  void moveTelemetryStream(std::uint64_t streamID);
  void closeTelemetryWindow();
  void setManualStopObservation(UnexpectedStreamStopObservation observation);

  // What a stop callback of `stoppedStreamID` is, given the recorder's current stream and whether
  // it is stopping. Logs the cases that end here.
  StreamStopClassification classify(std::uint64_t stoppedStreamID, const StreamStopError& error,
                                    std::optional<std::uint64_t> currentStreamID, bool isStopping) const;

  // An error that arrived while the recorder was already stopping: latched for the stop sequence
  // (the first one only) and reported once. `makeObservation` takes a fresh observation for phase
  // manual stop requested and instant error callback, used when no manual-stop observation exists.
  void recordErrorDuringTeardown(const StreamStopError& error,
                                 const std::function<UnexpectedStreamStopObservation()>& makeObservation);

  // Sends the report at most once per recording; false when it had already gone. The incident
  // receipt is written only outside a test host.
  bool emitTelemetry(const UnexpectedStreamStopObservation& observation);
  // A stream end the recorder handles itself: its stop finalises with the first error latched.
  void latchError(const StreamStopError& error) {
    if (!latchedError_) latchedError_ = error;
  }

  bool isTelemetryWindowOpen() const { return windowOpen_; }
  std::optional<std::uint64_t> telemetryStreamID() const { return telemetryStreamID_; }
  const std::optional<UnexpectedStreamStopObservation>& manualStopObservation() const { return manualStopObservation_; }
  const std::optional<StreamStopError>& latchedError() const { return latchedError_; }
  bool didEmitTelemetry() const { return didEmit_; }

private:
  ScreenRecorderReportHooks hooks_;
  IncidentReceiptWriter receiptWriter_;
  bool outsideTestHost_ = false;
  std::optional<std::uint64_t> telemetryStreamID_;
  bool windowOpen_ = false;
  std::optional<UnexpectedStreamStopObservation> manualStopObservation_;
  std::optional<StreamStopError> latchedError_;
  bool didEmit_ = false;
};

// Only system user stops and unexpected stops are handled; the marker phase of each.
RecordingTerminationPhase markerPhaseFor(StreamStopClassification handledKind);
// The error the movie is finalised with: none for the user's own stop.
std::optional<StreamStopError> finalizationError(const StreamStopError& error);
// Pointer presses still held end with this reason: 1 system user stop, 2 unexpected stop.
int pointerPressStopReason(StreamStopClassification handledKind);

// The receipt in the shared marker store's folder.
bool writeIncidentReceiptToSharedStore(const TelemetryProperties& properties);

void logStreamDidStopEntry(const StreamStopError& error);
void logStreamStopHandled(StreamStopClassification handledKind);

// The three context lines of an unexpected stop. Uptimes absent or not positive give -1 ms.
struct StreamStopContext {
  std::optional<std::string> traceID;
  std::optional<std::string> targetDescription;
  std::optional<double> recordingStartUptimeSeconds;
  std::optional<int> writerStatus;
  std::int64_t successfullyAppendedVideoFrameCount = 0;
  std::int64_t receivedVideoSampleBuffers = 0;
  std::int64_t receivedAudioSampleBuffers = 0;
  bool isPaused = false;
  QRectF captureContentFrame;
  std::optional<QRectF> visibleContentRectInCapture;
  QRectF captureDisplayFrame;
  std::optional<double> lastAnySampleReceiveUptimeSec;
  std::optional<double> lastScreenSampleReceiveUptimeSec;
  std::optional<double> lastAudioSampleReceiveUptimeSec;
  std::optional<double> lastMicrophoneSampleReceiveUptimeSec;
  std::optional<double> lastScreenSamplePTSSeconds;
  std::optional<double> lastAudioSamplePTSSeconds;
  std::optional<double> lastMicrophoneSamplePTSSeconds;
  std::int64_t writerNotReadyTransitions = 0;
  double writerNotReadyTotalSeconds = 0;
  // The application delegate's view; absent when it is gone.
  struct Interface {
    std::string appState = "nil";
    bool appActive = false;
    bool appHidden = false;
    std::string controlBar = "nil";        // "visible=YES,activeSpace=YES,occlusionVisible=YES,level=3"
    std::string recordingControl = "nil";
    std::int64_t highlightCount = 0;
    std::int64_t previewOverlays = 0;
    bool showingPreviewOverlays = false;
    std::int64_t activeSpaceCount = 0;
    std::optional<double> lastActiveSpaceChangeUptimeSec;
    std::int64_t appActiveCount = 0;
    std::optional<double> lastAppActiveUptimeSec;
    std::int64_t reassertCount = 0;
    std::optional<double> lastReassertUptimeSec;
    std::optional<std::string> lastReassertReason;
  };
  std::optional<Interface> interface;
};

std::vector<std::string> streamStopContextLines(const StreamStopContext& context, const StreamStopError& error,
                                                double nowUptimeSeconds);
void logStreamStopContext(const StreamStopContext& context, const StreamStopError& error);

}  // namespace qf
