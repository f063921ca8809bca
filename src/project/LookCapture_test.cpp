#include "project/LookCapture.h"

#include "looks/AppearanceImageChoices.h"
#include "platform/system/Sha256.h"
#include "project/ProjectStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <sys/stat.h>

namespace qf {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string pngBytes(QColor color) {
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

FileUrl writeFile(const fs::path& path, std::string_view bytes) {
  EXPECT_TRUE(writeFileAtomically(path, bytes));
  return *FileUrl::fromPath(path);
}

FileUrl chosenImage(const fs::path& path, QColor color) {
  FileUrl url = writeFile(path, pngBytes(color));
  AppearanceImageChoices::rememberUserChoice(path);
  return url;
}

std::uint64_t inodeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class LookCaptureTest : public ::testing::Test {
protected:
  void TearDown() override { AppearanceImageChoices::forgetAll(); }
  TempDir dir;
};

TEST_F(LookCaptureTest, CaptureCarriesTheUserImagesByValue) {
  SettingsSnapshot settings = SettingsSnapshot::defaultSnapshot();
  settings.wallpaperUserURL = chosenImage(dir / "Beach.png", Qt::blue);
  settings.brandingAsset = WatermarkAsset::AssetType::custom(chosenImage(dir / "Logo.png", Qt::red));
  settings.sourceCropSettings.setAspectLock(CropAspectLock::square);
  settings.audioMicEnabled = false;
  settings.motionSettings.zoomLevelUnits = ZoomLevelUnits::linear;

  auto look = captureLookSettings(settings, false);
  ASSERT_TRUE(look);
  EXPECT_EQ(look->schemaVersion, 2);
  ASSERT_TRUE(look->wallpaperAsset);
  EXPECT_EQ(look->wallpaperAsset->filename, "Beach.png");
  EXPECT_EQ(look->wallpaperAsset->data, pngBytes(Qt::blue));
  ASSERT_TRUE(look->brandingAsset.customAsset());
  EXPECT_EQ(look->brandingAsset.customAsset()->filename, "Logo.png");
  EXPECT_EQ(look->brandingAsset.customAsset()->data, pngBytes(Qt::red));
  EXPECT_FALSE(look->zoomEffectsEnabled);
  EXPECT_FALSE(look->motionSettings.zoomLevelUnits);
  EXPECT_EQ(look->motionSettings.motionStyle(), MotionStyle::steady);
}

TEST_F(LookCaptureTest, CaptureBrandingAndMissingFiles) {
  SettingsSnapshot settings = SettingsSnapshot::defaultSnapshot();
  settings.brandingAsset = WatermarkAsset::AssetType::builtIn();
  settings.watermarkImageURL = *FileUrl::fromPath(dir / "never-read.png");
  EXPECT_EQ(captureLookSettings(settings, true)->brandingAsset, LookBrandingAsset::builtin());
  settings.brandingAsset.reset();
  EXPECT_EQ(captureLookSettings(settings, true)->brandingAsset, LookBrandingAsset::none());

  // With both files gone the wallpaper is named.
  settings.wallpaperUserURL = *FileUrl::fromPath(dir / "gone-wallpaper.png");
  settings.brandingAsset = WatermarkAsset::AssetType::custom(*FileUrl::fromPath(dir / "gone-logo.png"));
  auto missing = captureLookSettings(settings, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().missingAsset, *settings.wallpaperUserURL);
  EXPECT_EQ(missing.error().errorDescription(), "Look asset is missing: " + (dir / "gone-wallpaper.png").string());
  settings.wallpaperUserURL.reset();
  EXPECT_EQ(captureLookSettings(settings, true).error().missingAsset.path, dir / "gone-logo.png");
}

// A project file names its images by path: a saved look must not carry a file the user never chose
// as an image (a key, a document) any more than a project save does.
TEST_F(LookCaptureTest, CaptureOnlyCarriesChosenFilesThatAreImages) {
  const std::string key = "-----BEGIN PRIVATE KEY-----\nsecret\n-----END PRIVATE KEY-----\n";
  SettingsSnapshot settings = SettingsSnapshot::defaultSnapshot();
  settings.wallpaperUserURL = writeFile(dir / "id_key", key);
  EXPECT_EQ(captureLookSettings(settings, true).error().missingAsset, *settings.wallpaperUserURL);
  AppearanceImageChoices::rememberUserChoice(dir / "id_key");
  EXPECT_EQ(captureLookSettings(settings, true).error().missingAsset, *settings.wallpaperUserURL) << "chosen, but no image";
  settings.wallpaperUserURL = writeFile(dir / "Photo.png", pngBytes(Qt::green));
  EXPECT_FALSE(captureLookSettings(settings, true)) << "an image nobody chose";

  settings.wallpaperUserURL.reset();
  settings.brandingAsset = WatermarkAsset::AssetType::custom(writeFile(dir / "secret.txt", key));
  EXPECT_EQ(captureLookSettings(settings, true).error().missingAsset.path, dir / "secret.txt");

  // Our own copies in the look assets folder are carried.
  auto copy = LookAsset{"Photo.png", pngBytes(Qt::green)}.materialize(lookAssetsDirectory());
  ASSERT_TRUE(copy && *copy);
  settings.brandingAsset = WatermarkAsset::AssetType::custom(*FileUrl::fromPath(**copy));
  auto look = captureLookSettings(settings, true);
  ASSERT_TRUE(look);
  ASSERT_TRUE(look->brandingAsset.customAsset());
  EXPECT_EQ(look->brandingAsset.customAsset()->data, pngBytes(Qt::green));
}

TEST_F(LookCaptureTest, DefaultSettingsCaptureAsTheBuiltInLook) {
  auto look = captureLookSettings(SettingsSnapshot::defaultSnapshot(), true);
  ASSERT_TRUE(look);
  EXPECT_EQ(*look, SavedLook::builtInDefault().settings);
}

TEST_F(LookCaptureTest, MakingASnapshotWithoutAssetsWritesNothing) {
  SettingsSnapshot base = SettingsSnapshot::defaultSnapshot();
  base.wallpaperUserURL = *FileUrl::fromPath(dir / "old.png");
  base.watermarkImageURL = *FileUrl::fromPath(dir / "old-logo.png");
  base.audioSystemGainPercent = 40;
  auto made = makeSettingsSnapshot(SavedLook::builtInDefault().settings, base, dir / "assets");
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->appearanceAssets);
  EXPECT_FALSE(made->wallpaperUserURL);
  EXPECT_FALSE(made->watermarkImageURL);
  EXPECT_FALSE(made->brandingAsset);
  EXPECT_EQ(made->audioSystemGainPercent, 40);
  EXPECT_TRUE(made->hasPersistedCursorClickEffectsSettings);
  EXPECT_FALSE(fs::exists(dir / "assets"));
}

TEST_F(LookCaptureTest, MakingASnapshotWritesEachAssetOnceByContent) {
  LookSettings look;
  look.wallpaperAsset = LookAsset{"Beach.jpeg", "wallpaper bytes"};
  look.brandingAsset = LookBrandingAsset::custom(LookAsset{"Logo", "logo bytes"});
  SettingsSnapshot base = SettingsSnapshot::defaultSnapshot();
  base.sourceCropSettings.setAspectLock(CropAspectLock::square);
  base.audioAutoDuckEnabled = true;

  auto made = makeSettingsSnapshot(look, base, dir / "assets");
  ASSERT_TRUE(made);
  const fs::path wallpaper = dir / "assets" / (toHex(sha256("wallpaper bytes")) + "-asset.jpeg");
  const fs::path logo = dir / "assets" / (toHex(sha256("logo bytes")) + "-asset");
  EXPECT_EQ(made->wallpaperUserURL, FileUrl::fromPath(wallpaper));
  EXPECT_EQ(made->watermarkImageURL, FileUrl::fromPath(logo));
  EXPECT_EQ(made->brandingAsset, WatermarkAsset::AssetType::custom(*FileUrl::fromPath(logo)));
  EXPECT_EQ(readFile(wallpaper).value_or(""), "wallpaper bytes");
  ASSERT_TRUE(made->appearanceAssets);
  EXPECT_EQ(made->appearanceAssets->at("wallpaper").filename, "Beach.jpeg");
  EXPECT_EQ(made->appearanceAssets->at("logo").data, "logo bytes");
  EXPECT_EQ(made->sourceCropSettings, base.sourceCropSettings);
  EXPECT_TRUE(made->audioAutoDuckEnabled);

  const auto inode = inodeOf(wallpaper);
  ASSERT_TRUE(makeSettingsSnapshot(look, base, dir / "assets"));
  EXPECT_EQ(inodeOf(wallpaper), inode) << "an equal file is left alone";
}

TEST_F(LookCaptureTest, ZoomUnitsComeFromTheBase) {
  const LookSettings look;
  auto unitsFor = [&](std::optional<MotionStyle> style, std::optional<ZoomLevelUnits> units) {
    SettingsSnapshot base;
    base.motionSettings = MotionSettings::defaultSettings();
    base.motionSettings.setMotionStyle(style);
    base.motionSettings.zoomLevelUnits = units;
    return makeSettingsSnapshot(look, base, dir.path())->motionSettings.zoomLevelUnits;
  };
  EXPECT_EQ(unitsFor(std::nullopt, std::nullopt), ZoomLevelUnits::area);
  EXPECT_EQ(unitsFor(MotionStyle::cinematic, std::nullopt), ZoomLevelUnits::linear);
  EXPECT_EQ(unitsFor(std::nullopt, ZoomLevelUnits::linear), ZoomLevelUnits::linear);
}

TEST_F(LookCaptureTest, EmbeddingRebuildsTheMapAndKeepsVanishedImages) {
  SettingsSnapshot settings = SettingsSnapshot::defaultSnapshot();
  settings.wallpaperUserURL = chosenImage(dir / "Wall.png", Qt::red);
  settings.watermarkImageURL = chosenImage(dir / "Logo.png", Qt::blue);
  settings.appearanceAssets = std::map<std::string, LookAsset>{{"stale", LookAsset{"x", "y"}}};
  auto embedded = embeddingAppearanceAssets(settings);
  ASSERT_TRUE(embedded) << embedded.error().message();
  ASSERT_TRUE(embedded->appearanceAssets);
  EXPECT_EQ(embedded->appearanceAssets->size(), 2u);
  EXPECT_EQ(embedded->appearanceAssets->at("wallpaper").data, pngBytes(Qt::red));
  EXPECT_EQ(embedded->appearanceAssets->at("logo").filename, "Logo.png");

  fs::remove(dir / "Wall.png");
  auto kept = embeddingAppearanceAssets(*embedded);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->appearanceAssets->at("wallpaper").data, pngBytes(Qt::red));
  auto failed = embeddingAppearanceAssets(settings);  // no earlier bytes of the wallpaper
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, FileError::Code::notFound);
  EXPECT_EQ(failed.error().path, dir / "Wall.png");

  SettingsSnapshot none = *embedded;
  none.wallpaperUserURL.reset();
  none.watermarkImageURL.reset();
  EXPECT_FALSE(embeddingAppearanceAssets(none)->appearanceAssets);
}

