#pragma once
// Scales a picture of 8-bit samples (a plane, interleaved chroma pairs or BGRA pixels) by the
// area each output sample covers on an axis that shrinks (bilinear on one that grows), with
// weights that sum to exactly one: a flat level comes out as that level.
//
//   scaleArea(luma, stride, 1920, 1080, out, outStride, 640, 360, 1);
//   scaleArea(chroma, stride, 960, 540, out, outStride, 320, 180, 2);   // U, V pairs
#include <cstdint>

namespace qf {

// `bytesPerSample` bytes a sample (1, 2 or 4, scaled as one); sizes in samples. Writes the output
// samples [firstColumn, firstColumn + columns) of every row to `out` (`columns` < 0: to the last).
// Pixel centres map to pixel centres; edge samples stand in for those beyond.
void scaleArea(const std::uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, std::uint8_t* out, int outStride, int width,
               int height, int bytesPerSample, int firstColumn = 0, int columns = -1);

}  // namespace qf
