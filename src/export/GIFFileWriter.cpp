#include "export/GIFFileWriter.h"

#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <cstring>

namespace qf {

namespace {

struct QuantizerRelease {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
  void operator()(liq_image* image) const { liq_image_destroy(image); }
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};

int colorMapSize(int colors) {
  int size = 2;
  while (size < colors) size *= 2;
  return size;
}

}  // namespace

std::expected<GIFFrame, std::string> GIFFrame::quantize(const std::uint8_t* rgba, int width, int height, int bytesPerRow,
                                                        const Options& options) {
  if (!rgba || width < 1 || height < 1 || bytesPerRow < width * 4) return std::unexpected("empty frame");
  // The rectangle of the pixels that show something.
  int minX = width, minY = height, maxX = -1, maxY = -1;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba + static_cast<std::ptrdiff_t>(y) * bytesPerRow;
    for (int x = 0; x < width; ++x) {
      if (row[x * 4 + 3] == 0) continue;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  GIFFrame frame;
  if (maxX < 0) {  // nothing changed: one transparent pixel keeps the frame's delay
    frame.width = frame.height = 1;
    frame.palette = {0, 0, 0, 0, 0, 0};
    frame.indices = {0};
    frame.transparentIndex = 0;
    return frame;
  }
  frame.left = minX;
  frame.top = minY;
  frame.width = maxX - minX + 1;
  frame.height = maxY - minY + 1;

  std::unique_ptr<liq_attr, QuantizerRelease> attr(liq_attr_create());
  if (!attr) return std::unexpected("cannot create the quantiser");
  liq_set_max_colors(attr.get(), std::clamp(options.maximumColors, 2, 256));
  liq_set_speed(attr.get(), std::clamp(options.speed, 1, 10));
  std::vector<void*> rows(static_cast<std::size_t>(frame.height));
  for (int y = 0; y < frame.height; ++y)
    rows[y] = const_cast<std::uint8_t*>(rgba + static_cast<std::ptrdiff_t>(y + minY) * bytesPerRow + minX * 4);
  std::unique_ptr<liq_image, QuantizerRelease> image(
      liq_image_create_rgba_rows(attr.get(), rows.data(), frame.width, frame.height, 0));
  if (!image) return std::unexpected("cannot read the frame");
  liq_result* raw = nullptr;
  if (liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK || !raw) return std::unexpected("quantisation failed");
  std::unique_ptr<liq_result, QuantizerRelease> result(raw);
  // Full-strength error diffusion scatters noise that costs size without a better picture.
  liq_set_dithering_level(result.get(), options.dithering ? 0.6f : 0.0f);

  frame.indices.resize(static_cast<std::size_t>(frame.width) * frame.height);
  if (liq_write_remapped_image(result.get(), image.get(), frame.indices.data(), frame.indices.size()) != LIQ_OK)
    return std::unexpected("remapping failed");
  const liq_palette* palette = liq_get_palette(result.get());
  frame.palette.reserve(palette->count * 3);
  for (unsigned i = 0; i < palette->count; ++i) {
    frame.palette.push_back(palette->entries[i].r);
    frame.palette.push_back(palette->entries[i].g);
    frame.palette.push_back(palette->entries[i].b);
    if (palette->entries[i].a == 0 && !frame.transparentIndex) frame.transparentIndex = static_cast<int>(i);
  }
  return frame;
}

struct GIFFileWriter::GifHandle {
  GifFileType* file = nullptr;
};

std::expected<std::unique_ptr<GIFFileWriter>, std::string> GIFFileWriter::create(const std::filesystem::path& path, int width,
                                                                                  int height, int loopCount) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return std::unexpected("unsupported GIF size");
  int error = 0;
  GifFileType* file = EGifOpenFileName(path.c_str(), false, &error);
  if (!file) return std::unexpected(GifErrorString(error) ? GifErrorString(error) : "cannot create the file");
  std::unique_ptr<GIFFileWriter> writer(new GIFFileWriter());
  writer->gif_ = std::make_unique<GifHandle>();
  writer->gif_->file = file;
  writer->width_ = width;
  writer->height_ = height;
  EGifSetGifVersion(file, true);
  if (EGifPutScreenDesc(file, width, height, 8, 0, nullptr) == GIF_ERROR) writer->failed_ = true;
  // NETSCAPE2.0 looping: sub-block 1, then the count as 16-bit little endian.
  const std::uint16_t loops = static_cast<std::uint16_t>(std::clamp(loopCount, 0, 65535));
  unsigned char loopBlock[3] = {1, static_cast<unsigned char>(loops & 0xff), static_cast<unsigned char>(loops >> 8)};
  if (EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(file, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(file, sizeof loopBlock, loopBlock) == GIF_ERROR || EGifPutExtensionTrailer(file) == GIF_ERROR)
    writer->failed_ = true;
  return writer;
}

GIFFileWriter::~GIFFileWriter() {
  if (gif_ && gif_->file) EGifCloseFile(gif_->file, nullptr);
}

void GIFFileWriter::addFrame(const GIFFrame& frame, int delayCentiseconds) {
  if (!gif_ || !gif_->file || failed_) return;
  GifFileType* file = gif_->file;
  if (frame.left < 0 || frame.top < 0 || frame.left + frame.width > width_ || frame.top + frame.height > height_ ||
      frame.palette.empty() ||
      frame.indices.size() != static_cast<std::size_t>(frame.width) * frame.height) {
    failed_ = true;
    return;
  }
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = std::clamp(delayCentiseconds, 0, 65535);
  control.TransparentColor = frame.transparentIndex.value_or(NO_TRANSPARENT_COLOR);
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR) {
    failed_ = true;
    return;
  }
  const int colors = static_cast<int>(frame.palette.size() / 3);
  ColorMapObject* map = GifMakeMapObject(colorMapSize(colors), nullptr);
  if (!map) {
    failed_ = true;
    return;
  }
  for (int i = 0; i < colors; ++i)
    map->Colors[i] = {frame.palette[i * 3], frame.palette[i * 3 + 1], frame.palette[i * 3 + 2]};
  const bool described = EGifPutImageDesc(file, frame.left, frame.top, frame.width, frame.height, false, map) != GIF_ERROR;
  GifFreeMapObject(map);
  if (!described) {
    failed_ = true;
    return;
  }
  for (int y = 0; y < frame.height; ++y) {
    auto* row = const_cast<GifPixelType*>(frame.indices.data() + static_cast<std::size_t>(y) * frame.width);
    if (EGifPutLine(file, row, frame.width) == GIF_ERROR) {
      failed_ = true;
      return;
    }
  }
  ++frameCount_;
}

bool GIFFileWriter::finish() {
  if (!gif_ || !gif_->file) return false;
  int error = 0;
  const bool closed = EGifCloseFile(gif_->file, &error) == GIF_OK;
  gif_->file = nullptr;
  return closed && !failed_;
}

}  // namespace qf
