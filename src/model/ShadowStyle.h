#pragma once
// The card's drop shadow: five strengths, each a fixed set of black shadow layers that preview
// and export draw with the same numbers.
#include "model/EnumText.h"

#include <optional>

namespace qf {

enum class ShadowStyle { none, subtle, medium, strong, maximum };

template <>
struct EnumText<ShadowStyle> {
  using E = ShadowStyle;
  static constexpr std::array cases{std::pair{E::none, std::string_view("None")}, std::pair{E::subtle, std::string_view("Subtle")},
                                    std::pair{E::medium, std::string_view("Medium")}, std::pair{E::strong, std::string_view("Strong")},
                                    std::pair{E::maximum, std::string_view("Maximum")}};
};

inline std::string_view displayName(ShadowStyle style) { return toString(style); }

struct ShadowParameters {
  double opacity = 0;  // of black, 0 to 1
  double radius = 0;   // blur, card points
  double yOffset = 0;  // downwards, card points

  static Decoded<ShadowParameters> decode(const Json& json);
  bool operator==(const ShadowParameters&) const = default;
};

void to_json(Json& json, const ShadowParameters& parameters);

struct ShadowLayerSet {
  ShadowParameters primary;
  ShadowParameters secondary;
  std::optional<ShadowParameters> tertiary;

  static Decoded<ShadowLayerSet> decode(const Json& json);
  bool operator==(const ShadowLayerSet&) const = default;
};

void to_json(Json& json, const ShadowLayerSet& layers);

// Nothing for `none`.
std::optional<ShadowLayerSet> layers(ShadowStyle style);

}  // namespace qf
