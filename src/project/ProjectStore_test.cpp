/*
 * Runs the store's functions against real folders and checks what they leave on disk, besides what
 * they return. A test that needs files makes its own TempDir, builds the starting state there,
 * calls the store and then reads the result back through readManifest, readText or a count of
 * directory entries. Manifest writes pass through the process-wide writer queue, which is the
 * state these tests share. Within a test the steps build on each other, so their order matters.
 * The tests of moves between file systems also need /dev/shm to be on another device than the
 * temporary folder, and stop with an assertion when it is not.
 */
#include "project/ProjectStore.h"

#include "platform/system/Files.h"
#include "platform/system/Uuid.h"
#include "telemetry/TelemetryEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QString>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace qf {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Replaces whatever the file held. The stream closes on return, so the text has left the program's
// buffer before the next call looks at the path.
void writeText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file that cannot be read yields a marker instead of an empty string, so a failed comparison
// shows whether the file was unreadable or merely empty.
std::string readText(const fs::path& path) { return readFile(path).value_or("<unreadable>"); }

// Each separator becomes a dash and the text around it stays: in "Q3/Q4: plan\review" the space
// after the colon survives, giving "Q3-Q4- plan-review". A run of separators yields one dash, as
// in "a//b". Dots inside a name are kept, while leading ones go because they would hide the
// package.
TEST(ProjectStoreNames, SanitizedNames) {
  struct Case {
    std::string displayName;
    std::string expected;
  } cases[] = {
      {"  Team sync \n", "Team sync"},
      {"", "Untitled Recording"},
      {" \t\n", "Untitled Recording"},
      {"Q3/Q4: plan\\review", "Q3-Q4- plan-review"},
      {"a//b", "a-b"},
      {"Report v1.2", "Report v1.2"},
      // Mended: never a hidden package, never one without a name.
      {"/:\\", "Untitled Recording"},
      {"...", "Untitled Recording"},
      {"./.", "Untitled Recording"},
      {".secret", "secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectStore::sanitizedPackageName(c.displayName), c.expected) << c.displayName;
}

// The limit counts bytes, not characters. The suffix ".quillframe" takes 11 of the 255, leaving
// 244 bytes or 122 of these characters; the counter " 2" takes two more, leaving room for 121. The
// last check sends the name through QString, which replaces broken UTF-8, so a character cut in
// half would come back different.
TEST(ProjectStoreNames, LongNamesFitTheFileSystemWithCounterAndSuffix) {
  TempDir dir;
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\u00e9";  // 400 bytes of two-byte characters
  const fs::path first = ProjectStore::freePackageURL(dir.path(), name);
  EXPECT_LE(first.filename().string().size(), 255u);
  EXPECT_EQ(first.extension(), ".quillframe");
  // freePackageURL creates nothing, so the first name has to be taken on disk before a second call
  // can answer another one.
  ASSERT_TRUE(createDirectoryExclusively(first));
  const fs::path second = ProjectStore::freePackageURL(dir.path(), name);
  EXPECT_LE(second.filename().string().size(), 255u);
  EXPECT_TRUE(second.filename().string().ends_with(" 2.quillframe"));
  ASSERT_TRUE(createDirectoryExclusively(second)) << "the name must be one the file system takes";
  // No half character is left at the cut.
  EXPECT_TRUE(QString::fromStdString(second.filename().string()).toStdString() == second.filename().string());
}

TEST(ProjectStoreNames, TakenNamesGetACounter) {
  TempDir dir;
  EXPECT_EQ(ProjectStore::freePackageURL(dir.path(), "Demo").filename(), "Demo.quillframe");
  // The counter matters only once the plain name is taken: with just "Demo 2" on disk, "Demo" is
  // still the answer.
  fs::create_directory(dir / "Demo 2.quillframe");
  EXPECT_EQ(ProjectStore::freePackageURL(dir.path(), "Demo").filename(), "Demo.quillframe");
  // Now both "Demo" and "Demo 2" exist, so the search passes over 2 and settles on 3.
  writeText(dir / "Demo.quillframe", "a plain file takes the name too");
  EXPECT_EQ(ProjectStore::freePackageURL(dir.path(), "Demo").filename(), "Demo 3.quillframe");
}

// The extension matches in either letter case and the path comes back in its own spelling. A
// package path encloses itself, and a path with no package above it gives nullopt. None of these
// paths has to exist.
TEST(ProjectStoreNames, EnclosingPackage) {
  EXPECT_EQ(ProjectStore::enclosingPackageURL("/x/Demo.QUILLFRAME/media/cursor.json"), fs::path("/x/Demo.QUILLFRAME"));
  EXPECT_EQ(ProjectStore::enclosingPackageURL("/x/Demo.quillframe"), fs::path("/x/Demo.quillframe"));
  EXPECT_EQ(ProjectStore::enclosingPackageURL("/x/y/notes.txt"), std::nullopt);
}

// A new package names the version of the build that made it, the one the logs report, never a
// placeholder.
TEST(ProjectStoreCreation, ManifestsCarryTheBuildsVersion) {
  test::TempDir dir;
  auto created = ProjectStore::createPackage(dir.path(), "Versioned", "P1", std::nullopt);
  ASSERT_TRUE(created);
  const auto* built = mainBundleInfo().at("applicationVersion").string();
  ASSERT_TRUE(built);
  EXPECT_NE(*built, "0.0");
  const auto manifest = ProjectStore::readManifest(created->paths.manifestURL);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->minimumAppVersion, *built);
  EXPECT_EQ(manifest->generator.version, *built);
  // The bundle information holds the build number as text and the manifest holds it as an integer,
  // so the two are compared as text.
  EXPECT_EQ(std::to_string(manifest->generator.build), *mainBundleInfo().at("buildNumber").string());
}

// Both packages ask for the same display name under different project ids. The second gets " 2"
// because the first call has already created its directory.
TEST(ProjectStoreCreation, TwoDemoPackagesWithTheirLayout) {
  TempDir dir;
  auto first = ProjectStore::createPackage(dir.path(), "Demo", "P1", "S1");
  auto second = ProjectStore::createPackage(dir.path(), "Demo", "P2", std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(first->paths.packageURL, dir / "Demo.quillframe");
  EXPECT_EQ(second->paths.packageURL, dir / "Demo 2.quillframe");
  for (const auto* created : {&*first, &*second}) {
    const auto& p = created->paths;
    EXPECT_TRUE(fs::is_directory(p.mediaDirectoryURL));
    EXPECT_TRUE(fs::is_directory(p.thumbnailsDirectoryURL));
    // The mask can be read only by setting it, so it is set to 0 and put back at once, since it
    // belongs to the whole process. With a mask of 022 the expected mode stays 0755; with 077 it
    // becomes 0700.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(p.packageURL).permissions() & fs::perms::all, fs::perms(0755 & ~mask));
    EXPECT_EQ(p.screenRecordingURL, p.packageURL / "media" / "screen.mov");
    EXPECT_EQ(p.cameraRecordingURL, p.packageURL / "media" / "camera.mov");
    EXPECT_EQ(p.microphoneRecordingURL, p.packageURL / "media" / "microphone.m4a");
    EXPECT_EQ(p.cursorDataURL, p.packageURL / "media" / "cursor.json");
    EXPECT_EQ(p.historyURL, p.packageURL / "history.jsonl");
    EXPECT_EQ(p.previewImageURL, p.packageURL / "thumbnails" / "preview.jpg");
    EXPECT_EQ(p.packageOwnershipIdentity, ProjectPackageIdentity::read(p.packageURL));
    auto manifest = ProjectStore::readManifest(p.manifestURL);
    ASSERT_TRUE(manifest);
    // The manifest returned in memory must equal the one read back. Dates are stored without
    // fractions, so this also requires the returned manifest to hold whole seconds.
    EXPECT_EQ(*manifest, created->manifest);
    EXPECT_EQ(manifest->schemaVersion, 1);
    EXPECT_EQ(manifest->minimumAppVersion, manifest->generator.version);
    EXPECT_EQ(manifest->generator.app, "QuillframeRecorder");
    EXPECT_FALSE(manifest->recordingAudioHealth);
    EXPECT_FALSE(manifest->recordingPointerHealth);
  }
  EXPECT_EQ(first->manifest.recordingSessionID, "S1");
  EXPECT_EQ(first->manifest.displayName, "Demo");
}

// packageIdentity creates the directory as well as answering its identity, which is why a second
// call for the same path must fail. A missing parent is one of the store's own errors, while a
// taken name arrives as the FileError of the directory creation.
TEST(ProjectStoreCreation, ClaimIsExclusiveAndIdentityTracksRecreation) {
  TempDir dir;
  EXPECT_TRUE(ProjectStore::packageIdentity(dir / "missing" / "A.quillframe").error().is(ProjectStore::StoreError::packageParentMissing));
  auto identity = ProjectStore::packageIdentity(dir / "A.quillframe");
  ASSERT_TRUE(identity);
  auto again = ProjectStore::packageIdentity(dir / "A.quillframe");
  ASSERT_FALSE(again);
  ASSERT_TRUE(std::holds_alternative<FileError>(again.error().value));
  EXPECT_EQ(std::get<FileError>(again.error().value).code, FileError::Code::alreadyExists);

  // The replacement exists beside the original first, so it cannot reuse its inode.
  fs::create_directory(dir / "replacement");
  fs::remove(dir / "A.quillframe");
  fs::rename(dir / "replacement", dir / "A.quillframe");
  EXPECT_NE(ProjectPackageIdentity::read(dir / "A.quillframe"), *identity);

  // The path is right but the identity belongs to the folder that was removed, so the replacement
  // must survive. Paths without an identity are refused too, because ownership cannot be shown.
  auto paths = ProjectStore::Paths::make(dir / "A.quillframe", "P", *identity);
  EXPECT_FALSE(ProjectStore::removeOwnedPartialPackage(paths));
  EXPECT_TRUE(fs::exists(dir / "A.quillframe"));
  EXPECT_FALSE(ProjectStore::removeOwnedPartialPackage(ProjectStore::Paths::make(dir / "A.quillframe", "P")));
  // With the identity of the folder now in place the removal goes ahead, although the folder holds
  // no manifest.
  paths.packageOwnershipIdentity = ProjectPackageIdentity::read(dir / "A.quillframe");
  EXPECT_TRUE(ProjectStore::removeOwnedPartialPackage(paths));
  EXPECT_FALSE(fs::exists(dir / "A.quillframe"));
}

// A file system may give a deleted folder's inode to the next folder made at the same path; the
// cleanup of the first package must then leave the second one alone.
TEST(ProjectStoreCreation, CleanupLeavesAFolderThatOnlySharesTheInode) {
  TempDir dir;
  auto ours = ProjectStore::createPackage(dir.path(), "Demo", "OURS", std::nullopt);
  ASSERT_TRUE(ours);
  // Copied now, because the identity can no longer be read from disk once the folder is removed.
  const auto recorded = *ours->paths.packageOwnershipIdentity;
  fs::remove_all(ours->paths.packageURL);
  auto theirs = ProjectStore::createPackage(dir.path(), "Demo", "THEIRS", std::nullopt);
  ASSERT_TRUE(theirs);
  // The name is free again after the removal, so the second package lands on the very same path.
  // The rest of the test depends on that.
  ASSERT_EQ(theirs->paths.packageURL, ours->paths.packageURL);
  const auto now = *ProjectPackageIdentity::read(theirs->paths.packageURL);

  // Same device and inode as the new folder (as after reuse), but the birth time of the old one.
  auto reused = ours->paths;
  reused.packageOwnershipIdentity = ProjectPackageIdentity{now.device, now.inode, recorded.birthTimeNanoseconds};
  // The birth time can tell the folders apart only where the file system records one, shown by a
  // value other than 0, and where the two creations got different times. Elsewhere this part is
  // skipped and the project id has to decide.
  if (now.birthTimeNanoseconds != 0 && now.birthTimeNanoseconds != recorded.birthTimeNanoseconds) {
    EXPECT_FALSE(ProjectStore::removeOwnedPartialPackage(reused));
    EXPECT_TRUE(fs::exists(theirs->paths.manifestURL));
  }
  // Even where the file system records no birth time, the manifest names another project.
  reused.packageOwnershipIdentity = now;
  EXPECT_FALSE(ProjectStore::removeOwnedPartialPackage(reused));
  EXPECT_TRUE(fs::exists(theirs->paths.manifestURL));
  // The brackets balance, but an array is not a manifest. The temporary stream closes at the end
  // of this statement, so the removal below already sees the new content.
  std::ofstream(theirs->paths.manifestURL, std::ios::trunc) << std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(ProjectStore::removeOwnedPartialPackage(reused)) << "an unreadable manifest proves nothing";
  EXPECT_TRUE(fs::exists(theirs->paths.packageURL));

  // Its own package goes, with its manifest or before one was written.
  auto own = ProjectStore::createPackage(dir.path(), "Own", "OWN", std::nullopt);
  ASSERT_TRUE(own);
  EXPECT_TRUE(ProjectStore::removeOwnedPartialPackage(own->paths));
  EXPECT_FALSE(fs::exists(own->paths.packageURL));
  auto partial = ProjectStore::createPackage(dir.path(), "Partial", "PARTIAL", std::nullopt);
  ASSERT_TRUE(partial);
  // A missing manifest differs from an unreadable one: here the identity alone is enough, which
  // lets a creation that stopped before the manifest was written be cleaned up.
  fs::remove(partial->paths.manifestURL);
  EXPECT_TRUE(ProjectStore::removeOwnedPartialPackage(partial->paths));
  EXPECT_FALSE(fs::exists(partial->paths.packageURL));
}

// A link is refused even though it leads to a real directory, so a link standing at a package path
// cannot pass for the package itself.
TEST(ProjectStoreCreation, IdentityOnlyOfRealDirectories) {
  TempDir dir;
  writeText(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  EXPECT_FALSE(ProjectPackageIdentity::read(dir / "file"));
  EXPECT_FALSE(ProjectPackageIdentity::read(dir / "link"));
  EXPECT_FALSE(ProjectPackageIdentity::read(dir / "missing"));
  EXPECT_TRUE(ProjectPackageIdentity::read(dir / "folder"));
}

// Two calls with the same version give equal manifests, so tests can compare them whole. The date
// is in whole seconds, which lets it survive the trip through the file, and the optional fields
// stay unset.
PackageManifest sampleManifest(std::int64_t version) {
  PackageManifest m;
  m.schemaVersion = version;
  m.minimumAppVersion = "1.0";
  m.createdAt = Date(std::chrono::seconds(1'800'000'000));
  m.lastModifiedAt = m.createdAt;
  m.projectId = "P";
  m.displayName = "Demo";
  m.generator = {"QuillframeRecorder", "1.0", 7};
  return m;
}

TEST(ProjectStoreManifest, WritesNeverLowerTheVersionOnDisk) {
  TempDir dir;
  const fs::path url = dir / "manifest.json";
  ASSERT_TRUE(ProjectStore::writeManifest(sampleManifest(6), url));
  // Writing version 3 over version 6 succeeds, but the file keeps 6. The later write of 7 raises
  // it as usual.
  ASSERT_TRUE(ProjectStore::writeManifest(sampleManifest(3), url));
  EXPECT_EQ(ProjectStore::readManifest(url)->schemaVersion, 6);
  ASSERT_TRUE(ProjectStore::writeManifest(sampleManifest(7), url));
  EXPECT_EQ(ProjectStore::readManifest(url)->schemaVersion, 7);

  // An unreadable file has no version to preserve, so the next write replaces it and version 2 is
  // stored as given.
  writeText(url, "{ not json");
  ASSERT_TRUE(ProjectStore::writeManifest(sampleManifest(2), url));
  EXPECT_EQ(ProjectStore::readManifest(url), sampleManifest(2));

  // Pretty, sorted keys, no null for absent fields.
  const std::string text = readText(url);
  // The line break and two spaces show the indentation of a top-level key. The date is
  // 1,800,000,000 seconds after 1970, as set in sampleManifest.
  EXPECT_NE(text.find("\n  \"createdAt\": \"2027-01-15T08:00:00Z\""), std::string::npos) << text;
  EXPECT_LT(text.find("\"createdAt\""), text.find("\"displayName\""));
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_EQ(text.find("recordingSessionID"), std::string::npos);
}

// Each refused variant changes one thing in a valid manifest: a required key is missing, a number
// is given as text, or a date has a fraction. A null optional field counts as absent and an
// unknown key is ignored, so the last variant decodes to the same manifest.
TEST(ProjectStoreManifest, DecodingRules) {
  Json json = sampleManifest(1);
  EXPECT_TRUE(PackageManifest::decode(json));
  Json noGenerator = json;
  noGenerator.erase("generator");
  EXPECT_FALSE(PackageManifest::decode(noGenerator));
  Json stringVersion = json;
  stringVersion["schemaVersion"] = "3";
  EXPECT_FALSE(PackageManifest::decode(stringVersion));
  Json fractional = json;
  fractional["createdAt"] = "2027-01-15T08:00:00.5Z";
  EXPECT_FALSE(PackageManifest::decode(fractional));
  Json nulls = json;
  nulls["recordingSessionID"] = nullptr;
  nulls["unknownKey"] = 3;
  EXPECT_EQ(PackageManifest::decode(nulls), sampleManifest(1));
}

// Parts are compared as numbers: 1.10 satisfies 1.4 because 10 is greater than 4, though text
// order would say otherwise. A missing part counts as 0, so 1.4.0 and 1.4 are level. An empty part
// is not a zero: "1..2" read as 1.0.2 would fall short of 1.2. A minimum without numbers demands
// nothing.
TEST(ProjectStoreManifest, VersionComparison) {
  struct Case {
    std::string current;
    std::string minimum;
    bool supported;
  } cases[] = {{"1.4", "1.4", true},   {"1.4.0", "1.4", true}, {"1.10", "1.4", true}, {"2", "1.4", true},
               {"1.3.9", "1.4", false}, {"0.0", "", true},     {"0.0", "abc", true},  {"1..2", "1.2", true},
               {"1.2", "99.0", false},  {"+1.-1", "1", false}};
  for (const auto& c : cases) EXPECT_EQ(PackageManifest::isVersion(c.current, c.minimum), c.supported) << c.current << " vs " << c.minimum;
}

// A health record is copied only when its session id equals the manifest's own. At first the
// manifest has no session, so the audio record is dropped; once the session is "S" the audio
// record stays and the pointer record of "T" still goes.
TEST(ProjectStoreManifest, SavedAsCopyKeepsOnlyTheSameSessionsHealth) {
  PackageManifest m = sampleManifest(4);
  m.recordingAudioHealth = Json{{"recordingSessionID", "S"}};
  m.recordingPointerHealth = Json{{"recordingSessionID", "T"}};
  m.lastExportAttemptID = "E";
  auto copy = PackageManifest::savedAsCopy(m, "Q", "Copy");
  EXPECT_FALSE(copy.recordingAudioHealth);
  m.recordingSessionID = "S";
  copy = PackageManifest::savedAsCopy(m, "Q", "Copy");
  EXPECT_EQ(copy.recordingAudioHealth, m.recordingAudioHealth);
  EXPECT_FALSE(copy.recordingPointerHealth);
  EXPECT_FALSE(copy.lastExportAttemptID);
  EXPECT_EQ(copy.projectId, "Q");
  EXPECT_EQ(copy.schemaVersion, 4);
}

TEST(ProjectStoreManifest, ConcurrentUpdatesKeepEveryField) {
  TempDir dir;
  const fs::path url = dir / "manifest.json";
  ASSERT_TRUE(ProjectStore::writeManifest(sampleManifest(1), url));
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference and outlives them, since they are joined below.
    writers.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        ProjectStore::updateManifest(url, [&](PackageManifest& m) {
          // Odd threads set one field and even threads the other, so a write based on a stale read
          // would erase the other group's field or lose an increment.
          if (i % 2) m.recordingSessionID = "session";
          else m.lastExportAttemptID = "export";
          m.generator.build += 1;
        });
      }
    });
  }
  for (auto& writer : writers) writer.join();
  auto manifest = ProjectStore::readManifest(url);
  ASSERT_TRUE(manifest);
  // Eight threads make ten updates each, on top of the sample's build number 7, which gives 87.
  // One lost update would leave it lower.
  EXPECT_EQ(manifest->generator.build, 7 + 80) << "every read-modify-write saw the one before it";
  EXPECT_EQ(manifest->recordingSessionID, "session");
  EXPECT_EQ(manifest->lastExportAttemptID, "export");
}

TEST(ProjectStoreManifest, WriteFromTheWriterQueueRunsInline) {
  TempDir dir;
  auto& queue = ProjectDocumentWriteSerializer::shared().queue();
  EXPECT_EQ(queue.label(), "com.quillframe.project-document-writer");
  // The call comes from work already running on the serial queue. If writeManifest queued its
  // write and waited, it would wait for itself forever, so it has to write directly.
  auto written = queue.sync([&] { return ProjectStore::writeManifest(sampleManifest(2), dir / "manifest.json"); });
  EXPECT_TRUE(written);
  // Touching changes an existing manifest only and must not create one.
  ProjectStore::touchManifest(dir / "absent.json");
  EXPECT_FALSE(fs::exists(dir / "absent.json"));
}

TEST(ProjectStoreRelocation, MovesAndReplacesWithBackup) {
  TempDir dir;
  fs::create_directory(dir / "media");
  const fs::path destination = dir / "media" / "screen.mov";
  // Having nothing to move is a success with an empty result, whether no source was named or the
  // named file is gone.
  EXPECT_EQ(ProjectStore::relocateAssets(std::nullopt, destination).value(), std::nullopt);
  EXPECT_EQ(ProjectStore::relocateAssets(dir / "gone.mov", destination).value(), std::nullopt);

  writeText(dir / "new.mov", "first");
  EXPECT_EQ(ProjectStore::relocateAssets(dir / "new.mov", destination).value(), destination);
  EXPECT_FALSE(fs::exists(dir / "new.mov"));
  EXPECT_EQ(ProjectStore::relocateAssets(dir / "new.mov", destination).value(), destination) << "moved on an earlier attempt";
  // Source and destination are the same file here. It must stay as it is, and not be set aside as
  // an old asset.
  EXPECT_EQ(ProjectStore::relocateAssets(destination, destination).value(), destination);
  EXPECT_EQ(ProjectStore::relocateAssets(std::nullopt, destination).value(), destination);

  writeText(dir / "newer.mov", "second");
  EXPECT_EQ(ProjectStore::relocateAssets(dir / "newer.mov", destination).value(), destination);
  EXPECT_EQ(readText(destination), "second");
  // The directory iterator also lists hidden names, so a leftover backup would raise the count to
  // 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "media"), fs::directory_iterator()), 1) << "no backup left";
}

TEST(ProjectStoreRelocation, AcrossFileSystemsTheCopyIsInPlaceBeforeTheSourceGoes) {
  TempDir dir;
  // /dev/shm is shared by all processes, so a random name keeps parallel runs from touching each
  // other's file.
  const fs::path source = fs::path("/dev/shm") / ("qf-relocate-" + Uuid::random().toString() + ".mov");
  struct stat a {}, b {};
  ASSERT_EQ(::stat("/dev/shm", &a), 0) << "this test needs /dev/shm";
  ASSERT_EQ(::stat(dir.path().c_str(), &b), 0);
  ASSERT_NE(a.st_dev, b.st_dev) << "this test needs /dev/shm on another file system than the temporary folder";
  writeText(source, "recorded movie");
  fs::create_directory(dir / "media");
  // An older file at the destination makes this run cover the backup step together with the copy.
  writeText(dir / "media" / "screen.mov", "older");
  auto moved = ProjectStore::relocateAssets(source, dir / "media" / "screen.mov");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(readText(dir / "media" / "screen.mov"), "recorded movie");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "media"), fs::directory_iterator()), 1) << "no copy or backup left";
}

