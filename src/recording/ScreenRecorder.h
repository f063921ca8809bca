#pragma once
// The screen capture engine: one long-lived object that turns a capture target (a display, a
// window or group of windows, an area of a display) into a temporary movie with its system-audio
// and microphone tracks, and hands the finished recording back to the recording controller.
//
//   auto recorder = ScreenRecorder::create(settings);
//   recorder->setDelegate(controller);
//   recorder->startRecording(request, [](RecordingStartOutcome outcome) { ... });
//   recorder->pauseRecording(); recorder->resumeRecording();
//   if (auto token = recorder->acquireStopToken(RecordingStopOwnership::Route::manual))
//     recorder->stopRecording(*token, [&](ScreenRecorder::StopOutcome outcome) {
//       ... take outcome.value()->finalURL ...
//       recorder->releaseStopToken(*token, [](bool) {});
//     });
//
// Threads. Every public operation, every completion and every delegate notification runs on the
// Qt main thread. The stream hands samples to the process-wide stream callback queue, which only
// checks and stamps them and passes each, in order, to the process-wide video processing queue:
// that queue alone touches the video lane and the per-sample counts while a capture runs. Each
// audio lane then appends on its own queue, where it may wait for its input's readiness without
// holding up frames; its counts and continuity guard are that queue's. The main thread reads all
// of them only after a drain through every queue. The few flags and counts both sides touch while
// recording (stopping, the stream's audio sources, the screen callbacks) sit in one `Guarded`
// (`shared_`); the pause timeline and sample admission each sit behind their own lock. Blocking calls into the display server and the writer (content load, stream start and
// stop, writer finish) run off the main thread, each bounded in time, so a hung device can neither
// freeze the main thread nor hold up a later recording.
//
// Where the work lives. The engine composes these and routes samples between them:
//   - intake: `BoundedSampleIntake` bounds what waits for the video processing queue per output
//     and counts what it drops; `CaptureSampleAdmission` decides which stream's samples count.
//   - writer session: `RecordingWriterSession`, the recording's writer, inputs and adaptor, made
//     at the start, published whole to the sample path, started by the first frame.
//   - video lane: `RecordingVideoLane`, one per recording (frame writing on the recording's
//     `VideoFrameGrid`, idle repeats, the adaptive throttle, writer readiness); the engine hooks
//     frame geometry and colour tags into it (ScreenRecorderFrameGeometry, ScreenCaptureColorDiagnostic).
//   - audio lanes: `RecordingAudioLanes`, one `RecordingAudioLane` each for system audio and the
//     microphone (gates, continuity repair, readiness wait, append), each on its own serial queue
//     behind a bound that drops and counts what cannot wait; the liveness watch and the closing
//     diagnosis in ScreenRecorderAudio.cpp; the stop's tail in StopTailAudioAppender.
//   - pause timeline: `RecordingPauseTimeline` (pause, resume, the bridge and its offset).
//   - pointer and keys: ScreenRecorderPointerCapture, whose data is checkpointed beside the movie
//     every fragment interval (a `RecordingDrainedTimer`, as is the verbose status line) and
//     saved whole at the stop.
//   - audio health: `RecordingAudioHealthStore` writes the snapshot into the recording's own
//     project and keeps the last one.
//   - start (ScreenRecorderStart*.cpp), stop and finalisation (ScreenRecorderStop.cpp,
//     ScreenRecorderFinalization.cpp, `PartialRecordingVerdict` for a movie the writer could not
//     finish), first-frame watchdog, unexpected stops and failed-start clean-up (their own classes).
// A recording's settings are snapshotted at its start (`SampleCounts::settings`): the processing
// queue reads that snapshot, never `settings()`, which the main thread may replace.
#include "capture/AudioDeviceEventContextState.h"
#include "capture/AudioLiveSignalMonitor.h"
#include "capture/AudioStreamContinuityGuard.h"
#include "capture/CaptureExclusionRegistry.h"
#include "capture/CaptureSampleAdmission.h"
#include "capture/MicrophoneCallbackLivenessDetector.h"
#include "capture/MicrophoneCaptureConfigurationOperationRegistry.h"
#include "capture/ScreenCaptureColorDiagnostic.h"
#include "model/AppStateTarget.h"
#include "model/CursorDataPackage.h"
#include "model/Geometry.h"
#include "model/RecordingDiagnostics.h"
#include "model/ZoomRegion.h"
#include "platform/audio/AudioDevices.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/MovieWriterInput.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "platform/screen/ContentFilter.h"
#include "platform/screen/ScreenStream.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/StreamConfiguration.h"
#include "platform/system/Guarded.h"
#include "platform/system/Json.h"
#include "platform/system/SerialQueue.h"
#include "capture/MicrophoneCallbackRecoveryController.h"
#include "project/PackageManifest.h"
#include "project/ProjectStore.h"
#include "recording/BoundedSampleIntake.h"
#include "recording/PartialRecordingVerdict.h"
#include "recording/RecordingAudioHealthBuilder.h"
#include "recording/RecordingAudioHealthStore.h"
#include "recording/RecordingAudioLane.h"
#include "recording/RecordingAudioLanes.h"
#include "recording/RecordingAttemptState.h"
#include "recording/RecordingAudioTelemetry.h"
#include "recording/RecordingDrainedTimer.h"
#include "recording/RecordingPauseTimeline.h"
#include "recording/RecordingStartTelemetry.h"
#include "recording/RecordingStopOwnership.h"
#include "recording/RecordingStopPayloads.h"
#include "recording/ScreenRecorderAudioDiagnosis.h"
#include "recording/ScreenRecorderFailedStartCleanup.h"
#include "recording/ScreenRecorderFirstFrameWatchdog.h"
#include "recording/ScreenRecorderReportHooks.h"
#include "recording/StopTailAudioAppender.h"
#include "recording/ScreenRecorderFrameGeometry.h"
#include "recording/ScreenRecorderPointerCapture.h"
#include "recording/RecordingTelemetryHooks.h"
#include "recording/RecordingVideoLane.h"
#include "recording/RecordingVideoLaneHealth.h"
#include "recording/RecordingWriterSession.h"
#include "recording/RecordingTerminationRecords.h"
#include "recording/StreamStopError.h"
#include "recording/VideoFrameGrid.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>


