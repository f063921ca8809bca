/*
 * Checks how a watermark reference is read, written, compared and turned into an image. The cases
 * build on each other: a file URL has to parse before a custom asset can carry it, the asset has
 * to survive JSON in both directions, and resolving it then either loads a real image or reports
 * it as unavailable. Each test makes its own data, so none depends on another having run.
 */
#include "model/WatermarkAsset.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(FileUrl, OnlyAbsoluteLocalFileUrlsRead) {
  auto url = FileUrl::fromString("file:///home/ann/My%20Logo.png");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/home/ann/My Logo.png");
  EXPECT_EQ(url->toString(), "file:///home/ann/My%20Logo.png");
  EXPECT_EQ(url->stem(), "My Logo");
  EXPECT_TRUE(FileUrl::fromString("file://localhost/tmp/a.png"));
  // Each text misses on one point or more: another scheme, no scheme, a path that is not absolute,
  // a host other than localhost, or a query after an otherwise good path.
  for (const char* text : {"https://example.com/a.png", "/home/ann/a.png", "a.png", "file:relative.png", "file://server/share/a.png",
                           "data:image/png;base64,AAAA", "", "file:///tmp/a.png?x=1"})
    EXPECT_FALSE(FileUrl::fromString(text)) << text;
}

TEST(WatermarkAsset, OneKeyJson) {
  const Json builtIn = WatermarkAsset::AssetType::builtIn();
  EXPECT_EQ(builtIn, Json::parse(R"({"default": {}})"));
  EXPECT_EQ(decodeJson<WatermarkAsset::AssetType>(builtIn), WatermarkAsset::AssetType::builtIn());

  const Json custom = Json::parse(R"({"custom": {"url": "file:///Users/ann/Logo.png"}})");
  auto decoded = decodeJson<WatermarkAsset::AssetType>(custom);
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(decoded->customUrl());
  EXPECT_EQ(decoded->customUrl()->path, "/Users/ann/Logo.png");
  EXPECT_EQ(Json(*decoded), custom);

  // Only known keys count towards the one expected. The texts hold none, two and, as "other" is
  // unknown, none again, so all three end in the same error.
  for (const char* text : {R"({})", R"({"default": {}, "custom": {"url": "file:///a.png"}})", R"({"other": {}})"}) {
    auto failed = decodeJson<WatermarkAsset::AssetType>(Json::parse(text));
    ASSERT_FALSE(failed) << text;
    EXPECT_EQ(failed.error().kind, DecodingError::Kind::typeMismatch);
    EXPECT_EQ(failed.error().debugDescription, "Invalid number of keys found, expected one.");
  }
  // Unknown keys are passed over both beside "default" and inside it, so this still counts as one
  // key.
  EXPECT_EQ(decodeJson<WatermarkAsset::AssetType>(Json::parse(R"({"default": {"x": 1}, "extra": 2})")), WatermarkAsset::AssetType::builtIn());
  // The key count is right here, so the payload has to fail: no url, a number as url, an array for
  // an object, and a web address.
  for (const char* text : {R"({"custom": {}})", R"({"custom": {"url": 5}})", R"({"default": []})", R"({"custom": {"url": "https://x.org/a.png"}})"})
    EXPECT_FALSE(decodeJson<WatermarkAsset::AssetType>(Json::parse(text))) << text;
}

TEST(WatermarkAsset, StoredReferencesOtherThanFilesReadAsAbsent) {
  auto web = WatermarkAsset::AssetType::decodeStored(Json::parse(R"({"custom": {"url": "https://tracker.example/pixel.png"}})"));
  ASSERT_TRUE(web);
  // The outer result succeeds and the inner optional is empty: the strict decoding above refuses a
  // web address, while stored data reads it as no asset. A wrong key count, as in the last check,
  // is still an error.
  EXPECT_FALSE(*web);
  auto file = WatermarkAsset::AssetType::decodeStored(Json::parse(R"({"custom": {"url": "file:///tmp/logo.png"}})"));
  ASSERT_TRUE(file && *file);
  EXPECT_FALSE(WatermarkAsset::AssetType::decodeStored(Json::parse(R"({})")));
}

TEST(WatermarkAsset, EntriesCompareByAssetTypeAndImagesResolve) {
  const auto type = WatermarkAsset::AssetType::custom(*FileUrl::fromPath("/tmp/Logo.png"));
  // The name takes no part in equality, so renaming an entry leaves it equal to the old one.
  EXPECT_EQ((WatermarkAsset{type, "Logo"}), (WatermarkAsset{type, "Renamed"}));
  EXPECT_EQ(std::hash<WatermarkAsset::AssetType>{}(type), std::hash<WatermarkAsset::AssetType>{}(WatermarkAsset::AssetType::custom(*FileUrl::fromPath("/tmp/Logo.png"))));
  EXPECT_NE(std::hash<WatermarkAsset::AssetType>{}(type), std::hash<WatermarkAsset::AssetType>{}(WatermarkAsset::AssetType::builtIn()));

  test::TempDir dir;
  // No asset chosen is not a failure: nothing is loaded, yet isUnavailable stays false, unlike for
  // the missing file below.
  const auto none = WatermarkAsset::resolveImage(std::nullopt, dir / "builtin.png");
  EXPECT_FALSE(none.previewImage || none.exportData || none.isUnavailable);

  const auto missing = WatermarkAsset::resolveImage(WatermarkAsset::AssetType::custom(*FileUrl::fromPath(dir / "gone.png")), dir / "builtin.png");
  EXPECT_FALSE(missing.previewImage || missing.exportData);
  EXPECT_TRUE(missing.isUnavailable);

  // Width and height differ so that a swap of the two would show in the size check.
  QImage image(8, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString((dir / "logo.png").string())));
  const auto found = WatermarkAsset::resolveImage(WatermarkAsset::AssetType::custom(*FileUrl::fromPath(dir / "logo.png")), dir / "builtin.png");
  ASSERT_TRUE(found.previewImage && found.exportData);
  EXPECT_EQ(found.previewImage->size(), QSize(8, 4));
  EXPECT_FALSE(found.isUnavailable);
  // Nothing ever writes builtin.png into the directory, so the built-in asset is reported missing
  // just as a custom one is.
  EXPECT_TRUE(WatermarkAsset::resolveImage(WatermarkAsset::AssetType::builtIn(), dir / "builtin.png").isUnavailable);
}
