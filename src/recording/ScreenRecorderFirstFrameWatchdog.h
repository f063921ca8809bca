#pragma once
// Supervises the video lane of one recording from the moment capture started: a capture can start
// without an error and still never deliver a screen frame (a single window is the usual case).
//   - every 250 ms of unpaused time it asks the recorder whether the writer session has started;
//   - a silent single-window capture with a prepared fallback is rebuilt, once, after 2.0 s as a
//     capture of its display cropped to the window's rectangle;
//   - with no frame after 5.0 s (or 3.0 s after the rebuild) the recording is declared to have no
//     video frames and the host is told, which hands that to the recording controller to stop it.
// Only polls are counted: wall-clock time is never read, and paused polls add nothing. The polls
// are paced by the main loop's timers, or by a clock a test moves by hand (`PollScheduler`).
//
// How the recorder drives it (main thread throughout):
//   watchdog.reset();                                   // start sequence, before the content filter
//   watchdog.setDisplayCropFallback(prepareWindowCaptureDisplayCropFallback(...));  // window filter built
//   watchdog.start(killSwitchOn);                       // right after startCapture succeeded
//   watchdog.cancel();                                  // when a stop token is claimed
//   auto health = makeVideoLaneHealth(input);           // writer finalisation, input filled from
//   reportVideoLaneHealth(health, context, hooks, ...); // the recorder and this object's state
// The host must outlive the watchdog; late work of a cancelled or destroyed watchdog is dropped.
#include "platform/screen/ContentFilter.h"
#include "platform/screen/ScreenCaptureError.h"
#include "platform/screen/ScreenStream.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/StreamConfiguration.h"
#include "recording/RecordingVideoLaneHealth.h"
#include "recording/ScreenRecorderReportHooks.h"

#include <QRectF>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class SerialQueue;

enum class ScreenFrameStartupOutcome { pending, firstFrameArrived, recoveredWithDisplayCrop, noVideoFrames };
std::string_view toString(ScreenFrameStartupOutcome outcome);  // "pending", "first_frame_arrived", …

struct WindowCaptureDisplayCropFallback {
  ContentFilter filter;  // the whole display, excluding what the main filter excluded
  QRectF sourceRect;     // the window in the display's own points, origin at its top-left corner
};

// The window's rectangle in `display`'s own points, cut to the display; nothing when the window is
// empty or lies outside the display grown by one point on every side. Both in global display points.
std::optional<QRectF> displayCropSourceRect(const QRectF& windowFrame, const QRectF& displayFrame);

struct DisplayCropFallbackInput {
  std::vector<ShareableWindow> selectedWindows;  // exactly one for a single-window capture
  bool isSingleWindowCapture = false;
  std::vector<RunningApplication> excludedApplications;  // those the main filter leaves out
  std::int64_t ownProcessID = 0;
  std::optional<std::uint32_t> pickedScreenDisplayID;  // of the screen chosen for the window
  std::vector<ShareableDisplay> displays;
};

// Only a single-window capture whose main filter leaves this application out, and that selected no
// window of this application, gets a fallback.
std::optional<WindowCaptureDisplayCropFallback> prepareWindowCaptureDisplayCropFallback(const DisplayCropFallbackInput& input);

class ScreenRecorderFirstFrameWatchdog {
public:
  // What the recorder lends the watchdog. Main thread.
  class Host {
  public:
    virtual ~Host() = default;
    virtual bool isStopping() const = 0;
    virtual bool isPaused() const = 0;
    virtual std::shared_ptr<ScreenStream> stream() const = 0;
    virtual const std::optional<std::string>& currentRecordingSessionID() const = 0;
    virtual const std::optional<StreamConfiguration>& activeStreamConfiguration() const = 0;
    // From one locked snapshot of the recording-time context.
    virtual bool writerSessionStarted() const = 0;
    virtual std::int64_t screenCallbackCount() const = 0;
    // Declared no video frames: the recorder tells its delegate, if it still has one, which stops
    // the recording when it is still recording this session. The recorder never stops itself here.
    virtual void screenFrameStartupFoundNoVideoFrames(const std::optional<std::string>& sessionID) = 0;

    // For the rebuild: where the new stream's samples and stop callbacks go.
    struct RebuildOutputs {
      std::weak_ptr<ScreenStreamDelegate> delegate;
      std::weak_ptr<ScreenStreamOutput> output;
      std::shared_ptr<SerialQueue> callbackQueue;
      bool addScreen = true;  // false while the "QFSimulateSilentScreenLane" default is 2 or more
      bool addSystemAudio = false;
      bool addMicrophone = false;
    };
    virtual RebuildOutputs rebuildOutputs() const = 0;
    // The recorder now runs `stream` (configuration with the crop applied): it swaps the sample
    // admission, the unexpected-stop stream, the source rectangle, the window capture kind
    // (grouped), scales-to-fit (false) and clears the latched visible content.
    virtual void adoptRebuiltStream(std::shared_ptr<ScreenStream> stream, const StreamConfiguration& configuration,
                                    const QRectF& sourceRect) = 0;
  };

  static constexpr double kPollSeconds = 0.25;
  static constexpr std::chrono::milliseconds kPollInterval{250};
  static constexpr double kNoFallbackThresholdSeconds = 5.0;
  static constexpr double kRebuildAfterSeconds = 2.0;
  static constexpr double kAfterRebuildThresholdSeconds = 3.0;

