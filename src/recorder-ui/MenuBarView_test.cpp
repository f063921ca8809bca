#include "recorder-ui/MenuBarView.h"

#include "recorder-ui/testing/RecorderStandIns.h"
#include "support/LogCapture.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qf {
namespace {

std::vector<std::string> buttonTitles(const MenuBarView& view) {
  std::vector<std::string> titles;
  // Dividers are not push buttons and so drop out. Children come back in creation order, which
  // lets the comparison below check the order of the buttons as well.
  for (auto* button : view.findChildren<QPushButton*>()) titles.push_back(button->text().toStdString());
  return titles;
}

TEST(MenuBarItem, SixButtonsOnlyOnceTheEssentialPermissionsAreGranted) {
  test::StandInRecorderShell shell;
  shell.essentialGranted = false;
  MenuBarView view(shell);
  EXPECT_TRUE(buttonTitles(view).empty());
  shell.essentialGranted = true;
  // Changing the flag alone rebuilds nothing; the view reloads when the shell announces a change.
  shell.publish();
  EXPECT_EQ(buttonTitles(view), (std::vector<std::string>{"Teleprompter and Speaker Notes", "Record display", "Record window",
                                                          "Record area", "Toggle Camera Preview", "Quit app"}));
}

TEST(MenuBarItem, EveryButtonForwardsToTheShell) {
  test::StandInRecorderShell shell;
  // The view can live on the stack although each press closes it, since only toggleWindow sets
  // WA_DeleteOnClose.
  MenuBarView view(shell);
  auto press = [&](const char* title) { view.findChild<QPushButton*>(title)->click(); };
  press("Teleprompter and Speaker Notes");
  EXPECT_EQ(shell.teleprompterShows, 1);
  press("Record display");
  ASSERT_EQ(shell.highlights.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<AppStateTarget::FullDisplay>(shell.highlights[0].second.value));
  // The highlighted frame has to belong to the same screen that the target carries.
  EXPECT_EQ(shell.highlights[0].first, std::get<AppStateTarget::FullDisplay>(shell.highlights[0].second.value).screen.frame);
  press("Record window");
  EXPECT_EQ(shell.controlBarShows, 1);
  press("Record area");
  EXPECT_EQ(shell.areaSelectionCalls, 1);
  press("Toggle Camera Preview");
  EXPECT_EQ(shell.previewToggles, 0) << "nothing before the preview controller exists";
  shell.previewVisible = true;
  press("Toggle Camera Preview");
  EXPECT_EQ(shell.previewToggles, 1);
  press("Quit app");
  EXPECT_EQ(shell.quitCalls, 1);
}

TEST(MenuBarItem, WithoutASystemTrayTheItemIsNotShownAndTheLogSaysSo) {
  // Stops the test at once where a tray exists, as the expectations below would not apply.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the test display runs no tray";
  test::LogCapture log;
  test::StandInRecorderShell shell;
  MenuBarItem item(shell);
  EXPECT_FALSE(item.isShown());
  EXPECT_EQ(log.linesWithTag("[MENU_BAR]").size(), 1u);
  // The window itself still drops down when asked, e.g. from the shell's own menu.
  item.toggleWindow(QPoint(100, 100));
  ASSERT_NE(item.window(), nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(item.window()));
  // The window is visible by now, so this second call takes the closing branch and the position is
  // not used.
  item.toggleWindow(QPoint(100, 100));
}

}  // namespace
}  // namespace qf
