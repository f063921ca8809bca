/*
 * Tests how BrandingManager loads, saves and publishes watermark settings that live as JSON in
 * UserDefaults. The tests build their own temporary defaults file, so no settings pass from one
 * test to the next. A restart is imitated by destroying one manager and making a second over the
 * same defaults. Settings arrive with configure, not with construction, and observers hear of it
 * only when the event loop runs.
 */
#include "looks/BrandingManager.h"
#include "looks/CursorPackArtwork.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace qf {
namespace {

// Records telemetry breadcrumbs as "category: message" while it is in scope. The callback captures
// this, so the destructor clears it. That resets the whole shared LooksTelemetry object, and a
// handler set earlier is not put back.
struct Breadcrumbs {
  Breadcrumbs() {
    LooksTelemetry::shared().addBreadcrumb = [this](const std::string& category, const std::string& message, const auto&) {
      list.push_back(category + ": " + message);
    };
  }
  ~Breadcrumbs() { LooksTelemetry::shared() = {}; }
  std::vector<std::string> list;
};

// Both results are dereferenced unchecked, so call it only once valid JSON is stored under the
// key.
Json storedSettings(UserDefaults& defaults) { return *parseJson(*defaults.dataValue(BrandingManager::settingsKey)); }

TEST(BrandingManager, FirstRunDefaults) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  // Must exist before configure, which is where the warning is recorded.
  Breadcrumbs crumbs;
  BrandingManager manager(defaults);
  manager.configure();
  EXPECT_FALSE(manager.selectedAssetId());
  EXPECT_FALSE(manager.isEnabled());
  EXPECT_EQ(manager.position(), WatermarkPosition::bottomRight);
  EXPECT_EQ(manager.scalePercent(), 10);
  EXPECT_EQ(manager.opacityPercent(), 70);
  EXPECT_EQ(manager.marginPercent(), 2);
  EXPECT_TRUE(manager.applyAutomatically());
  // Falling back to defaults is not itself a save.
  EXPECT_FALSE(defaults.contains(BrandingManager::settingsKey));
  EXPECT_EQ(crumbs.list.back(), "data.load.warning: No branding settings found in UserDefaults or decoding failed. Using defaults.");
}

TEST(BrandingManager, APublicationStillQueuedWhenTheManagerGoesIsDropped) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  int published = 0;
  {
    // The inner scope destroys the manager after configure but before the event loop has had a
    // chance to run.
    BrandingManager manager(defaults);
    manager.addObserver([&] { ++published; });
    manager.configure();
  }
  QCoreApplication::processEvents();  // reached the destroyed manager before: a use after free
  EXPECT_EQ(published, 0);
  BrandingManager manager(defaults);
  manager.addObserver([&] { ++published; });
  manager.configure();
  QCoreApplication::processEvents();
  // The count of one proves that processEvents does deliver publications, which gives the zero
  // above its meaning.
  EXPECT_EQ(published, 1);
}

TEST(BrandingManager, LibraryAndSelectionPersist) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  auto logo = *FileUrl::fromPath("/home/me/Logo.png");
  {
    BrandingManager manager(defaults);
    manager.configure();
    manager.addCustomWatermark(logo);
    // The same URL added twice gives one library entry, and adding it also selects it.
    manager.addCustomWatermark(logo);
    ASSERT_EQ(manager.customAssetLibrary().size(), 1u);
    EXPECT_EQ(manager.customAssetLibrary()[0].name, "Logo");
    EXPECT_EQ(manager.selectedAssetId(), WatermarkAsset::AssetType::custom(logo));
    manager.setOpacityPercent(40);
    // Read back without running the event loop, so the setter must have saved before it returned.
    auto json = storedSettings(defaults);
    EXPECT_EQ(json["selectedIsDefault"], false);
    EXPECT_EQ(json["selectedCustomURL"], "file:///home/me/Logo.png");
    EXPECT_EQ(json["position"], "Bottom Right");

    manager.setSelectedAssetId(WatermarkAsset::AssetType::builtIn());
    // The selection takes two keys: false plus a URL for a custom asset, true without a URL for
    // the built-in one, and neither key for no selection.
    json = storedSettings(defaults);
    EXPECT_EQ(json["selectedIsDefault"], true);
    EXPECT_FALSE(json.contains("selectedCustomURL"));
    manager.setSelectedAssetId(std::nullopt);
    json = storedSettings(defaults);
    EXPECT_FALSE(json.contains("selectedIsDefault"));
    EXPECT_FALSE(json.contains("selectedCustomURL"));
    // The logo is already in the library; adding it again selects it, which leaves a custom
    // selection for the next manager to restore.
    manager.addCustomWatermark(logo);
  }
  BrandingManager next(defaults);
  ASSERT_EQ(next.customAssetLibrary().size(), 1u);
  EXPECT_FALSE(next.selectedAssetId());  // settings load only when configured
  next.configure();
  EXPECT_EQ(next.selectedAssetId(), WatermarkAsset::AssetType::custom(logo));
  EXPECT_EQ(next.opacityPercent(), 40);
}

TEST(BrandingManager, ConfiguringDoesNotSaveAndIncompleteSettingsAreIgnored) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  defaults.setData(BrandingManager::settingsKey, R"({"position":"Top Left","scale":5,"opacity":50,"margin":1})");
  BrandingManager manager(defaults);
  manager.configure();
  EXPECT_EQ(manager.position(), WatermarkPosition::bottomRight);  // no "autoApply": ignored as a whole

  defaults.setData(BrandingManager::settingsKey,
                   R"({"selectedIsDefault":true,"position":"Top Left","scale":5,"opacity":50,"margin":1,"autoApply":false})");
  // Compares the raw stored data, so even a rewrite with equal values but different formatting
  // would show.
  const auto before = *defaults.dataValue(BrandingManager::settingsKey);
  manager.configure();
  EXPECT_EQ(*defaults.dataValue(BrandingManager::settingsKey), before);  // loading saved nothing
  EXPECT_EQ(manager.position(), WatermarkPosition::topLeft);
  EXPECT_TRUE(manager.isEnabled());
  EXPECT_FALSE(manager.applyAutomatically());

  // Configured again with automatic application off: the selection clears without being saved.
  manager.configure();
  EXPECT_FALSE(manager.isEnabled());
  // Memory and storage differ here on purpose: the selection is gone from the manager but still
  // stored.
  EXPECT_EQ(storedSettings(defaults)["selectedIsDefault"], true);
  manager.setOpacityPercent(33);
  EXPECT_EQ(storedSettings(defaults)["opacity"], 33);
}

}  // namespace
}  // namespace qf
