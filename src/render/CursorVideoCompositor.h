#pragma once
// The request pipeline of an export: the reader hands in one composition request per output frame
// (from any of its threads), the compositor admits a bounded number at a time, works out in
// admission order what carries from frame to frame (the last good screen and camera frames, the
// pointer's smoothing, the keyboard overlay's keys), then composes the frames on worker threads in
// parallel and finishes each request with its frame or an error.
//
//   CursorVideoCompositor compositor({.cursorArtworkFolder = artwork});   // a worker per core
//   compositor.startRequest(request);   // blocks while the frames in flight are at the limit
//
// Back pressure: a caller waits for a free slot, not a fixed pause, and for at most
// `slotWaitTimeoutSeconds`: a consumer that stopped taking frames ends the request with an error
// instead of hanging the export.
#include "render/CompositorTrace.h"
#include "render/FrameComposer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

namespace qf {

// One output frame asked of the compositor. The export engine implements it over its reader and
// encoder. `finish` is called exactly once, from a worker thread or the admitting thread.
class CompositionRequest {
public:
  virtual ~CompositionRequest() = default;
  virtual double compositionTimeSeconds() const = 0;
  // None when the request carries another kind of instruction.
  virtual const CursorVideoCompositionInstruction* instruction() const = 0;
  // The source frame of a track at this time; empty when there is none.
  virtual PixelBuffer sourceFrame(std::int32_t trackID) = 0;
  // A BGRA buffer of the output size from the consumer's pool; empty when none is free.
  virtual PixelBuffer newOutputBuffer() = 0;
  virtual void finish(PixelBuffer frame) = 0;
  virtual void finish(const CompositorError& error) = 0;
};

class CursorVideoCompositor {
public:
  static int defaultConcurrency() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

  struct Options {
    std::filesystem::path cursorArtworkFolder;
    // One worker per hardware thread, and as many frames admitted as there are workers: with only
    // two in flight the workers of a 2160p export sit idle (measured ~30 % fewer frames/s on 8 cores).
    int workerThreadCount = defaultConcurrency();
    int maximumRequestsInFlight = defaultConcurrency();
    double slotWaitTimeoutSeconds = 30;
    // A missing screen frame is replaced by the last good one for at most this much output.
    double maximumScreenRepeatSeconds = 1.0;
    // A camera or split layout shows the last camera frame for at most this long of a gap.
    double maximumCameraGapSeconds = 0.5;
    double frameIntervalSeconds = 1.0 / 60;
    // Called after every request with its statistics (the export's diagnostics tracker).
    std::function<void(const ExportCompositorFrameDiagnostics&)> recordFrame;
    // Called whenever a frame starts and ends (the export's heartbeat).
    std::function<void()> heartbeat;
  };

  // What the compositor reads and writes.
  static constexpr PixelFormat kOutputPixelFormat = PixelFormat::bgra;
  static constexpr int kMinimumOutputBufferCount = 3;
  static std::vector<PixelFormat> sourcePixelFormats() { return {PixelFormat::bgra, PixelFormat::nv12, PixelFormat::nv12FullRange, PixelFormat::i420}; }

  explicit CursorVideoCompositor(Options options);
  // Finishes every admitted request, then stops the workers.
  ~CursorVideoCompositor();
  CursorVideoCompositor(const CursorVideoCompositor&) = delete;
  CursorVideoCompositor& operator=(const CursorVideoCompositor&) = delete;

  // Any thread; blocks while the frames in flight are at the limit.
  void startRequest(std::shared_ptr<CompositionRequest> request);

  std::int64_t frameCount() const;
  const FrameComposer& composer() const { return composer_; }

  // A copy of a frame with its own pixels (and tags), so holding it keeps no pool buffer busy.
  static PixelBuffer copyPixelBuffer(const PixelBuffer& source);

private:
  struct Job {
    std::shared_ptr<CompositionRequest> request;
    FrameCompositionInput input;
    ExportCompositorFrameDiagnostics diagnostics;
    double startedAt = 0;
  };

  // In admission order: what carries between frames. None when the request already finished.
  std::optional<Job> prepare(const std::shared_ptr<CompositionRequest>& request);
  void compose(Job job);
  void finished(const Job& job, double outputTime, bool succeeded, bool zooming);
  void workerLoop();

  Options options_;
  FrameComposer composer_;
  CompositorTrace trace_;  // its zoom state under `sequenceMutex_`
  std::counting_semaphore<> slots_;

  // Carried state, touched only under `sequenceMutex_`, in admission order.
  mutable std::mutex sequenceMutex_;
  std::int64_t frameCount_ = 0;
  PixelBuffer lastValidScreen_;
  double lastScreenTime_ = 0;
  std::int64_t lastScreenCopyFrameCount_ = 0;
  PixelBuffer lastValidCamera_;
  std::int64_t lastCameraCopyFrameCount_ = 0;
  std::optional<double> cameraGapStartTime_;
  CursorSmoothingEngine::State cursorSmoothState_;
  KeyboardOverlayTimelineResolver keyboardResolver_;

  // Frame timing, for the interval summary.
  std::mutex statsMutex_;
  std::deque<double> frameTimes_;
  double lastDiagLogTime_ = -1e300;

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace qf
