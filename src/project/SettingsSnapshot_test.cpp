#include "project/ProjectStore.h"
#include "project/SettingsSnapshot.h"

#include "layouts/LayoutTestSupport.h"
#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qf {
namespace {

namespace fs = std::filesystem;

Json roundTrip(const Json& json) {
  auto decoded = SettingsSnapshot::decode(json);
  EXPECT_TRUE(decoded) << decoded.error().message();
  return decoded ? Json(*decoded) : Json();
}

TEST(SettingsSnapshotCoding, EmptyObjectReadsTheFallbacks) {
  auto read = SettingsSnapshot::decode(Json::object());
  ASSERT_TRUE(read);
  SettingsSnapshot expected = SettingsSnapshot::defaultSnapshot();
  EXPECT_NE(*read, expected);
  expected.wallpaperBundle.reset();
  expected.motionSettings.setMotionStyle(std::nullopt);
  expected.motionSettings.setCameraMotionLevel(std::nullopt);
  expected.cursorClickEffectsSettings = CursorClickEffectsSettings::effectsOff();
  expected.hasPersistedCursorClickEffectsSettings = false;
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(read->solidColor.hex, "#333333");
  EXPECT_EQ(read->cameraSettings, CameraSettings::defaults());
}

TEST(SettingsSnapshotCoding, TypesNullsAndNestedFailures) {
  EXPECT_FALSE(SettingsSnapshot::decode(Json{{"paddingPercent", "5"}}));
  EXPECT_EQ(SettingsSnapshot::decode(Json{{"paddingPercent", nullptr}})->paddingPercent, 5);
  EXPECT_FALSE(SettingsSnapshot::decode(Json{{"solidColor", Json::object()}})) << "a colour needs its hex";
  auto crop = SettingsSnapshot::decode(Json{{"sourceCrop", {{"version", 2}, {"aspectLock", "free"}}}});
  ASSERT_FALSE(crop);
  EXPECT_EQ(crop.error().underlyingError, "unsupportedVersion(2)");
}

TEST(SettingsSnapshotCoding, UnknownTextsAndIntegersSurvive) {
  const Json stored{{"backgroundType", "Nebula"}, {"aspectRatioOption", 42}, {"solidColor", {{"hex", "not a colour"}}},
                    {"shadowStyle", "Cosmic"}, {"cursorDetailLevel", "Ultra"}};
  const Json written = roundTrip(stored);
  for (const auto& key : {"backgroundType", "aspectRatioOption", "solidColor", "shadowStyle", "cursorDetailLevel"})
    EXPECT_EQ(written[key], stored[key]) << key;
}

TEST(SettingsSnapshotCoding, ClickEffectsPersistenceFlag) {
  const Json effects = CursorClickEffectsSettings::defaults();
  EXPECT_TRUE(SettingsSnapshot::decode(Json{{"cursorClickEffectsSettings", effects}})->hasPersistedCursorClickEffectsSettings);
  EXPECT_FALSE(SettingsSnapshot::decode(Json{{"cursorClickEffectsSettings", effects}, {"hasPersistedCursorClickEffectsSettings", false}})
                   ->hasPersistedCursorClickEffectsSettings);
  EXPECT_FALSE(SettingsSnapshot::decode(Json{{"hasPersistedCursorClickEffectsSettings", true}})->hasPersistedCursorClickEffectsSettings);
}

TEST(SettingsSnapshotCoding, OptionalKeysAndCropAreWrittenOnlyWhenNeeded) {
  SettingsSnapshot settings = SettingsSnapshot::defaultSnapshot();
  Json json = settings;
  for (const auto& key : {"sourceCrop", "wallpaperUserURL", "watermarkImageURL", "brandingAsset", "appearanceAssets"})
    EXPECT_FALSE(json.contains(key)) << key;
  EXPECT_EQ(json["solidColor"], (Json{{"hex", "#333333"}}));
  EXPECT_EQ(SettingsSnapshot::decode(json), settings);

  settings.sourceCropSettings.setAspectLock(CropAspectLock::square);
  settings.wallpaperUserURL = FileUrl::fromPath("/home/me/My Wallpaper.png");
  settings.keyboardOverlaySettings.position = KeyboardOverlayPosition::topCenter;
  json = settings;
  EXPECT_TRUE(json.contains("sourceCrop"));
  EXPECT_EQ(json["wallpaperUserURL"], "file:///home/me/My%20Wallpaper.png");
  EXPECT_EQ(SettingsSnapshot::decode(json), settings);

  SettingsSnapshot other = settings;
  other.hasPersistedCursorClickEffectsSettings = false;
  EXPECT_NE(other, settings);
  other = settings;
  other.solidColor.hex = "#33333a";
  settings.solidColor.hex = "#33333A";
  EXPECT_NE(other, settings);
}

TEST(SettingsSnapshotCoding, HexString) {
  EXPECT_EQ(hexString(1, 0, 0), "#FF0000");
  EXPECT_EQ(hexString(0.5, 0.5, 0.5), "#808080");
  EXPECT_EQ(hexString(0, 0, 1.0 / 255.0), "#000001");
}

Json documentJson() {
  return Json{{"segments", Json::array()}, {"zoomRegions", Json::array()}, {"settings", Json::object()}, {"totalSourceDuration", 10.0}};
}

TEST(EditorDocumentCoding, ReadingRules) {
  auto plain = EditorDocument::read(documentJson());
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->zoomEffectsEnabled);
  EXPECT_FALSE(plain->appliedLook);
  EXPECT_FALSE(plain->layoutState);
  Json nullSwitch = documentJson();
  nullSwitch["zoomEffectsEnabled"] = nullptr;
  EXPECT_TRUE(EditorDocument::read(nullSwitch)->zoomEffectsEnabled);
  nullSwitch["zoomEffectsEnabled"] = "yes";
  EXPECT_FALSE(EditorDocument::read(nullSwitch));
  for (const auto& key : {"settings", "segments", "zoomRegions", "totalSourceDuration"}) {
    Json missing = documentJson();
    missing.erase(key);
    EXPECT_FALSE(EditorDocument::read(missing)) << key;
  }
  Json written = *plain;
  EXPECT_FALSE(written.contains("appliedLook"));
  EXPECT_FALSE(written.contains("layoutState"));
  EXPECT_EQ(EditorDocument::read(written), plain);
}

