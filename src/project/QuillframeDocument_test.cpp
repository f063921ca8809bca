#include "project/QuillframeDocument.h"

#include "layouts/LayoutTestSupport.h"
#include "model/RecordingAudioHealthSnapshot.h"
#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdlib>
#include <unistd.h>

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
  fs::path makePackage(const std::string& name = "Demo", const std::optional<fs::path>& folder = std::nullopt) {
    auto created = ProjectStore::createPackage(folder.value_or(dir.path()), name, "P", std::nullopt);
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

// Runs `body` in a child process that lacks root's power to read any folder (it becomes the user
// nobody when the tests run as root) and returns the child's exit status.
int runUnprivileged(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(OpeningPackages, AFolderThatCannotBeListedFailsWithTheSystemsErrorNotAMissingManifest) {
  const fs::path package = makePackage("Locked");
  const auto before = snapshot(package);
  // Others may pass through the test folder but not list the package.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(package, fs::perms(0700));
  if (::geteuid() != 0) fs::permissions(package, fs::perms::none);
  const int outcome = runUnprivileged([&] {
    auto opened = QuillframeDocument::open(package);
    if (opened) return 1;
    if (const auto* file = std::get_if<FileError>(&opened.error())) return file->code == FileError::Code::permissionDenied ? 0 : 2;
    return 10 + static_cast<int>(std::get<QuillframeDocumentError>(opened.error()).kind);
  });
  fs::permissions(package, fs::perms(0755));
  EXPECT_EQ(outcome, 0) << "10 + " << static_cast<int>(Case::missingManifest) << " is the missing manifest";
  EXPECT_EQ(snapshot(package), before);
}

// What the user may not read is said to be unreadable, with its path: a project document without
// read permission is not "corrupted", a media folder that may not be searched is not a missing
// recording. Nothing is changed either way.
TEST_F(OpeningPackages, UnreadablePartsFailWithTheSystemsErrorAndTheirPathNotAsDamage) {
  // The unprivileged child must reach the packages, so they lie in a folder every user may pass
  // through, whatever the folders above the test's own temporary folder allow.
  std::string pattern = "/tmp/qf-unreadable-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path reachable = pattern;
  struct RemoveAfter {
    fs::path folder;
    ~RemoveAfter() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removeAfter{reachable};
  fs::permissions(reachable, fs::perms(0755));
  struct Locked {
    const char* name;
    std::function<void(const fs::path&)> lock;
    std::string failing;  // inside the package
  };
  const Locked cases[] = {
      {"Private Document", [](const fs::path& package) { fs::permissions(package / "project.json", fs::perms(0600)); }, "project.json"},
      {"Private Media", [](const fs::path& package) { fs::permissions(package / "media", fs::perms(0700)); }, "media/screen.mov"},
  };
  for (const auto& c : cases) {
    const fs::path package = makePackage(c.name, reachable);
    const auto before = snapshot(package);
    c.lock(package);
    if (::geteuid() != 0) fs::permissions(package / c.failing, fs::perms::none);
    const fs::path expected = package / c.failing;
    const int outcome = runUnprivileged([&] {
      auto opened = QuillframeDocument::open(package);
      if (opened) return 1;
      const auto* file = std::get_if<FileError>(&opened.error());
      if (!file) return 10 + static_cast<int>(std::get<QuillframeDocumentError>(opened.error()).kind);
      if (file->code != FileError::Code::permissionDenied) return 2;
      if (file->path != expected) return 3;
      return file->message().find(expected.string()) != std::string::npos ? 0 : 4;
    });
    EXPECT_EQ(outcome, 0) << c.name << ": 10 + " << static_cast<int>(Case::corruptedProjectDocument) << " is corrupted, 10 + "
                          << static_cast<int>(Case::missingScreenRecording) << " missing";
    fs::permissions(package / "media", fs::perms(0755));
    fs::permissions(package / "project.json", fs::perms(0644));
    EXPECT_EQ(snapshot(package), before) << c.name;
  }
}

TEST_F(OpeningPackages, EachRefusalNamesItsOwnCause) {
  // A manifest version below the first one is the manifest's fault, not the editor state's.
  for (int version : {0, -1}) {
    const fs::path low = makePackage("Low" + std::to_string(-version));
    editJson(low / "manifest.json", [&](Json& m) { m["schemaVersion"] = version; });
    expectRefused(low, Case::corruptedManifest, "This project\u2019s manifest file is corrupted.");
    fs::remove(low / "project.json");
    EXPECT_TRUE(QuillframeDocument::open(low)) << "with no document to fit, the version check alone decides";
  }

  // An empty, a FIFO and an endless "project.json" are corrupted editor state, each logged with
  // its own cause, and none of them blocks or is read whole.
  struct Planted {
    const char* name;
    std::function<void(const fs::path&)> plant;
    const char* cause;
  };
  const Planted planted[] = {
      {"Empty", [](const fs::path& file) { writeText(file, ""); }, "empty (0 bytes)"},
      {"Fifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, "not a regular file"},
      {"FifoLink", [this](const fs::path& file) {
         ASSERT_EQ(::mkfifo((dir / "elsewhere").c_str(), 0644), 0);
         fs::create_symlink(dir / "elsewhere", file);
       }, "not a regular file"},
      {"Zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
  };
  for (const auto& [name, plant, cause] : planted) {
    const fs::path package = makePackage(name);
    fs::remove(package / "project.json");
    plant(package / "project.json");
    auto loaded = ProjectStore::loadProjectDocument(package / "project.json");
    const auto* corrupted = std::get_if<ProjectStore::ProjectDocumentLoadResult::Corrupted>(&loaded.value);
    ASSERT_TRUE(corrupted) << name;
    EXPECT_NE(corrupted->error.description.find(cause), std::string::npos) << corrupted->error.description;
    expectRefused(package, Case::corruptedProjectDocument, "This project\u2019s editor state is corrupted. Quillframe did not modify the project.");
  }
}

TEST_F(OpeningPackages, TheRecordingsAudioHealthIsReadBackAndAnUnreadableOneRefused) {
  RecordingAudioHealthSnapshot health;
  health.recordingSessionID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  health.recordingMode = RecordingAudioHealthSnapshot::RecordingMode::area;
  health.recordingRoute = RecordingAudioRoute::screenStream;
  health.snapshotTimeSeconds = health.recordingDurationSeconds = 4.2;
  health.microphone.requested = true;
  health.microphone.classification = RecordingAudioHealthSnapshot::StallClassification::healthy;
  health.microphone.receivedBufferCount = health.microphone.appendedBufferCount = 200;
  health.microphoneRecovery = MicrophoneRecoverySummary{.attemptNumber = 1, .outcome = MicrophoneRecoverySummary::Outcome::callbacksResumed};

  const fs::path package = makePackage("Health");
  auto manifest = ProjectStore::readManifest(package / "manifest.json");
  ASSERT_TRUE(manifest);
  manifest->recordingSessionID = health.recordingSessionID;
  manifest->recordingAudioHealth = health.toJson();
  ASSERT_TRUE(ProjectStore::writeManifest(*manifest, package / "manifest.json"));
  auto opened = QuillframeDocument::open(package);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->manifest.recordingAudioHealth);
  EXPECT_EQ(RecordingAudioHealthSnapshot::decode(*opened->manifest.recordingAudioHealth), health);

  // What a newer version adds reads, and is kept as this version writes it.
  editJson(package / "manifest.json", [](Json& m) {
    m["recordingAudioHealth"]["futureKey"] = 1;
    m["recordingAudioHealth"]["microphone"]["classification"] = "frozen_solid";
  });
  const auto reopened = QuillframeDocument::open(package);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->manifest.recordingAudioHealth->contains("futureKey"));
  EXPECT_EQ((*reopened->manifest.recordingAudioHealth)["microphone"]["classification"], "unknown");

  // A snapshot missing a required count makes the manifest unreadable, as any other bad value does.
  editJson(package / "manifest.json", [](Json& m) { m["recordingAudioHealth"]["microphone"].erase("appendFailureCount"); });
  expectRefused(package, Case::corruptedManifest, "This project\u2019s manifest file is corrupted.");
}

TEST_F(OpeningPackages, DeepOrOversizedManifestValuesAreACorruptedManifest) {
  const std::string corrupted = "This project\u2019s manifest file is corrupted.";
  // A health record thousands of levels deep once overflowed the stack when the manifest was copied.
  const fs::path deep = makePackage("Deep");
  std::string manifest = *readFile(deep / "manifest.json");
  manifest.insert(manifest.rfind('}'), ",\"recordingAudioHealth\":{\"a\":" + std::string(6000, '[') + std::string(6000, ']') + "}");
  writeText(deep / "manifest.json", manifest);
  expectRefused(deep, Case::corruptedManifest, corrupted);

  // Within what the reader parses, but deeper than any health record the recorder writes.
  const fs::path nested = makePackage("Nested");
  editJson(nested / "manifest.json", [](Json& m) {
    Json record = Json::object();
    for (std::size_t i = 0; i < kMaxRawRecordDepth; ++i) record = Json{{"inner", std::move(record)}};
    m["recordingPointerHealth"] = record;
  });
  expectRefused(nested, Case::corruptedManifest, corrupted);
  const fs::path shallow = makePackage("Shallow");
  editJson(shallow / "manifest.json", [](Json& m) { m["recordingPointerHealth"] = {{"recordingSessionID", "s"}, {"latency", {{"p50", 1}}}}; });
  EXPECT_TRUE(QuillframeDocument::open(shallow));

  // Four million version components: refused as a damaged manifest, not carried into a message.
  const fs::path version = makePackage("Version");
  std::string components;
  for (int i = 0; i < 4'000'000; ++i) components += i == 0 ? "1" : ".1";
  editJson(version / "manifest.json", [&](Json& m) { m["minimumAppVersion"] = components; });
  expectRefused(version, Case::corruptedManifest, corrupted);
}

}  // namespace
}  // namespace qf
