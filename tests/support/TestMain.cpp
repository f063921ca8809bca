// One entry point for every test program: a Qt application exists for the whole run, so code that
// needs an event loop, fonts or settings behaves as in the product.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The log folder this process made for itself. A plain buffer: the exit handler that removes the
// folder runs after static objects made during the tests are gone.
char ownLogFolder[PATH_MAX] = {};

void removeOwnLogFolder() {
  if (!ownLogFolder[0]) return;
  std::error_code ignored;
  std::filesystem::remove_all(ownLogFolder, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  }
  // Tests never touch the user's own data, settings or log. Each process logs into a folder of its
  // own, removed when the process exits (a test that calls exit() included).
  QStandardPaths::setTestModeEnabled(true);
  const std::string pattern = (std::filesystem::temp_directory_path() / "qf-test-log-XXXXXX").string();
  if (!std::getenv("QF_LOG_DIR") && pattern.size() < sizeof ownLogFolder) {
    std::memcpy(ownLogFolder, pattern.c_str(), pattern.size() + 1);
    if (mkdtemp(ownLogFolder)) {
      setenv("QF_LOG_DIR", ownLogFolder, 1);
      std::atexit(removeOwnLogFolder);
    } else {
      ownLogFolder[0] = '\0';
    }
  }
  std::unique_ptr<QApplication> app;
  // Listing happens at build time, where no display may exist.
  if (!listing) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Quillframe");
    QCoreApplication::setApplicationName("QuillframeTests");
  }
  return RUN_ALL_TESTS();
}