TEST_F(LookCaptureTest, EmbeddingOnlyTakesChosenFilesThatAreImages) {
  const std::string key = "-----BEGIN PRIVATE KEY-----\nsecret\n-----END PRIVATE KEY-----\n";
  SettingsSnapshot settings = SettingsSnapshot::defaultSnapshot();

  settings.wallpaperUserURL = writeFile(dir / "id_key", key);  // never chosen
  EXPECT_EQ(embeddingAppearanceAssets(settings).error().code, FileError::Code::notFound);
  AppearanceImageChoices::rememberUserChoice(dir / "id_key");  // chosen, but no image
  EXPECT_EQ(embeddingAppearanceAssets(settings).error().code, FileError::Code::notFound);

  settings.wallpaperUserURL = writeFile(dir / "Photo.png", pngBytes(Qt::green));  // an image nobody chose
  EXPECT_FALSE(embeddingAppearanceAssets(settings));

  // A link in our own asset folder does not lend its place to a file elsewhere.
  fs::create_directories(lookAssetsDirectory());
  const fs::path link = lookAssetsDirectory() / ("link-" + Uuid::random().toString() + ".png");
  fs::create_symlink(dir / "Photo.png", link);
  settings.wallpaperUserURL = *FileUrl::fromPath(link);
  EXPECT_FALSE(embeddingAppearanceAssets(settings));
  fs::remove(link);

  // Our own copies are taken.
  auto copy = LookAsset{"Photo.png", pngBytes(Qt::green)}.materialize(lookAssetsDirectory());
  ASSERT_TRUE(copy && *copy);
  settings.wallpaperUserURL = *FileUrl::fromPath(**copy);
  auto embedded = embeddingAppearanceAssets(settings);
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->appearanceAssets->at("wallpaper").data, pngBytes(Qt::green));
}

