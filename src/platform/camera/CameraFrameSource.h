#pragma once
// A camera delivering pictures: 32-bit BGRA frames stamped on the host clock, on the source's own
// thread. Only the latest frame matters to a preview or a camera writer: a source never queues
// frames for a slow consumer; a frame the consumer has not taken when the next one is ready is
// dropped (counted).
//
//   auto camera = V4L2CameraSource::open(device.devicePath, {.width = 640, .height = 480});
//   camera->start([](CameraFrame frame) { post(frame); });
//   …
//   camera->stop();
#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace qf {

struct CameraFrame {
  PixelBuffer pixels;  // BGRA
  double hostTimeSeconds = 0;
};

struct CameraError {
  static constexpr std::string_view domain = "CameraError";
  enum class Code {
    cannotAddInput = 1,   // the device cannot be opened or is no camera
    cannotAddOutput = 2,  // no picture format that converts to BGRA, or its buffers cannot be mapped
    streamFailed = 3,     // the device stopped delivering (unplugged)
  };
  Code code = Code::cannotAddInput;
  std::string detail;
  std::string localizedDescription() const;
};

class CameraFrameSource {
public:
  using FrameHandler = std::function<void(CameraFrame)>;
  using ErrorHandler = std::function<void(const CameraError&)>;

  // The size a session asks for: the middle of what cameras offer, as a preview and a small
  // overlay in the recording need.
  struct Request {
    int width = 640;
    int height = 480;
    double frameRate = 30;
  };

  virtual ~CameraFrameSource() = default;
  // Starts delivering; `onFrame` and `onError` run on the source's thread.
  virtual std::expected<void, CameraError> start(FrameHandler onFrame, ErrorHandler onError = {}) = 0;
  // No handler runs after it returns. Any thread but the source's.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Frames the device produced that nobody took before the next one.
  virtual std::int64_t droppedFrameCount() const = 0;
};

}  // namespace qf
