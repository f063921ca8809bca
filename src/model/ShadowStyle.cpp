/*
 * Reads and writes shadow layers as JSON and holds the fixed numbers behind each shadow strength.
 * A layer set decodes its layers through the reader, with the third one optional on both sides.
 */
#include "model/ShadowStyle.h"

namespace qf {

Decoded<ShadowParameters> ShadowParameters::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    return ShadowParameters{reader.required<double>("opacity"), reader.required<double>("radius"), reader.required<double>("yOffset")};
  });
}

void to_json(Json& json, const ShadowParameters& parameters) {
  json = Json{{"opacity", parameters.opacity}, {"radius", parameters.radius}, {"yOffset", parameters.yOffset}};
}

Decoded<ShadowLayerSet> ShadowLayerSet::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    return ShadowLayerSet{reader.required<ShadowParameters>("primary"), reader.required<ShadowParameters>("secondary"),
                          reader.optional<ShadowParameters>("tertiary")};
  });
}

void to_json(Json& json, const ShadowLayerSet& layers) {
  json = Json{{"primary", layers.primary}, {"secondary", layers.secondary}};
  // The key is left out, not written as null, when there is no third layer.
  if (layers.tertiary) json["tertiary"] = *layers.tertiary;
}

// Each set pairs a tighter layer with a softer one whose blur equals the first layer's offset and
// whose own offset is half that: for medium, offset 4 gives blur 4 and offset 2.
std::optional<ShadowLayerSet> layers(ShadowStyle style) {
  switch (style) {
    case ShadowStyle::none: return std::nullopt;
    case ShadowStyle::subtle: return ShadowLayerSet{{0.16, 1, 2}, {0.20, 2, 1}, std::nullopt};
    case ShadowStyle::medium: return ShadowLayerSet{{0.18, 2, 4}, {0.24, 4, 2}, std::nullopt};
    case ShadowStyle::strong: return ShadowLayerSet{{0.20, 3, 8}, {0.28, 8, 4}, std::nullopt};
    case ShadowStyle::maximum: return ShadowLayerSet{{0.24, 6, 16}, {0.32, 16, 8}, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace qf
