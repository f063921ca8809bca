/*
 * Wraps one settings value in a JSON object, stores it as text under a key for its mode, and reads
 * it back. Loading and saving go through the store reference bound in the constructor, so a store
 * passed in must outlive the manager. A stored value that fails to decode turns into defaults on
 * load and isn't rewritten.
 */
#include "export/ExportPresetManager.h"

#include "platform/system/UserDefaults.h"

namespace qf {

namespace {

std::optional<ExportSettings> decodePreset(const std::optional<std::string>& data) {
  if (!data) return std::nullopt;
  auto json = parseJson(*data);
  if (!json || !json->is_object() || !json->contains("settings")) return std::nullopt;
  return ExportSettings::fromJson((*json)["settings"]);
}

void storePreset(UserDefaults& defaults, std::string_view key, const ExportSettings& settings) {
  nlohmann::ordered_json preset;
  preset["settings"] = settings.toJson();
  defaults.setData(key, preset.dump());
  defaults.sync();
}

}  // namespace

ExportPresetManager::ExportPresetManager(UserDefaults* defaults) : defaults_(defaults ? *defaults : UserDefaults::standard()) {}

ExportSettings ExportPresetManager::loadPresets() const {
  return decodePreset(defaults_.dataValue(videoKey)).value_or(ExportSettings{});
}

ExportSettings ExportPresetManager::loadGifPreset() const {
  auto settings = decodePreset(defaults_.dataValue(gifKey));
  // Valid JSON under the GIF key may still carry video mode, so the mode is checked as well. The
  // fallback changes just the mode of a default value.
  if (settings && settings->mode == ExportSettings::Mode::gif) return *settings;
  ExportSettings defaults;
  defaults.mode = ExportSettings::Mode::gif;
  return defaults;
}

void ExportPresetManager::saveVideoPreset(const ExportSettings& settings) const {
  if (settings.mode == ExportSettings::Mode::video) storePreset(defaults_, videoKey, settings);
}

void ExportPresetManager::saveGifPreset(const ExportSettings& settings) const {
  if (settings.mode == ExportSettings::Mode::gif) storePreset(defaults_, gifKey, settings);
}

}  // namespace qf
