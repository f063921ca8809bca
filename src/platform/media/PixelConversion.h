#pragma once
// Colour conversion of captured pictures: BGRA to 4:2:0 NV12 with the BT.709 matrix, in video
// or full range. It is what lets a BGRA capture reach the H.264 encoder without FFmpeg's
// general scaler, which costs about ten times as much per frame; the writer uses it for BGRA
// sources, and a grabber may use it to hand NV12 on:
//
//   PixelBuffer nv12 = pool.createPixelBuffer();          // same size, PixelFormat::nv12
//   convertBgraToNv12(bgra, nv12);                        // false when sizes or formats differ
#include "platform/media/PixelBuffer.h"

namespace qf {

// Writes `source` (BGRA) into `target` (nv12 or nv12FullRange, same even size). Each chroma
// sample comes from the average of its 2×2 pixels. `target` must not be shared (it is being
// filled); returns false, changing nothing, when that or the formats and sizes do not fit.
bool convertBgraToNv12(const PixelBuffer& source, PixelBuffer& target);
// The same for the rectangle at (`x`, `y`) of `width` × `height` only, all four even; false when it
// does not lie inside.
bool convertBgraToNv12(const PixelBuffer& source, PixelBuffer& target, int x, int y, int width, int height);

}  // namespace qf
