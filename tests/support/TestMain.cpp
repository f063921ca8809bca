// One entry point for every test program: a Qt application exists for the whole run, so code that
// needs an event loop, fonts or settings behaves as in the product.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  }
  // Listing happens at build time, where no display may exist.
  // Tests never touch the user's own data, settings or log.
  QStandardPaths::setTestModeEnabled(true);
  std::string logFolder = (std::filesystem::temp_directory_path() / "qf-test-log-XXXXXX").string();
  if (!std::getenv("QF_LOG_DIR") && mkdtemp(logFolder.data())) setenv("QF_LOG_DIR", logFolder.c_str(), 1);
  std::unique_ptr<QApplication> app;
  if (!listing) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Quillframe");
    QCoreApplication::setApplicationName("QuillframeTests");
  }
  return RUN_ALL_TESTS();
}
