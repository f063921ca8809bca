/*
 * Turns a chosen camera into a session that owns its frame source but has not been started.
 * Opening goes through a replaceable factory, whose errors are passed on unchanged.
 */
#include "capture/CameraController.h"

#include "platform/camera/V4L2CameraSource.h"

namespace qf {

CameraController::CameraController(SourceFactory factory) : factory_(std::move(factory)) {
  // An empty factory is replaced here, so configureSession can call it without a check.
  if (!factory_)
    factory_ = [](const CaptureDeviceInfo& camera) -> std::expected<std::unique_ptr<CameraFrameSource>, CameraError> {
      auto source = V4L2CameraSource::open(camera.devicePath);
      if (!source) return std::unexpected(source.error());
      return std::unique_ptr<CameraFrameSource>(std::move(*source));
    };
}

std::expected<CameraSession, CameraError> CameraController::configureSession(const CaptureDeviceInfo& camera) const {
  // Tested before the factory runs, so a device without video is never opened.
  if (!camera.hasVideo) return std::unexpected(CameraError{CameraError::Code::cannotAddInput, "not a camera"});
  auto source = factory_(camera);
  if (!source) return std::unexpected(source.error());
  return CameraSession(std::move(*source));
}

ColorAttachments CameraController::cameraWriterColorProperties() {
  return {std::string(ColorTag::primariesBT709), std::string(ColorTag::transferSRGB), std::string(ColorTag::matrixBT709),
          std::nullopt};
}

}  // namespace qf
