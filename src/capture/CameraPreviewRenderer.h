#pragma once
// Camera frames arrive on the camera's thread and are handled later on the main thread, so a frame
// can arrive after its camera session was replaced or released. The generation gate says whether a
// frame still belongs to the camera output that is current; the preview renderer shows current
// frames at a limited rate, handing them to its display layer on its own queue.
//
//   gate.invalidate(); …configure the new session…; renderer.displayLayer().flush();
//   renderer.resetRateLimit(); gate.activate(output);
//   // camera thread: if (auto stamp = gate.stamp(output)) post(frame, *stamp);
//   // main thread:   if (gate.isCurrent(stamp)) renderer.enqueue(frame, stamp);
#include "platform/media/PixelBuffer.h"
#include "platform/system/SerialQueue.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qf {

class CameraCaptureGenerationGate {
public:
  // An output's identity: the address of the output object.
  using OutputID = const void*;
  struct Stamp {
    std::uint64_t generation = 0;
    OutputID outputID = nullptr;
    bool operator==(const Stamp&) const = default;
  };

  void invalidate();
  void activate(OutputID output);
  // A stamp for a frame of `output`, when it is the active output.
  std::optional<Stamp> stamp(OutputID output) const;
  bool isCurrent(const Stamp& stamp) const;
  // Runs `work` under the gate's lock when `stamp` is current: nothing can invalidate between.
  bool withCurrent(const Stamp& stamp, const std::function<void()>& work) const;
  std::uint64_t generation() const;

private:
  bool isCurrentLocked(const Stamp& stamp) const {
    return stamp.generation == generation_ && activeOutputID_ && activeOutputID_ == stamp.outputID;
  }
  mutable std::mutex lock_;
  std::uint64_t generation_ = 0;
  OutputID activeOutputID_ = nullptr;
};

// What the preview shows: the latest frame handed to it. Frames come on the render queue; the
// widget that hosts it reads the frame on the main thread when told it changed.
class CameraPreviewDisplayLayer : public QObject {
  Q_OBJECT
public:
  // Any thread.
  void enqueue(const PixelBuffer& frame);
  // Removes the image shown.
  void flush();
  std::optional<PixelBuffer> currentFrame() const;
  std::int64_t enqueuedFrameCount() const;

signals:
  // Queued to the layer's thread (the main thread).
  void frameChanged();

private:
  mutable std::mutex mutex_;
  std::optional<PixelBuffer> frame_;
  std::int64_t enqueued_ = 0;
};

class CameraPreviewRenderer {
public:
  // Main thread; the clock is the host's monotonic clock unless a test gives one.
  CameraPreviewRenderer(std::shared_ptr<CameraCaptureGenerationGate> gate, double maxFPS,
                        std::function<double()> clock = {});
  ~CameraPreviewRenderer();

  CameraPreviewDisplayLayer& displayLayer() { return *displayLayer_; }
  // Shows the frame unless it is stale or comes sooner than 1/maxFPS after the last one shown.
  // Main thread.
  void enqueue(const PixelBuffer& frame, const CameraCaptureGenerationGate::Stamp& stamp);
  // The next frame is accepted whatever its timing (a new session starts).
  void resetRateLimit() { lastEnqueueMonotonic = 0; }
  // Waits until every frame accepted so far reached the layer (or was found stale).
  void drainRenderQueue() { renderQueue_.drain(); }

  double lastEnqueueMonotonic = 0;
  std::int64_t previewDroppedDueToRateLimit = 0;
  std::int64_t previewEnqueuedAccepted = 0;

private:
  std::shared_ptr<CameraCaptureGenerationGate> gate_;
  double maxFPS_;
  std::function<double()> clock_;
  std::shared_ptr<CameraPreviewDisplayLayer> displayLayer_;
  SerialQueue renderQueue_{"com.quillframe.preview.render"};
};

}  // namespace qf
