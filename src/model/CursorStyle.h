#pragma once
// The cursor style vocabulary that project settings store: the styles, the colour variants of
// cursor packs and the looks of the touch dot, and an imported cursor image. The artwork behind
// them belongs to the looks layer.
#include "model/EnumText.h"

#include <span>
#include <string>
#include <vector>

namespace qf {

enum class CursorStyle { system, pixelClassic, jackOLantern, peppermint, breeze, windows, modern, outline, retro, touchDot, laser, custom, hidden };
enum class CursorPackVariant { dark, light, amber };
enum class TouchDotLook { halo, amber, white, blue, highContrast };

template <>
struct EnumText<CursorStyle> {
  using E = CursorStyle;
  static constexpr std::array cases{
      std::pair{E::system, std::string_view("system")},   std::pair{E::pixelClassic, std::string_view("pixelClassic")},
      std::pair{E::jackOLantern, std::string_view("jackOLantern")}, std::pair{E::peppermint, std::string_view("peppermint")},
      std::pair{E::breeze, std::string_view("breeze")},   std::pair{E::windows, std::string_view("windows")},
      std::pair{E::modern, std::string_view("modern")},   std::pair{E::outline, std::string_view("outline")},
      std::pair{E::retro, std::string_view("retro")},     std::pair{E::touchDot, std::string_view("touchDot")},
      std::pair{E::laser, std::string_view("laser")},     std::pair{E::custom, std::string_view("custom")},
      std::pair{E::hidden, std::string_view("hidden")},
  };
};
template <>
struct EnumText<CursorPackVariant> {
  static constexpr std::array cases{std::pair{CursorPackVariant::dark, std::string_view("dark")},
                                    std::pair{CursorPackVariant::light, std::string_view("light")},
                                    std::pair{CursorPackVariant::amber, std::string_view("amber")}};
};
template <>
struct EnumText<TouchDotLook> {
  using E = TouchDotLook;
  static constexpr std::array cases{std::pair{E::halo, std::string_view("halo")}, std::pair{E::amber, std::string_view("amber")},
                                    std::pair{E::white, std::string_view("white")}, std::pair{E::blue, std::string_view("blue")},
                                    std::pair{E::highContrast, std::string_view("highContrast")}};
};

// The colour variants a style offers, in order; the first is the style's default.
std::span<const CursorPackVariant> packVariants(CursorStyle style);

// An imported cursor image with its hotspot. The prepared image the looks layer makes from it is
// not part of the record.
struct CustomCursorAsset {
  std::vector<unsigned char> pngData;
  std::string name;
  double hotspotX = 0;
  double hotspotY = 0;

  static Decoded<CustomCursorAsset> decode(const Json& json);
  bool operator==(const CustomCursorAsset&) const = default;
};

// "pngData" is the image's bytes in base64, as the files have always stored data.
void to_json(Json& json, const CustomCursorAsset& asset);

}  // namespace qf
