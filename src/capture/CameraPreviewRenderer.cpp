/*
 * Stamps frames with the generation of the active output and lets a frame through to the display
 * only while that stamp still holds. A frame is checked on entry, rate-limited, then posted to the
 * render queue, where it is checked once more and stored in the display layer. The gate and the
 * layer each guard their state with their own mutex, while the rate-limit fields have no lock and
 * rely on the caller's thread.
 */
#include "capture/CameraPreviewRenderer.h"

#include "platform/system/Clock.h"

#include <QMetaObject>

#include <cmath>

namespace qf {

void CameraCaptureGenerationGate::invalidate() {
  std::lock_guard lock(lock_);
  ++generation_;
  activeOutputID_ = nullptr;
}

void CameraCaptureGenerationGate::activate(OutputID output) {
  std::lock_guard lock(lock_);
  // The generation also moves here, so activating the same output again makes its earlier stamps
  // stale.
  ++generation_;
  activeOutputID_ = output;
}

std::optional<CameraCaptureGenerationGate::Stamp> CameraCaptureGenerationGate::stamp(OutputID output) const {
  std::lock_guard lock(lock_);
  if (!output || output != activeOutputID_) return std::nullopt;
  return Stamp{generation_, output};
}

bool CameraCaptureGenerationGate::isCurrent(const Stamp& stamp) const {
  std::lock_guard lock(lock_);
  return isCurrentLocked(stamp);
}

bool CameraCaptureGenerationGate::withCurrent(const Stamp& stamp, const std::function<void()>& work) const {
  std::lock_guard lock(lock_);
  if (!isCurrentLocked(stamp)) return false;
  // The mutex is not recursive and is held here, so work must not call back into the gate or it
  // would deadlock.
  work();
  return true;
}

std::uint64_t CameraCaptureGenerationGate::generation() const {
  std::lock_guard lock(lock_);
  return generation_;
}

void CameraPreviewDisplayLayer::enqueue(const PixelBuffer& frame) {
  {
    std::lock_guard lock(mutex_);
    frame_ = frame;
    ++enqueued_;
  }
  // The lock is released first, and the queued call lets the listener read the frame later on the
  // layer's own thread. Several frames may arrive before it runs; the newest one is then read.
  QMetaObject::invokeMethod(this, &CameraPreviewDisplayLayer::frameChanged, Qt::QueuedConnection);
}

void CameraPreviewDisplayLayer::flush() {
  {
    std::lock_guard lock(mutex_);
    frame_.reset();
  }
  QMetaObject::invokeMethod(this, &CameraPreviewDisplayLayer::frameChanged, Qt::QueuedConnection);
}

std::optional<PixelBuffer> CameraPreviewDisplayLayer::currentFrame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

std::int64_t CameraPreviewDisplayLayer::enqueuedFrameCount() const {
  std::lock_guard lock(mutex_);
  return enqueued_;
}

CameraPreviewRenderer::CameraPreviewRenderer(std::shared_ptr<CameraCaptureGenerationGate> gate, double maxFPS,
                                             std::function<double()> clock)
    : gate_(std::move(gate)),
      maxFPS_(maxFPS),
      clock_(clock ? std::move(clock) : std::function<double()>(hostTimeSeconds)),
      displayLayer_(std::make_shared<CameraPreviewDisplayLayer>()) {}

CameraPreviewRenderer::~CameraPreviewRenderer() { renderQueue_.drain(); }

void CameraPreviewRenderer::enqueue(const PixelBuffer& frame, const CameraCaptureGenerationGate::Stamp& stamp) {
  if (!gate_->isCurrent(stamp)) return;  // stale frames are not counted
  // At 24 frames per second the gap is about 0.0417 s. Zero gives an infinite gap, which drops
  // each frame after the first; a negative rate or NaN fails the test below and removes the limit.
  double minimumInterval = 1.0 / maxFPS_;
  if (!(minimumInterval > 0)) minimumInterval = 0;
  const double now = clock_();
  if (lastEnqueueMonotonic > 0 && now - lastEnqueueMonotonic < minimumInterval) {
    ++previewDroppedDueToRateLimit;
    return;
  }
  // Only an accepted frame moves this time, so dropped frames do not postpone the next acceptance.
  lastEnqueueMonotonic = now;
  ++previewEnqueuedAccepted;
  std::weak_ptr<CameraPreviewDisplayLayer> layer = displayLayer_;
  auto gate = gate_;
  renderQueue_.async([layer, gate, frame, stamp] {
    // Checked again: the camera may have been switched or released since; the hand-over happens
    // under the gate's lock so no invalidation comes between the check and the display.
    gate->withCurrent(stamp, [&] {
      if (auto shown = layer.lock()) shown->enqueue(frame);
    });
  });
}

}  // namespace qf
