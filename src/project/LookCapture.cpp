/*
 * Converts between editor settings and looks, and moves appearance images between files and
 * embedded bytes. Capturing a look reads the chosen wallpaper and logo into it; applying one
 * writes those images to a folder and points new settings at the files. Two further functions do
 * the same for settings alone: one embeds the images, the other writes embedded ones out again.
 * Image files are read through one check, and embedded images are kept under the keys "wallpaper"
 * and "logo".
 */
#include "project/LookCapture.h"

#include "looks/AppearanceImageChoices.h"
#include "platform/system/Log.h"

namespace qf {
namespace {

const Logger& lookLog() {
  static const Logger logger("com.quillframe", "Looks");
  return logger;
}

// Keeps the file name without its folders, so the asset does not carry the path it came from.
LookAsset assetOf(const FileUrl& url, std::string bytes) { return LookAsset{url.path.filename().string(), std::move(bytes)}; }

std::expected<FileUrl, FileError> written(const LookAsset& asset, const std::filesystem::path& folder) {
  auto path = asset.materialize(folder);
  if (!path) return std::unexpected(path.error());
  return *FileUrl::fromPath(**path);
}

const FileUrl* customLogo(const SettingsSnapshot& settings) {
  return settings.brandingAsset ? settings.brandingAsset->customUrl() : nullptr;
}

std::optional<LookAsset> entry(const SettingsSnapshot& settings, const std::string& key) {
  if (!settings.appearanceAssets) return std::nullopt;
  auto found = settings.appearanceAssets->find(key);
  if (found == settings.appearanceAssets->end()) return std::nullopt;
  return found->second;
}

// The bytes of an image the user chose (or one of our own look asset copies); nothing for any other
// file, so a path planted in a project file never copies that file into a package or a look.
std::optional<std::string> chosenImageBytes(const FileUrl& url) {
  // The order matters: the path is checked before the file is read, and the bytes must decode as
  // an image before they are handed out. Each failure is logged and gives an empty result.
  if (!AppearanceImageChoices::isChosen(url.path)) {
    lookLog().error("[LOOK_ASSET] Refused to embed a file the user did not choose", {privateField("path", url.path.string())});
  } else if (auto data = LookAssetDataCache::data(url.path); !data) {
    lookLog().error("[LOOK_ASSET] Failed to read appearance image", {{"error", data.error().message()}});
  } else if (!AppearanceImageChoices::decodesAsImage(*data)) {
    lookLog().error("[LOOK_ASSET] Refused to embed a file that is not an image", {privateField("path", url.path.string())});
  } else {
    return std::move(*data);
  }
  return std::nullopt;
}

// Prefers the file's current bytes and falls back to the copy already embedded, so settings whose
// image file has gone can still be saved. With neither, the error is notFound, whatever the reason
// the file was not used.
std::expected<LookAsset, FileError> embeddable(const FileUrl& url, const std::optional<LookAsset>& fallback) {
  if (auto bytes = chosenImageBytes(url)) return assetOf(url, std::move(*bytes));
  if (fallback) return *fallback;
  return std::unexpected(FileError{FileError::Code::notFound, ENOENT, url.path, "read"});
}

// Looks and editor settings share these fields under the same names, copied unchanged both ways.
template <class From, class To>
void copySharedFields(const From& from, To& to) {
  to.aspectRatioOption = from.aspectRatioOption;
  to.backgroundType = from.backgroundType;
  to.solidColor = from.solidColor;
  to.gradientStartColor = from.gradientStartColor;
  to.gradientEndColor = from.gradientEndColor;
  to.wallpaperBundle = from.wallpaperBundle;
  to.paddingPercent = from.paddingPercent;
  to.cornerRadiusPercent = from.cornerRadiusPercent;
  to.shadowStyle = from.shadowStyle;
  to.watermarkEnabled = from.watermarkEnabled;
  to.watermarkPosition = from.watermarkPosition;
  to.watermarkScalePercent = from.watermarkScalePercent;
  to.watermarkOpacityPercent = from.watermarkOpacityPercent;
  to.watermarkMarginPercent = from.watermarkMarginPercent;
  to.showCursor = from.showCursor;
  to.customCursorScale = from.customCursorScale;
  to.cursorDetailLevel = from.cursorDetailLevel;
  to.motionSettings = from.motionSettings;
  // Runs in both directions, so a look or settings without a motion style come out as steady.
  if (!to.motionSettings.motionStyle()) to.motionSettings.setMotionStyle(MotionStyle::steady);
  to.cursorClickEffectsSettings = from.cursorClickEffectsSettings;
  to.keyboardOverlaySettings = from.keyboardOverlaySettings;
  to.cameraSettings = from.cameraSettings;
}

}  // namespace

std::expected<LookSettings, LookCaptureError> captureLookSettings(const SettingsSnapshot& s, bool zoomEffectsEnabled) {
  LookSettings look;
  look.schemaVersion = 2;
  copySharedFields(s, look);
  // A look does not carry the zoom level units; makeSettingsSnapshot takes them from the settings
  // the look is applied to.
  look.motionSettings.zoomLevelUnits.reset();
  // A custom logo first becomes none here and is replaced further down once its bytes have been
  // read.
  look.brandingAsset = s.brandingAsset && s.brandingAsset->isDefault() ? LookBrandingAsset::builtin() : LookBrandingAsset::none();
  look.zoomEffectsEnabled = zoomEffectsEnabled;

  if (s.wallpaperUserURL) {
    auto bytes = chosenImageBytes(*s.wallpaperUserURL);
    // A single unusable image fails the whole capture, and the error names its URL, so no look is
    // made with an image missing.
    if (!bytes) return std::unexpected(LookCaptureError{*s.wallpaperUserURL});
    look.wallpaperAsset = assetOf(*s.wallpaperUserURL, std::move(*bytes));
  }
  if (const FileUrl* logo = customLogo(s)) {
    auto bytes = chosenImageBytes(*logo);
    if (!bytes) return std::unexpected(LookCaptureError{*logo});
    look.brandingAsset = LookBrandingAsset::custom(assetOf(*logo, std::move(*bytes)));
  }
  return look;
}

std::expected<SettingsSnapshot, FileError> makeSettingsSnapshot(const LookSettings& look, const SettingsSnapshot& base,
                                                                const std::optional<std::filesystem::path>& folder) {
  // The images are written before the settings are built, since the settings need the resulting
  // URLs and a failed write must return an error instead.
  const std::filesystem::path target = folder.value_or(lookAssetsDirectory());
  std::optional<FileUrl> wallpaperURL;
  if (look.wallpaperAsset) {
    auto url = written(*look.wallpaperAsset, target);
    if (!url) return std::unexpected(url.error());
    wallpaperURL = std::move(*url);
  }
  std::optional<FileUrl> logoURL;
  if (const LookAsset* logo = look.brandingAsset.customAsset()) {
    auto url = written(*logo, target);
    if (!url) return std::unexpected(url.error());
    logoURL = std::move(*url);
  }

  // Starts from a fresh snapshot, not a copy of base: crop, audio and zoom level units are taken
  // over from base, and the shared fields come from the look.
  SettingsSnapshot s;
  s.sourceCropSettings = base.sourceCropSettings;
  s.audioSystemEnabled = base.audioSystemEnabled;
  s.audioMicEnabled = base.audioMicEnabled;
  s.audioSystemGainPercent = base.audioSystemGainPercent;
  s.audioMicGainPercent = base.audioMicGainPercent;
  s.audioAutoDuckEnabled = base.audioAutoDuckEnabled;
  copySharedFields(look, s);
  s.wallpaperUserURL = wallpaperURL;
  // With neither a built-in nor a custom logo, the field stays as a fresh snapshot has it.
  if (std::holds_alternative<LookBrandingAsset::Builtin>(look.brandingAsset.value)) s.brandingAsset = WatermarkAsset::AssetType::builtIn();
  else if (logoURL) s.brandingAsset = WatermarkAsset::AssetType::custom(*logoURL);
  // Assigned even when empty, so a look without a custom logo leaves no image URL behind.
  s.watermarkImageURL = logoURL;
  s.motionSettings.zoomLevelUnits = base.motionSettings.resolvedZoomLevelUnits();
  s.hasPersistedCursorClickEffectsSettings = true;

  // The images are embedded as well as written, so embeddingAppearanceAssets has a fallback if the
  // files later disappear.
  std::map<std::string, LookAsset> assets;
  if (look.wallpaperAsset) assets.emplace("wallpaper", *look.wallpaperAsset);
  if (const LookAsset* logo = look.brandingAsset.customAsset()) assets.emplace("logo", *logo);
  if (!assets.empty()) s.appearanceAssets = std::move(assets);
  return s;
}

std::expected<SettingsSnapshot, FileError> embeddingAppearanceAssets(const SettingsSnapshot& settings) {
  // Rebuilt from the URLs in use: an embedded entry whose URL is no longer set is dropped, and an
  // old entry serves only as a fallback.
  std::map<std::string, LookAsset> assets;
  if (settings.wallpaperUserURL) {
    auto asset = embeddable(*settings.wallpaperUserURL, entry(settings, "wallpaper"));
    if (!asset) return std::unexpected(asset.error());
    assets.emplace("wallpaper", std::move(*asset));
  }
  const FileUrl* logo = customLogo(settings);
  // The branding asset's own URL wins; the watermark image URL is used when the branding has no
  // custom one.
  if (!logo && settings.watermarkImageURL) logo = &*settings.watermarkImageURL;
  if (logo) {
    auto asset = embeddable(*logo, entry(settings, "logo"));
    if (!asset) return std::unexpected(asset.error());
    assets.emplace("logo", std::move(*asset));
  }
  SettingsSnapshot result = settings;
  // An empty map is stored as no value, the same form makeSettingsSnapshot leaves when there are
  // no images.
  if (assets.empty()) result.appearanceAssets.reset();
  else result.appearanceAssets = std::move(assets);
  return result;
}

std::expected<SettingsSnapshot, FileError> materializingAppearanceAssets(const SettingsSnapshot& settings) {
  if (!settings.appearanceAssets || settings.appearanceAssets->empty()) return settings;
  SettingsSnapshot result = settings;
  // An embedded image replaces the URL in the settings, so a path that does not exist on this
  // machine gives way to the newly written file.
  if (auto wallpaper = entry(settings, "wallpaper")) {
    auto url = written(*wallpaper, lookAssetsDirectory());
    if (!url) return std::unexpected(url.error());
    result.wallpaperUserURL = std::move(*url);
  }
  if (auto logo = entry(settings, "logo")) {
    auto url = written(*logo, lookAssetsDirectory());
    if (!url) return std::unexpected(url.error());
    result.watermarkImageURL = *url;
    // Only branding that is already custom is redirected to the written file; a built-in or unset
    // choice stays, though the watermark image URL changes.
    if (result.brandingAsset && result.brandingAsset->customUrl()) result.brandingAsset = WatermarkAsset::AssetType::custom(*url);
  }
  return result;
}

}  // namespace qf
