/*
 * Exercises the window list at three levels: hand-built snapshots passed to eligibleWindows,
 * sortAndNumber called directly, and real X11 windows read back through fetchEligibleWindows. The
 * snapshot tests build their input with window() and run it through eligible(), so filtering,
 * grouping and numbering act together. The display fixture needs a running X server and gives its
 * windows the process id of a child, since windows of the test process itself would be filtered
 * out.
 */
#include "app/WindowFetcher.h"

#include "platform/screen/ShareableContent.h"
#include "platform/screen/TestWindows.h"
#include "platform/system/Clock.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <thread>

namespace qf {
namespace {

constexpr std::int64_t kSelf = 1000;

// A window as the screen layer reports it.
ShareableWindow window(std::uint32_t id, std::int64_t pid, QRectF frame, std::string title, std::string app = "Notes") {
  ShareableWindow w;
  w.windowID = w.topLevelWindowID = id;
  w.frame = frame;
  w.title = std::move(title);
  w.windowClass = std::move(app);
  w.owningApplication = RunningApplication{pid, "notes", w.windowClass};
  w.isOnScreen = true;
  return w;
}

// The displays meet at x = 1000 and end at 2000; a window's centre picks 11 or 22, and beyond 2000
// it finds neither.
ShareableContent twoDisplays(std::vector<ShareableWindow> windows) {
  ShareableContent content;
  content.displays = {{.displayID = 11, .name = "left", .frame = QRectF(0, 0, 1000, 800), .isPrimary = true},
                      {.displayID = 22, .name = "right", .frame = QRectF(1000, 0, 1000, 800)}};
  content.windows = std::move(windows);
  return content;
}

std::vector<WindowInfo> eligible(std::vector<ShareableWindow> windows) {
  return WindowFetcher::eligibleWindows(twoDisplays(std::move(windows)), kSelf);
}

// Window 3 passes with sides of exactly 50 while a width of 49.5 fails, and "unknown" stays only
// where a title comes with it. The three survivors belong to different processes, so grouping
// leaves them apart.
TEST(WindowFetcherTest, FiltersWhatIsNoCaptureTarget) {
  auto mine = window(1, kSelf, {10, 10, 300, 300}, "Mine");
  auto tiny = window(2, 7, {10, 10, 49.5, 300}, "Narrow");
  auto exact = window(3, 7, {400, 10, 50, 50}, "Exact");
  auto popup = window(4, 7, {10, 400, 300, 300}, "Menu");
  popup.isOverrideRedirect = true;
  auto hidden = window(5, 7, {10, 400, 300, 300}, "Hidden");
  hidden.isOnScreen = false;
  auto dock = window(6, 8, {10, 10, 300, 300}, "Desktop panel", "Plasmashell");
  auto lowerDock = window(7, 8, {500, 400, 300, 300}, "Panel", "plasmashell");  // the class is compared as it stands
  auto nameless = window(8, 9, {10, 10, 300, 300}, "", "");
  nameless.owningApplication->applicationName = "";
  auto unknownNameless = window(9, 9, {10, 10, 300, 300}, "", "unknown");
  auto unknownTitled = window(10, 9, {600, 10, 300, 300}, "Notes", "unknown");
  auto noPid = window(12, 9, {10, 10, 300, 300}, "Orphan");
  noPid.owningApplication.reset();

  const auto list = eligible({mine, tiny, exact, popup, hidden, dock, lowerDock, nameless, unknownNameless,
                              unknownTitled, noPid});
  std::vector<std::uint32_t> ids;
  for (const auto& w : list) ids.push_back(w.id);
  // The list comes back in name order, so the ids are sorted before comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 7, 10}));
  const auto unknown = std::find_if(list.begin(), list.end(), [](const WindowInfo& w) { return w.id == 10; });
  EXPECT_EQ(unknown->appName, "unknown");
  EXPECT_EQ(unknown->displayName(), "unknown - Notes");
  EXPECT_EQ(unknown->displayID, 11u);
}

TEST(WindowFetcherTest, StackedWindowsOfOneApplicationGroup) {
  struct Case {
    const char* name;
    std::vector<ShareableWindow> windows;
    std::size_t entries;
  };
  // A gap is the next top minus the previous bottom: 410 - 400 = 10 merges, 413 - 400 = 13 is past
  // the limit of 12. In the third case the union is 320 high where 340 is needed; in the fourth
  // the width of 80 falls short of 85, though both edges are only 10 off.
  const Case cases[] = {
      {"10 apart", {window(5, 7, {100, 100, 400, 300}, "Top"), window(3, 7, {104, 410, 396, 200}, "Bottom")}, 1},
      {"13 apart", {window(5, 7, {100, 100, 400, 300}, "Top"), window(3, 7, {100, 413, 400, 200}, "Bottom")}, 2},
      {"almost coincide", {window(5, 7, {100, 100, 400, 300}, "A"), window(3, 7, {100, 120, 400, 300}, "B")}, 2},
      {"narrower inside", {window(5, 7, {100, 100, 100, 300}, "A"), window(3, 7, {110, 410, 80, 300}, "B")}, 2},
      {"side by side", {window(5, 7, {100, 100, 400, 300}, "A"), window(3, 7, {510, 100, 400, 300}, "B")}, 2},
      {"two processes", {window(5, 7, {100, 100, 400, 300}, "A"), window(3, 8, {100, 410, 400, 300}, "B")}, 2},
      {"two displays", {window(5, 7, {700, 100, 400, 300}, "A"), window(3, 7, {700, 410, 200, 300}, "B")}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(eligible(c.windows).size(), c.entries) << c.name;

  // The left edges 100 and 104 and the bottom 410 + 200 = 610 give the union (100, 100, 400, 510).
  // The members are listed by id, not from top to bottom.
  const auto grouped = eligible(cases[0].windows);
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(grouped[0].captureKind, WindowCaptureKind::grouped);
  EXPECT_EQ(grouped[0].memberWindowIDs, (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(grouped[0].frame, Rect(100, 100, 400, 510));
  EXPECT_EQ(grouped[0].id, 5u);  // the larger window, both titles meaningful
  EXPECT_EQ(grouped[0].windowName, "Top");

  // Only the smaller window has a meaningful title: it represents the group.
  const auto titled = eligible({window(5, 7, {100, 100, 400, 300}, "Notes"), window(3, 7, {100, 410, 400, 200}, "List")});
  ASSERT_EQ(titled.size(), 1u);
  // "Notes" is also the application's name, so that title does not count, and 400 × 200 wins over
  // 400 × 300.
  EXPECT_EQ(titled[0].id, 3u);
  EXPECT_EQ(titled[0].windowName, "List");
}

TEST(WindowFetcherTest, WindowsOffEveryDisplayAreNeverGrouped) {
  // On a display this pair, 10 apart and equally wide, would merge; without one it bypasses the
  // buckets.
  const auto list = eligible({window(5, 7, {2500, 100, 400, 300}, "A"), window(3, 7, {2500, 410, 400, 300}, "B")});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].displayID);
  EXPECT_EQ(list[0].captureKind, WindowCaptureKind::single);
}

TEST(WindowFetcherTest, SortedCaselessAndEqualNamesNumbered) {
  // The three Shopping windows belong to processes 7, 8 and 11, which keeps them ungrouped.
  // Buckets run by process id, so these windows reach the sort in the order 1, 2, 5.
  auto list = eligible({window(1, 7, {0, 0, 100, 100}, "Shopping"), window(2, 8, {200, 0, 100, 100}, "Shopping"),
                        window(3, 9, {400, 0, 100, 100}, "", "Beta"), window(4, 10, {600, 0, 100, 100}, "", "alpha"),
                        window(5, 11, {0, 200, 100, 100}, "Shopping")});
  std::vector<std::string> names;
  for (const auto& w : list) names.push_back(w.displayName());
  // "alpha" before "Beta" depends on the lower-cased key: by plain code points B (66) comes before
  // a (97).
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Notes - Shopping", "Notes - Shopping (2)",
                                             "Notes - Shopping (3)"}));
  EXPECT_EQ(list[3].windowName, "Shopping (2)");
  EXPECT_EQ(list[2].id, 1u);  // equal names keep their order

