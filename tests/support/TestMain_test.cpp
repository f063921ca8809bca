// The shared test entry point, run as a child process the way CTest runs it.
#include "platform/system/Log.h"
#include "support/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// What the child process runs: it logs, so its log folder holds a file when it exits.
TEST(TestMainChild, LogsALine) {
  const char* folder = std::getenv("QF_LOG_DIR");
  ASSERT_NE(folder, nullptr);
  qf::Logger("system", "test").info("[TEST_MAIN] child ran");
  qf::LogSystem::flush();
  EXPECT_FALSE(fs::is_empty(folder));
}

int runChild(const fs::path& tmp, const QStringList& arguments) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TMPDIR", QString::fromStdString(tmp.string()));
  environment.remove("QF_LOG_DIR");
  child.setProcessEnvironment(environment);
  child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()), arguments);
  if (!child.waitForFinished(120'000)) return -1;
  return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

TEST(TestMain, AProcessLeavesNoLogFolderBehind) {
  qf::test::TempDir tmp;
  ASSERT_EQ(runChild(tmp.path(), {"--gtest_filter=TestMainChild.LogsALine"}), 0);
  EXPECT_TRUE(fs::is_empty(tmp.path())) << fs::directory_iterator(tmp.path())->path();

  // Listing the tests, as the build does, leaves nothing either.
  ASSERT_EQ(runChild(tmp.path(), {"--gtest_list_tests"}), 0);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
