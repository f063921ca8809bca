/*
 * Exercises a staged copy within one process, from begin to commit, and across a kill, where a
 * forked child dies in mid-copy and the parent sweeps up. killedCopy() learns the hidden path
 * through a pipe and returns once the child is dead, when its record is no longer locked. Each
 * test gets its own temporary folder for both the copies and the records.
 */
#include "project/StagedPackage.h"

#include "platform/system/Files.h"
#include "project/ProjectStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace qf {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator promises no order.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class StagedPackageTest : public ::testing::Test {
protected:
  // A child process starts a copy, writes part of it and is killed, as a user's Save As is when
  // the session ends under it. Answers the hidden folder it was making.
  fs::path killedCopy(const std::string& name) {
    const fs::path destination = dir / name;
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      auto staged = StagedPackage::begin(records, destination);
      // The exit codes differ so a failure shows which step broke: code 2, for instance, prints as
      // wait status 512. _exit skips destructors, so the child never unwinds into the fixture it
      // shares with the parent.
      if (!staged) ::_exit(1);
      auto identity = ProjectStore::packageIdentity(staged->stagingURL());
      if (!identity || !staged->claim(*identity)) ::_exit(2);
      if (!writeFileAtomically(staged->stagingURL() / "manifest.json", "{}")) ::_exit(3);
      const std::string path = staged->stagingURL().string();
      if (::write(pipeFds[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(4);
      ::close(pipeFds[1]);
      ::raise(SIGKILL);
    }
    ::close(pipeFds[1]);
    std::string path;
    char buffer[512];
    // Reads to end of file, which can only come because the parent closed its own write end first;
    // with that end open the loop would wait forever.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) path.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // SIGKILL lets no destructor run, so abandon() is skipped and the record stays behind. Having
    // waited for the child also means its lock is gone before a sweep starts.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    return path;
  }

  test::TempDir dir;
  // Built from dir, so it must stay declared after it.
  fs::path records = dir / "records";
};

TEST_F(StagedPackageTest, ACopyIsHiddenUntilWholeAndNeverTakesATakenName) {
  auto staged = StagedPackage::begin(records, dir / "Copy.quillframe");
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(staged->stagingURL().parent_path(), dir.path());
  EXPECT_TRUE(staged->stagingURL().filename().string().starts_with(".Copy.quillframe.saving-"));
  EXPECT_FALSE(ProjectStore::isPackageURL(staged->stagingURL())) << "a copy in progress is no project";
  auto identity = ProjectStore::packageIdentity(staged->stagingURL());
  ASSERT_TRUE(identity);
  ASSERT_TRUE(staged->claim(*identity));
  // claim() rewrites the record begin() made, so there is still just one.
  ASSERT_EQ(entries(records).size(), 1u);
  EXPECT_EQ(StagedPackage::removeLeftovers(records), 0) << "a copy another window is making is left alone";
  EXPECT_TRUE(fs::is_directory(staged->stagingURL()));

  // Someone took the name meanwhile: the copy does not replace it.
  fs::create_directory(dir / "Copy.quillframe");
  ASSERT_TRUE(writeFileAtomically(dir / "Copy.quillframe" / "theirs", "kept"));
  const auto refused = staged->commit();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, FileError::Code::alreadyExists);
  EXPECT_EQ(readFile(dir / "Copy.quillframe" / "theirs"), "kept");
  fs::remove_all(dir / "Copy.quillframe");

  // The refused commit kept the record and the staging path, so the same object succeeds once the
  // name is free.
  ASSERT_TRUE(staged->commit());
  EXPECT_TRUE(fs::is_directory(dir / "Copy.quillframe"));
  EXPECT_FALSE(fs::exists(staged->stagingURL()));
  EXPECT_TRUE(entries(records).empty()) << "a placed copy is forgotten";
}

TEST_F(StagedPackageTest, TheNextStartRemovesOnlyCopiesAKilledRunLeftThatAreStillItsOwn) {
  const fs::path left = killedCopy("Left.quillframe");
  ASSERT_TRUE(fs::is_directory(left));
  EXPECT_FALSE(fs::exists(dir / "Left.quillframe"));

  // A recorded folder that is no longer the one made (replaced by another, or by a link to one)
  // is kept: it may be somebody's data now.
  const fs::path replaced = killedCopy("Replaced.quillframe");
  fs::remove_all(replaced);
  fs::create_directory(dir / "someone-else");
  ASSERT_TRUE(writeFileAtomically(dir / "someone-else" / "data", "theirs"));
  // The sweep uses lstat, which sees the link itself and not the folder behind it, so this one
  // fails the directory test.
  fs::create_symlink(dir / "someone-else", replaced);
  const fs::path swapped = killedCopy("Swapped.quillframe");
  fs::remove_all(swapped);
  // A real folder with the right name and owner, so only the identity check can save it. A new
  // folder may be given the old inode number; the birth time then tells them apart.
  fs::create_directory(swapped);
  ASSERT_TRUE(writeFileAtomically(swapped / "data", "theirs"));

  // Three records are swept but only the untouched folder is deleted and counted.
  EXPECT_EQ(StagedPackage::removeLeftovers(records), 1);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(readFile(dir / "someone-else" / "data"), "theirs");
  EXPECT_EQ(readFile(swapped / "data"), "theirs");
  EXPECT_TRUE(entries(records).empty()) << "every record is settled once";
  EXPECT_EQ(StagedPackage::removeLeftovers(records), 0);
}

}  // namespace
}  // namespace qf
