/*
 * Runs the repair and the path checks on real packages in temporary folders. The repair tests open
 * the copy as a document and compare the original with a snapshot taken beforehand, so they cover
 * both what is produced and what must stay untouched. The two table tests cover links, dots,
 * missing paths and plain files.
 */
#include "app/ProjectPackageRepair.h"

#include "app/testing/ShellTestSupport.h"
#include "project/QuillframeDocument.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qf {
namespace {

TEST(ProjectPackageRepair, RepairingTwiceMakesTwoNumberedCopiesEachWithItsOwnProjectAndTheOriginalUntouched) {
  test::TempDir folder;
  const auto original = test::makePackage(folder.path(), "Demo", /*withManifest=*/false);
  // Must be taken before the first repair, as it is the baseline for the untouched check at the
  // end.
  const auto before = test::snapshotFiles(original);

  // The order matters: the first repair takes the plain name, which forces the second one to
  // number 2.
  const struct {
    const char* name;
  } expected[] = {{"Demo repaired.quillframe"}, {"Demo repaired 2.quillframe"}};
  std::set<std::string> projectIds;
  for (const auto& copy : expected) {
    auto repaired = repairProjectPackageCopy(original);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->url.filename(), copy.name);
    // Opening the copy proves that its new manifest can be read back, although the original had
    // none.
    auto document = QuillframeDocument::open(repaired->url);
    ASSERT_TRUE(document) << copy.name;
    EXPECT_EQ(document->manifest.displayName, "Demo");
    EXPECT_EQ(document->manifest.schemaVersion, 1);
    EXPECT_EQ(document->manifest.projectId, repaired->projectId);
    EXPECT_EQ(document->manifest.minimumAppVersion, currentAppVersion());
    EXPECT_TRUE(std::filesystem::is_regular_file(repaired->url / "media" / "screen.mov"));
    // The folder must exist in the copy whether or not the original had one.
    EXPECT_TRUE(std::filesystem::is_directory(repaired->url / "thumbnails"));
    projectIds.insert(repaired->projectId);
  }
  // A set drops duplicates, so two entries mean that the repairs did not share a project id.
  EXPECT_EQ(projectIds.size(), 2u);
  EXPECT_EQ(test::snapshotFiles(original), before);
  EXPECT_FALSE(std::filesystem::exists(original / "manifest.json"));
}

// Since copying may already have created folders and files when it reaches the pipe, the missing
// destination shows that the cleanup ran.
TEST(ProjectPackageRepair, AFailedRepairLeavesNoHalfMadeCopy) {
  test::TempDir folder;
  const auto original = test::makePackage(folder.path(), "Locked", false);
  // A named pipe inside the package cannot be copied: the copy fails part-way.
  ASSERT_EQ(::mkfifo((original / "media" / "pipe").c_str(), 0600), 0);
  auto repaired = repairProjectPackageCopy(original);
  EXPECT_FALSE(repaired);
  EXPECT_FALSE(std::filesystem::exists(folder / "Locked repaired.quillframe"));
}

// Each case compares against the same package. The path through "media" names a folder that does
// not exist beside it, so the ".." has to be resolved by spelling; the missing package must give
// false, not an error.
TEST(ProjectPackageRepair, SamePackageThroughLinksDotsAndTrailingSeparators) {
  test::TempDir folder;
  const auto package = test::makePackage(folder.path(), "Demo", true);
  const auto other = test::makePackage(folder.path(), "Other", true);
  std::filesystem::create_directory_symlink(package, folder / "Link.quillframe");
  const struct {
    std::filesystem::path a;
    std::filesystem::path b;
    bool same;
  } cases[] = {
      {package, package, true},
      {package, folder / "Link.quillframe", true},
      {package, folder / "media" / ".." / "Demo.quillframe", true},
      {package, std::filesystem::path(package.string() + "/"), true},
      {package, other, false},
      {package, folder / "Missing.quillframe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSameProjectPackage(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(ProjectPackageRepair, ScreenRecordingPresence) {
  test::TempDir folder;
  const auto withMovie = test::makePackage(folder.path(), "Movie", false);
  // Has the media folder but no movie, so the directory check passes and the file check decides.
  std::filesystem::create_directories(folder / "Empty.quillframe" / "media");
  // A plain file with the package extension, which the directory check must reject. The temporary
  // stream closes at the end of the statement, so the file is complete before the cases run.
  std::ofstream(folder / "file.quillframe") << "not a folder";
  const struct {
    std::filesystem::path url;
    bool has;
  } cases[] = {{withMovie, true}, {folder / "Empty.quillframe", false}, {folder / "file.quillframe", false},
               {folder / "Missing.quillframe", false}};
  for (const auto& c : cases) EXPECT_EQ(packageHasScreenRecording(c.url), c.has) << c.url;
}

}  // namespace
}  // namespace qf