TEST_F(LookCaptureTest, MaterializingPointsTheSettingsAtTheCopies) {
  SettingsSnapshot settings = SettingsSnapshot::defaultSnapshot();
  EXPECT_EQ(materializingAppearanceAssets(settings), settings);
  settings.brandingAsset = WatermarkAsset::AssetType::builtIn();
  settings.appearanceAssets = std::map<std::string, LookAsset>{{"logo", LookAsset{"Logo.png", pngBytes(Qt::blue)}},
                                                               {"wallpaper", LookAsset{"Wall.png", pngBytes(Qt::red)}}};
  auto made = materializingAppearanceAssets(settings);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->watermarkImageURL);
  EXPECT_EQ(made->watermarkImageURL->path.parent_path(), lookAssetsDirectory());
  EXPECT_EQ(readFile(made->watermarkImageURL->path).value_or(""), pngBytes(Qt::blue));
  EXPECT_EQ(readFile(made->wallpaperUserURL->path).value_or(""), pngBytes(Qt::red));
  EXPECT_EQ(made->brandingAsset, WatermarkAsset::AssetType::builtIn());
  EXPECT_EQ(made->appearanceAssets, settings.appearanceAssets);

  settings.brandingAsset = WatermarkAsset::AssetType::custom(*FileUrl::fromPath(dir / "elsewhere.png"));
  EXPECT_EQ(materializingAppearanceAssets(settings)->brandingAsset, WatermarkAsset::AssetType::custom(*made->watermarkImageURL));
}

