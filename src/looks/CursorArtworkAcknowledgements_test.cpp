/*
 * Tests the credits window at two levels: makeWindow directly, with a given folder and a recording
 * action, and showWindow through the process-wide resource folder. Notices are real files in
 * temporary directories, so the text loading is exercised too. The window kept by showWindow
 * outlives a test, and the checks are written so as not to depend on which test ran first.
 */
#include "looks/CursorArtworkAcknowledgements.h"

#include "looks/CursorPackArtwork.h"
#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

namespace qf {
namespace {

using Credits = CursorArtworkAcknowledgementsViewController;

// Points the process's resources at a folder of the test's own, and back afterwards.
struct ResourceFolderForTest {
  // The initialiser saves the old folder before the body replaces it. An empty optional sets no
  // folder at all.
  explicit ResourceFolderForTest(std::optional<std::filesystem::path> folder) : saved(CursorPackArtwork::resourceFolder()) {
    CursorPackArtwork::setResourceFolder(std::move(folder));
  }
  ~ResourceFolderForTest() { CursorPackArtwork::setResourceFolder(saved); }
  std::optional<std::filesystem::path> saved;
};

// Returns the notices folder, the one the source button is expected to open. A second call
// replaces the text. EXPECT is used because gtest's ASSERT macros cannot be used in a function
// that returns a value.
std::filesystem::path writeNotice(const test::TempDir& dir, const std::string& text) {
  auto notices = dir / "CursorPacks" / "Notices";
  std::filesystem::create_directories(notices);
  EXPECT_TRUE(writeFileAtomically(notices / "NOTICE.md", text));
  return notices;
}

TEST(CursorArtworkAcknowledgements, NoNoticeTextMeansNoWindow) {
  test::TempDir empty;
  test::TempDir onlyIgnoredFiles;
  auto notices = onlyIgnoredFiles / "CursorPacks" / "Notices";
  std::filesystem::create_directories(notices);
  ASSERT_TRUE(writeFileAtomically(notices / "credits.rtf", "not a notice"));
  // Three ways to have no text: no resource folder, a folder without notices, and a notices folder
  // holding only a file type that is not read.
  for (const std::optional<std::filesystem::path>& folder :
       {std::optional<std::filesystem::path>(), std::optional(empty.path()), std::optional(onlyIgnoredFiles.path())}) {
    EXPECT_EQ(Credits::makeWindow(folder, {}), nullptr);
    ResourceFolderForTest resources(folder);
    // Compared with the earlier value and not with null, since another test may already have made
    // the process's window.
    auto* before = Credits::currentWindow();
    Credits::showWindow();
    EXPECT_EQ(Credits::currentWindow(), before);
  }
}

TEST(CursorArtworkAcknowledgements, WindowShowsTheNoticesReadOnlyAndOpensTheirFolder) {
  test::TempDir dir;
  // The surrounding spaces and newline are there to show that the text is trimmed.
  auto notices = writeNotice(dir, "  Artwork by the team.\n");
  // Declared before the window, whose action refers to it, so that it is destroyed after it.
  std::vector<QUrl> opened;
  auto window = Credits::makeWindow(dir.path(), [&](const QUrl& url) { opened.push_back(url); });
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Artwork credits and licenses");
  EXPECT_EQ(window->size(), QSize(700, 560));
  EXPECT_EQ(window->minimumSize(), QSize(480, 320));
  EXPECT_TRUE(window->isWindow());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));

  // The file's name is put above its text as a heading.
  EXPECT_EQ(window->textView()->toPlainText(), "===== NOTICE.md =====\n\nArtwork by the team.");
  EXPECT_TRUE(window->textView()->isReadOnly());
  EXPECT_TRUE(window->textView()->textInteractionFlags() & Qt::TextSelectableByMouse);

  ASSERT_NE(window->sourceButton(), nullptr);
  EXPECT_EQ(window->sourceButton()->text(), "Open source materials");
  window->sourceButton()->click();
  // Asserted first, because the next line indexes the list.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(notices.string())));
}

TEST(CursorArtworkAcknowledgements, OneWindowPerProcessMadeAnewAfterClosing) {
  test::TempDir dir;
  writeNotice(dir, "First notice.");
  // Has to stay in scope for the whole test, as each showWindow that makes a window reads the
  // process's folder again.
  ResourceFolderForTest resources(dir.path());

  Credits::showWindow();
  auto* first = Credits::currentWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->size(), QSize(700, 560));
  // Lets the layout settle before the text view is measured: 700 less 24 leaves 676.
  QApplication::processEvents();
  // The text fills the window but for the 12-unit insets on each side.
  EXPECT_EQ(first->textView()->width(), first->width() - 24);
  EXPECT_GT(first->textView()->height(), first->height() / 2);
  // Allows two pixels in total for the rounding of the two centres.
  EXPECT_LE((first->frameGeometry().center() - first->screen()->availableGeometry().center()).manhattanLength(), 2);

  // While it is visible a second request reuses it, even when the notices changed meanwhile.
  writeNotice(dir, "Second notice.");
  Credits::showWindow();
  EXPECT_EQ(Credits::currentWindow(), first);
  EXPECT_TRUE(first->isVisible());
  // The old text shows that the visible window was raised without reading the notices again.
  EXPECT_NE(first->textView()->toPlainText().indexOf("First notice."), -1);

  // Closing only hides it; the next request makes a new one with the current notices.
  EXPECT_TRUE(first->close());
  QApplication::processEvents();
  // The closed window is still held, so the pointer is valid here; the next showWindow destroys
  // it.
  ASSERT_EQ(Credits::currentWindow(), first);
  EXPECT_FALSE(first->isVisible());
  Credits::showWindow();
  // Not compared with first, because a new window could be given the address of the destroyed one.
  auto* second = Credits::currentWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isVisible());
  EXPECT_NE(second->textView()->toPlainText().indexOf("Second notice."), -1);
  // Leaves no window on screen for later tests, though the hidden object remains.
  second->close();
}

}  // namespace
}  // namespace qf
