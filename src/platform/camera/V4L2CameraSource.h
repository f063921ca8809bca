#pragma once
// A V4L2 camera (/dev/videoN) as a frame source: memory-mapped capture buffers, YUYV or MJPEG
// pictures converted to BGRA with libswscale (MJPEG decoded with libavcodec first). The capture
// thread waits for each picture, converts it and hands it on at once; the device's own queue of
// four buffers is the only backlog, so a slow consumer makes the device drop, never us queue.
#include "platform/camera/CameraFrameSource.h"

#include <filesystem>
#include <memory>

namespace qf {

class V4L2CameraSource : public CameraFrameSource {
public:
  // Opens the node and agrees a format near `request`; fails with cannotAddInput when the node
  // is no camera, cannotAddOutput when no format can be converted or mapped.
  static std::expected<std::unique_ptr<V4L2CameraSource>, CameraError> open(const std::filesystem::path& node,
                                                                            Request request = {});
  ~V4L2CameraSource() override;

  std::expected<void, CameraError> start(FrameHandler onFrame, ErrorHandler onError = {}) override;
  void stop() override;
  bool isRunning() const override;
  int width() const override;
  int height() const override;
  std::int64_t droppedFrameCount() const override;

private:
  struct Impl;
  explicit V4L2CameraSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf
