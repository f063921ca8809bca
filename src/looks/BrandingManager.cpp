/*
 * Holds the current watermark selection and layout, keeps them and the custom image library in the
 * user defaults, and notifies observers of changes. The constructor loads only the library; the
 * last used settings are read when `configure` or `loadSettings` is called. The setters all go
 * through `assign`, which stores the value, saves and publishes, in that order. `isConfiguring_`
 * turns the saving step off while `configure` applies values, but observers are still called.
 */
#include "looks/BrandingManager.h"

#include "looks/AppearanceImageChoices.h"

#include "looks/CursorPackArtwork.h"
#include "platform/system/Log.h"
#include "platform/system/AppLog.h"

#include <QMetaObject>
#include <QCoreApplication>

namespace qf {

namespace {

// The telemetry hook may be unset, in which case the breadcrumb is dropped.
void breadcrumb(const std::string& category, const std::string& message, const std::map<std::string, std::string>& data = {}) {
  const auto& telemetry = LooksTelemetry::shared();
  if (telemetry.addBreadcrumb) telemetry.addBreadcrumb(category, message, data);
}

}  // namespace

// The two selection keys are optional because `saveSettings` leaves them both out when no
// watermark is selected; the other five keys are written on each save and are required here.
Decoded<BrandingManager::StoredSettings> BrandingManager::StoredSettings::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    StoredSettings s;
    s.selectedIsDefault = r.optional<bool>("selectedIsDefault");
    s.selectedCustomURL = r.optional<FileUrl>("selectedCustomURL");
    s.position = r.required<WatermarkPosition>("position");
    s.scale = r.required<double>("scale");
    s.opacity = r.required<double>("opacity");
    s.margin = r.required<double>("margin");
    s.autoApply = r.required<bool>("autoApply");
    return s;
  });
}

BrandingManager::BrandingManager(UserDefaults& defaults) : defaults_(defaults) {
  appDelegateLog().info("[BrandingManager]", {{"event", "Initializing."}});
  // No observer can be registered yet, so the publication at the end of this load reaches nobody.
  loadCustomLibrary();
  appDelegateLog().info("[BrandingManager]", {{"event", "Initialization complete"}, {"selectedAssetId", describeSelection()}});
}

WatermarkAsset BrandingManager::entryFor(const FileUrl& url) { return WatermarkAsset{WatermarkAsset::AssetType::custom(url), url.stem()}; }

std::string BrandingManager::describeSelection() const {
  if (!selectedAssetId_) return "none";
  if (selectedAssetId_->isDefault()) return "default";
  return "custom";
}

// Saves before publishing, so outside `configure` an observer runs after the save has been
// attempted. There is no equality check: setting the same value again also saves and publishes.
template <typename T>
void BrandingManager::assign(T& field, T value) {
  field = std::move(value);
  saveSettings();
  publish();
}

void BrandingManager::publish() {
  // Observers run synchronously while the vector is being iterated, so one must not call
  // `addObserver` from its callback: growth of the vector would invalidate the loop's iterators.
  for (const auto& observer : observers_) observer();
}

void BrandingManager::setSelectedAssetId(std::optional<WatermarkAsset::AssetType> value) { assign(selectedAssetId_, std::move(value)); }
void BrandingManager::setPosition(WatermarkPosition value) { assign(position_, value); }
void BrandingManager::setScalePercent(double value) { assign(scalePercent_, value); }
void BrandingManager::setOpacityPercent(double value) { assign(opacityPercent_, value); }
void BrandingManager::setMarginPercent(double value) { assign(marginPercent_, value); }
void BrandingManager::setApplyAutomatically(bool value) { assign(applyAutomatically_, value); }

void BrandingManager::configure() {
  // With saving suppressed, clearing the selection below changes memory only, and the stored
  // selection survives. It also keeps `loadSettings` from writing back half-applied settings after
  // each setter.
  isConfiguring_ = true;
  if (applyAutomatically_) loadSettings();
  else setSelectedAssetId(std::nullopt);
  isConfiguring_ = false;
  // The setters above have already published synchronously; this adds one more publication from
  // the event loop, after configuring has ended. Without an application object there is no main
  // loop to deliver it, so it is skipped.
  if (QCoreApplication::instance())
    QMetaObject::invokeMethod(publicationContext_.get(), [this] { publish(); }, Qt::QueuedConnection);
  appDelegateLog().info("[BrandingManager]",
                     {{"event", "Configuration complete"}, {"selectedAssetId", describeSelection()}, {"isEnabled", isEnabled()}});
}

void BrandingManager::addCustomWatermark(const FileUrl& url) {
  AppearanceImageChoices::rememberUserChoice(url.path);
  WatermarkAsset entry = entryFor(url);
  // Duplicates are found by asset id, so adding a known image leaves the library alone but still
  // selects it.
  bool known = std::any_of(customAssetLibrary_.begin(), customAssetLibrary_.end(), [&](const WatermarkAsset& a) { return a.id == entry.id; });
  if (!known) {
    customAssetLibrary_.push_back(entry);
    saveCustomLibrary();
  }
  // Comes after the library update, so observers called from here already find the entry in the
  // library.
  setSelectedAssetId(entry.id);
}

