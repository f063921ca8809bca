#pragma once
// The camera of a recording: the camera session chosen for it, the preview's frames, and the
// camera movie ("camera.mov") that starts at the screen movie's first frame, bridges paused spans
// and is finished or cancelled by the controller. Main thread; frames arrive on the camera's own
// thread, pass the generation gate there and are handed to the main thread.
//
// The camera movie is written with H.265 where this machine encodes it in real time at the
// camera's size and rate and with H.264 otherwise (`chooseCameraCodec`, measured once).
#include "capture/CameraController.h"
#include "capture/CameraPreferencePolicy.h"
#include "capture/CameraPreviewRenderer.h"
#include "capture/DeviceManager.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/MovieWriterInput.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "recording/CameraResourcePreparationError.h"
#include "recording/RecordingFlowPhase.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace qf {

// Frames counted per recording; the diagnostics tick and the final stats line read them.
struct RecordingCameraCounters {
  std::int64_t receivedTotal = 0;
  std::int64_t appendedTotal = 0;
  std::int64_t droppedNotReadyTotal = 0;
  std::int64_t bufferedTotal = 0;
  std::int64_t drainedAppendedTotal = 0;
  std::int64_t drainedDroppedTotal = 0;
  std::int64_t peakBufferDepth = 0;
  std::int64_t bufferClampedDropTotal = 0;
  std::int64_t largeGapEventsTotal = 0;
  double maxGapMS = 0;
  std::int64_t framesThisSecond = 0;
};

// What the codec measurement found: the codec and whether H.265 kept up.
struct CameraCodecChoice {
  VideoCodec codec = VideoCodec::h264;
  double hevcFramesPerSecond = 0;  // measured encode rate of H.265, 0 when not measured
  std::string reason;
};
// Measures H.265's encode rate at this size once per size and rate in the process (about a
// second of encoding on a worker thread); H.265 only when it reaches 1.25 × the rate. A stop
// asked through `stop` ends the measurement between two frames: the answer is then H.264 with
// reason "measurement_stopped", and nothing is remembered, so a later call measures again.
CameraCodecChoice chooseCameraCodec(int width, int height, int frameRate, std::stop_token stop = {});

class RecordingCameraPipeline : public QObject {
  Q_OBJECT
public:
  static constexpr int kStartupBufferMaxFrames = 24;
  static constexpr double kStartupBufferMaxDurationSec = 0.4;
  static constexpr double kNominalFrameDurationSec = 1.0 / 30.0;
  // The camera preview window shows at most this many frames a second.
  static constexpr double kPreviewMaxFPS = 24;

  explicit RecordingCameraPipeline(CameraController::SourceFactory factory = {}, QObject* parent = nullptr);
  ~RecordingCameraPipeline() override;

  // Where camera frames come from: the device's own source unless a stand-in replaces it.
  void setSourceFactory(CameraController::SourceFactory factory) { controller_ = CameraController(std::move(factory)); }
  // Opens the camera for a recording: `camera` is the selected one, absent when none is.
  std::expected<void, CameraResourcePreparationError> prepare(const std::optional<CaptureDeviceInfo>& camera,
                                                               bool enabled, bool authorized);
  // A new recording: the camera movie goes to `outputURL` (none: no movie), counters cleared.
  void resetForRecording(std::optional<std::filesystem::path> outputURL);
  // The screen movie's first frame: the camera movie's time zero, on the host clock.
  void startWriter(double masterStartHostSeconds);
  void pause(double hostNow);
  void resume(double hostNow);
  // The recording's stop began at `hostNow`: the screen takes no frame after it, nor does the
  // camera movie, however long the stop runs before the camera movie is finished.
  void endAt(double hostNow);
  bool isWriterWriting() const;
  // Finishes the camera movie; `done` runs once on the main thread with true when it completed,
  // false when it failed, nothing when it did not finish within `timeoutSeconds`.
  void finishWriter(double timeoutSeconds, std::function<void(std::optional<bool>)> done);
  void cancelWriter();
  void release(CameraPreferencePolicy::ReleaseReason reason);

  const CameraState& state() const { return state_; }
  // Whether a frame of the current camera session reached the preview.
  bool hasFirstPreviewFrame() const { return hasFirstPreviewFrame_; }
  // The frames of the current session, for the camera preview window.
  CameraPreviewRenderer& previewRenderer() { return *previewRenderer_; }
  const RecordingCameraCounters& counters() const { return counters_; }
  RecordingCameraCounters& counters() { return counters_; }
  const std::optional<std::filesystem::path>& outputURL() const { return outputURL_; }
  const std::optional<CameraCodecChoice>& codecChoice() const { return codecChoice_; }
  // Host seconds of the first frame written into the camera movie, relative to the master start.
  std::optional<double> firstWrittenFrameOffsetSeconds() const { return firstWrittenOffset_; }

signals:
  void stateChanged();
  void firstPreviewFrame();

private:
  struct Frame {
    PixelBuffer pixels;
    double hostTimeSeconds = 0;
  };
  void setState(CameraState state);
  void handleFrame(Frame frame, CameraCaptureGenerationGate::Stamp stamp);
  // Whether a frame captured at this host time falls into a paused span or after the stop.
  bool isTakenOut(double hostTimeSeconds) const;
  void appendFrame(const Frame& frame, bool drained);
  void drainBuffer();
  void clampStartupBuffer();
  bool openWriter(int width, int height);

  CameraController controller_;
  std::shared_ptr<CameraCaptureGenerationGate> gate_;
  std::unique_ptr<CameraPreviewRenderer> previewRenderer_;
  std::optional<CameraSession> session_;
  std::shared_ptr<CameraSessionHandle> handle_;
  CameraState state_;
  RecordingCameraCounters counters_;
  std::optional<std::filesystem::path> outputURL_;
  std::shared_ptr<MovieWriter> writer_;
  std::shared_ptr<MovieWriterInput> input_;
  std::unique_ptr<PixelBufferAdaptor> adaptor_;
  std::optional<double> masterStart_;
  std::deque<Frame> buffer_;
  bool paused_ = false;
  std::optional<double> pauseStartedAt_;
  std::optional<double> lastPauseStartedAt_;
  std::optional<double> lastResumedAt_;
  std::optional<double> endedAt_;
  double pausedTotal_ = 0;
  bool needsResumeAdjustment_ = false;
  std::optional<double> lastAppendedPTS_;
  std::optional<double> lastFrameHostTime_;
  std::optional<double> firstWrittenOffset_;
  bool hasFirstPreviewFrame_ = false;
  std::optional<CameraCodecChoice> codecChoice_;
  // The codec measurements this pipeline started; its end stops and joins them, so none outlives
  // the application's quit.
  std::vector<std::jthread> codecMeasurements_;
};

}  // namespace qf
