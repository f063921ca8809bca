#pragma once
// The user's watermark choices across projects: the selected watermark (built-in, one of the
// user's images, or none), its position, scale, opacity and margin, automatic application, and
// the library of the user's own images. Both the library and the last used settings live in the
// user defaults; every change of a setting is saved at once, except while configuring. Main
// thread only.
#include "model/AppearanceOptions.h"
#include "model/WatermarkAsset.h"
#include "platform/system/UserDefaults.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qf {

class BrandingManager {
public:
  static constexpr const char* urlsKey = "userCustomWatermarkURLs";
  static constexpr const char* settingsKey = "lastUsedBrandingSettings";

  struct StoredSettings {
    std::optional<bool> selectedIsDefault;
    std::optional<FileUrl> selectedCustomURL;
    WatermarkPosition position = WatermarkPosition::bottomRight;
    double scale = 10;
    double opacity = 70;
    double margin = 2;
    bool autoApply = true;
    static Decoded<StoredSettings> decode(const Json& json);
  };

  explicit BrandingManager(UserDefaults& defaults);

  void configure();
  void addCustomWatermark(const FileUrl& url);
  void loadCustomLibrary();
  void saveCustomLibrary();
  void loadSettings();
  void saveSettings();

  const std::optional<WatermarkAsset::AssetType>& selectedAssetId() const { return selectedAssetId_; }
  const std::vector<WatermarkAsset>& customAssetLibrary() const { return customAssetLibrary_; }
  WatermarkPosition position() const { return position_; }
  double scalePercent() const { return scalePercent_; }
  double opacityPercent() const { return opacityPercent_; }
  double marginPercent() const { return marginPercent_; }
  bool applyAutomatically() const { return applyAutomatically_; }
  bool isEnabled() const { return selectedAssetId_.has_value(); }

  void setSelectedAssetId(std::optional<WatermarkAsset::AssetType> value);
  void setPosition(WatermarkPosition value);
  void setScalePercent(double value);
  void setOpacityPercent(double value);
  void setMarginPercent(double value);
  void setApplyAutomatically(bool value);

  // Called after every published change; `configure` also queues one on the main loop.
  void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

  static WatermarkAsset entryFor(const FileUrl& url);

private:
  template <typename T>
  void assign(T& field, T value);
  void publish();
  std::string describeSelection() const;

  UserDefaults& defaults_;
  std::optional<WatermarkAsset::AssetType> selectedAssetId_;
  std::vector<WatermarkAsset> customAssetLibrary_;
  WatermarkPosition position_ = WatermarkPosition::bottomRight;
  double scalePercent_ = 10;
  double opacityPercent_ = 70;
  double marginPercent_ = 2;
  bool applyAutomatically_ = true;
  bool isConfiguring_ = false;
  std::vector<std::function<void()>> observers_;
  // Receiver of the queued publication: it goes with the manager, so a publication still queued
  // when the manager is destroyed is dropped instead of reaching a dead object.
  std::unique_ptr<QObject> publicationContext_ = std::make_unique<QObject>();
};

}  // namespace qf
