/*
 * Exercises opening, reading and copying against real files, links and a FIFO in a temporary
 * folder. The fixture puts one file inside the folder and other files beside it, so a link that
 * was followed would lead to the outside text. Refusals are checked for their code, the path they
 * name and whether they count as links.
 */
#include "platform/system/ContainedFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace qf;
namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the bytes can be read back on the
// next line.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A folder with one file of its own, and a secret beside it that links inside point at.
class ContainedFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(folder / "media");
    write(folder / "media" / "screen.mov", "inside bytes");
    write(secret, "outside secret");
    fs::create_directories(dir / "elsewhere");
    write(dir / "elsewhere" / "cursor.json", "outside secret");
  }
  // Must stay first: members are initialised in declaration order, and the two paths below are
  // built from `dir`.
  test::TempDir dir;
  fs::path folder = dir / "Demo.quillframe";
  fs::path secret = dir / "secret.txt";
};

TEST_F(ContainedFileTest, ReadsAndCopiesARegularFileInside) {
  auto file = ContainedFile::open(folder, folder / "media" / "screen.mov");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->size(), 12u);
  EXPECT_EQ(file->read(100), "inside bytes");
  ASSERT_TRUE(file->copyTo(dir / "copy.mov"));
  EXPECT_EQ(slurp(dir / "copy.mov"), "inside bytes");
  // A second copy from the same object gets as far as the destination, where the existing entry
  // stops it.
  auto again = file->copyTo(dir / "copy.mov");
  ASSERT_FALSE(again) << "an existing entry is never overwritten";
  EXPECT_EQ(again.error().code, FileError::Code::alreadyExists);
  EXPECT_EQ(slurp(dir / "copy.mov"), "inside bytes");

  auto bounded = ContainedFile::open(folder, "media/screen.mov");
  ASSERT_TRUE(bounded);
  // "inside bytes" is 12 bytes long, so a limit of 11 is one too few.
  EXPECT_EQ(bounded->read(11).error().code, FileError::Code::tooLarge);
}

TEST_F(ContainedFileTest, RefusesLinksOnTheWayAndAnythingButAFile) {
  fs::create_symlink(secret, folder / "media" / "cursor.json");
  fs::create_symlink(dir / "elsewhere", folder / "linked");
  // This link's target lies inside the folder, yet it must be refused as well: the rule concerns
  // the link, not where it leads.
  fs::create_symlink("../media", folder / "media" / "loop");
  // Nobody writes to this FIFO, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((folder / "media" / "camera.mov").c_str(), 0644), 0);
  struct Case {
    fs::path path;
    bool link;
    FileError::Code code;
    // The path the error must carry. For "linked/cursor.json" that is "linked", the link where the
    // walk stopped, not the file asked for.
    fs::path named;
  };
  const Case cases[] = {
      {folder / "media" / "cursor.json", true, FileError::Code::notAFile, folder / "media" / "cursor.json"},
      {folder / "linked" / "cursor.json", true, FileError::Code::notAFile, folder / "linked"},
      {folder / "media" / "loop" / "screen.mov", true, FileError::Code::notAFile, folder / "media" / "loop"},
      {folder / "media" / "camera.mov", false, FileError::Code::notAFile, folder / "media" / "camera.mov"},
      {folder / "media", false, FileError::Code::notAFile, folder / "media"},
      {folder / ".." / "secret.txt", false, FileError::Code::notAFile, folder / ".." / "secret.txt"},
      {folder / "media" / "missing.mov", false, FileError::Code::notFound, folder / "media" / "missing.mov"},
  };
  for (const auto& c : cases) {
    auto file = ContainedFile::open(folder, c.path);
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error().code, c.code) << c.path << ": " << file.error().message();
    EXPECT_EQ(ContainedFile::isLink(file.error()), c.link) << c.path;
    EXPECT_EQ(file.error().path, c.named) << c.path;
  }

  // The folder itself may be reached through a link: only what lies below it is checked.
  fs::create_symlink(folder, dir / "Alias.quillframe");
  EXPECT_TRUE(ContainedFile::open(dir / "Alias.quillframe", "media/screen.mov"));

  // A link at the destination is not written through.
  auto file = ContainedFile::open(folder, "media/screen.mov");
  ASSERT_TRUE(file);
  fs::create_symlink(secret, dir / "planted.mov");
  EXPECT_FALSE(file->copyTo(dir / "planted.mov"));
  // Shows that the refused copy neither changed nor truncated the link's target.
  EXPECT_EQ(slurp(secret), "outside secret");
}

}  // namespace
