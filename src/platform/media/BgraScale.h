#pragma once
// Scales 32-bit BGRA pictures with weights that sum to exactly one on each axis, so a flat colour
// (alpha included) comes out as that colour: bilinear down to half size on both axes, an area
// average for smaller (every source pixel counts there, which keeps text legible).
//
//   scaleBgra(source, sourceStride, 1920, 1080, out, outStride, 1280, 720);
//   scaleBgra(source, sourceStride, 1920, 1080, out, outStride, 3840, 2160, 800, 1600);  // columns 800–2399 only
#include <cstdint>

namespace qf {

// Scales `sourceWidth` × `sourceHeight` pixels at `source` to `width` × `height` and writes the
// output columns [firstColumn, firstColumn + columns) of every row to `out`, column `firstColumn`
// first (`columns` < 0: to the last column). Pixel centres map to pixel centres; the edge pixels
// stand in for those beyond. Nothing is written for empty sizes.
void scaleBgra(const std::uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, std::uint8_t* out, int outStride, int width,
               int height, int firstColumn = 0, int columns = -1);

}  // namespace qf
