#pragma once
// Builds the capture session that delivers a camera's frames (32-bit BGRA, only the latest one
// kept) and names the colour tags of the recorded camera movie. The recording controller opens a
// session each time it opens the camera, activates the generation gate for the session's output
// and starts it; frames then arrive on the camera's thread.
//
//   CameraController cameras;
//   auto session = cameras.configureSession(*devices.selectedCamera());
//   gate.activate(session->outputID());
//   session->start([&](CameraFrame frame) { if (auto stamp = gate.stamp(outputID)) post(frame, *stamp); });
#include "capture/DeviceManager.h"
#include "platform/camera/CameraFrameSource.h"
#include "platform/media/PixelBuffer.h"

#include <expected>
#include <functional>
#include <memory>

namespace qf {

class CameraSession {
public:
  explicit CameraSession(std::unique_ptr<CameraFrameSource> source) : source_(std::move(source)) {}
  // The identity the generation gate knows this session's output by.
  const void* outputID() const { return source_.get(); }
  std::expected<void, CameraError> start(CameraFrameSource::FrameHandler onFrame,
                                         CameraFrameSource::ErrorHandler onError = {}) {
    return source_->start(std::move(onFrame), std::move(onError));
  }
  void stop() { source_->stop(); }
  CameraFrameSource& source() { return *source_; }

private:
  std::unique_ptr<CameraFrameSource> source_;
};

class CameraController {
public:
  // Opens a camera's frame source; a V4L2 camera by its node unless a test gives a stand-in.
  using SourceFactory =
      std::function<std::expected<std::unique_ptr<CameraFrameSource>, CameraError>(const CaptureDeviceInfo& camera)>;

  explicit CameraController(SourceFactory factory = {});
  // A configured session, not started. Errors "CameraError" 1 (the camera cannot be opened) and
  // 2 (no picture format converts to BGRA).
  std::expected<CameraSession, CameraError> configureSession(const CaptureDeviceInfo& camera) const;
  // BT.709 primaries and matrix with the sRGB transfer function (not BT.709's).
  static ColorAttachments cameraWriterColorProperties();

private:
  SourceFactory factory_;
};

}  // namespace qf
