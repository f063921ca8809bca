#pragma once
// The colours of a few consecutive GIF frames and the mapping of their pixels to them. One palette
// (libimagequant, from the frames' joint histogram) serves all the frames of a short run, so a pixel
// that does not change maps to the same colour in each and costs nothing in the next frame. Colours
// that fill large flat areas enter the palette exactly: an error of a level or two over a whole
// background is what a viewer notices first.
//
//   auto palette = GIFPalette::make({frameA.data(), frameB.data()}, 640, 360, 256);
//   std::vector<std::uint8_t> indices(640 * 360);
//   palette->map(frameA.data(), 640, 360, GIFPalette::kDithering, indices.data());
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qf {

class GIFPalette {
public:
  // Error diffusion strength when dithering is on: full strength scatters noise that costs bytes
  // without a better picture.
  static constexpr float kDithering = 0.5f;

  // From frames of tightly packed 8-bit sRGB RGBA (alpha ignored), all `width` × `height`. The
  // palette has at most `maximumColors` − 1 entries (at least 2), so a frame's colour table keeps
  // one for transparency. `speed` is libimagequant's 1 (best) … 10 (fastest).
  static std::expected<GIFPalette, std::string> make(std::span<const std::uint8_t* const> frames, int width, int height,
                                                     int maximumColors, int speed = 8);

  // One index per pixel: the nearest colour, or with `dithering` above 0 Floyd–Steinberg error
  // diffusion of that strength, left out where the picture is busy (edges, texture) and where a
  // pixel's own colour is in the palette.
  void map(const std::uint8_t* rgba, int width, int height, float dithering, std::uint8_t* indices) const;

  const std::vector<std::uint8_t>& rgb() const { return rgb_; }  // r, g, b per entry
  int size() const { return static_cast<int>(rgb_.size() / 3); }

private:
  std::vector<std::uint8_t> rgb_;
};

}  // namespace qf