TEST(ProjectStoreRelocation, AFailedMoveLeavesTheOldAssetsInPlace) {
  TempDir dir;
  // A folder on another file system cannot be copied as a file: the move fails after the old
  // assets were set aside.
  const fs::path source = fs::path("/dev/shm") / ("qf-relocate-" + Uuid::random().toString());
  struct stat a {}, b {};
  ASSERT_EQ(::stat("/dev/shm", &a), 0) << "this test needs /dev/shm";
  ASSERT_EQ(::stat(dir.path().c_str(), &b), 0);
  ASSERT_NE(a.st_dev, b.st_dev) << "this test needs /dev/shm on another file system than the temporary folder";
  fs::create_directory(source);
  // The file inside the source folder shows afterwards whether the failed move left the source
  // whole.
  writeText(source / "screen.mov", "recorded movie");
  fs::create_directory(dir / "media");
  writeText(dir / "media" / "screen.mov", "older");

  auto moved = ProjectStore::relocateAssets(source, dir / "media" / "screen.mov");
  std::error_code ignored;
  // Looked up before the cleanup deletes the folder. The cleanup takes an error code so that a
  // failure there does not throw and hide the result of the move.
  const bool sourceKept = fs::exists(source / "screen.mov");
  fs::remove_all(source, ignored);
  EXPECT_FALSE(moved);
  // The old content must be back under its own name, and the count of one below shows it was not
  // left under the backup name as well.
  EXPECT_EQ(readText(dir / "media" / "screen.mov"), "older");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "media"), fs::directory_iterator()), 1) << "no backup left";
  EXPECT_TRUE(sourceKept);
}

}  // namespace
}  // namespace qf
