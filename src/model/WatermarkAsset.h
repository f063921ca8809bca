#pragma once
// A watermark choice: the application's built-in image or an image file chosen by the user, and
// one entry of the watermark library (the choice with its display name).
#include "model/FileUrl.h"

#include <QImage>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qf {

struct WatermarkAsset {
  struct Default {
    bool operator==(const Default&) const = default;
  };
  struct Custom {
    FileUrl url;
    bool operator==(const Custom&) const = default;
  };

  // Written as an object with exactly one key naming the case: {"default": {}} or
  // {"custom": {"url": "file:///…"}}.
  struct AssetType {
    std::variant<Default, Custom> value;

    static AssetType builtIn() { return {Default{}}; }
    static AssetType custom(FileUrl url) { return {Custom{std::move(url)}}; }
    bool isDefault() const { return std::holds_alternative<Default>(value); }
    const FileUrl* customUrl() const;

    // Neither or both case keys fail with "Invalid number of keys found, expected one."; a
    // custom URL that is not a file URL fails too.
    static Decoded<AssetType> decode(const Json& json);
    // For stored references: a custom asset whose URL is no file URL reads as no asset, since it
    // names nothing the application may open; other failures stay failures.
    static Decoded<std::optional<AssetType>> decodeStored(const Json& json);
    bool operator==(const AssetType&) const = default;
  };

  AssetType id;
  std::string name;

  // Library entries are the same entry when their asset types are, whatever their names.
  bool operator==(const WatermarkAsset& other) const { return id == other.id; }

  struct ResolvedImage {
    std::optional<QImage> previewImage;
    std::optional<std::vector<unsigned char>> exportData;  // the image encoded losslessly (PNG)
    bool isUnavailable = false;
  };

  // The image the preview shows and the data the export draws. A missing or unreadable file
  // raises the unavailable flag; nothing is thrown. `builtInImagePath` locates the application's
  // own "defaultWatermark" image.
  static ResolvedImage resolveImage(const std::optional<AssetType>& assetType, const std::filesystem::path& builtInImagePath);
};

void to_json(Json& json, const WatermarkAsset::AssetType& assetType);

}  // namespace qf

template <>
struct std::hash<qf::WatermarkAsset::AssetType> {
  std::size_t operator()(const qf::WatermarkAsset::AssetType& assetType) const noexcept;
};

template <>
struct std::hash<qf::WatermarkAsset> {
  std::size_t operator()(const qf::WatermarkAsset& asset) const noexcept { return std::hash<qf::WatermarkAsset::AssetType>{}(asset.id); }
};
