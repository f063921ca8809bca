#pragma once
// The bridge between a project's settings and looks: capturing editor settings as look settings
// (the user's images carried by value), making editor settings from a look over a base snapshot
// (the images written out to the look assets folder), and the images embedded in a project's own
// settings ("appearanceAssets": "wallpaper" and "logo").
#include "looks/SavedLook.h"
#include "project/SettingsSnapshot.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qf {

struct LookCaptureError {
  FileUrl missingAsset;
  std::string errorDescription() const { return "Look asset is missing: " + missingAsset.path.string(); }
  bool operator==(const LookCaptureError&) const = default;
};

// Reads the wallpaper before the custom watermark, so with both gone the error names the wallpaper.
// Only images the user chose (or our own look asset copies) are carried; any other file fails as
// a missing asset, as it does when a project is saved.
std::expected<LookSettings, LookCaptureError> captureLookSettings(const SettingsSnapshot& settings, bool zoomEffectsEnabled);

// Writes the look's images into `folder` (the look assets folder when none) and builds editor
// settings from the look; crop and audio come from `base`.
std::expected<SettingsSnapshot, FileError> makeSettingsSnapshot(const LookSettings& look, const SettingsSnapshot& base,
                                                                const std::optional<std::filesystem::path>& folder = std::nullopt);

// The settings with "appearanceAssets" rebuilt from the wallpaper and logo files they point at.
// A file that cannot be read keeps its earlier embedded bytes, else fails. Only files the user
// chose (or our own look asset copies) whose bytes decode as images are embedded; any other file
// counts as unreadable, so a path planted in a project file never copies that file into a package.
std::expected<SettingsSnapshot, FileError> embeddingAppearanceAssets(const SettingsSnapshot& settings);
// What a project save and the editor's settings capture use.
inline std::expected<SettingsSnapshot, FileError> captureAppearanceAssets(const SettingsSnapshot& settings) {
  return embeddingAppearanceAssets(settings);
}

// Writes the embedded images into the look assets folder and points the settings at the copies.
std::expected<SettingsSnapshot, FileError> materializingAppearanceAssets(const SettingsSnapshot& settings);

}  // namespace qf
