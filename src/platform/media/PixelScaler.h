#pragma once
// Scales pictures (BGRA, or YUV read as BT.709) to BGRA of another size with a bicubic filter, keeping one scaler context for a run
// of pictures of the same sizes. What an export's plain compositing uses to fit a source frame to
// the render size.
//
//   PixelScaler scaler;
//   PixelBuffer fitted = scaler.scale(frame, 1920, 1080);   // the same buffer when the size matches
#include <expected>
#include <memory>

#include "platform/media/MediaError.h"
#include "platform/media/PixelBuffer.h"

namespace qf {

class PixelScaler {
public:
  PixelScaler();
  ~PixelScaler();
  PixelScaler(const PixelScaler&) = delete;
  PixelScaler& operator=(const PixelScaler&) = delete;

  // A BGRA picture of `width` × `height`: a BGRA `source` itself when it already has that size,
  // else a new buffer. invalidBuffer for an empty source or a size that is not positive.
  std::expected<PixelBuffer, MediaError> scale(const PixelBuffer& source, int width, int height);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf
