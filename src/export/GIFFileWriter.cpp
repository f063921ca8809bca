/*
 * Reduces RGBA frames to palettes and writes them as an animated GIF that stores changes instead
 * of whole pictures. A frame is first quantized or mapped to a given palette; the writer then
 * opens the file with its screen and loop blocks, takes frames in display order and closes it.
 * Each frame is compared with shown_, the picture a viewer has by then, so the order matters.
 * Write errors are kept in failed_, which stops further frames and makes finish return false.
 */
#include "export/GIFFileWriter.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qf {

namespace {

// GIF colour tables hold a power of two entries, and giflib refuses other sizes: 1 gives 2, 5
// gives 8, 256 stays 256.
int colorMapSize(int colors) {
  int size = 2;
  while (size < colors) size *= 2;
  return size;
}

}  // namespace

GIFFrame GIFFrame::map(std::vector<std::uint8_t> rgba, int width, int height, const GIFPalette& palette, const Options& options) {
  GIFFrame frame;
  frame.width = width;
  frame.height = height;
  frame.palette = palette.rgb();
  frame.indices.resize(static_cast<std::size_t>(width) * height);
  palette.map(rgba.data(), width, height, options.dithering ? GIFPalette::kDithering : 0.0f, frame.indices.data());
  // Moved only now, because the mapping above still reads these pixels.
  frame.rgba = std::move(rgba);
  return frame;
}

std::expected<GIFFrame, std::string> GIFFrame::quantize(const std::uint8_t* rgba, int width, int height, int bytesPerRow,
                                                        const Options& options) {
  // Rows may carry padding, so bytesPerRow can exceed width * 4 but not fall short of it; the copy
  // below drops the padding.
  if (!rgba || width < 1 || height < 1 || bytesPerRow < width * 4) return std::unexpected("empty frame");
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = pixels.data() + static_cast<std::size_t>(y) * width * 4;
    std::memcpy(out, rgba + static_cast<std::ptrdiff_t>(y) * bytesPerRow, static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x) out[x * 4 + 3] = 255;
  }
  const std::uint8_t* frames[] = {pixels.data()};
  auto palette = GIFPalette::make(frames, width, height, options.maximumColors, options.speed);
  if (!palette) return std::unexpected(palette.error());
  return map(std::move(pixels), width, height, *palette, options);
}

struct GIFFileWriter::GifHandle {
  GifFileType* file = nullptr;
};

