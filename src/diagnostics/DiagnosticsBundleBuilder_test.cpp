/*
 * Builds a real bundle from a small project planted with private texts, zips it, reads the zip
 * back with libzip and searches the entries for anything that should have been redacted. The
 * archived manifest is decoded again, so its component list and status are checked against the
 * files really present. Two shorter tests cover the required-file check, with its component list,
 * and an archive that fails. Work happens in temporary folders, and the account names are fixed,
 * so results do not depend on who runs the tests.
 */
#include "diagnostics/DiagnosticsBundleBuilder.h"
#include "diagnostics/DiagnosticsBundleNotes.h"
#include "diagnostics/DiagnosticsZipArchive.h"

#include "platform/system/Files.h"
#include "project/PackageManifest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <regex>

namespace qf {
namespace {

using test::TempDir;

// Goes into the package manifest, the snapshot and one settings value; the summary must still show
// it whole after redaction.
const std::string kSession = "3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b";

// Every entry of the archive, by name.
std::map<std::string, std::string> readZip(const std::filesystem::path& path) {
  // A zip that cannot be opened gives this empty map, so a caller has to assert that it is not
  // empty before looping over it.
  std::map<std::string, std::string> entries;
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    std::string content;
    char buffer[4096];
    // zip_fread returns the count read, 0 at the end and -1 on error, and the loop stops on both
    // of the latter. Appending by count keeps zero bytes inside the content.
    for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
    entries[name] = content;
  }
  zip_discard(archive);
  return entries;
}

// temp has to stay declared before package, whose initialiser uses it; members are initialised in
// declaration order.
struct Fixture {
  TempDir temp;
  std::filesystem::path package = temp / "recordings" / "My talk.quillframe";
  DiagnosticsMetadataSnapshot snapshot;

  Fixture() {
    std::filesystem::create_directories(package / "media");
    PackageManifest manifest;
    manifest.projectId = "p-1";
    manifest.displayName = "My talk";
    manifest.recordingSessionID = kSession;
    manifest.createdAt = manifest.lastModifiedAt = *parseIsoDate("2026-12-17T12:00:00Z");
    EXPECT_TRUE(writeFileAtomically(package / "manifest.json", Json(manifest).dump()).has_value());
    // The j delimiter is needed because the title ends in a bracket followed by a quote, which
    // would close a plain raw string early.
    EXPECT_TRUE(writeFileAtomically(package / "project.json", R"j({"title":"Ada Lovelace (ada)","segments":[]})j").has_value());
    // Holds pointer events and key events together, so the test can see that keyEvents is gone
    // while the file itself is still in the bundle.
    EXPECT_TRUE(writeFileAtomically(package / "media" / "cursor.json",
                                    R"({"events":[{"x":1}],"keyEvents":[{"characters":"pw"}]})").has_value());

    snapshot.diagnosticsID = "qfdiag-0123456789ab";
    snapshot.collectionScope = "project";
    snapshot.appVersion = "0.1.0";
    snapshot.buildNumber = "1";
    snapshot.osVersion = "Debian GNU/Linux 12 (bookworm) 6.1.0";
    snapshot.timestamp = *parseIsoDate("2026-12-18T07:00:00Z");
    snapshot.projectID = "p-1";
    snapshot.recordingSessionID = kSession;
    // The values feed the redaction rules checked in the summary. The path contains a space, so
    // the match must run over "a b.mov" and still stop before "key=v". The apiToken value is a run
    // of 40 letters, while the session id must not be taken for a token.
    snapshot.settings = {{"lastFile", "/home/ada/a b.mov key=v"},
                         {"contact", "ada@example.org"},
                         {"apiToken", "abcdefghijABCDEFGHIJabcdefghijABCDEFGHIJ"},
                         {"lastSession", "recordingSessionID=" + kSession},
                         {"owner", "Ada Lovelace (ada)"},
                         {"keys", "[KEYBOARD_CAPTURE] typed=hunter2"},
                         {"click", "[CURSOR_RCA][CLICK_X] at x=3"},
                         {"pointer", "pos=(12, 34)"}};
    snapshot.permissions = {{"screenRecording", "granted"}};
    snapshot.selectedPackageURL = package;
    snapshot.recordingsRootURL = temp / "recordings";
  }