TEST(EditorDocumentCoding, LayoutMustFitTheDuration) {
  auto late = test::section(2, 12);
  Json json = documentJson();
  json["layoutState"] = test::document({test::section(0, 2), late}, {test::variant("Main")});
  auto read = EditorDocument::read(json);
  ASSERT_FALSE(read);
  ASSERT_TRUE(read.error().layout);
  EXPECT_EQ(*read.error().layout, LayoutDocumentState::ValidationError::invalidSection(late.id));
  json["totalSourceDuration"] = 12.0;
  EXPECT_TRUE(EditorDocument::read(json));
  json.erase("layoutState");
  json["totalSourceDuration"] = -1.0;
  EXPECT_TRUE(EditorDocument::read(json)) << "a negative duration alone is taken as stored";
}

TEST(EditorDocumentCoding, InitialDocumentAndEquality) {
  auto document = EditorDocument::makeInitial(std::nullopt, {}, 12.5);
  ASSERT_EQ(document.segments.size(), 1u);
  EXPECT_EQ(document.segments[0].sourceStartTime, 0);
  EXPECT_EQ(document.segments[0].sourceEndTime, 12.5);
  EXPECT_TRUE(document.segments[0].isEnabled);
  EXPECT_EQ(document.segments[0].playbackSpeed, 1.0f);
  EXPECT_TRUE(document.zoomEffectsEnabled);
  EXPECT_EQ(document.settings, SettingsSnapshot::defaultSnapshot());
  EXPECT_NE(EditorDocument::makeInitial(std::nullopt, {}, 1).segments[0].id, document.segments[0].id);

  auto faster = document;
  faster.segments[0].playbackSpeed = 2;
  EXPECT_NE(faster, document);
  auto zero = document, negativeZero = document;
  zero.totalSourceDuration = 0.0;
  negativeZero.totalSourceDuration = -0.0;
  EXPECT_EQ(zero, negativeZero);
}

// The initial document without a motion style (the default settings choose one, which needs version 3).
EditorDocument plainDocument() {
  auto document = EditorDocument::makeInitial(std::nullopt, {}, 10);
  document.settings.motionSettings.setMotionStyle(std::nullopt);
  return document;
}

ProjectStore::ProjectDocument project(const EditorDocument& document) { return {plainDocument(), document}; }