namespace qf {

class ScreenRecorderPointerCapture;
class RecordingTerminationLifecycle;
class ScreenRecorderUnexpectedStop;
struct UnexpectedStreamStopObservation;
enum class StreamStopClassification;
enum class UnexpectedStreamStopLifecyclePhase;
enum class UnexpectedStreamStopEvidenceInstant;

// The recording controller's side of the engine. Every notification arrives on the main thread;
// the engine never waits for the reaction.
class ScreenRecorderDelegate {
public:
  virtual ~ScreenRecorderDelegate() = default;
  // Once a second while fresh microphone callbacks arrive: whether the microphone has delivered
  // only digital zero since the recording began (the no-signal warning applies).
  virtual void microphoneSignalWarningChanged(const std::string& /*sessionID*/, bool /*applies*/) {}
  virtual void microphoneRecoveryFailed(const std::string& /*sessionID*/) {}
  virtual void microphoneAudioStopped(const std::string& /*sessionID*/, const std::string& /*reason*/) {}
  // The first frame was written: `startTime` is its time on the stream's clock (host seconds).
  virtual void screenWriterDidStart(MediaTime /*startTime*/) {}
  virtual void noScreenFrames(const std::string& /*sessionID*/) {}
  // The stream ended by itself; the engine stops the recording under `token` and then calls
  // `interruptedRecordingFinalized` with what it kept.
  virtual void streamStoppedUnexpectedly(const RecordingStopOwnership::Token& /*token*/) {}
  virtual void interruptedRecordingFinalized(const RecordingStopEnginePayload& /*payload*/) {}
};


// The first-frame watchdog and the failed-start clean-up each see the engine only through their
// own host interface, which the engine implements privately.
class ScreenRecorder : public ScreenStreamOutput,
                       public ScreenStreamDelegate,
                       private ScreenRecorderFirstFrameWatchdog::Host,
                       private ScreenRecorderFailedStartCleanup::Host,
                       public std::enable_shared_from_this<ScreenRecorder> {
public:
  // What the application's settings decide for the engine; read at each start.
  struct Settings {
    // Frames per second the capture may reach (the user's frame-rate choice: 30 or 60).
    int frameRateCap = 60;
    // Capture in full-range 4:2:0, the encoder's own format, rather than BGRA.
    bool useYUV420fCapture = true;
    bool verboseLogging = false;
    // The X display to capture; $DISPLAY when empty.
    std::string displayName;
    // Where the temporary movie and cursor data go when the controller sets no location.
    std::filesystem::path temporaryFolder;
    // How long a stop waits for the stream's stop and for the writer's finish before it goes on
    // without them; a device that hangs must not hold every later recording.
    double streamStopTimeoutSeconds = 5.0;
    double writerFinishTimeoutSeconds = 20.0;

    // Stop and failed-start reporting: where the engine's analytics events and crash reports go
    // (the shared layers by default), the "failed-start-capture-cleanup" kill switch (asked once
    // per start and once per failed start; off by default) and the receiver of failed-start
    // clean-up reports.
    ScreenRecorderReportHooks reportHooks;
    std::function<bool()> isFailedStartCleanupKilled;
    std::function<void(const FailedStartCleanupReport&)> failedStartCleanupReporter;
    // Start side: the colour-tagging kill switch; on, 4:2:0 frames keep the tags the capture gave.
    bool captureColorP3TagsKilled = false;
    // The multichannel-microphone kill switch; on, a microphone of 3 or more channels records two.
    bool multichannelMicrophoneMonoKilled = false;
    // The movie-fragmentation kill switch; on, the movie is written whole at the stop, so a
    // recording cut off by a crash keeps no movie.
    bool movieFragmentationKilled = false;
    // The screen-frame start-up recovery kill switch; on, a stream that delivers no first frame is
    // not rebuilt.
    bool screenFrameStartupRecoveryKilled = false;
    // Whether a starting stream delivers its screen frames to the recording. Off only to reach the
    // first-frame watchdog's paths on a display that would deliver them; its rebuild always does.
    bool addScreenOutputOfStartingStream = true;
    // Whether a stalled microphone may be reconfigured ("enableMicrophoneStallRecovery", off
    // unless set); asked when a stall is confirmed.
    std::function<bool()> isMicrophoneStallRecoveryEnabled = [] { return qf::isMicrophoneStallRecoveryEnabled(); };
    // Where the "recording_runtime" context goes (the crash reporter's scope by default; nothing
    // while it does not run).
    std::function<void(const TelemetryProperties& context)> setRecordingRuntimeContext = defaultSetRecordingRuntimeContext;
    static void defaultSetRecordingRuntimeContext(const TelemetryProperties& context);
  };

  // The package a recording's audio health is saved into: the open project as the application
  // knows it. Without it nothing is saved and the controller carries the snapshot over.
  using AudioHealthProjectAccess = RecordingAudioHealthStore::ProjectAccess;

  // One start request, in the controller's terms.
  struct StartRequest {
    AppStateTarget target;
    std::string baseFileName;
    bool includeSystemAudio = false;
    bool includeMicrophone = false;
    std::optional<std::string> microphoneDeviceID;
    bool includeCamera = false;
    std::optional<std::string> cameraDeviceID;
    bool recordKeystrokes = false;
    bool captureTypingSensitive = false;
    std::optional<std::string> recordingSessionID;
    std::optional<bool> diagnosticMicrophoneRequested;
    std::optional<bool> diagnosticCameraRequested;
    std::optional<RecordingAudioRoute> recordingRoute;
    Json extraTelemetryProperties = Json::object();
  };

  using ScreenFrameStartupOutcome = qf::ScreenFrameStartupOutcome;

  using StopOutcome = RecordingStopOwnedOutcome<RecordingStopEnginePayload>;
  using FinalizationOutcome = RecordingStopOwnedOutcome<RecordingStopFinalizationPayload>;

  // What the sample path counts beside the video lane (intake, audio lanes): written on the video
  // processing queue while a capture runs, except each audio source's capture diagnostics, which
  // its lane's queue writes; read on the main thread only after a drain (`drainSampleQueues`).
  struct SampleCounts {
    // The settings this recording runs with, taken at its start: the main thread may replace the
    // engine's settings while the recording runs.
    std::shared_ptr<const Settings> settings = std::make_shared<const Settings>();
    std::int64_t totalReceivedSampleBuffers = 0;
    std::int64_t receivedAudioSampleBuffers = 0;

    double lastAnySampleReceiveUptimeSec = 0;
    double lastAudioSampleReceiveUptimeSec = 0;
    double lastMicrophoneSampleReceiveUptimeSec = 0;
    MediaTime lastAudioSamplePTS;
    MediaTime lastMicrophoneSamplePTS;

    std::int64_t systemAudioBufferCount = 0;
    std::int64_t microphoneBufferCount = 0;
    bool didLogSystemAudioMismatch = false;
    // Each audio lane's own counts (`RecordingAudioLanes::diagnostics`), copied in by `sampleState`.
    AudioSourceCaptureDiagnostics systemAudioCaptureDiagnostics;
    AudioSourceCaptureDiagnostics microphoneCaptureDiagnostics;
  };
  // Everything the sample path counted this recording: the video lane's statistics and the rest.
  struct SampleState : RecordingVideoLane::Statistics, SampleCounts {};

  // The one recorder of the process is made at launch and lives until the process ends.
  // `writerSessionSlot` is where the sample path finds the writer session it writes to: a start
  // publishes its own there; a slot the caller made lets it hand the sample path a session itself.
  static std::shared_ptr<ScreenRecorder> create(Settings settings,
                                                std::shared_ptr<RecordingWriterSessionSlot> writerSessionSlot = nullptr);
  ~ScreenRecorder() override;
  ScreenRecorder(const ScreenRecorder&) = delete;
  ScreenRecorder& operator=(const ScreenRecorder&) = delete;

  // The process-wide queues every stream of every recording delivers through.
  static const std::shared_ptr<SerialQueue>& streamCallbackQueue();
  static const std::shared_ptr<SerialQueue>& videoProcessingQueue();
  // The queue an audio lane appends on (`type` audio or microphone), one per lane for the process.
  static const std::shared_ptr<SerialQueue>& audioLaneQueue(StreamOutputType type) { return RecordingAudioLanes::queue(type); }

  // ---- Operations of the recording controller (main thread) ----
  void setDelegate(std::weak_ptr<ScreenRecorderDelegate> delegate) { delegate_ = std::move(delegate); }
  void setSettings(Settings settings) { settings_ = std::move(settings); }
  const Settings& settings() const { return settings_; }
  void setRecordingOutputURLOverride(std::optional<std::filesystem::path> url) { recordingOutputURLOverride_ = std::move(url); }
  void setCursorDataOutputURLOverride(std::optional<std::filesystem::path> url) { cursorDataOutputURLOverride_ = std::move(url); }
  void setCurrentRecordingAttemptNumber(int attempt) { currentRecordingAttemptNumber_ = attempt; }
  void setHighlightWindowIDs(std::vector<std::uint32_t> ids);
  // The marker hooks and liveness monitor the recordings report to: the process's shared ones
  // unless the owner names others, before the first recording.
  void useTerminationLifecycle(RecordingTerminationLifecycle& lifecycle) { shared_.write(&Shared::terminationLifecycle, &lifecycle); }
  RecordingTerminationLifecycle& terminationLifecycle() const;

  // Starts a recording; `completion` runs once on the main thread with the outcome. The caller
  // does not overlap starts.
  void startRecording(StartRequest request, std::function<void(RecordingStartOutcome)> completion);
  void pauseRecording();
  void resumeRecording();
  // Claims the stop of the current recording: none while another stop owns it.
  std::optional<RecordingStopOwnership::Token> acquireStopToken(RecordingStopOwnership::Route route);
  // Stops and finalises under `token`; `completion` runs once on the main thread.
  void stopRecording(RecordingStopOwnership::Token token, std::function<void(StopOutcome)> completion);
  // Ends the stop transaction once its owned file work has drained; true when this call ended it.
  void releaseStopToken(RecordingStopOwnership::Token token, std::function<void(bool)> completion);
  // A stop the engine ran by itself and no controller took: records its end and releases it.
  void completeStopWithoutController(const RecordingStopEnginePayload& payload);
  // Passes one empty work item through the sample queues and both audio lane queues, then runs
  // `done` on the main thread.
  void drainSampleQueues(std::function<void()> done);

  void setAudioHealthProjectAccess(AudioHealthProjectAccess access) { audioHealthStore_.setProjectAccess(std::move(access)); }

  // ---- What other components read (main thread) ----
  // The recording's audio health as last saved (kept after the recording ended) and its last
  // microphone recovery attempt.
  const std::optional<RecordingAudioHealthSnapshot>& currentRecordingAudioHealthSnapshot() const {
    return audioHealthStore_.current();
  }
  const std::optional<MicrophoneRecoverySummary>& microphoneRecoverySummary() const { return microphoneRecoverySummary_; }
  const RecordingStopOwnership& recordingStopOwnership() const { return recordingStopOwnership_; }
  // Reconfigurations of the stream's microphone, owned by a recording generation; the stop drains
  // the current recording's before it removes the outputs.
  MicrophoneCaptureConfigurationOperationRegistry& microphoneConfigurationOperations() { return microphoneOperations_; }
  std::uint64_t recordingGeneration() const { return audioRecordingGeneration_; }
  bool isStopping() const override { return shared_.read(&Shared::stopping); }
  bool isPaused() const override { return pauseTimeline_.isPaused(); }
  // The movie's timeline across pauses; its offset and segments are read after a drain.
  const RecordingPauseTimeline& pauseTimeline() const { return pauseTimeline_; }
  const std::optional<std::filesystem::path>& outputURL() const { return attempt_.outputURL; }
  void clearOutputURL() { attempt_.outputURL.reset(); }
  const std::optional<std::filesystem::path>& cursorDataFileURL() const { return attempt_.cursorDataFileURL; }
  void clearCursorDataFileURL() { attempt_.cursorDataFileURL.reset(); }
  const std::vector<ZoomRegion>& generatedZoomRegions() const { return attempt_.generatedZoomRegions; }
  const std::optional<std::string>& currentRecordingSessionID() const override { return attempt_.currentRecordingSessionID; }
  const std::optional<AppStateTarget>& currentRecordingTarget() const { return attempt_.currentRecordingTargetInternal; }
  const std::optional<std::string>& recordingModeAtCaptureStart() const { return attempt_.recordingModeAtCaptureStart; }
  const std::optional<std::filesystem::path>& videoOutputURL() const { return attempt_.videoOutputURLInternal; }
  int configuredFrameRate() const { return shared_.read(&Shared::configuredFrameRate); }
  Rect captureContentFrame() const { return attempt_.captureContentFrame; }
  Rect captureDisplayFrame() const { return attempt_.captureDisplayFrame; }
  double captureBackingScale() const { return attempt_.captureBackingScale; }
  const std::optional<Rect>& sourceRect() const { return attempt_.sourceRect; }
  const std::optional<StreamConfiguration>& activeStreamConfiguration() const override {
    return attempt_.activeStreamConfiguration;
  }
  bool hasStream() const override { return stream_ != nullptr; }
  bool hasWriter() const { return writerSession_ != nullptr; }
  bool captureIncludeMicrophone() const { return attempt_.captureIncludeMicrophone; }
  bool streamConfigCapturesMicrophone() const { return shared_.read(&Shared::streamCapturesMicrophone); }
  RecordingAudioRoute captureRecordingAudioRoute() const { return attempt_.captureRecordingAudioRoute; }
  WindowCaptureKind currentWindowCaptureKind() const { return attempt_.currentWindowCaptureKind; }
  ScreenFrameStartupOutcome screenFrameStartupOutcome() const { return firstFrameWatchdog_->outcome(); }
  const ScreenRecorderFirstFrameWatchdog& firstFrameWatchdog() const { return *firstFrameWatchdog_; }
  const std::optional<std::string>& cursorRCATraceID() const { return attempt_.cursorRCATraceID; }
  std::int64_t invalidScreenSampleBufferCount() const { return shared_.read(&Shared::invalidScreenSampleBufferCount); }
  CaptureSampleAdmission& sampleAdmission() { return sampleAdmission_; }
  // The per-sample state, copied; read it after `drainSampleQueues` or once no capture runs.
  SampleState sampleState() const;
  // Samples waiting for the video processing queue and those dropped at its bound, this recording.
  const BoundedSampleIntake& sampleIntake() const { return sampleIntake_; }
  // Audio buffers waiting for their lane's queue and those dropped at its bound, this recording.
  const BoundedSampleIntake& audioLaneIntake() const { return audioLanes_->intake(); }
  // Both audio lanes: their monitors, continuity guards and counts. Read after `drainSampleQueues`.
  const RecordingAudioLanes& audioLanes() const { return *audioLanes_; }
  // The pointer and keyboard capture of the current (or last) recording.
  ScreenRecorderPointerCapture& pointerCapture() { return *pointerCapture_; }
  const ScreenRecorderPointerCapture& pointerCapture() const { return *pointerCapture_; }
  std::optional<double> lastAudioLivenessResumeUptimeSeconds() const { return attempt_.lastAudioLivenessResumeUptimeSeconds; }
  // Unexpected stream stops and failed starts: the bookkeeping of the current (or last) recording
  // and what the last start gate found.
  const ScreenRecorderUnexpectedStop& unexpectedStop() const { return *unexpectedStop_; }
  const std::string& priorFailedStartCleanup() const;
  std::int64_t startGateWaitMs() const;
  // The recording-time clock and callback ledger of the current recording's audio lanes.
  const AudioDeviceEventContextState& audioDeviceEventContextState() const { return *audioDeviceEventContextState_; }

  // ---- Small operations other parts use ----
  // A stream stop error that is the user's own stop counts as none.
  static std::optional<StreamStopError> streamErrorIgnoringUserStop(std::optional<StreamStopError> error);

  // The frame rate and queue depth a stream of this size with these audio sources runs at.
  struct PressureGuardDecision {
    int frameRate = 60;
    int queueDepth = 8;
    bool applied = false;
  };
  static PressureGuardDecision recordingPressureGuard(int streamWidth, int streamHeight, int frameRate, bool systemAudio,
                                                      bool microphone);
  // Stream pixels for a target size in pixels: rounded up, then to the next even number.
  static int evenStreamDimension(double pixels);

  // The capture geometry of an area on a display (display frame and area in global points, y down).
  struct AreaGeometry {
    Rect unclampedSourceRect;  // relative to the display's top-left corner
    Rect pixelRect;
    Rect sourceRect;           // the final source rectangle, in points
    Rect recordedGlobalRect;   // `captureContentFrame`
    bool clamped = false;
  };
  static AreaGeometry areaGeometry(const Rect& area, const Rect& displayFrame, double scale);

  // What a movie the writer could not finish is worth keeping (`PartialRecordingVerdict`). Reads
  // the file: call it off the main thread.
  using PartialRecoveryVerdict = PartialRecordingVerdict;
  static PartialRecoveryVerdict judgePartialRecording(const std::filesystem::path& movie, std::int64_t writtenFrames) {
    return PartialRecordingVerdict::judge(movie, writtenFrames);
  }

  // Whether a finalisation context still owns the engine's writer objects.
  bool isFinalizationCurrent(const RecordingStopFinalizationContext& context) const;

  // ---- Stream callbacks (stream callback queue, stream thread) ----
  void streamDidOutputSample(std::uint64_t streamID, const StreamSample& sample, StreamOutputType type) override;
  void streamDidStopWithError(std::uint64_t streamID, const ScreenCaptureError& error) override;

  // ---- Start side: capture exclusions, start telemetry, frame geometry and colour ----
  // The application's own windows kept out of the capture; the speaker-notes panel registers its
  // windows here.
  CaptureExclusionRegistry& captureExclusionRegistry() { return captureExclusionRegistry_; }
  // Asked (main thread) when the speaker notes cannot be kept out of the capture: true records
  // without them. Without one the start fails, as with a refusal.
  void setConfirmRecordingWithoutNotes(std::function<bool()> confirm) { confirmRecordingWithoutNotes_ = std::move(confirm); }
  // Where the start's analytics, breadcrumbs and crash-report contexts go; the shared services by default.
  void setStartTelemetryHooks(RecordingTelemetryHooks hooks);
  // The filter of the current (or last) capture.
  const std::optional<ContentFilter>& activeContentFilter() const { return attempt_.activeContentFilter; }
  const TelemetryProperties& captureColorContext() const { return attempt_.captureColorContext; }
  // Read after `drainSampleQueues` or once no capture runs.
  const std::optional<ScreenCaptureColorDiagnostic>& captureColorDiagnostic() const { return captureColorDiagnostic_; }
  std::optional<QRectF> visibleContentRectInCapture() const { return frameGeometry_.visibleContentRectInCapture(); }
  // "recording_color_resolved" for the recording described by `health`; once its frames are written.
  void reportRecordingColor(const RecordingVideoLaneHealth& health);

private:
  ScreenRecorder(Settings settings, std::shared_ptr<RecordingWriterSessionSlot> writerSessionSlot);

  RecordingWriterObjects currentWriterObjects() const;
  bool writerSessionStarted() const override { return writerSession_ && writerSession_->isStarted(); }

  // Start (ScreenRecorderStart.cpp).
  struct StartAttempt;
  void resetForAttempt(const StartRequest& request);
  void continueStartAfterContent(std::shared_ptr<StartAttempt> attempt, ShareableContent content);
  std::optional<RecordingStartOutcome> resolveCaptureTarget(StartAttempt& attempt, const ShareableContent& content);
  std::optional<RecordingStartOutcome> configureStreamAndWriter(StartAttempt& attempt);
  void startStreamCapture(std::shared_ptr<StartAttempt> attempt);
  void startPointerCapture(const StartAttempt& attempt);
  RecordingStartOutcome reportStartFailure(std::string stage, std::optional<std::string> domain = std::nullopt,
                                           std::optional<std::int64_t> code = std::nullopt, bool writerAlreadyHandled = false);

  // Samples (ScreenRecorderSamples.cpp), video processing queue.
  void processSample(std::uint64_t streamID, const StreamSample& sample, StreamOutputType type);
  void processAudio(const StreamSample& sample, StreamOutputType type, const RecordingWriterSession& writer, double uptime);
  // A fresh video lane for the recording being configured, at its frame rate.
  RecordingVideoLane makeVideoLane(int frameRate);
  void stopAfterWriterAppendFailure(std::shared_ptr<MovieWriterInput> failedInput);

  // Stop and finalisation (ScreenRecorderStop.cpp, ScreenRecorderFinalization.cpp).
  struct StopRun;
  void stopStreamBounded(std::shared_ptr<StopRun> run);
  void removeOutputsAndStopStream(std::shared_ptr<StopRun> run);
  void continueStopAfterStream(std::shared_ptr<StopRun> run, std::optional<StreamStopError> streamStopError);
  void finalizeRecording(RecordingStopOwnership::Token token, std::optional<StreamStopError> error,
                         std::function<void(FinalizationOutcome)> completion);
  struct Finalization;
  // Video processing queue, after the last sample of the stream.
  void holdLastFrameUntilStop(double stopHostSeconds);
  void finishWriterBounded(std::shared_ptr<Finalization> finalization);
  void afterWriterFinish(std::shared_ptr<Finalization> finalization, bool timedOut);
  void recoveryBranch(std::shared_ptr<Finalization> finalization);
  void concludeFinalization(std::shared_ptr<Finalization> finalization, std::optional<std::filesystem::path> finalURL,
                            bool recovered);
  void recoverPartialRecording(RecordingStopFinalizationContext context,
                               std::function<void(RecordingStopOwnedOutcome<std::optional<std::filesystem::path>>)> completion);
  bool resetWriterIfCurrent(const RecordingStopFinalizationContext& context, std::optional<std::filesystem::path> finalURL);
  void finalizeRecordingArtifacts(RecordingStopOwnership::Token token, std::optional<std::filesystem::path> finalURL,
                                  std::function<void(RecordingStopStepOutcome)> completion);
  // A stop the engine runs by itself: the controller gets the payload when it is done (and, for an
  // unexpected stop, was told when it began); without a controller the engine completes it.
  void runInterruptionStop(RecordingStopOwnership::Token token, bool toController);
  // One step of a stop in the crash-safe marker.
  void noteStopStep(const RecordingStopOwnership::Token& token, RecordingTerminationSubstage stage,
                    RecordingTerminationSubstageOutcome outcome, const RecordingTerminationSubstageRecord& details = {});

  void notifyDelegate(std::function<void(ScreenRecorderDelegate&)> notification);

  Settings settings_;
  std::weak_ptr<ScreenRecorderDelegate> delegate_;
  std::vector<std::uint32_t> highlightWindowIDs_;

  // What the main thread, the stream's callback queue and the video processing queue all touch
  // while a capture runs; the start resets the per-recording part in place.
  struct Shared {
    // Whether the stream configuration captures each audio source (read on the processing queue).
    bool streamCapturesAudio = false;
    bool streamCapturesMicrophone = false;
    bool stopping = false;
    int configuredFrameRate = 30;
    std::int64_t invalidScreenSampleBufferCount = 0;  // stream callback queue
    // What the first-frame watchdog reads of the sample path without a drain.
    std::int64_t screenCallbackCount = 0;  // video processing queue
    // Where the termination marker and liveness stamps go; none: the shared lifecycle.
    RecordingTerminationLifecycle* terminationLifecycle = nullptr;
  };
  Guarded<Shared> shared_;

  // Stream and writer session (main thread; the sample path reads the published session).
  std::shared_ptr<ScreenStream> stream_;
  std::shared_ptr<RecordingWriterSession> writerSession_;
  std::shared_ptr<RecordingWriterSessionSlot> publishedWriterSession_;

  // The current (or last) recording attempt: replaced whole at every start (ScreenRecorderStart.cpp).
  RecordingAttemptState attempt_;

  // Per-attempt state that cannot live in `attempt_`, each reset in place at the start: the sample
  // path reads these while a capture runs without the main thread's order, so each owns its lock
  // and must stay where those threads find it.
  // Pauses and the movie's timeline across them (pause and resume on the main thread, the bridge
  // on the video processing queue).
  RecordingPauseTimeline pauseTimeline_;
  CaptureSampleAdmission sampleAdmission_;

  // Set by the controller before a start; kept across attempts.
  std::optional<std::filesystem::path> recordingOutputURLOverride_;
  std::optional<std::filesystem::path> cursorDataOutputURLOverride_;
  int currentRecordingAttemptNumber_ = 0;

  // Stop state: one stop at a time, across attempts.
  // Host time of the moment a manual stop came (the start of the pause it came in): the movie
  // runs to it. None for an interruption, whose movie ends with its last frame.
  std::optional<double> stopMomentHostSeconds_;
  RecordingStopOwnership recordingStopOwnership_;

  // Pointer and keyboard capture (main thread), one for the recorder's whole life.
  std::unique_ptr<ScreenRecorderPointerCapture> pointerCapture_;

  // The first-frame watchdog's host (ScreenRecorder.cpp), main thread.
  std::shared_ptr<ScreenStream> stream() const override { return stream_; }
  std::int64_t screenCallbackCount() const override { return shared_.read(&Shared::screenCallbackCount); }
  void screenFrameStartupFoundNoVideoFrames(const std::optional<std::string>& sessionID) override;
  ScreenRecorderFirstFrameWatchdog::Host::RebuildOutputs rebuildOutputs() const override;
  void adoptRebuiltStream(std::shared_ptr<ScreenStream> stream, const StreamConfiguration& configuration,
                          const QRectF& sourceRect) override;
  std::unique_ptr<ScreenRecorderFirstFrameWatchdog> firstFrameWatchdog_;

  // The video lane and the rest of the per-sample state (video processing queue); both are made
  // afresh for each recording while no sample is in flight.
  RecordingVideoLane videoLane_;
  SampleCounts sample_;
  // The bound on samples waiting for the video processing queue (stream callback queue).
  BoundedSampleIntake sampleIntake_;
  // The system-audio and microphone lanes, each appending on its own queue behind its bound.
  std::shared_ptr<RecordingAudioLanes> audioLanes_ = std::make_shared<RecordingAudioLanes>();

  // Unexpected stream stops and failed-start clean-up (ScreenRecorderStreamStopReports.cpp); the
  // clean-up's host is `hasStream`, `releaseWriterObjects` and `drainCaptureQueues`.
  void startAfterGates(std::shared_ptr<StartAttempt> attempt);
  // Takes the start's completion, which the teardown's outcome reaches later; the caller finishes
  // the start with the result, which then goes nowhere.
  RecordingStartOutcome cleanUpFailedStart(std::function<void(RecordingStartOutcome)>& startCompletion,
                                           const ScreenCaptureError& error, bool startRequested);
  void releaseWriterObjects() override;
  void drainCaptureQueues(std::function<void()> done) override { drainSampleQueues(std::move(done)); }
  bool failedStartCleanupKilled() const;
  void makeStopCollaborators();
  // The final video statistics of a recording, once, at its finalisation.
  void logFinalVideoStatistics() const;
  // What a stop callback of `streamID` is, and its handling when the stream ended by itself.
  void classifyStreamStop(std::uint64_t streamID, StreamStopError error);
  // Reads the sample path: only after a drain.
  UnexpectedStreamStopObservation makeUnexpectedStreamStopObservation(const StreamStopError& error,
                                                                      UnexpectedStreamStopLifecyclePhase phase,
                                                                      UnexpectedStreamStopEvidenceInstant instant,
                                                                      double now) const;
  void logStreamStopContext(const StreamStopError& error) const;
  std::shared_ptr<ScreenRecorderUnexpectedStop> unexpectedStop_;
  std::shared_ptr<ScreenRecorderFailedStartCleanup> failedStartCleanup_;

  // Audio lanes (ScreenRecorderAudio.cpp): live signal watch and continuity repair on the video
  // processing queue, the recording-time context, the stop's tail and the closing diagnosis.
  struct StopTailControlSlot {
    RecordingStopOwnership::Token token;
    std::shared_ptr<StopTailAudioAppender::Control> control;
  };
  void resetAudioLanes();
  void beginAudioHealthSession(const std::optional<std::string>& microphoneDeviceID, double startUptimeSeconds);
  void endAudioHealthSession();
  void observeFirstMicrophoneFormat(const AudioBuffer& buffer);
  void appendStopTailAudio(const RecordingStopOwnership::Token& token,
                           std::shared_ptr<StopTailAudioAppender::Control> control,
                           std::function<void(RecordingStopStepOutcome)> done);
  void clearStopTailControl(const RecordingStopOwnership::Token& token,
                            const std::shared_ptr<StopTailAudioAppender::Control>& control);
  AudioCaptureDiagnosis diagnoseAudioCapture(const MovieWriter& writer, bool streamStoppedWithError, bool microphoneExpected);
  Json makeMicrophoneLiveEvidence() const;
  // The once-a-second watch over microphone callbacks while the screen keeps delivering.
  void startAudioLivenessTimer();
  void stopAudioLivenessTimer();
  void evaluateMicrophoneCallbackLiveness();
  // An open recovery attempt moves on at once: pause, resume, the stop's entry, a stream that ended.
  void advanceOpenMicrophoneRecovery();
  bool audioLivenessTimerRunning() const { return audioLivenessTimerRunning_; }
  bool audioLivenessTimerRunning_ = false;
  MicrophoneCallbackLivenessDetector microphoneCallbackLivenessDetector_;

  // Audio health snapshot and its package (ScreenRecorderAudioHealth.cpp).
  std::optional<RecordingAudioHealthSnapshot> makeAudioHealthSnapshot(
      bool writerCompleted, bool globalStreamStoppedUnexpectedly, const AudioSourceCaptureDiagnostics& microphoneDiagnostics,
      const AudioSourceCaptureDiagnostics& systemAudioDiagnostics,
      std::optional<RecordingAudioHealthSnapshot::StallClassification> microphoneClassificationOverride,
      std::optional<double> microphoneStallDetectedAtSeconds, std::optional<double> microphoneStallThresholdSeconds,
      double snapshotUptimeSeconds);
  RecordingAudioHealthBuilder::Request audioHealthRequest(bool writerCompleted, bool globalStreamStoppedUnexpectedly) const;
  // Reads the lanes: on the main thread after a drain.
  RecordingAudioHealthBuilder::Evidence audioHealthEvidence(double snapshotUptimeSeconds) const;
  // The parts of it each thread owns: the callback context, the live signal monitors and the
  // device events (video processing queue), and one lane's counts and guard (its lane's queue).
  RecordingAudioHealthBuilder::Evidence audioSignalEvidence(double snapshotUptimeSeconds) const;
  void addAudioLaneEvidence(RecordingAudioHealthBuilder::Evidence& evidence, StreamOutputType type) const;
  std::optional<RecordingAudioHealthSnapshot> sessionSnapshot(const MicrophoneRecoverySummary& summary,
                                                              const std::optional<std::string>& recordingSessionID) const;
  bool persistMicrophoneRecoverySummary();
  struct LatePhysicalUpdateResult {
    MicrophoneRecoverySummary::LatePhysicalUpdateStage stage;
    MicrophoneRecoverySummary::LatePhysicalUpdateOutcome outcome;
    std::optional<MicrophoneRecoverySummary::ErrorDomainCategory> errorDomainCategory;
    std::optional<std::int64_t> errorCode;
  };
  void recordLatePhysicalUpdateResult(const LatePhysicalUpdateResult& result, const std::optional<std::string>& sessionID);
  void recordLateCleanupResult(const MicrophoneCaptureConfigurationToggle::LateCleanupResult& result,
                               const std::optional<std::string>& sessionID);
  // A per-recording key for reports without a session identifier: new at every audio health
  // session, so no two recordings (of this or another recorder) share one.
  std::string audioReportScope() const;
  std::string audioReportScope_ = Uuid::random().toLowerString();
  // The project the recording's audio health is saved into, and the snapshot last made.
  RecordingAudioHealthStore audioHealthStore_;

  // Stall evaluation and recovery (ScreenRecorderMicrophoneRecovery.cpp), main thread.
  void handleConfirmedMicrophoneStall(const MicrophoneCallbackLivenessDetector::Evidence& evidence,
                                      const AudioDeviceEventContextState::Snapshot& snapshot);
  void attemptMicrophoneRecovery(const RecordingAudioHealthSnapshot& stallSnapshot);
  void toggleStreamMicrophone(Uuid token, std::uint64_t generation, std::optional<std::string> sessionID,
                              std::int64_t baselineMicrophoneCount);
  struct MicrophoneRecoveryBoundary {
    double uptimeSeconds = 0;
    AudioDeviceEventContextState::Snapshot context;
  };
  void captureMicrophoneRecoveryQueueBoundary(bool armCallbackFence, std::function<void(MicrophoneRecoveryBoundary)> done);
  struct ToggleExecution {
    enum class Kind { skipped, timedOut, performed } kind = Kind::performed;
    MicrophoneRecoverySummary::FailureStage skipStage = MicrophoneRecoverySummary::FailureStage::unknown;
    MicrophoneCaptureConfigurationToggle::Result result;
  };
  void performMicrophoneCaptureConfigurationToggle(std::uint64_t generation, std::optional<std::string> sessionID,
                                                   Uuid recoveryToken, std::int64_t baselineMicrophoneCount,
                                                   std::int64_t baselineScreenCount,
                                                   std::function<void(std::optional<ToggleExecution>)> done);
  bool isMicrophoneRecoveryTaskCurrent(const Uuid& token, std::uint64_t generation,
                                       const std::optional<std::string>& sessionID) const;
  void advanceMicrophoneRecovery(const AudioDeviceEventContextState::Snapshot& snapshot, bool attemptRequested, double now);
  void applyMicrophoneRecoveryDecision(const MicrophoneCallbackRecoveryController::Decision& decision,
                                       const AudioDeviceEventContextState::Snapshot& context);
  void finishMicrophoneRecovery(MicrophoneRecoverySummary::Outcome outcome,
                                std::optional<MicrophoneRecoverySummary::FailureStage> failureStage,
                                const AudioDeviceEventContextState::Snapshot& context,
                                std::optional<double> callbackResumeRecordingSeconds, bool notifyDelegate);
  std::optional<MicrophoneRecoverySummary::FailureStage> toggleLegFailureStage() const;
  void clearMicrophoneRecoveryTask(const std::optional<Uuid>& token);
  // The tick's side reports.
  void updateRecordingRuntimeContext(const AudioDeviceEventContextState::Snapshot& snapshot, double now);
  void reportMicrophoneSignalEvidence();
  std::optional<double> liveMicrophoneStallDetectedAtSeconds_;
  std::optional<RecordingAudioHealthSnapshot::StallClassification> liveMicrophoneStallClassification_;
  MicrophoneCallbackRecoveryController microphoneCallbackRecoveryController_;
  std::optional<MicrophoneRecoverySummary> microphoneRecoverySummary_;
  std::optional<MicrophoneCaptureConfigurationToggle::Result> microphoneRecoveryToggleResult_;
  std::optional<RecordingAudioHealthSnapshot> microphoneRecoveryBaseSnapshot_;
  std::optional<Uuid> microphoneRecoveryTaskToken_;
  bool microphoneRecoveryConfigurationToggleCompleted_ = false;
  std::int64_t microphoneRecoveryBaselineScreenCallbackCount_ = 0;
  std::int64_t microphoneRecoveryBaselineSystemAudioCallbackCount_ = 0;
  std::optional<std::pair<LatePhysicalUpdateResult, std::optional<std::string>>> pendingMicrophoneLatePhysicalUpdate_;
  std::optional<std::pair<MicrophoneCaptureConfigurationToggle::LateCleanupResult, std::optional<std::string>>>
      pendingMicrophoneLateCleanup_;
  MicrophoneCaptureConfigurationAppliedState activeMicrophoneConfigurationAppliedState_ =
      MicrophoneCaptureConfigurationAppliedState::enabled;
  std::optional<double> lastRecordingRuntimeContextUpdateUptimeSeconds_;
  std::uint64_t audioRecordingGeneration_ = 0;
  MicrophoneCaptureConfigurationOperationRegistry microphoneOperations_;
  std::uint64_t audioLivenessTimerGeneration_ = 0;  // a tick of an older timer does nothing
  bool didLogMicrophoneCallbackSuspect_ = false;
  // Shared with the device-event logger's provider, which may outlive a recording.
  std::shared_ptr<AudioDeviceEventContextState> audioDeviceEventContextState_ = std::make_shared<AudioDeviceEventContextState>();
  std::int64_t deviceEventCountAtRecordingStart_ = 0;
  std::optional<Uuid> audioDeviceEventProviderToken_;
  std::optional<StopTailControlSlot> activeStopTailControl_;

  // Start side: exclusions, start telemetry, frame geometry and colour (ScreenRecorderStart*.cpp).
  std::optional<RecordingStartOutcome> resolveOwnWindowExclusion(bool ownApplicationFound,
                                                                 const std::set<std::uint32_t>& notesWindowIDs,
                                                                 std::string_view failureStage);
  void reportMicrophoneRouteDecision(const StartRequest& request);
  void reportMicrophoneCaptureSelection(const StartRequest& request, const std::optional<std::string>& defaultInputID);
  void reportAudioWriterInputRejected(std::string_view role, const AudioSettings& settings);
  AudioSettings resolveMicrophoneWriterSettings(const std::optional<AudioDevice>& device);
  void fillCaptureColorContext(const StreamConfiguration& configuration);
  void reportStartupCaptureGeometry(const StreamConfiguration& configuration);
  CaptureGeometryInput captureGeometryInput(std::string phase, QSizeF streamSize, WindowCaptureKind windowCaptureKind) const;
  void resetFrameGeometry();
  // Video processing queue: before a complete frame is written, and before every append.
  void observeFrameGeometry(const StreamSample& sample);
  void fillCaptureColorMetadata(PixelBuffer& frame);
  // The once-a-second status line while verbose logging is on, and, every fragment interval while
  // recording, the pointer data so far beside the movie's fragments; each reads the sample path
  // after a drain, and a stop or a failed start ends both.
  RecordingDrainedTimer::Hooks drainedTimerHooks(std::function<void(ScreenRecorder&)> work);
  void startStreamStatusTimer();
  void startCursorCheckpointTimer();
  void logStreamStatusAfterDrain() const;
  ScreenRecorderPointerCapture::Timeline cursorTimeline() const;  // after a drain
  RecordingDrainedTimer streamStatusTimer_;
  RecordingDrainedTimer cursorCheckpointTimer_;
  CaptureExclusionRegistry captureExclusionRegistry_;
  std::function<bool()> confirmRecordingWithoutNotes_;
  RecordingTelemetryHooks startTelemetryHooks_;
  CaptureGeometryReporter captureGeometryReporter_;
  std::optional<ScreenCaptureColorDiagnostic> captureColorDiagnostic_;  // video processing queue
  ScreenRecorderFrameGeometry frameGeometry_;                           // video processing queue

  // End-of-recording video lane health (ScreenRecorderFinalization.cpp).
  RecordingVideoLaneHealth makeVideoLaneHealth() const;
  void reportVideoLaneHealth(const RecordingVideoLaneHealth& health, const MovieWriter& writer);
};

// The four bytes of a code, most significant first, as text; "0x%08X" when they are not printable.
std::string fourCharCodeString(std::uint32_t code);

}  // namespace qf
