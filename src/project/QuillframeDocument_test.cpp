#include "project/QuillframeDocument.h"

#include "layouts/LayoutTestSupport.h"
#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace qf {
namespace {

namespace fs = std::filesystem;
using Case = QuillframeDocumentError::Case;

// Every file under a folder with its bytes, to show that opening changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(root)) return {{"", readFile(root).value_or("<unreadable>")}};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string key = fs::relative(entry.path(), root).string();
    files[key] = entry.is_regular_file() ? readFile(entry.path()).value_or("<unreadable>") : "<dir>";
  }
  return files;
}

void writeText(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

class OpeningPackages : public ::testing::Test {
protected:
  // A complete package: manifest, project document and screen recording.
  fs::path makePackage(const std::string& name = "Demo") {
    auto created = ProjectStore::createPackage(dir.path(), name, "P", std::nullopt);
    EXPECT_TRUE(created);
    writeText(created->paths.screenRecordingURL, "movie bytes");
    ProjectStore::ProjectDocument document{EditorDocument::makeInitial(std::nullopt, {}, 10), EditorDocument::makeInitial(std::nullopt, {}, 10)};
    EXPECT_TRUE(ProjectStore::saveProjectDocument(document, created->paths.projectDocumentURL));
    return created->paths.packageURL;
  }
  void editJson(const fs::path& path, const std::function<void(Json&)>& change) {
    Json json = *parseJson(*readFile(path));
    change(json);
    writeText(path, json.dump(2));
  }
  // Opens and asserts the refusal and that not one byte changed.
  void expectRefused(const fs::path& package, Case expected, const std::string& description) {
    const auto before = snapshot(package);
    auto opened = QuillframeDocument::open(package);
    ASSERT_FALSE(opened);
    ASSERT_TRUE(std::holds_alternative<QuillframeDocumentError>(opened.error()));
    const auto& error = std::get<QuillframeDocumentError>(opened.error());
    EXPECT_EQ(error.kind, expected);
    EXPECT_EQ(error.errorDescription(), description);
    EXPECT_EQ(snapshot(package), before);
  }

  test::TempDir dir;
};

TEST_F(OpeningPackages, CompletePackageOpensAndIsNotWritten) {
  const fs::path package = makePackage();
  const auto before = snapshot(package);
  auto opened = QuillframeDocument::open(package);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->manifest.projectId, "P");
  EXPECT_EQ(opened->paths.projectId, "P");
  EXPECT_FALSE(opened->paths.packageOwnershipIdentity);
  EXPECT_TRUE(opened->projectDocument);
  EXPECT_EQ(snapshot(package), before);

  fs::remove(package / "project.json");
  opened = QuillframeDocument::open(package);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->projectDocument);

  const fs::path upper = dir / "Upper.QUILLFRAME";
  fs::rename(package, upper);
  EXPECT_TRUE(QuillframeDocument::open(upper));
}

TEST_F(OpeningPackages, CraftedPackagesAreRefusedWithTheirMessage) {
  const fs::path schema = makePackage("Schema");
  editJson(schema / "manifest.json", [](Json& m) { m["schemaVersion"] = 9; });
  expectRefused(schema, Case::unsupportedSchemaVersion, "This project was created with a newer format (schema v9). Please update Quillframe.");

  const fs::path app = makePackage("App");
  editJson(app / "manifest.json", [](Json& m) { m["minimumAppVersion"] = "99.0"; });
  expectRefused(app, Case::requiresNewerApp, "This project requires Quillframe 99.0 or newer.");

  const fs::path screen = makePackage("Screen");
  fs::remove(screen / "media" / "screen.mov");
  writeText(screen / "project.json", "also broken");
  expectRefused(screen, Case::missingScreenRecording, "The screen recording for this project is missing.");

  const fs::path crop = makePackage("Crop");
  editJson(crop / "project.json", [](Json& d) { d["currentDocument"]["settings"]["sourceCrop"] = {{"version", 2}, {"aspectLock", "free"}}; });
  expectRefused(crop, Case::requiresNewerCropVersion, "This project uses a newer crop format (version 2). Please update Quillframe.");

  const fs::path layout = makePackage("Layout");
  editJson(layout / "project.json", [](Json& d) {
    Json state = test::document({test::section(0, 10)}, {test::variant("Main")});
    state["version"] = 5;
    d["currentDocument"]["layoutState"] = state;
  });
  expectRefused(layout, Case::requiresNewerLayoutVersion, "This project uses a newer layouts format (version 5). Please update Quillframe.");

  const fs::path notJson = makePackage("NotJson");
  writeText(notJson / "project.json", "{ this is not json");
  expectRefused(notJson, Case::corruptedProjectDocument, "This project\u2019s editor state is corrupted. Quillframe did not modify the project.");

  const fs::path beyond = makePackage("Beyond");
  editJson(beyond / "project.json", [](Json& d) { d["currentDocument"]["settings"]["showCursor"] = false; });
  expectRefused(beyond, Case::corruptedProjectDocument, "This project\u2019s editor state is corrupted. Quillframe did not modify the project.");

  const fs::path badManifest = makePackage("BadManifest");
  writeText(badManifest / "manifest.json", "[]");
  expectRefused(badManifest, Case::corruptedManifest, "This project\u2019s manifest file is corrupted.");

  const fs::path noManifest = makePackage("NoManifest");
  fs::remove(noManifest / "manifest.json");
  expectRefused(noManifest, Case::missingManifest, "This project is missing its manifest file.");
  fs::create_directory(noManifest / "manifest.json");
  expectRefused(noManifest, Case::missingManifest, "This project is missing its manifest file.");

  writeText(dir / "File.quillframe", "not a folder");
  expectRefused(dir / "File.quillframe", Case::invalidPackage, "This Quillframe project is damaged or incomplete.");
}

TEST_F(OpeningPackages, ExtensionAndMissingPaths) {
  auto wrong = QuillframeDocument::open(dir / "Demo.mov");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(std::get<QuillframeDocumentError>(wrong.error()).errorDescription(), "That file isn\u2019t a Quillframe project.");
  auto missing = QuillframeDocument::open(dir / "Nothing.quillframe");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(std::holds_alternative<FileError>(missing.error()));
  EXPECT_EQ(std::get<FileError>(missing.error()).code, FileError::Code::notFound);

  const fs::path schema8 = makePackage("Eight");
  editJson(schema8 / "manifest.json", [](Json& m) { m["schemaVersion"] = 8; });
  fs::remove(schema8 / "history.jsonl");
  EXPECT_TRUE(QuillframeDocument::open(schema8)) << "version 8 and missing optional parts open";
}

}  // namespace
}  // namespace qf