TEST(PackageSchema, RequirementsAndFit) {
  const auto base = plainDocument();
  struct Case {
    const char* name;
    std::function<void(EditorDocument&)> change;
    int required;
    std::int64_t lowestFit;
  };
  const Case cases[] = {
      {"nothing", [](EditorDocument&) {}, 1, 1},
      {"default settings", [](EditorDocument& d) { d.settings = SettingsSnapshot::defaultSnapshot(); }, 3, 2},
      {"cursor style", [](EditorDocument& d) { d.settings.cursorClickEffectsSettings.cursorStyle = CursorStyle::retro; }, 4, 1},
      {"motion style", [](EditorDocument& d) { d.settings.motionSettings.setMotionStyle(MotionStyle::steady); }, 3, 2},
      {"hidden cursor", [](EditorDocument& d) { d.settings.showCursor = false; }, 4, 4},
      {"crop lock", [](EditorDocument& d) { d.settings.sourceCropSettings.setAspectLock(CropAspectLock::square); }, 5, 5},
      {"aspect 6", [](EditorDocument& d) { d.settings.aspectRatioOption = 6; }, 1, 1},
      {"aspect 7", [](EditorDocument& d) { d.settings.aspectRatioOption = 7; }, 6, 6},
      {"aspect 8", [](EditorDocument& d) { d.settings.aspectRatioOption = 8; }, 6, 6},
      {"cut layout", [](EditorDocument& d) { d.layoutState = test::document({test::section(0, 10)}, {test::variant("Main")}); }, 6, 6},
      {"morph layout",
       [](EditorDocument& d) {
         auto section = test::section(0, 10);
         auto variant = test::variant("Main");
         auto morph = variant.basePresentation;
         morph.transition = LayoutTransition::morph;
         variant.sectionPresentations[section.id] = morph;
         d.layoutState = test::document({section}, {variant});
       },
       7, 7},
      {"camera response", [](EditorDocument& d) { d.settings.motionSettings.cameraResponse = MotionResponse::balanced; }, 8, 8},
  };
  for (const auto& c : cases) {
    EditorDocument document = base;
    c.change(document);
    const auto projectDocument = project(document);
    EXPECT_EQ(PackageManifest::requiredProjectSchemaVersion(projectDocument), c.required) << c.name;
    for (std::int64_t version = -1; version <= 9; ++version)
      EXPECT_EQ(ProjectStore::documentFitsSchema(version, projectDocument), version >= c.lowestFit && version <= 8) << c.name << " at " << version;
  }
}

TEST(PackageSchema, PromotionNeverLowers) {
  auto document = EditorDocument::makeInitial(std::nullopt, {}, 10);
  document.settings.sourceCropSettings.setAspectLock(CropAspectLock::square);
  PackageManifest manifest;
  manifest.schemaVersion = 7;
  PackageManifest::promoteSchema(project(document), manifest);
  EXPECT_EQ(manifest.schemaVersion, 7);
  manifest.schemaVersion = 3;
  PackageManifest::promoteSchema(project(document), manifest);
  EXPECT_EQ(manifest.schemaVersion, 5);
  manifest.schemaVersion = 0;
  PackageManifest::promoteSchema(project(plainDocument()), manifest);
  EXPECT_EQ(manifest.schemaVersion, 1);
}

class ProjectDocumentSave : public ::testing::Test {
protected:
  void SetUp() override {
    auto created = ProjectStore::createPackage(dir.path(), "Demo", "P", std::nullopt);
    ASSERT_TRUE(created);
    paths = created->paths;
  }
  std::int64_t manifestVersion() { return ProjectStore::readManifest(paths.manifestURL)->schemaVersion; }
  std::string bytes(const fs::path& path) { return readFile(path).value_or("<missing>"); }

  test::TempDir dir;
  ProjectStore::Paths paths;
};

TEST_F(ProjectDocumentSave, CropRaisesTheManifestBeforeTheDocumentIsReplaced) {
  auto plain = project(plainDocument());
  ASSERT_TRUE(ProjectStore::saveProjectDocument(plain, paths.projectDocumentURL));
  EXPECT_EQ(manifestVersion(), 1);

  auto cropped = plain;
  cropped.currentDocument.settings.sourceCropSettings.setAspectLock(CropAspectLock::square);
  // When the document itself cannot be written, the manifest is already raised: it goes first.
  const fs::path blocked = dir / "Demo.quillframe" / "blocked.json";
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(ProjectStore::saveProjectDocument(cropped, blocked));
  EXPECT_EQ(manifestVersion(), 5);

  ASSERT_TRUE(ProjectStore::saveProjectDocument(cropped, paths.projectDocumentURL));
  auto loaded = ProjectStore::loadProjectDocument(paths.projectDocumentURL);
  ASSERT_TRUE(std::holds_alternative<ProjectStore::ProjectDocumentLoadResult::Loaded>(loaded.value));
  EXPECT_EQ(std::get<ProjectStore::ProjectDocumentLoadResult::Loaded>(loaded.value).document, cropped);
}