std::expected<std::unique_ptr<GIFFileWriter>, std::string> GIFFileWriter::create(const std::filesystem::path& path, int width,
                                                                                  int height, int loopCount) {
  // Screen width and height are 16-bit fields in a GIF.
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return std::unexpected("unsupported GIF size");
  // Opened here, not by giflib, which creates its files 0600: a GIF gets the mode the user's umask
  // gives any other new file, like the movie export beside it.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return std::unexpected(std::string("cannot create the file: ") + std::strerror(errno));
  int error = 0;
  GifFileType* file = EGifOpenFileHandle(descriptor, &error);
  // giflib takes over the descriptor only on success, so a failed open closes it here.
  if (!file) {
    ::close(descriptor);
    return std::unexpected(GifErrorString(error) ? GifErrorString(error) : "cannot create the file");
  }
  std::unique_ptr<GIFFileWriter> writer(new GIFFileWriter());
  writer->gif_ = std::make_unique<GifHandle>();
  writer->gif_->file = file;
  writer->width_ = width;
  writer->height_ = height;
  // Extensions belong to GIF89a, and the version has to be chosen before the screen descriptor
  // call writes the header.
  EGifSetGifVersion(file, true);
  if (EGifPutScreenDesc(file, width, height, 8, 0, nullptr) == GIF_ERROR) writer->failed_ = true;
  // NETSCAPE2.0 looping: sub-block 1, then the count as 16-bit little endian.
  const std::uint16_t loops = static_cast<std::uint16_t>(std::clamp(loopCount, 0, 65535));
  // A count of 300 is 0x012c and becomes the bytes 1, 0x2c, 0x01; negative counts were clamped to
  // 0.
  unsigned char loopBlock[3] = {1, static_cast<unsigned char>(loops & 0xff), static_cast<unsigned char>(loops >> 8)};
  if (EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(file, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(file, sizeof loopBlock, loopBlock) == GIF_ERROR || EGifPutExtensionTrailer(file) == GIF_ERROR)
    writer->failed_ = true;
  return writer;
}

// Closes a file that finish has not closed; errors here go unreported.
GIFFileWriter::~GIFFileWriter() {
  if (gif_ && gif_->file) EGifCloseFile(gif_->file, nullptr);
}

namespace {

// Takes the colour as 0xRRGGBB and ignores alpha. The largest result, 3 * 255 * 255 = 195075, fits
// an int.
int squaredDistance(std::uint32_t color, const std::uint8_t* rgba) {
  const int r = static_cast<int>(color >> 16) - rgba[0], g = static_cast<int>((color >> 8) & 0xff) - rgba[1],
            b = static_cast<int>(color & 0xff) - rgba[2];
  return r * r + g * g + b * b;
}

}  // namespace

// Works in two passes: the first finds the pixels to draw and the rectangle around them, the
// second gives that rectangle its own colour table and writes it. shown_ is updated before the
// writing, so after a write error it no longer matches the file; failed_ keeps later frames from
// building on it.
void GIFFileWriter::addFrame(const GIFFrame& frame, int delayCentiseconds) {
  if (!gif_ || !gif_->file || failed_) return;
  GifFileType* file = gif_->file;
  const std::size_t pixels = static_cast<std::size_t>(width_) * height_;
  const std::size_t colors = frame.palette.size() / 3;
  if (frame.width != width_ || frame.height != height_ || colors < 1 || colors > 255 || frame.indices.size() != pixels ||
      frame.rgba.size() != pixels * 4) {
    failed_ = true;
    return;
  }
  std::vector<std::uint32_t> palette(colors);
  for (std::size_t i = 0; i < colors; ++i)
    palette[i] = static_cast<std::uint32_t>(frame.palette[i * 3] << 16 | frame.palette[i * 3 + 1] << 8 | frame.palette[i * 3 + 2]);

  // Which pixels change what shows. A pixel keeps its shown colour when that is no farther from the
  // source than the new one: palettes differ a little from frame to frame, and redrawing static
  // pixels in another shade of the same colour would cost bytes for nothing.
  constexpr std::uint8_t kKeep = 255;  // never a palette index here: palettes hold at most 255 colours
  // Besides keeping the palette lookups in range, this leaves 255 free to mean an untouched pixel.
  if (std::any_of(frame.indices.begin(), frame.indices.end(), [&](std::uint8_t index) { return index >= colors; })) {
    failed_ = true;
    return;
  }
  std::vector<std::uint8_t> drawn(pixels, kKeep);
  std::vector<std::uint32_t> next(static_cast<std::size_t>(width_));
  int minX = width_, minY = height_, maxX = -1, maxY = -1;
  const bool first = shown_.empty();
  // Zero-filled, so a black pixel would look unchanged in the loop below; the first-frame branch
  // therefore copies whole rows.
  if (first) shown_.resize(pixels);
  for (int y = 0; y < height_; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width_;
    const std::uint8_t* indices = frame.indices.data() + row;
    std::uint32_t* shown = shown_.data() + row;
    for (int x = 0; x < width_; ++x) next[x] = palette[indices[x]];
    if (!first && std::equal(next.begin(), next.end(), shown)) continue;  // a row that shows the same
    int rowMin = width_, rowMax = -1;
    for (int x = 0; x < width_; ++x) {
      if (shown[x] == next[x]) continue;
      if (!first) {
        const std::uint8_t* source = frame.rgba.data() + (row + static_cast<std::size_t>(x)) * 4;
        // A tie keeps the old colour: with red 100 shown, 104 new and 102 in the source, both
        // distances are 4 and nothing is drawn.
        if (squaredDistance(shown[x], source) <= squaredDistance(next[x], source)) continue;
      }
      // Only drawn pixels are updated, so the next frame is compared with what is on screen, not
      // with what this frame asked for.
      shown[x] = next[x];
      drawn[row + static_cast<std::size_t>(x)] = indices[x];
      rowMin = std::min(rowMin, x), rowMax = x;
    }
    if (first) {  // the first frame draws every pixel
      std::copy(indices, indices + width_, drawn.data() + row);
      std::copy(next.begin(), next.end(), shown);
      rowMin = 0, rowMax = width_ - 1;
    }
    if (rowMax < 0) continue;
    minX = std::min(minX, rowMin), maxX = std::max(maxX, rowMax);
    minY = std::min(minY, y), maxY = y;
  }
  int left = 0, top = 0, width = 1, height = 1;  // nothing changed: one transparent pixel keeps the frame's delay
  if (maxX >= 0) left = minX, top = minY, width = maxX - minX + 1, height = maxY - minY + 1;

  // The rectangle's own colour table: only the colours it uses, so small changes get short codes.
  std::array<int, 256> local;
  local.fill(-1);
  std::vector<GifColorType> table;
  bool transparent = false;
  std::vector<GifPixelType> raster(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = drawn.data() + static_cast<std::size_t>(y + top) * width_ + left;
    for (int x = 0; x < width; ++x) {
      if (in[x] == kKeep) {
        transparent = true;
        continue;
      }
      if (local[in[x]] < 0) {
        local[in[x]] = static_cast<int>(table.size());
        table.push_back({frame.palette[in[x] * 3], frame.palette[in[x] * 3 + 1], frame.palette[in[x] * 3 + 2]});
      }
    }
  }
  // Transparency takes the slot after the last colour. With at most 255 colours that is index 255
  // at most, which still fits a table of 256.
  const int transparentIndex = transparent ? static_cast<int>(table.size()) : NO_TRANSPARENT_COLOR;
  if (transparent) table.push_back({0, 0, 0});
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = drawn.data() + static_cast<std::size_t>(y + top) * width_ + left;
    GifPixelType* out = raster.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) out[x] = static_cast<GifPixelType>(in[x] == kKeep ? transparentIndex : local[in[x]]);
  }
  GraphicsControlBlock control{};
  // Leaving each image in place is what lets transparent pixels show the earlier frames, as shown_
  // assumes.
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = std::clamp(delayCentiseconds, 0, 65535);
  control.TransparentColor = transparentIndex;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  // The control block applies to the image that follows, so it goes before the image descriptor.
  if (EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR) {
    failed_ = true;
    return;
  }
  ColorMapObject* map = GifMakeMapObject(colorMapSize(static_cast<int>(table.size())), nullptr);
  if (!map) {
    failed_ = true;
    return;
  }
  std::copy(table.begin(), table.end(), map->Colors);
  const bool described = EGifPutImageDesc(file, left, top, width, height, false, map) != GIF_ERROR;
  // giflib works from its own copy of the map, so this one is freed on both outcomes.
  GifFreeMapObject(map);
  if (!described) {
    failed_ = true;
    return;
  }
  for (int y = 0; y < height; ++y) {
    if (EGifPutLine(file, raster.data() + static_cast<std::size_t>(y) * width, width) == GIF_ERROR) {
      failed_ = true;
      return;
    }
  }
  ++frameCount_;
}

// The pointer is cleared whatever the result of closing, so a second call returns false and the
// destructor has nothing left to close.
bool GIFFileWriter::finish() {
  if (!gif_ || !gif_->file) return false;
  int error = 0;
  const bool closed = EGifCloseFile(gif_->file, &error) == GIF_OK;
  gif_->file = nullptr;
  return closed && !failed_;
}

}  // namespace qf