  // Without a title the base text is the application's name.
  std::vector<WindowInfo> untitled(2);
  untitled[0].appName = untitled[1].appName = "Terminal";
  WindowFetcher::sortAndNumber(untitled);
  EXPECT_EQ(untitled[1].windowName, "Terminal (2)");
  EXPECT_EQ(untitled[1].displayName(), "Terminal - Terminal (2)");
}

// Real windows of another process on the test display.
class WindowFetcherDisplayTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = X11Connection::open();
    ASSERT_TRUE(opened) << "the test needs the X display of scripts/test";
    connection = std::move(*opened);
    // The child supplies a live process id other than the test's, and its 60 seconds outlast the 5
    // second wait below.
    owner.start("/bin/sleep", {"60"});
    ASSERT_TRUE(owner.waitForStarted());
  }
  void TearDown() override {
    // The windows go while the connection they were made on is still held by the fixture.
    windows.clear();
    owner.kill();
    owner.waitForFinished();
  }
  // A managed-style window (not override-redirect) owned by the sleeping process.
  void add(int x, int y, int width, int height, const std::string& title, const std::string& windowClass) {
    // An override-redirect window would be dropped by eligibleWindows as a popup. The child's
    // process id is written separately below.
    auto made = std::make_unique<test::TestWindow>(*connection, test::TestWindow::Options{
        .x = x, .y = y, .width = width, .height = height, .title = title, .windowClass = windowClass,
        .overrideRedirect = false, .setPid = false});
    const std::uint32_t pid = static_cast<std::uint32_t>(owner.processId());
    xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, made->id(), connection->atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    test::syncConnection(*connection);
    windows.push_back(std::move(made));
  }
  std::vector<WindowInfo> ownersWindows() {
    std::vector<WindowInfo> mine;
    // Other clients may have windows on the display, so the list is cut to the child's. Numbering
    // has already happened by then: a foreign window with an equal name could shift the numbers.
    for (auto& w : WindowFetcher::fetchEligibleWindows())
      if (w.ownerPID == owner.processId()) mine.push_back(w);
    return mine;
  }

  std::unique_ptr<X11Connection> connection;
  QProcess owner;
  std::vector<std::unique_ptr<test::TestWindow>> windows;
};

