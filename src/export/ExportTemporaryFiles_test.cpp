/*
 * Runs the sweep over a real folder holding leftovers, a running export's files and unrelated
 * entries, then compares the names that remain. A forked child that kills itself supplies the
 * genuine leftover, because only a process that dies without cleanup leaves its lock file behind
 * unlocked.
 */
#include "export/ExportTemporaryFiles.h"

#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace qf {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
  return found;
}

// What a start finds in the temporary folder: the writer's file of an export whose process was
// killed goes; a running export's file, look-alikes and links stay.
TEST(ExportTemporaryFiles, AStartRemovesOnlyTheWriterFilesOfExportsThatNoLongerRun) {
  test::TempDir folder;
  const fs::path killed = makeWriterTempURL(folder.path(), "mp4");
  // The child locks and writes as an export would. SIGKILL skips the destructor, so the lock file
  // stays on disk while the kernel releases the lock itself.
  const pid_t child = ::fork();
  if (child == 0) {
    ExportTemporaryFileLock inUse(killed);
    // `_exit` ends the child without running the rest of the test a second time; the parent then
    // sees a normal exit and fails its signal check.
    if (!writeFileAtomically(killed, std::string(4096, 'k'))) ::_exit(1);
    ::raise(SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_TRUE(fs::exists(killed));

  const fs::path orphan = makeWriterTempURL(folder.path(), "mov");  // its lock is gone too
  ASSERT_TRUE(writeFileAtomically(orphan, "half a movie"));
  const fs::path running = makeWriterTempURL(folder.path(), "mp4");
  // Held by this same process, yet the sweep still sees it as taken, because flock treats
  // separately opened descriptors as rivals.
  ExportTemporaryFileLock inUse(running);
  ASSERT_TRUE(writeFileAtomically(running, "being written"));
  ASSERT_TRUE(writeFileAtomically(folder / "export-not-a-uuid.mp4", "someone else's"));
  ASSERT_TRUE(writeFileAtomically(folder / "notes.txt", "someone else's"));
  ASSERT_TRUE(writeFileAtomically(folder / "target.txt", "kept"));
  // The link's name fits the pattern, so only the file type check can save it.
  const fs::path link = makeWriterTempURL(folder.path(), "mp4");
  fs::create_symlink(folder / "target.txt", link);

  const auto lockName = [](fs::path path) { return path.replace_extension(".lock").filename().string(); };
  // The count holds in any directory order: if the killed run's lock goes first, its movie simply
  // has no lock left.
  EXPECT_EQ(removeExportLeftovers(folder.path()), 3) << "the killed run's movie and lock, and the orphan";
  EXPECT_EQ(names(folder.path()), (std::set<std::string>{running.filename().string(), lockName(running), "export-not-a-uuid.mp4", "notes.txt",
                                                          "target.txt", link.filename().string()}));
  EXPECT_EQ(readFile(running), "being written");
  EXPECT_EQ(readFile(folder / "target.txt"), "kept");
}

}  // namespace
}  // namespace qf