void BrandingManager::loadCustomLibrary() {
  breadcrumb("data.load", "Attempting to load custom watermark library from UserDefaults.");
  auto bytes = defaults_.dataValue(urlsKey);
  std::optional<std::vector<FileUrl>> urls;
  if (bytes)
    if (auto json = parseJson(*bytes))
      if (auto decoded = decodeJson<std::vector<FileUrl>>(*json)) urls = std::move(*decoded);
  // A missing value, invalid JSON and a failed decode all end here, and the library in memory
  // stays as it was.
  if (!urls) {
    breadcrumb("data.load.warning", "No custom watermark library found or decoding failed. Library will be empty.");
    return;
  }
  std::string paths;
  for (const auto& url : *urls) paths += (paths.empty() ? "" : ",") + url.path.string();
  breadcrumb("data.load", "Successfully decoded custom watermark library.",
             {{"url_count", std::to_string(urls->size())}, {"urls", paths}});
  customAssetLibrary_.clear();
  for (const auto& url : *urls) {
    // The recorded choices last only for the process, so each stored path has to be registered
    // again on every load.
    AppearanceImageChoices::rememberUserChoice(url.path);  // the user added these in an earlier session
    customAssetLibrary_.push_back(entryFor(url));
  }
  publish();
  appDelegateLog().info("[BrandingManager]", {{"event", "Loaded custom watermarks from storage."}, {"count", customAssetLibrary_.size()}});
}

// Stores only the URLs, in library order; `loadCustomLibrary` rebuilds each entry, including its
// name from the file stem, through `entryFor`.
void BrandingManager::saveCustomLibrary() {
  Json urls = Json::array();
  for (const auto& entry : customAssetLibrary_)
    if (const FileUrl* url = entry.id.customUrl()) urls.push_back(*url);
  if (auto text = toCompactJson(urls)) defaults_.setData(urlsKey, *text);
}

void BrandingManager::loadSettings() {
  breadcrumb("data.load", "Attempting to load branding settings from UserDefaults.");
  std::optional<StoredSettings> stored;
  if (auto bytes = defaults_.dataValue(settingsKey))
    if (auto json = parseJson(*bytes))
      if (auto decoded = StoredSettings::decode(*json)) stored = *decoded;
  // Nothing is assigned on this path, so the current values stay in force; in a fresh manager
  // those are the member defaults.
  if (!stored) {
    breadcrumb("data.load.warning", "No branding settings found in UserDefaults or decoding failed. Using defaults.");
    return;
  }
  breadcrumb("data.load", "Successfully decoded branding settings.",
             {{"selected_is_default", stored->selectedIsDefault.value_or(false) ? "true" : "false"},
              {"selected_custom_url", stored->selectedCustomURL ? stored->selectedCustomURL->path.string() : ""},
              {"position", std::string(toString(stored->position))},
              {"auto_apply", stored->autoApply ? "true" : "false"}});
  // The built-in flag wins over a custom URL if both are stored, and an absent flag counts as
  // false. With neither, the selection is cleared.
  if (stored->selectedIsDefault.value_or(false)) setSelectedAssetId(WatermarkAsset::AssetType::builtIn());
  else if (stored->selectedCustomURL) setSelectedAssetId(WatermarkAsset::AssetType::custom(*stored->selectedCustomURL));
  else setSelectedAssetId(std::nullopt);
  // `stored` is a complete copy by now. Called outside `configure`, each setter saves a mix of new
  // and old values, but the last one leaves the full set stored.
  setPosition(stored->position);
  setScalePercent(stored->scale);
  setOpacityPercent(stored->opacity);
  setMarginPercent(stored->margin);
  setApplyAutomatically(stored->autoApply);
  appDelegateLog().info("[BrandingManager]", {{"event", "Loaded last-used settings."}});
}

void BrandingManager::saveSettings() {
  if (isConfiguring_) return;
  Json json{{"position", toString(position_)},
            {"scale", scalePercent_},
            {"opacity", opacityPercent_},
            {"margin", marginPercent_},
            {"autoApply", applyAutomatically_}};
  // With no selection both keys are left out, which `loadSettings` reads back as none. A custom
  // image writes the flag as false together with its URL.
  if (selectedAssetId_) {
    json["selectedIsDefault"] = selectedAssetId_->isDefault();
    if (const FileUrl* url = selectedAssetId_->customUrl()) json["selectedCustomURL"] = *url;
  }
  auto text = toCompactJson(json);
  // If the JSON cannot be turned into text, the previously stored settings stay untouched.
  if (!text) return;
  defaults_.setData(settingsKey, *text);
  appDelegateLog().info("[BrandingManager]", {{"event", "Settings saved"}, {"selectedAssetId", describeSelection()}});
}

}  // namespace qf
