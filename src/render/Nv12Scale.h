#pragma once
// Bilinear scaling of part of an NV12 picture into NV12, for the export's card: scaling the planes
// costs a third of converting the source to BGRA and scaling that (libyuv's plane scaler is no
// faster per sample than its BGRA one per pixel, so the planes are resampled here with byte
// shuffles of precomputed taps):
//
//   if (canScaleNv12Bilinear(part, width, height))
//     scaleNv12Bilinear(frame, part, bounds, width, height, 0, width, planes);
//
// Bilinear filtering reads two source pixels per output pixel, so it stops at reductions to half
// on either axis: further down it would skip source pixels, and an area filter keeps text sharp.
#include "model/Geometry.h"
#include "platform/media/PixelBuffer.h"

#include <cstdint>

namespace qf {

struct Nv12Planes {
  std::uint8_t* luma = nullptr;
  int lumaStride = 0;
  std::uint8_t* chroma = nullptr;  // interleaved U, V; ceil(columns / 2) pairs a row, ceil(height / 2) rows
  int chromaStride = 0;
};

// Whether `source` (frame pixels) scaled to `width` × `height` is at most a reduction to half on
// each axis (enlargements have no limit).
bool canScaleNv12Bilinear(const Rect& source, int width, int height);

// Scales `source` of `frame` (NV12, either range; the values are resampled as they are) to
// `width` × `height` and writes the output columns [firstColumn, firstColumn + columns) of every row
// into `out`, column `firstColumn` first. `firstColumn` is even, so each chroma pair covers the same
// two output columns however the part is clipped. Sampling never reads outside `bounds` (whole
// pixels inside the frame): the pixels at its edges stand in for those beyond. Pixel centres map
// to pixel centres; a chroma pair's centre is that of its two columns and two rows.
void scaleNv12Bilinear(const PixelBuffer& frame, const Rect& source, const Rect& bounds, int width, int height, int firstColumn, int columns,
                       const Nv12Planes& out);

}  // namespace qf
