/*
 * Turns a picture into BGRA of the requested size through libswscale. A BGRA picture that already
 * fits is returned as it is; otherwise scale() obtains a context for the sizes and formats, sets
 * matrix and range for YUV, and writes into a new buffer. The context stays in Impl between calls
 * without a lock, so calls on one scaler must not overlap.
 */
#include "platform/media/PixelScaler.h"

#include "platform/media/FfmpegSupport.h"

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
  if (!source || width <= 0 || height <= 0) return std::unexpected(MediaError::make(MediaError::Code::invalidBuffer, "scale"));
  const bool bgra = source.format() == PixelFormat::bgra;
  if (bgra && source.width() == width && source.height() == height) return source;
  const AVPixelFormat format = ffmpeg::avFormatOf(source.format());
  // Hands back the same context while the parameters match, else frees it and makes another, so
  // the old pointer must be replaced by the result.
  impl_->context = sws_getCachedContext(impl_->context, source.width(), source.height(), format, width, height, AV_PIX_FMT_BGRA,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!impl_->context) return std::unexpected(MediaError::make(MediaError::Code::unknown, "scaler"));
  if (!bgra) {
    // YUV pictures are read with the BT.709 matrix, in their own range.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    // The first flag is the source range (1 is full), the second the full-range output; 1 << 16 is
    // 1.0 in 16.16 fixed point, leaving contrast and saturation unchanged.
    sws_setColorspaceDetails(impl_->context, coefficients, source.format() == PixelFormat::nv12FullRange ? 1 : 0, coefficients, 1, 0,
                             1 << 16, 1 << 16);
  }
  PixelBuffer target = PixelBuffer::create(width, height, PixelFormat::bgra);
  if (!target) return std::unexpected(MediaError::fromErrno(ENOMEM, "scale target"));
  const std::uint8_t* sourcePlanes[4] = {};
  int sourceStrides[4] = {};
  for (int plane = 0; plane < source.planeCount(); ++plane) {
    sourcePlanes[plane] = source.planeData(plane);
    sourceStrides[plane] = source.bytesPerRow(plane);
  }
  std::uint8_t* targetPlanes[1] = {target.mutablePlaneData(0)};
  const int targetStrides[1] = {target.bytesPerRow(0)};
  sws_scale(impl_->context, sourcePlanes, sourceStrides, 0, source.height(), targetPlanes, targetStrides);
  target.setColorAttachments(source.colorAttachments());
  return target;
}

}  // namespace qf