  // Runs `poll` once, on the main thread, `delay` from now. A poll of a watchdog that was
  // cancelled or destroyed meanwhile does nothing, so a scheduler need not cancel anything.
  using PollScheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> poll)>;
  // The main loop's timers.
  static PollScheduler mainLoopScheduler();

  explicit ScreenRecorderFirstFrameWatchdog(Host& host, PollScheduler scheduler = mainLoopScheduler());
  ~ScreenRecorderFirstFrameWatchdog();
  ScreenRecorderFirstFrameWatchdog(const ScreenRecorderFirstFrameWatchdog&) = delete;
  ScreenRecorderFirstFrameWatchdog& operator=(const ScreenRecorderFirstFrameWatchdog&) = delete;

  // Back to the start values of a recording (outcome pending, no fallback, nothing attempted);
  // cancels a running watchdog. Main thread.
  void reset();
  void setDisplayCropFallback(std::optional<WindowCaptureDisplayCropFallback> fallback);

  // Cancels a running watchdog, then starts one on the host's current stream and session unless
  // `recoveryKilled` (the "screen-frame-startup-recovery" kill switch) or there is no stream.
  void start(bool recoveryKilled);
  // Ends the running watchdog at its next suspension, without a verdict. Main thread.
  void cancel();
  bool isRunning() const;

  ScreenFrameStartupOutcome outcome() const;
  const std::optional<WindowCaptureDisplayCropFallback>& displayCropFallback() const;
  bool didAttemptWindowCaptureDisplayCropFallback() const;
  const std::optional<std::string>& windowCaptureFallbackFailureStage() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

// What the recorder knows of its video lane at the end, for the health record.
struct VideoLaneHealthInput {
  std::optional<std::string> recordingSessionID;
  std::int64_t attemptNumber = 0;
  std::string recordingMode = "unknown";  // "display", "window", "area"
  std::optional<std::string> requestedWindowCaptureKind;  // "single", "grouped"
  std::optional<std::string> targetApplicationID;
  double backingScale = 1;
  std::optional<StreamConfiguration> activeStreamConfiguration;
  std::int64_t receivedVideoSampleBuffers = 0;
  std::int64_t receivedCompleteVideoFrames = 0;
  std::int64_t successfullyAppendedVideoFrameCount = 0;
  std::int64_t appendedIdleFrameCount = 0;
  std::int64_t droppedCompleteFramesDueToBackpressure = 0;
  std::int64_t receivedIncompleteVideoFrames = 0;
  std::int64_t invalidScreenSampleBufferCount = 0;
  std::int64_t completeFramesMissingImageBuffer = 0;
  std::map<int, std::int64_t> frameStatusCounters;  // raw frame status → screen samples
  std::optional<double> recordingStartUptimeSeconds;
  std::optional<double> writerSessionStartedUptimeSeconds;
  std::optional<double> screenFirstCallbackUptimeSeconds;
  ScreenFrameStartupOutcome startupOutcome = ScreenFrameStartupOutcome::pending;
  bool displayCropFallbackAvailable = false;
  bool displayCropFallbackAttempted = false;
  std::optional<std::string> displayCropFallbackFailureStage;
};

RecordingVideoLaneHealth makeVideoLaneHealth(const VideoLaneHealthInput& input);

// The writer and generation facts added to the health report.
struct VideoLaneHealthReportContext {
  int writerStatus = 0;
  std::optional<std::string> writerErrorDomain;
  int writerErrorCode = 0;
  std::string priorFailedStartCleanup = "none";
  std::int64_t startGateWaitMs = 0;
  std::int64_t inactiveStreamSamplesIgnored = 0;
  std::int64_t swappedStreamSamplesIgnored = 0;
};

// Sends "recording_video_lane_health", then `sendColorReport` (the capture colour report goes
// right after it), and for an unhealthy lane logs "[VIDEO_LANE_HEALTH]" and reports to crash
// reporting. Returns the properties sent.
TelemetryProperties reportVideoLaneHealth(const RecordingVideoLaneHealth& health,
                                          const VideoLaneHealthReportContext& context,
                                          const ScreenRecorderReportHooks& hooks,
                                          const std::function<void()>& sendColorReport = {});

// The once-a-second verbose status line of a running capture.
struct StreamStatusCounters {
  bool hasStream = false;
  std::optional<int> writerStatus;
  bool isStopping = false;
  std::int64_t totalReceivedSampleBuffers = 0;
  std::int64_t receivedVideoSampleBuffers = 0;
  std::int64_t receivedAudioSampleBuffers = 0;
  std::int64_t receivedCompleteVideoFrames = 0;
  std::int64_t appendedCompleteFrameCount = 0;
  std::int64_t appendedIdleFrameCount = 0;
  std::int64_t successfullyAppendedVideoFrameCount = 0;
  std::int64_t droppedCompleteFramesDueToBackpressure = 0;
  std::int64_t idleFrameCount = 0;
  std::int64_t repeatedIdleFrameCount = 0;
  std::int64_t receivedIncompleteVideoFrames = 0;
  std::int64_t writerNotReadyTransitions = 0;
  double writerNotReadyTotalSeconds = 0;
  std::optional<double> recordingStartUptimeSeconds;
};

// Appended frames per second since the start; 0 without a start or a positive interval.
double effectiveFrameRate(std::int64_t appendedFrames, std::optional<double> recordingStartUptimeSeconds,
                          double nowUptimeSeconds);
std::string streamStatusLine(const StreamStatusCounters& counters, double nowUptimeSeconds);
// Writes the status line at debug level to the recorder's log.
void logStreamStatus(const StreamStatusCounters& counters);

}  // namespace qf
