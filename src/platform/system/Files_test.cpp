/*
 * Runs the file operations against real files, folders, links and a FIFO, and checks both the
 * result handed back and what is left on disk. Tests that need a scratch folder make their own
 * TempDir, so they share no files. Several fixtures are themselves written with
 * writeFileAtomically, so a break there also shows up in the identity and size-limit tests. The
 * last test covers the private temporary folder, whose path lives as long as the process.
 */
#include "platform/system/Files.h"
#include "platform/system/Folders.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace qf;
namespace fs = std::filesystem;

namespace {
// Reads through a plain ifstream, so checks on written bytes do not lean on readFile. A file that
// cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
}  // namespace

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto file = dir / "manifest.json";
  ASSERT_TRUE(writeFileAtomically(file, "first"));
  ASSERT_TRUE(writeFileAtomically(file, "second, longer"));
  EXPECT_EQ(slurp(file), "second, longer");
  // One entry means just the target is there; a leftover temporary would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
}

TEST(Files, FailedAtomicWriteLeavesTheOldFileWhole) {
  if (::geteuid() == 0) {
    // Root ignores folder permissions; make the rename fail instead by putting a folder where
    // the file goes.
    test::TempDir dir;
    const auto target = dir / "doc.json";
    fs::create_directory(target);
    fs::path inner = target / "keep";
    // The file inside lets the test see that the folder standing in the way kept its contents.
    std::ofstream(inner) << "x";
    auto result = writeFileAtomically(target, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(slurp(inner), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    return;
  }
  test::TempDir dir;
  const auto file = dir / "doc.json";
  ASSERT_TRUE(writeFileAtomically(file, "old content"));
  // Without write permission the folder takes no new entry, so the temporary file cannot be
  // created beside the target.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto result = writeFileAtomically(file, "new content");
  // Restored before the first ASSERT, which may return early: entries cannot be removed from a
  // folder that is not writable.
  fs::permissions(dir.path(), fs::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, FileError::Code::permissionDenied);
  EXPECT_EQ(slurp(file), "old content");
}

TEST(Files, AtomicWriteToAMissingFolderFails) {
  test::TempDir dir;
  auto result = writeFileAtomically(dir / "missing" / "file", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, FileError::Code::notFound);
}

TEST(Files, ExclusiveDirectoryCreation) {
  test::TempDir dir;
  const auto folder = dir / "Project.quillframe";
  // Under this umask a bare mkdir with 0755 would give 0700, so the check below shows that the
  // requested mode is applied in full. The umask belongs to the whole process and is put back
  // before an assertion can leave the test.
  const mode_t old = ::umask(077);
  auto created = createDirectoryExclusively(folder, 0755);
  ::umask(old);
  ASSERT_TRUE(created);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0755));
  auto again = createDirectoryExclusively(folder, 0755);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, FileError::Code::alreadyExists);
  // A symbolic link at the path counts as taken, even a dangling one.
  fs::create_symlink(dir / "nowhere", dir / "link");
  EXPECT_FALSE(createDirectoryExclusively(dir / "link", 0755));
}

TEST(Files, IdentitySurvivesRenameAndDoesNotFollowALink) {
  test::TempDir dir;
  ASSERT_TRUE(writeFileAtomically(dir / "a", "x"));
  auto before = fileIdentity(dir / "a");
  ASSERT_TRUE(before);
  fs::rename(dir / "a", dir / "b");
  // Since `before` is known to hold a value, equality also proves that this second lookup
  // succeeded.
  EXPECT_EQ(fileIdentity(dir / "b"), before);
  fs::create_symlink(dir / "b", dir / "link");
  auto link = fileIdentity(dir / "link");
  ASSERT_TRUE(link);
  // Had the link been followed, this would be the identity of `b`, which equals `before`.
  EXPECT_NE(*link, *before);
  EXPECT_EQ(fileIdentity(dir / "gone").error().code, FileError::Code::notFound);
}

TEST(Files, ReadFileIsBounded) {
  test::TempDir dir;
  ASSERT_TRUE(writeFileAtomically(dir / "f", std::string(1000, 'a')));
  EXPECT_EQ(readFile(dir / "f")->size(), 1000u);
  // The file is 1000 bytes, so a limit of 999 is exceeded by a single byte.
  EXPECT_EQ(readFile(dir / "f", 999).error().code, FileError::Code::tooLarge);
  EXPECT_EQ(readFile(dir.path()).error().code, FileError::Code::notAFile);
}

// A FIFO has no writer here, so a blocking open or read would hang the test; /dev/zero never ends.
TEST(Files, ReadFileRefusesAnythingButARegularFileWithoutBlocking) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_symlink("/dev/zero", dir / "link-to-zero");
  // /dev/null would read as an empty file, so it shows that the refusal rests on the kind of file
  // and not on what reading it gives.
  for (const fs::path& path : {dir / "fifo", dir / "link-to-fifo", fs::path("/dev/zero"), dir / "link-to-zero", fs::path("/dev/null")}) {
    auto read = readFile(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().code, FileError::Code::notAFile) << path;
    EXPECT_NE(read.error().message().find("not a regular file"), std::string::npos) << read.error().message();
  }
}

TEST(Files, ReadFileCanRefuseAFinalSymlink) {
  test::TempDir dir;
  // The stream is a temporary, closed and flushed at the end of this statement, so the content is
  // on disk before the reads below.
  std::ofstream(dir / "real") << "content";
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_EQ(*readFile(dir / "link"), "content");
  EXPECT_EQ(*readFile(dir / "real", 100, ReadOptions::noFinalSymlink), "content");
  auto refused = readFile(dir / "link", 100, ReadOptions::noFinalSymlink);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, FileError::Code::notAFile);
}

TEST(Folders, PrivateTemporaryIsOursAndClosedToOthers) {
  const auto folder = Folders::privateTemporary();
  // A second call must give the same path, not make another folder.
  EXPECT_EQ(Folders::privateTemporary(), folder);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
  // mkdtemp replaces the six X's, so finding them here would mean the bare pattern was returned.
  EXPECT_NE(folder.filename().string(), "quillframe-XXXXXX");
}