// A project file written by someone else names files on this machine; saving must not copy them in.
class CraftedProjectSave : public LookCaptureTest {
protected:
  void SetUp() override {
    auto created = ProjectStore::createPackage(dir.path(), "Demo", "P", std::nullopt);
    ASSERT_TRUE(created);
    paths = created->paths;
    const auto initial = EditorDocument::makeInitial(std::nullopt, {}, 10);
    ASSERT_TRUE(ProjectStore::saveProjectDocument({initial, initial}, paths.projectDocumentURL));
  }

  // Writes project.json by hand with the current document's wallpaper pointing at `path`, then
  // loads it the way opening a project does.
  ProjectStore::ProjectDocument crafted(const fs::path& path) {
    auto json = *parseJson(*readFile(paths.projectDocumentURL));
    json["currentDocument"]["settings"]["wallpaperUserURL"] = FileUrl::fromPath(path)->toString();
    EXPECT_TRUE(writeFileAtomically(paths.projectDocumentURL, *toPrettyJson(json)));
    auto loaded = ProjectStore::loadProjectDocument(paths.projectDocumentURL);
    auto* document = std::get_if<ProjectStore::ProjectDocumentLoadResult::Loaded>(&loaded.value);
    EXPECT_TRUE(document);
    return document ? document->document : ProjectStore::ProjectDocument{};
  }

  bool packageHolds(std::string_view needle) {
    for (const auto& entry : fs::recursive_directory_iterator(paths.packageURL))
      if (entry.is_regular_file() && readFile(entry.path()).value_or("").find(needle) != std::string::npos) return true;
    return false;
  }

  ProjectStore::Paths paths;
};

TEST_F(CraftedProjectSave, AFileOutsideTheUserChoicesIsNeverCopiedIn) {
  const std::string secret = "ssh-private-key-material";
  writeFile(dir / "id_key", secret);
  const auto document = crafted(dir / "id_key");
  const auto before = *readFile(paths.projectDocumentURL);
  EXPECT_FALSE(ProjectStore::saveProjectDocument(document, paths.projectDocumentURL));
  EXPECT_EQ(*readFile(paths.projectDocumentURL), before);
  const std::string encoded = QByteArray::fromStdString(secret).toBase64().toStdString();
  EXPECT_FALSE(packageHolds(encoded));
  EXPECT_FALSE(packageHolds(secret));
}

TEST_F(CraftedProjectSave, AChosenFileThatIsNoImageIsNeverCopiedIn) {
  const std::string notes = "quarterly numbers, not for sharing";
  writeFile(dir / "notes.png", notes);
  AppearanceImageChoices::rememberUserChoice(dir / "notes.png");
  const auto document = crafted(dir / "notes.png");
  EXPECT_FALSE(ProjectStore::saveProjectDocument(document, paths.projectDocumentURL));
  EXPECT_FALSE(packageHolds(QByteArray::fromStdString(notes).toBase64().toStdString()));
}

TEST_F(CraftedProjectSave, AChosenImageIsEmbeddedAndTheManifestRaised) {
  chosenImage(dir / "Wall.png", Qt::red);
  const auto document = crafted(dir / "Wall.png");
  ASSERT_TRUE(ProjectStore::saveProjectDocument(document, paths.projectDocumentURL));
  auto stored = *parseJson(*readFile(paths.projectDocumentURL));
  const auto& asset = stored["currentDocument"]["settings"]["appearanceAssets"]["wallpaper"];
  EXPECT_EQ(asset["filename"], "Wall.png");
  EXPECT_EQ(asset["data"], QByteArray::fromStdString(pngBytes(Qt::red)).toBase64().toStdString());
  EXPECT_FALSE(stored["baseDocument"]["settings"].contains("appearanceAssets"));
  EXPECT_EQ(ProjectStore::readManifest(paths.manifestURL)->schemaVersion, 4);
}

}  // namespace
}  // namespace qf