TEST_F(WindowFetcherDisplayTest, StackedWindowsGroupAndEqualTitlesAreNumbered) {
  add(100, 100, 400, 300, "Inbox", "Mailer");
  add(100, 410, 400, 300, "Draft", "Mailer");  // 10 px below the first
  add(700, 100, 300, 200, "Title", "Viewer");
  add(1100, 100, 300, 200, "Title", "Viewer");
  std::vector<WindowInfo> mine;
  // The four windows should settle into three entries, as Inbox and Draft merge; polling allows up
  // to 5 seconds for that.
  const double start = hostTimeSeconds();
  while ((mine = ownersWindows()).size() != 3 && hostTimeSeconds() - start < 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(mine.size(), 3u);

  // Inbox and Draft have equal areas and meaningful titles, so the upper one names the group.
  EXPECT_EQ(mine[0].displayName(), "Mailer - Inbox");
  EXPECT_EQ(mine[0].captureKind, WindowCaptureKind::grouped);
  std::vector<std::uint32_t> members = {windows[0]->id(), windows[1]->id()};
  std::sort(members.begin(), members.end());
  EXPECT_EQ(mine[0].memberWindowIDs, members);
  EXPECT_EQ(mine[0].frame, Rect(100, 100, 400, 610));
  EXPECT_TRUE(mine[0].displayID.has_value());

  EXPECT_EQ(mine[1].windowName, "Title");
  EXPECT_EQ(mine[2].windowName, "Title (2)");
  EXPECT_EQ(mine[1].captureKind, WindowCaptureKind::single);
  EXPECT_EQ(mine[1].id, std::min(windows[2]->id(), windows[3]->id()));  // equal areas: the smaller number first
}

// Runs without the fixture because it needs no X display: when the snapshot cannot be loaded, the
// call logs an error and returns an empty list.
TEST(WindowFetcherUnreachableTest, AnUnreadableWindowServerGivesAnEmptyList) {
  EXPECT_TRUE(WindowFetcher::fetchEligibleWindows(":4242").empty());
}

}  // namespace
}  // namespace qf
