#pragma once
// An animated GIF file being written: giflib for the file; the frames arrive already mapped to
// their palettes (`GIFPalette`), which is the expensive part and runs on any thread before a frame's
// turn. `addFrame` decides what each frame must change, compresses and writes, in order. The loop
// count goes into the NETSCAPE2.0 application extension (0 repeats forever); each frame carries its
// delay in centiseconds in its graphic control extension.
//
//   auto writer = GIFFileWriter::create(path, 640, 360, /*loopCount*/ 0);
//   auto frame = GIFFrame::quantize(rgba, 640, 360, 640 * 4, {.dithering = true, .maximumColors = 256});
//   writer->addFrame(*frame, 8);
//   writer->finish();
#include "export/GIFPalette.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// One whole frame reduced to at most 256 colours: its palette (RGB triples), one index per pixel,
// and the pixels it was made from, by which the writer judges what the frame before may keep
// showing.
struct GIFFrame {
  struct Options {
    bool dithering = true;  // error diffusion; off maps each pixel to its nearest colour
    int maximumColors = 256;
    int speed = 8;  // libimagequant's 1 (best) … 10 (fastest)
  };
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> palette;  // r, g, b per entry; one entry fewer than the limit, so a table has room for transparency
  std::vector<std::uint8_t> indices;  // width × height
  std::vector<std::uint8_t> rgba;     // the source pixels, tightly packed 8-bit sRGB RGBA

  // Tightly packed 8-bit sRGB RGBA, opaque, mapped to a palette it shares with its neighbours.
  static GIFFrame map(std::vector<std::uint8_t> rgba, int width, int height, const GIFPalette& palette, const Options& options);
  // With a palette of its own, from 8-bit sRGB RGBA (alpha is ignored: a frame covers the whole picture).
  static std::expected<GIFFrame, std::string> quantize(const std::uint8_t* rgba, int width, int height, int bytesPerRow,
                                                       const Options& options);
};

class GIFFileWriter {
public:
  static std::expected<std::unique_ptr<GIFFileWriter>, std::string> create(const std::filesystem::path& path, int width,
                                                                            int height, int loopCount);
  ~GIFFileWriter();
  GIFFileWriter(const GIFFileWriter&) = delete;
  GIFFileWriter& operator=(const GIFFileWriter&) = delete;

  // Writes only what changes what the viewer sees: after the first frame, a pixel whose shown colour
  // is already as close to the source as the new one stays transparent (nothing is disposed), and
  // only the rectangle around the others is stored, with a colour table of the colours it uses. A
  // frame of another size than the canvas is refused (the failure shows at `finish`).
  void addFrame(const GIFFrame& frame, int delayCentiseconds);
  std::size_t frameCount() const { return frameCount_; }
  // Writes the trailer and closes the file; false when any write failed.
  bool finish();

private:
  GIFFileWriter() = default;
  struct GifHandle;
  std::unique_ptr<GifHandle> gif_;
  int width_ = 0;
  int height_ = 0;
  std::size_t frameCount_ = 0;
  bool failed_ = false;
  std::vector<std::uint32_t> shown_;  // the picture after the frames written so far, 0xRRGGBB; empty before the first
};

}  // namespace qf
