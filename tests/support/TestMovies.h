#pragma once
// Movies the media tests make with the ffmpeg tool, whose pictures tell their own frame index.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/media/PixelBuffer.h"
#include "support/Command.h"

namespace qf::test {

// A 2 s, 30 fps H.264 movie (B-frames on) whose frame N is grey level 4·N, with a 1 kHz mono
// tone at 48 kHz (1/8 scale) in its audio track.
inline std::filesystem::path makeCountingMovie(const std::filesystem::path& folder) {
  auto path = folder / "counting.mov";
  runCommand("ffmpeg -v error -y -f lavfi -i \"color=black:s=64x48:r=30:d=2,format=gray,geq=lum='N*4'\" "
             "-f lavfi -i \"sine=frequency=1000:sample_rate=48000:duration=2\" "
             "-c:v libx264 -pix_fmt yuv420p -g 15 -bf 2 -crf 1 -c:a aac -ac 1 '" +
             path.string() + "' 2>&1");
  return path;
}

// The frame index a BGRA picture of the counting movie shows (read at its centre).
inline int countingFrameIndexOf(const PixelBuffer& bgra) {
  const std::uint8_t* pixel = bgra.planeData(0) + bgra.bytesPerRow(0) * (bgra.height() / 2) + 4 * (bgra.width() / 2);
  return static_cast<int>(std::lround(pixel[1] / 4.0));
}

}  // namespace qf::test