  DiagnosticsBundleBuilder builder() const {
    // The fixture creates neither of these two folders, so the build also has to succeed when
    // there are no incident, receipt or crash records.
    return DiagnosticsBundleBuilder({temp / "Diagnostics", temp / "Crashes", {}, false}, DiagnosticsUserNames{"Ada Lovelace", "ada"});
  }
};

TEST(DiagnosticsBundleBuilder, AZipOfOneFolderWithTheRequiredFilesAndNothingPrivate) {
  Fixture f;
  const auto staging = f.temp / "staging";
  std::filesystem::create_directories(staging);
  const auto built = f.builder().build(f.snapshot, staging);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  // The mask drops the set-id and sticky bits; what remains must be exactly 0700.
  EXPECT_EQ((std::filesystem::status(built->bundleFolder).permissions() & std::filesystem::perms::all), std::filesystem::perms::owner_all);

  const auto zip = f.temp / "out.zip";
  const auto size = DiagnosticsZipArchive::write(built->bundleFolder, zip);
  ASSERT_TRUE(size.has_value()) << size.error().message;
  const auto entries = readZip(zip);
  // Without this check an unreadable zip would pass the loop below, which would have nothing to
  // look at.
  ASSERT_FALSE(entries.empty());
  const std::string top = "Quillframe-Diagnostics-qfdiag-0123456789ab/";
  for (const auto& [name, content] : entries) {
    EXPECT_TRUE(name.starts_with(top)) << name;
    EXPECT_EQ(content.find("Lovelace"), std::string::npos) << name;
    // Matches the name as a whole word, in either case. A plain search for "ada" would also hit
    // "metadata".
    EXPECT_FALSE(std::regex_search(content, std::regex(R"(\bada\b)", std::regex::icase))) << name;
    EXPECT_EQ(content.find("/home/"), std::string::npos) << name;
    EXPECT_EQ(content.find("hunter2"), std::string::npos) << name;
  }
  // at() throws when an entry is missing, so an absent file fails the test just as an empty one
  // does.
  for (const char* required : {"summary.txt", "collection.txt", "privacy.txt", "recordings/index.json", "manifest.json"})
    EXPECT_FALSE(entries.at(top + required).empty()) << required;

  const auto& summary = entries.at(top + "summary.txt");
  for (const char* expected : {"[path redacted] key=v", "[email redacted]", "[token redacted]", "recordingSessionID=" ,
                               "[KEYBOARD_CAPTURE] [redacted]", "[CURSOR_RCA] [click activity redacted]",
                               "pos=[coordinate redacted]", "[user redacted] ([user redacted])"})
    EXPECT_NE(summary.find(expected), std::string::npos) << expected;
  EXPECT_NE(summary.find("lastSession=recordingSessionID=" + kSession), std::string::npos);

  const auto manifest = DiagnosticsBundleManifest::decode(parseJson(entries.at(top + "manifest.json")).value());
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  EXPECT_EQ(manifest->schemaVersion, 2);
  EXPECT_EQ(manifest->bundleID, "qfdiag-0123456789ab");
  EXPECT_EQ(manifest->environment.operatingSystemName, "Linux");
  bool allIncluded = true;
  for (const auto& component : manifest->components) {
    allIncluded = allIncluded && !component.isLimited();
    if (component.status != DiagnosticsComponent::Status::included || !component.relativePath) continue;
    const auto entry = entries.find(top + *component.relativePath);
    ASSERT_NE(entry, entries.end()) << *component.relativePath;
    // The recorded size must equal the archived bytes; recording-history is exempt from this
    // comparison but must still exist as an entry.
    if (component.identifier != "recording-history") {
      EXPECT_EQ(component.byteCount, static_cast<std::int64_t>(entry->second.size())) << component.identifier;
    }
  }
  // Works out completeness from the components separately, so the status is tested in both
  // directions: complete if and only if no component is limited.
  EXPECT_EQ(manifest->status == DiagnosticsBundleManifest::BundleStatus::complete, allIncluded);

  EXPECT_EQ(entries.at(top + "project/cursor.json").find("keyEvents"), std::string::npos);
  EXPECT_NE(entries.at(top + "project/manifest.json").find("\"displayName\": \"[text removed]\""), std::string::npos);
  EXPECT_TRUE(entries.contains(top + "recordings/00-selected/summary.json"));
}

TEST(DiagnosticsBundleNotes, TheRequiredFilesMustBeNonEmptyRegularFiles) {
  TempDir temp;
  for (const auto& path : DiagnosticsBundleNotes::requiredRelativePaths()) {
    std::filesystem::create_directories((temp / path).parent_path());
    ASSERT_TRUE(writeFileAtomically(temp / path, "x").has_value());
  }
  EXPECT_TRUE(DiagnosticsBundleNotes::verifyRequiredFiles(temp.path()).has_value());
  // An existing file of zero bytes must count as missing, and the error must name it.
  ASSERT_TRUE(writeFileAtomically(temp / "privacy.txt", "").has_value());
  EXPECT_EQ(DiagnosticsBundleNotes::verifyRequiredFiles(temp.path()).error(), "Required diagnostics file is missing or empty: privacy.txt");
  ASSERT_TRUE(writeFileAtomically(temp / "privacy.txt", "x").has_value());
  std::filesystem::remove(temp / "manifest.json");
  // A directory with the right name exists but is not a regular file, so it must be refused too.
  std::filesystem::create_directory(temp / "manifest.json");
  EXPECT_EQ(DiagnosticsBundleNotes::verifyRequiredFiles(temp.path()).error(), "Required diagnostics file is missing or empty: manifest.json");

  const auto components = DiagnosticsBundleNotes::fileComponents(temp.path(), std::nullopt);
  // The order matters here: index 2 is the privacy text, as the last check shows by removing that
  // file and finding index 2 failed.
  ASSERT_EQ(components.size(), 3u);
  EXPECT_TRUE(components[0].wasRedacted);
  EXPECT_FALSE(components[2].wasRedacted);
  std::filesystem::remove(temp / "privacy.txt");
  EXPECT_EQ(DiagnosticsBundleNotes::fileComponents(temp.path(), std::nullopt)[2].status, DiagnosticsComponent::Status::failed);
}

TEST(DiagnosticsZipArchive, AFailedArchiveLeavesTheOlderFileAndNoTemporary) {
  TempDir temp;
  const auto destination = temp / "out.zip";
  ASSERT_TRUE(writeFileAtomically(destination, "older").has_value());
  // The source folder does not exist, which forces the failure after a good older file is already
  // in place.
  const auto result = DiagnosticsZipArchive::write(temp / "no such bundle", destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(readFile(destination).value(), "older");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path())) ++files;
  // One entry means the older file alone; a leftover temporary beside it would make two.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace qf
