/*
 * Gives the colour variants of a cursor style and carries an imported cursor image to and from
 * JSON. Reading and writing share four keys, with the image bytes as base64 text, so a key changed
 * on one side must change on the other.
 */
#include "model/CursorStyle.h"

#include <QByteArray>

namespace qf {

// The spans view static arrays and so stay valid after the return. Styles without variants give an
// empty span, so check for that before taking the first as default.
std::span<const CursorPackVariant> packVariants(CursorStyle style) {
  static constexpr CursorPackVariant lightDark[] = {CursorPackVariant::light, CursorPackVariant::dark};
  static constexpr CursorPackVariant darkLight[] = {CursorPackVariant::dark, CursorPackVariant::light};
  static constexpr CursorPackVariant darkLightAmber[] = {CursorPackVariant::dark, CursorPackVariant::light, CursorPackVariant::amber};
  switch (style) {
    case CursorStyle::pixelClassic:
    case CursorStyle::windows:
    case CursorStyle::retro: return lightDark;
    case CursorStyle::breeze: return darkLight;
    case CursorStyle::modern: return darkLightAmber;
    default: return {};
  }
}

Decoded<CustomCursorAsset> CustomCursorAsset::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    const auto base64 = reader.required<std::string>("pngData");
    // Without the abort option Qt skips invalid characters, and damaged text would decode to wrong
    // bytes instead of failing.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) reader.fail("pngData", DecodingError::dataCorrupted("Encountered Data is not valid Base64."));
    CustomCursorAsset asset;
    asset.pngData.assign(decoded.decoded.cbegin(), decoded.decoded.cend());
    asset.name = reader.required<std::string>("name");
    asset.hotspotX = reader.required<double>("hotspotX");
    asset.hotspotY = reader.required<double>("hotspotY");
    return asset;
  });
}

void to_json(Json& json, const CustomCursorAsset& asset) {
  // The explicit size matters because image bytes may contain zeros.
  const QByteArray bytes(reinterpret_cast<const char*>(asset.pngData.data()), static_cast<qsizetype>(asset.pngData.size()));
  json = Json{{"pngData", bytes.toBase64().toStdString()}, {"name", asset.name}, {"hotspotX", asset.hotspotX}, {"hotspotY", asset.hotspotY}};
}

}  // namespace qf
