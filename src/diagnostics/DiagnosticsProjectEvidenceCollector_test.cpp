/*
 * Runs the project evidence collector over a small package written to a temporary folder and
 * checks what reaches the bundle. Each test builds a Fixture, may then add or overwrite package
 * files, and calls collect() last, since the collector reads the files as they stand at that
 * moment. The results are checked twice, in the returned components and notes and in the written
 * evidence.json. Entries are addressed by position, so a change in the order of the collected
 * files breaks these tests: 2 is history.jsonl and 3 is the cursor file.
 */
#include "diagnostics/DiagnosticsProjectEvidenceCollector.h"

#include "platform/system/Files.h"
#include "platform/system/Sha256.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::TempDir;
using Collector = DiagnosticsProjectEvidenceCollector;
using Status = DiagnosticsComponent::Status;

// Makes the parent folders first, so a nested path such as media/cursor.json works. ASSERT_TRUE
// returns from this helper only: a failed write marks the test as failed, but the caller carries
// on.
void put(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(writeFileAtomically(path, text).has_value());
}

// A file that cannot be read gives empty text. A check that some text is absent therefore does not
// show that the file exists; the index checks cover that.
std::string read(const std::filesystem::path& path) { return readFile(path).value_or(""); }

struct Fixture {
  // Must stay the first member, because the two paths below are built from it and members are
  // initialised in declaration order.
  TempDir temp;
  std::filesystem::path package = temp / "My talk.quillframe";
  std::filesystem::path bundle = temp / "bundle";
  const DiagnosticsJSONSanitizer sanitizer{DiagnosticsUserNames{"Ada Lovelace", "ada"}};

  Fixture() {
    std::filesystem::create_directories(bundle);
    put(package / "manifest.json", R"j({"schemaVersion":8,"projectId":"p-1","displayName":"My talk","createdAt":"2026-12-01T10:00:00Z",
            "recordingSessionID":"3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b","note":"by Ada Lovelace (ada)","email":"ada@example.org"})j");
    put(package / "project.json", R"({"segments":[{"id":1,"sourcePath":"/home/ada/Videos/a b.mov"}],"wallpaperURL":"file:///home/ada/w.png"})");
    put(package / "media" / "cursor.json", R"({"schemaVersion":3,"events":[{"x":1},{"x":2},{"x":3}],"keyEvents":[{"characters":"secret"}]})");
  }

  // With withCursor false the collector is given no cursor location, although media/cursor.json is
  // still in the package. The time is fixed so that runs do not depend on the clock.
  Collector::Output collect(bool withCursor = true) const {
    return Collector(sanitizer).collect({package, bundle, "project", "p-1", "3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b",
                                         withCursor ? Collector::cursorDataURL(package) : std::nullopt,
                                         *parseIsoDate("2026-12-18T07:00:00Z")});
  }
};

TEST(DiagnosticsProjectEvidenceCollector, CopiesSanitisedFilesWithDigestsAndLeavesNothingPrivate) {
  Fixture f;
  const auto output = f.collect();
  const auto project = f.bundle / "project";

  const auto cursor = read(project / "cursor.json");
  EXPECT_EQ(cursor.find("keyEvents"), std::string::npos);
  EXPECT_EQ(cursor.find("secret"), std::string::npos);
  const auto manifest = parseJson(read(project / "manifest.json")).value();
  EXPECT_EQ(manifest["displayName"], "[text removed]");
  EXPECT_EQ(manifest["note"], "[text removed]");
  EXPECT_FALSE(manifest.contains("email"));
  const auto document = read(project / "project.json");
  EXPECT_EQ(document.find("/home/"), std::string::npos);
  EXPECT_EQ(document.find("Lovelace"), std::string::npos);

  const auto index = parseJson(read(project / "evidence.json")).value();
  EXPECT_EQ(index["scope"], "project");
  EXPECT_EQ(index["consistent"], true);
  ASSERT_EQ(index["files"].size(), 4u);
  for (const auto& file : index["files"]) {
    // An entry without a copy, such as the absent history.jsonl, has nothing to hash.
    if (file["status"] != "included") continue;
    const auto copy = read(f.bundle / file["relativePath"].get<std::string>());
    // The digest is taken over the sanitised copy, not the source, and keeps the first 16 hex
    // digits, which are 8 bytes of the hash.
    EXPECT_EQ(file["contentDigest"], "sha256:" + toHex(sha256(copy)).substr(0, 16)) << file["name"];
    EXPECT_EQ(file["sanitizedByteCount"], copy.size());
  }
  EXPECT_EQ(index["files"][0]["revision"]["projectId"], "p-1");
  EXPECT_FALSE(index["files"][1].contains("revision"));
  EXPECT_EQ(index["files"][2]["status"], "unavailable");
  EXPECT_EQ(index["files"][2]["errorReason"], "absent");
  EXPECT_EQ(index["files"][3]["recordCount"], 3);

  // Four files and then the index itself, which is why the index sits at position 4.
  ASSERT_EQ(output.components.size(), 5u);
  EXPECT_EQ(output.components[2].status, Status::unavailable);
  EXPECT_EQ(output.components[4].identifier, "project-evidence-index");
  EXPECT_EQ(output.notes.back(), "projectEvidenceConsistent=true");
  EXPECT_EQ(output.notes[3], "projectEvidence cursor.json status=included bytes=" + std::to_string(read(project / "cursor.json").size()) +
                                 " records=3 consistent=true");
}

TEST(DiagnosticsProjectEvidenceCollector, AFileThatCannotBeSanitisedIsReplacedByANote) {
  Fixture f;
  // One good line does not save the file: the second line makes the whole history refused.
  put(f.package / "history.jsonl", "{\"op\":\"cut\"}\nnot json\n");
  // Overwrites the project.json that the fixture wrote, to reach the refusal of empty input.
  put(f.package / "project.json", "");
  const auto output = f.collect(false);
  const auto project = f.bundle / "project";
  EXPECT_FALSE(std::filesystem::exists(project / "history.jsonl"));
  EXPECT_NE(read(project / "history.jsonl.error.txt").find("reason: sanitization failed: notJSON"), std::string::npos);
  EXPECT_NE(read(project / "project.json.error.txt").find("reason: sanitization failed: empty"), std::string::npos);
  const auto index = parseJson(read(project / "evidence.json")).value();
  // The other test expects true although history.jsonl is absent there, so absence alone does not
  // make the set inconsistent.
  EXPECT_EQ(index["consistent"], false);
  EXPECT_EQ(index["files"][2]["errorReason"], "sanitization_failed");
  EXPECT_EQ(output.components[2].errorCategory, DiagnosticsComponent::ErrorCategory::encodingFailed);
}

}  // namespace
}  // namespace qf
