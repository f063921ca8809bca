#include "platform/media/PixelScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace qf {

struct PixelScaler::Impl {
  SwsContext* context = nullptr;
  ~Impl() { sws_freeContext(context); }
};

PixelScaler::PixelScaler() : impl_(std::make_unique<Impl>()) {}
PixelScaler::~PixelScaler() = default;

std::expected<PixelBuffer, MediaError> PixelScaler::scale(const PixelBuffer& source, int width, int height) {
  if (!source || source.format() != PixelFormat::bgra || width <= 0 || height <= 0)
    return std::unexpected(MediaError::make(MediaError::Code::invalidBuffer, "scale"));
  if (source.width() == width && source.height() == height) return source;
  impl_->context = sws_getCachedContext(impl_->context, source.width(), source.height(), AV_PIX_FMT_BGRA, width, height,
                                        AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!impl_->context) return std::unexpected(MediaError::make(MediaError::Code::unknown, "scaler"));
  PixelBuffer target = PixelBuffer::create(width, height, PixelFormat::bgra);
  if (!target) return std::unexpected(MediaError::fromErrno(ENOMEM, "scale target"));
  const std::uint8_t* sourcePlanes[1] = {source.planeData(0)};
  const int sourceStrides[1] = {source.bytesPerRow(0)};
  std::uint8_t* targetPlanes[1] = {target.mutablePlaneData(0)};
  const int targetStrides[1] = {target.bytesPerRow(0)};
  sws_scale(impl_->context, sourcePlanes, sourceStrides, 0, source.height(), targetPlanes, targetStrides);
  target.setColorAttachments(source.colorAttachments());
  return target;
}

}  // namespace qf