TEST_F(ProjectDocumentSave, FailedSaveLeavesTheOldDocumentWhole) {
  auto plain = project(plainDocument());
  ASSERT_TRUE(ProjectStore::saveProjectDocument(plain, paths.projectDocumentURL));
  const std::string before = bytes(paths.projectDocumentURL);

  auto needsLook = plain;
  needsLook.currentDocument.settings.showCursor = false;
  fs::remove(paths.manifestURL);
  auto saved = ProjectStore::saveProjectDocument(needsLook, paths.projectDocumentURL);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().is(ProjectStore::StoreError::invalidPackage));
  EXPECT_EQ(bytes(paths.projectDocumentURL), before);

  auto badLayout = plain;
  badLayout.currentDocument.layoutState = test::document({test::section(0, 20)}, {test::variant("Main")});
  saved = ProjectStore::saveProjectDocument(badLayout, paths.projectDocumentURL);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(std::holds_alternative<LayoutDocumentState::ValidationError>(saved.error().value));
  EXPECT_EQ(bytes(paths.projectDocumentURL), before);

  // A plain document needs no manifest at all.
  EXPECT_TRUE(ProjectStore::saveProjectDocument(plain, paths.projectDocumentURL));
}

TEST_F(ProjectDocumentSave, HigherManifestStaysAndOutsidePackagesNeedNoManifest) {
  auto document = project(EditorDocument::makeInitial(std::nullopt, {}, 10));
  document.currentDocument.settings.sourceCropSettings.setAspectLock(CropAspectLock::square);
  auto manifest = *ProjectStore::readManifest(paths.manifestURL);
  manifest.schemaVersion = 6;
  ASSERT_TRUE(ProjectStore::writeManifest(manifest, paths.manifestURL));
  ASSERT_TRUE(ProjectStore::saveProjectDocument(document, paths.projectDocumentURL));
  EXPECT_EQ(manifestVersion(), 6);

  fs::create_directory(dir / "plain-folder");
  EXPECT_TRUE(ProjectStore::saveProjectDocument(document, dir / "plain-folder" / "project.json"));
  EXPECT_FALSE(fs::exists(dir / "plain-folder" / "manifest.json"));
}

TEST_F(ProjectDocumentSave, UnknownSettingsSurviveAnEditAndASave) {
  auto document = project(EditorDocument::makeInitial(std::nullopt, {}, 10));
  Json json = document;
  json["currentDocument"]["settings"]["backgroundType"] = "Nebula";
  json["currentDocument"]["settings"]["aspectRatioOption"] = 42;
  json["currentDocument"]["settings"]["cursorClickEffectsSettings"]["cursorStyle"] = "futureStyle";
  auto read = ProjectStore::ProjectDocument::read(json);
  ASSERT_TRUE(read) << read.error().message();
  read->currentDocument.settings.paddingPercent = 9;  // an edit
  ASSERT_TRUE(ProjectStore::saveProjectDocument(*read, paths.projectDocumentURL));
  auto stored = parseJson(bytes(paths.projectDocumentURL));
  ASSERT_TRUE(stored);
  const Json& settings = (*stored)["currentDocument"]["settings"];
  EXPECT_EQ(settings["backgroundType"], "Nebula");
  EXPECT_EQ(settings["aspectRatioOption"], 42);
  EXPECT_EQ(settings["cursorClickEffectsSettings"]["cursorStyle"], "futureStyle");
  EXPECT_EQ(settings["paddingPercent"], 9);
}

TEST(ProjectDocumentLoad, MissingAndCorrupted) {
  test::TempDir dir;
  EXPECT_TRUE(std::holds_alternative<ProjectStore::ProjectDocumentLoadResult::Missing>(ProjectStore::loadProjectDocument(dir / "project.json").value));
  std::ofstream(dir / "project.json") << R"({"currentDocument": {}})";
  EXPECT_TRUE(std::holds_alternative<ProjectStore::ProjectDocumentLoadResult::Corrupted>(ProjectStore::loadProjectDocument(dir / "project.json").value));
}

}  // namespace
}  // namespace qf
