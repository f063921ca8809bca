#pragma once
// An animated GIF file being written: giflib for the file, libimagequant for each frame's own
// palette. Quantising (`GIFFrame::quantize`) is the expensive part and runs on any thread, before
// a frame's turn; `addFrame` only compresses and writes, in order. The loop count goes into the
// NETSCAPE2.0 application extension (0 repeats forever); each frame carries its delay in
// centiseconds in its graphic control extension.
//
//   auto writer = GIFFileWriter::create(path, 640, 360, /*loopCount*/ 0);
//   auto frame = GIFFrame::quantize(rgba, 640, 360, {.dithering = true, .maximumColors = 256});
//   writer->addFrame(*frame, 8);
//   writer->finish();
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// One frame reduced to at most 256 colours: its palette (RGB triples) and one index per pixel of
// the rectangle it covers. A frame that follows another covers only the pixels that changed; its
// unchanged pixels inside that rectangle are transparent and show the frame before.
struct GIFFrame {
  struct Options {
    bool dithering = true;  // error diffusion; off maps each pixel to its nearest colour
    int maximumColors = 256;
    int speed = 8;  // libimagequant's 1 (best) … 10 (fastest)
  };
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> palette;  // r, g, b per entry
  std::vector<std::uint8_t> indices;  // width × height
  std::optional<int> transparentIndex;

  // From tightly packed 8-bit RGBA in sRGB. Pixels with alpha 0 are left transparent; only the
  // smallest rectangle holding every other pixel is kept (a 1 × 1 transparent frame when none is).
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

  // A frame larger than the canvas is refused (the failure shows at `finish`); a smaller one is
  // placed at the top left.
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
};

}  // namespace qf
