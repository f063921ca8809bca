/*
 * Reads and writes the watermark choice as JSON and loads the image it refers to. `caseOf` settles
 * which case an object holds, and both decoders build on it: `decode` is strict, while
 * `decodeStored` turns one kind of bad URL into an empty result. `resolveImage` then produces the
 * preview image and the export bytes from a single read of the file.
 */
#include "model/WatermarkAsset.h"

#include <QBuffer>
#include <QImageReader>

namespace qf {

const FileUrl* WatermarkAsset::AssetType::customUrl() const {
  // The pointer refers into this object, so it must not outlive it or a change of its value.
  const auto* custom = std::get_if<Custom>(&value);
  return custom ? &custom->url : nullptr;
}

namespace {

constexpr std::string_view kOneKey = "Invalid number of keys found, expected one.";

// The case key's value, after the one-key check.
Decoded<std::pair<bool, const Json*>> caseOf(const Json& json) {
  if (!json.is_object()) return std::unexpected(detail::wrongType("an object", json));
  const bool hasDefault = json.contains("default");
  const bool hasCustom = json.contains("custom");
  // Equal flags mean both keys or neither. Other keys are not looked at.
  if (hasDefault == hasCustom) return std::unexpected(DecodingError::typeMismatch(std::string(kOneKey)));
  // The const `operator[]` requires the key to exist, which the check above ensures.
  const Json& body = hasDefault ? json["default"] : json["custom"];
  if (!body.is_object()) {
    auto error = detail::wrongType("an object", body);
    error.codingPath = hasDefault ? "default" : "custom";
    return std::unexpected(error);
  }
  // The body pointer refers into the caller's JSON, which has to outlive the result.
  return std::pair{hasDefault, &body};
}

}  // namespace

Decoded<WatermarkAsset::AssetType> WatermarkAsset::AssetType::decode(const Json& json) {
  auto which = caseOf(json);
  if (!which) return std::unexpected(which.error());
  if (which->first) return builtIn();
  auto decoded = decodeObject(*which->second, [](const JsonObjectReader& reader) { return custom(reader.required<FileUrl>("url")); });
  // The inner reader knows only the body, so the outer key is put in front of its path.
  if (!decoded) decoded.error().codingPath = detail::joinCodingPath("custom", decoded.error().codingPath);
  return decoded;
}

Decoded<std::optional<WatermarkAsset::AssetType>> WatermarkAsset::AssetType::decodeStored(const Json& json) {
  auto which = caseOf(json);
  if (!which) return std::unexpected(which.error());
  if (which->first) return builtIn();
  const Json* url = which->second->contains("url") ? &(*which->second)["url"] : nullptr;
  // Only a string that does not parse as a file URL reads as no asset. A missing or non-string URL
  // goes on to `decode` and fails there.
  if (url && url->is_string() && !FileUrl::fromString(url->get_ref<const std::string&>())) return std::optional<AssetType>{};
  auto decoded = decode(json);
  if (!decoded) return std::unexpected(decoded.error());
  return std::optional<AssetType>{*decoded};
}

void to_json(Json& json, const WatermarkAsset::AssetType& assetType) {
  if (const auto* url = assetType.customUrl()) json = Json{{"custom", {{"url", url->toString()}}}};
  else json = Json{{"default", Json::object()}};
}

WatermarkAsset::ResolvedImage WatermarkAsset::resolveImage(const std::optional<AssetType>& assetType, const std::filesystem::path& builtInImagePath) {
  // Having no watermark is not an error, so the unavailable flag stays false.
  if (!assetType) return {};
  const auto path = assetType->customUrl() ? assetType->customUrl()->path : builtInImagePath;
  QImageReader reader(QString::fromStdString(path.string()));
  const QImage image = reader.read();
  if (image.isNull()) return {std::nullopt, std::nullopt, true};
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  // The image is encoded again, so the export data is PNG whatever format the file had. If that
  // fails the preview is dropped as well, keeping preview and export in step.
  if (!image.save(&buffer, "PNG") || encoded.isEmpty()) return {std::nullopt, std::nullopt, true};
  return {image, std::vector<unsigned char>(encoded.cbegin(), encoded.cend()), false};
}

}  // namespace qf

std::size_t std::hash<qf::WatermarkAsset::AssetType>::operator()(const qf::WatermarkAsset::AssetType& assetType) const noexcept {
  // The shift clears the lowest bit and the XOR sets it, so a custom asset's hash is odd and
  // cannot equal the 0 of the built-in one.
  if (const auto* url = assetType.customUrl()) return 1 ^ (std::hash<std::string>{}(url->path.string()) << 1);
  return 0;
}
